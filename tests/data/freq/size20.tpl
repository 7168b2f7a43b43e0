//Number of population samples (demes): one deme of unknown size NPOP
1
//Population effective sizes (number of genes)
NPOP
//Sample sizes
20
//Growth rates
0
//Number of migration matrices
0
//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix
0 historical event
//Number of independent loci [chromosome]
1 0
//Per chromosome: Number of linkage blocks
1
//per Block: data type, num loci, rec. rate and mut rate + optional parameters
FREQ 1 0 1e-7

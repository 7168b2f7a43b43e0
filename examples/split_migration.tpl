//Number of population samples (demes): deme 1 split from deme 0 4000 generations ago, migration both ways until then
2
//Population effective sizes (number of genes)
N0
N1
//Sample sizes
10
10
//Growth rates
0
0
//Number of migration matrices
1
//Migration matrix 0
0 M01
M10 0
//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix
1 historical event
TDIV 1 0 1 1 0 nomig
//Number of independent loci [chromosome]
1 0
//Per chromosome: Number of linkage blocks
1
//per Block: data type, num loci, rec. rate and mut rate + optional parameters
FREQ 1 0 1e-7

//demes
1
//sizes
NPOP
//samples
6
//growth
0
//matrices
0
//events
0 historical event
//loci
1 0
//blocks
1
//block
FREQ 1 0 1e-5 OUTEXP

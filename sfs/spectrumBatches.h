// Batches of spectrum simulations: how n simulations are split into batches,
// and the steps of one spectrum simulation, shared by the batch drivers
// (TSimSettings::generateSFSPerSimulation*).
#ifndef BRM_SFS_SPECTRUMBATCHES_H
#define BRM_SFS_SPECTRUMBATCHES_H

// The split of n simulations: numBatches batches, every one but the last
// running perBatch simulations, the last one lastBatch (the rest).
struct TBatchSplit {
  int numBatches = 0;
  int perBatch = 0;
  int lastBatch = 0;
};

// The split of n simulations (n >= 1) into at most maxBatches batches
// (maxBatches >= 1): fewer simulations than batches give one simulation per
// batch.
TBatchSplit splitSimulations(int n, int maxBatches);

// Simulations run by batch b of a split.
inline int simulationsOfBatch(TBatchSplit const& s, int b) {
  return b == s.numBatches - 1 ? s.lastBatch : s.perBatch;
}

#endif

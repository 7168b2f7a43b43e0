// The loop over the data sets of an iteration and the batches of
// independent chromosomes of one data set.
//
// The chromosomes of a data set are split into batches; every batch is
// simulated on its own copy of the deme collection with its own generator
// (the generator of its batch number), serially or on the program's threads, and the
// batches are merged into the settings' collection in batch order. The data
// of a run therefore depend on the seed and the batch count only, never on
// the number of threads.
#ifndef BRM_SETTINGS_DATASETLOOP_H
#define BRM_SETTINGS_DATASETLOOP_H

#include <fstream>

#include "core/outputFile.h"
#include "settings/entry.h"

class TSimSettings;
class TDemeCollection;

// The MRCA file of data sets ("_mrca.txt" in the output directory) is one
// of the run's collecting files (collectingFiles().mrcaLines), opened once
// per process by the first data-set loop that records MRCAs.

// Writes a last line end to the MRCA file of data sets (unless lines of a
// data set that did not count were cut off), closes it and forgets its name,
// so that a later run opens it anew (on the calling thread, outside the
// batches); nothing when it is not open. False after the report when the
// file could not be written.
bool closeMRCAFileOfDataSets();

// Half-open ranges [first[j], last[j]) of chromosome indices of the batches
// of a data set.
struct TBatchSplit {
  int numBatches = 0;
  int first[MAX_NUM_BATCHES] = {};
  int last[MAX_NUM_BATCHES] = {};
};

// numLoci chromosomes into batches: the batch count is kept within 1 and
// MAX_NUM_BATCHES and is at most numLoci (one chromosome per batch then);
// otherwise every batch has numLoci / count chromosomes and the last one
// takes the remainder. No batch without chromosomes.
TBatchSplit splitLociIntoBatches(int numLoci, int numBatches);

// Preparation of the data sets of an iteration: the demes' locus lists hold
// numLoci slots, the data-set counter and the site total are zeroed, and the
// per-chromosome site counts exist.
void prepareDataSetRun(TSimSettings& s);

// Start of the data-set loop: the site lists of the chromosomes exist, the
// demes' starting sizes are in engine units (a deme of size 0 is dead) and
// the MRCA file is open when MRCAs are recorded. False after a message.
bool startDataSetLoop(TSimSettings& s);

// Step of the console progress line of n data sets: 1 up to 10 data sets,
// 10 up to 100, 100 up to 1000, 1000 up to 10000, else 10000.
int dataSetProgressStep(int numDataSets);

#endif

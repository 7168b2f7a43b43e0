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
#include <vector>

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

class TLocusAsShortIntArray;

// The site matrices of a data set taken out of the main collection once it
// is written, to be freed by the batches of the next data set on their own
// threads (each batch its share, before it simulates) instead of on the
// calling thread between two data sets. What no batch freed is freed by
// freeAll() or when the list goes.
class TRetiredLoci {
 public:
  TRetiredLoci() = default;
  ~TRetiredLoci() { freeAll(); }
  TRetiredLoci(TRetiredLoci const&) = delete;
  TRetiredLoci& operator=(TRetiredLoci const&) = delete;

  // Takes every matrix of the collection's locus lists (the lists are left
  // empty, as flushLoci leaves them); one that cannot be kept (no memory
  // for the list) is freed at once.
  void take(TDemeCollection& M);
  // Frees share j of `numShares` (batch j of a data set of numShares
  // batches); the shares of different batches are disjoint, so batches free
  // theirs at the same time.
  void freeShare(int j, int numShares) noexcept;
  void freeAll() noexcept;
  size_t size() const { return items_.size(); }

 private:
  std::vector<TLocusAsShortIntArray*> items_;
};

// Step of the console progress line of n data sets: 1 up to 10 data sets,
// 10 up to 100, 100 up to 1000, 1000 up to 10000, else 10000.
int dataSetProgressStep(int numDataSets);

#endif

// Expected spectra of FREQ data from batches of spectrum simulations: one
// spectrum simulation (a genealogy built by the spectrum-only coalescent and
// added to the expected spectra), the batches that repeat it on their own
// copies of the settings and generators, serially or on the program's threads, and
// the sum of the batch spectra into the expected spectra of the caller.
//
// The batch spectra are added into the caller's spectra in batch order,
// whatever the thread count and the order in which the batches end: the
// sums, and every likelihood computed from them, are the same for any -c.
#include "sfs/spectrumBatches.h"

#include <algorithm>
#include <cassert>
#include <iostream>
#include <vector>

#include "coalescent/deme.h"
#include "core/outputFile.h"
#include "core/public.h"
#include "core/runStop.h"
#include "core/threadPool.h"
#include "inference/demogInference.h"
#include "settings/entry.h"
#include "settings/dataTypeWork.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

TBatchSplit splitSimulations(int n, int maxBatches) {
  TBatchSplit s;
  if (n < 1 || maxBatches < 1) return s;
  s.numBatches = std::min(maxBatches, n);
  s.perBatch = n < maxBatches ? 1 : n / s.numBatches;
  s.lastBatch = n - s.perBatch * (s.numBatches - 1);
  return s;
}

// --- The expected spectra asked for --------------------------------------------------

void TSimSettings::resetActiveSFS() {
  TDemeCollection& dc = demes;
  const bool create = TBrentMinimization::curEstimationNumber == 0;
  for (int k = 0; k < 2; ++k) {
    const bool isMAF = k == 0;
    if (isMAF ? !compMAF : !compDAF) continue;
    if (isMultiSFS) {
      multiSFS* m = isMAF ? dc.expMultiSFSMAF : dc.expMultiSFSDAF;
      if (!m) continue;
      if (create)
        m->createSFSdadiLike(dc);
      else
        m->resetSFS();
    } else {
      AFS* a = isMAF ? dc.expMAF : dc.expDAF;
      if (!a) continue;
      if (computePooledSFS) {
        if (create)
          a->createPooledArray(dc);
        else
          a->resetPooledArray();
      } else {
        if (create)
          a->createArrays(dc);
        else
          a->resetArrays();
      }
    }
  }
}

namespace {

// The expected spectra of one collection, held apart from it: what a batch
// hands back, the caller's spectra while the batches run, and the empty
// spectra each batch starts from.
struct TBatchSpectra {
  AFS* maf = nullptr;
  AFS* daf = nullptr;
  multiSFS* multiMAF = nullptr;
  multiSFS* multiDAF = nullptr;
  bool done = false;          // the batch has ended
  bool failed = false;        // a genealogy of the batch did not complete
  bool outputFailed = false;  // the bad-parameter file could not be written
  std::string mrcaLines;      // the batch's lines of the MRCA file of FREQ runs

  void release() {
    delete maf;
    delete daf;
    delete multiMAF;
    delete multiDAF;
    maf = daf = nullptr;
    multiMAF = multiDAF = nullptr;
  }
};

// Moves the collection's spectra out of it (its pointers become null).
TBatchSpectra takeSpectra(TDemeCollection& dc) {
  TBatchSpectra s;
  s.maf = dc.expMAF;
  s.daf = dc.expDAF;
  s.multiMAF = dc.expMultiSFSMAF;
  s.multiDAF = dc.expMultiSFSDAF;
  dc.expMAF = dc.expDAF = nullptr;
  dc.expMultiSFSMAF = dc.expMultiSFSDAF = nullptr;
  return s;
}

void putSpectra(TDemeCollection& dc, TBatchSpectra& s) {
  assert(!dc.expMAF && !dc.expDAF && !dc.expMultiSFSMAF && !dc.expMultiSFSDAF &&
         "spectra put into a collection that still holds its own");
  dc.expMAF = s.maf;
  dc.expDAF = s.daf;
  dc.expMultiSFSMAF = s.multiMAF;
  dc.expMultiSFSDAF = s.multiDAF;
  s.maf = s.daf = nullptr;
  s.multiMAF = s.multiDAF = nullptr;
}

// Fresh copies of the prototype's spectra in the collection.
void giveCopiesOfSpectra(TDemeCollection& dc, TBatchSpectra const& proto) {
  TBatchSpectra s;
  s.maf = deepCopyOrNull(proto.maf);
  s.daf = deepCopyOrNull(proto.daf);
  s.multiMAF = deepCopyOrNull(proto.multiMAF);
  s.multiDAF = deepCopyOrNull(proto.multiDAF);
  putSpectra(dc, s);
}

// Adds src into dst: multidimensional MAF then DAF, or one- and
// two-dimensional DAF then MAF.
void addSpectra(TBatchSpectra& dst, TBatchSpectra const& src) {
  if (TSimSettings::isMultiSFS) {
    if (TSimSettings::compMAF && dst.multiMAF && src.multiMAF) *dst.multiMAF += *src.multiMAF;
    if (TSimSettings::compDAF && dst.multiDAF && src.multiDAF) *dst.multiDAF += *src.multiDAF;
  } else {
    if (TSimSettings::compDAF && dst.daf && src.daf) *dst.daf += *src.daf;
    if (TSimSettings::compMAF && dst.maf && src.maf) *dst.maf += *src.maf;
  }
}

// The batch spectra, added into the caller's spectra in batch order as the
// batches end; deliver is called by the batches, from any thread.
class TOrderedSum {
 public:
  TOrderedSum(TBatchSpectra& target, int numBatches)
      : target_(target), slots_(static_cast<size_t>(numBatches)) {}
  ~TOrderedSum() {
    for (TBatchSpectra& s : slots_) s.release();
  }

  void deliver(int b, TBatchSpectra const& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[static_cast<size_t>(b)] = s;
    slots_[static_cast<size_t>(b)].done = true;
    while (next_ < static_cast<int>(slots_.size()) && slots_[static_cast<size_t>(next_)].done) {
      TBatchSpectra& slot = slots_[static_cast<size_t>(next_)];
      // A batch whose genealogy failed is left out of the sums: the call
      // fails in any case.
      if (!slot.failed)
        addSpectra(target_, slot);
      else
        anyFailed_ = true;
      if (slot.outputFailed) outputFailed_ = true;
      if (tmrcas && !slot.mrcaLines.empty()) {
        std::lock_guard<std::mutex> fileLock(tmrcasMutex);
        *tmrcas << slot.mrcaLines;
      }
      slot.mrcaLines.clear();
      slot.release();
      ++next_;
    }
  }

  // Read once every batch has ended.
  bool allAdded() const { return next_ == static_cast<int>(slots_.size()) && !anyFailed_; }
  bool outputFailed() const { return outputFailed_; }

 private:
  std::mutex mutex_;  // the slots, the target and the counts below
  TBatchSpectra& target_;
  std::vector<TBatchSpectra> slots_;
  int next_ = 0;
  bool anyFailed_ = false;
  bool outputFailed_ = false;
};

// --- One spectrum simulation ----------------------------------------------------------

enum TDriverKind { DRIVER_NOREC, DRIVER_VER2, DRIVER_OLD };

int64_t sitesOfFirstStructure(TSimSettings const& s) {
  return s.numChromStructures > 0 && s.numSitesPerStructure ? s.numSitesPerStructure[0] : 0;
}

// Step 1: every genealogy starts with the growing demes of the iteration's
// growth rates.
void prepareGenealogy(TSimSettings& s, bool noRecBatch) {
  TDemeCollection& dc = s.demes;
  dc.resetIniNumLineagesAndNumGrowingDemes();
  dc.initialize_growth_rates(s.growthRates);
  if (noRecBatch) dc.resetInitSinkDemes();
}

// Step 2 without the two-locus path: the spectrum-only coalescent.
int buildSpectrumGenealogy(TDemeCollection& dc) {
  if (TSimSettings::isPopGrowthInParFile || TSimSettings::SNPascertainment ||
      TSimSettings::computePooledSFS)
    return dc.buildTreeNoRecContinousTimeForFreqData();
  return dc.buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
}

// Step 3: a genealogy that did not complete; false when its bad-parameter
// file could not be written.
bool reportFailedGenealogy(TSimSettings& s, int result) {
  // The console lock also keeps the bad-parameter file, which the message
  // names, to one batch at a time.
  std::lock_guard<std::mutex> lock(consoleMutex);
  // A second tree of the two-locus path whose recombinations could not be
  // placed (0) has said so and counted no steps.
  if (!(TSimSettings::doF4GT && result == 0))
    std::cerr << "Num. steps in coalescent process: " << -result << "\n";
  return s.write_bad_param_file();
}

// Step 4: the passes over the whole tree that the coalescent does not make.
void addWholeTree(TDemeCollection& dc) {
  if (TSimSettings::SNPascertainment)
    dc.updateExpAFSAscForDNASNPs();
  else if (TSimSettings::computePooledSFS)
    dc.tree.updateExpAFSForDNASNPs(dc.tree.root, &dc);
}

// Step 5: the root must hold the whole sample.
void checkMRCA(TDemeCollection const& dc) {
  TNode const* root = dc.tree.root;
  if (root == nullptr || root->sfsNumDesc == dc.tree.n) return;
  std::lock_guard<std::mutex> lock(consoleMutex);
  std::cerr << "Error: the root of a genealogy has a different number of descendants ("
            << root->sfsNumDesc << ") than the sum of sample sizes (" << dc.tree.n << ")\n\n";
}

// Steps 1 to 5; 1 after a completed genealogy, 0 after a failed one, -1
// after a failed one whose bad-parameter file could not be written.
int simulateOneSpectrum(TSimSettings& s, bool noRecBatch) {
  TDemeCollection& dc = s.demes;
  prepareGenealogy(s, noRecBatch);
  // The two-locus path adds its tree itself. A genealogy of either path
  // that cannot end fails the batch: spectra summed over the genealogies
  // that ended would be those of another model.
  const int result = TSimSettings::doF4GT ? s.runTwoLocusPath() : buildSpectrumGenealogy(dc);
  // A genealogy cut short by a stop of the run is no failure of the model.
  if (result != 1 && stopRequested()) return 0;
  if (result != 1) return reportFailedGenealogy(s, result) ? 0 : -1;
  if (!TSimSettings::doF4GT) addWholeTree(dc);
  checkMRCA(dc);
  return 1;
}

// Step 6 of a likelihood batch: sizes and growth rates of the iteration, the
// lineages back on their sampled tips, matrix 0 in force.
void resetForNextSpectrumNoRec(TSimSettings& s) {
  TDemeCollection& dc = s.demes;
  dc.initialize_deme_size(s.demeSizes);
  dc.initialize_growth_rates(s.growthRates);
  for (int d = 0; d < dc.numDemes; ++d) dc.demes[d].reset(false);
  dc.numLineages = TDemeCollection::iniNumLineages;
  dc.tree.numCoalEvents = 0;
  dc.curMigrMatIndex = 0;
  if (dc.migrMatrices && dc.migrMatrices->count > 0) dc.curMigrMatrix = &dc.migrMatrices->data[0];
  dc.isMigration = true;
}

}  // namespace

int TSimSettings::generateTreeAndUpdateSFSFast() {
  const int done = simulateOneSpectrum(*this, false);
  if (done != 1) return done;
  demes.reset(demeSizes, growthRates);
  return 1;
}

void TSimSettings::aggregateExpSFS(TSimSettings const& other) {
  TBatchSpectra dst, src;
  dst.maf = demes.expMAF;
  dst.daf = demes.expDAF;
  dst.multiMAF = demes.expMultiSFSMAF;
  dst.multiDAF = demes.expMultiSFSDAF;
  src.maf = other.demes.expMAF;
  src.daf = other.demes.expDAF;
  src.multiMAF = other.demes.expMultiSFSMAF;
  src.multiDAF = other.demes.expMultiSFSDAF;
  addSpectra(dst, src);
}

namespace {

// --- Preparation of a batch's copy ---------------------------------------------------------

// The copy's demes bound to the tips of its own tree (allocated for the
// whole sample when it is not yet).
bool bindTipsOfCopy(TDemeCollection& dc) {
  if (dc.tree.nodes.nodes == nullptr || dc.tree.nodes.size <= 0) {
    if (TDemeCollection::iniNumLineages == 0) {
      batchLine("Error: no deme has a sample: there is no genealogy to build");
      return false;
    }
    dc.tree.allocate_tree(TDemeCollection::iniNumLineages);
  }
  for (int d = 0; d < dc.numDemes; ++d) dc.activeDemes[d] = -1;
  int next = 0;
  for (int d = 0; d < dc.numDemes; ++d)
    if (!dc.demes[d].copyNodePointersNoRec(dc.tree, next)) return false;
  dc.tree.numCoalEvents = 0;
  return true;
}

// Each deme's emigration rate under matrix 0, without touching the run-wide
// totals (computed once on the caller's collection before the batches).
void setInitialEmigrationRates(TDemeCollection& dc) {
  TMigrationMatrix const* m =
      dc.migrMatrices && dc.migrMatrices->count > 0 ? &dc.migrMatrices->data[0] : nullptr;
  for (int d = 0; d < dc.numDemes; ++d) {
    double r = 0.0;
    if (m) {
      for (int k = 0; k < dc.numDemes; ++k)
        if (k != d && m->rows && d < m->size && k < m->size) r += m->rows[d][k];
    }
    dc.demes[d].initEmigrProba = r;
    dc.demes[d].emigrProba = r;
  }
}

bool prepareCopy(TSimSettings& copy, TDriverKind kind, int b, TBatchSpectra const& proto,
                 MY_TArrayAsVector<int> const& sampleSizes) {
  TDemeCollection& dc = copy.demes;
  dc.ranGen = ranGenArray[b];
  dc.ranGen->seedIfPending();  // the batch's own generator, on the batch's thread
  bool ok = true;
  switch (kind) {
    case DRIVER_NOREC:
      dc.rescaleEventsCT();
      ok = bindTipsOfCopy(dc);
      if (ok) dc.buildEmigrProbaListForAllDemes(true);
      break;
    case DRIVER_VER2:
      dc.rescaleEventsCT();
      ok = dc.create_lineagesNoRecForBrent(sampleSizes,
                                           static_cast<int>(sitesOfFirstStructure(copy))) != 0;
      break;
    case DRIVER_OLD:
      ok = dc.create_lineagesNoRecForBrent(sampleSizes,
                                           static_cast<int>(sitesOfFirstStructure(copy))) != 0;
      if (TSimSettings::doF4GT) dc.isRecombining = true;
      if (!dc.eventsRescaled) {
        dc.rescaleEventsCT();
        dc.eventsRescaled = true;
      }
      dc.reset(copy.demeSizes, copy.growthRates);
      setInitialEmigrationRates(dc);
      computeInitDemeSizeCT(dc);
      break;
  }
  giveCopiesOfSpectra(dc, proto);
  copy.resetActiveSFS();
  return ok;
}

// --- One batch -------------------------------------------------------------------------------

// Runs `count` simulations on the batch's copy; 1, or at the first failed
// genealogy (the batch stops there) 0, or -1 when its bad-parameter file
// could not be written either.
int runSimulationsOfBatch(TSimSettings& copy, TDriverKind kind, int count) {
  for (int i = 0; i < count; ++i) {
    // A requested stop ends the batch between two simulations; its spectra
    // are incomplete, like those of a failed batch.
    if (stopRequested()) return 0;
    if (kind == DRIVER_OLD) {
      const int done = copy.generateTreeAndUpdateSFSFast();
      if (done != 1) return done;
      continue;
    }
    const int done = simulateOneSpectrum(copy, kind == DRIVER_NOREC);
    if (done != 1) return done;
    if (kind == DRIVER_NOREC)
      resetForNextSpectrumNoRec(copy);
    else
      copy.demes.reset(copy.demeSizes, copy.growthRates);
  }
  return 1;
}

// Batch b: a copy of the caller's settings (whose spectra are held apart,
// so that the copy is made without them), the batch's generator, empty
// spectra, the simulations, the spectra handed to the ordered sum.
void runBatch(TSimSettings const& master, TDriverKind kind, int b, int count,
              TBatchSpectra const& proto, TOrderedSum& sum) {
  TSimSettings copy(master);
  int done = prepareCopy(copy, kind, b, proto, master.sampleSizes) ? 1 : 0;
  if (done == 1) done = runSimulationsOfBatch(copy, kind, count);
  TBatchSpectra result = takeSpectra(copy.demes);
  if (tmrcas) result.mrcaLines = copy.demes.walkMrcaLines.str();
  result.failed = done != 1;
  result.outputFailed = done < 0;
  sum.deliver(b, result);
}

// --- The drivers ------------------------------------------------------------------------------

// Split kept by a driver across its calls: the batch count is taken from
// TSimSettings::numBatches at the first call and lowered to n by any call
// with fewer simulations, never raised again.
struct TDriverState {
  int maxNumBatches = 0;  // 0 until the first call
  int splitForN = 0;      // n the split was computed for
  TBatchSplit split;
};

TBatchSplit updateSplit(TDriverState& st, int n) {
  if (st.maxNumBatches == 0) st.maxNumBatches = std::max(TSimSettings::numBatches, 1);
  if (n < st.maxNumBatches) st.maxNumBatches = std::max(n, 1);
  // Never more batches than generators: within one run the batch count does
  // not change, but a process may run several runs.
  st.maxNumBatches = std::min(st.maxNumBatches, std::max(TSimSettings::numBatches, 1));
  // Computed anew whenever n changes: a split kept from a call with another
  // n would not sum to n simulations.
  if (st.splitForN != n || st.split.numBatches != std::min(st.maxNumBatches, n)) {
    st.split = splitSimulations(n, st.maxNumBatches);
    st.splitForN = n;
  }
  return st.split;
}

TDriverState noRecState, ver2State, oldState;

// The caller's collection before any batch: sizes in internal units, the
// initial migration (matrix 0), the emigration rates of every matrix. These
// run-wide values are written here, before the batches, which only read
// them.
void prepareMaster(TSimSettings& master, TDriverKind kind) {
  TDemeCollection& dc = master.demes;
  dc.curMigrMatIndex = 0;
  if (dc.migrMatrices && dc.migrMatrices->count > 0) dc.curMigrMatrix = &dc.migrMatrices->data[0];
  if (kind == DRIVER_NOREC) {
    for (int d = 0; d < dc.numDemes; ++d)
      dc.demes[d].initSizeCT = dc.demes[d].size * (1.0 / TDemeCollection::CTTimeUnit);
    TDemeCollection::initIsMigration = dc.isMigration;
    computeInitMigrProbaPerActiveDemeNoRec(dc);
  } else {
    computeInitDemeSizeCT(dc);
    computeInitMigrProbaInAllDeme(dc);
  }
  ++TBrentMinimization::curEstimationNumber;
  dc.computeEmigrProbaForAllMigrMatrices(TSimSettings::numMigMat);
  if (TSimSettings::doF4GT && TSimSettings::numThreads != 1) dc.isRecombining = true;
}

// Empty spectra of the caller's shapes, copied by every batch.
TBatchSpectra emptyPrototype(TBatchSpectra const& target) {
  TBatchSpectra proto;
  proto.maf = deepCopyOrNull(target.maf);
  proto.daf = deepCopyOrNull(target.daf);
  proto.multiMAF = deepCopyOrNull(target.multiMAF);
  proto.multiDAF = deepCopyOrNull(target.multiDAF);
  if (proto.maf) {
    if (TSimSettings::computePooledSFS)
      proto.maf->resetPooledArray();
    else
      proto.maf->resetArrays();
  }
  if (proto.daf) {
    if (TSimSettings::computePooledSFS)
      proto.daf->resetPooledArray();
    else
      proto.daf->resetArrays();
  }
  if (proto.multiMAF) proto.multiMAF->resetSFS();
  if (proto.multiDAF) proto.multiDAF->resetSFS();
  return proto;
}

int runDriver(TSimSettings& master, TDriverKind kind, TDriverState& state, int n) {
  if (n < 1) return 0;
  if (ranGenArray == nullptr) {
    std::cerr << "The generators of the batches do not exist: no spectrum simulated" << std::endl;
    return 0;
  }
  const TBatchSplit split = updateSplit(state, n);
  prepareMaster(master, kind);
  for (int b = 0; b < split.numBatches; ++b) {
    if (ranGenArray[b] == nullptr) {
      std::cerr << "The generator of batch " << b << " does not exist: no spectrum simulated"
                << std::endl;
      return 0;
    }
  }

  // The caller's spectra are held apart while the batches run: the batches
  // copy the settings without them, and the sum goes into them.
  TBatchSpectra target = takeSpectra(master.demes);
  TBatchSpectra proto = emptyPrototype(target);
  bool allAdded = false;
  {
    TOrderedSum sum(target, split.numBatches);
    TSimSettings const& m = master;
    const int B = split.numBatches;
    const auto batch = [&](int b) { runBatch(m, kind, b, simulationsOfBatch(split, b), proto, sum); };
    // -c 0 and the Old driver deal the batches in contiguous blocks.
    const TItemOrder order = TSimSettings::numThreads > 1 && kind != DRIVER_OLD
                                 ? TItemOrder::Cyclic
                                 : TItemOrder::Blocks;
    const int team = teamSize(TSimSettings::numThreads, B);
    try {
      if (TSimSettings::numThreads == 1 || B == 1) {
        for (int b = 0; b < B; ++b) batch(b);
      } else {
        runOnThreads(team, B, order, batch);
      }
    } catch (...) {
      // A failure that ends the run: the caller's spectra go back to it.
      proto.release();
      putSpectra(master.demes, target);
      throw;
    }
    allAdded = sum.allAdded();
    // Noted here, outside the parallel region.
    if (sum.outputFailed()) noteOutputFailure();
  }
  proto.release();
  putSpectra(master.demes, target);
  return allAdded ? 1 : 0;
}

}  // namespace

int TSimSettings::generateSFSPerSimulationNoRec(int n, int&) {
  return runDriver(*this, DRIVER_NOREC, noRecState, n);
}

int TSimSettings::generateSFSPerSimulationVer2(int n, int&) {
  return runDriver(*this, DRIVER_VER2, ver2State, n);
}

int TSimSettings::generateSFSPerSimulationOld(int n, int&) {
  return runDriver(*this, DRIVER_OLD, oldState, n);
}

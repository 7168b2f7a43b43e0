// The loop over the data sets of an iteration and the batches of
// independent chromosomes of one data set: the split of the chromosomes into
// batches, one copy of the deme collection and one generator per batch, the
// serial and the threaded runs of the batches, and their merge in batch order.
//
// Inside a batch only the batch's own collection, its generator and the
// site lists of its own chromosomes are written; its messages go to the
// console holding the console lock, and the failure flag of the data set's
// batches is an atomic.
#include "settings/dataSetLoop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "coalescent/deme.h"
#include "core/collectingFile.h"
#include "core/outputFile.h"
#include "core/public.h"
#include "core/runFiles.h"
#include "core/runStop.h"
#include "core/threadPool.h"
#include "recombination/korvanel.h"
#include "recombination/paupTrees.h"
#include "settings/commandLine.h"
#include "settings/dataSetOutput.h"
#include "settings/dataSetParts.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

namespace {
void ensureChromosomeCounts(TSimSettings& s);
}  // namespace

bool closeMRCAFileOfDataSets() {
  TCollectingFile& f = collectingFiles().mrcaLines;
  bool ok = !f.failed();
  if (f.isOpen()) {
    // A file that holds the lines of a data set that did not count is cut
    // after its last whole data set, like the other files that collect the
    // data sets; a whole one ends with an empty line.
    const bool cut = f.failed() || f.dirty();
    f.rollBack();
    if (!cut && f.append("\n")) f.markCommitted();
    ok = !f.failed();
    f.close();
  }
  f.name(std::string());
  return ok;
}

TBatchSplit splitLociIntoBatches(int numLoci, int numBatches) {
  TBatchSplit split;
  if (numLoci <= 0) return split;
  int d = std::min(std::max(numBatches, 1), MAX_NUM_BATCHES);
  if (numLoci < d) d = numLoci;
  const int perBatch = numLoci / d;
  for (int j = 0; j < d; ++j) {
    split.first[j] = j * perBatch;
    split.last[j] = (j + 1) * perBatch;
  }
  split.last[d - 1] = numLoci;
  split.numBatches = d;
  return split;
}

void prepareDataSetRun(TSimSettings& s) {
  s.demes.ReserveLoci(s.numLoci);
  s.dataSetCounter = 0;
  s.demes.totNumSites = 0;
  ensureChromosomeCounts(s);
}

int dataSetProgressStep(int n) {
  if (n <= 10) return 1;
  if (n <= 100) return 10;
  if (n <= 1000) return 100;
  if (n <= 10000) return 1000;
  return 10000;
}

void TRetiredLoci::take(TDemeCollection& M) {
  size_t n = 0;
  for (int d = 0; d < M.numDemes; ++d)
    if (M.demes[d].loci.ownsItems) n += static_cast<size_t>(std::max(M.demes[d].loci.count, 0));
  try {
    items_.reserve(items_.size() + n);
  } catch (std::bad_alloc const&) {
    M.flushLoci();  // no room for the list: freed here
    return;
  }
  for (int d = 0; d < M.numDemes; ++d) {
    MY_TIArrayAsVector<TLocusAsShortIntArray>& loci = M.demes[d].loci;
    if (!loci.ownsItems || !loci.data) continue;
    for (int k = 0; k < loci.count && k < loci.lim; ++k) {
      if (loci.data[k]) items_.push_back(loci.data[k]);
      loci.data[k] = nullptr;
    }
  }
  M.flushLoci();
}

void TRetiredLoci::freeShare(int j, int numShares) noexcept {
  if (numShares <= 0 || j < 0 || j >= numShares) return;
  const size_t n = items_.size();
  const size_t from = n * static_cast<size_t>(j) / static_cast<size_t>(numShares);
  const size_t to = n * static_cast<size_t>(j + 1) / static_cast<size_t>(numShares);
  for (size_t k = from; k < to; ++k) {
    delete items_[k];
    items_[k] = nullptr;
  }
}

void TRetiredLoci::freeAll() noexcept {
  for (TLocusAsShortIntArray* locus : items_) delete locus;
  items_.clear();
}

namespace {

// ---------------------------------------------------------------------------
// Files of a data set

// "%s_%i" + extension from the project prefix and the data-set number.
std::string dataSetFileName(TSimSettings const& s, int dataSet, char const* extension) {
  const char* prefix = s.korProjectFilePrefix.str ? s.korProjectFilePrefix.str : "";
  return std::string(prefix) + "_" + std::to_string(dataSet + 1) + extension;
}

// The project file with its head; false after the report when it cannot
// be written. The batch file lists it once it is written whole.
bool openProjectFile(TSimSettings const& s, int dataSet, TOutputFile& project, int genotypic,
                     int phased) {
  const std::string name = dataSetFileName(s, dataSet, ".krp");
  if (!project.open(name, std::ios::out | std::ios::trunc)) return false;
  project << kKorvanelHeadLine << kKorvanelVersion << "\n";
  writeKorvanelProjectHead(s, project, genotypic, phased);
  return project.check();
}

// Truncating a large project file left by an earlier run makes the kernel
// drop its pages, which takes tens of milliseconds. When the batches run on
// threads, a thread of its own empties such a file while they run, and the
// project file is opened once they are done. That thread only asks the
// kernel to empty a regular file that is already there: it creates nothing,
// touches no stream and says nothing; what it cannot do is left to the
// opening, which reports it.
class TOldProjectFileEmptying {
 public:
  explicit TOldProjectFileEmptying(std::string const& path) {
    try {
      thread_ = std::thread(emptyRegularFile, path);
    } catch (std::system_error const&) {
      // No thread to spare: the opening truncates the file.
    }
  }
  ~TOldProjectFileEmptying() { wait(); }
  TOldProjectFileEmptying(TOldProjectFileEmptying const&) = delete;
  TOldProjectFileEmptying& operator=(TOldProjectFileEmptying const&) = delete;

  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  static void emptyRegularFile(std::string const& path) {
    // Non-blocking, so that a FIFO in place of the file cannot hold it up.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const int emptied = ::ftruncate(fd, 0);
      (void)emptied;  // the opening truncates it anyway
    }
    ::close(fd);
  }

  std::thread thread_;
};

// The genotype table and its header line; the rows come with the data set.
bool openGenotypeTable(TSimSettings const& s, int dataSet, TOutputFile& genotype, int genotypic) {
  if (!genotype.open(dataSetFileName(s, dataSet, ".gen"), std::ios::out | std::ios::trunc))
    return false;
  writeGenotypeTableHeader(genotype, s.demes, genotypic);
  return genotype.check();
}

// Header of the MRCA file of data sets, opened once per process (the file
// is named then); false after the report when it cannot be written. It is
// opened on the calling thread only.
bool openMRCAFile(TSimSettings const& s) {
  TCollectingFile& f = collectingFiles().mrcaLines;
  if (f.named()) return !f.failed();
  const std::string name =
      std::string(TSimSettings::workingDirectory.str ? TSimSettings::workingDirectory.str : "") +
      (s.genericName.str ? s.genericName.str : "") + "_mrca.txt";
  f.name(name);
  std::ostringstream head;
  head << std::string(66, '=') << "\n"
       << "brindlemoor started on " << strTime << "\n\n"
       << "TMRCAs per non-recombining segment\n";
  const bool recombining = s.totRecRatePerStructure && s.totRecRatePerStructure[0] > 0;
  if (!recombining)
    head << "Locus\tSegment_length\tData_Type\tTime_(gen)\tdeme\tNum_Mutations\n";
  else
    head << "Beg_segment\tEnd_segment\tData_Type\tTime_(gen)\tdeme\tNum_Mutations\n";
  // Started empty: the lines of an earlier run do not stay in it.
  return f.create(textOf(head));
}

// The per-chromosome counts of the main collection, when the preparation of
// the iteration has not made them.
void ensureChromosomeCounts(TSimSettings& s) {
  TDemeCollection& M = s.demes;
  if (M.sitesPerChrom && M.polSitesPerChrom && M.numChromosomes == s.numLoci) return;
  delete[] M.sitesPerChrom;
  delete[] M.polSitesPerChrom;
  M.sitesPerChrom = M.polSitesPerChrom = nullptr;
  M.numChromosomes = s.numLoci;
  const size_t n = static_cast<size_t>(std::max(s.numLoci, 1));
  // Millions of chromosomes: the counts are zeroed in runs that a stop ends
  // (the data-set loop then stops before its first data set).
  bool stopped = false;
  M.sitesPerChrom = newZeroedBlockUnlessStopped<int>(n, stopped);
  if (M.sitesPerChrom) M.polSitesPerChrom = newZeroedBlockUnlessStopped<int>(n, stopped);
  if (M.sitesPerChrom && M.polSitesPerChrom) return;
  delete[] M.sitesPerChrom;
  M.sitesPerChrom = nullptr;
  if (!stopped) throw std::bad_alloc();
}

// ---------------------------------------------------------------------------
// The batches

// The collections of the batches of one data set. Temporary site files a
// batch still holds when its collection goes (a failed data set) are
// removed with it.
struct TBatchCollections {
  std::unique_ptr<TDemeCollection[]> items;
  int count = 0;
  TRetiredLoci* retired = nullptr;  // freed by the batches, each its share
  explicit TBatchCollections(int n)
      : items(new TDemeCollection[static_cast<size_t>(n)]), count(n) {}
  ~TBatchCollections() {
    for (int j = 0; j < count; ++j)
      if (items[j].holdsTempSiteFolder()) items[j].removeTempFiles();
  }
  TDemeCollection& operator[](int j) { return items[j]; }
};

// Batch j of data set i on its own collection and generator, and the text
// of its rows when it has one to build and `withRowText`; false when it
// failed (its message is written).
bool runBatch(TSimSettings& s, TDemeCollection& C, int j, int dataSet, TBatchSplit const& split,
              bool withRowText, TRetiredLoci* retired) {
  if (retired) retired->freeShare(j, split.numBatches);
  C.batchIndex = j;
  C.ranGen = ranGenArray ? ranGenArray[j] : nullptr;
  if (C.ranGen == nullptr) {
    batchLine("No generator for batch " + std::to_string(j));
    return false;
  }
  C.ranGen->seedIfPending();  // the batch's own generator, on the batch's thread
  const int64_t sites = s.numChromStructures > 0 ? s.numSitesPerStructure[0] : 0;
  if (!C.create_lineagesNoRec(s.sampleSizes, static_cast<int>(sites))) return false;
  if (C.simulateIndependentChroms(dataSet, split.first[j], split.last[j], s) != 1) return false;
  if (C.rowText && withRowText) C.buildBatchRowText(split.first[j], split.last[j]);
  return true;
}

// The same on a team of threads: a batch that fails, or runs out of memory
// (the shortage is passed on to the caller of the team), has the other
// batches stop at their next safe point.
bool runBatchOnTeam(TSimSettings& s, TDemeCollection& C, int j, int dataSet,
                    TBatchSplit const& split, std::atomic<bool>& failed, bool withRowText,
                    TRetiredLoci* retired) {
  try {
    if (runBatch(s, C, j, dataSet, split, withRowText, retired)) return true;
  } catch (...) {
    failed = true;
    throw;
  }
  failed = true;
  return false;
}

// The batches of a data set on a team of threads, with the text of their
// rows built in pieces. A thread takes the next batch while any is left,
// else a piece of the rows of a batch already simulated, else it sleeps
// until a batch adds its pieces or the last one ends. So the rows of the
// last batches are shared by every thread of the team instead of lengthening
// the batches that simulated them, and the threads without a batch in the
// last round build the rows of the first ones. Which thread runs what does
// not change any output: every batch has its own generator and collection,
// and a text its own rows.
class TBatchStages {
 public:
  TBatchStages(TSimSettings& s, TBatchCollections& batches, int dataSet, TBatchSplit const& split,
               std::atomic<bool>& failed)
      : s_(s),
        batches_(batches),
        dataSet_(dataSet),
        split_(split),
        failed_(failed),
        piecesLeft_(static_cast<size_t>(split.numBatches)),
        piecesFailed_(static_cast<size_t>(split.numBatches)) {}

  // Run by every thread of the team until no work is left.
  void work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] {
        return next_ < split_.numBatches || !pieces_.empty() || running_ == 0;
      });
      if (next_ < split_.numBatches) {
        const int j = next_++;
        ++running_;
        lock.unlock();
        simulate(j);
      } else if (!pieces_.empty()) {
        const TPiece piece = pieces_.front();
        pieces_.pop_front();
        lock.unlock();
        build(piece);
      } else {
        return;
      }
    }
  }

 private:
  struct TPiece {
    int batch, deme, from, to;
  };

  // Pieces of a deme's rows: about 2^18 letters each and at most 4, so
  // that the pieces of the last batches go to several threads.
  static int piecesOfRows(int rows, size_t width) {
    const size_t letters = static_cast<size_t>(rows) * width;
    const size_t byLetters = std::max<size_t>(1, letters >> 18);
    return static_cast<int>(std::min<size_t>({byLetters, 4, static_cast<size_t>(rows)}));
  }

  void simulate(int j) {
    TDemeCollection& C = batches_[j];
    std::deque<TPiece> mine;
    try {
      if (runBatchOnTeam(s_, C, j, dataSet_, split_, failed_, false, batches_.retired) &&
          C.rowText && !failed_ && C.prepareBatchRowText(split_.first[j], split_.last[j]))
        mine = piecesOf(j);
    } catch (...) {
      failed_ = true;
      batchDone(j, {});
      throw;
    }
    batchDone(j, std::move(mine));
  }

  std::deque<TPiece> piecesOf(int j) {
    TDemeCollection& C = batches_[j];
    std::deque<TPiece> pieces;
    for (int d = 0; d < C.numDemes; ++d) {
      const int rows = C.demes[d].sampleSize;
      if (rows <= 0) continue;
      const int k = piecesOfRows(rows, C.rowText->demes[d].width);
      for (int p = 0; p < k; ++p) pieces.push_back({j, d, rows * p / k, rows * (p + 1) / k});
    }
    // A batch whose demes have no rows has its text all the same.
    if (pieces.empty()) C.rowText->ready = true;
    return pieces;
  }

  void batchDone(int j, std::deque<TPiece> pieces) {
    piecesLeft_[static_cast<size_t>(j)].store(static_cast<int>(pieces.size()));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      for (TPiece const& piece : pieces) pieces_.push_back(piece);
    }
    ready_.notify_all();
  }

  void build(TPiece const& piece) {
    const size_t j = static_cast<size_t>(piece.batch);
    TDemeCollection& C = batches_[piece.batch];
    bool built = false;
    if (!failed_) {
      try {
        built = C.buildBatchRowTextRows(piece.deme, piece.from, piece.to,
                                        split_.first[piece.batch], split_.last[piece.batch]);
      } catch (...) {
        failed_ = true;
        piecesFailed_[j] = true;
        piecesLeft_[j].fetch_sub(1);
        throw;
      }
    }
    if (!built) piecesFailed_[j] = true;
    // The thread of the last piece sees what the others did before theirs.
    if (piecesLeft_[j].fetch_sub(1, std::memory_order_acq_rel) == 1 && !piecesFailed_[j])
      C.rowText->ready = true;
  }

  TSimSettings& s_;
  TBatchCollections& batches_;
  const int dataSet_;
  TBatchSplit const& split_;
  std::atomic<bool>& failed_;
  std::mutex mutex_;
  std::condition_variable ready_;
  int next_ = 0;     // the next batch to simulate
  int running_ = 0;  // batches being simulated
  std::deque<TPiece> pieces_;
  std::vector<std::atomic<int>> piecesLeft_;
  std::vector<std::atomic<bool>> piecesFailed_;
};

// Whether a batch of the data set builds the text of its rows.
bool anyBatchBuildsRowText(TBatchCollections& batches, int d) {
  for (int j = 0; j < d; ++j)
    if (batches[j].rowText) return true;
  return false;
}

// The failure flag of a data set's batches, given to each batch while they
// run on threads and taken back on every way out (a failure thrown by a
// batch included), so that no batch keeps a pointer to it.
struct TDataSetStopOfBatches {
  TBatchCollections& batches;
  const int count;
  TDataSetStopOfBatches(TBatchCollections& b, int d, std::atomic<bool>& failed)
      : batches(b), count(d) {
    for (int j = 0; j < count; ++j) batches[j].dataSetStop = &failed;
  }
  ~TDataSetStopOfBatches() {
    for (int j = 0; j < count; ++j) batches[j].dataSetStop = nullptr;
  }
  TDataSetStopOfBatches(TDataSetStopOfBatches const&) = delete;
  TDataSetStopOfBatches& operator=(TDataSetStopOfBatches const&) = delete;
};

// Every batch, serially (stopping at the first failure) or on threads (every
// batch runs to its end); true when none failed. With T threads the batches
// go to the threads in contiguous blocks, the first d mod T threads taking
// one batch more, unless their rows are built in pieces (TBatchStages).
bool runAllBatches(TSimSettings& s, TBatchCollections& batches, int dataSet,
                   TBatchSplit const& split) {
  const int d = split.numBatches;
  const int team = teamSize(TSimSettings::numThreads, d);
  if (team == 1) {
    for (int j = 0; j < d; ++j)
      if (!runBatch(s, batches[j], j, dataSet, split, true, batches.retired)) return false;
    return true;
  }
  std::atomic<bool> failed(false);
  TDataSetStopOfBatches stop(batches, d, failed);
  if (anyBatchBuildsRowText(batches, d)) {
    TBatchStages stages(s, batches, dataSet, split, failed);
    runOnThreads(team, team, TItemOrder::Blocks, [&](int) { stages.work(); });
  } else {
    runOnThreads(team, d, TItemOrder::Blocks,
                 [&](int j) {
                   runBatchOnTeam(s, batches[j], j, dataSet, split, failed, true, batches.retired);
                 });
  }
  return !failed;
}

// When any batch spilled sites to its temporary site files, the data set is
// written from the files of batch 0: the batches that kept their
// chromosomes in memory write them to their own files first, so that every
// batch's files hold all of its chromosomes and the merge appends them in
// batch order. False after a message when a batch's files cannot be written.
bool sendEveryBatchToTempFiles(TBatchCollections& batches, int d) {
  bool anySpilled = false;
  for (int j = 0; j < d; ++j) anySpilled = anySpilled || batches[j].tempFilesExist;
  if (!anySpilled) return true;
  for (int j = 0; j < d; ++j) {
    TDemeCollection& B = batches[j];
    if (!B.tempFilesExist && !B.writeStoredLociToTempFiles()) return false;
  }
  return true;
}

// Whether the matrices of the data set are read by the writers of the
// project file, the genotype table and the temporary site files only: the
// ascertainment filter, the spectra and the four-gamete statistics read
// them as 16-bit rows.
bool onlyWritersReadTheLoci() {
  return !TSimSettings::SNPascertainment && !TSimSettings::compMAF && !TSimSettings::compDAF &&
         !TSimSettings::doF4GT;
}

// Whether each batch builds its part of the project file's rows on its own
// thread, right after its chromosomes: when the batches run on threads, and
// the rows hold one letter per polymorphic site whatever the sites (only DNA
// sites are written so, which the batch checks). On one thread the writer
// builds the rows itself, a few at a time, in less memory.
bool batchesBuildRowText(int numBatches) {
  return teamSize(TSimSettings::numThreads, numBatches) > 1 && OUTPUT_KORVANEL &&
         !TSimSettings::printAllSites && !TSimSettings::SNPascertainment &&
         TSimSettings::maxNumSNPs == 0 && !OUTPUT_DNA_AS_SNP;
}

// Letters the batches' texts of one data set may hold in all.
constexpr size_t kBatchRowTextBudget = size_t{256} << 20;

// One text per batch, owned by the main collection and reused by the next
// data set (its memory stays mapped); none is ready before its batch ran.
void prepareBatchRowTexts(TDemeCollection& M, TBatchCollections& batches, int numBatches) {
  M.rowTextsReady = false;
  const bool build = batchesBuildRowText(numBatches);
  M.batchRowTexts.resize(static_cast<size_t>(build ? numBatches : 0));
  for (int j = 0; j < numBatches && build; ++j) {
    if (!M.batchRowTexts[j]) M.batchRowTexts[j] = std::make_unique<TBatchRowText>();
    M.batchRowTexts[j]->ready = false;
    M.batchRowTexts[j]->budget = kBatchRowTextBudget / static_cast<size_t>(numBatches);
    batches[j].rowText = M.batchRowTexts[j].get();
  }
}

// The project file takes its rows from the batches when each built its part.
bool everyBatchRowTextReady(TDemeCollection const& M) {
  if (M.batchRowTexts.empty() || M.tempFilesExist) return false;
  for (auto const& text : M.batchRowTexts)
    if (!text->ready) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Chromosomes of a batch

namespace {

// Growth step of the site lists of a chromosome: at most -k and a fraction
// of its sites, and at least 1 (whatever -k says).
long siteListStep(int64_t sites, int fraction) {
  return static_cast<long>(
      polymSitesGrowthStep(TSimSettings::numPolSitesToKeepInMemory, sites, fraction));
}

int stepAsInt(long k) { return k > 2147483647L ? 2147483647 : static_cast<int>(k); }

}  // namespace

// The MRCA line and the trees of a non-recombining chromosome go to the
// collection's buffers, like those of the walk along a recombining one; the
// data-set driver writes the buffers of the batches in batch order, so that
// the files follow the chromosomes whatever the threads.
void TDemeCollection::writeNoRecChromosomeOutput(TSimSettings const& s, int x, int structure) {
  if (TSimSettings::recordMRCAs)
    walkMrcaLines << x << "\t" << s.numSitesPerStructure[structure] << "\t"
                  << "data unknown\t" << tree.root->time * CTTimeUnit << "\t" << tree.root->deme
                  << "\t" << numMutations << "\n";
  if (TSimSettings::outputTree) {
    // Every chromosome restarts the tree count: its single tree is tree 1.
    const TTreeId id{s.iterationIndex + 1, s.dataSetCounter, x + 1, 1};
    write_PAUP_tree_name(walkTrueTrees, id, 0, OUTPUT_TIME);
    tree.root->print_tree_structure(walkTrueTrees, OUTPUT_TIME, 1.0);
    write_PAUP_tree_name(walkMutTrees, id, 0, OUTPUT_MUTATIONS);
    tree.root->print_tree_structure(walkMutTrees, OUTPUT_MUTATIONS, 1.0);
  }
}

int TDemeCollection::simulateIndependentChroms(int, int first, int last, TSimSettings& s) {
  for (int x = first; x < last; ++x) {
    // A requested stop ends the batch between two chromosomes; so does
    // another batch that failed (its message is out): the data set ends.
    if (stopRequested() || dataSetStopped()) return 0;
    const int st = s.differentChromStructures ? x : 0;
    assert(st < s.numChromStructures && "every chromosome has a structure");
    assert(x < numPolSitesInfo && x < numChromosomes && "every chromosome has its site list");
    curChrom = x;
    curPolSitesInfo = &polSitesInfo[x];
    curPolSitesInfo->geometric = true;
    numSites = s.numSitesPerStructure[st];
    numBlocks = s.numBlocks[st];
    if (s.sampleSizes.count == numDemes && numDemes > 0) {
      for (int d = 0; d < numDemes; ++d) {
        demes[d].sampleSize = s.sampleSizes.data[d];
        demes[d].numLineages = s.sampleSizes.data[d];
      }
    }
    isRecombining = s.totRecRatePerStructure[st] != 0;
    if (!tree.resetNodePolymSites()) return 0;  // stopped while the lists were made
    numTempFileFlushes = 0;

    bool built;
    if (isRecombining) {
      built = buildFirstTreeOfRecombiningChromosome(*this, x) == 1;
      if (built) {
        const long k = siteListStep(s.numSitesPerStructure[st], 10);
        tree.resetStepPolymSites(k);
        curPolSitesInfo->delta = stepAsInt(k);
        recPositions.delta = stepAsInt(k);
        recPositions.geometric = true;
        // A later tree of the chromosome without a common ancestor fails
        // the chromosome like a first tree would.
        built = walkAlongRecombiningChromosome(*this, s, st) == 1;
      }
    } else {
      built = buildTreeNoRecContinousTime() == 1;
      if (TSimSettings::SNPascertainment && s.blocks[0].count > 0 &&
          s.blocks[0].data[0].dataType != DNA) {
        std::lock_guard<std::mutex> lock(consoleMutex);
        std::cerr << "\nImpossible to simulate ascertainment on non-SNP or non-DNA data\n";
      }
      if (built) {
        const long k = siteListStep(s.numSitesPerStructure[st], 5);
        tree.resetStepPolymSites(k);
        curPolSitesInfo->delta = stepAsInt(k);
        numMutations = 0;
        sprinkleMutationsNoRec(s, st, x);
        // Stopped while the mutations were placed: the chromosome is not kept.
        if (stopRequested()) return 0;
        writeNoRecChromosomeOutput(s, x, st);
      }
    }
    if (!built && !siteDataFailed) {
      if (stopRequested()) return 0;  // stopped, not failed
      if (!dataSetStopped()) {
        std::lock_guard<std::mutex> lock(consoleMutex);
        std::cerr << "Unable to build coalescent tree for chromosome " << x << std::endl;
      }
      return 0;
    }

    sitesPerChrom[x] = static_cast<int>(s.numSitesPerStructure[st]);
    totNumSites += static_cast<int>(s.numSitesPerStructure[st]);
    const int stored = siteDataFailed   ? 0
                       : tempFilesExist ? writePolymLociToTempFiles()
                                        : writeLocusDataToArrayNew();
    // Sites that could neither be kept nor written would leave a data set
    // with missing chromosomes: the chromosome fails (its message is out).
    if (!stored || siteDataFailed) {
      batchLine("Unable to keep the sites of chromosome " + std::to_string(x));
      return 0;
    }
    polSitesPerChrom[x] = curPolSitesInfo->count;
    numPolSites += curPolSitesInfo->count;
    reset(s.demeSizes, s.growthRates);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Merge of a batch

namespace {

// Appends the whole temporary site file `from` to the file `to` through a
// buffer of the stack; false after a message when `from` cannot be read (a
// batch that spilled has a file for every sampled gene copy) or `to`
// cannot be written.
bool appendFile(std::string const& from, std::string const& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::cerr << "Unable to read the temporary site file " << from << ": "
              << std::strerror(errno) << std::endl;
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    reportWriteFailure(to, e);
    return false;
  }
  char buffer[1 << 16];
  bool readOk = true, writeOk = true;
  int reason = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readOk = false;
      reason = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        writeOk = false;
        reason = w < 0 ? errno : EIO;
        break;
      }
      done += w;
    }
    if (!writeOk) break;
  }
  ::close(in);
  if (::close(out) != 0 && writeOk) {
    writeOk = false;
    reason = errno;
  }
  if (!readOk)
    std::cerr << "Unable to read the temporary site file " << from << ": "
              << std::strerror(reason) << std::endl;
  else if (!writeOk)
    reportWriteFailure(to, reason);
  return readOk && writeOk;
}

}  // namespace

int TDemeCollection::collectSimulatedDataInBatch(TDemeCollection& B, int first, int last) {
  totNumSites += std::max(B.totNumSites, B.numPolSites);
  totNumRecs += B.totNumRecs;

  if (first == 0) {
    recPositions = B.recPositions;
  } else {
    for (int r = 0; r < B.recPositions.count; ++r) {
      if (recPositions.count >= recPositions.lim)
        recPositions.ResizeCarefully(recPositions.count + B.recPositions.count +
                                     std::max(recPositions.delta, 1));
      recPositions.Add(B.recPositions.data[r]);
    }
  }

  numPolSites += B.numPolSites;
  numBootPolSites = numPolSites;

  // Chromosomes kept in memory: entry p of the batch's lists is chromosome
  // first + p. A batch that spilled keeps none, and only the entries that
  // exist are taken over.
  if (first == 0) firstStoredChrom = 0;
  for (int x = first; x < last; ++x) {
    sitesPerChrom[x] = B.sitesPerChrom[x];
    polSitesPerChrom[x] = B.polSitesPerChrom[x];
  }
  for (int d = 0; d < numDemes && d < B.numDemes; ++d) {
    if (demes[d].sampleSize == 0) continue;
    MY_TIArrayAsVector<TLocusAsShortIntArray>& from = B.demes[d].loci;
    MY_TIArrayAsVector<TLocusAsShortIntArray>& to = demes[d].loci;
    assert(from.count <= last - first && "a batch keeps at most its own chromosomes");
    for (int p = 0; p < from.count && p < last - first; ++p) {
      to.Add(from.data[p]);  // a list that cannot grow passes the failure on
      from.data[p] = nullptr;
    }
    to.ownsItems = 1;
  }

  bool ok = true;
  if (B.tempFilesExist) {
    // The files of batch 0 are those of the main collection: their names
    // are made before anything goes to them.
    prepareTempSiteNames();
    if (B.batchIndex != 0) {
      makeTempSiteFolder();
      const std::string dir0 = tempSiteDirectory();
      const std::string dirB = B.tempSiteDirectory();
      for (int d = 0; d < B.numDemes && ok; ++d) {
        for (int k = 1; k <= B.demes[d].sampleSize && ok; ++k) {
          const std::string to = tempSiteFileName(dir0, d + 1, k);
          if (!appendFile(tempSiteFileName(dirB, d + 1, k), to)) ok = false;
        }
      }
      B.removeTempFiles();
    } else {
      // Its files already lie in the folder of the main collection, which
      // removes them.
      B.tempSiteFolder.clear();
      B.tempSitePaths.clear();
    }
    B.tempFilesExist = false;
    tempFilesExist = true;
  }

  if (B.isRecombining) isRecombining = true;
  for (int d = 0; d < B.numDemes; ++d) B.demes[d].loci.FlushFast();
  return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------
// One data set

int TSimSettings::generateTreeAndMutationsMultiThreaded(int dataSet, TOutputFile& projectFile,
                                                        TCollectingFile& /*korBatchFile*/,
                                                        TOutputFile& genotypeFile, int genotypic,
                                                        int phased,
                                                        std::function<bool()> const& afterBatches,
                                                        TRetiredLoci* retiredLoci) {
  if (dataType == FREQ) {
    std::cerr << "Error: FREQ data have no data sets to simulate (internal error)"
              << std::endl;
    return 0;
  }
  const TBatchSplit split = splitLociIntoBatches(numLoci, numBatches);
  const int d = split.numBatches;
  // The project file and the genotype table are opened once every
  // chromosome is simulated, so that a data set that fails leaves neither
  // (not even their heads). On threads, the old content of a project file
  // is emptied while the batches run.
  std::unique_ptr<TOldProjectFileEmptying> emptying;
  if (OUTPUT_KORVANEL && teamSize(numThreads, d) > 1)
    emptying = std::make_unique<TOldProjectFileEmptying>(dataSetFileName(*this, dataSet, ".krp"));
  if (doF4GT) {
    const char* prefix = f4gtFilePrefix.str ? f4gtFilePrefix.str : "";
    f4gtFileName = (std::string(prefix) + "_" + std::to_string(dataSet + 1) + ".4GT").c_str();
  }

  ensureChromosomeCounts(*this);
  demes.totNumSites = 0;
  demes.computeEmigrProbaForAllMigrMatrices(numMigMat);

  TBatchCollections batches(d);
  // The sites of every batch stay in memory until the data set is written.
  const double memory = physicalMemoryBytes();
  for (int j = 0; j < d; ++j) {
    batches[j].siteMemoryBytes = memory > 0 ? memory / d : 0;
    batches[j].copyEssentialStuffForSimulGeneticDataInThreads(demes);
    batches[j].ReserveLoci(split.last[j] - split.first[j]);
    batches[j].narrowLoci = onlyWritersReadTheLoci();
  }
  prepareBatchRowTexts(demes, batches, d);
  batches.retired = retiredLoci;
  const bool ran = runAllBatches(*this, batches, dataSet, split);
  // The shares of batches that did not start (a failure on one thread).
  if (retiredLoci) retiredLoci->freeAll();
  if (emptying) emptying->wait();
  if (afterBatches && !afterBatches()) return 0;
  if (!ran) {
    // The files of this data set that an earlier run left are not left
    // beside this run's files.
    std::remove(dataSetFileName(*this, dataSet, ".krp").c_str());
    std::remove(dataSetFileName(*this, dataSet, ".gen").c_str());
    return 0;
  }
  if (OUTPUT_KORVANEL && !openProjectFile(*this, dataSet, projectFile, genotypic, phased))
    return 0;
  if (!sendEveryBatchToTempFiles(batches, d)) return 0;
  for (int j = 0; j < d; ++j)
    if (!demes.collectSimulatedDataInBatch(batches[j], split.first[j], split.last[j])) return 0;
  demes.rowTextsReady = everyBatchRowTextReady(demes);
  // A data set spilled to the temporary site files has no genotype table
  // (the writer says so): no file is made for it.
  if (generateIndividualGenotypeTable && isDNA && demes.tempFilesExist)
    std::remove(dataSetFileName(*this, dataSet, ".gen").c_str());
  else if (generateIndividualGenotypeTable && isDNA &&
           !openGenotypeTable(*this, dataSet, genotypeFile, genotypic))
    return 0;
  // The MRCA lines and the trees of the data set wait in the main
  // collection, in batch order, until the data set is done.
  for (int j = 0; j < d; ++j)
    batches[j].flushWalkOutput(collectingFiles().mrcaLines.isOpen() ? &demes.walkMrcaLines : nullptr,
                               PaupTrueTreesFile ? &demes.walkTrueTrees : nullptr,
                               PaupMutTreesFile ? &demes.walkMutTrees : nullptr);
  return 1;
}

// ---------------------------------------------------------------------------
// The data sets of an iteration

namespace {

// Removes the temporary site files of the main collection when it goes.
struct TTempSiteFilesOfDataSet {
  TDemeCollection& dc;
  explicit TTempSiteFilesOfDataSet(TDemeCollection& collection) : dc(collection) {}
  ~TTempSiteFilesOfDataSet() {
    if (dc.holdsTempSiteFolder()) dc.removeTempFiles();
  }
  TTempSiteFilesOfDataSet(TTempSiteFilesOfDataSet const&) = delete;
  TTempSiteFilesOfDataSet& operator=(TTempSiteFilesOfDataSet const&) = delete;
};

// The files that collect the data sets of the loop, on every way out of it
// (its end, a failure, a stop): the spectrum files say how many
// observations they hold and end after the last data set that counted.
struct TCollectingFilesOfLoop {
  TCollectingFilesOfLoop() { startSpectrumCountFiles(); }
  ~TCollectingFilesOfLoop() {
    markSpectrumCountFiles();
    runFiles().endLoop();
  }
  TCollectingFilesOfLoop(TCollectingFilesOfLoop const&) = delete;
  TCollectingFilesOfLoop& operator=(TCollectingFilesOfLoop const&) = delete;
};

// How a data set ended.
enum class TDataSetEnd {
  Written,     // every file written
  Stopped,     // a stop before its project file and spectra were written
  StoppedAfterWritten,  // a stop during its bootstrap or four-gamete test
  Failed,      // a chromosome, a merge or a file failed
};

// The stop of the loop, after the data sets written. Always 0, the result
// of a data-set loop that did not finish.
int stopDataSetLoop(int dataSetsWritten, int numDataSets) {
  std::cerr << "Stopped by " << stopSignalText() << " after " << dataSetsWritten << " of "
            << numDataSets << " data sets: the files of the data set under way are removed"
            << std::endl;
  return 0;
}

// The one step that ends a data set, on every way out of it; it alone
// commits. A data set counts when no file of it failed and its project
// file (if any) and spectra are written: at its end, and at a stop during
// its bootstrap (the spectrum files keep the replicates written) or its
// four-gamete test (the blocks written whole stay). Then its output
// commits (TDataSetOutput::commit) and the counter goes up. Otherwise
// nothing of it counts: its output is rolled back. Returns 1 when the loop
// goes on, 0 when it ends (a stop, after its message, or a failure).
int endDataSet(TSimSettings& s, TDataSetOutput& output, long failuresBefore, TDataSetEnd end,
               int& counter, int numDataSets) {
  TDemeCollection& M = s.demes;
  bool counts = false;
  if (end == TDataSetEnd::Written || end == TDataSetEnd::StoppedAfterWritten)
    counts = outputFailureCount() == failuresBefore && output.commit(M);
  if (counts)
    ++counter;
  else
    output.rollBack();
  M.flushWalkOutput(nullptr, nullptr, nullptr);
  const bool stopped = end == TDataSetEnd::Stopped || end == TDataSetEnd::StoppedAfterWritten;
  if (stopped) return stopDataSetLoop(counter, numDataSets);
  if (!counts || end != TDataSetEnd::Written) return 0;
  // The console took the lines of the data set.
  return consoleWritten() ? 1 : 0;
}

// The output of data set i, its names made before anything of it is written.
std::unique_ptr<TDataSetOutput> newDataSetOutput(TSimSettings const& s, int i) {
  const bool table = TSimSettings::generateIndividualGenotypeTable && s.isDNA;
  return std::make_unique<TDataSetOutput>(OUTPUT_KORVANEL ? dataSetFileName(s, i, ".krp") : "",
                                          table ? dataSetFileName(s, i, ".gen") : "", table);
}

}  // namespace

bool startDataSetLoop(TSimSettings& s) {
  // Lists left by a model with fewer chromosomes are never written past.
  if ((TDemeCollection::polSitesInfo == nullptr || TDemeCollection::numPolSitesInfo < s.numLoci) &&
      !TDemeCollection::allocatePolSitesInfo(s.numLoci))
    return false;
  TDemeCollection& M = s.demes;
  for (int d = 0; d < M.numDemes; ++d) {
    TDeme& deme = M.demes[d];
    deme.initSizeCT = deme.size * (1.0 / TDemeCollection::CTTimeUnit);
    if (deme.initSizeCT == 0) deme.isAlive = false;
  }
  if (TSimSettings::recordMRCAs && !openMRCAFile(s)) return false;
  return true;
}

namespace {

// Whether the project file of a data set is written behind while the next
// data set is simulated (after the last one, while the loop releases what
// it holds): its rows come whole from the batches' texts (which stay as
// they are until the file is settled: the next data set builds its rows in
// the other set of texts), and nothing after the writing of the data set
// reads or writes the project file.
bool projectFileWrittenBehind(TSimSettings const& s) {
  TDemeCollection const& M = s.demes;
  return OUTPUT_KORVANEL && M.rowTextsReady && !M.tempFilesExist && !TSimSettings::doF4GT;
}

}  // namespace

int TSimSettings::generateDataPerSimulation(int numDataSets, int& counter, int genotypic,
                                            int phased, int numBoot, double* mafLhoods,
                                            double* dafLhoods, bool& sfsComputed, int dadiFlag,
                                            int jobs, TCollectingFile& /*korBatchFile*/) {
  TDemeCollection& M = demes;
  // A stop while the lists of millions of chromosomes were made.
  if (!startDataSetLoop(*this)) return stopRequested() ? stopDataSetLoop(counter, numDataSets) : 0;
  const int progressStep = dataSetProgressStep(numDataSets);
  // The temporary site files of the merged data set go on every way out of
  // the loop, a failed data set or an exhausted memory included.
  TTempSiteFilesOfDataSet tempFiles(M);
  TCollectingFilesOfLoop loopFiles;
  // The texts of the rows of a data set whose project file is written
  // behind, while the next data set builds its own in the main collection's
  // set; so at most two data sets' texts are held.
  std::vector<std::unique_ptr<TBatchRowText>> textsWrittenBehind;
  // The matrices of the data set written last, freed by the batches of the
  // next one when the batches run on threads (on one thread, or after the
  // last data set, when the loop ends).
  TRetiredLoci retiredLoci;
  const bool batchesFreeLoci =
      teamSize(numThreads, splitLociIntoBatches(numLoci, numBatches).numBatches) > 1;
  // The data set whose project file is written behind: everything else of
  // it is written, and it ends (endDataSet) once the batches of the next
  // data set are done, before they are merged, or on any way out of the
  // loop before that.
  std::unique_ptr<TDataSetOutput> behind;
  long behindFailuresBefore = 0;
  auto endBehind = [&]() -> int {
    if (!behind) return 1;
    const bool whole = behind->project.settle();
    // A file that failed ends the data set as a failed write does.
    const TDataSetEnd end = whole             ? TDataSetEnd::Written
                            : stopRequested() ? TDataSetEnd::Stopped
                                              : TDataSetEnd::Failed;
    const int goesOn = endDataSet(*this, *behind, behindFailuresBefore, end, counter, numDataSets);
    behind.reset();
    return goesOn;
  };
  // An exception on the way ends the data set written behind first, as if
  // the next one had not started.
  struct TEndBehindOnThrow {
    std::function<int()> end;
    ~TEndBehindOnThrow() {
      if (std::uncaught_exceptions() > 0) try {
          end();
        } catch (...) {
        }
    }
  } endOnThrow{endBehind};

  for (int i = 0; i < numDataSets; ++i) {
    if (stopRequested()) {
      if (!endBehind()) return 0;
      return stopDataSetLoop(counter, numDataSets);
    }
    ++dataSetCounter;
    M.numPolSites = 0;
    const long failuresBefore = outputFailureCount();
    // Rolled back when it goes uncommitted, an exception included.
    std::unique_ptr<TDataSetOutput> output = newDataSetOutput(*this, i);
    auto done = [&](TDataSetEnd end) {
      return endDataSet(*this, *output, failuresBefore, end, counter, numDataSets);
    };
    // The data set written behind ends before anything of this one is
    // merged; when it ends the loop, nothing of this one counts.
    bool behindEnded = true;
    const std::function<bool()> afterBatches = [&] { return behindEnded = endBehind() != 0; };
    if (!generateTreeAndMutationsMultiThreaded(i, output->project, collectingFiles().batchFile,
                                               output->genotype, genotypic, phased,
                                               afterBatches, &retiredLoci)) {
      if (!behindEnded || !endBehind()) {
        done(TDataSetEnd::Failed);  // nothing of it counts after the loop ended
        return 0;
      }
      return done(stopRequested() ? TDataSetEnd::Stopped : TDataSetEnd::Failed);
    }
    if (consoleOutput && (i + 1) % progressStep == 0)
      std::cout << "\tGenealogy # " << i + 1 << "/" << numDataSets << "\n" << std::flush;
    if (projectFileWrittenBehind(*this)) output->project.writeBehind();
    const TDataSetWrite written =
        writeMergedDataSet(*this, i, output->project, output->genotype, genotypic, numBoot,
                           numDataSets, mafLhoods, dafLhoods, sfsComputed, dadiFlag, jobs, counter);
    // Stopped between two bootstrap replicates: the project file is whole,
    // the spectrum files hold the replicates written.
    if (written == DATA_SET_STOPPED) return done(TDataSetEnd::StoppedAfterWritten);
    // A failure never counts, a stop pending or not.
    if (written == DATA_SET_FAILED)
      return done(stopRequested() ? TDataSetEnd::Stopped : TDataSetEnd::Failed);
    if (doF4GT) computeFourGameteStatistics(*this);
    // A stop during the four-gamete test leaves the blocks written whole
    // and writes none of unfinished counts; the data set's project file
    // and spectra are whole and count.
    if (doF4GT && stopRequested()) return done(TDataSetEnd::StoppedAfterWritten);
    M.rowTextsReady = false;
    if (batchesFreeLoci)
      retiredLoci.take(M);
    else
      M.flushLoci();
    if (M.isRecombining) M.totNumRecs = 0;
    if (!TDemeCollection::emptyPolSitesInfo(numLoci)) return done(TDataSetEnd::Failed);
    if (M.tempFilesExist) M.removeTempFiles();
    if (output->project.writingBehind()) {
      // Its rows are written from its texts while the next data set is
      // simulated in the other set.
      M.batchRowTexts.swap(textsWrittenBehind);
      behind = std::move(output);
      behindFailuresBefore = failuresBefore;
      continue;
    }
    if (!done(TDataSetEnd::Written)) return 0;
  }
  // The last data set's project file is written while its matrices are
  // freed.
  retiredLoci.freeAll();
  return endBehind() ? 1 : 0;
}

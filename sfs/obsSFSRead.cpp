// Readers of the observed spectrum files: one file per pool, per pair of
// pools, one pooled file or one multidimensional file, each holding one or
// more observations. Every record is checked: a file that is cut short,
// holds a cell too many or too few, a negative or non-finite count, or
// describes other pools than the model's, fails the read with a message
// naming the file and the line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "core/outputFile.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"
#include "sfs/obsFile.h"
#include "settings/simSettings.h"

int* TDemeCollection::validDemes = nullptr;
int TDemeCollection::numValidDemes = 0;
int TDemeCollection::lastNumValidDemesIndex = -1;

void TDemeCollection::makeSureOfValidDemes() const {
  if (validDemes) return;
  const int n = (demes && numDemes > 0) ? numDemes : 0;
  validDemes = new int[n > 0 ? n : 1];
  numValidDemes = 0;
  for (int d = 0; d < n; ++d)
    if (demes[d].sampleSize != 0) validDemes[numValidDemes++] = d;
  lastNumValidDemesIndex = numValidDemes - 1;
}

void TDemeCollection::releaseValidDemes() {
  delete[] validDemes;
  validDemes = nullptr;
  numValidDemes = 0;
  lastNumValidDemesIndex = -1;
}

namespace {

std::string ascertainmentSuffix() {
  if (!TSimSettings::SNPascertainment) return std::string();
  return "-asc" + std::to_string(TSimSettings::ascertainedSize);
}

std::string popFileName(char const* prefix, bool mafNames, int number) {
  return std::string(prefix) + (mafNames ? "_MAFpop" : "_DAFpop") + std::to_string(number) +
         ascertainmentSuffix() + ".obs";
}

std::string pairFileName(char const* prefix, bool mafNames, int first, int second) {
  return std::string(prefix) + (mafNames ? "_jointMAFpop" : "_jointDAFpop") +
         std::to_string(first) + "_" + std::to_string(second) + ascertainmentSuffix() + ".obs";
}

// Files are named in messages as the user finds them from the folder the run
// started in, also while the likelihood modes read them from the output
// folder.
void reportMissingObserved(std::string const& name) {
  std::cerr << "\nObserved data file (\"" << pathFromStart(name) << "\") does not seem to be present\n"
            << "Unable to compute the likelihood \n";
}

void reportEmpty(std::string const& name) {
  std::cerr << "\nFile (" << pathFromStart(name) << ") does not contain any data. Check your input files\n"
            << "Unable to compute the likelihood \n";
}

void reportCannotOpen(std::string const& name) {
  std::cerr << "\nError! Unable to open file \"" << pathFromStart(name) << "\"\n";
}

// The number of observations of a file just opened: at least 1, and not
// more than the file can hold with records of `cells` numbers (each number
// takes at least one character and one separator), so that no count in a
// header can make the reader allocate beyond the file's own size.
bool readCountOfObservations(TObsFileCursor& in, long long cells, int& n) {
  if (!in.readObservationCount(n)) return false;
  if (n < 0)
    return in.fail("the number of observations (" + std::to_string(n) +
                   ") is negative: the first line gives how many observations the file holds");
  if (n < 1) {
    reportEmpty(in.name);
    return false;
  }
  const long long minBytes = cells > 0 ? 2 * cells - 1 : 1;
  if (static_cast<long double>(n) * minBytes > static_cast<long double>(in.fileSize()))
    return in.fail("the file announces " + std::to_string(n) +
                   " observations but is too short to hold them");
  return true;
}

// The pool line of a multidimensional file (line 2: the number of pools and
// their sample sizes), compared with the model's pools before the file's
// size is: a file made for other samples is said to be so, rather than too
// short for the model's records. True when it agrees or cannot be read as
// numbers (the record reader then says what is wrong).
bool multiSFSPoolsAgree(std::string const& name, std::vector<int> const& sizes, int numPools) {
  TObsFileCursor probe;
  if (!probe.open(name) || !probe.nextLine() || !probe.nextLine()) return true;
  std::vector<double> numbers;
  std::string t, fileText;
  while (probe.token(t)) {
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0') return true;
    numbers.push_back(v);
    fileText += (fileText.empty() ? "" : " ") + t;
  }
  bool same = numbers.size() == static_cast<size_t>(numPools) + 1 && numbers[0] == numPools;
  for (int p = 0; same && p < numPools; ++p) same = numbers[p + 1] == sizes[p];
  if (same) return true;
  std::string model;
  for (int p = 0; p < numPools; ++p) model += " " + std::to_string(sizes[p]);
  return probe.fail("the pools of the file (\"" + fileText +
                    "\": the number of pools, then their sample sizes) disagree with the "
                    "model's: it has " +
                    std::to_string(numPools) + " pools of samples" + model);
}

// Opens a file of the run, checks that it announces the observations of the
// first file and skips its label line.
bool openRecords(TObsFileCursor& in, std::string const& name, int expected, long long cells) {
  if (!in.open(name)) {
    reportCannotOpen(name);
    return false;
  }
  int n = 0;
  if (!readCountOfObservations(in, cells, n)) return false;
  if (n != expected)
    return in.fail("the file announces " + std::to_string(n) + " observations, the first file " +
                   std::to_string(expected));
  if (!in.nextLine()) return in.fail("the label line is missing");
  return true;
}

// Sampled genes of the model: a minor allele is carried by at most half of
// them, whatever the pools.
long sampledGenes(TDemeCollection const& dc) {
  long n = 0;
  for (int d = 0; dc.demes && d < dc.numDemes; ++d)
    if (dc.demes[d].sampleSize > 0) n += dc.demes[d].sampleSize;
  return n;
}

// The checks of the cells of a file about to be read: a minor-allele file
// read as such must be folded, and a monomorphic cell of 0 is warned of when
// the likelihood has a monomorphic term.
void watchCells(TObsFileCursor& in, bool isMAF, TDemeCollection const& dc, char const* hint) {
  if (isMAF) in.expectFoldedCells(sampledGenes(dc), hint);
  if (AFS::includeMonoSites) in.watchMonomorphicCell();
  if (!isMAF && !AFS::foldedSFS) in.watchFixedCell();
}

char const* const kFoldOnReading =
    "give it folded, or fold it on reading with --foldedSFS (the same file names)";
char const* const kFoldBefore = "give it folded, or as a derived-allele spectrum with -d";

std::string observationsText(int n) {
  return std::to_string(n) + (n == 1 ? " observation" : " observations");
}

// What the line after the last record of a file is, for the message that
// refuses it: a file holds the records that its first line announces and
// nothing else (blank lines and comments aside).
std::string lineAfterRecords(int n, std::string const& record) {
  return "this line follows the last of the " + observationsText(n) +
         " that line 1 announces, each " + record +
         ": a file made for other samples does not fit the model; remove the line, or give "
         "the number of observations on line 1";
}

std::string popRecordText(int sample) {
  return "one line of " + std::to_string(sample + 1) + " cells (a sample of " +
         std::to_string(sample) + " genes)";
}

std::string pairRecordText(int ni, int nj) {
  return std::to_string(ni + 1) + " rows, one per count 0.." + std::to_string(ni) +
         " of the first-named pool (a sample of " + std::to_string(ni) + " genes), of " +
         std::to_string(nj + 1) + " cells each";
}

// Cells of one spectrum: for the messages of the record readers.
std::string cellName(int r, int c) {
  return "cell [" + std::to_string(r) + "][" + std::to_string(c) + "]";
}

}  // namespace

// ---------------------------------------------------------------------------
// Record readers
// ---------------------------------------------------------------------------

bool AFS::readObsPopAFS(TObsFileCursor& in, int pool) {
  if (!jointSFS || pool < 0 || pool >= numSFSPools) return in.fail("no spectrum to read into");
  const int n = sampSize[pool];
  if (!in.nextNonBlankLine()) return in.fail("the file ends before this record");
  double* x = jointSFS[pool][pool][0];
  double sum = 0;
  for (int k = 0; k <= n; ++k) {
    const std::string what = "cell " + std::to_string(k) + " of " + std::to_string(n + 1);
    if (!in.readCount(x[k], what.c_str())) return false;
    if (!in.checkFoldedCell(k, x[k], "cell " + std::to_string(k))) return false;
    sum += x[k];
  }
  in.checkMonomorphicCell(x[0], "cell (cell 0)");
  in.checkFixedCell(x[n], "cell (cell " + std::to_string(n) + ")");
  if (!in.lineDone())
    return in.fail("more than " + std::to_string(n + 1) + " cells: the pool has a sample of " +
                   std::to_string(n));
  totObsNumSites = sum;
  if (totObsNumPolymSites && pool < numDemes) totObsNumPolymSites[pool][pool] = sum - x[0];
  setOwnTotals(sum, pool, pool, sum - x[0]);
  return true;
}

bool AFS::readObsPopPairAFS(TObsFileCursor& in, int i, int j) {
  if (i == j) {
    std::cerr << "\nUnable to read population-specific observed AFS from call to joint AFS "
                 "reading procedure\n";
    return false;
  }
  if (i < j) std::swap(i, j);
  if (!jointSFS || j < 0 || i >= numSFSPools) return in.fail("no spectrum to read into");
  const int ni = sampSize[i], nj = sampSize[j];
  double** y = jointSFS[i][j];
  double sum = 0;
  for (int r = 0; r <= ni; ++r) {
    if (!in.nextNonBlankLine())
      return in.fail("the file ends before row " + std::to_string(r) + " of this record");
    std::string label;
    in.token(label);
    for (int c = 0; c <= nj; ++c) {
      if (!in.readCount(y[r][c], cellName(r, c).c_str())) return false;
      if (!in.checkFoldedCell(r + c, y[r][c], cellName(r, c))) return false;
      sum += y[r][c];
    }
    if (r == 0) in.checkMonomorphicCell(y[0][0], "cell [0][0]");
    if (r == ni) in.checkFixedCell(y[ni][nj], cellName(ni, nj));
    if (in.numberLeftOnLine())
      return in.fail("more than " + std::to_string(nj + 1) +
                     " cells in the row: the second pool has a sample of " + std::to_string(nj));
  }
  totObsNumSites = sum;
  if (totObsNumPolymSites && i < numDemes) totObsNumPolymSites[i][j] = sum - y[0][0];
  setOwnTotals(sum, i, j, sum - y[0][0]);
  return true;
}

bool AFS::readPooledObsPopAFS(TObsFileCursor& in, int n) {
  if (!jointSFS || numSFSPools < 1 || sampSize[0] != n) return in.fail("no spectrum to read into");
  return readObsPopAFS(in, 0);
}

bool multiSFS::readObsSFS(TObsFileCursor& in, bool first) {
  if (!multiJointSFS || totSFSEntries <= 0) return in.fail("no spectrum to read into");
  const int P = numSFSPools;
  if (first) {
    if (!in.nextLine()) return in.fail("the line of the pools and their sample sizes is missing");
    double d = 0;
    if (!in.readCount(d, "the number of pools")) return false;
    // Compared as a double: a count beyond the int range is no pool count.
    bool same = d == static_cast<double>(P);
    std::vector<double> sizes;
    for (int p = 0; same && p < P; ++p) {
      double s = 0;
      if (!in.readCount(s, "a sample size")) return false;
      sizes.push_back(s);
      same = s == sampSize[p];
    }
    if (!same) {
      std::string model;
      for (int p = 0; p < P; ++p) model += " " + std::to_string(sampSize[p]);
      return in.fail("the pools differ from the model's: it has " + std::to_string(P) +
                     " pools of samples" + model);
    }
  }
  MY_TArrayAsVector<int>*& valid = validSFSEntries[kind()];
  if (valid) {
    if (!first)
      std::cerr << "Warning, reading more than one observed SFS, only the last read SFS will be "
                   "used\n"
                << "for validating SFS entries\n";
    valid->Reallocate(totSFSEntries);
  } else {
    valid = new MY_TArrayAsVector<int>(totSFSEntries + 1, 10);
  }
  double total = 0, invalid = 0;
  // The count of each pool at the current cell (the last pool fastest) and
  // their sum: the copies of the allele that the cell stands for.
  std::vector<int> counts(P > 0 ? P : 0, 0);
  long copies = 0;
  for (int i = 0; i < totSFSEntries; ++i) {
    const std::string what = "cell " + std::to_string(i) + " of " + std::to_string(totSFSEntries);
    if (!in.readCountAcrossLines(multiJointSFS[i], what.c_str())) return false;
    const double v = multiJointSFS[i];
    if (!in.checkFoldedCell(copies, v, "cell " + std::to_string(i))) return false;
    if (i == 0) in.checkMonomorphicCell(v, "cell (cell 0)");
    if (i == totSFSEntries - 1) in.checkFixedCell(v, "cell (cell " + std::to_string(i) + ")");
    nextCellCounts(counts, sampSize, copies);
    if (v >= minValidSFSEntry && v > 0)
      valid->Add(i);
    else
      invalid += v;
    total += v;
  }
  if (in.numberLeftOnLine())
    return in.fail("more than " + std::to_string(totSFSEntries) + " cells in the record");
  totObsNumSites = total;
  ownTotObsNumSites = total;
  totInvalidObsSites[kind()] = invalid;
  totNumObsPolymSites[kind()] = total - multiJointSFS[0];
  return true;
}

// ---------------------------------------------------------------------------
// Readers of the files of a run
// ---------------------------------------------------------------------------

bool TObsAFS::makeArray(bool isMAF, int n, TDemeCollection& dc, bool pooled) {
  AFS*& arr = isMAF ? obsMAF : obsDAF;
  int& have = isMAF ? numMAFObservations : numDAFObservations;
  if (arr && have != n) {
    delete[] arr;
    arr = nullptr;
  }
  if (!arr) arr = new AFS[n];
  have = n;
  for (int k = 0; k < n; ++k) {
    if (pooled)
      arr[k].createPooledArray(dc);
    else if (!arr[k].jointSFS) {
      arr[k].arraysCreated = false;
      arr[k].createArrays(dc);
    }
    if (!arr[k].jointSFS) return false;
  }
  return true;
}

int TObsAFS::readObsAFS(char const* prefix, TSimSettings const&, TDemeCollection& dc, bool isMAF) {
  const bool mafNames = isMAF || AFS::foldedSFS;
  dc.makeSureOfValidDemes();
  numObservations = 0;
  (isMAF ? numMAFObservations : numDAFObservations) = 0;
  // The pool sizes of the model, which name the files and size the records.
  {
    const int n = AFS::numDemes > 0 ? AFS::numDemes : 0;
    std::vector<int> sizes(n > 0 ? n : 1, 0);
    if (!getSFSPoolSizes(dc, sizes.data())) return 0;
    AFS::replaceSampSize(sizes.data(), n);
  }
  const int* valid = TDemeCollection::validDemes;
  const int numValid = TDemeCollection::numValidDemes;
  if (numValid < 1) {
    std::cerr << "\nNo deme has a sample: no observed spectrum to read\n";
    return 0;
  }

  // The number of observations, from the file of the first pool or, when it
  // is absent, from the file of the first pair.
  TObsFileCursor probe;
  std::string name;
  long long cells = 0;
  if (TSimSettings::foundSFSPool) {
    name = popFileName(prefix, mafNames, 0);
    cells = (AFS::sampSize && AFS::numSFSPools > 0) ? AFS::sampSize[0] + 1 : 1;
  } else {
    name = popFileName(prefix, mafNames, dc.demes[valid[0]].id);
    cells = dc.demes[valid[0]].sampleSize + 1;
  }
  bool opened = probe.open(name);
  if (!opened) {
    if (TSimSettings::foundSFSPool && AFS::numSFSPools > 1) {
      name = pairFileName(prefix, mafNames, 1, 0);
      cells = static_cast<long long>(AFS::sampSize[1] + 1) * (AFS::sampSize[0] + 1);
      opened = probe.open(name);
    } else if (!TSimSettings::foundSFSPool && numValid > 1) {
      name = pairFileName(prefix, mafNames, dc.demes[valid[1]].id, dc.demes[valid[0]].id);
      cells = static_cast<long long>(dc.demes[valid[1]].sampleSize + 1) *
              (dc.demes[valid[0]].sampleSize + 1);
      opened = probe.open(name);
    }
  }
  if (!opened) {
    reportMissingObserved(name);
    return 0;
  }
  int n = 0;
  if (!readCountOfObservations(probe, cells, n)) return 0;
  numObservations = n;
  countFileNames_[isMAF ? 1 : 0] = name;
  if (!makeArray(isMAF, n, dc, false)) return 0;
  return readObsJointAFS(prefix, dc, isMAF);
}

int TObsAFS::readObsJointAFS(char const* prefix, TDemeCollection& dc, bool isMAF) {
  if (AFS::numSFSPools == 0) {
    std::cerr << "No SFS pool has a sample: no observed spectrum to read. Exiting..." << std::endl;
    return 0;
  }
  AFS* arr = observations(isMAF);
  const int n = count(isMAF);
  if (!arr || n < 1) return 0;
  AFS::createTotObsNumPolymSitesArray();
  dc.makeSureOfValidDemes();
  const bool mafNames = isMAF || AFS::foldedSFS;
  const bool fold = AFS::foldedSFS && !isMAF;

  // The files of the run and the cells they fill: (name, pool i, pool j).
  struct Job {
    std::string name;
    int i, j;
  };
  std::vector<Job> jobs;
  const int* valid = TDemeCollection::validDemes;
  const int numValid = TDemeCollection::numValidDemes;
  const bool onePool = AFS::numSFSPools == 1;
  if (onePool) {
    if (TSimSettings::foundSFSPool) {
      jobs.push_back({popFileName(prefix, mafNames, 0), 0, 0});
    } else {
      for (int v = 0; v < numValid; ++v) {
        const TDeme& d = dc.demes[valid[v]];
        jobs.push_back({popFileName(prefix, mafNames, d.id), d.sfsPool, d.sfsPool});
      }
    }
  } else if (!TSimSettings::foundSFSPool) {
    for (int a = 0; a < numValid; ++a)
      for (int b = 0; b < a; ++b) {
        const TDeme& da = dc.demes[valid[a]];
        const TDeme& db = dc.demes[valid[b]];
        jobs.push_back({pairFileName(prefix, mafNames, da.id, db.id), da.sfsPool, db.sfsPool});
      }
  } else {
    for (int i = 0; i < AFS::numSFSPools; ++i)
      for (int j = 0; j < i; ++j)
        if (AFS::sampSize[i] != 0 && AFS::sampSize[j] != 0)
          jobs.push_back({pairFileName(prefix, mafNames, i, j), i, j});
  }

  for (Job const& job : jobs) {
    if (job.i < 0 || job.j < 0 || job.i >= AFS::numSFSPools || job.j >= AFS::numSFSPools) {
      reportCannotOpen(job.name);
      return 0;
    }
    const long long cells = job.i == job.j ? AFS::sampSize[job.i] + 1
                                           : static_cast<long long>(AFS::sampSize[job.i] + 1) *
                                                 (AFS::sampSize[job.j] + 1);
    TObsFileCursor in;
    if (!openRecords(in, job.name, n, cells)) return 0;
    watchCells(in, isMAF, dc, kFoldOnReading);
    for (int k = 0; k < n; ++k) {
      const bool ok = job.i == job.j ? arr[k].readObsPopAFS(in, job.i)
                                     : arr[k].readObsPopPairAFS(in, job.i, job.j);
      if (!ok) return 0;
    }
    const int first = std::max(job.i, job.j), second = std::min(job.i, job.j);
    const std::string record =
        job.i == job.j ? popRecordText(AFS::sampSize[job.i])
                       : pairRecordText(AFS::sampSize[first], AFS::sampSize[second]);
    if (!in.finish(lineAfterRecords(n, record))) return 0;
  }
  if (fold)
    for (int k = 0; k < n; ++k) {
      if (onePool)
        arr[k].fold1POPAFS();
      else
        arr[k].fold2POPAFS();
    }
  return 1;
}

int TObsAFS::readPooledObsAFS(char const* prefix, TDemeCollection& dc, bool isMAF) {
  const bool mafNames = isMAF || AFS::foldedSFS;
  dc.makeSureOfValidDemes();
  numObservations = 0;
  (isMAF ? numMAFObservations : numDAFObservations) = 0;
  const std::string name = std::string(prefix) + (mafNames ? "_MAFpooled" : "_DAFpooled") +
                           ascertainmentSuffix() + ".obs";
  TObsFileCursor probe;
  if (!probe.open(name)) {
    reportMissingObserved(name);
    return 0;
  }
  int total = 0;
  for (int d = 0; d < dc.numDemes; ++d) total += dc.demes[d].sampleSize;
  int n = 0;
  if (!readCountOfObservations(probe, total + 1, n)) return 0;
  numObservations = n;
  countFileNames_[isMAF ? 1 : 0] = name;
  if (!makeArray(isMAF, n, dc, true)) return 0;
  return readPooledObsJointAFS(prefix, dc, isMAF);
}

int TObsAFS::readPooledObsJointAFS(char const* prefix, TDemeCollection& dc, bool isMAF) {
  AFS* arr = observations(isMAF);
  const int n = count(isMAF);
  if (!arr || n < 1) return 0;
  AFS::createTotObsNumPolymSitesArray();
  const int total = arr[0].totSampSize;
  if (total == 0) return 1;
  const bool mafNames = isMAF || AFS::foldedSFS;
  const std::string name = std::string(prefix) + (mafNames ? "_MAFpooled" : "_DAFpooled") +
                           ascertainmentSuffix() + ".obs";
  TObsFileCursor in;
  if (!openRecords(in, name, n, total + 1)) return 0;
  watchCells(in, isMAF, dc, kFoldBefore);
  for (int k = 0; k < n; ++k)
    if (!arr[k].readPooledObsPopAFS(in, total)) return 0;
  if (!in.finish(lineAfterRecords(n, popRecordText(total)))) return 0;
  return 1;
}

int TObsAFS::readObsMultiSFS(char const* prefix, TDemeCollection& dc, bool isMAF, TSimSettings*) {
  if (!dc.demes || dc.numDemes <= 0) return 0;
  numObservations = 0;
  (isMAF ? numMAFObservations : numDAFObservations) = 0;
  const bool mafNames = isMAF || AFS::foldedSFS;
  const std::string name =
      std::string(prefix) + (mafNames ? "_MSFS" : "_DSFS") + ascertainmentSuffix() + ".obs";
  TObsFileCursor in;
  if (!in.open(name)) {
    std::cerr << "\nError! Unable to open multiSFS file \"" << pathFromStart(name) << "\"\n";
    return 0;
  }
  // The size of a record, from the model's pools: the file's pool line is
  // checked against them by the first record.
  std::vector<int> poolSizes(AFS::numDemes > 0 ? AFS::numDemes : 1, 0);
  if (!getSFSPoolSizes(dc, poolSizes.data())) return 0;
  long long cells = 1;
  for (int p = 0; p < AFS::numSFSPools && cells <= MAX_SFS_ENTRIES; ++p) cells *= poolSizes[p] + 1;
  if (!multiSFSPoolsAgree(name, poolSizes, AFS::numSFSPools)) return 0;
  int n = 0;
  if (!readCountOfObservations(in, cells, n)) return 0;
  dc.makeSureOfValidDemes();
  multiSFS*& arr = isMAF ? obsMultiMAF : obsMultiDAF;
  int& have = isMAF ? numMAFObservations : numDAFObservations;
  if (arr && have != n) {
    delete[] arr;
    arr = nullptr;
  }
  if (!arr) {
    arr = new multiSFS[n];
    for (int k = 0; k < n; ++k) {
      arr[k].isMAF = isMAF;
      if (!arr[k].createSFSdadiLike(dc)) {
        delete[] arr;
        arr = nullptr;
        return 0;
      }
    }
  }
  have = n;
  numObservations = n;
  countFileNames_[isMAF ? 1 : 0] = name;
  watchCells(in, isMAF, dc, kFoldBefore);
  for (int k = 0; k < n; ++k) {
    if (!arr[k].readObsSFS(in, k == 0)) return 0;
    if (k == 0 && TSimSettings::noSingleton) arr[0].identifySingletonEntries(&dc);
  }
  if (!in.finish(lineAfterRecords(n, "of " + std::to_string(cells) + " cells"))) return 0;
  return 1;
}

// ---------------------------------------------------------------------------
// The entry: observed spectra and the likelihood file
// ---------------------------------------------------------------------------

bool TSimSettings::holdsOneObservation(TObsAFS const& obs) const {
  for (bool isMAF : {true, false}) {
    const int n = obs.count(isMAF);
    if (n <= 1) continue;
    std::cerr << "\nObserved SFS file \"" << pathFromStart(obs.countFileName(isMAF))
              << "\", line 1: the file holds " << observationsText(n)
              << ", but -M estimates the parameters from one observed spectrum and -Z scores "
                 "one: give each observation files of its own (in a folder of its own) and run "
                 "each alone\n";
    return false;
  }
  return true;
}

int TSimSettings::readObservedSFS(bool fromOutputDir, bool const& readObs, TObsAFS*& obs,
                                  TOutputFile*& lhoodStream, bool const& writeEstimatedParamNames,
                                  bool const& writeTemplateParamNames,
                                  my_string const& lhoodFileName, bool withIndexColumn) {
  if (readObs) {
    if (!obs) obs = new TObsAFS;
    const std::string prefix = std::string(fromOutputDir ? "../" : "") + genericName.str;
    for (int k = 0; k < 2; ++k) {
      const bool isMAF = k == 0;
      if (isMAF ? !compMAF : !compDAF) continue;
      int ok;
      if (computePooledSFS)
        ok = obs->readPooledObsAFS(prefix.c_str(), demes, isMAF);
      else if (isMultiSFS)
        ok = obs->readObsMultiSFS(prefix.c_str(), demes, isMAF, this);
      else
        ok = obs->readObsAFS(prefix.c_str(), *this, demes, isMAF);
      if (!ok) return 0;
    }
    if (oneObservationOnly && !holdsOneObservation(*obs)) return 0;
  } else {
    demes.makeSureOfValidDemes();
  }
  if (!lhoodStream) {
    lhoodStream = new TOutputFile(lhoodFileName.str, std::ios::out | std::ios::trunc);
    if (!lhoodStream->is_open()) {
      delete lhoodStream;
      lhoodStream = nullptr;
      return 0;
    }
  }
  if (!readObs) return 1;
  std::ostream& os = *lhoodStream;
  if (writeEstimatedParamNames) {
    // The Brent likelihood file (with its index column) names the columns
    // of the best likelihoods too; the rows of the random-parameter file
    // hold the values and the likelihood columns only.
    sampleParameters.writeParameters(withIndexColumn ? 0 : -1, os, true, withIndexColumn);
  } else if (writeTemplateParamNames) {
    for (int i = 0; i < paramNames.count; ++i) os << (i ? "\t" : "") << paramNames.data[i];
  }
  if (isMultiSFS)
    demes.computeLHoodsFromMultiSFS(os, 1, obs);
  else
    demes.computeLHoodsFromAFS(os, 1, obs);
  os << "\n";
  return lhoodStream->check() ? 1 : 0;
}

// Writers of spectrum files in the layout the observed-spectrum readers
// read: one file per sampled pool (or the pooled file), one per pair of
// pools, the multidimensional file, and the polymorphic-site count file.
// Observed spectra (".obs") hold counts, expected ones (".txt") relative
// values or summed branch lengths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "core/collectingFile.h"
#include "core/outputFile.h"
#include "core/runFiles.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"
#include "settings/simSettings.h"

namespace {

std::string ascertainmentSuffix() {
  if (!TSimSettings::SNPascertainment) return std::string();
  return "-asc" + std::to_string(TSimSettings::ascertainedSize);
}

// dir/base[_def<k>]<tag><numbers><suffix><extension>
std::string spectrumFileName(char const* dir, char const* base, int defIndex, int numDefs,
                             char const* tag, std::string const& numbers, char const* extension) {
  std::string name = std::string(dir) + "/" + base;
  if (numDefs >= 2) name += "_def" + std::to_string(defIndex + 1);
  return name + tag + numbers + ascertainmentSuffix() + extension;
}

// Opens a spectrum file, truncated or appended to as the run's files decide
// for the write. A file that cannot be opened, written or closed is
// reported by its stream (which closes when it goes) and noted as a failed
// output: the data set or the run it belongs to fails.
bool openSpectrumFile(TOutputFile& f, std::string const& name, TRunWrite write) {
  return f.open(name, runFiles().openMode(name, write));
}

// The write of a spectrum file: one that holds one observation by itself
// (-j) is written whole; otherwise the caller's flag says whether the write
// adds to what the loop (or the iteration) wrote, or starts the file.
TRunWrite spectrumWrite(bool append, int oneObsPerFile) {
  if (oneObsPerFile) return TRunWrite::Whole;
  return append ? TRunWrite::Add : TRunWrite::Start;
}

// A file that holds one observation by itself (-j) is whole or is not left:
// one whose write failed (a full disk) is removed, since no count cuts it
// back. The failure was reported by the stream.
void endWholeSpectrumFile(TOutputFile& f) {
  if (!f.close()) f.discard();
}

// An observed count: no decimals, or one when it has a fractional part.
void writeCount(std::ostream& os, double v) {
  os << std::fixed << std::setprecision(v != std::floor(v) ? 1 : 0) << v;
}

void writeLikelihoodPart(std::ostream& os, double lhood) {
  if (lhood > 0) os << " (lhood = " << std::fixed << std::setprecision(10) << lhood << ")";
}

// The pools (keywords) or sampled demes (no keywords) that get files: the
// number in the file name and the pool of the cells.
struct NamedPool {
  int number, pool;
};

std::vector<NamedPool> sampledPools(TDemeCollection const& dc) {
  std::vector<NamedPool> out;
  if (TSimSettings::foundSFSPool) {
    for (int p = 0; p < AFS::numSFSPools; ++p)
      if (AFS::sampSize[p] != 0) out.push_back({p, p});
  } else {
    for (int d = 0; d < dc.numDemes; ++d)
      if (dc.demes[d].sampleSize != 0 && dc.demes[d].sfsPool >= 0 &&
          dc.demes[d].sfsPool < AFS::numSFSPools)
        out.push_back({dc.demes[d].id, dc.demes[d].sfsPool});
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bodies
// ---------------------------------------------------------------------------

void AFS::printJointAFS(std::ostream& os, int rowPool, int colPool, int m, bool labels,
                        bool observed, bool printExpValues) {
  if (!jointSFS) return;
  auto note = [&]() {
    if (m != 0)
      os << "\t(" << m << " sites with multiple mutations were discarded)\n";
    else
      os << "\n";
  };
  auto expected = [&](double v) { os << std::defaultfloat << std::setprecision(6) << v; };
  if (rowPool == colPool) {
    const int p = rowPool, n = sampSize[p];
    const double* x = jointSFS[p][p][0];
    if (labels) {
      for (int k = 0; k <= n; ++k) os << "d" << p << "_" << k << "\t";
      note();
    }
    if (observed) {
      for (int k = 0; k <= n; ++k) {
        writeCount(os, x[k]);
        os << "\t";
      }
    } else if (printExpValues) {
      os << "0\t";
      for (int k = 1; k <= n; ++k) {
        expected(x[k]);
        os << "\t";
      }
    }
    os << "\n";
    return;
  }
  const int i = rowPool > colPool ? rowPool : colPool;
  const int j = rowPool > colPool ? colPool : rowPool;
  const int ni = sampSize[i], nj = sampSize[j];
  double** y = jointSFS[i][j];
  if (labels) {
    for (int c = 0; c <= nj; ++c) os << "\td" << j << "_" << c;
    note();
  }
  for (int r = 0; r <= ni; ++r) {
    os << "d" << i << "_" << r;
    for (int c = 0; c <= nj; ++c) {
      if (observed) {
        os << "\t";
        writeCount(os, y[r][c]);
      } else if (printExpValues) {
        os << "\t";
        if (r == 0 && c == 0)
          os << "0";
        else
          expected(y[r][c]);
      }
    }
    os << "\n";
  }
}

// ---------------------------------------------------------------------------
// Number of observations written
// ---------------------------------------------------------------------------

// An observed spectrum file whose header holds the number of observations
// of the whole run is one of the run's collecting files: the number is
// written as 0, padded with blanks to the width of the number asked for, and
// raised in place once every file of a data set is written (the data set
// commits), so that a run killed at any moment never leaves a file claiming
// more observations than it holds; the last data set gives the number asked
// for in its own width, so the file of a run that ends well has no blank.

void noteSpectrumCountFile(std::string const& path, long long offset, long long numObs) {
  TRunCollectingFiles& run = collectingFiles();
  TRunCollectingFiles::TSpectrumFile* f = run.spectrumFile(path);
  // A header written again into the file made empty anew: it holds none of
  // the observations counted before. Elsewhere the first header holds.
  if (f && offset != 0) return;
  if (!f) {
    run.spectra.push_back(std::make_unique<TRunCollectingFiles::TSpectrumFile>());
    f = run.spectra.back().get();
  }
  f->continues = false;
  f->file.adopt(path);
  f->file.noteCount(static_cast<off_t>(offset), numObs);
}

void noteObservationWritten(std::string const& path) {
  if (TRunCollectingFiles::TSpectrumFile* f = collectingFiles().spectrumFile(path))
    f->file.rowWritten();
}

void startSpectrumCountFiles() {
  auto& files = collectingFiles().spectra;
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](auto const& f) { return !f->continues; }),
              files.end());
  collectingFiles().countingObservations = true;
}

void forgetSpectrumCountFiles() {
  collectingFiles().spectra.clear();
  collectingFiles().countingObservations = false;
}

bool countSpectraWritten() {
  bool ok = true;
  for (auto& f : collectingFiles().spectra)
    if (f->file.dirty()) ok = f->file.raiseCount() && ok;
  if (!ok) return false;
  for (auto& f : collectingFiles().spectra)
    if (f->file.dirty()) f->file.markCommitted();
  return true;
}

bool markSpectrumCountFiles() {
  auto& files = collectingFiles().spectra;
  for (auto& f : files) {
    f->file.rollBack();
    if (!f->continues) f->file.removePadding();
  }
  // A site-count file without a whole data set is gone: nothing continues it.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](auto const& f) { return !f->continues || !f->file.isOpen(); }),
              files.end());
  collectingFiles().countingObservations = false;
  return true;
}

bool endSpectrumCountFilesOfRun() {
  for (auto& f : collectingFiles().spectra) {
    f->file.rollBack();
    f->file.removePadding();
  }
  forgetSpectrumCountFiles();
  return true;
}

namespace {

std::string paddedCount(long long n, int width) {
  char text[24];
  const int len = paddedNumber(text, n, width);
  return std::string(text, static_cast<size_t>(len));
}

// The number of observations that starts the header of a file collecting
// the data sets: while they are counted, 0 in the width of `numObs`, the
// file noted with where the number lies. Nothing is written to the stream
// before it since its opening, so the number starts at the file's size.
void writeObservationCount(TOutputFile& f, std::string const& name, long long numObs) {
  if (!collectingFiles().countingObservations) {
    f << numObs;
    return;
  }
  struct stat st {};
  const long long offset = ::stat(name.c_str(), &st) == 0 ? st.st_size : 0;
  noteSpectrumCountFile(name, offset, numObs);
  f << paddedCount(0, decimalWidth(numObs));
}

// The site-count file, whose header the first iteration of the run wrote,
// is noted for the loops of every later iteration (it continues): the loop
// that wrote the header noted it, and no loop reads or rewrites it.
void noteCountFileContinues(std::string const& name) {
  if (auto* f = collectingFiles().spectrumFile(name)) f->continues = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1D, pooled and 2D files
// ---------------------------------------------------------------------------

void AFS::printPopFile(char const* name, int pool, int printHeader, bool observed, int numObs,
                       bool printExpValues, int oneObsPerFile, bool append, int m, double lhood,
                       bool alwaysTruncate) {
  TOutputFile f;
  if (oneObsPerFile) {
    if (!observed) return;
    if (!openSpectrumFile(f, name, spectrumWrite(append && !alwaysTruncate, oneObsPerFile)))
      return;
    f << "1 observation";
    writeLikelihoodPart(f, lhood);
    f << "\n";
    printJointAFS(f, pool < 0 ? 0 : pool, pool < 0 ? 0 : pool, m, true, observed, printExpValues);
    endWholeSpectrumFile(f);
    return;
  }
  if (!openSpectrumFile(f, name, spectrumWrite(append, 0))) return;
  if (observed && printHeader) {
    writeObservationCount(f, name, numObs);
    f << " observations";
    writeLikelihoodPart(f, lhood);
    f << "\n";
  }
  printJointAFS(f, pool, pool, m, printHeader != 0, observed, printExpValues);
  if (observed) noteObservationWritten(name);
}

void AFS::printAllPopAFS(char const* dir, char const* base, int defIndex, int numDefs,
                         int printHeader, bool observed, int numObs, bool printExpValues,
                         int oneObsPerFile, bool append, int m, double const& lhood,
                         TDemeCollection& dc) {
  if (!jointSFS) return;
  const bool pooled = TSimSettings::computePooledSFS;
  if (foldedSFS) {
    fold1POPAFS();
    std::snprintf(popFileTag, sizeof(popFileTag), "%s", "_MAFpop");
    // Only expected spectra are conditioned: observed ones keep their counts.
    if (numSFSPools > 1 && !observed) rescaleSFSForPolymorphicSitesWithFoldedSFS(true);
  }
  if (pooled)
    std::snprintf(popFileTag, sizeof(popFileTag), "%s", isMAF ? "_MAFpooled" : "_DAFpooled");
  const char* ext = observed ? ".obs" : ".txt";
  if (pooled) {
    // One file for all sampled genes.
    const std::string name = spectrumFileName(dir, base, defIndex, numDefs, popFileTag, "", ext);
    printPopFile(name.c_str(), 0, printHeader, observed, numObs, printExpValues, oneObsPerFile,
                 append, m, lhood, false);
    return;
  }
  for (NamedPool const& np : sampledPools(dc)) {
    const std::string name =
        spectrumFileName(dir, base, defIndex, numDefs, popFileTag, std::to_string(np.number), ext);
    printPopFile(name.c_str(), np.pool, printHeader, observed, numObs, printExpValues,
                 oneObsPerFile, append, m, lhood, false);
  }
}

void AFS::printAllPairwiseAFS(char const* dir, char const* base, int defIndex, int numDefs,
                              int printHeader, bool observed, int numObs, bool printExpValues,
                              int oneObsPerFile, bool append, int m, double const& lhood,
                              TDemeCollection& dc) {
  if (!jointSFS) return;
  if (foldedSFS) {
    fold2POPAFS();
    std::snprintf(jointFileTag, sizeof(jointFileTag), "%s", "_jointMAFpop");
  }
  const char* ext = observed ? ".obs" : ".txt";
  const std::vector<NamedPool> pools = sampledPools(dc);
  for (size_t a = 0; a < pools.size(); ++a)
    for (size_t b = 0; b < a; ++b) {
      const NamedPool &pa = pools[a], &pb = pools[b];
      if (pa.pool == pb.pool) continue;
      const std::string name =
          spectrumFileName(dir, base, defIndex, numDefs, jointFileTag,
                           std::to_string(pa.number) + "_" + std::to_string(pb.number), ext);
      TOutputFile f;
      const bool labels = oneObsPerFile || printHeader;
      if (oneObsPerFile) {
        if (!observed) continue;
        if (!openSpectrumFile(f, name, TRunWrite::Whole)) continue;
        f << "1 observation";
        if (lhood > 0) writeLikelihoodPart(f, lhood);
        f << "\n";
      } else {
        if (!openSpectrumFile(f, name, spectrumWrite(append, 0))) continue;
        if (observed && printHeader) {
          writeObservationCount(f, name, numObs);
          f << " observations";
          writeLikelihoodPart(f, lhood);
          f << "\n";
        }
      }
      printJointAFS(f, pa.pool, pb.pool, m, labels, observed, printExpValues);
      if (oneObsPerFile) endWholeSpectrumFile(f);
      if (observed && !oneObsPerFile) noteObservationWritten(name);
    }
}

// ---------------------------------------------------------------------------
// Polymorphic-site counts
// ---------------------------------------------------------------------------

void AFS::printNumMonoAndPolymSites(char const* dir, char const* base, int printHeader,
                                    long long numObs,
                                    int oneObsPerFile, bool append, TDemeCollection const& dc) {
  const std::string name =
      std::string(dir) + "/" + base + "_numPolymSites" + ascertainmentSuffix() + ".obs";
  // The file gathers the rows of every iteration under one header: a later
  // iteration goes on counting from the number the header gives. With -j
  // each folder's file gathers its replicate of every iteration, when the
  // caller says that later iterations add to it.
  TOutputFile f;
  const TRunWrite write = append          ? TRunWrite::AddAcrossLoops
                          : oneObsPerFile ? TRunWrite::Whole
                                          : TRunWrite::StartAcrossLoops;
  if (!openSpectrumFile(f, name, write)) return;
  if (oneObsPerFile)
    f << " 1 observation";
  else if (printHeader) {
    writeObservationCount(f, name, numObs);
    f << " observations";
  }
  f << " (tot num. simulated sites, num. polym. sites, num. sites with > 2 alleles, num. sites "
       "with fixed ancestral alleles, num. sites with no ancestral alleles, all on next line)\n";
  long long polym = TSimSettings::SNPascertainment ? dc.ascertainedSites.count : dc.numBootPolSites;
  if (TSimSettings::maxNumSNPs != 0 && TSimSettings::maxNumSNPs < polym)
    polym = TSimSettings::maxNumSNPs;
  f << dc.totNumSites << "\t" << polym << "\t" << dc.numMultiAllelicSites << "\t"
    << dc.numFixedAncestralSites << "\t" << dc.numNoAncestralSites << "\n";
  if (!oneObsPerFile) {
    noteObservationWritten(name);
    noteCountFileContinues(name);
  } else if (!append) {
    endWholeSpectrumFile(f);
  }
}

// ---------------------------------------------------------------------------
// dadi-style files (kept; the program does not ask for them)
// ---------------------------------------------------------------------------

void AFS::printJointAFS4dadi(std::ostream& os, int rowPool, int colPool, int, bool,
                             bool isMAFSpectrum) {
  if (!jointSFS) return;
  if (rowPool == colPool) {
    const int n = sampSize[rowPool];
    const double* x = jointSFS[rowPool][rowPool][0];
    os << "nan\t";
    for (int k = 1; k < n; ++k) os << x[k] << "\t";
    if (isMAFSpectrum)
      os << x[n];
    else
      os << "nan";
    os << "\n";
    return;
  }
  const int i = rowPool > colPool ? rowPool : colPool;
  const int j = rowPool > colPool ? colPool : rowPool;
  const int ni = sampSize[i], nj = sampSize[j];
  for (int r = 0; r <= ni; ++r)
    for (int c = 0; c <= nj; ++c) {
      const bool firstCell = r == 0 && c == 0, lastCell = r == ni && c == nj;
      if (firstCell)
        os << "nan";
      else if (lastCell)
        os << "\tnan";
      else
        os << "\t" << jointSFS[i][j][r][c];
    }
  os << "\n";
}

void AFS::printAllPopAFS4dadi(char const* dir, char const* base, int, bool observed, int m,
                              bool append, bool isMAFSpectrum) {
  if (!jointSFS) return;
  for (int p = 0; p < numSFSPools; ++p) {
    if (sampSize[p] == 0) continue;
    const std::string name = std::string(dir) + "/" + base + popFileTag + std::to_string(p) +
                             "_dadi" + ascertainmentSuffix() + (observed ? ".obsSFS" : ".txtSFS");
    TOutputFile f;
    if (!openSpectrumFile(f, name, spectrumWrite(append, 0))) continue;
    printJointAFS4dadi(f, p, p, m, observed, isMAFSpectrum);
  }
}

void AFS::printAllPairwiseAFS4dadi(char const* dir, char const* base, int, bool observed, int m,
                                   bool append, bool isMAFSpectrum) {
  if (!jointSFS) return;
  for (int i = 0; i < numSFSPools; ++i)
    for (int j = 0; j < i; ++j) {
      if (sampSize[i] == 0 || sampSize[j] == 0) continue;
      const std::string name = std::string(dir) + "/" + base + jointFileTag + std::to_string(i) +
                               "_" + std::to_string(j) + "_dadi" + ascertainmentSuffix() +
                               (observed ? ".obsSFS" : ".txtSFS");
      TOutputFile f;
      if (!openSpectrumFile(f, name, spectrumWrite(append, 0))) continue;
      printJointAFS4dadi(f, i, j, m, observed, isMAFSpectrum);
    }
}

// ---------------------------------------------------------------------------
// Multidimensional file
// ---------------------------------------------------------------------------

void multiSFS::printSFS(char const* dir, char const* base, int defIndex, int numDefs,
                        int printHeader, bool observed, int numObs, bool, int oneObsPerFile,
                        bool append, int m, double const& lhood, bool dadiNames) {
  if (!multiJointSFS || totSFSEntries <= 0) return;
  std::string name;
  if (dadiNames) {
    std::string tag = std::string(multiFileTag) + "_dadi";
    name = spectrumFileName(dir, base, defIndex, numDefs, tag.c_str(), "",
                            observed ? ".obsSFS" : ".txtSFS");
  } else {
    name = spectrumFileName(dir, base, defIndex, numDefs, multiFileTag, "",
                            observed ? ".obs" : ".txt");
  }
  TOutputFile f;
  if (!openSpectrumFile(f, name, spectrumWrite(append, oneObsPerFile))) return;
  if ((oneObsPerFile || printHeader) && !dadiNames) {
    if (observed && !oneObsPerFile)
      writeObservationCount(f, name, numObs);
    else
      f << (oneObsPerFile ? 1 : numObs);
    f << " observations. No. of demes and sample sizes are on next line (lhood=" << std::fixed
      << std::setprecision(10) << lhood << ")";
    if (m != 0) f << "\t(" << m << " sites with multiple mutations have been discarded)";
    f << "\n" << numSFSPools;
    for (int p = 0; p < numSFSPools; ++p) f << "\t" << sampSize[p];
    f << "\n";
  }
  const double* x = multiJointSFS;
  if (observed) {
    // Whole as long as it fits a 64-bit integer; beyond, written as a count.
    if (std::fabs(x[0]) < 9.2e18)
      f << static_cast<long long>(x[0]);
    else
      writeCount(f, x[0]);
    for (int i = 1; i < totSFSEntries; ++i) {
      f << "\t";
      writeCount(f, x[i]);
    }
  } else {
    const MY_TArrayAsVector<int>* single =
        TSimSettings::noSingleton ? singletonSFSEntriesCoord[kind()] : nullptr;
    int s = 0;
    for (int i = 0; i < totSFSEntries; ++i) {
      if (i) f << "\t";
      while (single && s < single->count && single->data[s] < i) ++s;
      if (single && s < single->count && single->data[s] == i)
        f << 0.0;
      else
        f << x[i];
    }
  }
  f << "\n";
  if (oneObsPerFile) endWholeSpectrumFile(f);
  if (observed && !oneObsPerFile && !dadiNames) noteObservationWritten(name);
}

// ---------------------------------------------------------------------------
// The run's expected spectra
// ---------------------------------------------------------------------------

void TSimSettings::outputExpectedSFS(char const* dir, bool printHeader, bool observed, int numObs,
                                     bool printExpValues, bool oneObsPerFile, bool append,
                                     bool dadiNames, double const& lhood) {
  const int m = demes.numMultiAllelicSites;
  if (isMultiSFS) {
    if (compMAF && demes.expMultiSFSMAF)
      demes.expMultiSFSMAF->printSFS(dir, genericName.str, iterationIndex, numParamValueSets,
                                     printHeader, observed, numObs, printExpValues, oneObsPerFile,
                                     append, m, lhood, dadiNames);
    if (compDAF && demes.expMultiSFSDAF)
      demes.expMultiSFSDAF->printSFS(dir, genericName.str, iterationIndex, numParamValueSets,
                                     printHeader, observed, numObs, printExpValues, oneObsPerFile,
                                     append, m, lhood, dadiNames);
    return;
  }
  for (AFS* a : {demes.expMAF, demes.expDAF}) {
    if (!a) continue;
    if (AFS::numSFSPools == 1)
      a->printAllPopAFS(dir, genericName.str, iterationIndex, numParamValueSets, printHeader,
                        observed, numObs, printExpValues, oneObsPerFile, append, m, lhood, demes);
    a->printAllPairwiseAFS(dir, genericName.str, iterationIndex, numParamValueSets, printHeader,
                           observed, numObs, printExpValues, oneObsPerFile, append, m, lhood,
                           demes);
  }
}

// Parameter-file reader: fills TSimSettings from a ".par" file, read strictly
// by position, and echoes what it read to the console and to the settings
// echo file.
//
// Every section starts with one header line that is skipped unread, followed
// by a fixed number of lines whose count was read before. The reader refuses,
// with a message naming the section, what would crash or silently corrupt the
// model: a file that ends before a required line, counts that are negative or
// too small, sizes, ages and rates that are negative or not finite, events
// that name demes or migration matrices that do not exist.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <type_traits>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "coalescent/deme.h"
#include "coalescent/migrmat.h"
#include "settings/outputNames.h"
#include "settings/simSettings.h"

namespace {

// Number of entries of TSimSettings::sfsPools when this reader allocated
// it; a read with more demes allocates it again.
int sfsPoolsSize = 0;
int *sfsPoolsAllocated = nullptr;

struct ReadError {};

// Bytes of memory of this computer, or 0 when it cannot be told.
double physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * pageSize : 0;
}

class ParReader {
public:
  ParReader(TSimSettings &s, std::istream &in, bool echo)
      : s(s), in(in), con(consoleOutput ? &std::cout : nullptr),
        file(echo ? &KorSimulConditions : nullptr) {}

  int read(bool newStructures);

private:
  TSimSettings &s;
  std::istream &in;
  std::ostream *con;   // console echo, null when quiet
  std::ostream *file;  // settings echo file, null when not echoing
  int numDemes = 0;

  template <class... Args>
  [[noreturn]] void fail(Args const &...parts) {
    std::cerr << "ERROR in parameter file: ";
    (std::cerr << ... << parts);
    std::cerr << std::endl;
    throw ReadError();
  }

  // True when no character is left in the stream.
  bool atEnd() { return in.peek() == std::char_traits<char>::eof(); }

  // A required line that is read and discarded.
  template <class... Args>
  void skipLine(Args const &...what) {
    if (atEnd()) fail("the file ends before ", what...);
    my_string line;
    line.read_line(in);
  }

  // A required cleaned line; the caller takes its numbers in order.
  template <class... Args>
  my_string cleanedLine(Args const &...what) {
    if (atEnd()) fail("the file ends before ", what...);
    my_string line;
    line.read_line_and_remove_comments(in);
    return line;
  }

  static bool isFinite(double x) { return std::isfinite(x) && std::fabs(x) < DBL_MAX; }

  // Text after the last number: true when another character follows.
  static bool more(std::istream &is) {
    if (!is.good()) return false;
    is >> std::ws;
    return !is.eof();
  }

  void both(const std::string &text) {
    if (con) *con << text;
    if (file) *file << text;
  }

  void readDemeSizes();
  void readSamples();
  void readGrowthRates();
  void readMigrationMatrices();
  bool readEvents();  // true when an instantaneous bottleneck was read
  void readLoci(bool newStructures);
  bool readStructure(int st);  // true when a block recombines
  void echoBlock(std::ostream &os, const TBlock &b, bool toFile);
};

void ParReader::readDemeSizes() {
  s.demeSizes.count = 0;
  TSimSettings::foundSFSPool = false;
  // The pools are kept aside until every deme line has been read, so that
  // the pool array is never larger than what the file holds.
  std::vector<int> pools;
  for (int i = 0; i < numDemes; ++i) {
    my_string line = cleanedLine("the size of deme ", i);
    std::istringstream iss(line.str);
    double size = 0;
    iss >> size;
    if (!isFinite(size) || size < 0 || size >= 9.2e18)
      fail("the size of deme ", i, " must be a finite number of 0 or more: \"", line, "\"");
    s.demeSizes.Add(static_cast<long>(size));
    line.to_lower();
    int pool = -1;
    if (line.contains("sfspool")) {
      TSimSettings::foundSFSPool = true;
      my_string after = line.extract_after('l');
      double value = std::strtod(after.str, nullptr);
      if (!std::isfinite(value) || value <= -2 || value >= numDemes)
        fail("the SFS pool of deme ", i, " must lie between -1 and ", numDemes - 1, ": \"",
             line, "\"");
      pool = static_cast<int>(value);
    }
    pools.push_back(pool);
  }
  // Sized to the current number of demes: a read with more demes than the
  // one that allocated the array would otherwise write past its end.
  if (TSimSettings::sfsPools == nullptr || TSimSettings::sfsPools != sfsPoolsAllocated ||
      sfsPoolsSize < numDemes) {
    delete[] TSimSettings::sfsPools;
    TSimSettings::sfsPools = new int[numDemes];
    sfsPoolsAllocated = TSimSettings::sfsPools;
    sfsPoolsSize = numDemes;
  }
  for (int i = 0; i < numDemes; ++i) TSimSettings::sfsPools[i] = pools[i];
  if (con) {
    *con << "\nDeme sizes\n";
    for (int i = 0; i < numDemes; ++i) *con << "Deme " << i << "\t" << s.demeSizes.data[i] << "\n";
    *con << "\n";
  }
  if (file && !TSimSettings::foundSFSPool) {
    *file << "\nDeme sizes\n";
    for (int i = 0; i < numDemes; ++i)
      *file << "Deme " << i << "\t" << s.demeSizes.data[i] << "\n";
    *file << "\n";
  }
}

void ParReader::readSamples() {
  skipLine("the header of the sample sizes");
  s.sampleSizes.count = 0;
  s.sampleAges.count = 0;
  s.inbreedingCoefs.count = 0;
  s.events.count = 0;
  s.totalSampleSize = 0;
  int poolCounter = 0;
  for (int i = 0; i < numDemes; ++i) {
    my_string line = cleanedLine("the sample of deme ", i);
    std::istringstream iss(line.str);
    double size = 0;
    iss >> size;
    if (!isFinite(size) || size < 0 || size >= 2147483648.0)
      fail("the sample size of deme ", i, " must be a finite number of 0 or more: \"", line,
           "\"");
    int n = static_cast<int>(size);
    if (static_cast<long long>(s.totalSampleSize) + n > INT_MAX)
      fail("the total sample size exceeds ", INT_MAX);
    s.sampleSizes.Add(n);
    s.totalSampleSize += n;
    if (n == 0)
      TSimSettings::sfsPools[i] = -1;
    else if (!TSimSettings::foundSFSPool)
      TSimSettings::sfsPools[i] = poolCounter++;

    if (!more(iss)) {
      s.sampleAges.Add(0.0);
      s.inbreedingCoefs.Add(0.0);
      continue;
    }
    double age = 0;
    iss >> age;
    if (!isFinite(age) || age < 0 || age >= 9.2e18)
      fail("the sample age of deme ", i, " must be a finite number of 0 or more: \"", line,
           "\"");
    s.sampleAges.Add(age);
    if (age != 0) {
      THistoricalEvent ev;
      ev.time = static_cast<int64_t>(age);
      ev.timeCT = age / TDemeCollection::CTTimeUnit;
      ev.source = ev.sink = i;
      ev.migrants = 0;
      ev.newSize = 1.0;
      ev.newGrowthRate = 0;
      ev.newMigrMat = 0;
      ev.activateSample = true;
      s.events.Add(ev);
    }
    double coef = 0;
    if (more(iss)) {
      iss >> coef;
      if (!isFinite(coef))
        fail("the inbreeding coefficient of deme ", i, " is not a finite number: \"", line, "\"");
    }
    s.inbreedingCoefs.Add(coef);
  }
  for (int i = 0; i < numDemes; ++i)
    if (s.inbreedingCoefs.data[i] > 0) TDemeCollection::isInbreeding = true;

  if (file && TSimSettings::foundSFSPool) {
    *file << "\nDeme sizes\n";
    for (int i = 0; i < numDemes; ++i)
      *file << "Deme " << i << "\t" << s.demeSizes.data[i] << "\tsfspool\t"
            << TSimSettings::sfsPools[i] << "\n";
    *file << "\n";
  }
  for (std::ostream *os : {con, file}) {
    if (!os) continue;
    *os << "\nSample sizes\n";
    for (int i = 0; i < numDemes; ++i) *os << "Deme " << i << "\t" << s.sampleSizes.data[i] << "\n";
    *os << "\nSample ages\n";
    for (int i = 0; i < numDemes; ++i) *os << "Deme " << i << "\t" << s.sampleAges.data[i] << "\n";
    if (os == con) *os << "\n";
    *os << "\nInbreeding coefficients\n";
    for (int i = 0; i < numDemes; ++i)
      *os << "Deme " << i << "\t" << s.inbreedingCoefs.data[i] << "\n";
    *os << "\n";
  }
}

void ParReader::readGrowthRates() {
  skipLine("the header of the growth rates");
  s.growthRates.count = 0;
  for (int i = 0; i < numDemes; ++i) {
    my_string line = cleanedLine("the growth rate of deme ", i);
    std::istringstream iss(line.str);
    double rate = 0;
    iss >> rate;
    if (!isFinite(rate))
      fail("the growth rate of deme ", i, " is not a finite number: \"", line, "\"");
    s.growthRates.Add(rate);
    if (rate != 0) TSimSettings::isPopGrowthInParFile = true;
  }
  for (std::ostream *os : {con, file}) {
    if (!os) continue;
    *os << "Growth rates\n";
    for (int i = 0; i < numDemes; ++i) *os << "Deme " << i << "\t" << s.growthRates.data[i] << "\n";
    *os << "\n";
  }
}

void ParReader::readMigrationMatrices() {
  TSimSettings::numMigMat = 0;
  skipLine("the header of the migration matrices");
  my_string countLine = cleanedLine("the number of migration matrices");
  std::istringstream cs(countLine.str);
  int m = 0;
  cs >> m;
  if (m < 0) fail("the number of migration matrices (", m, ") is negative");
  TSimSettings::numMigMat = m;
  s.migrationMatrices.count = 0;

  // Every matrix holds N x N rates, allocated before its rows are read: a
  // file announcing more demes or matrices than memory can hold is refused
  // before the allocation, not left to the out-of-memory killer.
  const double matrixBytes = static_cast<double>(numDemes) * numDemes * sizeof(double);
  const double memory = physicalMemoryBytes();
  auto checkFits = [&](int count) {
    if (memory > 0 && (count + 1) * matrixBytes > memory)
      fail(count, " migration matrices of ", numDemes, " x ", numDemes,
           " rates do not fit in the memory of this computer");
  };

  TMigrationMatrix matrix;
  if (m == 0) {
    checkFits(1);
    matrix.size = numDemes;
    if (!matrix.allocate_matrix()) fail("not enough memory for a migration matrix");
    s.migrationMatrices.Add(matrix);
    return;
  }
  for (int k = 0; k < m; ++k) {
    checkFits(k + 1);
    matrix.de_allocate_matrix();
    matrix.size = numDemes;
    if (!matrix.allocate_matrix()) fail("not enough memory for migration matrix ", k);
    skipLine("the header of migration matrix ", k);
    for (int r = 0; r < numDemes; ++r) {
      my_string line = cleanedLine("row ", r, " of migration matrix ", k);
      std::istringstream iss(line.str);
      for (int c = 0; c < numDemes; ++c) {
        double rate = 0;
        iss >> rate;
        if (r != c && (!isFinite(rate) || rate < 0))
          fail("migration matrix ", k, ", row ", r, ": the rate to deme ", c,
               " must be a finite number of 0 or more: \"", line, "\"");
        matrix.rows[r][c] = rate * TDemeCollection::CTTimeUnit;
      }
    }
    s.migrationMatrices.Add(matrix);
    if (con) {
      *con << "\nMigration matrix " << k << "\t"
           << "(note that migration rates have been pre-multiplied by "
           << TDemeCollection::CTTimeUnit << ")\n"
           << s.migrationMatrices.data[k];
    }
    if (file) {
      *file << "\nMigration matrix\n"
            << "Note that migration rates have been pre-multiplied by factor "
               "TDemeCollection::CTTimeUnit ("
            << TDemeCollection::CTTimeUnit << ")\n"
            << s.migrationMatrices.data[k];
    }
  }
}

bool ParReader::readEvents() {
  skipLine("the header of the historical events");
  my_string countLine = cleanedLine("the number of historical events");
  std::istringstream cs(countLine.str);
  int e = 0;
  cs >> e;
  if (e < 0) fail("the number of historical events (", e, ") is negative");
  s.numEvents = e;
  const int numMatrices = s.migrationMatrices.count;
  bool bottleneck = false;
  for (int j = 1; j <= e; ++j) {
    if (atEnd()) fail("the file ends before historical event ", j);
    THistoricalEvent ev;
    in >> ev;
    auto eventError = [&](auto const &...why) {
      std::cerr << "ERROR in event no." << j << ": ";
      (std::cerr << ... << why);
      std::cerr << std::endl;
      throw ReadError();
    };
    if (ev.source < 0 || ev.source >= numDemes)
      eventError("source deme ", ev.source, " does not exist (demes 0 to ", numDemes - 1, ")");
    if (ev.sink < 0 || ev.sink >= numDemes)
      eventError("sink deme ", ev.sink, " does not exist (demes 0 to ", numDemes - 1, ")");
    if (!ev.keepMigrMat && (ev.newMigrMat < 0 || ev.newMigrMat >= numMatrices))
      eventError("migration matrix ", ev.newMigrMat, " does not exist (matrices 0 to ",
                 numMatrices - 1, ")");
    if (!isFinite(ev.migrants) || !isFinite(ev.newSize) || !isFinite(ev.newGrowthRate))
      eventError("migrants, new size and growth rate must be finite numbers");
    if (ev.instBot) {
      if (ev.source != ev.sink) {
        std::cerr << "ERROR in event no." << j
                  << " (instantaneous bottleneck): source and sink are different. Exiting program"
                  << std::endl;
        throw ReadError();
      }
      if (ev.newSize <= 0)
        eventError("the intensity of the instantaneous bottleneck (", ev.newSize,
                   ") must be above 0");
      bottleneck = true;
    } else if (ev.newSize < 0) {
      eventError("the new size (", ev.newSize, ") is negative");
    }
    s.events.Add(ev);
    if (ev.newGrowthRate != 0) TSimSettings::isPopGrowthInParFile = true;
  }
  s.numEvents = s.events.count;
  s.demes.numEvents = s.events.count;

  for (std::ostream *os : {con, file}) {
    if (!os) continue;
    *os << "\nHistorical events\n";
    if (s.events.count == 0) *os << "No historical events defined in input file ...\n";
    for (int i = 0; i < s.events.count; ++i) *os << "Event " << i << "\n" << s.events.data[i] << "\n";
    *os << "\n";
  }
  return bottleneck;
}

void ParReader::readLoci(bool newStructures) {
  skipLine("the header of the number of loci");
  my_string line = cleanedLine("the number of loci");
  std::istringstream iss(line.str);
  int loci = 0, different = 0;
  iss >> loci;
  if (!(iss >> different)) different = 0;
  if (loci < 0) fail("the number of loci (", loci, ") is negative");
  if (different != 0 && loci < 1)
    fail("the number of loci (", loci, ") must be at least 1 when every locus has its own structure");
  s.numLoci = loci;
  s.differentChromStructures = different;

  int structures = different != 0 ? loci : 1;
  // Every structure takes at least seven characters of the file: two
  // headers, its block count and one block line.
  std::streampos here = in.tellg();
  if (here != std::streampos(-1)) {
    in.seekg(0, std::ios::end);
    std::streampos end = in.tellg();
    in.seekg(here);
    if (end != std::streampos(-1) &&
        static_cast<long long>(end - here) < 7LL * structures - 1)
      fail("the file ends before the ", structures, " chromosome structures it announces");
  }

  s.isOutExpSFS = false;
  if (newStructures || s.numChromStructures != structures || s.numBlocks == nullptr) {
    if (!s.createNewChromStructures(structures)) throw ReadError();
  } else {
    s.resetChromStructures();
  }

  for (std::ostream *os : {con, file}) {
    if (!os) continue;
    *os << "\nNumber of independent loci to simulate : " << loci;
    if (different != 0)
      *os << "\nEach with a different chromosomal structure\n";
    else
      *os << (os == file ? "\nWith the same chromosomal structure\n"
                         : "\nwith the same chromosomal structure\n");
  }
}

void ParReader::echoBlock(std::ostream &os, const TBlock &b, bool toFile) {
  if (toFile || b.dataType != FREQ) os << "\n   " << b.numMarkers << " partially linked ";
  os << std::fixed << std::setprecision(10);
  switch (b.dataType) {
    case MICROSAT:
      os << (toFile ? "MICROSAT loci:\n" : "MICROSAT:\n")
         << "      recombination, mutation rates, geometric parameter, and range constraint : "
         << b.recRate << "   " << b.mutRate << "   " << std::setprecision(5) << b.geomParam
         << "   " << std::setprecision(3) << b.rangeConstraint;
      break;
    case RFLP:
      os << (toFile ? "RFLP loci:\n" : "RFLP    :\n")
         << "      recombination and mutation rates                  : " << b.recRate << "   "
         << b.mutRate;
      break;
    case DNA:
      os << (toFile ? "DNA loci:\n" : "DNA     :\n")
         << "      recombination, mutation rates and transition rates :" << b.recRate << "   "
         << b.mutRate << "   " << std::setprecision(5) << b.transitionRate;
      break;
    case STANDARD:
      os << (toFile ? "STANDARD loci:\n" : "STANDARD     :\n")
         << "      recombination rate and minimum frequency      : " << b.recRate << "   "
         << b.mutRate << "   ";
      break;
    case FREQ:
      if (toFile)
        os << "FREQ data:\n      recombination and mutation rates                  : " << b.recRate
           << "   " << b.mutRate;
      else
        os << "Data type: FREQ   :  recombination and mutation rates\n" << b.recRate << "   "
           << b.mutRate << "   ";
      if (s.isOutExpSFS && TSimSettings::compMAF)
        os << "\n   Output expected MAF spectrum";
      else
        os << "\n   Do not output expected MAF spectrum";
      if (s.isOutExpSFS && TSimSettings::compDAF)
        os << (toFile ? "\n  Output expected DAF spectrum" : "\n   Output expected DAF spectrum");
      else
        os << "\n   Do not output expected DAF spectrum";
      break;
    default:
      break;
  }
  os << "\n";
}

bool ParReader::readStructure(int st) {
  skipLine("the header of chromosome structure ", st + 1);
  my_string countLine = cleanedLine("the number of blocks of chromosome structure ", st + 1);
  std::istringstream cs(countLine.str);
  int numBlocks = 0;
  cs >> numBlocks;
  s.numBlocks[st] = numBlocks;
  if (numBlocks < 1)
    fail("chromosome structure ", st + 1, " must have at least one linkage block (", numBlocks,
         " given)");
  skipLine("the block header of chromosome structure ", st + 1);
  for (std::ostream *os : {con, file})
    if (os)
      *os << "\nNumber of linkage blocks to simulate in structure " << st + 1 << ": " << numBlocks
          << "\n";

  MY_TArrayAsVector<TBlock> &blocks = s.blocks[st];
  bool recombines = false;
  int64_t totalMarkers = 0;
  for (int b = 0; b < numBlocks; ++b) {
    my_string line = cleanedLine("block ", b + 1, " of chromosome structure ", st + 1);
    line.to_upper();
    DataType type;
    if (line.contains("MICROSAT"))
      type = MICROSAT;
    else if (line.contains("DNA"))
      type = DNA;
    else if (line.contains("SNP")) {
      std::cerr << "\nERROR: SNP data type is not supported since ver 2.7.\n"
                << "       Please use DNA data type to generate SNPs instead (refer to the manual)\n\n"
                << "       Aborting computations ...\n"
                << std::endl;
      throw ReadError();
    } else if (line.contains("RFLP"))
      type = RFLP;
    else if (line.contains("STANDARD"))
      type = STANDARD;
    else if (line.contains("FREQ"))
      type = FREQ;
    else
      fail("block ", b + 1, " of chromosome structure ", st + 1,
           " names no data type (DNA, RFLP, MICROSAT, STANDARD or FREQ): \"", line, "\"");

    auto where = [&]() { return std::string("block ") + std::to_string(b + 1) +
                                " of chromosome structure " + std::to_string(st + 1); };
    std::istringstream iss(line.str);
    // Takes the next field when the extractions before it succeeded. A
    // number too large for its type is refused rather than taken as missing.
    bool ok = true;
    auto take = [&](auto &dst) {
      if (!ok) return;
      typename std::remove_reference<decltype(dst)>::type v{};
      if (iss >> v) {
        dst = v;
        return;
      }
      ok = false;
      if (v == std::numeric_limits<decltype(v)>::max() ||
          v == std::numeric_limits<decltype(v)>::lowest())
        fail(where(), ": a number is too large: \"", line, "\"");
    };
    std::string keyword;
    ok = static_cast<bool>(iss >> keyword);
    double markers = 0;
    take(markers);
    take(s.blockRecRate);
    take(s.blockMutRate);
    if (type == MICROSAT) {
      s.blockGeomParam = 0;
      s.blockRangeConstraint = 0;
      take(s.blockGeomParam);
      int range = 0;
      take(range);
      s.blockRangeConstraint = range == 1 ? 0 : range;
    } else if (type == DNA) {
      s.blockTransitionRate = 0.33;
      take(s.blockTransitionRate);
    } else if (type == FREQ) {
      if (!TSimSettings::compMAF && !TSimSettings::compDAF) {
        std::cerr << "\nError: FREQ data type is meaningless if one does not define -d or -m "
                     "options in command line.\n"
                  << "       Check your input file...\n"
                  << std::endl;
        throw ReadError();
      }
      s.isOutExpSFS = false;
      std::string word;
      if (ok && (iss >> word) && word.find("OUTEXP") != std::string::npos) s.isOutExpSFS = true;
    }

    if (!isFinite(markers) || markers < 1 || markers >= 2147483648.0)
      fail(where(), ": the number of markers must be at least 1: \"", line, "\"");
    if (!isFinite(s.blockRecRate) || s.blockRecRate < 0)
      fail(where(), ": the recombination rate must be a finite number of 0 or more");
    if (!isFinite(s.blockMutRate) || s.blockMutRate < 0)
      fail(where(), ": the mutation rate must be a finite number of 0 or more");
    if (type == MICROSAT && (!isFinite(s.blockGeomParam) || s.blockGeomParam < 0))
      fail(where(), ": the geometric parameter must be a finite number of 0 or more");
    if (type == DNA && (!isFinite(s.blockTransitionRate) || s.blockTransitionRate < 0))
      fail(where(), ": the transition rate must be a finite number of 0 or more");

    const int numMarkers = static_cast<int>(markers);
    totalMarkers += numMarkers;
    if (totalMarkers > INT_MAX)
      fail("chromosome structure ", st + 1, " has more than ", INT_MAX, " markers");
    s.markersPerBlock[st].Add(numMarkers);
    s.dataType = type;
    if (type == DNA) TSimSettings::isDNA = true;

    TBlock blk;
    blk.recRate = s.blockRecRate;
    blk.prevBlockRecRate = b == 0 ? 0 : blocks.data[b - 1].recRate;
    blk.mutRate = s.blockMutRate;
    blk.geomParam = type == MICROSAT ? s.blockGeomParam : 0;
    blk.transitionRate = type == DNA ? s.blockTransitionRate : 0.333;
    blk.rangeConstraint = type == MICROSAT ? s.blockRangeConstraint : 0;
    blk.dataType = type;
    blk.minFreq = 0;
    blk.numMarkers = numMarkers;
    blk.firstMarker = b == 0 ? 0 : blocks.data[b - 1].lastMarker + 1;
    blk.lastMarker = blk.firstMarker + blk.numMarkers - 1;
    blocks.Add(blk);
    s.totMutRatePerStructure[st] += blk.numMarkers * blk.mutRate;
    s.numSitesPerStructure[st] += blk.numMarkers;
    if (blk.recRate > 0) recombines = true;

    if (con) echoBlock(*con, blk, false);
    if (file) echoBlock(*file, blk, true);
  }

  double totRec = 0;
  bool mixed = false;
  for (int b = 0; b < blocks.count; ++b) {
    totRec += (blocks.data[b].numMarkers - 1) * blocks.data[b].recRate;
    if (b > 0) {
      totRec += blocks.data[b - 1].recRate;
      if (blocks.data[b].dataType != blocks.data[b - 1].dataType) mixed = true;
    }
  }
  s.totRecRatePerStructure[st] = totRec;
  s.mixedDataTypes[st] = mixed;
  return recombines;
}

int ParReader::read(bool newStructures) {
  if (!in.good()) return 0;
  if (file && !openSettingsEcho(s)) return 0;
  try {
    my_string title;
    title.read_to_delim(in);
    if (atEnd()) fail("the file ends before the number of demes");
    long long n = 0;
    if (!(in >> n)) fail("the number of demes cannot be read");
    if (n < 1 || n > INT_MAX) fail("the number of demes (", n, ") must be at least 1");
    numDemes = static_cast<int>(n);
    s.numDemes = numDemes;
    my_string rest;
    rest.read_line(in);
    skipLine("the header of the deme sizes");
    s.events.count = 0;
    readDemeSizes();
    readSamples();
    readGrowthRates();
    readMigrationMatrices();
    bool bottleneck = readEvents();
    readLoci(newStructures);
    bool recombines = false;
    for (int st = 0; st < s.numChromStructures; ++st)
      if (readStructure(st)) recombines = true;
    if (file) *file << "\n";
    if (recombines && bottleneck) {
      std::cerr << "\nError: Instantaneous bottlenecks  are not allowed in presence of "
                   "recombination. Please modify your input file\n"
                << std::endl;
      return 0;
    }
    // The second tree of the four-gamete path is replayed from the first
    // tree's record, which holds neither the coalescences of inbred
    // individuals nor those of a bottleneck.
    bool inbred = false;
    for (int d = 0; d < s.inbreedingCoefs.count; ++d) inbred = inbred || s.inbreedingCoefs.data[d] > 0;
    if (TSimSettings::doF4GT && (bottleneck || inbred)) {
      std::cerr << "\nError: the four-gamete test (-4) cannot be run with "
                << (bottleneck ? "instantaneous bottlenecks" : "inbreeding")
                << ". Please modify your input file\n"
                << std::endl;
      return 0;
    }
  } catch (ReadError const &) {
    return 0;
  } catch (std::bad_alloc const &) {
    std::cerr << "ERROR in parameter file: not enough memory for the model it describes"
              << std::endl;
    return 0;
  }
  return 1;
}

}  // namespace

int TSimSettings::readInputFile(std::istream &in, bool newStructures, int run, bool echo) {
  (void)run;
  ParReader reader(*this, in, echo);
  return reader.read(newStructures);
}

int TSimSettings::readInputFile(my_string fileName, bool newStructures, int run, bool echo) {
  if (!buildOutputNames(*this, fileName, run)) return 0;
  std::ifstream in(fileName.str);
  return readInputFile(in, newStructures, run, echo);
}

int TSimSettings::readParFileFromString(bool newStructures, int run) {
  std::istringstream in(parText);
  return readInputFile(in, newStructures, run, false);
}

int TSimSettings::readInputFiles(const bool &templateMode, const bool &drawFromPriors,
                                 const my_string &parFile, const my_string &tplFile,
                                 const int &run) {
  if (!templateMode) {
    if (!readInputFile(parFile, true, run, true)) {
      std::cerr << "Unable to read file " << parFile << std::endl;
      return 0;
    }
    return 1;
  }
  my_string parName = tplFile;
  parName.remove_extension();
  parName += ".par";
  if (TSimSettings::isInitParamValues) {
    if (readParametersFromFile()) {
      std::cout << "\nInitial parameter values successfully read from file " << initValuesFileName
                << "\n";
    } else if (!drawParametersFromDistributions()) {
      std::cerr << "Impossible to draw parameter values... exiting program" << std::endl;
      return 0;
    }
  } else if (drawFromPriors) {
    if (!drawParametersFromDistributions()) {
      std::cerr << "Impossible to draw parameter values... exiting program" << std::endl;
      return 0;
    }
  }
  if (!createParFileFromTemplateFile(tplFile, parName, drawFromPriors ? 0 : run)) {
    std::cerr << "Template file \"" << tplFile << "\" not found. Aborting computations\n"
              << std::endl;
    return 0;
  }
  if (!readInputFile(parName, true, run, true)) {
    std::cerr << "Unable to read file " << tplFile << std::endl;
    return 0;
  }
  return 1;
}

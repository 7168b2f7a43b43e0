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
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
#include "core/public.h"
#include "coalescent/migrmat.h"
#include "core/nearWord.h"
#include "core/runStop.h"
#include "settings/outputNames.h"
#include "settings/simSettings.h"

namespace {

// Number of entries of TSimSettings::sfsPools when this reader allocated
// it; a read with more demes allocates it again.
int sfsPoolsSize = 0;
int* sfsPoolsAllocated = nullptr;

struct ReadError {};

// Sink numbers of a deme's sink list are 16-bit: a model with more demes
// would see them wrap.
const int maxNumDemes = 32767;

// The whole token as a number: false for text that does not read as one
// (trailing characters included).
bool tokenIsNumber(std::string const& token, double& x) {
  if (token.empty()) return false;
  char* end = nullptr;
  x = std::strtod(token.c_str(), &end);
  return end != token.c_str() && *end == '\0';
}

// The next blank-separated token of a value line; false at its end.
bool nextToken(std::istream& is, std::string& token) {
  token.clear();
  return static_cast<bool>(is >> token);
}

class ParReader {
 public:
  ParReader(TSimSettings& s, std::istream& in, bool echo, std::string source)
      : s(s),
        in(in),
        con(consoleOutput ? &std::cout : nullptr),
        file(echo ? &KorSimulConditions : nullptr),
        source(std::move(source)) {}

  int read(bool newStructures);

 private:
  TSimSettings& s;
  std::istream& in;
  std::ostream* con;   // console echo, null when quiet
  std::ostream* file;  // settings echo file, null when not echoing
  int numDemes = 0;
  std::string source;  // the file's name, for messages
  int lineNo = 0;      // lines of the file read so far

  template <class... Args>
  [[noreturn]] void fail(Args const&... parts) {
    std::cerr << "ERROR in parameter file: ";
    (std::cerr << ... << parts);
    std::cerr << std::endl;
    throw ReadError();
  }

  // A refusal that names the file and the line being read.
  template <class... Args>
  [[noreturn]] void failAtLine(Args const&... parts) {
    std::cerr << "ERROR in parameter file: ";
    if (!source.empty()) std::cerr << source << ", ";
    std::cerr << "line " << lineNo << ": ";
    (std::cerr << ... << parts);
    std::cerr << std::endl;
    throw ReadError();
  }

  // The next field of a value line, which must be a number.
  template <class... Args>
  double number(std::istream& is, Args const&... what) {
    std::string token;
    if (!nextToken(is, token)) failAtLine(what..., " is missing");
    return numberOf(token, what...);
  }

  template <class... Args>
  double numberOf(std::string const& token, Args const&... what) {
    double x = 0;
    if (!tokenIsNumber(token, x)) failAtLine(what..., ": \"", token, "\" is not a number");
    if (std::isinf(x) && token.find_first_of("iI") == std::string::npos)
      failAtLine(what..., ": a number is too large: \"", token, "\"");
    return x;
  }

  // A whole number, also when written in floating form ("1e3", "1000.0").
  template <class... Args>
  long long wholeNumberOf(std::string const& token, Args const&... what) {
    const double x = numberOf(token, what...);
    if (!std::isfinite(x) || x != std::floor(x) || std::fabs(x) >= 9.2e18)
      failAtLine(what..., ": \"", token, "\" is not a whole number");
    return static_cast<long long>(x);
  }

  // A count on a line of its own: a whole number within the int range.
  template <class... Args>
  int countOf(std::istream& is, Args const&... what) {
    std::string token;
    if (!nextToken(is, token)) failAtLine(what..., " is missing");
    const long long v = wholeNumberOf(token, what...);
    if (v > INT_MAX || v < INT_MIN) failAtLine(what..., ": a number is too large: \"", token, "\"");
    return static_cast<int>(v);
  }

  // The fields of an event line must be numbers where numbers are expected.
  // False for a line that holds no field at all.
  bool checkEventFields(my_string const& raw, int j);

  // Refuses a word of a line that is a misspelling of the keyword allowed
  // at its place (a word the reader takes as the keyword is not one).
  void refuseMisspeltKeyword(std::string const& word, std::vector<std::string> const& allowed,
                             std::string const& where, bool caseInsensitive) {
    if (misspeltKeyword(word, allowed, caseInsensitive).empty()) return;
    failAtLine(where, ": \"", word, "\" is not a keyword; the ",
               allowed.size() == 1 ? "word" : "words", " allowed there: ", keywordList(allowed));
  }

  // The header line that closes a list of one line per deme. A line that
  // reads as one more line of the list stands where the header should: the
  // file holds more lines than demes, and this is the first line too many.
  void skipHeaderAfterDemeLines(const char* header, const char* listLine);

  // True when no character is left in the stream.
  bool atEnd() { return in.peek() == std::char_traits<char>::eof(); }

  // A required line that is read and discarded.
  template <class... Args>
  void skipLine(Args const&... what) {
    if (atEnd()) fail("the file ends before ", what...);
    my_string line;
    line.read_line(in);
    ++lineNo;
  }

  // A required cleaned line; the caller takes its numbers in order.
  template <class... Args>
  my_string cleanedLine(Args const&... what) {
    if (atEnd()) fail("the file ends before ", what...);
    my_string line;
    line.read_line_and_remove_comments(in);
    ++lineNo;
    return line;
  }

  // A list of lines whose length a count gave.
  struct ListCount {
    int line = 0;              // the line of the count
    int count = 0;             // the number of lines announced
    const char* noun = "";     // what the count counts, singular
    const char* nouns = "";    // and plural
    const char* list = "";     // the kind of the list's lines
    const char* entry = "";    // what one line of the list holds
  };

  // A list ends early when the file ends, or when a line holds nothing
  // but a comment or blanks (the next header), where its next line should
  // stand: said at the count's line, since the count or the list is wrong,
  // not the line that follows.
  [[noreturn]] void listEndsEarly(ListCount const& c, int found, bool fileEnds) {
    const int emptyLine = lineNo;
    lineNo = c.line;
    const std::string follow =
        found == 0 ? std::string("no ") + c.list + " line follows"
                   : "only " + std::to_string(found) + " " + c.list +
                         (found == 1 ? " line follows" : " lines follow");
    failAtLine(c.count, " ", c.count == 1 ? c.noun : c.nouns,
               c.count == 1 ? " is" : " are", " announced here, but ", follow,
               fileEnds ? std::string(" before the end of the file")
                        : ": line " + std::to_string(emptyLine) + " holds no " + c.entry);
  }

  // Line `index` (0-based) of a list, cleaned.
  my_string listLine(ListCount const& c, int index) {
    if (atEnd()) listEndsEarly(c, index, true);
    my_string line;
    line.read_line_and_remove_comments(in);
    ++lineNo;
    if (holdsNothing(line)) listEndsEarly(c, index, false);
    return line;
  }

  static bool holdsNothing(my_string const& line) {
    return line.len == 0 || std::strspn(line.str, " \t\r") == static_cast<size_t>(line.len);
  }

  // The counts of the lists of one line per deme.
  ListCount demeList(const char* list, const char* entry) const {
    return ListCount{demeCountLine, numDemes, "deme", "demes", list, entry};
  }
  int demeCountLine = 0;
  int lastSampledLine = 0;  // the sample line of the last deme with a sample

  static bool isFinite(double x) { return std::isfinite(x) && std::fabs(x) < DBL_MAX; }

  // Text after the last number: true when another character follows.
  static bool more(std::istream& is) {
    if (!is.good()) return false;
    is >> std::ws;
    return !is.eof();
  }

  void both(const std::string& text) {
    if (con) *con << text;
    if (file) *file << text;
  }

  // A present-day sample cannot be drawn from a deme of size 0; an ancient
  // one can, when an event gives the deme a size before the sample's age.
  void refuseSampleInEmptyDeme(int i, int n, double age) {
    if (n > 0 && age == 0 && s.demeSizes.data[i] == 0)
      failAtLine("deme ", i, " has a present-day sample of ", n, " genes but a size of 0");
  }

  // Room for one entry per deme, so that the per-deme lists are filled
  // without growing step by step.
  template <class List>
  void reserve(List& list) {
    if (list.lim < numDemes && !list.ResizeCarefully(numDemes)) throw std::bad_alloc();
  }

  void readDemeSizes();
  void readSamples();
  void readGrowthRates();
  void readMigrationMatrices();
  bool readEvents();  // true when an instantaneous bottleneck was read
  void readLoci(bool newStructures);
  bool readStructure(int st);  // true when a block recombines
  // Inbreeding is simulated only without recombination.
  void refuseInbreedingWithRecombination();
  int firstInbredDeme = -1;   // the first deme with an inbreeding coefficient above 0
  int firstInbredLine = 0;    // its sample line
  // The steps of one block line: its data type, its fields (the marker
  // count returned), the block appended (true when it recombines).
  DataType blockType(my_string const& line, int st, int b);
  int readBlockFields(my_string const& line, DataType type, int st, int b);
  bool appendBlock(int st, int b, DataType type, int numMarkers);
  // Total recombination rate and mixed data types of a structure.
  void sumStructureRates(int st);
  void echoBlock(std::ostream& os, const TBlock& b, bool toFile);
};

void ParReader::readDemeSizes() {
  s.demeSizes.count = 0;
  reserve(s.demeSizes);
  TSimSettings::foundSFSPool = false;
  // The pools are kept aside until every deme line has been read, so that
  // the pool array is never larger than what the file holds.
  std::vector<int> pools;
  const ListCount sizes = demeList("deme-size", "deme size");
  for (int i = 0; i < numDemes; ++i) {
    my_string line = listLine(sizes, i);
    std::istringstream iss(line.str);
    const double size = number(iss, "the size of deme ", i);
    if (!isFinite(size) || size < 0 || size >= 9.2e18)
      fail("the size of deme ", i, " must be a finite number of 0 or more: \"", line, "\"");
    s.demeSizes.Add(static_cast<long>(size));
    line.to_lower();
    int pool = -1;
    if (line.contains("sfspool")) {
      TSimSettings::foundSFSPool = true;
      // The pool number is the number after the keyword itself: another word
      // before it (say "haploid") must not be read in its place.
      const std::string text(line.str);
      const char* after = line.str + text.find("sfspool") + std::strlen("sfspool");
      char* end = nullptr;
      double value = std::strtod(after, &end);
      if (end == after)
        failAtLine("the SFS pool of deme ", i, ": no pool number follows \"sfspool\": \"", line, "\"");
      if (!std::isfinite(value) || value <= -2 || value >= numDemes)
        failAtLine("the SFS pool of deme ", i, " must lie between -1 and ", numDemes - 1, ": \"", line,
             "\"");
      pool = static_cast<int>(value);
    } else {
      std::string word;
      while (nextToken(iss, word))
        refuseMisspeltKeyword(word, {"sfspool"}, "the size line of deme " + std::to_string(i),
                              true);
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
    for (int i = 0; i < numDemes; ++i) *file << "Deme " << i << "\t" << s.demeSizes.data[i] << "\n";
    *file << "\n";
  }
}

void ParReader::skipHeaderAfterDemeLines(const char* header, const char* listLine) {
  if (atEnd()) fail("the file ends before ", header);
  my_string raw;
  raw.read_line(in);
  ++lineNo;
  my_string line = raw;
  line.remove_repeated_seperators();
  line.remove_comments();
  line.remove_trailing_blanks();
  std::istringstream words(line.str ? line.str : "");
  std::string word;
  bool valueLine = false;
  double x = 0;
  while (nextToken(words, word)) {
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!tokenIsNumber(word, x) && lower != "sfspool") return;
    valueLine = true;
  }
  if (valueLine)
    failAtLine("one ", listLine, " line too many: the file has ", numDemes,
               numDemes == 1 ? " deme" : " demes", ", and \"", line, "\" stands where ", header,
               " is expected");
}

void ParReader::readSamples() {
  skipHeaderAfterDemeLines("the header of the sample sizes", "deme-size");
  s.sampleSizes.count = 0;
  s.sampleAges.count = 0;
  s.inbreedingCoefs.count = 0;
  reserve(s.sampleSizes);
  reserve(s.sampleAges);
  reserve(s.inbreedingCoefs);
  s.events.count = 0;
  s.totalSampleSize = 0;
  int poolCounter = 0;
  const ListCount samples = demeList("sample", "sample");
  for (int i = 0; i < numDemes; ++i) {
    my_string line = listLine(samples, i);
    std::istringstream iss(line.str);
    const double size = number(iss, "the sample size of deme ", i);
    if (!isFinite(size) || size < 0 || size >= 2147483648.0)
      fail("the sample size of deme ", i, " must be a finite number of 0 or more: \"", line, "\"");
    int n = static_cast<int>(size);
    if (static_cast<long long>(s.totalSampleSize) + n > INT_MAX)
      fail("the total sample size exceeds ", INT_MAX);
    s.sampleSizes.Add(n);
    s.totalSampleSize += n;
    if (n > 0) lastSampledLine = lineNo;
    if (n == 0)
      TSimSettings::sfsPools[i] = -1;
    else if (!TSimSettings::foundSFSPool)
      TSimSettings::sfsPools[i] = poolCounter++;

    if (!more(iss)) {
      refuseSampleInEmptyDeme(i, n, 0.0);
      s.sampleAges.Add(0.0);
      s.inbreedingCoefs.Add(0.0);
      continue;
    }
    const double age = number(iss, "the sample age of deme ", i);
    if (!isFinite(age) || age < 0 || age >= 9.2e18)
      fail("the sample age of deme ", i, " must be a finite number of 0 or more: \"", line, "\"");
    refuseSampleInEmptyDeme(i, n, age);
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
      coef = number(iss, "the inbreeding coefficient of deme ", i);
      if (!isFinite(coef) || coef < 0 || coef > 1)
        failAtLine("the inbreeding coefficient of deme ", i, " (", coef,
                   ") must lie between 0 and 1: \"", line, "\"");
      if (coef > 0 && firstInbredDeme < 0) {
        firstInbredDeme = i;
        firstInbredLine = lineNo;
      }
    }
    s.inbreedingCoefs.Add(coef);
  }
  for (int i = 0; i < numDemes; ++i)
    if (s.inbreedingCoefs.data[i] > 0) TDemeCollection::isInbreeding = true;
  // One gene has no genealogy: the coalescent would wait for a second
  // lineage that never comes.
  if (s.totalSampleSize == 1) {
    lineNo = lastSampledLine;
    failAtLine("the samples hold 1 gene in all: a genealogy needs at least 2 genes");
  }

  if (file && TSimSettings::foundSFSPool) {
    *file << "\nDeme sizes\n";
    for (int i = 0; i < numDemes; ++i)
      *file << "Deme " << i << "\t" << s.demeSizes.data[i] << "\tsfspool\t"
            << TSimSettings::sfsPools[i] << "\n";
    *file << "\n";
  }
  for (std::ostream* os : {con, file}) {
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
  skipHeaderAfterDemeLines("the header of the growth rates", "sample");
  s.growthRates.count = 0;
  reserve(s.growthRates);
  const ListCount rates = demeList("growth-rate", "growth rate");
  for (int i = 0; i < numDemes; ++i) {
    my_string line = listLine(rates, i);
    std::istringstream iss(line.str);
    const double rate = number(iss, "the growth rate of deme ", i);
    if (!isFinite(rate))
      fail("the growth rate of deme ", i, " is not a finite number: \"", line, "\"");
    s.growthRates.Add(rate);
    if (rate != 0) TSimSettings::isPopGrowthInParFile = true;
  }
  for (std::ostream* os : {con, file}) {
    if (!os) continue;
    *os << "Growth rates\n";
    for (int i = 0; i < numDemes; ++i) *os << "Deme " << i << "\t" << s.growthRates.data[i] << "\n";
    *os << "\n";
  }
}

void ParReader::readMigrationMatrices() {
  TSimSettings::numMigMat = 0;
  skipHeaderAfterDemeLines("the header of the migration matrices", "growth-rate");
  my_string countLine = cleanedLine("the number of migration matrices");
  std::istringstream cs(countLine.str);
  const int m = countOf(cs, "the number of migration matrices");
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
    matrix.allocate_matrix();
    s.migrationMatrices.Add(matrix);
    return;
  }
  for (int k = 0; k < m; ++k) {
    checkFits(k + 1);
    matrix.de_allocate_matrix();
    matrix.size = numDemes;
    matrix.allocate_matrix();
    skipLine("the header of migration matrix ", k);
    for (int r = 0; r < numDemes; ++r) {
      my_string line = cleanedLine("row ", r, " of migration matrix ", k);
      std::istringstream iss(line.str);
      for (int c = 0; c < numDemes; ++c) {
        const double rate =
            number(iss, "migration matrix ", k, ", row ", r, ": the rate to deme ", c);
        // A rate is a probability per generation; the diagonal is not used.
        if (r != c && (!isFinite(rate) || rate < 0 || rate > 1))
          failAtLine("migration matrix ", k, ", row ", r, ": the rate to deme ", c, " (", rate,
                     ") must lie between 0 and 1 per generation: \"", line, "\"");
        matrix.rows[r][c] = rate * TDemeCollection::CTTimeUnit;
      }
      std::string extra;
      if (nextToken(iss, extra))
        failAtLine("migration matrix ", k, ", row ", r, " holds more than the ", numDemes,
                   " rates of the ", numDemes, " demes: \"", extra, "\" is one too many");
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
  const int e = countOf(cs, "the number of historical events");
  if (e < 0) fail("the number of historical events (", e, ") is negative");
  s.numEvents = e;
  const ListCount events =
      ListCount{lineNo, e, "historical event", "historical events", "event", "event"};
  const int numMatrices = s.migrationMatrices.count;
  bool bottleneck = false;
  for (int j = 1; j <= e; ++j) {
    if (atEnd()) listEndsEarly(events, j - 1, true);
    THistoricalEvent ev;
    my_string raw;
    raw.read_to_delim(in);
    ++lineNo;
    if (!checkEventFields(raw, j)) listEndsEarly(events, j - 1, false);
    std::istringstream evLine(std::string(raw.str, raw.len));
    evLine >> ev;
    auto eventError = [&](auto const&... why) {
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

  for (std::ostream* os : {con, file}) {
    if (!os) continue;
    *os << "\nHistorical events\n";
    if (s.events.count == 0) *os << "No historical events defined in input file ...\n";
    for (int i = 0; i < s.events.count; ++i)
      *os << "Event " << i << "\n" << s.events.data[i] << "\n";
    *os << "\n";
  }
  return bottleneck;
}

void ParReader::readLoci(bool newStructures) {
  skipLine("the header of the number of loci");
  my_string line = cleanedLine("the number of loci");
  std::istringstream iss(line.str);
  const int loci = countOf(iss, "the number of loci");
  // The flag of one structure per locus is optional.
  int different = 0;
  std::string flag;
  if (nextToken(iss, flag)) {
    const long long v = wholeNumberOf(flag, "the flag of one structure per locus");
    different = v != 0 ? 1 : 0;
  }
  if (loci < 0) fail("the number of loci (", loci, ") is negative");
  if (different != 0 && loci < 1)
    fail("the number of loci (", loci,
         ") must be at least 1 when every locus has its own structure");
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
    if (end != std::streampos(-1) && static_cast<long long>(end - here) < 7LL * structures - 1)
      fail("the file ends before the ", structures, " chromosome structures it announces");
  }

  s.isOutExpSFS = false;
  if (newStructures || s.numChromStructures != structures || s.numBlocks == nullptr) {
    if (!s.createNewChromStructures(structures)) throw ReadError();
  } else {
    s.resetChromStructures();
  }

  for (std::ostream* os : {con, file}) {
    if (!os) continue;
    *os << "\nNumber of independent loci to simulate : " << loci;
    if (different != 0)
      *os << "\nEach with a different chromosomal structure\n";
    else
      *os << (os == file ? "\nWith the same chromosomal structure\n"
                         : "\nwith the same chromosomal structure\n");
  }
}

void ParReader::echoBlock(std::ostream& os, const TBlock& b, bool toFile) {
  if (toFile || b.dataType != FREQ) os << "\n   " << b.numMarkers << " partially linked ";
  os << std::fixed << std::setprecision(10);
  switch (b.dataType) {
    case MICROSAT:
      os << (toFile ? "MICROSAT loci:\n" : "MICROSAT:\n")
         << "      recombination, mutation rates, geometric parameter, and range constraint : "
         << b.recRate << "   " << b.mutRate << "   " << std::setprecision(5) << b.geomParam << "   "
         << std::setprecision(3) << b.rangeConstraint;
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
        os << "Data type: FREQ   :  recombination and mutation rates\n"
           << b.recRate << "   " << b.mutRate << "   ";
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
  const int numBlocks = countOf(cs, "the number of blocks of chromosome structure ", st + 1);
  const ListCount blockList =
      ListCount{lineNo, numBlocks, "linkage block", "linkage blocks", "block", "block"};
  s.numBlocks[st] = numBlocks;
  if (numBlocks < 1)
    fail("chromosome structure ", st + 1, " must have at least one linkage block (", numBlocks,
         " given)");
  skipLine("the block header of chromosome structure ", st + 1);
  for (std::ostream* os : {con, file})
    if (os)
      *os << "\nNumber of linkage blocks to simulate in structure " << st + 1 << ": " << numBlocks
          << "\n";

  bool recombines = false;
  int64_t totalMarkers = 0;
  for (int b = 0; b < numBlocks; ++b) {
    my_string line = listLine(blockList, b);
    line.to_upper();
    const DataType type = blockType(line, st, b);
    const int numMarkers = readBlockFields(line, type, st, b);
    totalMarkers += numMarkers;
    if (totalMarkers > INT_MAX)
      fail("chromosome structure ", st + 1, " has more than ", INT_MAX, " markers");
    if (appendBlock(st, b, type, numMarkers)) recombines = true;
  }
  sumStructureRates(st);
  return recombines;
}

DataType ParReader::blockType(my_string const& line, int st, int b) {
  // The first word of the line is the data type's keyword, whole: a word
  // that merely contains one ("DNAA") is refused.
  std::istringstream words(line.str);
  std::string keyword;
  words >> keyword;
  if (keyword == "MICROSAT") return MICROSAT;
  if (keyword == "DNA") return DNA;
  if (keyword == "SNP") {
    std::cerr
        << "\nERROR: SNP data type is not supported since ver 2.7.\n"
        << "       Please use DNA data type to generate SNPs instead (see docs/formats.md)\n\n"
        << "       Aborting computations ...\n"
        << std::endl;
    throw ReadError();
  }
  if (keyword == "RFLP") return RFLP;
  if (keyword == "STANDARD") return STANDARD;
  if (keyword == "FREQ") return FREQ;
  failAtLine("block ", b + 1, " of chromosome structure ", st + 1,
             " names no data type (DNA, RFLP, MICROSAT, STANDARD or FREQ): \"", line, "\"");
}

int ParReader::readBlockFields(my_string const& line, DataType type, int st, int b) {
  auto where = [&]() {
    return std::string("block ") + std::to_string(b + 1) + " of chromosome structure " +
           std::to_string(st + 1);
  };
  std::istringstream iss(line.str);
  // Takes the next field when the fields before it were there: a field
  // at the end of the line may be left out (it keeps its earlier value),
  // but text that is not a number is refused, and an integer field takes
  // a whole number only.
  bool ok = true;
  auto take = [&](auto& dst) {
    using V = typename std::remove_reference<decltype(dst)>::type;
    if (!ok) return;
    std::string token;
    if (!nextToken(iss, token)) {
      ok = false;
      return;
    }
    if (std::is_integral<V>::value) {
      const long long v = wholeNumberOf(token, where());
      if (v > std::numeric_limits<V>::max() || v < std::numeric_limits<V>::lowest())
        fail(where(), ": a number is too large: \"", line, "\"");
      dst = static_cast<V>(v);
    } else {
      dst = static_cast<V>(numberOf(token, where()));
    }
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
    if (ok && (iss >> word)) {
      // The word after the mutation rate is taken when it holds OUTEXP;
      // a misspelt OUTEXP there or after it would silently drop the
      // expected spectrum.
      if (word.find("OUTEXP") != std::string::npos)
        s.isOutExpSFS = true;
      else
        refuseMisspeltKeyword(word, {"OUTEXP"}, where(), false);
      while (!s.isOutExpSFS && iss >> word)
        if (editDistance(word, "OUTEXP") <= 2 || word.find("OUTEXP") != std::string::npos)
          failAtLine(where(), ": \"", word,
                     "\" is taken as the keyword \"OUTEXP\" only right after the mutation rate");
    }
  }

  if (!isFinite(markers) || markers < 1 || markers >= 2147483648.0)
    fail(where(), ": the number of markers must be at least 1: \"", line, "\"");
  // Both rates are probabilities per marker and generation. Adjacent
  // markers that recombine with probability 0.5 are unlinked: a larger
  // rate describes no chromosome.
  if (!isFinite(s.blockRecRate) || s.blockRecRate < 0 || s.blockRecRate > 0.5)
    failAtLine(where(), ": the recombination rate (", s.blockRecRate,
               ") must lie between 0 and 0.5 per generation: at 0.5 adjacent markers are "
               "already unlinked: \"", line, "\"");
  if (!isFinite(s.blockMutRate) || s.blockMutRate < 0 || s.blockMutRate > 1)
    failAtLine(where(), ": the mutation rate (", s.blockMutRate,
               ") must lie between 0 and 1 per generation: \"", line, "\"");
  // Expected spectra are branch lengths times the mutation rate: without
  // mutations every site is monomorphic and the likelihood tells nothing.
  if (type == FREQ && s.blockMutRate <= 0)
    failAtLine(where(), ": a FREQ block needs a mutation rate above 0 (", s.blockMutRate,
               " given): expected spectra are built from the mutations of the genealogies: \"",
               line, "\"");
  if (type == MICROSAT && (!isFinite(s.blockGeomParam) || s.blockGeomParam < 0))
    fail(where(), ": the geometric parameter must be a finite number of 0 or more");
  // The transition rate is the proportion of the mutations that are
  // transitions.
  if (type == DNA &&
      (!isFinite(s.blockTransitionRate) || s.blockTransitionRate < 0 || s.blockTransitionRate > 1))
    failAtLine(where(), ": the transition rate (", s.blockTransitionRate,
               ") is a proportion of the mutations and must lie between 0 and 1: \"", line,
               "\"");
  return static_cast<int>(markers);
}

bool ParReader::appendBlock(int st, int b, DataType type, int numMarkers) {
  MY_TArrayAsVector<TBlock>& blocks = s.blocks[st];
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

  if (con) echoBlock(*con, blk, false);
  if (file) echoBlock(*file, blk, true);
  return blk.recRate > 0;
}

void ParReader::sumStructureRates(int st) {
  MY_TArrayAsVector<TBlock> const& blocks = s.blocks[st];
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
}

void ParReader::refuseInbreedingWithRecombination() {
  // FREQ data are spectra of single sites: their engine takes the
  // inbreeding and no recombination.
  if (firstInbredDeme < 0 || s.dataType == FREQ) return;
  for (int st = 0; st < s.numChromStructures; ++st) {
    if (!(s.totRecRatePerStructure[st] > 0)) continue;
    lineNo = firstInbredLine;
    failAtLine("deme ", firstInbredDeme, " has an inbreeding coefficient of ",
               s.inbreedingCoefs.data[firstInbredDeme], ", but chromosome structure ", st + 1,
               " recombines: inbreeding is simulated only on chromosomes without recombination "
               "(set the coefficient or the recombination rates to 0)");
  }
}

bool ParReader::checkEventFields(my_string const& raw, int j) {
  my_string line = raw;
  line.remove_repeated_seperators();
  line.remove_comments();
  line.remove_trailing_blanks();
  if (holdsNothing(line)) return false;
  std::vector<std::string> fields(1);
  for (int k = 0; k < line.len; ++k) {
    const char c = line.str[k];
    if (c == ' ' || c == '\t' || c == '\r')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  static const char* const names[] = {
      "time",     "source deme",     "sink deme",           "migrants",
      "new size", "new growth rate", "new migration matrix"};
  for (int f = 0; f < static_cast<int>(fields.size()); ++f) {
    std::string const& text = fields[f];
    if (text.empty()) continue;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "keep" and "nomig" are taken only in the fields of the growth rate
    // and the matrix: elsewhere they would be read and ignored.
    const bool keep = lower.find("keep") != std::string::npos;
    const bool nomig = lower.find("nomig") != std::string::npos;
    if ((f >= 7 && (keep || nomig)) || (f == 5 && nomig))
      failAtLine("historical event ", j, ": \"", text, "\" stands in field ", f + 1,
                 ", where it is not taken: \"keep\" is taken as the new growth rate (field 6) "
                 "or the new migration matrix (field 7), \"nomig\" as the new migration matrix");
    // After the seven fields only the words of an event may follow: a
    // misspelt one would silently change what the event does.
    if (f >= 7) {
      if (lower != "instbot" && lower != "absoluteresize")
        failAtLine("historical event ", j, ": \"", text,
                   "\" is not a word of an event line; the words allowed after its seven "
                   "fields: \"instbot\" or \"absoluteResize\"");
      continue;
    }
    // Words the event line may carry in its last fields.
    if (f >= 5 &&
        (lower.find("keep") != std::string::npos || lower.find("nomig") != std::string::npos ||
         lower.find("instbot") != std::string::npos ||
         lower.find("absoluteresize") != std::string::npos))
      continue;
    // A misspelt word where the growth rate or the matrix may be one.
    double x0 = 0;
    if (f >= 5 && !tokenIsNumber(text, x0)) {
      std::vector<std::string> allowed = {"keep"};
      if (f == 6) allowed.push_back("nomig");
      if (!misspeltKeyword(text, allowed, true).empty())
        failAtLine("historical event ", j, ": the ", names[f], " \"", text,
                   "\" is neither a number nor a keyword; the ",
                   allowed.size() == 1 ? "word" : "words", " allowed there: ",
                   keywordList(allowed));
    }
    const bool whole = f == 1 || f == 2 || f == 6;
    if (whole) {
      wholeNumberOf(text, "historical event ", j, ": the ", names[f]);
      continue;
    }
    const double x = numberOf(text, "historical event ", j, ": the ", names[f]);
    if (f == 0 && !(isFinite(x) && x >= 0 && x < 9.2e18))
      failAtLine("historical event ", j, ": the time (", text,
                 ") must be a finite number of generations of 0 or more");
    if (f == 3 && !(x >= 0 && x <= 1))
      failAtLine("historical event ", j, ": the migrants (", text,
                 ") are a fraction of the source's lineages and must lie between 0 and 1");
  }
  return true;
}

int ParReader::read(bool newStructures) {
  if (!in.good()) return 0;
  if (file && !openSettingsEcho(s)) return 0;
  // A model that needs more memory than there is passes the shortage on (a
  // text read again during an estimation is not a bad model).
  try {
    my_string title;
    title.read_to_delim(in);
    ++lineNo;
    if (atEnd()) fail("the file ends before the number of demes");
    std::string token;
    if (!(in >> token)) fail("the number of demes cannot be read");
    ++lineNo;
    double x = 0;
    if (!tokenIsNumber(token, x))
      failAtLine("the number of demes cannot be read: \"", token, "\" is not a number");
    const long long n = wholeNumberOf(token, "the number of demes");
    if (n < 1) fail("the number of demes (", n, ") must be at least 1");
    if (n > maxNumDemes)
      failAtLine("the number of demes (", n, ") is above the largest number of demes, ",
                 maxNumDemes);
    numDemes = static_cast<int>(n);
    demeCountLine = lineNo;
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
    refuseInbreedingWithRecombination();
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
    for (int d = 0; d < s.inbreedingCoefs.count; ++d)
      inbred = inbred || s.inbreedingCoefs.data[d] > 0;
    if (TSimSettings::doF4GT && (bottleneck || inbred)) {
      std::cerr << "\nError: the four-gamete test (-4) cannot be run with "
                << (bottleneck ? "instantaneous bottlenecks" : "inbreeding")
                << ". Please modify your input file\n"
                << std::endl;
      return 0;
    }
  } catch (ReadError const&) {
    return 0;
  }
  return 1;
}

}  // namespace

int TSimSettings::readInputFile(std::istream& in, bool newStructures, int run, bool echo) {
  (void)run;
  const char* name = generatedParFileName.len > 0 ? generatedParFileName.str : "";
  ParReader reader(*this, in, echo, name);
  return reader.read(newStructures);
}

int TSimSettings::readInputFile(my_string fileName, bool newStructures, int run, bool echo) {
  if (!buildOutputNames(*this, fileName, run)) return 0;
  // Read whole, with a bound: a device such as /dev/zero is refused instead
  // of being read without end. A file that cannot be opened reaches the
  // reader as a failed stream.
  std::istringstream in;
  if (!readBoundedStream(fileName.str, in)) in.setstate(std::ios::failbit);
  ParReader reader(*this, in, echo, fileName.str);
  return reader.read(newStructures);
}

int TSimSettings::readGeneratedParText(std::string const& text, my_string const& shownName) {
  std::istringstream in(text);
  ParReader reader(*this, in, true, shownName.str);
  return reader.read(true);
}

int TSimSettings::readParFileFromString(bool newStructures, int run) {
  std::istringstream in(parText);
  return readInputFile(in, newStructures, run, false);
}

int TSimSettings::readInputFiles(const bool& templateMode, const bool& drawFromPriors,
                                 const my_string& parFile, const my_string& tplFile,
                                 const int& run) {
  // A failure of the output folder or of the settings echo file has been
  // reported as such: the file being read is not named as the cause.
  const long outputFailuresBefore = outputFailureCount();
  if (!templateMode) {
    if (!readInputFile(parFile, true, run, true)) {
      if (outputFailureCount() == outputFailuresBefore && !stopRequested())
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
    } else if (initValuesRequired) {
      return 0;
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
  std::string text;
  const FileRead r = fillTemplate(tplFile, drawFromPriors ? 0 : run, text);
  if (r != FileRead::OK) {
    // The other failures have said what they were; a stop has its own.
    if (r == FileRead::CANNOT_OPEN && !stopRequested())
      std::cerr << "Template file \"" << tplFile << "\" not found. Aborting computations\n"
                << std::endl;
    return 0;
  }
  if (!buildOutputNames(*this, parName, run)) return 0;
  // The model is read from the text itself, never from a file: runs that
  // share a template would write the same file names. The copy for the
  // user is written once the iteration is set up; a text that cannot be
  // read is written at once, so that the message names a file that holds
  // the line it points to.
  parText = text;
  const my_string shown = generatedParFilePath(run);
  if (!readGeneratedParText(text, shown)) {
    // The reader named the line it refuses, a line that comes from the
    // template or from the values put into it: that is the only message.
    if (outputFailureCount() == outputFailuresBefore) writeGeneratedParFile(shown, text);
    return 0;
  }
  return 1;
}

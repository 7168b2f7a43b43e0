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
#include <algorithm>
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
#include "core/inputText.h"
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

// Deme sizes are stored as long: larger sizes would not convert.
const double maxDemeSize = 9.2e18;

// The whole token as a decimal number: false for text that does not read
// as one (hexadecimal, "inf", "nan" and trailing characters included).
bool tokenIsNumber(std::string const& token, double& x) {
  return readDecimal(token, x) == DecimalText::NUMBER;
}

// The fields of a cleaned line, split at blanks and tabs.
std::vector<std::string> fieldsOf(std::string const& line) { return wordsOfLine(line); }

// Line `lineNo` (1-based) of a text, "" past its end.
std::string lineOfText(std::string const& text, int lineNo) {
  size_t start = 0;
  for (int k = 1; k < lineNo; ++k) {
    start = text.find('\n', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A line cleaned as the reader cleans it.
std::string cleaned(std::string const& raw) {
  my_string line(raw.c_str());
  line.remove_repeated_seperators();
  line.remove_comments();
  line.remove_trailing_blanks();
  return line.len > 0 ? std::string(line.str, line.len) : std::string();
}

// The next blank-separated token of a value line; false at its end.
bool nextToken(std::istream& is, std::string& token) {
  token.clear();
  return static_cast<bool>(is >> token);
}

class ParReader {
 public:
  // `fromTemplate`: the text was filled from the template kept in the
  // settings, line for line, so that a refused value can be traced to the
  // parameter that gave it.
  ParReader(TSimSettings& s, std::istream& in, bool echo, std::string source,
            bool fromTemplate = false)
      : s(s),
        in(in),
        con(consoleOutput ? &std::cout : nullptr),
        file(echo ? &KorSimulConditions : nullptr),
        source(std::move(source)),
        fromTemplate(fromTemplate && !s.tplText.empty()) {}

  int read(bool newStructures);

 private:
  TSimSettings& s;
  std::istream& in;
  std::ostream* con;   // console echo, null when quiet
  std::ostream* file;  // settings echo file, null when not echoing
  int numDemes = 0;
  std::string source;  // the file's name, for messages
  bool fromTemplate;   // the text was filled from s.tplText
  int lineNo = 0;      // lines of the file read so far
  std::string currentLine;  // the line being read, cleaned
  std::string lastToken;    // the last number field taken

  template <class... Args>
  [[noreturn]] void fail(Args const&... parts) {
    std::cerr << "ERROR in parameter file: ";
    if (!source.empty()) std::cerr << source << ": ";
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

  // A refusal of the value of the last number field taken: when the text
  // was filled from a template, the parameter that gave the value is named.
  template <class... Args>
  [[noreturn]] void failAtValue(Args const&... parts) {
    failAtLine(parts..., fromParameter(lastToken));
  }

  // The parameter names of the template field that gave `token` on the
  // current line: "" when the text is not filled from a template or the
  // field holds no parameter.
  // Found only for a message: the template is searched then.
  std::string parameterOf(int line, std::string const& filledLine,
                          std::string const& token) const;
  std::string parameterOf(std::string const& token) const {
    return parameterOf(lineNo, currentLine, token);
  }
  static std::string valueOf(std::string const& names) {
    return names.empty() ? names : " (the value of " + names + " of the template)";
  }
  std::string fromParameter(std::string const& token) const {
    return valueOf(parameterOf(token));
  }
  // A number field of a line, kept to name its parameter in a later message.
  struct FieldPlace {
    int line = 0;
    std::string text;   // the line, cleaned
    std::string token;  // the field
  };
  std::string parameterOf(FieldPlace const& f) const {
    return parameterOf(f.line, f.text, f.token);
  }

  // The next field of a value line, which must be a number.
  template <class... Args>
  double number(std::istream& is, Args const&... what) {
    std::string token;
    if (!nextToken(is, token)) failAtLine(what..., " is missing");
    return numberOf(token, what...);
  }

  // The whole token as a number written in decimal.
  template <class... Args>
  double numberOf(std::string const& token, Args const&... what) {
    lastToken = token;
    double x = 0;
    const DecimalText r = readDecimal(token, x);
    if (r != DecimalText::NUMBER)
      failAtValue(what..., ": ", decimalTextProblem(r, token, DBL_MAX));
    return x;
  }

  // A whole number, also when written in floating form ("1e3", "1000.0").
  template <class... Args>
  long long wholeNumberOf(std::string const& token, Args const&... what) {
    lastToken = token;
    long long v = 0;
    const DecimalText r = readWholeDecimal(token, v);
    if (r != DecimalText::NUMBER)
      failAtValue(what..., ": ", decimalTextProblem(r, token, 9223372036854775807.0));
    return v;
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

  // The header line that closes a list whose length a count gave. When it
  // reads as one more line of the list (`isListLine` of its cleaned text),
  // the list holds more lines than its count: refused at that line, with
  // `tooMany` saying which count.
  template <class IsListLine, class... Args>
  void skipHeaderAfterList(std::string const& header, IsListLine isListLine,
                           Args const&... tooMany) {
    if (atEnd()) fail("the file ends before ", header);
    my_string raw;
    raw.read_line(in);
    ++lineNo;
    const std::string line = cleaned(raw.len > 0 ? raw.str : "");
    if (isListLine(line))
      failAtLine(tooMany..., ", and \"", line, "\" stands where ", header, " is expected");
  }

  // Lines of the lists, told from headers.
  static bool allNumbers(std::string const& line) {
    const std::vector<std::string> fields = fieldsOf(line);
    double x = 0;
    for (std::string const& f : fields)
      if (!tokenIsNumber(f, x)) return false;
    return !fields.empty();
  }
  static bool isEventLine(std::string const& line) {
    const std::vector<std::string> fields = fieldsOf(line);
    double x = 0;
    return fields.size() >= 7 && tokenIsNumber(fields[0], x);
  }
  static bool isBlockLine(std::string const& line) {
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.empty()) return false;
    std::string word = fields[0];
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* k : {"DNA", "MICROSAT", "RFLP", "STANDARD", "FREQ", "SNP"})
      if (word == k) return true;
    return false;
  }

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
    currentLine = line.len > 0 ? line.str : "";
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
    currentLine = line.len > 0 ? line.str : "";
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
  int matrixCountLine = 0;
  int numMatrices() const { return TSimSettings::numMigMat; }
  // A matrix that ends before its last row: said at the count of the
  // matrices when a whole matrix is missing.
  [[noreturn]] void matrixEndsEarly(int m, int k, int r, bool fileEnds);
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
      failAtLine("deme ", i, " has a present-day sample of ", n, " genes but a size of 0 (line ",
                 sizePlaces[i].line, valueOf(parameterOf(sizePlaces[i])), ")");
  }
  // The field of each deme's size.
  std::vector<FieldPlace> sizePlaces;

  // Room for one entry per deme, so that the per-deme lists are filled
  // without growing step by step.
  template <class List>
  void reserve(List& list) {
    if (list.lim < numDemes && !list.ResizeCarefully(numDemes)) throw std::bad_alloc();
  }

  void readDemeSizes();
  void readSamples();
  // The spectra are indexed by the pools of the sampled demes, 0 to P - 1:
  // a pool number left out would build no spectrum.
  void refuseGapInSFSPools();
  void readGrowthRates();
  void readMigrationMatrices();
  bool readEvents();  // true when an instantaneous bottleneck was read
  void readLoci(bool newStructures);
  // An event line of the file, with what its messages name.
  struct EventNote {
    FieldPlace newSize;  // the field of its new size
    THistoricalEvent ev;
  };
  std::vector<EventNote> eventNotes;
  // Whether a block line of this read gave the recombination rate and the
  // mutation rate, which later block lines may leave out.
  bool ratesGiven[2] = {false, false};
  int lociLine = 0;            // the line of the number of loci
  int lastBlockCountLine = 0;  // the block count of the last structure read
  int lastBlockCount = 0;
  int lastBlockLine = 0;       // the last block line read
  // Lines after the last block: blanks and comments only.
  void refuseLinesAfterTheLastBlock();
  int eventCount = 0;
  int eventCountLineNo = 0;
  // A new size of 0 ends a deme. A 0 that a template parameter gave (an
  // isInt parameter rounded to 0, say) is refused when the deme is certain
  // to hold lineages of the samples at that time; a 0 written in the file
  // is left to the engine, which ends the run if lineages remain there.
  void refuseEndOfDemeWithLineages();
  // A pulse of migrants into a deme without size moves nothing: the engine
  // leaves the migrants where they are.
  void refusePulsesIntoEmptyDemes();
  // FREQ blocks are spectra of the genealogies alone: a file that mixes
  // them with blocks of data sets would run one kind and drop the other.
  void refuseFreqMixedWithOtherBlocks();
  int firstFreqBlockLine = 0;   // the first FREQ block line
  int firstOtherBlockLine = 0;  // the first block line of another type
  std::string firstOtherBlockType;
  bool readStructure(int st);  // true when a block recombines
  // Inbreeding is simulated only without recombination.
  void refuseInbreedingWithRecombination();
  int firstInbredDeme = -1;   // the first deme with an inbreeding coefficient above 0
  int firstInbredLine = 0;    // its sample line
  // The steps of one block line: its data type, its fields (the marker
  // count returned), the block appended (true when it recombines).
  DataType blockType(my_string const& line, int st, int b);
  int readBlockFields(DataType type, int st, int b);  // the fields of currentLine
  bool appendBlock(int st, int b, DataType type, int numMarkers);
  // Total recombination rate and mixed data types of a structure.
  void sumStructureRates(int st);
  void echoBlock(std::ostream& os, const TBlock& b, bool toFile);
};

std::string ParReader::parameterOf(int line, std::string const& filledLine,
                                   std::string const& token) const {
  if (!fromTemplate || token.empty()) return "";
  // Values hold no line end: line k of the text is line k of the template
  // with its names replaced, field for field.
  const std::vector<std::string> filled = fieldsOf(filledLine);
  const std::vector<std::string> tpl = fieldsOf(cleaned(lineOfText(s.tplText, line)));
  if (filled.size() != tpl.size()) return "";
  for (size_t f = 0; f < filled.size(); ++f) {
    if (filled[f] != token) continue;
    std::vector<std::string> names;
    for (int k = 0; k < s.numParamNames && k < s.paramNames.count; ++k) {
      my_string const& name = s.paramNames.data[k];
      if (name.len <= 0) continue;
      const std::string n(name.str, static_cast<size_t>(name.len));
      if (tpl[f].find(n) != std::string::npos) names.push_back(n);
    }
    if (names.empty()) continue;
    std::string text = names.size() == 1 ? "parameter " : "parameters ";
    for (size_t k = 0; k < names.size(); ++k)
      text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + ("\"" + names[k] + "\"");
    return text;
  }
  return "";
}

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
    if (size < 0) failAtValue("the size of deme ", i, " (", lastToken, ") must be 0 or more");
    if (size >= maxDemeSize)
      failAtValue("the size of deme ", i, " (", lastToken, ") is above the largest deme size, ",
                  maxDemeSize, " gene copies");
    // Sizes are whole numbers of gene copies: a size below one would be
    // taken as 0, a deme that does not exist.
    if (size > 0 && size < 1)
      failAtValue("the size of deme ", i, " (", lastToken,
                  ") is below one gene copy: a deme holds 1 gene copy or more (0: no deme until "
                  "an event gives it a size)");
    s.demeSizes.Add(static_cast<long>(size));
    sizePlaces.push_back({lineNo, currentLine, lastToken});
    line.to_lower();
    int pool = -1;
    if (line.contains("sfspool")) {
      TSimSettings::foundSFSPool = true;
      // The pool number is the number after the keyword itself: another word
      // before it (say "haploid") must not be read in its place.
      const std::string text(line.str);
      std::istringstream after(text.substr(text.find("sfspool") + std::strlen("sfspool")));
      std::string poolText;
      if (!nextToken(after, poolText))
        failAtLine("the SFS pool of deme ", i, ": no pool number follows \"sfspool\": \"", line, "\"");
      const long long value = wholeNumberOf(poolText, "the SFS pool of deme ", i);
      if (value < -1 || value >= numDemes)
        failAtValue("the SFS pool of deme ", i, " must lie between -1 and ", numDemes - 1, ": \"",
                    line, "\"");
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
  auto isDemeLine = [](std::string const& line) {
    const std::vector<std::string> fields = fieldsOf(line);
    double x = 0;
    for (std::string const& f : fields) {
      std::string lower = f;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!tokenIsNumber(f, x) && lower != "sfspool") return false;
    }
    return !fields.empty();
  };
  skipHeaderAfterList(header, isDemeLine, "one ", listLine, " line too many: the file has ",
                      numDemes, numDemes == 1 ? " deme" : " demes", " (line ", demeCountLine, ")");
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
    // A sample is a number of gene copies: a fraction is a slip, never
    // rounded away.
    std::string sizeText;
    if (!nextToken(iss, sizeText)) failAtLine("the sample size of deme ", i, " is missing");
    const long long size = wholeNumberOf(sizeText, "the sample size of deme ", i);
    if (size < 0)
      failAtValue("the sample size of deme ", i, " (", sizeText, ") must be 0 or more");
    if (size > INT_MAX)
      failAtValue("the sample size of deme ", i, " (", sizeText, ") is above the largest sample, ",
                  INT_MAX, " gene copies");
    int n = static_cast<int>(size);
    if (static_cast<long long>(s.totalSampleSize) + n > INT_MAX)
      failAtValue("the total sample size exceeds ", INT_MAX, " gene copies");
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
    if (age < 0)
      failAtValue("the sample age of deme ", i, " (", lastToken, ") must be 0 or more generations");
    if (age >= 9.2e18)
      failAtValue("the sample age of deme ", i, " (", lastToken,
                  ") is above the largest time, 9.2e+18 generations");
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
        failAtValue("the inbreeding coefficient of deme ", i, " (", coef,
                   ") must lie between 0 and 1: \"", line, "\"");
      // Inbreeding pairs the genes of a sample into diploid individuals.
      if (coef > 0 && n % 2 != 0)
        failAtValue("deme ", i, " has an inbreeding coefficient of ", lastToken, " and an odd "
                    "sample of ", n, " genes: inbreeding pairs the genes of a sample into "
                    "diploid individuals, which needs an even sample: \"", line, "\"");
      if (coef > 0 && firstInbredDeme < 0) {
        firstInbredDeme = i;
        firstInbredLine = lineNo;
      }
      if (more(iss)) {
        std::string extra;
        nextToken(iss, extra);
        failAtLine("the sample line of deme ", i, " holds a fourth field, \"", extra,
                   "\": a sample line holds the sample size, the sample age and the inbreeding "
                   "coefficient: \"", line, "\"");
      }
    }
    s.inbreedingCoefs.Add(coef);
  }
  for (int i = 0; i < numDemes; ++i)
    if (s.inbreedingCoefs.data[i] > 0) TDemeCollection::isInbreeding = true;
  refuseGapInSFSPools();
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

void ParReader::refuseGapInSFSPools() {
  if (!TSimSettings::foundSFSPool || !(TSimSettings::compMAF || TSimSettings::compDAF)) return;
  std::vector<char> used(static_cast<size_t>(numDemes), 0);
  for (int d = 0; d < numDemes; ++d)
    if (s.sampleSizes.data[d] > 0 && TSimSettings::sfsPools[d] >= 0)
      used[static_cast<size_t>(TSimSettings::sfsPools[d])] = 1;
  int highest = -1;
  for (int p = 0; p < numDemes; ++p)
    if (used[static_cast<size_t>(p)]) highest = p;
  int missing = -1;
  for (int p = 0; p < highest && missing < 0; ++p)
    if (!used[static_cast<size_t>(p)]) missing = p;
  if (missing < 0) return;
  // The sampled deme of the next pool above the gap.
  int deme = -1;
  for (int q = missing + 1; q < numDemes && deme < 0; ++q)
    for (int d = 0; d < numDemes && deme < 0; ++d)
      if (s.sampleSizes.data[d] > 0 && TSimSettings::sfsPools[d] == q) deme = d;
  lineNo = sizePlaces[static_cast<size_t>(deme)].line;
  currentLine = sizePlaces[static_cast<size_t>(deme)].text;
  failAtLine("the SFS pools of the sampled demes leave out pool ", missing, ": deme ", deme,
             " is in pool ", TSimSettings::sfsPools[deme], ", and no deme with a sample is in pool ",
             missing, "; the pools of the sampled demes are numbered from 0 without a gap");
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
  if (m < 0) failAtValue("the number of migration matrices (", m, ") is negative");
  matrixCountLine = lineNo;
  TSimSettings::numMigMat = m;
  s.migrationMatrices.count = 0;

  // Every matrix holds N x N rates, allocated before its rows are read: a
  // file announcing more demes or matrices than memory can hold is refused
  // before the allocation, not left to the out-of-memory killer.
  const double matrixBytes = static_cast<double>(numDemes) * numDemes * sizeof(double);
  const double memory = physicalMemoryBytes();
  auto checkFits = [&](int count) {
    if (memory > 0 && (count + 1) * matrixBytes > memory)
      failAtLine(count, " migration matrices of ", numDemes, " x ", numDemes,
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
    if (k == 0)
      skipLine("the header of migration matrix ", k);
    else
      skipHeaderAfterList("the header of migration matrix ", allNumbers, "one row too many in migration matrix ",
                          k - 1, ": a matrix holds one row per deme (", numDemes, " demes, line ",
                          demeCountLine, ")");
    for (int r = 0; r < numDemes; ++r) {
      if (atEnd()) matrixEndsEarly(m, k, r, true);
      my_string line = cleanedLine("row ", r, " of migration matrix ", k);
      if (holdsNothing(line)) matrixEndsEarly(m, k, r, false);
      const int rates = static_cast<int>(fieldsOf(currentLine).size());
      // The first row of a matrix after the first: a line that is no row
      // of rates is most likely the line after the last matrix.
      if (r == 0 && k > 0 && !(rates == numDemes && allNumbers(currentLine)))
        failAtLine("\"", line, "\" stands where row 0 of migration matrix ", k,
                   " should, and it is no row of ", numDemes, " rates. The count of migration "
                   "matrices (line ", matrixCountLine, ") announces ", m,
                   " matrices; if the file holds ", k, ", that count is wrong");
      if (rates < numDemes)
        failAtLine("migration matrix ", k, ", row ", r, " holds ", rates,
                   rates == 1 ? " rate" : " rates", " for the ", numDemes, " demes: \"", line,
                   "\"");
      std::istringstream iss(line.str);
      for (int c = 0; c < numDemes; ++c) {
        const double rate =
            number(iss, "migration matrix ", k, ", row ", r, ": the rate to deme ", c);
        // A rate is a probability per generation; the diagonal is not used.
        if (r != c && (!isFinite(rate) || rate < 0 || rate > 1))
          failAtValue("migration matrix ", k, ", row ", r, ": the rate to deme ", c, " (", rate,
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

void ParReader::matrixEndsEarly(int m, int k, int r, bool fileEnds) {
  if (r == 0 && k > 0) {
    const int emptyLine = lineNo;
    lineNo = matrixCountLine;
    failAtLine(m, " migration matrices are announced here, but only ", k,
               k == 1 ? " matrix follows" : " matrices follow",
               fileEnds ? std::string(" before the end of the file")
                        : ": line " + std::to_string(emptyLine) + " holds no rate");
  }
  if (fileEnds) fail("the file ends before row ", r, " of migration matrix ", k);
  failAtLine("migration matrix ", k, " has ", r, r == 1 ? " row" : " rows",
             " before this line, which holds no rate: a matrix holds one row per deme (",
             numDemes, " demes, line ", demeCountLine, ")");
}

bool ParReader::readEvents() {
  skipHeaderAfterList("the header of the historical events", allNumbers,
                      numMatrices() == 0
                          ? std::string("no migration matrix is announced (line ") +
                                std::to_string(matrixCountLine) + ")"
                          : "one row too many in migration matrix " +
                                std::to_string(numMatrices() - 1) +
                                ": a matrix holds one row per deme (" + std::to_string(numDemes) +
                                " demes, line " + std::to_string(demeCountLine) + ")");
  my_string countLine = cleanedLine("the number of historical events");
  std::istringstream cs(countLine.str);
  const int e = countOf(cs, "the number of historical events");
  if (e < 0) failAtValue("the number of historical events (", e, ") is negative");
  // The count may be followed by words ("1 historical event"), not by
  // another number: a line of numbers here is a matrix row or an event line
  // that a count before left unread.
  std::string after;
  double x = 0;
  if (nextToken(cs, after) && tokenIsNumber(after, x)) {
    const size_t numbers = fieldsOf(currentLine).size();
    if (numMatrices() == 0 && allNumbers(currentLine) &&
        numbers == static_cast<size_t>(numDemes))
      failAtLine("\"", countLine, "\" stands where the number of historical events should: it "
                 "holds ", numDemes, " numbers, as a row of a migration matrix, but the count of "
                 "migration matrices (line ", matrixCountLine, ") is 0 and announces none");
    failAtLine("the number of historical events is followed by another number, \"", after,
               "\": \"", countLine, "\"");
  }
  s.numEvents = e;
  const int eventCountLine = lineNo;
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
    // An indented event line is read as the same line without its indent.
    const std::string text = raw.len > 0 ? std::string(raw.str, raw.len) : std::string();
    const size_t indent = std::min(text.find_first_not_of(" \t"), text.size());
    const std::string unindented = text.substr(indent);
    currentLine = cleaned(unindented);
    if (!checkEventFields(my_string(unindented.c_str()), j)) listEndsEarly(events, j - 1, false);
    std::istringstream evLine(unindented);
    evLine >> ev;
    {
      const std::vector<std::string> fields = fieldsOf(currentLine);
      eventNotes.push_back({{lineNo, currentLine, fields[4]}, ev});
    }
    auto eventError = [&](auto const&... why) { failAtLine("event no.", j, ": ", why...); };
    if (ev.source < 0 || ev.source >= numDemes)
      eventError("source deme ", ev.source, " does not exist (demes 0 to ", numDemes - 1, ")");
    if (ev.sink < 0 || ev.sink >= numDemes)
      eventError("sink deme ", ev.sink, " does not exist (demes 0 to ", numDemes - 1, ")");
    if (!ev.keepMigrMat && (ev.newMigrMat < 0 || ev.newMigrMat >= numMatrices))
      eventError("migration matrix ", ev.newMigrMat, " does not exist (matrices 0 to ",
                 numMatrices - 1, ")");
    if (!isFinite(ev.migrants) || !isFinite(ev.newSize) || !isFinite(ev.newGrowthRate))
      eventError("migrants, new size and growth rate must be finite numbers");
    if (ev.instBot && ev.absoluteResize)
      eventError("\"instbot\" and \"absoluteResize\" cannot be on one event: with instbot the "
                 "new-size field is the intensity of a bottleneck, with absoluteResize a size in "
                 "gene copies");
    if (ev.instBot) {
      if (ev.source != ev.sink)
        failAtLine("event no.", j, " (instantaneous bottleneck): source (", ev.source,
                   ") and sink (", ev.sink, ") are different: a bottleneck acts on one deme, "
                   "named as both source and sink");
      if (ev.newSize <= 0)
        eventError("the intensity of the instantaneous bottleneck (", ev.newSize,
                   ") must be above 0");
      bottleneck = true;
    } else if (ev.newSize < 0) {
      eventError("the new size (", ev.newSize, ") is negative",
                 valueOf(parameterOf(eventNotes.back().newSize)));
    } else if (ev.absoluteResize && ev.newSize > 0 && ev.newSize < 1) {
      eventError("the new absolute size (", ev.newSize,
                 ") is below one gene copy: a deme holds 1 gene copy or more (0 ends it)",
                 valueOf(parameterOf(eventNotes.back().newSize)));
    }
    s.events.Add(ev);
    if (ev.newGrowthRate != 0) TSimSettings::isPopGrowthInParFile = true;
  }
  s.numEvents = s.events.count;
  s.demes.numEvents = s.events.count;
  eventCount = e;
  eventCountLineNo = eventCountLine;
  refuseEndOfDemeWithLineages();
  refusePulsesIntoEmptyDemes();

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

void ParReader::refuseEndOfDemeWithLineages() {
  // Lineages leave a deme only through events and migration: a deme that no
  // matrix lets lineages leave keeps the lineages of its sample until an
  // event moves all of them out.
  std::vector<char> canLeave(static_cast<size_t>(numDemes), 0);
  for (int k = 0; k < s.migrationMatrices.count; ++k) {
    TMigrationMatrix const& m = s.migrationMatrices.data[k];
    for (int r = 0; r < numDemes && r < m.size; ++r)
      for (int c = 0; c < numDemes && c < m.size; ++c)
        if (r != c && m.rows[r][c] != 0) canLeave[static_cast<size_t>(r)] = 1;
  }
  // Samples enter first, then the events of the file, in time order (events
  // of the same time in file order).
  struct Step {
    int64_t time;
    int order;
    int deme;     // a sample entering, or -1
    int event;    // index into eventNotes, or -1
  };
  std::vector<Step> steps;
  for (int d = 0; d < numDemes; ++d)
    if (s.sampleSizes.data[d] > 0)
      steps.push_back({static_cast<int64_t>(s.sampleAges.data[d]), static_cast<int>(steps.size()),
                       d, -1});
  for (size_t k = 0; k < eventNotes.size(); ++k)
    steps.push_back({eventNotes[k].ev.time, static_cast<int>(steps.size()), -1,
                     static_cast<int>(k)});
  std::stable_sort(steps.begin(), steps.end(),
                   [](Step const& a, Step const& b) { return a.time < b.time; });
  // holds[d]: deme d is certain to hold a lineage.
  std::vector<char> holds(static_cast<size_t>(numDemes), 0);
  for (Step const& st : steps) {
    if (st.deme >= 0) {
      if (!canLeave[static_cast<size_t>(st.deme)]) holds[static_cast<size_t>(st.deme)] = 1;
      continue;
    }
    EventNote const& note = eventNotes[static_cast<size_t>(st.event)];
    THistoricalEvent const& ev = note.ev;
    const size_t from = static_cast<size_t>(ev.source), to = static_cast<size_t>(ev.sink);
    if (ev.instBot) continue;
    if (from != to && ev.migrants > 0) {
      if (ev.migrants >= 1 && holds[from] && !canLeave[to]) holds[to] = 1;
      holds[from] = 0;
    }
    if (ev.newSize != 0) continue;
    const std::string names = holds[to] ? parameterOf(note.newSize) : std::string();
    if (!names.empty()) {
      lineNo = note.newSize.line;
      currentLine.clear();
      failAtLine("historical event ", st.event + 1, " ends deme ", ev.sink, " at generation ",
                 ev.time, " (its new size is 0, the value of ", names,
                 " of the template), but lineages of the samples are "
                 "certain to be in deme ", ev.sink, " then: a deme can end only once its lineages "
                 "have left it");
    }
    holds[to] = 0;
  }
}

void ParReader::refusePulsesIntoEmptyDemes() {
  std::vector<double> size(static_cast<size_t>(numDemes));
  for (int d = 0; d < numDemes; ++d) size[static_cast<size_t>(d)] = s.demeSizes.data[d];
  std::vector<size_t> order(eventNotes.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return eventNotes[a].ev.time < eventNotes[b].ev.time;
  });
  // Events of the same time apply in file order, each moving its migrants
  // before it resizes its sink.
  for (size_t k : order) {
    THistoricalEvent const& ev = eventNotes[k].ev;
    if (ev.instBot) continue;
    const size_t sink = static_cast<size_t>(ev.sink);
    if (ev.source != ev.sink && ev.migrants > 0 && size[sink] == 0) {
      lineNo = eventNotes[k].newSize.line;
      currentLine = eventNotes[k].newSize.text;
      failAtLine("historical event ", k + 1, " sends migrants from deme ", ev.source,
                 " into deme ", ev.sink, " at generation ", ev.time, ", but deme ", ev.sink,
                 " has no size then, and the migrants would stay in deme ", ev.source,
                 ": give deme ", ev.sink, " a size by an event of the same time or earlier, "
                 "written before this one");
    }
    size[sink] = ev.absoluteResize ? ev.newSize : ev.newSize * size[sink];
  }
}

void ParReader::refuseFreqMixedWithOtherBlocks() {
  if (firstFreqBlockLine == 0 || firstOtherBlockLine == 0) return;
  lineNo = std::max(firstFreqBlockLine, firstOtherBlockLine);
  currentLine.clear();
  failAtLine("a FREQ block and a ", firstOtherBlockType, " block (lines ",
             std::min(firstFreqBlockLine, firstOtherBlockLine), " and ", lineNo,
             ") are in one file: FREQ data are expected spectra of the genealogies alone and "
             "make no data set, so a file with FREQ blocks holds FREQ blocks only");
}

void ParReader::readLoci(bool newStructures) {
  skipHeaderAfterList("the header of the number of loci", isEventLine,
                      "one event line too many: the count of historical events (line ",
                      eventCountLineNo, ") announces ", eventCount,
                      eventCount == 1 ? " event" : " events");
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
  lociLine = lineNo;
  // A run of no chromosome writes data sets without a site.
  if (loci < 1)
    failAtValue("the number of loci (", loci, ") must be at least 1: \"", line, "\"");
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
  if (st == 0)
    skipLine("the header of chromosome structure ", st + 1);
  else
    skipHeaderAfterList("the header of chromosome structure " + std::to_string(st + 1),
                        isBlockLine, "one block line too many in chromosome structure ", st,
                        ": its block count (line ", lastBlockCountLine, ") announces ",
                        lastBlockCount, lastBlockCount == 1 ? " block" : " blocks");
  my_string countLine = cleanedLine("the number of blocks of chromosome structure ", st + 1);
  std::istringstream cs(countLine.str);
  const int numBlocks = countOf(cs, "the number of blocks of chromosome structure ", st + 1);
  const ListCount blockList =
      ListCount{lineNo, numBlocks, "linkage block", "linkage blocks", "block", "block"};
  lastBlockCountLine = lineNo;
  lastBlockCount = numBlocks;
  s.numBlocks[st] = numBlocks;
  if (numBlocks < 1)
    failAtValue("chromosome structure ", st + 1, " must have at least one linkage block (",
                numBlocks, " given)");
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
    if (type == FREQ && firstFreqBlockLine == 0) firstFreqBlockLine = lineNo;
    if (type != FREQ && firstOtherBlockLine == 0) {
      firstOtherBlockLine = lineNo;
      std::istringstream words(currentLine);
      words >> firstOtherBlockType;
    }
    const int numMarkers = readBlockFields(type, st, b);
    totalMarkers += numMarkers;
    if (totalMarkers > INT_MAX)
      failAtLine("chromosome structure ", st + 1, " has more than ", INT_MAX, " markers");
    if (appendBlock(st, b, type, numMarkers)) recombines = true;
  }
  lastBlockLine = lineNo;
  sumStructureRates(st);
  return recombines;
}

void ParReader::refuseLinesAfterTheLastBlock() {
  while (!atEnd()) {
    my_string line;
    line.read_line_and_remove_comments(in);
    ++lineNo;
    if (holdsNothing(line)) continue;
    currentLine = line.str;
    const int structures = s.numChromStructures;
    if (isBlockLine(currentLine))
      failAtLine("the block line \"", line, "\" follows the last block of chromosome structure ",
                 structures, ": its block count (line ", lastBlockCountLine, ") announces ",
                 lastBlockCount, lastBlockCount == 1 ? " block" : " blocks");
    failAtLine("\"", line, "\" follows the last block of the file (line ", lastBlockLine,
               "), where only blank lines and comments may stand: the loci line (line ", lociLine,
               ") announces ", structures,
               structures == 1 ? " chromosome structure" : " chromosome structures");
  }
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

int ParReader::readBlockFields(DataType type, int st, int b) {
  auto where = [&]() {
    return std::string("block ") + std::to_string(b + 1) + " of chromosome structure " +
           std::to_string(st + 1);
  };
  // The fields as written: messages show them so; keywords are taken in
  // any case.
  const std::string line = currentLine;
  std::istringstream iss(line);
  auto upper = [](std::string w) {
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  };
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
        failAtValue(where(), ": ",
                    decimalTextProblem(DecimalText::TOO_LARGE, token,
                                       static_cast<double>(std::numeric_limits<V>::max())));
      dst = static_cast<V>(v);
    } else {
      dst = static_cast<V>(numberOf(token, where()));
    }
  };
  std::string keyword;
  ok = static_cast<bool>(iss >> keyword);
  // The marker count and the two rates are the fields every data type
  // needs. A rate left out keeps the value of an earlier block line of the
  // file; without one it is a slip, not a rate of 0.
  long long markers = 0;
  take(markers);
  if (!ok) failAtLine(where(), ": the number of markers is missing: \"", line, "\"");
  take(s.blockRecRate);
  const bool recGiven = ok;
  take(s.blockMutRate);
  const bool mutGiven = ok;
  if ((!recGiven && !ratesGiven[0]) || (!mutGiven && !ratesGiven[1]))
    failAtLine(where(), ": the ",
               !recGiven ? "recombination rate and the mutation rate are" : "mutation rate is",
               " missing, and no block line before gives ", !recGiven ? "them" : "it",
               ": a block line holds the data type, the number of markers, the recombination "
               "rate and the mutation rate: \"", line, "\"");
  ratesGiven[0] = ratesGiven[0] || recGiven;
  ratesGiven[1] = ratesGiven[1] || mutGiven;
  if (type == MICROSAT) {
    s.blockGeomParam = 0;
    s.blockRangeConstraint = 0;
    take(s.blockGeomParam);
    // A geometric parameter p gives steps of k repeats with probability
    // (1 - p) p^(k-1): 0 is the stepwise model, and p must stay below 1.
    if (ok && !(s.blockGeomParam >= 0 && s.blockGeomParam < 1))
      failAtValue(where(), ": the geometric parameter (", lastToken,
                  ") must lie between 0 (stepwise mutations) and 1, 1 excluded: \"", line, "\"");
    int range = 0;
    take(range);
    if (ok && range < 0)
      failAtValue(where(), ": the range constraint (", range,
                  ") is a number of allele states and must be 0 or more (0 or 1: no "
                  "constraint): \"", line, "\"");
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
      word = upper(word);
      // The word after the mutation rate is taken when it holds OUTEXP;
      // a misspelt OUTEXP there or after it would silently drop the
      // expected spectrum.
      if (word.find("OUTEXP") != std::string::npos)
        s.isOutExpSFS = true;
      else
        refuseMisspeltKeyword(word, {"OUTEXP"}, where(), false);
      while (!s.isOutExpSFS && iss >> word) {
        word = upper(word);
        if (editDistance(word, "OUTEXP") <= 2 || word.find("OUTEXP") != std::string::npos)
          failAtLine(where(), ": \"", word,
                     "\" is taken as the keyword \"OUTEXP\" only right after the mutation rate");
      }
    }
  }

  // A number after the last field of the data type is read by nothing: it
  // would be dropped without a word.
  {
    const char* fieldNames = type == MICROSAT ? "the number of markers, the recombination rate, "
                                                "the mutation rate, the geometric parameter and "
                                                "the range constraint"
                             : type == DNA ? "the number of markers, the recombination rate, the "
                                             "mutation rate and the transition rate"
                                           : "the number of markers, the recombination rate and "
                                             "the mutation rate";
    const size_t numberFields = type == MICROSAT ? 5 : type == DNA ? 4 : 3;
    const std::vector<std::string> fields = fieldsOf(line);
    double x = 0;
    for (size_t f = numberFields + 1; f < fields.size(); ++f)
      if (tokenIsNumber(fields[f], x))
        failAtLine(where(), ": the number \"", fields[f], "\" follows the last field of the "
                   "block line, where nothing reads it; after its data type a ",
                   fields[0], " block line holds ", fieldNames, ": \"", line, "\"");
  }
  if (markers < 1 || markers > INT_MAX) {
    lastToken = fieldsOf(currentLine).size() > 1 ? fieldsOf(currentLine)[1] : "";
    failAtValue(where(), ": the number of markers must be at least 1 and at most ", INT_MAX,
                ": \"", line, "\"");
  }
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
  while (!fields.empty() && fields.back().empty()) fields.pop_back();
  // The seven fields come first; the words of an event take no field of
  // theirs and follow them. A missing field is a slip, never a 0.
  int numFields = 0;
  for (std::string const& f : fields) {
    std::string lower = f;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "instbot" || lower == "absoluteresize") {
      if (numFields < 7)
        failAtLine("historical event ", j, ": \"", f, "\" stands in field ", numFields + 1,
                   ", where the ", names[numFields], " is read: the words \"instbot\" and "
                   "\"absoluteResize\" follow the seven fields of the event");
      continue;
    }
    ++numFields;
  }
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
  if (numFields < 7) {
    std::string missing;
    for (int f = numFields; f < 7; ++f)
      missing += std::string(f == numFields ? "" : f == 6 ? " and " : ", ") + names[f];
    failAtLine("historical event ", j, " holds ", numFields, numFields == 1 ? " field" : " fields",
               ", and an event line needs seven: time, source deme, sink deme, migrants, new "
               "size, new growth rate and new migration matrix (", missing,
               7 - numFields == 1 ? " is" : " are", " missing)");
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
    // A comment may follow the count without a blank ("3#demes"), as on
    // every other line; the rest of the line is not read.
    token = withoutComment(token);
    if (token.empty()) failAtLine("the number of demes is missing: the line holds a comment only");
    currentLine = token;
    double x = 0;
    if (!tokenIsNumber(token, x))
      failAtLine("the number of demes cannot be read: \"", token, "\" is not a number");
    const long long n = wholeNumberOf(token, "the number of demes");
    if (n < 1) failAtValue("the number of demes (", n, ") must be at least 1");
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
    refuseLinesAfterTheLastBlock();
    refuseFreqMixedWithOtherBlocks();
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
  ParReader reader(*this, in, true, shownName.str, true);
  return reader.read(true);
}

int TSimSettings::readParFileFromString(bool newStructures, int run) {
  (void)run;
  std::istringstream in(parText);
  const char* name = generatedParFileName.len > 0 ? generatedParFileName.str : "";
  ParReader reader(*this, in, false, name, true);
  return reader.read(newStructures);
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

// Command line and run file of brindlemoor.
#include "settings/commandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/UniqueRandom.h"
#include "core/anyoption.h"
#include "core/inputText.h"
#include "core/public.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

bool consoleOutput = runWideDefaults::consoleOutput;
bool OUTPUT_KORVANEL = runWideDefaults::outputKorvanel;
bool OUTPUT_DNA_AS_SNP = false;
char** newArg = nullptr;

namespace {

const int MAX_BATCHES = 100;
const int MAX_THREADS = 100;

// One usage entry: the first line carries the short and long forms and the
// colon in column 26; every further line starts with 27 blanks.
void addEntry(std::vector<std::string>& lines, const char* shortForm, const char* longForm,
              std::initializer_list<const char*> text) {
  std::string first = shortForm ? std::string(" -") + shortForm + "  " : std::string(6, ' ');
  if (!shortForm && !longForm) first = "";
  first += longForm ? longForm : "";
  if (first.size() < 25) first.append(25 - first.size(), ' ');
  bool isFirst = true;
  for (const char* t : text) {
    if (isFirst)
      lines.push_back(first + ": " + t);
    else
      lines.push_back(std::string(27, ' ') + t);
    isFirst = false;
  }
}

std::vector<std::string> buildUsage() {
  std::vector<std::string> u;
  u.push_back("");
  u.push_back(versionBanner());
  u.push_back("");
  u.push_back("Usage:");
  u.push_back("");
  addEntry(u, "h", "--help", {"prints this help "});
  addEntry(u, "v", "--version", {"prints the version of the program"});
  addEntry(u, "i", "--ifile test.par", {"name of parameter file"});
  addEntry(u, "n", "--numsims 1000",
           {"number of simulations to perform", "Also applies for parameter estimation"});
  addEntry(u, "t", "--tplfile test.tpl",
           {"name of template parameter file (optional)",
            "A parameter file is written from it for every", "parameter set (with -e, -f or -F)"});
  addEntry(
      u, "f", "--dfile test.def",
      {"name of parameter definition file (optional)", "Each row of values is one parameter set"});
  addEntry(u, "F", "--dFile test.def",
           {"same as -f, but only simple parameters are read",
            "from the file; complex ones are recomputed", "from the estimation file (needs -e)"});
  addEntry(u, "e", "--estfile test.est",
           {"name of parameter prior definition file (optional)",
            "Parameter values are drawn from its priors,", "or searched within its ranges (-M)"});
  addEntry(
      u, "E", "--numest 10",
      {"number of parameter sets drawn from the priors", "Each set is one iteration of the run"});
  addEntry(u, "g", "--genotypic", {"generates Korvanel genotypic data (default: haplotypic)"});
  addEntry(u, "p", "--phased", {"generates Korvanel phased data (default: unphased)"});
  addEntry(u, "s", "--dnatosnp 2000",
           {"writes DNA as SNP data; the value is the maximum",
            "number of SNPs to output (0: all polymorphic sites)",
            "Other data types are written unchanged"});
  addEntry(u, "S", "--allsites", {"writes all sites of DNA sequences, monomorphic ones too"});
  addEntry(u, "I", "--inf", {"generates DNA mutations under the infinite-site model"});
  addEntry(u, "d", "--dsfs", {"computes the derived-allele site frequency spectrum"});
  addEntry(u, "m", "--msfs", {"computes the minor-allele site frequency spectrum"});
  addEntry(u, "j", "--jobs",
           {"writes one simulated or bootstrapped SFS per file,", "each in its own directory"});
  addEntry(u, "b", "--numboot 50",
           {"number of bootstrap replicates of each data set", "Default value is 0"});
  addEntry(u, "H", "--header", {"no effect, kept for compatibility"});
  addEntry(u, "q", "--quiet", {"minimal messages on the console"});
  addEntry(u, "T", "--tree", {"writes the genealogies to NEXUS tree files"});
  const std::string keepDefault =
      "Default value is " + std::to_string(TSimSettings::numPolSitesToKeepInMemory);
  addEntry(u, "k", "--keep 100000",
           {"number of polymorphic sites kept in memory before",
            "they are written to temporary files", keepDefault.c_str()});
  addEntry(
      u, "r", "--seed 1234",
      {"seed of the random-number generator", "Default: taken from the process id and the clock"});
  addEntry(u, "x", "--nokoroutput", {"does not generate Korvanel output"});
  addEntry(u, "G", "--indgenot", {"generates a table of individual genotypes"});
  addEntry(u, "M", "--maxlhood",
           {"estimates parameters by maximum composite likelihood",
            "from the site frequency spectrum", "(needs -t and -e, and FREQ data)"});
  addEntry(u, "L", "--numloops 20",
           {"number of ECM cycles of the maximisation", "Default value is 20"});
  addEntry(u, "l", "--minnumloops 10",
           {"number of ECM cycles run with monomorphic sites", "and with reference parameters",
            "Default value is that of -L"});
  addEntry(u, "C", "--minSFSCount 1",
           {"minimum observed SFS count taken into account",
            "in likelihood computations. Default value is 1"});
  addEntry(u, "0", "--removeZeroSFS",
           {"does not take monomorphic sites into account", "in likelihood computations"});
  addEntry(u, "a", "--ascDeme 0", {"deme of SNP ascertainment (0-based)"});
  const std::string ascSizeDefault =
      "Default value is " + std::to_string(TSimSettings::ascertainedSize);
  addEntry(u, "A", "--ascSize 2",
           {"number of gene copies of the ascertainment panel", ascSizeDefault.c_str()});
  addEntry(u, "u", "--multiSFS",
           {"computes the multidimensional SFS over all demes", "(ignored with -P)"});
  addEntry(u, "w", "--brentol 0.01",
           {"tolerance of the Brent maximisation,", "between 1e-5 and 0.1. Default value is 0.01"});
  addEntry(u, "c", "--cores 1",
           {"number of threads (0: let the system choose)", "at most the number of batches",
            "Default value is 1"});
  addEntry(u, "B", "--numBatches 12",
           {"number of batches of simulations, from 1 to 100", "Default value is 12"});
  addEntry(u, "P", "--pooledsfs",
           {"computes the SFS of all samples pooled together", "instead of one SFS per deme"});
  addEntry(u, nullptr, "--recordMRCA",
           {"records the time of the most recent common", "ancestor of every genealogy"});
  addEntry(u, nullptr, "--foldedSFS",
           {"computes minor-allele spectra by folding", "derived-allele spectra"});
  addEntry(u, nullptr, "--logprecision 23",
           {"number of bits of the fast logarithm tables,", "from 10 to 23. Default value is 23"});
  addEntry(u, nullptr, "--initValues f.pv", {"file of initial parameter values"});
  addEntry(u, nullptr, "--nosingleton", {"does not use singletons in SFS computations"});
  addEntry(u, "R", "--repetition 10",
           {"number of repetitions of a parameter file", "(not with -t: use -E instead)"});
  addEntry(u, nullptr, "--ASM",
           {"corrects for ancestral state mis-identification",
            "in derived-allele spectra (with -M and -d)"});
  addEntry(u, nullptr, "--pureSMC",
           {"recombination under the strict sequentially Markov",
            "coalescent (SMC) instead of SMC', the default"});
  addEntry(u, nullptr, "--SMC2",
           {"four-gamete test (-4) only: recombinants of its",
            "second tree may join discarded branches"});
  addEntry(u, "4", "--F4GT", {"computes the four-gamete test distribution"});
  addEntry(u, nullptr, "--testValue 0.5", {"for the program's own tests only"});
  addEntry(u, nullptr, "--randParam 100",
           {"number of random parameter sets whose", "likelihood is estimated (needs -t and -e)"});
  // The last entry keeps its colon one column further right.
  u.push_back(
      " -Z                       : performs a single likelihood estimation with current "
      "tpl and est file");
  return u;
}

// A value of an option, by its letter or by its long name; null when absent.
const char* valueOf(AnyOption& opt, char c) { return opt.getValue(c); }
const char* valueOf(AnyOption& opt, const char* name) { return opt.getValue(name); }

// A whole number, written as an integer or in decimal form with a zero
// fraction ("2", "2.0", "2."): job scripts that compute counts in floating
// point write the latter. The value is then read by strtol or strtod, both
// of which stop at the point.
bool passesIntegerTest(const char* v) {
  if (!v) return false;
  std::string text(v);
  const size_t point = text.find('.');
  if (point != std::string::npos) {
    if (text.find_first_not_of('0', point + 1) != std::string::npos) return false;
    text.erase(point);
  }
  return isInteger(text);
}

// Base-10 conversion into a long; saturates at the long range.
long toLong(const char* v) { return std::strtol(v, nullptr, 10); }

// "Integer" options: the base-10 value taken as a 32-bit signed int (its low
// 32 bits).
int toInt32(const char* v) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long>(toLong(v))));
}

// A long brought into the int range.
int clampToInt(long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void usage(AnyOption& opt) { opt.printUsage(); }

// The kind of number an option's value must be.
enum class NumberKind { Whole, Any };

// The whole text is a finite decimal number: digits, a sign, a point and an
// exponent only (no blanks, "inf", "nan" or hexadecimal forms).
bool isDecimalNumber(const char* v) {
  if (!v || !*v) return false;
  if (std::strspn(v, "0123456789+-.eE") != std::strlen(v)) return false;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return end != v && *end == '\0' && std::isfinite(d);
}

// The option as the user may write it, for messages: "-r (--seed)", or the
// long name alone for an option without a letter.
std::string optionLabel(char letter, const char* longName) {
  if (letter == 0) return std::string("--") + longName;
  return std::string("-") + letter + " (--" + longName + ")";
}

// A value that is not a number where one is needed is refused, naming the
// option and the value: read as 0, it would run with a value nobody asked
// for. True when the value may be used.
bool acceptNumber(const char* value, NumberKind kind, char letter, const char* longName) {
  const bool ok = kind == NumberKind::Whole ? passesIntegerTest(value) : isDecimalNumber(value);
  if (ok) return true;
  std::cerr << "Invalid value \"" << value << "\" for option " << optionLabel(letter, longName)
            << (kind == NumberKind::Whole ? ": a whole number is needed" : ": a number is needed")
            << ". Aborting program." << std::endl;
  return false;
}

// A count given to an option: a whole number of at least `least`. A
// fraction or a value below would be adjusted into one nobody asked for
// (-c 1.5 into one thread, -L 0 into 20 cycles), so either is refused,
// naming the option and the value. True with the value in `out`.
bool acceptCount(const char* value, long least, char letter, const char* longName, long& out) {
  if (passesIntegerTest(value)) {
    out = toLong(value);
    if (out >= least) return true;
  }
  std::cerr << "Invalid value \"" << value << "\" for option " << optionLabel(letter, longName)
            << ": a whole number of " << least << " or more is needed. Aborting program."
            << std::endl;
  return false;
}

// A named pipe passes without being opened: opening it here would wait for
// its writer, and its text is read once, by its reader.
bool canOpen(const my_string& name) {
  struct stat st;
  if (name.len > 0 && stat(name.str, &st) == 0 && S_ISFIFO(st.st_mode)) return true;
  std::ifstream f(name.str);
  bool ok = static_cast<bool>(f);
  f.close();
  return ok;
}

// The likelihood file of FREQ runs: inside the output directory, named after
// the base name of the given file without its extension.
my_string lhoodFileNameFor(const my_string& runFile, const my_string& nameSource) {
  my_string dir = runFile;
  dir.remove_extension();
  dir.remove_path();
  my_string base = nameSource;
  base.remove_extension();
  base.remove_path();
  my_string out = dir;
  out += (char*)"/";
  out += base;
  out += (char*)".lhoods";
  return out;
}

}  // namespace

std::string versionBanner() {
  char buf[128];
  std::snprintf(buf, sizeof buf, "brindleMoor%s (ver %s.%s.%s - %s)", "3", "3", "7", "5",
                "15.12.21");
  return buf;
}

const std::string* usageLines(int* count) {
  static const std::vector<std::string> lines = buildUsage();
  if (count) *count = static_cast<int>(lines.size());
  return lines.data();
}

void registerOptions(AnyOption& opt) {
  int n = 0;
  const std::string* lines = usageLines(&n);
  for (int i = 0; i < n; ++i) opt.addUsage(lines[i].c_str());

  opt.setFlag("removeZeroSFS", '0');
  opt.setOption("ascDeme", 'a');
  opt.setOption("ascSize", 'A');
  opt.setOption("numBatches", 'B');
  opt.setOption("cores", 'c');
  opt.setOption("minSFSCount", 'C');
  opt.setFlag("dsfs", 'd');
  opt.setOption("estfile", 'e');
  opt.setOption("numest", 'E');
  opt.setOption("dfile", 'f');
  opt.setOption("dFile", 'F');
  opt.setFlag("genotypic", 'g');
  opt.setFlag("help", 'h');
  opt.setFlag("header", 'H');
  opt.setOption("ifile", 'i');
  opt.setFlag("inf", 'I');
  opt.setFlag("jobs", 'j');
  opt.setOption("keep", 'k');
  opt.setOption("minnumloops", 'l');
  opt.setOption("numloops", 'L');
  opt.setFlag("msfs", 'm');
  opt.setFlag("maxlhood", 'M');
  opt.setOption("numsims", 'n');
  opt.setOption("maxnumsims", 'N');
  opt.setFlag("phased", 'p');
  opt.setFlag("quiet", 'q');
  opt.setOption("repetition", 'R');
  opt.setOption("seed", 'r');
  opt.setOption("dnatosnp", 's');
  opt.setFlag("allsites", 'S');
  opt.setOption("tplfile", 't');
  opt.setFlag("tree", 'T');
  opt.setFlag("multiSFS", 'u');
  opt.setFlag("version", 'v');
  opt.setOption("brentol", 'w');
  opt.setFlag("nokoroutput", 'x');
  opt.setFlag("indgenot", 'G');
  opt.setFlag("pooledsfs", 'P');
  opt.setOption("numboot", 'b');
  opt.setFlag("foldedSFS");
  opt.setOption("logprecision");
  opt.setFlag("nosingleton");
  opt.setOption("initValues");
  opt.setFlag("recordMRCA");
  opt.setFlag("ASM");
  opt.setFlag("pureSMC");
  opt.setFlag("SMC2");
  opt.setFlag("F4GT", '4');
  opt.setOption("testValue");
  opt.setOption("randParam");
  opt.setFlag('Z');
}

std::string currentDirectory() {
  std::vector<char> buf(256);
  while (true) {
    if (getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

int assignNewCmdLine(const my_string& line, int& argc, char**& argv) {
  std::vector<std::string> words;
  std::istringstream in(std::string(line.str, line.len));
  std::string w;
  while (in >> w)
    if (!w.empty()) words.push_back(w);

  const char* progName = (argc > 0 && argv && argv[0]) ? argv[0] : "brindlemoor";
  char** v = new char*[words.size() + 1];
  v[0] = new char[std::strlen(progName) + 1];
  std::strcpy(v[0], progName);
  for (size_t i = 0; i < words.size(); ++i) {
    v[i + 1] = new char[words[i].size() + 1];
    std::strcpy(v[i + 1], words[i].c_str());
  }
  newArg = v;
  argv = newArg;
  argc = static_cast<int>(words.size()) + 1;
  if (words.empty()) {
    std::cerr << "No options specified on command line" << std::endl;
    return 0;
  }
  return 1;
}

void releaseNewCmdLine(int argc) {
  if (!newArg) return;
  for (int i = 0; i < argc; ++i) delete[] newArg[i];
  delete[] newArg;
  newArg = nullptr;
}

namespace {

// Replaces an empty command line by the run file. Returns CMDLINE_GO_ON or an
// exit status.
int readRunFile(AnyOption& opt, int& argc, char**& argv, const std::string& currentDir) {
  std::cout << "brm was launched without any argument: attempting to read file \"brm_run.txt\""
            << std::endl;
  std::string text;
  const FileRead read = readBoundedFile("brm_run.txt", text);
  if (read != FileRead::OK) {
    if (read == FileRead::CANNOT_OPEN)
      std::cerr << "Unable to find file \"brm_run.txt\" in current directory(" << currentDir
                << ")" << std::endl;
    else
      std::cerr << fileReadMessage(read, "brm_run.txt") << std::endl;
    usage(opt);
    return 1;
  }
  // The run file is cut into lines as the other input files are (a
  // byte-order mark and the CR of CR-LF line ends are no part of them); the
  // folder is the first line without the blanks around it.
  TInputLines lines(std::move(text));
  std::string pathLine, optionLine;
  lines.next(pathLine);
  lines.next(optionLine);
  auto trimmed = [](std::string const& line) {
    std::size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && isWordSeparator(line[e - 1])) --e;
    return line.substr(b, e - b);
  };
  my_string path(trimmed(pathLine).c_str()), options(trimmed(optionLine).c_str());
  std::cout << "\"brm_run.txt\" contains" << std::endl;
  std::cout << "   Path: " << path << "\n";
  std::cout << "   Command line options: " << options << "\n";
  if (path.len == 0) {
    std::cerr << "  No path specified in file \"brm_run.txt\"" << std::endl;
    usage(opt);
    return 1;
  }
  if (chdir(path.str) != 0) {
    std::cerr << "\nUnable to find path \n"
              << path << " \n specified in file \"brm_run.txt\"" << std::endl;
    return 1;
  }
  if (!assignNewCmdLine(options, argc, argv)) {
    usage(opt);
    return 1;
  }
  return CMDLINE_GO_ON;
}

// An option the parser does not know is most likely a misspelt one: the run
// is refused, naming every such option, rather than run without it. A stray
// argument that is not an option is only warned about.
int refuseUnknownOptions(AnyOption& opt) {
  bool unknown = false;
  for (int i = 0; i < opt.numUnknownArgs(); ++i) {
    const char* a = opt.unknownArg(i);
    if (a[0] != '-') continue;
    std::cerr << "Unknown option \"" << a << "\"" << std::endl;
    unknown = true;
  }
  if (unknown) {
    std::cerr << "The options are listed by \"brindlemoor --help\". Aborting program."
              << std::endl;
    return 1;
  }
  for (int i = 0; i < opt.numUnknownArgs(); ++i)
    std::cerr << "Warning: unexpected argument \"" << opt.unknownArg(i) << "\" ignored"
              << std::endl;
  return CMDLINE_GO_ON;
}

// A long option written with one dash ("-tree", "-seed 5") is read by the
// parser as letters with a glued value ("-t ree"): it would run with other
// options than the user wrote. Refused, naming the long option.
int refuseOneDashLongOptions(AnyOption& opt) {
  const auto& words = opt.oneDashLongWords();
  for (const auto& w : words)
    std::cerr << "Option \"" << w.word << "\" has one dash: did you mean --" << w.longName
              << "? A long option takes two dashes; one dash starts one-letter options."
              << std::endl;
  if (words.empty()) return CMDLINE_GO_ON;
  std::cerr << "Aborting program." << std::endl;
  return 1;
}

// An option given twice would run with the last value and ignore the
// first: refused, naming both.
int refuseRepeatedOptions(AnyOption& opt) {
  const auto& repeated = opt.repeatedOptions();
  for (const auto& r : repeated) {
    std::cerr << "Option " << r.firstWord;
    if (r.secondWord != r.firstWord) std::cerr << " (" << r.secondWord << ")";
    std::cerr << " is given twice";
    if (!r.isFlag)
      std::cerr << " (\"" << r.firstValue << "\", then \"" << r.secondValue << "\")";
    std::cerr << ": give it once." << std::endl;
  }
  if (repeated.empty()) return CMDLINE_GO_ON;
  std::cerr << "Aborting program." << std::endl;
  return 1;
}

// An option as the user may give it: its letter (0 when it has none), its
// long name and whether it takes a value.
struct OptionName {
  char letter;
  const char* longName;
  bool hasValue;
};

bool isGiven(AnyOption& opt, OptionName const& o) {
  if (o.hasValue)
    return o.letter ? valueOf(opt, o.letter) != nullptr : valueOf(opt, o.longName) != nullptr;
  return o.letter ? opt.getFlag(o.letter) : opt.getFlag(o.longName);
}

std::string labelOf(OptionName const& o) { return optionLabel(o.letter, o.longName); }

const OptionName OPT_PARFILE{'i', "ifile", true};
const OptionName OPT_RANDPARAM{0, "randParam", true};

// Two ways of running given together: the run would follow one of them and
// drop the other. Refused, naming both. Returns CMDLINE_GO_ON or 1.
int refuseConflictingModes(AnyOption& opt) {
  struct Conflict {
    OptionName first, second;
    const char* why;
  };
  static const Conflict conflicts[] = {
      {OPT_PARFILE, {'t', "tplfile", true},
       "-i runs a parameter file, -t writes parameter files from a template"},
      {OPT_PARFILE, {'e', "estfile", true},
       "-i runs a parameter file, -e draws the values of a template's parameters"},
      {OPT_PARFILE, {'f', "dfile", true},
       "-i runs a parameter file, -f takes the values of a template's parameters from a "
       "definition file"},
      {OPT_PARFILE, {'F', "dFile", true},
       "-i runs a parameter file, -F takes the values of a template's parameters from a "
       "definition file"},
      {OPT_PARFILE, {0, "initValues", true},
       "-i runs a parameter file, --initValues gives the values of a template's parameters"},
      {OPT_PARFILE, OPT_RANDPARAM,
       "-i runs a parameter file, --randParam scores random values of a template's parameters"},
      {{'M', "maxlhood", false}, OPT_RANDPARAM,
       "-M searches the parameter values of maximum likelihood, --randParam computes the "
       "likelihoods of random parameter values"},
      {{'Z', "", false}, OPT_RANDPARAM,
       "-Z computes the likelihood of one set of parameter values, --randParam those of random "
       "ones"},
  };
  bool refused = false;
  for (Conflict const& c : conflicts) {
    if (!isGiven(opt, c.first) || !isGiven(opt, c.second)) continue;
    const std::string first = c.first.letter == 'Z' ? "-Z" : labelOf(c.first);
    std::cerr << "Options " << first << " and " << labelOf(c.second)
              << " cannot be used together: " << c.why << ". Aborting program." << std::endl;
    refused = true;
  }
  return refused ? 1 : CMDLINE_GO_ON;
}

// An option whose work is done only together with another one changes
// nothing without it: the run would not do what the user asked for.
// Refused, naming the option and what it needs. Returns CMDLINE_GO_ON or 1.
int refuseOptionsWithoutEffect(AnyOption& opt) {
  const bool spectra = opt.getFlag('d') || opt.getFlag('m');
  const bool maximize = opt.getFlag('M');
  const bool estFile = valueOf(opt, 'e') != nullptr;
  struct Need {
    OptionName option;
    bool met;
    const char* what;
    const char* needs;
  };
  const Need needs[] = {
      {{'b', "numboot", true}, spectra,
       "bootstraps the site frequency spectra of each data set", "-d or -m"},
      {{'j', "jobs", false}, spectra, "writes each site frequency spectrum in its own folder",
       "-d or -m"},
      {{'P', "pooledsfs", false}, spectra, "pools the samples of the site frequency spectra",
       "-d or -m"},
      {{'u', "multiSFS", false}, spectra, "computes the multidimensional site frequency spectrum",
       "-d or -m"},
      {{'C', "minSFSCount", true}, spectra,
       "sets the smallest spectrum count that the likelihoods take into account", "-d or -m"},
      {{'0', "removeZeroSFS", false}, spectra,
       "leaves the monomorphic sites out of the likelihoods", "-d or -m"},
      {{'L', "numloops", true}, maximize, "sets the number of ECM cycles of the maximisation",
       "-M"},
      {{'l', "minnumloops", true}, maximize,
       "sets the number of ECM cycles of the maximisation run with monomorphic sites", "-M"},
      {{'w', "brentol", true}, maximize, "sets the tolerance of the maximisation", "-M"},
      {{'E', "numest", true}, estFile,
       "sets the number of parameter sets drawn from the estimation file", "-e"},
      {{0, "SMC2", false}, opt.getFlag('4'), "changes the second tree of the four-gamete test",
       "-4"},
      {{'p', "phased", false}, opt.getFlag('g'),
       "marks the gametic phase of genotypic Korvanel data as known", "-g"},
  };
  bool refused = false;
  for (Need const& n : needs) {
    if (n.met || !isGiven(opt, n.option)) continue;
    std::cerr << "Option " << labelOf(n.option) << " " << n.what
              << " and changes nothing without " << n.needs << ": add " << n.needs
              << " or leave " << labelOf(n.option) << " out. Aborting program." << std::endl;
    refused = true;
  }
  return refused ? 1 : CMDLINE_GO_ON;
}

// Template mode: the template, definition and estimation files and the
// number of iterations. Returns CMDLINE_GO_ON or an exit status.
int readTemplateMode(AnyOption& opt, TRunOptions& run) {
  run.templateMode = true;
  run.tplFileName = (char*)valueOf(opt, 't');
  if (!run.tplFileName.contains(".tpl")) {
    std::cerr << "Invalid template file name \"" << run.tplFileName
              << "\". Lack of \".tpl\" extension. Exiting program.\n";
    return 1;
  }
  if (const char* f = valueOf(opt, 'f')) {
    run.defFileName = (char*)f;
    run.defFileGiven = true;
  }
  if (const char* F = valueOf(opt, 'F')) {
    run.defFileName = (char*)F;
    run.defFileGiven = true;
    run.simpleParamsOnly = true;
  }
  run.lhoodFileName =
      lhoodFileNameFor(run.tplFileName, run.defFileGiven ? run.defFileName : run.tplFileName);

  const char* est = valueOf(opt, 'e');
  // A definition file and an estimation file are two sources of the same
  // values: the pair is refused before anything else is asked of either.
  if (est && run.defFileGiven && !run.simpleParamsOnly) {
    std::cerr << "Cannot define both a parameter definition file name (-f *.def) and \n"
              << "\na parameter estimation file (-e *.est) if template input file is used\n"
              << "You need to specify how parameters are substituted into template file\n";
    usage(opt);
    return 1;
  }
  if (!est) {
    run.numIterations = 1;
  } else {
    run.estFileGiven = true;
    run.estFileName = (char*)est;
    if (!run.estFileName.contains(".est")) {
      std::cerr << "Invalid estimation file name \"" << run.estFileName
                << "\". Lack of \".est\" extension. Exiting program.\n";
      return 1;
    }
    if (const char* rp = valueOf(opt, "randParam")) {
      long v = 0;
      if (!acceptCount(rp, 0, 0, "randParam", v)) return 1;
      TSimSettings::numRandParams = clampToInt(v);
    }
    const char* numEst = valueOf(opt, 'E');
    if (run.simpleParamsOnly || TSimSettings::numRandParams != 0) {
      // The definition file's rows, or the random sets, are the parameter
      // sets of the run: a count of draws would be dropped.
      if (numEst) {
        std::cerr << "Option -E (--numest) sets the number of parameter sets drawn from the "
                     "estimation file and changes nothing with "
                  << (run.simpleParamsOnly
                          ? "-F (--dFile), whose rows are the parameter sets of the run"
                          : "--randParam, whose count is the number of random parameter sets")
                  << ": leave -E (--numest) out. Aborting program." << std::endl;
        return 1;
      }
      run.numIterations = 1;
    } else if (numEst) {
      long v = 0;
      if (!acceptCount(numEst, 1, 'E', "numest", v)) return 1;
      run.numIterations = clampToInt(v);
    } else if (opt.getFlag('M') || opt.getFlag('Z')) {
      run.numIterations = 1;
    } else {
      std::cerr << "Need to specify how many estimations to perform (-E numest) when option -e "
                   "is activated\n";
      usage(opt);
      return 1;
    }
    my_string drawn = run.tplFileName;
    drawn.remove_extension();
    drawn += (char*)".params";
    run.drawnParamsFileName = drawn;
  }

  if (!run.defFileGiven && !run.estFileGiven) {
    std::cerr << "Need to specify parameter a definition file name (-f *.def) or\n"
              << "\na parameter estimation file (-e *.est) if template input file is used\n";
    usage(opt);
    return 1;
  }
  return CMDLINE_GO_ON;
}

// -a, -A and --nosingleton. Returns CMDLINE_GO_ON or an exit status.
int readAscertainmentOptions(AnyOption& opt) {
  long v = 0;
  const char* a = valueOf(opt, 'a');
  const char* A = valueOf(opt, 'A');
  if (a) {
    if (!acceptCount(a, 0, 'a', "ascDeme", v)) return 1;
    TSimSettings::ascertainedDeme = clampToInt(v);
    TSimSettings::SNPascertainment = true;
  }
  if (A) {
    // A site is ascertained when it is polymorphic in the panel: a panel of
    // no gene or of one gene ascertains none.
    if (!acceptCount(A, 2, 'A', "ascSize", v)) return 1;
    TSimSettings::ascertainedSize = clampToInt(v);
    TSimSettings::SNPascertainment = true;
  }
  if (a && !A) {
    std::cerr << "Option -a (--ascDeme) names the deme of SNP ascertainment, but the number of "
                 "gene copies of its ascertainment panel is not given: add -A (--ascSize). "
                 "Aborting program."
              << std::endl;
    return 1;
  }
  if (opt.getFlag("nosingleton")) {
    if (TSimSettings::SNPascertainment) {
      std::cerr << "Cannot use \"nosingleton\" flag with ascertained data, sorry. Stopping "
                   "computations ...\n";
      return 1;
    }
    TSimSettings::noSingleton = true;
  }
  return CMDLINE_GO_ON;
}

// --initValues and the options of the data written: -g, -p, -H, -s, -S, -P,
// -j, -k and -I. Returns CMDLINE_GO_ON or an exit status.
int readOutputOptions(AnyOption& opt, TRunOptions& run) {
  if (const char* iv = valueOf(opt, "initValues")) {
    run.initValuesFileName = (char*)iv;
    TSimSettings::isInitParamValues = true;
  }
  if (opt.getFlag('g')) run.genotypic = 1;
  if (opt.getFlag('p')) run.phased = 1;
  // -H has no effect.
  if (const char* s = valueOf(opt, 's')) {
    OUTPUT_DNA_AS_SNP = true;
    // A value that is not a count of SNPs (a fraction, a negative number)
    // would run as "all SNPs" or as another count than the one written.
    const bool number = isDecimalNumber(s);
    const double d = number ? std::strtod(s, nullptr) : 0.0;
    if (!number || !passesIntegerTest(s) || d < 0.0) {
      if (!number)
        std::cerr << "Unspecified number of SNPs to output after -s option. Aborting program."
                  << std::endl;
      else
        std::cerr << "Invalid value \"" << s
                  << "\" for option -s (--dnatosnp): the number of SNPs to output is a whole "
                     "number of 0 or more (0: all SNPs). Aborting program."
                  << std::endl;
      usage(opt);
      return 1;
    }
    TSimSettings::maxNumSNPs = d >= 2147483647.0 ? INT_MAX : static_cast<int>(d);
  }
  if (opt.getFlag('S')) TSimSettings::printAllSites = true;
  if (opt.getFlag('P')) TSimSettings::computePooledSFS = true;
  if (opt.getFlag('j')) run.jobs = 1;
  if (const char* k = valueOf(opt, 'k')) {
    // 0 keeps every site in memory (never spills).
    long v = 0;
    if (!acceptCount(k, 0, 'k', "keep", v)) return 1;
    TSimSettings::numPolSitesToKeepInMemory = clampToInt(v);
    run.keepGiven = true;
  }
  if (opt.getFlag('I')) TSimSettings::useInfiniteSiteModel = 1;
  return CMDLINE_GO_ON;
}

// The spectra asked for: -u, --foldedSFS, -d and -m.
void readSpectrumOptions(AnyOption& opt) {
  if (opt.getFlag('u') && !TSimSettings::computePooledSFS) TSimSettings::isMultiSFS = true;
  if (opt.getFlag("foldedSFS")) AFS::foldedSFS = true;
  if (opt.getFlag('d')) {
    TSimSettings::compDAF = true;
    if (TSimSettings::isMultiSFS && AFS::foldedSFS) {
      TSimSettings::compMAF = true;
      TSimSettings::compDAF = false;
    }
  }
  if (opt.getFlag('m')) {
    TSimSettings::compMAF = true;
    if (AFS::foldedSFS && !TSimSettings::isMultiSFS) {
      TSimSettings::compMAF = false;
      TSimSettings::compDAF = true;
    }
  }
}

// -B, then -c (at most the number of batches). Returns CMDLINE_GO_ON or 1.
int readBatchOptions(AnyOption& opt) {
  if (const char* B = valueOf(opt, 'B')) {
    long v = 0;
    if (!acceptCount(B, 0, 'B', "numBatches", v)) return 1;
    {
      if (v < 1) {
        std::cerr << "Chosen no. of batches is zero, setting it to 1\n";
        v = 1;
      } else if (v > MAX_BATCHES) {
        std::cerr << "Chosen no. of batches (" << v
                  << ") is too large, setting it to maximum allowed value of " << MAX_BATCHES
                  << "\n";
        v = MAX_BATCHES;
      }
      TSimSettings::numBatches = static_cast<int>(v);
    }
  }
  if (const char* c = valueOf(opt, 'c')) {
    long v = 0;
    if (!acceptCount(c, 0, 'c', "cores", v)) return 1;
    {
      if (v > MAX_THREADS) {
        std::cerr << "Adjusting number of threads (" << v << ") to number maximum allowed ("
                  << MAX_THREADS << ")\n";
        v = MAX_THREADS;
      }
      if (v > TSimSettings::numBatches) {
        std::cerr << "Adjusting number of threads (" << v << ") to number of defined  batches ("
                  << TSimSettings::numBatches << ")\n";
        v = TSimSettings::numBatches;
      }
      TSimSettings::numThreads = static_cast<int>(v);
    }
  }
  return CMDLINE_GO_ON;
}

// -x, -G, -b, -q, -T, -r and --recordMRCA. Returns CMDLINE_GO_ON or 1.
int readRunOptions(AnyOption& opt, TRunOptions& run) {
  if (opt.getFlag('x')) OUTPUT_KORVANEL = false;
  if (opt.getFlag('G')) TSimSettings::generateIndividualGenotypeTable = true;
  if (const char* b = valueOf(opt, 'b')) {
    long v = 0;
    if (!acceptCount(b, 0, 'b', "numboot", v)) return 1;
    run.numBoot = clampToInt(v);
    run.numBootGiven = true;
  }
  consoleOutput = !opt.getFlag('q');
  if (opt.getFlag('T')) TSimSettings::outputTree = true;
  if (const char* r = valueOf(opt, 'r')) {
    if (!acceptNumber(r, NumberKind::Whole, 'r', "seed")) return 1;
    // The seed is a 32-bit value: a larger one would be cut to its low
    // bits and run with a seed other than the one given.
    errno = 0;
    const long seed = toLong(r);
    if (errno == ERANGE || seed < INT32_MIN || seed > INT32_MAX) {
      std::cerr << "Invalid value \"" << r << "\" for option -r (--seed): the seed must lie "
                << "between " << INT32_MIN << " and " << INT32_MAX << ". Aborting program."
                << std::endl;
      return 1;
    }
    run.seedGiven = true;
    run.seed = toInt32(r);
  }
  if (opt.getFlag("recordMRCA")) TSimSettings::recordMRCAs = true;
  return CMDLINE_GO_ON;
}

// --logprecision: only a value that passes the integer test is used; one
// that is not a number at all is refused. Returns CMDLINE_GO_ON or 1.
int readLogPrecision(AnyOption& opt) {
  const char* lp = valueOf(opt, "logprecision");
  long v = 0;
  if (lp && !acceptCount(lp, 0, 0, "logprecision", v)) return 1;
  if (lp) {
    if (v > 23) {
      std::cerr << "precision bit for log computation value is too high ( " << v
                << "), resetting it to max value of 23\n";
      GlobalRandom::logPrecision = 23;
    } else if (v < 10) {
      std::cerr << "precision bit for log computation value is too low ( " << v
                << "), resetting it to min value of 10\n";
      GlobalRandom::logPrecision = 10;
    } else {
      GlobalRandom::logPrecision = static_cast<unsigned int>(v);
      std::cout << "Setting precision bit for log computation to " << v << "\n";
    }
  }
  return CMDLINE_GO_ON;
}

// -4, --pureSMC, --SMC2 and -Z. Returns CMDLINE_GO_ON or an exit status.
int readModeOptions(AnyOption& opt, TRunOptions& run) {
  if (opt.getFlag('4')) TSimSettings::doF4GT = true;
  if (opt.getFlag("pureSMC")) TSimSettings::pureSMC = true;
  if (opt.getFlag("SMC2")) TSimSettings::SMC2 = true;
  if (opt.getFlag('Z')) {
    if (opt.getFlag('M')) {
      std::cerr << "Options -M (--maxlhood) and -Z cannot be used together: -M searches the "
                   "parameter values of maximum likelihood, -Z computes the likelihood of one "
                   "set of values. Aborting program."
                << std::endl;
      return 1;
    }
    if (!(run.templateMode && run.estFileGiven)) {
      std::cerr << "Option -Z computes the likelihood of a template's parameter values: it needs "
                   "a template file (-t) and an estimation file (-e)"
                << (run.templateMode ? ", and no estimation file is given"
                                     : ", and no template file is given")
                << ". Unable to estimate likelihood. Aborting program." << std::endl;
      return 1;
    }
    run.singleLHood = true;
  }
  return CMDLINE_GO_ON;
}

// The options read in every mode, in their fixed order. Returns CMDLINE_GO_ON
// or an exit status.
int readCommonOptions(AnyOption& opt, TRunOptions& run) {
  int r = readAscertainmentOptions(opt);
  if (r != CMDLINE_GO_ON) return r;
  r = readOutputOptions(opt, run);
  if (r != CMDLINE_GO_ON) return r;
  readSpectrumOptions(opt);
  if (readBatchOptions(opt) != CMDLINE_GO_ON) return 1;
  if (readRunOptions(opt, run) != CMDLINE_GO_ON) return 1;
  if (readLogPrecision(opt) != CMDLINE_GO_ON) return 1;
  return readModeOptions(opt, run);
}

// Opens every named input file once. Returns CMDLINE_GO_ON or 1.
// Input files that are devices (/dev/zero, a terminal) would be read
// without end or wait for input: refused at once, naming the file.
int refuseDeviceInputs(const TRunOptions& run) {
  std::vector<const my_string*> inputs;
  if (!run.templateMode) {
    inputs.push_back(&run.parFileName);
  } else {
    inputs.push_back(&run.tplFileName);
    if (run.estFileGiven) inputs.push_back(&run.estFileName);
    if (run.defFileGiven) inputs.push_back(&run.defFileName);
  }
  if (TSimSettings::isInitParamValues) inputs.push_back(&run.initValuesFileName);
  for (const my_string* name : inputs) {
    if (name->len == 0 || !isDevice(name->str)) continue;
    std::cerr << "Unable to use input file (" << *name
              << "): it is a device, not a file. Exiting program." << std::endl;
    return 1;
  }
  return CMDLINE_GO_ON;
}

int testInputFiles(const TRunOptions& run) {
  if (refuseDeviceInputs(run) != CMDLINE_GO_ON) return 1;
  if (!run.templateMode) {
    if (!canOpen(run.parFileName)) {
      std::cerr << "Unable to open input file (" << run.parFileName << ")" << std::endl;
      return 1;
    }
    return CMDLINE_GO_ON;
  }
  bool failed = false;
  if (!canOpen(run.tplFileName)) {
    std::cerr << "Unable to open input file (" << run.tplFileName << "). Exiting program."
              << std::endl;
    failed = true;
  }
  if (!run.defFileGiven && run.estFileGiven && !canOpen(run.estFileName)) {
    std::cerr << "Unable to open input file (" << run.estFileName << ")" << std::endl;
    return 1;
  }
  if (run.simpleParamsOnly) {
    if (!run.estFileGiven) {
      std::cerr << "Need an est file to be able to recompute complex parameters from def file"
                << std::endl;
      failed = true;
    } else if (!canOpen(run.estFileName)) {
      std::cerr << "Unable to open input file (" << run.estFileName << "). Exiting program."
                << std::endl;
      failed = true;
    }
  }
  if (run.defFileGiven && !canOpen(run.defFileName)) {
    std::cerr << "Unable to open input file (" << run.defFileName << "). Exiting program."
              << std::endl;
    return 1;
  }
  return failed ? 1 : CMDLINE_GO_ON;
}

// The maximisation and its cycles. Returns CMDLINE_GO_ON or 1.
int readMaximisation(AnyOption& opt, TRunOptions& run) {
  if (!opt.getFlag('M')) return CMDLINE_GO_ON;
  // With -i the run reads the parameter file and leaves -t and -e unread:
  // the template and estimation files may well be there.
  if (run.parFileName.len > 0) {
    std::cerr << "Option -M takes a template file (-t) and an estimation file (-e), not a "
                 "parameter file (-i): with -i the run reads the parameter file and ignores -t "
                 "and -e. Aborting program."
              << std::endl;
    return 1;
  }
  if (!(run.templateMode && run.estFileGiven)) {
    std::cerr << "Brent minimization procedure requires the presence of \"est\" and \"tpl\" "
                 "files,\n "
              << "which are not found here" << std::endl;
    return 1;
  }
  run.maximize = true;
  if (const char* w = valueOf(opt, 'w')) {
    if (!acceptNumber(w, NumberKind::Any, 'w', "brentol")) return 1;
    double tol = std::strtod(w, nullptr);
    if (tol < 1e-5) {
      std::cerr << "Warning: parameter -w set to too small value. Resetting it to min value of "
                   "1e-5"
                << std::endl;
      tol = 1e-5;
    } else if (tol > 0.1) {
      std::cerr << "Warning: parameter -w set to too large value. Resetting it to max value of "
                   "0.1"
                << std::endl;
      tol = 0.1;
    }
    TSimSettings::brentTOL = tol;
  }
  const char* L = valueOf(opt, 'L');
  long loops = 0;
  if (L && !acceptCount(L, 1, 'L', "numloops", loops)) return 1;
  if (!L) {
    std::cerr << "Unspecified number of loops to perform. Setting it to 20" << std::endl;
    loops = 20;
  }
  run.numLoops = clampToInt(loops);
  run.minNumLoops = run.numLoops;
  if (const char* l = valueOf(opt, 'l')) {
    long minLoops = 0;
    if (!acceptCount(l, 0, 'l', "minnumloops", minLoops)) return 1;
    if (minLoops < 1) {
      std::cerr << "Unspecified number of loops to perform. Setting it to 10" << std::endl;
      minLoops = 10;
    }
    if (minLoops > run.numLoops) {
      std::cerr << "Minimum number of loops is larger than predefined number of loops. "
                   "Resetting it to "
                << run.numLoops << " loops." << std::endl;
      minLoops = run.numLoops;
    }
    run.minNumLoops = static_cast<int>(minLoops);
  }
  return CMDLINE_GO_ON;
}

// --ASM, -C, -0, --testValue and -R. Returns CMDLINE_GO_ON or 1.
int readLastOptions(AnyOption& opt, TRunOptions& run) {
  if (opt.getFlag("ASM")) {
    TSimSettings::ASM = true;
    if (TSimSettings::compMAF && !TSimSettings::compDAF) {
      TSimSettings::ASM = false;
      std::cerr << "\tUnnecessary to correct for ancestral state mis-identification when "
                   "estimating SFS from MAF\n"
                << "ASM probability will not be computed\n"
                << std::endl;
    }
    if (!run.maximize) {
      std::cerr << "\tProbability of ASM will not be computed if you do not estimate parameters "
                   "from DSFS (-M and -d options needed)\n"
                << std::endl;
    }
    if (TSimSettings::computePooledSFS) {
      TSimSettings::ASM = false;
      std::cerr << "\tImpossible to correct for ancestral state mis-identification on pooled "
                   "samples\n"
                << "ASM probability will not be computed\n"
                << std::endl;
    }
  }
  if (const char* C = valueOf(opt, 'C')) {
    if (!acceptNumber(C, NumberKind::Any, 'C', "minSFSCount")) return 1;
    AFS::minValidSFSEntry = std::strtod(C, nullptr);
  }
  if (opt.getFlag('0')) AFS::includeMonoSites = false;
  if (const char* tv = valueOf(opt, "testValue")) {
    if (!acceptNumber(tv, NumberKind::Any, 0, "testValue")) return 1;
    TSimSettings::testValue = std::strtod(tv, nullptr);
  }
  if (const char* R = valueOf(opt, 'R')) {
    if (run.templateMode) {
      // Run once, the repetitions asked for would be silently dropped.
      std::cerr << "Cannot use the -R option when the -t option is used. Use -E option in that "
                   "case. Aborting program."
                << std::endl;
      return 1;
    } else {
      long v = 0;
      if (!acceptCount(R, 0, 'R', "repetition", v)) return 1;
      run.numRepetitions = v < 2 ? 1 : clampToInt(v);
    }
  }
  return CMDLINE_GO_ON;
}

}  // namespace

int readCommandLine(AnyOption& opt, int& argc, char**& argv, const std::string& currentDir,
                    TRunOptions& run) {
  if (argc == 1) {
    int r = readRunFile(opt, argc, argv, currentDir);
    if (r != CMDLINE_GO_ON) return r;
    run.usedRunFile = true;
  }
  opt.processCommandArgs(argc, argv);
  if (argc > 1) {
    std::cout << "brindlemoor was invoked with the following command line arguments:\n";
    for (int i = 0; i < argc; ++i) std::cout << argv[i] << " ";
    std::cout << "\n";
  }
  if (refuseUnknownOptions(opt) != CMDLINE_GO_ON) return 1;
  if (refuseOneDashLongOptions(opt) != CMDLINE_GO_ON) return 1;
  if (refuseRepeatedOptions(opt) != CMDLINE_GO_ON) return 1;
  if (!opt.hasOptions()) {
    usage(opt);
    return 1;
  }
  // -h prints the usage, -v the version; either ends the run.
  if (opt.getFlag('h') || opt.getFlag('v')) {
    if (opt.getFlag('h')) usage(opt);
    if (opt.getFlag('v')) std::cout << versionBanner() << "\n\n";
    return 0;
  }
  // A value option at the very end has no value: the parser drops it.
  const std::string last = argc > 1 ? argv[argc - 1] : "";
  if (last == "-s" || last == "--dnatosnp") {
    std::cerr << "Unspecified number of SNPs to output after -s option. Aborting program."
              << std::endl;
    usage(opt);
    return 1;
  }
  // Any other value option left without its value: running without it
  // would use a default nobody asked for (a clock seed, one thread).
  if (!opt.optionWithoutValue().empty()) {
    std::cerr << "Option \"" << opt.optionWithoutValue() << "\" has no value: it ends the "
              << (run.usedRunFile ? "option line of \"brm_run.txt\"" : "command line")
              << ". Aborting program." << std::endl;
    return 1;
  }

  if (refuseConflictingModes(opt) != CMDLINE_GO_ON) return 1;

  if (const char* i = valueOf(opt, 'i')) {
    run.parFileName = (char*)i;
    run.lhoodFileName = lhoodFileNameFor(run.parFileName, run.parFileName);
    run.numIterations = 1;
  } else if (valueOf(opt, 't')) {
    int r = readTemplateMode(opt, run);
    if (r != CMDLINE_GO_ON) return r;
  } else {
    std::cerr << "Need to specify parameter file name or template file name\n";
    usage(opt);
    return 1;
  }

  const char* n = valueOf(opt, 'n');
  if (!n) {
    std::cerr << "Need to specify how many simulations to perform using -n option\n";
    usage(opt);
    return 1;
  }
  if (!passesIntegerTest(n)) {
    std::cerr << "Need to specify how many simulations to perform after -n option: \"" << n
              << "\" is not a whole number\n";
    usage(opt);
    return 1;
  }
  double numSims = std::strtod(n, nullptr);
  if (!(numSims >= 1.0 && numSims < 2147483648.0)) {
    std::cerr << "Invalid number of simulation to be performed after -n option. Aborting program"
              << std::endl;
    return 1;
  }
  run.numSims = static_cast<int>(numSims);

  int r = readCommonOptions(opt, run);
  if (r != CMDLINE_GO_ON) return r;
  r = testInputFiles(run);
  if (r != CMDLINE_GO_ON) return r;
  r = readMaximisation(opt, run);
  if (r != CMDLINE_GO_ON) return r;
  r = readLastOptions(opt, run);
  if (r != CMDLINE_GO_ON) return r;
  return refuseOptionsWithoutEffect(opt);
}

// Command line: usage text, option checks and adjustments, run modes and the
// input-file test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <memory>
#include <vector>

#include "core/UniqueRandom.h"
#include "core/anyoption.h"
#include "settings/commandLine.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "tests/support.h"

namespace {

// What one run of the command line leaves behind: the return of readCommandLine, both captured
// streams and the run options it filled in.
struct Result {
  int status = 0;
  std::string out, err;
  TRunOptions run;
};

// Runs the command line on the given words (program name added) in the
// fixture's directory, with the standard streams captured.
Result runCommandLine(const std::vector<std::string>& words) {
  // The settings are global statics. They are reset so that values from an earlier case never leak
  // into this one.
  resetRunWideSettings();
  // store owns the words. argvVec points into them, so store must stay alive until readCommandLine
  // returns. &w[0] gives a writable char* as argv needs.
  std::vector<std::string> store{"brindlemoor"};
  store.insert(store.end(), words.begin(), words.end());
  std::vector<char*> argvVec;
  for (auto& w : store) argvVec.push_back(&w[0]);
  // A null after the last word, as in a conventional argv. argc below does not count it.
  argvVec.push_back(nullptr);
  int argc = static_cast<int>(store.size());
  char** argv = argvVec.data();

  Result r;
  std::ostringstream out, err;
  // Both standard streams are redirected into strings and restored below, so everything the parser
  // prints, usage text included, lands in Result.
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  {
    // A fresh AnyOption for each run, so options registered or read by one run are gone before the
    // next.
    AnyOption opt;
    registerOptions(opt);
    // The status is compared in the tests with 0, 1 or CMDLINE_GO_ON.
    r.status = readCommandLine(opt, argc, argv, "/start", r.run);
  }
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The case tables hold their command lines as arrays of words (the unused
// ones null) with a base line that they extend: tables of constants, which
// build far faster than tables of strings and vectors.
constexpr int kMaxWords = 20;
using Words = const char* const*;
// Base command lines that the case tables extend. Each is null-terminated because wordsOf stops at
// the first null.
const char* const kParLine[] = {"-i", "m.par", "-n", "10", nullptr};
const char* const kEstLine[] = {"-t", "x.tpl", "-e", "e.est", "-n", "2", nullptr};

// The words of a base line (none when null) followed by those of `more`.
std::vector<std::string> wordsOf(Words base, Words more, int moreSize = kMaxWords) {
  std::vector<std::string> words;
  for (int i = 0; base && base[i]; ++i) words.push_back(base[i]);
  for (int i = 0; i < moreSize && more[i]; ++i) words.push_back(more[i]);
  return words;
}

// Each word is followed by a space, trailing one included. Used only for SCOPED_TRACE labels.
std::string joinedWords(const std::vector<std::string>& words) {
  std::string joined;
  for (auto& w : words) joined += w + " ";
  return joined;
}

// Searching again from p + 1 counts overlapping matches: "aa" occurs twice in "aaa". The tests use
// it to require exactly one, or no, usage text.
int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Every test runs in a fresh directory holding the input files the cases
// name.
class CommandLine : public ::testing::Test {
 protected:
  // Creates a fresh working directory and writes the four input files the cases name, each holding
  // one line. The names starting with "none" or "missing" are never created, so their open checks
  // fail.
  void SetUp() override {
    workDir.reset();  // a test may set up again inside its body
    workDir.reset(new brmtest::ScopedWorkDir("brm_cmdline_"));
    ASSERT_TRUE(workDir->ok());
    dir = workDir->path();
    oldDir = workDir->oldDir();
    for (const char* f : {"m.par", "x.tpl", "e.est", "d.def"}) std::ofstream(f) << "x\n";
  }
  // Returns to the starting directory before the work directory is destroyed, then clears the
  // globals so later suites start from the defaults.
  void TearDown() override {
    EXPECT_EQ(chdir(oldDir.c_str()), 0);
    workDir.reset();
    resetRunWideSettings();
  }
  std::unique_ptr<brmtest::ScopedWorkDir> workDir;
  std::string dir, oldDir;
};

// usageLines returns the usage text as 93 lines. Fixed lines are checked word for word, and the
// rest for column layout and option order.
TEST(UsageText, LayoutAndFixedEntries) {
  int n = 0;
  const std::string* lines = usageLines(&n);
  ASSERT_EQ(n, 93);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "brindleMoor3 (ver 3.7.5 - 15.12.21)");
  EXPECT_EQ(lines[3], "Usage:");
  EXPECT_EQ(lines[5], " -h  --help              : prints this help ");
  EXPECT_EQ(lines[6], " -v  --version           : prints the version of the program");
  EXPECT_EQ(lines[7], " -i  --ifile test.par    : name of parameter file");
  EXPECT_EQ(lines[8], " -n  --numsims 1000      : number of simulations to perform");
  EXPECT_EQ(lines[9], "                           Also applies for parameter estimation");
  EXPECT_EQ(lines[92],
            " -Z                       : performs a single likelihood estimation with current tpl "
            "and est file");
  // A short option adds its letter. A long-only option adds its name in brackets, for example
  // "[recordMRCA]".
  std::string entries;  // the option of every entry's first line, in order
  bool sawK = false, sawA = false, sawX = false;
  for (int i = 5; i < n; ++i) {
    const std::string& l = lines[i];
    SCOPED_TRACE(l);
    ASSERT_GE(l.size(), 27u);
    // A line opening with 27 spaces continues the previous entry. entries.back() is therefore the
    // option whose default it describes.
    if (l.compare(0, 27, std::string(27, ' ')) == 0) {
      // The defaults printed are those in force.
      if (entries.back() == 'k' && l.find("Default value is 100000") != std::string::npos)
        sawK = true;
      if (entries.back() == 'A' && l.find("Default value is 0") != std::string::npos) sawA = true;
      continue;
    }
    if (i < n - 1) {  // the last entry's colon stands one column further right
      EXPECT_EQ(l[25], ':');
      EXPECT_EQ(l[26], ' ');
    }
    // Short options have a dash in column 1 and their letter in column 2. Long-only lines start
    // with six spaces and "--", and the name runs to the next space.
    if (l[1] == '-') {
      entries += l[2];
    } else {
      ASSERT_EQ(l.compare(0, 8, "      --"), 0);
      entries += '[' + l.substr(8, l.find(' ', 8) - 8) + ']';
    }
    if (l == " -x  --nokoroutput       : does not generate Korvanel output") sawX = true;
  }
  // Any option added, dropped or moved in the usage text changes this string.
  EXPECT_EQ(entries,
            "hvintfFeEgpsSIdmjbHqTkrxGMLlC0aAuwcBP[recordMRCA][foldedSFS][logprecision][initValues]"
            "[nosingleton]R[ASM][pureSMC][SMC2]4[testValue][randParam]Z");
  EXPECT_TRUE(sawK);
  EXPECT_TRUE(sawA);
  EXPECT_TRUE(sawX);
}

// assignNewCmdLine splits a line on spaces and tabs, ignoring leading and trailing blanks, and
// keeps argv[0]. "  -i  m.par\t-n 5 " gives prog plus four words, so argc is 5. argv is repointed
// at the global newArg.
TEST(RunFileLine, WordsBecomeTheNewArguments) {
  std::string prog = "prog";
  char* oldArgv[] = {&prog[0], nullptr};
  int argc = 1;
  char** argv = oldArgv;
  ASSERT_EQ(assignNewCmdLine(my_string("  -i  m.par\t-n 5 "), argc, argv), 1);
  ASSERT_EQ(argc, 5);
  EXPECT_EQ(argv, newArg);
  EXPECT_STREQ(argv[0], "prog");
  EXPECT_STREQ(argv[1], "-i");
  EXPECT_STREQ(argv[2], "m.par");
  EXPECT_STREQ(argv[4], "5");
  // Releasing sets newArg back to null, which the next line checks.
  releaseNewCmdLine(argc);
  EXPECT_EQ(newArg, nullptr);

  // A blank line is refused with status 0. argc stays at 1 and a message goes to cerr.
  argc = 1;
  argv = oldArgv;
  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  EXPECT_EQ(assignNewCmdLine(my_string("   "), argc, argv), 0);
  std::cerr.rdbuf(old);
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(err.str(), "No options specified on command line\n");
  releaseNewCmdLine(argc);
}

// mkdtemp fills in the six Xs, giving a fresh directory under /tmp.
TEST(CurrentDirectory, LongPathsAreReadWhole) {
  char buf[] = "/tmp/brm_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(buf), nullptr);
  std::string old = currentDirectory();
  std::string path = buf;
  std::vector<std::string> made;
  ASSERT_EQ(chdir(buf), 0);
  // Five levels of 250 characters: a path of more than 1250 characters.
  for (int i = 0; i < 5; ++i) {
    // Each level is named by one repeated letter, 'a' to 'e'. The deepest is all 'e', which the
    // check below uses to confirm the path ends whole.
    std::string name(250, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
    path += "/" + name;
    made.push_back(path);
  }
  std::string cwd = currentDirectory();
  // The length must match exactly, so a path cut short by a fixed-size buffer fails here.
  EXPECT_EQ(cwd.size(), path.size());
  EXPECT_EQ(cwd.substr(cwd.size() - 250), std::string(250, 'e'));
  ASSERT_EQ(chdir(old.c_str()), 0);
  // Removed deepest first, because rmdir only removes empty directories.
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
  rmdir(buf);
}

// Refusals: exit status and the message on its stream.
struct Refusal {
  // Up to kMaxWords words, with the unused ones null.
  const char* args[kMaxWords];
  int status;
  const char* stream;  // "out" or "err"
  const char* message;
  // When true, the usage text must appear exactly once on out. When false it must not appear at
  // all.
  bool usage;  // the usage text follows the message
};

TEST_F(CommandLine, RefusalsAndTheirMessages) {
  // Each row is one command line with no base line. The expected message may be only the start of
  // what is printed, because it is matched as a substring.
  static const Refusal cases[] = {
      {{"-n", "10"}, 1, "err", "Need to specify parameter file name or template file name\n", true},
      {{"-i", "m.par"},
       1,
       "err",
       "Need to specify how many simulations to perform using -n option\n",
       true},
      {{"-i", "m.par", "-n", "1e3"},
       1,
       "err",
       "Need to specify how many simulations to perform after -n option: \"1e3\" is not a whole "
       "number\n",
       true},
      {{"-i", "m.par", "-n", "0"},
       1,
       "err",
       "Invalid number of simulation to be performed after -n option. Aborting program\n",
       false},
      {{"-i", "m.par", "-n", "-5"},
       1,
       "err",
       "Invalid number of simulation to be performed",
       false},
      {{"-i", "m.par", "-n", "99999999999999999999"},
       1,
       "err",
       "Invalid number of simulation to be performed",
       false},
      {{"-i", "missing.par", "-n", "1"},
       1,
       "err",
       "Unable to open input file (missing.par)\n",
       false},
      {{"-i", "m.par", "-n", "1", "-k", "-5"},
       1,
       "err",
       "Invalid value \"-5\" for option -k (--keep): a whole number of 0 or more is needed. "
       "Aborting program.\n",
       false},
      {{"-i", "m.par", "-n", "1", "-k", "many"},
       1,
       "err",
       "Invalid value \"many\" for option -k (--keep): a whole number of 0 or more is needed.",
       false},
      {{"-i", "m.par", "-n", "1", "-s", "abc"},
       1,
       "err",
       "Unspecified number of SNPs to output after -s option. Aborting program.\n",
       true},
      {{"-i", "m.par", "-n", "1", "-a", "0", "-A", "2", "--nosingleton"},
       1,
       "err",
       "Cannot use \"nosingleton\" flag with ascertained data, sorry. Stopping computations ...\n",
       false},
      {{"-i", "m.par", "-n", "1", "--seed=4294967297"},
       1,
       "err",
       "Invalid value \"4294967297\" for option -r (--seed): the seed must lie between "
       "-2147483648 and 2147483647. Aborting program.\n",
       false},
      {{"-i", "m.par", "-n", "1", "--seed"},
       1,
       "err",
       "Option \"--seed\" has no value: it ends the command line. Aborting program.\n",
       false},
      {{"-i", "m.par", "-n", "1", "-M"},
       1,
       "err",
       "Option -M takes a template file (-t) and an estimation file (-e), not a parameter file "
       "(-i): with -i the run reads the parameter file and ignores -t and -e. Aborting program.\n",
       false},
      {{"-i", "m.par", "-n", "1", "-Z"},
       1,
       "err",
       "Option -Z computes the likelihood of a template's parameter values: it needs a template "
       "file (-t) and an estimation file (-e), and no template file is given. Unable to estimate "
       "likelihood. Aborting program.\n",
       false},
      {{"-t", "x.tpl", "-f", "d.def", "-n", "1", "-Z", "-d"},
       1,
       "err",
       "Option -Z computes the likelihood of a template's parameter values: it needs a template "
       "file (-t) and an estimation file (-e), and no estimation file is given.",
       false},
      // Two ways of running given together are refused, naming both.
      {{"-i", "m.par", "-t", "x.tpl", "-e", "e.est", "-n", "1", "-Z"},
       1,
       "err",
       "Options -i (--ifile) and -t (--tplfile) cannot be used together: -i runs a parameter "
       "file, -t writes parameter files from a template. Aborting program.\nOptions -i (--ifile) "
       "and -e (--estfile) cannot be used together: -i runs a parameter file, -e draws the values "
       "of a template's parameters. Aborting program.\n",
       false},
      {{"-i", "m.par", "-f", "d.def", "-n", "1"},
       1,
       "err",
       "Options -i (--ifile) and -f (--dfile) cannot be used together",
       false},
      {{"-i", "m.par", "-F", "d.def", "-n", "1"},
       1,
       "err",
       "Options -i (--ifile) and -F (--dFile) cannot be used together",
       false},
      {{"-i", "m.par", "--initValues", "v.pv", "-n", "1"},
       1,
       "err",
       "Options -i (--ifile) and --initValues cannot be used together",
       false},
      {{"-i", "m.par", "--randParam", "3", "-n", "1"},
       1,
       "err",
       "Options -i (--ifile) and --randParam cannot be used together",
       false},
      {{"-t", "x.tpl", "-e", "e.est", "-M", "--randParam", "3", "-n", "1", "-d"},
       1,
       "err",
       "Options -M (--maxlhood) and --randParam cannot be used together: -M searches the "
       "parameter values of maximum likelihood, --randParam computes the likelihoods of random "
       "parameter values. Aborting program.\n",
       false},
      {{"-t", "x.tpl", "-e", "e.est", "-Z", "--randParam", "3", "-n", "1", "-d"},
       1,
       "err",
       "Options -Z and --randParam cannot be used together: -Z computes the likelihood of one "
       "set of parameter values, --randParam those of random ones. Aborting program.\n",
       false},
      // -E counts draws from the priors: with -F or --randParam it is dropped.
      {{"-t", "x.tpl", "-F", "d.def", "-e", "e.est", "-E", "3", "-n", "1"},
       1,
       "err",
       "Option -E (--numest) sets the number of parameter sets drawn from the estimation file "
       "and changes nothing with -F (--dFile), whose rows are the parameter sets of the run: "
       "leave -E (--numest) out. Aborting program.\n",
       false},
      {{"-t", "x.tpl", "-e", "e.est", "--randParam", "4", "-E", "3", "-n", "1"},
       1,
       "err",
       "Option -E (--numest) sets the number of parameter sets drawn from the estimation file "
       "and changes nothing with --randParam, whose count is the number of random parameter "
       "sets: leave -E (--numest) out. Aborting program.\n",
       false},
      // -R repeats a parameter file: with a template it would be dropped.
      {{"-t", "x.tpl", "-f", "d.def", "-n", "2", "-R", "4"},
       1,
       "err",
       "Cannot use the -R option when the -t option is used. Use -E option in that case. "
       "Aborting program.\n",
       false},
      // A count of SNPs is a whole number of 0 or more.
      {{"-i", "m.par", "-n", "1", "-s", "-5"},
       1,
       "err",
       "Invalid value \"-5\" for option -s (--dnatosnp): the number of SNPs to output is a whole "
       "number of 0 or more (0: all SNPs). Aborting program.\n",
       true},
      {{"-i", "m.par", "-n", "1", "-s", "1.5"},
       1,
       "err",
       "Invalid value \"1.5\" for option -s (--dnatosnp): the number of SNPs to output is a "
       "whole number of 0 or more (0: all SNPs). Aborting program.\n",
       true},
      {{"-t", "x.txt", "-n", "1"},
       1,
       "err",
       "Invalid template file name \"x.txt\". Lack of \".tpl\" extension. Exiting program.\n",
       false},
      {{"-t", "x.tpl", "-e", "e.txt", "-n", "1"},
       1,
       "err",
       "Invalid estimation file name \"e.txt\". Lack of \".est\" extension. Exiting program.\n",
       false},
      {{"-t", "x.tpl", "-n", "1"},
       1,
       "err",
       "Need to specify parameter a definition file name (-f *.def) or\n\na parameter estimation "
       "file (-e *.est) if template input file is used\n",
       true},
      {{"-t", "x.tpl", "-f", "d.def", "-e", "e.est", "-n", "1", "-M"},
       1,
       "err",
       "Cannot define both a parameter definition file name (-f *.def) and \n\na parameter "
       "estimation file (-e *.est) if template input file is used\nYou need to specify how "
       "parameters are substituted into template file\n",
       true},
      {{"-t", "x.tpl", "-e", "e.est", "-n", "1"},
       1,
       "err",
       "Need to specify how many estimations to perform (-E numest) when option -e is activated\n",
       true},
      {{"-t", "x.tpl", "-e", "e.est", "-E", "0", "-n", "1"},
       1,
       "err",
       "Invalid value \"0\" for option -E (--numest): a whole number of 1 or more is needed. "
       "Aborting program.\n",
       false},
      {{"-i", "m.par", "-n", "1", "-s"},
       1,
       "err",
       "Unspecified number of SNPs to output after -s option. Aborting program.\n",
       true},
      {{"-i", "m.par", "-n", "1", "--dnatosnp"},
       1,
       "err",
       "Unspecified number of SNPs to output after -s option. Aborting program.\n",
       true},
      {{"-t", "x.tpl", "-e", "e.est", "-E", "-4", "-n", "1"},
       1,
       "err",
       "Invalid value \"-4\" for option -E (--numest): a whole number of 1 or more is needed.",
       false},
      {{"-t", "x.tpl", "-F", "d.def", "-n", "1"},
       1,
       "err",
       "Need an est file to be able to recompute complex parameters from def file\n",
       false},
      {{"-t", "none.tpl", "-f", "d.def", "-n", "1"},
       1,
       "err",
       "Unable to open input file (none.tpl). Exiting program.\n",
       false},
      // The extension test is a substring test: this name passes it.
      {{"-t", "x.tpl.bak", "-f", "d.def", "-n", "1"},
       1,
       "err",
       "Unable to open input file (x.tpl.bak). Exiting program.\n",
       false},
      {{"-t", "x.tpl", "-f", "none.def", "-n", "1"},
       1,
       "err",
       "Unable to open input file (none.def). Exiting program.\n",
       false},
      {{"-t", "x.tpl", "-e", "none.est", "-E", "2", "-n", "1"},
       1,
       "err",
       "Unable to open input file (none.est)\n",
       false},
  };
  // Every run starts from reset globals and the fixture's files, so the rows do not depend on one
  // another.
  for (const auto& c : cases) {
    const std::vector<std::string> args = wordsOf(nullptr, c.args);
    SCOPED_TRACE(joinedWords(args));
    Result r = runCommandLine(args);
    EXPECT_EQ(r.status, c.status);
    // Chooses the captured stream the row names. Any value other than "out" means err.
    const std::string& stream = std::string(c.stream) == "out" ? r.out : r.err;
    // On failure both streams are printed, since a message may have gone to the other stream.
    EXPECT_NE(stream.find(c.message), std::string::npos) << "out:\n"
                                                         << r.out << "\nerr:\n"
                                                         << r.err;
    // Enforces the usage flag both ways: the text is present exactly once with it, and absent
    // without it.
    EXPECT_EQ(countOf(r.out, "Usage:"), c.usage ? 1 : 0) << r.out;
  }
}

// Help prints the usage text to out with status 0 and nothing on err. This includes a continuation
// line for a default tied to another option.
TEST_F(CommandLine, HelpAndVersion) {
  Result help = runCommandLine({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(countOf(help.out, "Usage:"), 1);
  EXPECT_EQ(help.err, "");
  EXPECT_NE(help.out.find(" -v  --version           : prints the version of the program\n"),
            std::string::npos);
  EXPECT_NE(help.out.find("                           Default value is that of -L\n"),
            std::string::npos);

  // With both flags the usage text comes before the version banner. rfind takes the last banner,
  // because the usage text's second line carries the same title.
  Result both = runCommandLine({"-h", "-v"});
  EXPECT_EQ(both.status, 0);
  size_t usage = both.out.find("Usage:");
  size_t banner = both.out.rfind("brindleMoor3 (ver 3.7.5 - 15.12.21)\n\n");
  ASSERT_NE(usage, std::string::npos);
  ASSERT_NE(banner, std::string::npos);
  EXPECT_LT(usage, banner);

  // The version output is exactly the echoed arguments followed by the banner and a blank line.
  Result version = runCommandLine({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            "brindlemoor was invoked with the following command line arguments:\n"
            "brindlemoor --version \nbrindleMoor3 (ver 3.7.5 - 15.12.21)\n\n");
}

// Accepted command lines and what they set.
struct Accepted {
  // Null for rows that spell out their whole command line.
  Words base;  // the line the words extend, or null
  const char* args[kMaxWords];
  // A plain function pointer: the rows use captureless lambdas, which convert to one. It runs
  // right after the row's command line, while the globals still hold what that line set.
  void (*check)(const Result&);
};

// Each row is an accepted line and the settings it leaves. Clamps and adjustments are checked
// together with the warning each one prints.
TEST_F(CommandLine, OptionsSetTheirSettings) {
  static const Accepted cases[] = {
      {kParLine,
       {},
       [](const Result& r) {
         // The defaults for a parameter-file run: 12 batches, one thread and nothing on err.
         EXPECT_EQ(r.run.numSims, 10);
         EXPECT_FALSE(r.run.templateMode);
         EXPECT_STREQ(r.run.parFileName.str, "m.par");
         EXPECT_EQ(TSimSettings::numBatches, 12);
         EXPECT_EQ(TSimSettings::numThreads, 1);
         EXPECT_TRUE(consoleOutput);
         EXPECT_TRUE(OUTPUT_KORVANEL);
         EXPECT_EQ(r.err, "");
       }},
      {kParLine, {"-B", "0"},
       [](const Result& r) {
         // A batch count of zero is raised to 1, and out-of-range counts are clamped to 100 with a
         // message.
         EXPECT_EQ(TSimSettings::numBatches, 1);
         EXPECT_EQ(r.err, "Chosen no. of batches is zero, setting it to 1\n");
       }},
      {kParLine, {"-B", "101"},
       [](const Result& r) {
         EXPECT_EQ(TSimSettings::numBatches, 100);
         EXPECT_EQ(r.err,
                   "Chosen no. of batches (101) is too large, setting it to maximum allowed value "
                   "of 100\n");
       }},
      {kParLine, {"-B", "99999999999"},
       [](const Result&) { EXPECT_EQ(TSimSettings::numBatches, 100); }},
      {kParLine, {"-c", "8", "-B", "4"},
       [](const Result& r) {
         // Threads are cut to the batch count. With -c 150 they are first capped at 100, then cut
         // to the 12 default batches, and both messages come in that order.
         EXPECT_EQ(TSimSettings::numThreads, 4);
         EXPECT_EQ(r.err, "Adjusting number of threads (8) to number of defined  batches (4)\n");
       }},
      {kParLine, {"-c", "150"},
       [](const Result& r) {
         EXPECT_EQ(TSimSettings::numThreads, 12);
         EXPECT_EQ(r.err,
                   "Adjusting number of threads (150) to number maximum allowed (100)\n"
                   "Adjusting number of threads (100) to number of defined  batches (12)\n");
       }},
      {kParLine, {"-c", "0"}, [](const Result&) { EXPECT_EQ(TSimSettings::numThreads, 0); }},
      {kParLine, {"-P", "-u", "-d"},
       [](const Result&) {
         // With -P and -u together, the pooled SFS is set and the multi-SFS flag is not.
         EXPECT_TRUE(TSimSettings::computePooledSFS);
         EXPECT_FALSE(TSimSettings::isMultiSFS);
       }},
      {kParLine, {"-u", "--foldedSFS", "-d"},
       [](const Result&) {
         // With --foldedSFS, -d sets compMAF only and -m sets compDAF only. -d and -m without it
         // set both.
         EXPECT_TRUE(TSimSettings::compMAF);
         EXPECT_FALSE(TSimSettings::compDAF);
       }},
      {kParLine, {"--foldedSFS", "-m"},
       [](const Result&) {
         EXPECT_FALSE(TSimSettings::compMAF);
         EXPECT_TRUE(TSimSettings::compDAF);
       }},
      {kParLine, {"-d", "-m"},
       [](const Result&) {
         EXPECT_TRUE(TSimSettings::compMAF);
         EXPECT_TRUE(TSimSettings::compDAF);
       }},
      {kParLine, {"--logprecision", "5"},
       [](const Result& r) {
         // The log precision is clamped to the range 10 to 23. A value inside the range is kept
         // and reported on out.
         EXPECT_EQ(GlobalRandom::logPrecision, 10u);
         EXPECT_EQ(r.err,
                   "precision bit for log computation value is too low ( 5), resetting it to min "
                   "value of 10\n");
       }},
      {kParLine, {"--logprecision", "30"},
       [](const Result&) { EXPECT_EQ(GlobalRandom::logPrecision, 23u); }},
      {kParLine, {"--logprecision", "16"},
       [](const Result& r) {
         EXPECT_EQ(GlobalRandom::logPrecision, 16u);
         EXPECT_NE(r.out.find("Setting precision bit for log computation to 16\n"),
                   std::string::npos);
       }},
      {kParLine, {"-R", "3"}, [](const Result& r) { EXPECT_EQ(r.run.numRepetitions, 3); }},
      {kParLine, {"-R", "0"}, [](const Result& r) { EXPECT_EQ(r.run.numRepetitions, 1); }},
      {kParLine, {"-s", "0"},
       [](const Result&) {
         // -s 0 turns on SNP output with no limit on their count. The value may also be attached
         // to the option, as in -s500.
         EXPECT_TRUE(OUTPUT_DNA_AS_SNP);
         EXPECT_EQ(TSimSettings::maxNumSNPs, 0);
       }},
      {kParLine, {"-s500"}, [](const Result&) { EXPECT_EQ(TSimSettings::maxNumSNPs, 500); }},
      {kParLine, {"-k", "0"},
       [](const Result&) { EXPECT_EQ(TSimSettings::numPolSitesToKeepInMemory, 0); }},
      {kParLine, {"-b", "7", "-d"}, [](const Result& r) { EXPECT_EQ(r.run.numBoot, 7); }},
      {kParLine, {"-r", "-42"},
       [](const Result& r) {
         // A negative seed counts as given. runSeed returns its magnitude, so -2147483648 becomes
         // 2147483648, which needs a 64-bit result.
         EXPECT_TRUE(r.run.seedGiven);
         EXPECT_EQ(r.run.runSeed(), 42);
       }},
      {kParLine, {"-r", "-2147483648"},
       [](const Result& r) { EXPECT_EQ(r.run.runSeed(), 2147483648LL); }},
      {kParLine, {"-r", "2147483647"},
       [](const Result& r) { EXPECT_EQ(r.run.runSeed(), 2147483647LL); }},
      {kParLine, {"-q", "-x", "-g", "-p", "-d", "-j", "-T", "-S", "-I", "-G", "-4", "--recordMRCA"},
       [](const Result& r) {
         EXPECT_FALSE(consoleOutput);
         EXPECT_FALSE(OUTPUT_KORVANEL);
         // The three options are bools summed as 0 or 1 each, so 3 means all three were set.
         EXPECT_EQ(r.run.genotypic + r.run.phased + r.run.jobs, 3);
         EXPECT_TRUE(TSimSettings::outputTree && TSimSettings::printAllSites);
         EXPECT_EQ(TSimSettings::useInfiniteSiteModel, 1);
         EXPECT_TRUE(TSimSettings::generateIndividualGenotypeTable && TSimSettings::doF4GT);
         EXPECT_TRUE(TSimSettings::recordMRCAs);
       }},
      {kParLine, {"-a", "1", "-A", "4"},
       [](const Result&) {
         EXPECT_TRUE(TSimSettings::SNPascertainment);
         EXPECT_EQ(TSimSettings::ascertainedDeme, 1);
         EXPECT_EQ(TSimSettings::ascertainedSize, 4);
       }},
      {kParLine, {"-d", "-0", "-C", "2.5", "--testValue", "0.25"},
       [](const Result&) {
         // -0 turns off monomorphic sites in the SFS, and -C and --testValue are read as real
         // numbers.
         EXPECT_FALSE(AFS::includeMonoSites);
         EXPECT_DOUBLE_EQ(AFS::minValidSFSEntry, 2.5);
         EXPECT_DOUBLE_EQ(TSimSettings::testValue, 0.25);
       }},
      {kParLine, {"--ASM", "-m"},
       [](const Result& r) {
         // --ASM is turned off with -m, and also with -P. Each reason gets its own message on err.
         EXPECT_FALSE(TSimSettings::ASM);
         EXPECT_EQ(r.err,
                   "\tUnnecessary to correct for ancestral state mis-identification when "
                   "estimating SFS from MAF\nASM probability will not be computed\n\n"
                   "\tProbability of ASM will not be computed if you do not estimate parameters "
                   "from DSFS (-M and -d options needed)\n\n");
       }},
      {kParLine, {"--ASM", "-d", "-P"},
       [](const Result& r) {
         EXPECT_FALSE(TSimSettings::ASM);
         EXPECT_NE(r.err.find("Impossible to correct for ancestral state mis-identification on "
                              "pooled samples\nASM probability will not be computed\n"),
                   std::string::npos);
       }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "-E", "3", "-n", "2"},
       [](const Result& r) {
         // In template mode the likelihood file lives in a directory named after the template, and
         // -E sets the iteration count.
         EXPECT_TRUE(r.run.templateMode);
         EXPECT_EQ(r.run.numIterations, 3);
         EXPECT_STREQ(r.run.lhoodFileName.str, "x/x.lhoods");
         EXPECT_STREQ(r.run.drawnParamsFileName.str, "x.params");
       }},
      {nullptr, {"-t", "x.tpl", "-f", "d.def", "-n", "2"},
       [](const Result& r) {
         EXPECT_TRUE(r.run.defFileGiven);
         EXPECT_FALSE(r.run.simpleParamsOnly);
         // With -f the likelihood file takes the definition file's base name inside the template's
         // directory.
         EXPECT_STREQ(r.run.lhoodFileName.str, "x/d.lhoods");
         EXPECT_EQ(r.run.numRepetitions, 1);
       }},
      {nullptr, {"-t", "x.tpl", "-F", "d.def", "-e", "e.est", "-n", "2"},
       [](const Result& r) {
         // -F marks the run as using simple parameters only, with a single iteration.
         EXPECT_TRUE(r.run.simpleParamsOnly);
         EXPECT_EQ(r.run.numIterations, 1);
       }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "--randParam", "0", "-E", "1", "-n", "2"},
       [](const Result& r) {
         // --randParam 0 is accepted and leaves one iteration.
         EXPECT_EQ(TSimSettings::numRandParams, 0);
         EXPECT_EQ(r.run.numIterations, 1);
       }},
      // Whole counts written in decimal form are the same counts.
      {nullptr, {"-i", "m.par", "-n", "5.0", "-c", "1.0", "-k", "100.0", "--logprecision", "20.0", "-B",
        "4.", "-b", "2.00", "-d", "-s", "3.0"},
       [](const Result& r) {
         // Decimal forms of whole numbers, "4." included, are read as those numbers. -c 1.0 with
         // four batches needs no thread adjustment.
         EXPECT_EQ(TSimSettings::numThreads, 1);
         EXPECT_EQ(TSimSettings::numPolSitesToKeepInMemory, 100);
         EXPECT_EQ(GlobalRandom::logPrecision, 20u);
         EXPECT_EQ(TSimSettings::numBatches, 4);
         EXPECT_EQ(r.run.numBoot, 2);
         EXPECT_EQ(TSimSettings::maxNumSNPs, 3);
         EXPECT_EQ(r.run.numSims, 5);
       }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "-E", "2.0", "-n", "2"},
       [](const Result& r) { EXPECT_EQ(r.run.numIterations, 2); }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "--randParam", "2.0", "-n", "2"},
       [](const Result&) { EXPECT_EQ(TSimSettings::numRandParams, 2); }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "-n", "2", "-M", "-L", "10.0", "-l", "2.0"},
       [](const Result& r) {
         EXPECT_EQ(r.run.numLoops, 10);
         EXPECT_EQ(r.run.minNumLoops, 2);
       }},
      {kParLine, {"-a", "0.0", "-A", "2.0", "-R", "3.0", "-r", "7.0"},
       [](const Result& r) {
         EXPECT_EQ(TSimSettings::ascertainedDeme, 0);
         EXPECT_EQ(TSimSettings::ascertainedSize, 2);
         EXPECT_EQ(r.run.numRepetitions, 3);
         EXPECT_EQ(r.run.runSeed(), 7);
       }},
      {kParLine, {"-k", "99999999999"},
       [](const Result&) { EXPECT_EQ(TSimSettings::numPolSitesToKeepInMemory, 2147483647); }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "--randParam", "50", "-n", "2"},
       [](const Result& r) {
         // --randParam sets the random parameter count and leaves one iteration.
         EXPECT_EQ(TSimSettings::numRandParams, 50);
         EXPECT_EQ(r.run.numIterations, 1);
       }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "-n", "2", "-M"},
       [](const Result& r) {
         // -M without -L defaults to 20 loops, and the minimum follows it, with a message.
         EXPECT_TRUE(r.run.maximize);
         EXPECT_EQ(r.run.numLoops, 20);
         EXPECT_EQ(r.run.minNumLoops, 20);
         EXPECT_EQ(r.err, "Unspecified number of loops to perform. Setting it to 20\n");
       }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "-n", "2", "-M", "-L", "5", "-l", "8"},
       [](const Result& r) {
         // A minimum above the loop count is lowered to the loop count.
         EXPECT_EQ(r.run.minNumLoops, 5);
         EXPECT_EQ(r.err,
                   "Minimum number of loops is larger than predefined number of loops. Resetting "
                   "it to 5 loops.\n");
       }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "-n", "2", "-M", "-l", "0"},
       [](const Result& r) {
         // -l 0 gives a minimum of 10 under the default 20 loops, reported with its own message.
         EXPECT_EQ(r.run.numLoops, 20);
         EXPECT_EQ(r.run.minNumLoops, 10);
         EXPECT_NE(r.err.find("Unspecified number of loops to perform. Setting it to 10\n"),
                   std::string::npos);
       }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "-n", "2", "-M", "-L", "30", "-w", "1e-9"},
       [](const Result& r) {
         // The tolerance is clamped to the range 1e-5 to 0.1. A value below the range prints a
         // warning. A value above it, like 0.5, is lowered silently.
         EXPECT_EQ(r.run.numLoops, 30);
         EXPECT_DOUBLE_EQ(TSimSettings::brentTOL, 1e-5);
         EXPECT_EQ(r.err,
                   "Warning: parameter -w set to too small value. Resetting it to min value of "
                   "1e-5\n");
       }},
      {nullptr, {"-t", "x.tpl", "-e", "e.est", "-n", "2", "-M", "-L", "30", "-w", "0.5"},
       [](const Result&) { EXPECT_DOUBLE_EQ(TSimSettings::brentTOL, 0.1); }},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args = wordsOf(c.base, c.args);
    SCOPED_TRACE(joinedWords(args));
    Result r = runCommandLine(args);
    // Every row must be accepted before its check runs. Otherwise the check would read settings
    // left from a refused line.
    ASSERT_EQ(r.status, CMDLINE_GO_ON) << r.out << r.err;
    c.check(r);
  }
}

// The parameter file's directory is dropped from the likelihood file name: models/x.par gives
// x/x.lhoods.
TEST_F(CommandLine, LikelihoodFileKeepsOnlyTheBaseName) {
  ASSERT_EQ(mkdir("models", 0755), 0);
  std::ofstream("models/x.par") << "x\n";
  Result r = runCommandLine({"-i", "models/x.par", "-n", "1"});
  EXPECT_EQ(r.status, CMDLINE_GO_ON);
  EXPECT_STREQ(r.run.lhoodFileName.str, "x/x.lhoods");
  // The file and directory are removed here, because the fixture only created the four base files.
  unlink("models/x.par");
  rmdir("models");
}

// rfind from position 0 returns 0 only when out begins with the echo, so nothing may be printed
// before it.
TEST_F(CommandLine, ArgumentsAreEchoedFirst) {
  Result r = runCommandLine({"-i", "m.par", "-n", "3", "-B", "0"});
  EXPECT_EQ(r.out.rfind("brindlemoor was invoked with the following command line arguments:\n"
                        "brindlemoor -i m.par -n 3 -B 0 \n",
                        0),
            0u);
}

// A value that is not a number where one is needed is refused, naming the
// option and the value, instead of being read as 0; a value with trailing
// text ("10x") is not a number either. Nothing is set for the run.
TEST_F(CommandLine, OptionValuesThatAreNotNumbersAreRefused) {
  const Words par = kParLine, est = kEstLine;
  // wordsOf with no extra words yields the base line alone. The extra words are appended after it.
  auto with = [](Words base, std::vector<std::string> extra) {
    std::vector<std::string> a = wordsOf(base, nullptr, 0);
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The base command line, what comes before the option, the option as
  // written, its value, the option as the message names it and whether a
  // whole number is needed.
  struct Case {
    Words base;
    const char* before[4];
    const char *option, *value, *label;
    const char* need;  // what the message asks for
  };
  // The wording the message uses for each kind of value: any whole number, any number, or a whole
  // number from 0 or from 1.
  static const char W[] = "a whole number is needed";
  static const char N[] = "a number is needed";
  static const char C0[] = "a whole number of 0 or more is needed";
  static const char C1[] = "a whole number of 1 or more is needed";
  static const Case cases[] = {
      {par, {}, "-r", "abc", "-r (--seed)", W},
      {par, {}, "--seed", "12x", "-r (--seed)", W},
      {par, {}, "-r", "1e3", "-r (--seed)", W},
      {par, {}, "-r", "", "-r (--seed)", W},
      {par, {}, "-a", "zero", "-a (--ascDeme)", C0},
      {par, {}, "-A", "2.5", "-A (--ascSize)", "a whole number of 2 or more is needed"},
      {par, {}, "-A", "1", "-A (--ascSize)", "a whole number of 2 or more is needed"},
      {par, {}, "-c", "1.5", "-c (--cores)", C0},
      {par, {}, "-k", "100.5", "-k (--keep)", C0},
      {par, {}, "--logprecision", "20.01", "--logprecision", C0},
      {est, {}, "--randParam", "2.5", "--randParam", C0},
      {par, {}, "-b", "ten", "-b (--numboot)", C0},
      {par, {}, "-R", "3x", "-R (--repetition)", C0},
      {par, {}, "-B", "abc", "-B (--numBatches)", C0},
      {par, {}, "-B", "10x", "-B (--numBatches)", C0},
      {par, {}, "-c", "abc", "-c (--cores)", C0},
      {par, {}, "-C", "one", "-C (--minSFSCount)", N},
      {par, {}, "--testValue", "inf", "--testValue", N},
      {par, {}, "--logprecision", "x16", "--logprecision", C0},
      {est, {}, "-E", "10x", "-E (--numest)", C1},
      {est, {}, "-E", "ten", "-E (--numest)", C1},
      {est, {}, "--randParam", "many", "--randParam", C0},
      {est, {"-M"}, "-w", "nan", "-w (--brentol)", N},
      {est, {"-M"}, "-w", "0x1", "-w (--brentol)", N},
      {est, {"-M"}, "-L", "abc", "-L (--numloops)", C1},
      {est, {"-M", "-L", "9"}, "-l", "5e", "-l (--minnumloops)", C0},
      // Counts refuse fractions and negatives instead of adjusting them.
      {par, {}, "-c", "2.5", "-c (--cores)", C0},
      {par, {}, "-c", "-2", "-c (--cores)", C0},
      {par, {}, "-B", "2.5", "-B (--numBatches)", C0},
      {par, {}, "-B", "-3", "-B (--numBatches)", C0},
      {par, {}, "-k", "2.7", "-k (--keep)", C0},
      {par, {}, "-k", "1e30", "-k (--keep)", C0},
      {par, {}, "-b", "-1", "-b (--numboot)", C0},
      {par, {}, "-R", "-1", "-R (--repetition)", C0},
      {par, {}, "-a", "-1", "-a (--ascDeme)", C0},
      {par, {}, "--logprecision", "1.5", "--logprecision", C0},
      {par, {}, "--logprecision", "-1", "--logprecision", C0},
      {est, {}, "-E", "2.5", "-E (--numest)", C1},
      {est, {}, "--randParam", "-3", "--randParam", C0},
      {est, {"-M"}, "-L", "0", "-L (--numloops)", C1},
      {est, {"-M"}, "-L", "-3", "-L (--numloops)", C1},
      {est, {"-M", "-L", "9"}, "-l", "-1", "-l (--minnumloops)", C0},
  };
  for (const auto& c : cases) {
    // before is padded with nulls, so only the words given in a row are added ahead of the option.
    std::vector<std::string> args = wordsOf(c.base, c.before, 4);
    args.push_back(c.option);
    args.push_back(c.value);
    SCOPED_TRACE(joinedWords(args));
    Result r = runCommandLine(args);
    EXPECT_EQ(r.status, 1);
    // The whole of err is compared, so no other message may come before or after the refusal.
    EXPECT_EQ(r.err, std::string("Invalid value \"") + c.value + "\" for option " + c.label +
                         ": " + c.need + ". Aborting program.\n");
    // A refused line leaves seedGiven false. Even rows about other options show that nothing
    // carried over from the last accepted run.
    EXPECT_FALSE(r.run.seedGiven);
    EXPECT_EQ(countOf(r.out, "Usage:"), 0);
  }

  // Numbers in the forms the options have always taken still pass.
  Result ok = runCommandLine(with(par, {"-d", "-r", "+7", "-C", "1e-3", "-b", "-0", "--testValue",
                                        ".5", "-B", "4", "-c", "2"}));
  ASSERT_EQ(ok.status, CMDLINE_GO_ON) << ok.err;
  EXPECT_EQ(ok.run.runSeed(), 7);
  EXPECT_DOUBLE_EQ(AFS::minValidSFSEntry, 1e-3);
  EXPECT_DOUBLE_EQ(TSimSettings::testValue, 0.5);
  EXPECT_EQ(ok.err, "");
  // An exponent with an upper-case E is read too: 5E-2 gives a tolerance of 0.05.
  Result est25 = runCommandLine(with(est, {"-E", "2", "-M", "-w", "5E-2", "-L", "7"}));
  ASSERT_EQ(est25.status, CMDLINE_GO_ON) << est25.err;
  EXPECT_EQ(est25.run.numIterations, 2);
  EXPECT_EQ(est25.run.numLoops, 7);
  EXPECT_DOUBLE_EQ(TSimSettings::brentTOL, 0.05);
  // An option outside its context is not read, so its value is not judged:
  // the option itself is refused, as it changes nothing.
  Result outside = runCommandLine(with(par, {"-w", "abc", "-L", "abc"}));
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err.find("Invalid value"), std::string::npos) << outside.err;
  EXPECT_NE(outside.err.find("Option -w (--brentol) sets the tolerance of the maximisation and "
                             "changes nothing without -M"),
            std::string::npos)
      << outside.err;
}

// An option whose work needs another option changes nothing without it:
// refused, naming the option and what it needs; with it, the run goes on.
TEST_F(CommandLine, OptionsThatChangeNothingAreRefused) {
  const Words par = kParLine;
  // Template bases with -E 1 and with a definition file, for options that need -M or -e.
  static const char* const est[] = {"-t", "x.tpl", "-e", "e.est", "-n", "2", "-E", "1", nullptr};
  static const char* const def[] = {"-t", "x.tpl", "-f", "d.def", "-n", "2", nullptr};
  struct Case {
    Words base;
    const char* option[3];  // the option and its value
    const char *label, *needs;
    // Words that, added to the line, make it accepted.
    const char* need[4];  // what makes it work
  };
  static const Case cases[] = {
      {par, {"-b", "3"}, "-b (--numboot)", "-d or -m", {"-d"}},
      {par, {"-j"}, "-j (--jobs)", "-d or -m", {"-m"}},
      {par, {"-P"}, "-P (--pooledsfs)", "-d or -m", {"-d"}},
      {par, {"-u"}, "-u (--multiSFS)", "-d or -m", {"-d"}},
      {par, {"-C", "2"}, "-C (--minSFSCount)", "-d or -m", {"-d"}},
      {par, {"-0"}, "-0 (--removeZeroSFS)", "-d or -m", {"-m"}},
      {est, {"-L", "5"}, "-L (--numloops)", "-M", {"-M"}},
      {est, {"-l", "5"}, "-l (--minnumloops)", "-M", {"-M", "-L", "5"}},
      {est, {"-w", "0.05"}, "-w (--brentol)", "-M", {"-M"}},
      {def, {"-E", "3"}, "-E (--numest)", "-e", {}},
      {par, {"-E", "3"}, "-E (--numest)", "-e", {}},
      {par, {"--SMC2"}, "--SMC2", "-4", {"-4"}},
      {par, {"-p"}, "-p (--phased)", "-g", {"-g"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = wordsOf(c.base, c.option, 3);
    SCOPED_TRACE(joinedWords(args));
    Result r = runCommandLine(args);
    EXPECT_EQ(r.status, 1);
    const std::string label = c.label, needs = c.needs;
    const std::string head = "Option " + label + " ";
    // err must begin with the option's label. rfind from 0 matches only at the start.
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" and changes nothing without " + needs + ": add " + needs +
                         " or leave " + label + " out. Aborting program.\n"),
              std::string::npos)
        << r.err;
    // Rows with no need list check only the refusal.
    if (c.need[0] == nullptr) continue;
    // Appends what the option needs and expects the same line to be accepted.
    for (int i = 0; i < 4 && c.need[i]; ++i) args.push_back(c.need[i]);
    Result ok = runCommandLine(args);
    EXPECT_EQ(ok.status, CMDLINE_GO_ON) << ok.err;
  }
}

// An option the parser does not know is refused with its name, whatever
// form it takes; a stray word that is not an option is only warned about.
TEST_F(CommandLine, UnknownOptionsAreRefused) {
  // Every refusal of an unknown option ends with this pointer to the help.
  const std::string help = "The options are listed by \"brindlemoor --help\". Aborting program.\n";
  struct Case {
    const char* args[8];
    const char* unknown;  // the lines before the pointer to the help
  };
  // Unknown options are named without any attached value, and each unknown letter in a group of
  // short options is named. A bad option is refused even when -h is also given.
  static const Case cases[] = {
      {{"-i", "m.par", "-n", "10", "-z"}, "Unknown option \"-z\"\n"},
      {{"-i", "m.par", "--numsim", "10"}, "Unknown option \"--numsim\"\n"},
      {{"-i", "m.par", "-n", "1", "--wrong=3", "-qy"},
       "Unknown option \"--wrong\"\nUnknown option \"-y\"\n"},
      {{"-i", "m.par", "-n", "1", "-5"}, "Unknown option \"-5\"\n"},
      {{"-z", "-h"}, "Unknown option \"-z\"\n"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args = wordsOf(nullptr, c.args, 8);
    SCOPED_TRACE(joinedWords(args));
    Result r = runCommandLine(args);
    EXPECT_EQ(r.status, 1);
    // err is compared whole: one line per unknown option, then the pointer to the help.
    EXPECT_EQ(r.err, c.unknown + help);
    EXPECT_EQ(countOf(r.out, "Usage:"), 0);
  }
  // A stray word is warned about and the run goes on. The lone "-" and "--" add no warning,
  // because err holds only the one line.
  Result stray = runCommandLine({"-i", "m.par", "-n", "1", "stray", "-", "--"});
  EXPECT_EQ(stray.status, CMDLINE_GO_ON);
  EXPECT_EQ(stray.err, "Warning: unexpected argument \"stray\" ignored\n");
}

}  // namespace

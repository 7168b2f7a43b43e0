/*
 * Tests the AnyOption command-line and resource-file parser by registering options, feeding it an
 * argument vector or a temporary file, and reading back values, flags, free arguments and the
 * records of one-dash long words and repeated options. Every test builds a fresh parser and
 * registers its options before calling processCommandArgs or processFile, so no state carries over
 * between cases. Args owns the strings that its argv points into, and wordsOf turns the
 * null-padded constant tables into the word lists that Args takes. The table-driven tests wrap
 * each row in SCOPED_TRACE so that a failure names its case.
 */
#include "core/anyoption.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds a writable argument vector from texts; argv[0] is the program name.
struct Args {
  // The strings must not grow or be added to after construction, because ptrs holds pointers into
  // their buffers and a reallocation would leave those pointers dangling.
  std::vector<std::string> texts;
  std::vector<char*> ptrs;
  explicit Args(const std::vector<std::string>& args) : texts(args) {
    // The program name is put first so that the caller's words start at argv[1], as they do for a
    // real main.
    texts.insert(texts.begin(), "prog");
    // &t[0] gives the writable char* that a char** argv needs, which c_str cannot give; for an
    // empty word it points at the terminator.
    for (auto& t : texts) ptrs.push_back(&t[0]);
    // The trailing null follows the argv[argc] == nullptr convention and is not counted by argc().
    ptrs.push_back(nullptr);
  }
  // The program name is counted, so Args({"-s", "1"}) gives argc 3.
  int argc() const { return static_cast<int>(texts.size()); }
  char** argv() { return ptrs.data(); }
};

// The registrations the parse table runs against: a value option with a
// character, flags with characters, a long-only flag and a long-only value.
void registerTable(AnyOption& opt) {
  opt.setOption("seed", 's');
  opt.setFlag("alpha", 'a');
  opt.setFlag("beta", 'b');
  opt.setOption("count", 'c');
  opt.setFlag("flag");
  opt.setOption("name");
  // The digit flag is registered without a long name so that the table can check that "-0" sets it
  // while the unregistered "-5" changes nothing.
  opt.setFlag('0');
}

// Mapping null to "<unset>" lets EXPECT_EQ compare a null result with a non-null one as strings
// and print a readable value on failure.
std::string show(const char* v) { return v ? std::string(v) : std::string("<unset>"); }

// The words of a table's array of `size` words (the unused ones null): the
// tables are constant data, which builds far faster than vectors of strings.
std::vector<std::string> wordsOf(const char* const* words, int size) {
  std::vector<std::string> list;
  // The loop stops at the first null or after size words, whichever comes first; for example,
  // {"--seed", "12"} in an eight-slot array gives two words because the slots left out of the
  // initializer are null.
  for (int i = 0; i < size && words[i]; ++i) list.push_back(words[i]);
  return list;
}

// One row of the parse table holds the words after the program name, the expected value of each
// option (nullptr meaning unset), the expected state of each flag, and the free words in the order
// they must come back.
struct ParseCase {
  const char* label;
  const char* args[8];
  const char* seed;   // expected value or nullptr
  const char* count;  // expected value or nullptr
  const char* name;   // expected value or nullptr
  // These are the expected getFlag results for 'a', 'b', "flag" and '0', in that order.
  bool alpha, beta, flag, zero;
  const char* freeArgs[4];
};

TEST(AnyOptionTest, ParsesTheTableOfArgumentForms) {
  static const ParseCase cases[] = {
      {"long with next", {"--seed", "12"}, "12", nullptr, nullptr, false, false, false, false, {}},
      {"long with =", {"--seed=12"}, "12", nullptr, nullptr, false, false, false, false, {}},
      {"char with next", {"-s", "12"}, "12", nullptr, nullptr, false, false, false, false, {}},
      {"char glued", {"-s12"}, "12", nullptr, nullptr, false, false, false, false, {}},
      {"char with =", {"-s=12"}, "12", nullptr, nullptr, false, false, false, false, {}},
      {"char, blanks and = skipped",
       {"-s ==12"},
       "12",
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"negative value after long",
       {"--seed", "-3"},
       "-3",
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"negative value after char",
       {"-s", "-3"},
       "-3",
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"option-like value is taken",
       {"--seed", "--flag"},
       "--flag",
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"long value last: unset",
       {"--seed"},
       nullptr,
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"char value last: unset",
       {"-a", "-s"},
       nullptr,
       nullptr,
       nullptr,
       true,
       false,
       false,
       false,
       {}},
      {"cluster ends at value char",
       {"-abc", "7"},
       nullptr,
       "7",
       nullptr,
       true,
       true,
       false,
       false,
       {}},
      {"cluster value glued", {"-ac7"}, nullptr, "7", nullptr, true, false, false, false, {}},
      {"rest of cluster is the value",
       {"-cab"},
       nullptr,
       "ab",
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"flag with = sets the flag",
       {"--flag=x"},
       nullptr,
       nullptr,
       nullptr,
       false,
       false,
       true,
       false,
       {}},
      {"long flag", {"--alpha"}, nullptr, nullptr, nullptr, true, false, false, false, {}},
      {"last value stays",
       {"--seed", "1", "-s2"},
       "2",
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"char and long share the value",
       {"-s1", "--seed=2", "-s", "3"},
       "3",
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"value containing =",
       {"--name=a=b"},
       nullptr,
       nullptr,
       "a=b",
       false,
       false,
       false,
       false,
       {}},
      {"long-only value",
       {"--name", "x y"},
       nullptr,
       nullptr,
       "x y",
       false,
       false,
       false,
       false,
       {}},
      {"digit cluster ignored", {"-5"}, nullptr, nullptr, nullptr, false, false, false, false, {}},
      {"flag char 0", {"-0"}, nullptr, nullptr, nullptr, false, false, false, true, {}},
      {"lone dashes ignored",
       {"-", "--"},
       nullptr,
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"= at name start ignored",
       {"--=x"},
       nullptr,
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {}},
      {"names are case-sensitive",
       {"--Seed", "1"},
       nullptr,
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {"1"}},
      {"unregistered long ignored",
       {"--other", "v", "--seed=4"},
       "4",
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {"v"}},
      {"unregistered chars skipped",
       {"-xay"},
       nullptr,
       nullptr,
       nullptr,
       true,
       false,
       false,
       false,
       {}},
      {"prefix of a name is no match",
       {"--see", "5"},
       nullptr,
       nullptr,
       nullptr,
       false,
       false,
       false,
       false,
       {"5"}},
      {"free arguments kept in order",
       {"x", "--seed", "3", "y", "-b", "z"},
       "3",
       nullptr,
       nullptr,
       false,
       true,
       false,
       false,
       {"x", "y", "z"}},
  };
  // A new parser is made for each row so that values and free arguments from one row cannot leak
  // into the next.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    AnyOption opt;
    registerTable(opt);
    Args args(wordsOf(c.args, 8));
    opt.processCommandArgs(args.argc(), args.argv());
    EXPECT_EQ(show(opt.getValue("seed")), show(c.seed));
    // The seed is read by both its long name and its character to check that the two forms share
    // one stored value.
    EXPECT_EQ(show(opt.getValue('s')), show(c.seed));
    EXPECT_EQ(show(opt.getValue('c')), show(c.count));
    EXPECT_EQ(show(opt.getValue("name")), show(c.name));
    EXPECT_EQ(opt.getFlag('a'), c.alpha);
    EXPECT_EQ(opt.getFlag("alpha"), c.alpha);
    EXPECT_EQ(opt.getFlag('b'), c.beta);
    EXPECT_EQ(opt.getFlag("flag"), c.flag);
    EXPECT_EQ(opt.getFlag('0'), c.zero);
    const std::vector<std::string> freeArgs = wordsOf(c.freeArgs, 4);
    // An ASSERT is used here so that the case stops on a count mismatch, because the loop below
    // indexes freeArgs by the parser's count.
    ASSERT_EQ(opt.getArgc(), static_cast<int>(freeArgs.size()));
    for (int i = 0; i < opt.getArgc(); ++i) EXPECT_EQ(show(opt.getArgv(i)), freeArgs[i]);
    // Indexes past the end and below zero both read as null instead of reaching outside the
    // free-argument list.
    EXPECT_EQ(opt.getArgv(opt.getArgc()), nullptr);
    EXPECT_EQ(opt.getArgv(-1), nullptr);
  }
}

// A word of one dash that is, or begins with, a long name is kept aside
// with that long name instead of being read as letters; repetitions of an
// option under either of its forms are kept with both occurrences.
TEST(AnyOptionTest, KeepsOneDashLongWordsAndRepeatedOptions) {
  // The expected lists are written as strings in the same format that the loop below builds, so
  // that each whole list can be compared with one EXPECT_EQ.
  struct Case {
    const char* label;
    const char* args[4];
    const char* oneDash[2];   // word=longName
    const char* repeated[2];  // first=value,second=value
    const char* seed;
  };
  static const Case cases[] = {
      {"long name with one dash", {"-seed", "5"}, {"-seed=seed"}, {}, nullptr},
      {"word beginning with a long name", {"-alphabet"}, {"-alphabet=alpha"}, {}, nullptr},
      {"the longest long name is named", {"-flagged"}, {"-flagged=flag"}, {}, nullptr},
      {"glued value that is no long name", {"-s12", "-ab"}, {}, {}, "12"},
      {"a value is not judged", {"--seed", "-count"}, {}, {}, "-count"},
      {"value twice", {"-s", "1", "-s", "2"}, {}, {"-s=1,-s=2"}, "2"},
      {"two forms", {"--seed=1", "-s", "2"}, {}, {"--seed=1,-s=2"}, "2"},
      {"long form with next value twice", {"--seed", "1", "--seed", "1"}, {},
       {"--seed=1,--seed=1"}, "1"},
      {"flag twice in a cluster", {"-aba"}, {}, {"-a=true,-a=true"}, nullptr},
      {"flag under both forms", {"-b", "--beta"}, {}, {"-b=true,--beta=true"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AnyOption opt;
    registerTable(opt);
    Args args(wordsOf(c.args, 4));
    opt.processCommandArgs(args.argc(), args.argv());
    std::vector<std::string> oneDash, repeated;
    // Each record is rendered as word=longName; for example, "-seed" followed by "5" gives the
    // single entry "-seed=seed".
    for (const auto& w : opt.oneDashLongWords()) oneDash.push_back(w.word + "=" + w.longName);
    for (const auto& r : opt.repeatedOptions())
      repeated.push_back(r.firstWord + "=" + r.firstValue + "," + r.secondWord + "=" +
                         r.secondValue);
    EXPECT_EQ(oneDash, wordsOf(c.oneDash, 2));
    // Empty braces in the table give an empty expected list, so a case that lists no repetitions
    // also checks that none were recorded.
    EXPECT_EQ(repeated, wordsOf(c.repeated, 2));
    EXPECT_EQ(show(opt.getValue('s')), show(c.seed));
    // A word kept aside sets none of the letters it holds.
    if (c.oneDash[0] != nullptr) {
      // For example, "-alphabet" holds the letter a, but the alpha flag must stay unset.
      EXPECT_FALSE(opt.getFlag('a'));
    }
  }
}

// The test checks that a value survives a change to the caller's argv after parsing, that a set
// flag also reads as "true" through getValue, and that names which were never registered read as
// null or false.
TEST(AnyOptionTest, ValuesAreCopiesAndFlagsReadTrue) {
  AnyOption opt;
  registerTable(opt);
  Args args({"--seed", "42", "-a"});
  opt.processCommandArgs(args.argc(), args.argv());
  // texts[0] is "prog", so texts[2] is "42"; after this write the argument reads "92", while the
  // parser must still report "42".
  args.texts[2][0] = '9';  // the caller's text changes after parsing
  EXPECT_STREQ(opt.getValue("seed"), "42");
  EXPECT_STREQ(opt.getValue('a'), "true");
  EXPECT_STREQ(opt.getValue("alpha"), "true");
  EXPECT_EQ(opt.getValue("nosuch"), nullptr);
  EXPECT_EQ(opt.getValue('z'), nullptr);
  EXPECT_FALSE(opt.getFlag("nosuch"));
}

TEST(AnyOptionTest, OnlyProgramNameMeansNoOptions) {
  AnyOption opt;
  registerTable(opt);
  // An option that is registered but not yet parsed already reads as null.
  EXPECT_EQ(opt.getValue("seed"), nullptr);  // before any parsing
  Args args({});
  opt.processCommandArgs(args.argc(), args.argv());
  // Only the program name gives no options; a single free word such as "x" is already enough to
  // make hasOptions true, as the second parser below shows.
  EXPECT_FALSE(opt.hasOptions());
  EXPECT_FALSE(opt.CommandSet());
  EXPECT_EQ(opt.getValue("seed"), nullptr);
  EXPECT_EQ(opt.getArgc(), 0);

  AnyOption withArgs;
  registerTable(withArgs);
  Args one({"x"});
  withArgs.processCommandArgs(one.argc(), one.argv());
  EXPECT_TRUE(withArgs.hasOptions());
}

// The test expects that, with no registrations, the words are still seen (hasOptions is true), but
// neither the option nor the later word "free" is kept as a free argument.
TEST(AnyOptionTest, NothingRegisteredParsesNothing) {
  AnyOption opt;
  Args args({"-s", "1", "free"});
  opt.processCommandArgs(args.argc(), args.argv());
  EXPECT_TRUE(opt.hasOptions());
  EXPECT_EQ(opt.getArgc(), 0);
  EXPECT_EQ(opt.getValue('s'), nullptr);
}

TEST(AnyOptionTest, RegistriesAndUsageGrowKeepingEarlierEntries) {
  // 40 long names, 40 characters and 30 usage lines: several growths of
  // every registry from its initial capacity.
  std::vector<std::string> names, lines;
  for (int i = 0; i < 40; ++i) names.push_back("opt" + std::to_string(i));
  for (int i = 0; i < 30; ++i) lines.push_back("usage line " + std::to_string(i));
  // The string holds 40 distinct characters, 26 capitals and 14 lower-case letters, so that each
  // name gets its own character.
  const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZdefghijklmnopq";
  AnyOption opt;
  for (int i = 0; i < 40; ++i) {
    // Alternating between values and flags makes both kinds of registration grow.
    if (i % 2 == 0)
      opt.setOption(names[i].c_str(), chars[i]);
    else
      opt.setFlag(names[i].c_str(), chars[i]);
  }
  for (const auto& l : lines) opt.addUsage(l.c_str());

  std::vector<std::string> argv;
  for (int i = 0; i < 40; ++i) {
    // Values are passed by character with the next word and flags by long name, so that both
    // lookup tables are used after the growth.
    if (i % 2 == 0) {
      argv.push_back(std::string("-") + chars[i]);
      argv.push_back("v" + std::to_string(i));
    } else {
      argv.push_back("--" + names[i]);
    }
  }
  Args args(argv);
  opt.processCommandArgs(args.argc(), args.argv());
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(names[i]);
    if (i % 2 == 0) {
      EXPECT_EQ(show(opt.getValue(names[i].c_str())), "v" + std::to_string(i));
      EXPECT_EQ(show(opt.getValue(chars[i])), "v" + std::to_string(i));
    } else {
      EXPECT_TRUE(opt.getFlag(chars[i]));
    }
  }
  // printUsage must write a blank line, then each usage line in the order it was added, then a
  // blank line.
  std::string expected = "\n";
  for (const auto& l : lines) expected += l + "\n";
  expected += "\n";
  testing::internal::CaptureStdout();
  opt.printUsage();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

// The test gives the constructor very small initial capacities and 12 registrations, which forces
// repeated growth starting from each of them.
TEST(AnyOptionTest, SmallInitialCapacitiesStillGrow) {
  for (int cap : {0, 1, 2}) {
    SCOPED_TRACE(cap);
    AnyOption opt(cap);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("n" + std::to_string(i));
    for (int i = 0; i < 12; ++i) opt.setOption(names[i].c_str(), static_cast<char>('a' + i));
    // "-l" is the character of n11, the last registration, and "--n0" names the first, so both
    // ends of the grown registry are checked.
    Args args({"-l", "last", "--n0", "first"});
    opt.processCommandArgs(args.argc(), args.argv());
    EXPECT_STREQ(opt.getValue("n11"), "last");
    EXPECT_STREQ(opt.getValue('a'), "first");
  }
}

TEST(AnyOptionTest, UsageIsPrintedOnce) {
  AnyOption opt;
  opt.addUsage("Usage: prog [options]");
  opt.addUsage(" -h  --help   this text");
  testing::internal::CaptureStdout();
  opt.printUsage();
  opt.printUsage();
  // The expected text holds one copy of the usage block even though printUsage was called twice.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nUsage: prog [options]\n -h  --help   this text\n\n");
}

// Command-kind options must be read from the command line, while file-kind ones must be ignored
// there; the test checks the stored values and the free arguments that result.
TEST(AnyOptionTest, KindsLimitWhereAnOptionIsRead) {
  AnyOption opt;
  opt.setCommandOption("cmd", 'm');
  opt.setFileOption("fileonly", 'f');
  opt.setFileFlag("fileflag");
  opt.setCommandFlag("cmdflag");
  // "-f3" sets nothing and adds no free argument, and "--fileflag" is dropped the same way; only
  // the orphaned "2" is kept, as the assertion below shows.
  Args args({"--cmd", "1", "--fileonly", "2", "-f3", "--fileflag", "--cmdflag"});
  opt.processCommandArgs(args.argc(), args.argv());
  EXPECT_STREQ(opt.getValue('m'), "1");
  EXPECT_EQ(opt.getValue("fileonly"), nullptr);
  EXPECT_FALSE(opt.getFlag("fileflag"));
  EXPECT_TRUE(opt.getFlag("cmdflag"));
  // "2" is a free argument: its option was not looked up on the command line.
  ASSERT_EQ(opt.getArgc(), 1);
  EXPECT_STREQ(opt.getArgv(0), "2");
}

// The test writes a resource file that mixes comments, blank lines, padded "name : value" pairs, a
// bare flag name, a character key and a last line with no line end, then checks what processFile
// stores and that it reports a missing file.
TEST(AnyOptionTest, ReadsTheResourceFile) {
  const std::string path = testing::TempDir() + "anyoption_resource.txt";
  {
    // The inner scope closes the stream, so the text is flushed to disk before processFile opens
    // the file.
    std::ofstream os(path);
    os << "# settings\n"
       << "seed : 5   # the seed\n"
       << "  alpha\n"
       << "c:7\n"
       << "name :  two words  \n"
       << "cmd : 9\n"
       << "unknown: 3\n"
       << "\n"
       << "fileonly: x";  // last line without a line end
  }
  AnyOption opt;
  opt.setOption("seed", 's');
  opt.setFlag("alpha", 'a');
  opt.setOption("count", 'c');
  opt.setOption("name");
  opt.setCommandOption("cmd");
  opt.setFileOption("fileonly");
  // FileSet is false until a file has been processed and true afterwards.
  EXPECT_FALSE(opt.FileSet());
  EXPECT_TRUE(opt.processFile(path.c_str()));
  EXPECT_TRUE(opt.FileSet());
  EXPECT_STREQ(opt.getValue('s'), "5");
  EXPECT_TRUE(opt.getFlag("alpha"));
  EXPECT_STREQ(opt.getValue("count"), "7");
  // The blanks around the value are trimmed, but the inner blank of "two words" is kept.
  EXPECT_STREQ(opt.getValue("name"), "two words");
  // The line "cmd : 9" is ignored because cmd is registered as command-only.
  EXPECT_EQ(opt.getValue("cmd"), nullptr);
  EXPECT_STREQ(opt.getValue("fileonly"), "x");
  std::remove(path.c_str());

  AnyOption missing;
  missing.setOption("seed");
  // A path that cannot be opened makes processFile return false.
  EXPECT_FALSE(missing.processFile((testing::TempDir() + "no_such_resource_file").c_str()));
}

}  // namespace

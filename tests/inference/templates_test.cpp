// Template mode: substitution of values into templates, the FREQ scan,
// names and value sets from estimation, definition and parameter-values
// files, and the parameter files written from them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/UniqueRandom.h"
#include "core/outputFile.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

void writeFile(std::string const& path, std::string const& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

using brmtest::slurp;

bool fileExists(std::string const& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

// The words of a table row's array of `size` words (the unused ones null).
std::vector<std::string> wordList(char const* const* words, int size) {
  std::vector<std::string> list;
  for (int i = 0; i < size && words[i]; ++i) list.push_back(words[i]);
  return list;
}

TParamValues makeValues(std::vector<std::string> const& texts) {
  TParamValues v(0);
  for (size_t i = 0; i < texts.size(); ++i) v.setValue(static_cast<int>(i), texts[i].c_str());
  return v;
}

void setNames(TSimSettings& st, std::vector<std::string> const& names) {
  st.paramNames.Reallocate(static_cast<int>(names.size()) + 1);
  for (size_t i = 0; i < names.size(); ++i) st.paramNames.data[i] = names[i].c_str();
  st.paramNames.count = static_cast<int>(names.size());
  st.numParamNames = static_cast<int>(names.size());
}

// An estimation file with two simple parameters, a paraminrange parameter
// between them and a complex one.
char const* const kEstFile =
    "// test model\n"
    "[PARAMETERS]\n"
    "1  N  unif  10  1000  output\n"
    "0  T  logunif  1e-3  1  output\n"
    "0  X  unif  T  N  output paraminrange\n"
    "\n"
    "[COMPLEX PARAMETERS]\n"
    "0  R  =  N*1e-9  output\n";

// Every test runs in a fresh temporary directory, which it leaves again.
class TemplatesTest : public testing::Test {
 protected:
  std::unique_ptr<brmtest::ScopedWorkDir> workDir;
  std::string startDir, dir;

  void SetUp() override {
    workDir.reset();  // a test may set up again inside its body
    workDir.reset(new brmtest::ScopedWorkDir("brm_templates_"));
    ASSERT_TRUE(workDir->ok());
    startDir = workDir->oldDir();
    dir = workDir->path();
    resetRunWideSettings();
    TDemeCollection::isFreqDataType = false;
    consoleOutput = false;
  }

  void TearDown() override {
    EXPECT_EQ(chdir(startDir.c_str()), 0);
    workDir.reset();
    resetRunWideSettings();
    TDemeCollection::isFreqDataType = false;
  }

  // Settings that read kEstFile.
  std::unique_ptr<TSimSettings> settingsWithEstimation(int numSets = 1) {
    writeFile("m.est", kEstFile);
    auto st = std::make_unique<TSimSettings>();
    st->numParamValueSets = numSets;
    EXPECT_EQ(st->readEstimationFile("m.est"), 1);
    return st;
  }
};

std::vector<std::string> namesOf(TSimSettings const& st) {
  std::vector<std::string> v;
  for (int i = 0; i < st.paramNames.count; ++i) v.push_back(st.paramNames.data[i].str);
  return v;
}

std::vector<std::string> textsOf(TParamValues const& set) {
  std::vector<std::string> v;
  for (int i = 0; i < set.values.count; ++i) v.push_back(set.values.data[i].str);
  return v;
}

}  // namespace

TEST(TemplateSubstitution, ReplacesEveryOccurrenceWithoutRescanningInsertedValues) {
  struct Case {
    char const* what;
    char const* text;
    char const* names[2];  // the unused ones null
    char const* values[2];
    int n;
    char const* want;
  };
  static const Case cases[] = {
      {"plain values", "size N\ntime T\n", {"N", "T"}, {"100", "5"}, 2, "size 100\ntime 5\n"},
      {"inside words and comments too", "//aNa\nN NN", {"N"}, {"7"}, 1, "//a7a\n7 77"},
      {"value holding its own name",
       "e\ne",
       {"e"},
       {"1.000000000000000e+03"},
       1,
       "1.000000000000000e+03\n1.000000000000000e+03"},
      // A name like a letter of a printed number must not reach into the
      // value already inserted for another name.
      {"letter of an inserted number", "N e", {"e", "N"}, {"7", "1.5e-03"}, 2, "1.5e-03 7"},
      {"earlier name inside a later value", "B A", {"A", "B"}, {"1", "xAx"}, 2, "xAx 1"},
      // Names go from the last to the first: a prefix listed after the longer
      // name is replaced first, inside the longer name too.
      {"prefix listed last", "N1 N", {"N1", "N"}, {"a", "b"}, 2, "b1 b"},
      {"prefix listed first", "N1 N", {"N", "N1"}, {"b", "a"}, 2, "a b"},
      {"name absent", "nothing here", {"Q"}, {"1"}, 1, "nothing here"},
      {"only the first n names", "A B", {"A", "B"}, {"1", "2"}, 1, "1 B"},
      {"more names than values", "A B", {"A", "B"}, {"1"}, 2, "1 B"},
      {"empty name ignored", "A", {"", "A"}, {"x", "2"}, 2, "2"},
      {"twin name standing twice", "X", {"X", "X"}, {"3", "3"}, 2, "3"},
      {"adjacent occurrences", "AAA", {"A"}, {"AB"}, 1, "ABABAB"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> nameList = wordList(c.names, 2);
    MY_TArrayAsVector<my_string> names(static_cast<int>(nameList.size()), 10);
    for (size_t i = 0; i < nameList.size(); ++i) names.data[i] = nameList[i].c_str();
    names.count = static_cast<int>(nameList.size());
    TParamValues values = makeValues(wordList(c.values, 2));
    EXPECT_EQ(TSimSettings::substituteParamValues(c.text, names, values, c.n), c.want);
  }
}

TEST_F(TemplatesTest, FreqIsFoundOnlyOutsideComments) {
  struct Case {
    char const* text;
    bool want;
  };
  static const Case cases[] = {
      {"//Per block\nFREQ 1 0 2.5e-8 OUTEXP\n", true},
      {"xFREQx\n", true},
      {"//FREQ data would be nice\nDNA 100 0 1e-7 0.33\n", false},
      {"# FREQ\nDNA 100 0 1e-7\n", false},
      {"DNA 100 0 1e-7 // not FREQ\n", false},
      {"freq 1 0 1e-8\n", false},
      {"DNA 10 0 1e-7", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile("m.tpl", c.text);
    TDemeCollection::isFreqDataType = false;
    TSimSettings st;
    st.scanTplFile("m.tpl");
    EXPECT_EQ(TDemeCollection::isFreqDataType, c.want);
  }
  // A template that cannot be opened leaves the flag as it is.
  TDemeCollection::isFreqDataType = true;
  TSimSettings st;
  st.scanTplFile("missing.tpl");
  EXPECT_TRUE(TDemeCollection::isFreqDataType);
}

// Substitution replaces names anywhere: a name inside a word the reader looks
// for (a data type, OUTEXP, sfspool, an event word) would break it, so such
// templates are refused before any substitution, naming the parameter, the
// keyword and the line. Names elsewhere, comments included, are fine.
TEST_F(TemplatesTest, NamesInsideTheReadersKeywordsAreRefused) {
  struct Case {
    const char* label;
    const char* names[2];  // the unused one null
    const char* text;
    const char* message;  // null: accepted
  };
  static const Case cases[] = {
      {"TEXP in OUTEXP",
       {"NPOP", "TEXP"},
       "//sizes\nNPOP\n//block\nFREQ 1 0 1e-5 OUTEXP\n",
       "Template file \"m.tpl\", line 4: the parameter name TEXP occurs inside the keyword OUTEXP"},
      {"name across the start of a keyword", {"XOU"}, "FREQ 1 0 1e-5 XOUTEXP\n", "keyword OUTEXP"},
      {"NA in DNA", {"NA"}, "1\nDNA 100 0 1e-7 0.33\n", "line 2: the parameter name NA"},
      {"sfspool", {"pool"}, "1000 sfspool 0\n", "keyword sfspool"},
      {"event word in any case", {"EEP"}, "100 0 1 0 1 KEEP 0\n", "keyword KEEP"},
      {"instbot", {"BOT"}, "100 0 0 0 1 0 0 INSTBOT\n", "keyword INSTBOT"},
      {"case of the name differs from the text", {"BOT"}, "100 0 0 0 1 0 0 instbot\n", nullptr},
      {"NPOP in a comment", {"NPOP"}, "//size NPOP of DNA\nNPOP\nDNA 10 0 1e-7\n", nullptr},
      {"keyword in a comment", {"NA"}, "//DNA block\nNA\n", nullptr},
      {"name holding a whole keyword", {"DNA2"}, "DNA2\n", nullptr},
      {"name elsewhere on a keyword line", {"MU"}, "DNA 100 0 MU 0.33\n", nullptr},
      {"lower-case data type is no keyword", {"NA"}, "dna\n", nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile("m.tpl", c.text);
    TSimSettings st;
    setNames(st, wordList(c.names, 2));
    brmtest::CaptureErr err;
    EXPECT_EQ(st.checkNamesLeaveKeywordsWhole("m.tpl"), c.message == nullptr);
    if (c.message)
      EXPECT_NE(err.text.str().find(c.message), std::string::npos) << err.text.str();
    else
      EXPECT_EQ(err.text.str(), "");
  }
}

// A word that looks like a parameter name where the parameter-file reader
// needs a number, and that is not one of the names, is refused with its
// template line; words the reader does not read as numbers (headers, the
// title, comments, event words, fields after the last one read) stay. Where
// the walk cannot follow the file (a count that is a parameter, a missing
// field, an unknown data type) it leaves the rest to the reader.
TEST_F(TemplatesTest, WordsWhereNumbersMustStandMustBeDefinedNames) {
  const std::vector<std::string> base = {
      "title",        "2",           "//sizes",           "1000",       "1000 sfspool 0",
      "//samples",    "10",          "10 0 0",            "//growth",   "0",
      "0",            "//matrices",  "1",                 "//matrix 0", "0 1e-3",
      "1e-3 0",       "//events",    "1 events",          "100 0 1 1 1 0 0",
      "//loci",       "1 0",         "//structure",       "2",          "//blocks",
      "DNA 100 0 1e-7 0.33",         "MICROSAT 10 0 1e-4 0 0"};
  struct Edit {
    int line;  // 1-based; 0 ends the edits
    const char* text;
  };
  struct Case {
    Edit lines[9];     // new texts of lines
    const char* word;  // empty: accepted
    int line;
  };
  static const Case cases[] = {
      {{}, "", 0},
      {{{2, "NDEMES"}}, "NDEMES", 2},
      {{{4, "NSIZE"}}, "NSIZE", 4},
      {{{4, "NPOPX"}}, "NPOPX", 4},
      {{{5, "1000 sfspool POOL"}}, "POOL", 5},
      {{{8, "10 AGE 0"}}, "AGE", 8},
      {{{8, "10 0 FIS"}}, "FIS", 8},
      {{{11, "-GROWTH"}}, "-GROWTH", 11},
      {{{13, "NMIG"}}, "NMIG", 13},
      {{{16, "MIG 0"}}, "MIG", 16},
      {{{18, "NEVENTS events"}}, "NEVENTS", 18},
      {{{19, "TDIV 0 1 1 1 0 0"}}, "TDIV", 19},
      {{{19, "100 0 1 1 RESIZE 0 0"}}, "RESIZE", 19},
      {{{19, "100 0 1 1 1 NEWGROW 0"}}, "NEWGROW", 19},
      {{{19, "100 0 1 1 1 keep MATRIX"}}, "MATRIX", 19},
      {{{21, "NLOCI 0"}}, "NLOCI", 21},
      {{{21, "1 OWN"}}, "OWN", 21},
      {{{23, "NBLOCKS"}}, "NBLOCKS", 23},
      {{{25, "DNA 100 0 MU 0.33"}}, "MU", 25},
      {{{25, "DNA 100 0 1e-7 TSTV"}}, "TSTV", 25},
      {{{26, "MICROSAT 10 0 1e-4 0 RANGE"}}, "RANGE", 26},
      // Defined names, alone or within a number.
      {{{4, "NPOP"}, {10, "-TGROW"}, {11, "NPOPe-5"}}, "", 0},
      // Words the reader does not read as numbers.
      {{{1, "TITLE OF THE MODEL"},
        {3, "Sizes ANCSIZE"},
        {4, "1000 // ANCSIZE"},
        {7, "10 # AGE"},
        {8, "10 0 0 EXTRA"},
        {18, "1 historical EVENT"},
        {19, "100 0 1 1 1 keep nomig absoluteResize"},
        {25, "DNA 100 0 1e-7 0.33 EXTRA"},
        {26, "MICROSAT 10 0 1e-4 0 0 EXTRA"}},
       "",
       0},
      {{{25, "FREQ 1 0 1e-7 OUTEXP"}}, "", 0},
      // The walk stops where it cannot follow the file.
      {{{2, "NPOP"}, {4, "UNDEF"}}, "", 0},
      {{{13, "TGROW"}, {16, "UNDEF 0"}}, "", 0},
      {{{21, "1 TGROW"}, {23, "UNDEF"}}, "", 0},
      {{{7, ""}, {10, "UNDEF"}}, "", 0},
      {{{15, "0"}, {19, "UNDEF 0 1 1 1 0 0"}}, "", 0},
      {{{4, "1,5"}, {10, "UNDEF"}}, "", 0},
      {{{25, "SEQ 100 0 1e-7"}, {26, "MICROSAT 10 0 UNDEF"}}, "", 0},
  };
  for (Case const& c : cases) {
    std::vector<std::string> lines = base;
    for (int i = 0; i < 9 && c.lines[i].line > 0; ++i) lines[c.lines[i].line - 1] = c.lines[i].text;
    std::string text;
    for (std::string const& l : lines) text += l + "\n";
    SCOPED_TRACE(text);
    writeFile("m.tpl", text);
    TSimSettings st;
    setNames(st, {"NPOP", "TGROW"});
    brmtest::CaptureErr err;
    EXPECT_EQ(st.checkTplNumbersAreDefined("m.tpl", my_string("m.est"), my_string()),
              c.word[0] == '\0');
    const std::string word = c.word;
    if (word.empty()) {
      EXPECT_EQ(err.text.str(), "");
    } else {
      const std::string near = word == "NPOPX" ? " (did you mean \"NPOP\"?)" : "";
      EXPECT_EQ(err.text.str(), "ERROR in template file: m.tpl, line " + std::to_string(c.line) +
                                    ": \"" + c.word +
                                    "\" stands where a number must, but the estimation file "
                                    "\"m.est\" does not define it" +
                                    near + ". Exiting program.\n");
    }
  }
}

TEST_F(TemplatesTest, EstimationFileGivesNamesWithTwinsAndReservedValueSets) {
  auto st = settingsWithEstimation(3);
  EXPECT_EQ(namesOf(*st), (std::vector<std::string>{"N", "T", "X", "X", "R"}));
  EXPECT_EQ(st->numParamNames, 5);
  EXPECT_EQ(st->paramValueSets.count, 0);
  EXPECT_EQ(st->paramValueSets.lim, 3);
  EXPECT_NE(st->paramValueSets.ownsItems, 0);

  TSimSettings bad;
  testing::internal::CaptureStderr();
  EXPECT_EQ(bad.readEstimationFile("missing.est"), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.numParamNames, 0);
}

TEST_F(TemplatesTest, DrawnValueSetIsWrittenIntoTheParameterFile) {
  TSimSettings none;
  EXPECT_FALSE(none.drawParametersFromDistributions());  // no names

  auto st = settingsWithEstimation();
  auto gen = std::make_unique<GlobalRandom>();
  double u[3] = {0.5, 0.25, 0.75};
  for (int i = 0; i < 3; ++i) gen->ranNums[i] = u[i];
  gen->ranIndex = 0;
  st->demes.ranGen = gen.get();

  ASSERT_TRUE(st->drawParametersFromDistributions());
  EXPECT_EQ(gen->ranIndex, 3);  // one uniform per simple parameter
  ASSERT_EQ(st->paramValueSets.count, 1);
  TParamValues const& set = *st->paramValueSets.data[0];
  MY_TArrayAsVector<TParameter> const& p = st->sampleParameters.params;
  ASSERT_EQ(set.values.count, 5);
  for (int k = 0; k < 5; ++k) EXPECT_STREQ(set.values.data[k].str, p.data[k].printedValue().str);
  EXPECT_STREQ(set.values.data[0].str, "505");                   // integer: 10 + 990 * 0.5
  EXPECT_STREQ(set.values.data[2].str, set.values.data[3].str);  // parameter and twin

  writeFile("m.tpl", "size N\nrate R\nx X\nt T\n");
  ASSERT_TRUE(st->createParFileFromTemplateFile("m.tpl", "m.par", 0));
  std::string want = std::string("size 505\nrate ") + set.values.data[4].str + "\nx " +
                     set.values.data[3].str + "\nt " + set.values.data[1].str + "\n";
  EXPECT_EQ(slurp("m.par"), want);
  EXPECT_STREQ(set.values.data[4].str, "5.050000000000000e-07");
}

TEST_F(TemplatesTest, ParameterFileFromTemplateReportsWhatCannotBeDone) {
  TSimSettings st;
  setNames(st, {"A"});
  st.paramValueSets.Add(new TParamValues(makeValues({"1"})));
  writeFile("m.tpl", "A\n");
  mkdir("afile_dir", 0755);
  writeFile("afile", "x");

  EXPECT_FALSE(st.createParFileFromTemplateFile("missing.tpl", "m.par", 0));
  EXPECT_FALSE(fileExists("m.par"));

  testing::internal::CaptureStderr();
  EXPECT_FALSE(st.createParFileFromTemplateFile("m.tpl", "m.par", 1));  // no set 1
  EXPECT_FALSE(st.createParFileFromTemplateFile("m.tpl", "afile/m.par", 0));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("afile/m.par"), std::string::npos);

  ASSERT_TRUE(st.createParFileFromTemplateFile("m.tpl", "m.par", 0));
  EXPECT_EQ(slurp("m.par"), "1\n");
}

TEST_F(TemplatesTest, DefinitionFileRowsRoundTripIntoParameterFiles) {
  writeFile("m.def", "N\tT  X\n100 5 a\n\n   \n200\t6\n300\n");
  writeFile("m.tpl", "N|T|X\n");
  writeFile("n.tpl", "N\n");
  // Read against a template that uses the names of every row: each row is
  // checked before the first one runs, naming its line.
  {
    TSimSettings early;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(early.readDefinitionFile("m.def", "m.tpl", false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Parameter set #2 (line 5 of the definition file \"m.def\") gives no "
                       "value for parameter \"X\", which the template \"m.tpl\" uses"),
              std::string::npos)
        << err;
    EXPECT_EQ(early.paramValueSets.count, 0);
  }
  TSimSettings st;
  consoleOutput = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(st.readDefinitionFile("m.def", "n.tpl", false));
  std::string echo = testing::internal::GetCapturedStdout();
  consoleOutput = false;
  EXPECT_EQ(echo,
            "\n\nDefinition file contains...\nN\tT\tX\t\n"
            "100\t5\ta\t\n200\t6\t\t\n300\t\t\t\n\nNo parameters defined\n");
  EXPECT_EQ(namesOf(st), (std::vector<std::string>{"N", "T", "X"}));
  EXPECT_EQ(st.numParamNames, 3);
  ASSERT_EQ(st.numParamValueSets, 3);
  ASSERT_EQ(st.paramValueSets.count, 3);
  EXPECT_EQ(textsOf(*st.paramValueSets.data[0]), (std::vector<std::string>{"100", "5", "a"}));
  EXPECT_EQ(textsOf(*st.paramValueSets.data[1]), (std::vector<std::string>{"200", "6", ""}));
  EXPECT_EQ(textsOf(*st.paramValueSets.data[2]), (std::vector<std::string>{"300", "", ""}));

  std::ostringstream header, row;
  st.writeParametersFromDef(header, -1);
  st.writeParametersFromDef(row, 1);
  EXPECT_EQ(header.str(), "N\tT\tX");
  EXPECT_EQ(row.str(), "200\t6\t");

  ASSERT_TRUE(st.createParFileFromTemplateFile("m.tpl", "m.par", 0));
  EXPECT_EQ(slurp("m.par"), "100|5|a\n");
  // A row that leaves a name of the template without a value would leave
  // the name in the parameter file: it is refused, naming the name and row.
  std::string missingName[3] = {"", "\"X\"", "\"T\""};
  for (int i = 1; i < 3; ++i) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(st.createParFileFromTemplateFile("m.tpl", "m.par", i));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("row " + std::to_string(i + 1) +
                       " of the definition file) gives no value "
                       "for parameter " +
                       missingName[i]),
              std::string::npos)
        << err;
  }

  TSimSettings missing;
  EXPECT_FALSE(missing.readDefinitionFile("missing.def", "m.tpl", false));
}

// Rows are the iterations: a file without one, or a row with a value that
// no name of the first line takes, is refused with the line, and no value
// set is left behind.
TEST_F(TemplatesTest, DefinitionFileWithoutRowsOrWithLongRowsIsRefused) {
  struct Case {
    char const* what;
    char const* text;
    char const* message;
  };
  static const Case cases[] = {
      {"header only", "N T\n", "Definition file \"m.def\" holds no parameter set"},
      {"header and blank lines", "N T\n\n  \t\n", "holds no parameter set"},
      {"a value past the names", "N T\n1 2\n\n3 4 5\n",
       "Definition file \"m.def\", line 4: 3 values for the 2 names of its first line\n"},
      {"a name given twice", "N T N\n1 2 3\n",
       "ERROR: Parameter N is named twice in definition file \"m.def\", line 1 (names 1 and 3)"},
      {"a name given twice after a comment line", "// sizes\nN\tN\n1 2\n",
       "Parameter N is named twice in definition file \"m.def\", line 2 (names 1 and 2)"},
      {"a comment left in the header is no name", "N T\n1 2 // 3\n3 4 #5\n5 6 7\n",
       "Definition file \"m.def\", line 4: 3 values for the 2 names"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("m.def", c.text);
    TSimSettings st;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(st.readDefinitionFile("m.def", "m.tpl", false));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(st.numParamValueSets, 0);
    EXPECT_EQ(st.paramValueSets.count, 0);
  }
}

// A definition file is cut into lines and words as every input file is: a
// byte-order mark, comments, comment lines and columns aligned by several
// blanks or tabs read as the plain file does.
TEST_F(TemplatesTest, DefinitionFileReadsCommentsMarksAndAlignedColumns) {
  struct Case {
    char const* what;
    char const* text;
  };
  static const Case cases[] = {
      {"plain", "N T\n1 2\n3 4\n"},
      {"byte-order mark", "\xEF\xBB\xBFN T\n1 2\n3 4\n"},
      {"comments after names and values", "N\tT // size, time\n1 2 // first\n3 4#second\n"},
      {"comment lines before the header and between rows",
       "# made by a script\n// N is the size\nN T\n# row 1\n1 2\n\n// row 2\n3 4\n"},
      {"aligned columns and CR-LF ends", "N\t\t  T\r\n1   \t 2\r\n3\t\t4\r\n"},
  };
  writeFile("m.tpl", "N T\n");
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("m.def", c.text);
    TSimSettings st;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(st.readDefinitionFile("m.def", "m.tpl", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(namesOf(st), (std::vector<std::string>{"N", "T"}));
    ASSERT_EQ(st.paramValueSets.count, 2);
    EXPECT_EQ(textsOf(*st.paramValueSets.data[0]), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(textsOf(*st.paramValueSets.data[1]), (std::vector<std::string>{"3", "4"}));
  }
}

TEST_F(TemplatesTest, SimpleValuesDefinitionFileRecomputesComplexParametersPerRow) {
  auto st = settingsWithEstimation();
  writeFile("m.def", "N T X\n16 1 4\n100 0.5 50.25\n");
  ASSERT_TRUE(st->readDefinitionFile("m.def", "m.tpl", true));
  EXPECT_EQ(namesOf(*st), (std::vector<std::string>{"N", "T", "X", "X", "R"}));
  EXPECT_EQ(st->numParamNames, 5);
  ASSERT_EQ(st->numParamValueSets, 2);
  // Simple values as written; the twin and the complex parameter printed
  // like every other value set (a small rate keeps its digits).
  EXPECT_EQ(
      textsOf(*st->paramValueSets.data[0]),
      (std::vector<std::string>{"16", "1", "4", "4.000000000000000e+00", "1.600000000000000e-08"}));
  EXPECT_EQ(textsOf(*st->paramValueSets.data[1]),
            (std::vector<std::string>{"100", "0.5", "50.25", "5.025000000000000e+01",
                                      "1.000000000000000e-07"}));
  // The settings hold the last row until a row is used.
  MY_TArrayAsVector<TParameter> const& p = st->sampleParameters.params;
  EXPECT_EQ(p.data[0].value, 100);

  // Iteration i writes row i and holds its values.
  writeFile("m.tpl", "N R X\n");
  TSimSettings iteration;
  iteration.sampleParameters = st->sampleParameters;
  iteration.paramNames = st->paramNames;
  iteration.paramValueSets = st->paramValueSets;
  iteration.numParamNames = st->numParamNames;
  ASSERT_TRUE(iteration.createParFileFromTemplateFile("m.tpl", "m.par", 0));
  EXPECT_EQ(slurp("m.par"), "16 1.600000000000000e-08 4.000000000000000e+00\n");
  MY_TArrayAsVector<TParameter> const& q = iteration.sampleParameters.params;
  EXPECT_EQ(q.data[0].value, 16);
  EXPECT_DOUBLE_EQ(q.data[3].value, 4);  // the twin
  EXPECT_DOUBLE_EQ(q.data[4].value, 1.6e-8);
  EXPECT_DOUBLE_EQ(q.data[2].relativePosition, 0.2);
}

TEST_F(TemplatesTest, SimpleValuesDefinitionFileMustListTheSimpleParameters) {
  struct Case {
    char const* what;
    char const* text;
    char const* message;
  };
  static const Case cases[] = {
      {"names in another order", "T N X\n1 2 1.5\n", "Parameter #1 in est file is N"},
      {"a parameter missing", "N T\n1 2\n", "lists 2 parameters"},
      {"the internal name of the range parameter", "N T isBetweenParam_2\n1 2 1.5\n",
       "Parameter #3 in est file is X"},
      {"value outside its range", "N T X\n15 0.01 20\n", "outside the range"},
      {"a row with more values than names", "N T X\n16 1 4\n16 1 4 9\n",
       "Definition file \"m.def\", line 3: 4 values for the 3 names of its first line"},
      {"no row", "N T X\n", "Definition file \"m.def\" holds no parameter set"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = settingsWithEstimation();
    writeFile("m.def", c.text);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(st->readDefinitionFile("m.def", "m.tpl", true));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(TemplatesTest, ParameterValuesFileRoundTripsTheWrittenSimpleValues) {
  auto st = settingsWithEstimation();
  MY_TArrayAsVector<TParameter>& p = st->sampleParameters.params;
  p.data[0].value = 123;
  p.data[1].min = 1e-6;      // the reader refuses values outside their range
  p.data[1].value = 2.5e-5;  // small values must survive the round trip
  p.data[2].value = 40;      // X between T and N
  p.data[2].relativePosition = (40 - 2.5e-5) / (123 - 2.5e-5);
  st->sampleParameters.computeComplexParameters(&st->demes);
  {
    std::ofstream out("m.pv");
    st->sampleParameters.writeAllSimpleParameters(out, true);
    out << "\n";
    st->sampleParameters.writeAllSimpleParameters(out, false);
    out << "\n";
  }
  for (int k = 0; k < p.count; ++k) p.data[k].value = 0;

  st->initValuesFileName = "m.pv";
  ASSERT_TRUE(st->readParametersFromFile());
  EXPECT_DOUBLE_EQ(p.data[0].value, 123);
  EXPECT_NEAR(p.data[1].value, 2.5e-5, 1e-14);
  EXPECT_NEAR(p.data[3].value, 40, 1e-8);  // the twin carries the value
  EXPECT_NEAR(p.data[4].value, 123e-9, 1e-20);
  ASSERT_EQ(st->paramValueSets.count, 1);
  EXPECT_EQ(st->paramValueSets.data[0]->values.count, 5);
  EXPECT_STREQ(st->paramValueSets.data[0]->values.data[0].str, "123");
}

TEST_F(TemplatesTest, ParameterValuesFileRefusalsAndOptionalColumns) {
  struct Case {
    char const* what;
    char const* text;
    bool asm_;
    bool ok;
    char const* message;
    double pASM;
  };
  static const Case cases[] = {
      {"first name differs", "M\tT\tX\n10\t0.1\t1\n", false, false,
       "Parameter #1 in est file is N, but that in pv file is M", 0},
      {"a name missing", "N\tX\n10\t1\n", false, false,
       "Parameter #2 in est file is T, but that in pv file is X\n", 0},
      {"columns aligned by several tabs and blanks", "N\t\tT  \t X\n10\t\t0.1   1\n", false,
       true, "", 0},
      {"a byte-order mark, comments and a comment line first",
       "\xEF\xBB\xBF# values of run 3\nN T X // names\n10 0.1 1 # values\n", false, true, "", 0},
      {"a comment glued to the last value", "N T X\n10 0.1 1#best\n", false, true, "", 0},
      {"range parameter outside its boundaries", "N\tT\tX\n10\t0.1\t20\n", false, false,
       "Parameter X has a value that is outside the range", 0},
      {"no number reads as 0, below the range", "N\tT\tX\nabc\t0.1\t1\n", false, false,
       "Parameter N has a value that is outside the range", 0},
      {"simple parameter below its range", "N\tT\tX\n10\t1e-4\t1\n", false, false,
       "Parameter T has a value that is outside the range", 0},
      {"p(ASM) ignored without --ASM", "N\tT\tX\tp(ASM)\n10\t0.1\t1\t0.01\n", false, true, "", 0},
      {"p(ASM) read with --ASM", "N T X p(ASM)\n10 0.1 1 0.01\n", true, true, "", 0.01},
      {"blank separators and a DOS line end", "N T X\r\n10 0.1 1\r\n", false, true, "", 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto st = settingsWithEstimation();
    writeFile("m.pv", c.text);
    st->initValuesFileName = "m.pv";
    TSimSettings::ASM = c.asm_;
    TSimSettings::pASM = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(st->readParametersFromFile(), c.ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(TSimSettings::pASM, c.pASM);
    EXPECT_EQ(st->sampleParameters.pASM, c.pASM);
    EXPECT_EQ(st->paramValueSets.count, c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(st->sampleParameters.params.data[3].value, 1.0);
    }
  }
  TSimSettings::ASM = false;

  auto st = settingsWithEstimation();
  st->initValuesFileName = "missing.pv";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(st->readParametersFromFile());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to read initial parameter values in file missing.pv"),
            std::string::npos);
}

TEST_F(TemplatesTest, TemplateIsFoundFromTheOutputDirectoryWhateverItsPath) {
  mkdir("models", 0755);
  writeFile("models/m.tpl", "size A\n");
  mkdir("m", 0755);

  struct Case {
    char const* what;
    std::string tplName;
    bool scanFirst;
  };
  std::vector<Case> cases = {
      {"absolute path", dir + "/models/m.tpl", false},
      {"relative path resolved before entering the output directory", "models/m.tpl", true},
      {"relative path without a scan", "models/m.tpl", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TSimSettings::tplFilePath = "";
    TSimSettings::tplFilePathOf = "";
    TSimSettings st;
    setNames(st, {"A"});
    st.tplFileName = c.tplName.c_str();
    st.generatedParFileName = "models/m.par";
    if (c.scanFirst) st.scanTplFile(c.tplName.c_str());
    ASSERT_EQ(chdir("m"), 0);
    TParamValues values = makeValues({"42"});
    EXPECT_TRUE(st.createParFileFromTemplateFileNew(values, true));
    EXPECT_EQ(st.parText, "size 42\n");
    // The maximum-likelihood file lands in the output directory.
    EXPECT_EQ(slurp("m_maxL.par"), "size 42\n");
    EXPECT_TRUE(st.createParFileFromTemplateFile(values, true));
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_FALSE(fileExists("m/models"));
    std::remove("m/m_maxL.par");
  }

  // A template path that does not lead anywhere is reported.
  TSimSettings st;
  setNames(st, {"A"});
  st.tplFileName = "nowhere/m.tpl";
  TParamValues values = makeValues({"42"});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(st.createParFileFromTemplateFileNew(values, false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("m.tpl"), std::string::npos);
}

TEST_F(TemplatesTest, BadParameterFileGoesToTheOutputDirectoryLineByLine) {
  mkdir("m", 0755);
  TSimSettings st;
  st.generatedParFileName = "models/m.par";
  st.parText = "line one\nline two";
  TSimSettings::workingDirectory = "m/";

  // From the starting directory and from inside the output directory.
  testing::internal::CaptureStderr();
  st.write_bad_param_file();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Bad parameters leading to non-convergent coalescent are written in file "
                     "m/m_bad.par"),
            std::string::npos)
      << err;
  EXPECT_EQ(slurp("m/m_bad.par"), "line one\nline two\n");
  std::remove("m/m_bad.par");

  ASSERT_EQ(chdir("m"), 0);
  testing::internal::CaptureStderr();
  st.write_bad_param_file();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp("m_bad.par"), "line one\nline two\n");
  ASSERT_EQ(chdir(".."), 0);
}

// A bad-parameter file that cannot be written is a failed output: the
// writer says so and the run that noted it stops with status 1.
TEST_F(TemplatesTest, BadParameterFileOnAFullDiskFails) {
  mkdir("m", 0755);
  ASSERT_EQ(symlink("/dev/full", "m/m_bad.par"), 0);
  TSimSettings st;
  st.generatedParFileName = "m.par";
  st.parText = "line one\nline two";
  TSimSettings::workingDirectory = "m/";
  clearOutputFailure();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(st.write_bad_param_file());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to write file m/m_bad.par: No space left on device\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(outputFailed());
  clearOutputFailure();
  std::remove("m/m_bad.par");
}

TEST_F(TemplatesTest, PlainDefinitionFileSubstitutesOnlyTheNamesOfItsHeader) {
  // With an estimation file whose simple parameters the header lists, the
  // names of the complex parameters are appended, but the rows hold no values
  // for them: they must not be replaced by empty texts.
  auto st = settingsWithEstimation();
  writeFile("m.def", "N T X\n16 1 4\n");
  ASSERT_TRUE(st->readDefinitionFile("m.def", "m.tpl", false));
  EXPECT_EQ(namesOf(*st), (std::vector<std::string>{"N", "T", "X", "X", "R"}));
  EXPECT_EQ(st->numParamNames, 3);
  ASSERT_EQ(st->paramValueSets.count, 1);
  EXPECT_EQ(textsOf(*st->paramValueSets.data[0]), (std::vector<std::string>{"16", "1", "4"}));
  std::ostringstream header;
  st->writeParametersFromDef(header, -1);
  EXPECT_EQ(header.str(), "N\tT\tX");
  writeFile("m.tpl", "N|T|X|R\n");
  ASSERT_TRUE(st->createParFileFromTemplateFile("m.tpl", "m.par", 0));
  EXPECT_EQ(slurp("m.par"), "16|1|4|R\n");
}

TEST_F(TemplatesTest, MaximumLikelihoodFileFromTheBestParameterSet) {
  // N, T, X between T and N, R = N*1e-9. The best set holds values whose
  // complex ones are stale; the current set and the value set hold others.
  auto st = settingsWithEstimation();
  writeFile("m.tpl", "size N\ntime T\nx X\nrate R\n");
  st->tplFileName = "m.tpl";
  st->generatedParFileName = "m.par";
  st->scanTplFile("m.tpl");
  mkdir("m", 0755);
  TSimSettings::workingDirectory = "m/";

  TSampleParameters best = st->sampleParameters;
  MY_TArrayAsVector<TParameter>& b = best.params;
  b.data[0].value = 200;              // N
  b.data[1].value = 0.5;              // T
  b.data[2].relativePosition = 0.25;  // X a quarter of the way from T to N
  b.data[2].value = -1;               // stale
  b.data[3].value = -1;               // stale twin
  b.data[4].value = -1;               // stale R
  best.pASM = 0.125;

  struct Case {
    char const* what;
    bool inMemory;
    bool fromOutputDir;
  };
  std::vector<Case> cases = {
      {"file form from the starting directory", false, false},
      {"file form inside the output directory", false, true},
      {"in-memory form inside the output directory", true, true},
  };
  std::string const x = "5.037500000000000e+01";  // 0.5 + (200 - 0.5) * 0.25
  std::string const want =
      "size 200\ntime 5.000000000000000e-01\nx " + x + "\nrate 2.000000000000000e-07\n";
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TSampleParameters& current = st->sampleParameters;
    for (int k = 0; k < current.params.count; ++k) current.params.data[k].value = 7;
    current.pASM = 0.5;
    TParamValues values = makeValues({"a", "b", "c", "d", "e"});
    st->parText = "";
    if (c.fromOutputDir) {
      ASSERT_EQ(chdir("m"), 0);
    }
    int r = c.inMemory ? st->createParFileFromTemplateFileNew(current, best, values)
                       : st->createParFileFromTemplateFile(current, best, values);
    if (c.fromOutputDir) {
      ASSERT_EQ(chdir(".."), 0);
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(slurp("m/m_maxL.par"), want);
    EXPECT_FALSE(fileExists("m_maxL.par"));
    EXPECT_EQ(st->parText, c.inMemory ? want : "");
    // The current set holds the best values, recomputed where they derive.
    EXPECT_DOUBLE_EQ(current.params.data[0].value, 200);
    EXPECT_DOUBLE_EQ(current.params.data[2].value, 50.375);
    EXPECT_DOUBLE_EQ(current.params.data[3].value, 50.375);
    EXPECT_DOUBLE_EQ(current.params.data[4].value, 2e-7);
    EXPECT_EQ(current.pASM, 0.5);  // a set's copy keeps its own p(ASM)
    EXPECT_EQ(textsOf(values),
              (std::vector<std::string>{"200", "5.000000000000000e-01", "-1.000000000000000e+00", x,
                                        "2.000000000000000e-07"}));
    std::remove("m/m_maxL.par");
  }

  // A template that cannot be read (none kept in memory either): reported,
  // nothing written.
  st->tplFileName = "gone.tpl";
  st->tplText.clear();
  TParamValues values = makeValues({"a", "b", "c", "d", "e"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(st->createParFileFromTemplateFile(st->sampleParameters, best, values), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("gone.tpl"), std::string::npos) << err;
  EXPECT_FALSE(fileExists("m/m_maxL.par"));
}

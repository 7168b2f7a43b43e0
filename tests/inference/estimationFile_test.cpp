// Reading estimation files: parsed fields for good files, exact messages and
// refusals for bad ones.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "inference/parameters.h"
#include "settings/simSettings.h"

namespace {

// Tests run as parallel processes: every test writes its own file.
std::string writeFile(std::string const& text) {
  ::testing::TestInfo const* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test name and the process id keep files apart between tests running in parallel processes.
  // Cases inside one test reuse the path one after another, since readText removes the file after
  // each read.
  std::string path =
      ::testing::TempDir() + "brm_est_" + info->name() + "_" + std::to_string(getpid()) + ".est";
  // Binary mode writes the text byte for byte, so the \r\n endings of the carriage-return case
  // reach the reader as written.
  std::ofstream os(path, std::ios::binary);
  os << text;
  // os is closed when writeFile returns, which flushes the text before the reader opens the path.
  return path;
}

// What readEstimationFile returned, what it printed on stderr and stdout, and the path, which the
// expected messages embed.
struct ReadResult {
  int result;
  std::string err;
  std::string out;
  std::string path;
};

ReadResult readText(TSampleParameters& sp, std::string const& text) {
  std::string path = writeFile(text);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Both streams are captured around this single read, so each case compares only what this read
  // printed.
  int r = sp.readEstimationFile(my_string(path.c_str()));
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // The file is removed whatever the read returned.
  std::remove(path.c_str());
  return {r, err, out, path};
}

// The name is copied into a std::string, so EXPECT_EQ compares text and not pointers.
std::string nameOf(TSampleParameters const& sp, int i) { return sp.params.data[i].name.str; }

// The report of a line reader's exception, as the reader prints it.
// The reason given for a bound that is not a number.
std::string const kNotANumber =
    "is neither a finite decimal number (as 1000, 0.5 or 1e5) nor the name of a parameter "
    "defined on an earlier line\n";

// Builds the trailer that the reader prints after a refused line: the quoted path, the error
// message and ...exiting. Callers pass "%P" as the path, and the real path is substituted later.
std::string report(std::string const& path, std::string const& message) {
  return "\nProblem reading the parameter settings file \"" + path +
         "\"\nError message : " + message + "\n...exiting\n";
}

}  // namespace

TEST(EstimationFile, ReadsSimpleAndComplexParameters) {
  TSampleParameters sp;
  // Columns are isInt, name, prior, min and max, then keywords. Blanks or tabs separate them, //
  // starts a comment, and a line before the header is only a comment.
  ReadResult r = readText(sp,
                          "// priors\n"
                          "[PARAMETERS]\n"
                          "1  NPOP  unif  100  1000  output\n"
                          "0\tMUT\tlogunif\t1e-8\t1e-6 hide // comment\n"
                          "\n"
                          "1 TDIV unif 50 2000 bounded\n"
                          "[COMPLEX PARAMETERS]\n"
                          "\n"
                          "0 RATIO = NPOP / TDIV output\n");
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Reading parameter settings file " + r.path +
                       "...\ndone reading parameter settings file!\n");
  // Three simple parameters and one complex one; the blank lines add nothing.
  ASSERT_EQ(sp.params.count, 4);
  EXPECT_EQ(sp.numSimpleParams, 3);
  TParameter const& n = sp.params.data[0];
  EXPECT_EQ(nameOf(sp, 0), "NPOP");
  EXPECT_EQ(n.isInt, 1);
  // unif is stored as distribution 0 and logunif as 1.
  EXPECT_EQ(n.distribution, 0);
  EXPECT_DOUBLE_EQ(n.min, 100);
  EXPECT_DOUBLE_EQ(n.max, 1000);
  // For a uniform prior drawWidth is max - min: 1000 - 100 = 900.
  EXPECT_DOUBLE_EQ(n.drawWidth, 900);
  EXPECT_TRUE(n.isOutput);
  EXPECT_FALSE(n.isComplex);
  TParameter const& m = sp.params.data[1];
  EXPECT_EQ(m.distribution, 1);
  EXPECT_FALSE(m.isOutput);
  // For the log-uniform prior drawWidth is measured in decades: log10(1e-6) - log10(1e-8) = -6 -
  // (-8) = 2.
  EXPECT_NEAR(m.drawWidth, 2.0, 1e-12);
  TParameter const& t = sp.params.data[2];
  EXPECT_DOUBLE_EQ(t.min, 50);
  EXPECT_DOUBLE_EQ(t.max, 2000);
  // 2000 - 50 = 1950.
  EXPECT_DOUBLE_EQ(t.drawWidth, 1950);
  EXPECT_TRUE(t.isBounded);
  TParameter const& c = sp.params.data[3];
  EXPECT_EQ(nameOf(sp, 3), "RATIO");
  EXPECT_TRUE(c.isComplex);
  EXPECT_TRUE(c.isOutput);
  // The equation is stored without its blanks and without the output keyword.
  EXPECT_STREQ(c.equation.str, "NPOP/TDIV");
  EXPECT_EQ(c.leftParamIndex, 0);
  EXPECT_EQ(c.rightParamIndex, 2);
  // Each id equals the parameter's position in the array.
  for (int i = 0; i < sp.params.count; ++i) EXPECT_EQ(sp.params.data[i].id, i);
}

// Files that are refused: the result, what the error stream must hold, and
// how many parameters were appended before the reading stopped. The
// message: its first lines, then kNotANumber when `notANumber`, then the
// report of `reportMessage` when not null; "%P" stands for the file path.
// The table is constant data, which builds far faster than strings.
struct RefusedCase {
  char const* label;
  char const* text;
  char const* lead;
  bool notANumber;
  char const* reportMessage;
  int paramsKept;
};

TEST(EstimationFile, RefusesBadFilesWithExactMessages) {
  static const RefusedCase cases[] = {
      {"isInt outside 0..1", "[PARAMETERS]\n1 A unif 1 2\n2 B unif 1 2\n",
       "Incorrect value for isInt in est file on line 3\n", false,
       "Incorrect value for parameter isInt", 1},
      {"isInt not a number", "[PARAMETERS]\nx A unif 1 2\n",
       "Incorrect value for isInt in est file on line 2\n", false,
       "Incorrect value for parameter isInt", 0},
      {"unknown prior", "\n[PARAMETERS]\n1 A normal 1 2\n",
       "Incorrect value for distribution type in est file on line 3: \"normal\" is no prior; "
       "the words allowed are unif and logunif\n",
       false, "Incorrect value for distribution type in est file ", 0},
      // A word that only holds "unif" is no prior either.
      {"log10unif", "[PARAMETERS]\n1 B unif 1 2\n1 A log10unif 1 100\n",
       "Incorrect value for distribution type in est file on line 3: \"log10unif\" is no prior; "
       "the words allowed are unif and logunif\n",
       false, "Incorrect value for distribution type in est file ", 1},
      {"prior without max", "[PARAMETERS]\n1 NPOP unif 100\n",
       "The prior of parameter NPOP has no maximum in est file on line 2: a simple parameter is "
       "written isInt, name, prior, min and max\n",
       false, "Missing bound in est file ", 0},
      {"prior without bounds", "[PARAMETERS]\n1 NPOP unif 100 200\n0 MUT logunif\n",
       "The prior of parameter MUT has no minimum and no maximum in est file on line 3: a simple "
       "parameter is written isInt, name, prior, min and max\n",
       false, "Missing bound in est file ", 1},
      {"min overflows", "[PARAMETERS]\n1 A unif 1e400 2\n",
       "The min \"1e400\" of parameter A in est file on line 2 ", true,
       "Incorrect value for min in est file ", 0},
      {"max overflows", "[PARAMETERS]\n1 A unif 1 1e400\n",
       "The max \"1e400\" of parameter A in est file on line 2 ", true,
       "Incorrect value for max in est file ", 0},
      // Bounds are read whole, in decimal: the leading number of a text is no bound.
      {"min with trailing text", "[PARAMETERS]\n1 A unif 100000abc 2e5\n",
       "The min \"100000abc\" of parameter A in est file on line 2 ", true,
       "Incorrect value for min in est file ", 0},
      {"hexadecimal max", "[PARAMETERS]\n1 A unif 1 0x186a0\n",
       "The max \"0x186a0\" of parameter A in est file on line 2 ", true,
       "Incorrect value for max in est file ", 0},
      {"min that is a word", "[PARAMETERS]\n1 A unif 1 2\n0 B unif low 3\n",
       "The min \"low\" of parameter B in est file on line 3 ", true,
       "Incorrect value for min in est file ", 1},
      {"max nan", "[PARAMETERS]\n1 A unif 1 nan\n",
       "The max \"nan\" of parameter A in est file on line 2 ", true,
       "Incorrect value for max in est file ", 0},
      {"whole number without a whole number in range", "[PARAMETERS]\n1 A unif 0.2 0.8\n",
       "Parameter A is a whole number (isInt 1), but no whole number lies between its minimum "
       "(0.2) and its maximum (0.8) in est file on line 2\n",
       false,
       "No whole number within the bounds of a whole-number parameter in est "
       "file ",
       0},
      // Section headers.
      {"no parameter section", "1 A unif 1 2\n",
       "The est file has no [PARAMETERS] section header (a line holding [PARAMETERS], in "
       "capitals, before the lines of the simple parameters): without it no parameter is read\n",
       false, "Missing [PARAMETERS] section header in est file ", 0},
      {"misspelt section header", "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETER]\n0 B = A*2\n",
       "\"[COMPLEX PARAMETER]\" on line 3 of est file is no section header: the headers are "
       "[PARAMETERS], [RULES] and [COMPLEX PARAMETERS], in capitals\n",
       false, "Misspelt section header in est file ", 1},
      {"complex section first", "[COMPLEX PARAMETERS]\n0 B = A*2\n[PARAMETERS]\n1 A unif 1 2\n",
       "The [COMPLEX PARAMETERS] section on line 1 of est file comes before any [PARAMETERS] "
       "section: a complex parameter is computed from the simple parameters listed under "
       "[PARAMETERS] first\n",
       false, "Complex parameters before the [PARAMETERS] section in est file ", 0},
      {"second parameters section", "[PARAMETERS]\n1 A unif 1 2\n[PARAMETERS]\n1 B unif 1 2\n",
       "A second [PARAMETERS] section header on line 3 of est file: the simple parameters are "
       "listed in one section, before [COMPLEX PARAMETERS]\n",
       false, "Section given twice in est file ", 1},
      {"min above max", "[PARAMETERS]\n1 A unif 1 2\n1 TDIV unif 2000 50 bounded\n",
       "The minimum (2000) of parameter TDIV is above its maximum (50) in est file on line 3\n",
       false, "Minimum above maximum in est file ", 1},
      {"paraminrange without boundary parameter", "[PARAMETERS]\n1 A unif 1 2 paraminrange\n",
       "\nBoundary parameter for simple parameter \"A\" not defined yet. Impossible to estimate "
       "it. Check your est "
       "file. \n\n",
       false, nullptr, 0},
      {"complex isInt", "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n3 C = A*2\n",
       "Incorrect value for isInt in parameter definition on line 4\n", false,
       "Incorrect value for isInt in parameter definition file ", 1},
      {"complex without equal sign",
       "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C : A*2\n",
       "Missing \"=\" assignement of complex parameter on line 4\n", false,
       "Missing \"=\" assignement of complex parameter  ", 1},
      {"equal sign glued to the name",
       "[PARAMETERS]\n1 B unif 1 2\n[COMPLEX PARAMETERS]\n0 A=B*2\n",
       "The \"=\" of complex parameter A on line 4 needs a blank on each side (as in \"0 RES = "
       "TCHANGE/1000\")\n",
       false, "Missing blank around \"=\" of complex parameter ", 1},
      {"equal sign glued to the equation",
       "[PARAMETERS]\n1 B unif 1 2\n[COMPLEX PARAMETERS]\n0 A =B*2\n",
       "The \"=\" of complex parameter A on line 4 needs a blank on each side (as in \"0 RES = "
       "TCHANGE/1000\")\n",
       false, "Missing blank around \"=\" of complex parameter ", 1},
      {"doubled slash starts a comment",
       "[PARAMETERS]\n1 B unif 1 2\n[COMPLEX PARAMETERS]\n0 A = B//1000\n", "", false,
       "Equation B of complex parameter A on line 4: it is the parameter B alone, and a "
       "complex parameter is computed from other parameters by an operator (as 2*B): use "
       "B itself in the template (\"//\" starts a comment, so the equation \"B//1000\" "
       "ends before it: a division is written with one \"/\")",
       1},
      {"equation without parameter",
       "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = 5*2\n", "", false,
       "Equation 5*2 does not involve any previously defined parameter. Aborting "
       "computations\n",
       1},
      {"equation without operator", "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = A\n",
       "", false,
       "Equation A of complex parameter C on line 4: it is the parameter A alone, and a "
       "complex parameter is computed from other parameters by an operator (as 2*A): use "
       "A itself in the template",
       1},
      {"lone number", "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = 12\n", "", false,
       "Equation 12 does not involve any previously defined parameter. Aborting computations\n", 1},
      {"function of a number only",
       "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = log10(100)\n", "", false,
       "Equation log10(100) does not involve any previously defined parameter. Aborting "
       "computations\n",
       1},
      {"unknown condition", "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = A?1:0\n", "",
       false,
       "Equation A?1:0 of complex parameter C on line 4: Unknown condition (A) in "
       "conditional assignment",
       1},
      {"complex using a later parameter",
       "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = 2*D\n0 D = A*2\n", "", false,
       "Equation 2*D of complex parameter C on line 4: \"D\" is neither a parameter "
       "defined on an earlier line, a number nor an operator",
       1},
      {"function inside an arithmetic equation",
       "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 B = A*2\n0 C = 2*log10(A)\n", "", false,
       "Equation 2*log10(A) of complex parameter C on line 5: it combines operators that "
       "one equation cannot hold: an equation combines parameters and numbers with +, -, "
       "* and / (as in 2*NPOP*MUT), while log10, log, pow10, exp, abs, %min%, %max% and a "
       "condition (a<b?x:y, a>b?x:y, a!=b?x:y) take one parameter or number in each place "
       "and stand alone in their equation; write it as a chain of complex parameters, one "
       "per line, each used by its name on the lines after it (for example \"0 LOGN = "
       "log10(NPOP)\" and then \"0 X = 2*LOGN\")",
       2},
      {"name defined twice", "[PARAMETERS]\n1 A unif 1 2\n0 B unif 1 2\n1 A unif 3 4\n",
       "\nERROR: Parameter A is defined twice in estimation file \"%P\", on lines 2 and 4\n", false,
       nullptr, 3},
      {"complex name defined twice",
       "[PARAMETERS]\n1 A unif 1 2\n1 M unif A 5 paraminrange\n[COMPLEX PARAMETERS]\n"
       "// derived\n0 M = A*2\n",
       "\nERROR: Parameter M is defined twice in estimation file \"%P\", on lines 3 and 6\n", false,
       nullptr, 4},
      {"names that contain each other",
       "[PARAMETERS]\n1 N unif 1 2\n1 N1 unif 1 2\n1 XN unif 1 2\n",
       "\nERROR: Parameters N1 and N are incompatible\n"
       "\tas one is a subset of the other, which can lead to errors during parameter estimations\n"
       "\tPlease rename one of them in the est file \"%P\" (lines 2 and 3) and in the tpl file\n"
       "\nERROR: Parameters XN and N are incompatible\n"
       "\tas one is a subset of the other, which can lead to errors during parameter estimations\n"
       "\tPlease rename one of them in the est file \"%P\" (lines 2 and 4) and in the tpl "
       "file\n",
       false, nullptr, 3},
      // The user's name carried by a twin is still checked.
      {"twin name containing another name",
       "[PARAMETERS]\n1 A unif 1 2\n1 N unif 1 2\n1 N1 unif A 5 paraminrange\n",
       "\nERROR: Parameters N1 and N are incompatible\n"
       "\tas one is a subset of the other, which can lead to errors during parameter estimations\n"
       "\tPlease rename one of them in the est file \"%P\" (lines 3 and 4) and in the tpl "
       "file\n",
       false, nullptr, 4},
      // A log-uniform prior needs bounds above 0.
      {"log-uniform with min 0", "[PARAMETERS]\n1 A logunif 0 2\n",
       "Bound not above 0 for the log-uniform prior of parameter A in est file on line 2\n", false,
       "Incorrect bound for a log-uniform prior in est file ", 0},
      {"log-uniform with negative max", "[PARAMETERS]\n1 B unif 1 2\n1 A logunif -5 -1\n",
       "Bound not above 0 for the log-uniform prior of parameter A in est file on line 3\n", false,
       "Incorrect bound for a log-uniform prior in est file ", 1},
      // A bound naming a parameter is only for paraminrange parameters.
      {"parameter bound on a plain parameter", "[PARAMETERS]\n1 A unif 1 2\n1 B unif A 10 output\n",
       "Bound of parameter B names another parameter, but only a paraminrange parameter can have "
       "such a bound, in "
       "est file on line 3\n",
       false, "Bound given by a parameter for a parameter that is not paraminrange in est file ",
       1},
      {"number whose text holds a parameter name", "[PARAMETERS]\n1 e unif 1 2\n1 B unif 1 1e5\n",
       "Bound of parameter B names another parameter, but only a paraminrange parameter can have "
       "such a bound, in "
       "est file on line 3\n",
       false, "Bound given by a parameter for a parameter that is not paraminrange in est file ",
       1},
  };
  for (RefusedCase const& c : cases) {
    SCOPED_TRACE(c.label);
    TSampleParameters sp;
    ReadResult r = readText(sp, c.text);
    EXPECT_EQ(r.result, 0);
    // Assembles the exact stderr text: the lead, then kNotANumber when the bound is not a number,
    // then the report with "%P" as its path. Cases with a null reportMessage, such as a name
    // defined twice, print only the lead.
    std::string expected = std::string(c.lead) + (c.notANumber ? kNotANumber : "") +
                           (c.reportMessage ? report("%P", c.reportMessage) : "");
    // Every "%P" is replaced, as the lead for incompatible names holds two of them.
    for (std::size_t p; (p = expected.find("%P")) != std::string::npos;)
      expected.replace(p, 2, r.path);
    EXPECT_EQ(r.err, expected);
    // A refusal does not undo the parameters appended from earlier lines.
    EXPECT_EQ(sp.params.count, c.paramsKept);
  }
}

TEST(EstimationFile, MissingFileIsReported) {
  TSampleParameters sp;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The directory does not exist, so the file cannot be opened.
  int r = sp.readEstimationFile(my_string("/nonexistent/dir/model.est"));
  ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, 0);
  // Reading stops with 0 and a single message that names the path.
  EXPECT_EQ(err,
            "Parameter settings file \"/nonexistent/dir/model.est\" cannot be found. Aborting "
            "procedure.\n");
}

// Files that are read: the number of parameters, their names in array order
// and the number of simple ones.
struct AcceptedCase {
  char const* label;
  char const* text;
  std::vector<std::string> names;
  int numSimple;
};

TEST(EstimationFile, SectionsAndLastLines) {
  std::vector<AcceptedCase> const cases = {
      {"lines before the section are ignored",
       "junk line\n1 Z unif 1 2\n[PARAMETERS]\n1 A unif 1 2\n",
       {"A"},
       1},
      // The last simple parameter is read even without a line end.
      {"last simple line without line end",
       "[PARAMETERS]\n1 A unif 1 2\n1 B unif 1 2",
       {"A", "B"},
       2},
      {"last complex line without line end",
       "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = A*2",
       {"A", "C"},
       1},
      {"carriage returns", "[PARAMETERS]\r\n1 A unif 1 2\r\n1 B unif 1 2\r\n", {"A", "B"}, 2},
      {"comment-only and blank lines",
       "[PARAMETERS]\n  \n# nothing\n1 A unif 1 2 # trailing\n//x\n",
       {"A"},
       1},
      {"rules are skipped",
       "[PARAMETERS]\n1 A unif 1 2\n1 B unif 1 2\n[RULES]\nA < B\n[COMPLEX PARAMETERS]\n0 C = "
       "A+B\n",
       {"A", "B", "C"},
       2},
      {"rules up to the end", "[PARAMETERS]\n1 A unif 1 2\n[RULES]\nA > 1\n", {"A"}, 1},
      // A [RULES] section is skipped wherever it stands.
      {"rules after the complex parameters",
       "[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = A*2\n[RULES]\nA > 1\n[x]\n",
       {"A", "C"},
       1},
      {"rules before the parameters",
       "[RULES]\nA > 1\n[PARAMETERS]\n1 A unif 1 2\n[COMPLEX PARAMETERS]\n0 C = A*2\n",
       {"A", "C"},
       1},
      // Each paraminrange parameter gets a twin carrying its name.
      {"paraminrange twins follow the simple parameters",
       "[PARAMETERS]\n1 T1 unif 1 2\n1 T2 unif 3 4\n1 MID unif T1 T2 paraminrange\n1 X unif 1 2\n"
       "1 Y unif 1 2\n1 LATE unif 1 X paraminrange\n[COMPLEX PARAMETERS]\n0 C = MID*2\n",
       {"T1", "T2", "isBetweenParam_2", "X", "Y", "isBetweenParam_5", "MID", "LATE", "C"},
       6},
      {"twins without a complex section",
       "[PARAMETERS]\n1 T1 unif 1 2\n1 MID unif T1 9 paraminrange",
       {"T1", "isBetweenParam_1", "MID"},
       2},
      // Generated names must not make the compatibility check refuse user names.
      {"user name inside a generated name",
       "[PARAMETERS]\n1 tween unif 1 2\n1 B unif tween 9 paraminrange\n1 _1 unif 1 2\n",
       {"tween", "isBetweenParam_1", "_1", "B"},
       3},
      // The prior words are read whatever their case.
      {"prior words in capitals", "[PARAMETERS]\n1 A UNIF 1 100\n0 B LogUnif 1 100\n", {"A", "B"},
       2},
  };
  for (AcceptedCase const& c : cases) {
    SCOPED_TRACE(c.label);
    TSampleParameters sp;
    ReadResult r = readText(sp, c.text);
    EXPECT_EQ(r.result, 1) << r.err;
    // ASSERT, because the loop below indexes names by count.
    ASSERT_EQ(sp.params.count, static_cast<int>(c.names.size()));
    for (int i = 0; i < sp.params.count; ++i) EXPECT_EQ(nameOf(sp, i), c.names[i]) << "at " << i;
    EXPECT_EQ(sp.numSimpleParams, c.numSimple);
  }
}

TEST(EstimationFile, RulesWarningGoesToTheConsole) {
  TSampleParameters sp;
  // The warning goes to stdout, not stderr, and the rule A > 1 is not stored, so rules.count stays
  // 0.
  ReadResult r = readText(sp, "[PARAMETERS]\n1 A unif 1 2\n[RULES]\nA > 1\n");
  EXPECT_NE(
      r.out.find("\nWARNING: The [RULES] section is not supported (or read) since version 2.7.\n"
                 "         All rules defined in this section will be ignored\n\n"),
      std::string::npos);
  EXPECT_EQ(sp.rules.count, 0);
}

TEST(EstimationFile, QuietModeWritesNothingToTheConsole) {
  // consoleOutput is a global. It is switched back on right after the read, before any check, so a
  // failing check cannot leave later tests silent.
  consoleOutput = false;
  TSampleParameters sp;
  ReadResult r = readText(sp, "[PARAMETERS]\n1 A unif 1 2\n");
  consoleOutput = true;
  // In quiet mode the file is still read.
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.out, "");
}

TEST(EstimationFile, TwinFields) {
  TSampleParameters sp;
  // MID (index 1) has min T1 and max 500. LOW (index 2) has max MID. Their twins are appended at 3
  // and 4, after the empty complex section.
  ReadResult r = readText(sp,
                          "[PARAMETERS]\n1 T1 unif 10 20\n1 MID unif T1 500 paraminrange output\n"
                          "1 LOW unif 1 MID paraminrange hide\n[COMPLEX PARAMETERS]\n");
  ASSERT_EQ(r.result, 1) << r.err;
  ASSERT_EQ(sp.params.count, 5);
  TParameter const& s = sp.params.data[1];
  TParameter const& twin = sp.params.data[3];
  EXPECT_TRUE(s.isParamInRange);
  EXPECT_TRUE(s.isBounded);
  EXPECT_FALSE(s.isOutput);  // the twin carries the output flag
  EXPECT_TRUE(s.minIsParam);
  // The min bound T1 is held twice, as minParamIndex and as leftParamIndex. The max is a number,
  // so it goes into rightConstant.
  EXPECT_EQ(s.minParamIndex, 0);
  EXPECT_EQ(s.leftParamIndex, 0);
  EXPECT_FALSE(s.maxIsParam);
  EXPECT_DOUBLE_EQ(s.rightConstant, 500);
  // twinParamIndex links the simple parameter to its twin at 3, and the twin's simpleParamIndex
  // links back to 1.
  EXPECT_EQ(s.twinParamIndex, 3);
  EXPECT_EQ(nameOf(sp, 3), "MID");
  EXPECT_TRUE(twin.isComplex);
  EXPECT_TRUE(twin.isOutput);
  // isInt comes from the 1 in MID's first column.
  EXPECT_EQ(twin.isInt, 1);
  EXPECT_STREQ(twin.equation.str, "%compBetween%");
  EXPECT_EQ(twin.leftParamIndex, 0);
  // -1 because the right bound is the constant 500, not a parameter.
  EXPECT_EQ(twin.rightParamIndex, -1);
  EXPECT_DOUBLE_EQ(twin.rightConstant, 500);
  EXPECT_EQ(twin.simpleParamIndex, 1);
  EXPECT_EQ(twin.id, 3);
  // The second one names the first one's user name as its max: that is the twin.
  TParameter const& low = sp.params.data[2];
  EXPECT_EQ(nameOf(sp, 4), "LOW");
  // The hide keyword on LOW's line reaches its twin at index 4.
  EXPECT_FALSE(sp.params.data[4].isOutput);
  EXPECT_TRUE(low.maxIsParam);
  EXPECT_EQ(low.maxParamIndex, 1);  // found as "MID" before the twins existed
}

// Keywords are found by substring anywhere in the lower-cased line.
struct KeywordCase {
  char const* line;
  bool isOutput, isReference, isBounded, isParamInRange;
};

TEST(EstimationFile, KeywordsBySubstring) {
  // Keywords match by substring in the lower-cased line. N_HIDE holds hide, so output is turned
  // off, and unbounded holds bounded, so isBounded is set. Output is on by default, and when a
  // line holds both output and hide, output wins.
  std::vector<KeywordCase> const cases = {
      {"1 N unif 1 2", true, false, false, false},
      {"1 N unif 1 2 hide", true && false, false, false, false},
      {"1 N unif 1 2 output hide", true, false, false, false},
      {"1 N_HIDE unif 1 2", false, false, false, false},
      {"1 N unif 1 2 REFERENCE", true, true, false, false},
      {"1 N unif 1 2 bounded", true, false, true, false},
      {"1 N unif 1 2 unbounded", true, false, true, false},
  };
  for (KeywordCase const& c : cases) {
    SCOPED_TRACE(c.line);
    TSampleParameters sp;
    TParameter p;
    // readSimpleParameter returns 1 for a line it read and 0 for an empty one, as ColumnQuirks
    // shows.
    ASSERT_EQ(p.readSimpleParameter(my_string(c.line), 1, &sp), 1);
    EXPECT_EQ(p.isOutput, c.isOutput);
    EXPECT_EQ(p.isReference, c.isReference);
    EXPECT_EQ(p.isBounded, c.isBounded);
    EXPECT_EQ(p.isParamInRange, c.isParamInRange);
  }
}

TEST(EstimationFile, ReferenceKeywordRaisesTheRunFlag) {
  // isReferenceParameters is a static flag. It is cleared before the read so that only this file
  // can raise it, and cleared again afterwards for later tests.
  TSimSettings::isReferenceParameters = false;
  TSampleParameters sp;
  ReadResult r = readText(sp, "[PARAMETERS]\n1 N unif 1 2 reference\n");
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(sp.params.data[0].isReference);
  EXPECT_TRUE(TSimSettings::isReferenceParameters);
  TSimSettings::isReferenceParameters = false;
}

TEST(EstimationFile, ColumnQuirks) {
  TSampleParameters sp;
  // Bounds in any decimal form.
  TParameter bounds;
  // -2.5e-1 is -0.25 and +3. is 3: a sign, an exponent and a trailing point are all accepted.
  ASSERT_EQ(bounds.readSimpleParameter(my_string("0 B unif -2.5e-1 +3."), 1, &sp), 1);
  EXPECT_DOUBLE_EQ(bounds.min, -0.25);
  EXPECT_DOUBLE_EQ(bounds.max, 3);
  // An empty line (after comment removal) is skipped.
  TParameter empty;
  // A line of blanks and tabs gives 0, nothing to read, and is not treated as an error.
  EXPECT_EQ(empty.readSimpleParameter(my_string("   "), 1, &sp), 0);
  my_string blank("  \t ");
  EXPECT_EQ(empty.readComplexParameter(blank, sp.params, 1), 0);
}

TEST(EstimationFile, OutputKeywordIsCutFromComplexLines) {
  TSampleParameters sp;
  // output glued to N_ is still cut, leaving N_/2, and it marks HALF as output. HIDE in capitals
  // is cut from H2's line as well and leaves it not output.
  ReadResult r = readText(sp,
                          "[PARAMETERS]\n1 N_ unif 1 2\n[COMPLEX PARAMETERS]\n"
                          "0 HALF = N_output/2\n0 H2 = N_*2 HIDE\n");
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_STREQ(sp.params.data[1].equation.str, "N_/2");
  EXPECT_TRUE(sp.params.data[1].isOutput);
  EXPECT_STREQ(sp.params.data[2].equation.str, "N_*2");
  EXPECT_FALSE(sp.params.data[2].isOutput);
}

// A word within two letters of a keyword that holds none is a misspelt
// keyword: it is refused with the line and the words allowed there, where
// it used to be ignored (a parameter left unbounded, or written after all).
// Any other word stays free text.
TEST(EstimationFile, MisspeltKeywordsAreRefused) {
  // The words allowed after a simple parameter's bounds, shared by the five simple-line messages
  // below.
  std::string const simple =
      "\"output\", \"hide\", \"reference\", \"bounded\" or \"paraminrange\"";
  struct Case {
    char const* text;
    std::string err;
  };
  // The misspellings drop a letter (bounde, ouput, HID, refrence, hid, outpt) or swap two (hdie).
  // The message quotes the word as written, case included, and names the keyword it was taken for.
  std::vector<Case> const cases = {
      {"[PARAMETERS]\n1 N unif 1 2\n1 T unif 10 20 output bounde\n",
       "Misspelt keyword \"bounde\" (for \"bounded\") in est file on line 3: the words allowed "
       "after the bounds of a parameter are " +
           simple},
      {"[PARAMETERS]\n1 N unif 1 2 ouput\n",
       "Misspelt keyword \"ouput\" (for \"output\") in est file on line 2: the words allowed after "
       "the bounds of a parameter are " +
           simple},
      {"[PARAMETERS]\n0 M logunif 1e-8 1e-6 HID\n",
       "Misspelt keyword \"HID\" (for \"hide\") in est file on line 2: the words allowed after "
       "the bounds of a parameter are " +
           simple},
      {"[PARAMETERS]\n1 N unif 1 2 hdie\n",
       "Misspelt keyword \"hdie\" (for \"hide\") in est file on line 2: the words allowed after "
       "the bounds of a parameter are " +
           simple},
      {"[PARAMETERS]\n1 N unif 1 2 refrence\n",
       "Misspelt keyword \"refrence\" (for \"reference\") in est file on line 2: the words "
       "allowed after the bounds of a parameter are " +
           simple},
      {"[PARAMETERS]\n1 N unif 1 2\n[COMPLEX PARAMETERS]\n0 H = N * 2 hid\n",
       "Misspelt keyword \"hid\" (for \"hide\") in est file on line 4: the words allowed on a "
       "complex-parameter line are \"output\" or \"hide\""},
      {"[PARAMETERS]\n1 N unif 1 2\n[COMPLEX PARAMETERS]\n0 H = N * 2 outpt\n",
       "Misspelt keyword \"outpt\" (for \"output\") in est file on line 4: the words allowed on a "
       "complex-parameter line are \"output\" or \"hide\""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    TSampleParameters sp;
    ReadResult r = readText(sp, c.text);
    EXPECT_EQ(r.result, 0);
    // Every refusal ends with the same report, whose message is the generic "Misspelt keyword in
    // est file ".
    EXPECT_EQ(r.err, c.err + "\n" + report(r.path, "Misspelt keyword in est file "));
  }

  // Words that hold a keyword are taken as it; words far from every keyword,
  // numbers and the names of parameters beside an equation are free text.
  TSampleParameters sp;
  // unbounded holds bounded, so N is bounded. U stays output although its line holds wide and
  // side, so those words are free text here. (hide) holds hide, so HI is not output. N * HI is
  // stored without its blanks.
  ReadResult r = readText(sp,
                          "[PARAMETERS]\n1 N unif 1 2 output unbounded the size of the deme 2000\n"
                          "0 U unif 0 1 per site, wide or on the side\n"
                          "1 HI unif 1 2 (hide)\n"
                          "[COMPLEX PARAMETERS]\n0 Q = N * HI output\n0 G = N / 2 hide\n");
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_TRUE(sp.params.data[0].isBounded);
  EXPECT_TRUE(sp.params.data[1].isOutput);
  EXPECT_FALSE(sp.params.data[2].isOutput);
  EXPECT_STREQ(sp.params.data[3].equation.str, "N*HI");
  EXPECT_FALSE(sp.params.data[4].isOutput);
}

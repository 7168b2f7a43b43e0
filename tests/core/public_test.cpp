/*
 * Checks the program's shared helpers against fixed cases: the tests for integer and decimal text
 * with the result kinds they report and the messages built from them, a conversion that throws on
 * overflow, the printed prefix of an exception, directory creation and directory tests,
 * elapsed-time helpers, numeric routines checked against the standard library or closed forms, and
 * whole-file reads held to a size bound. Table-driven tests loop over their cases and put the
 * input text in each failure message. Tests that touch the file system work under a fresh
 * temporary directory or under paths carrying the process id, and remove what they made.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/TException.h"
#include "core/public.h"
#include "tests/support.h"

namespace {

// A fresh directory under the system's temporary folder, removed at the end.
class TempDir : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    // mkdtemp replaces the six X's in place with a unique name and creates the directory, so the
    // template must be a writable array rather than a string literal.
    char tmpl[] = "/tmp/brm_public_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  // TearDown also runs after a failed assertion, so the directory and everything a test put in it
  // are removed each time.
  void TearDown() override { brmtest::removeTree(root); }
};

}  // namespace

TEST(IsInteger, Cases) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"-17", true},
      {"+4", true},
      {"0", true},
      {"123456", true},
      {"99999999999999999999999", true},  // beyond the long range: still an integer
      {"+", false},
      {"-", false},
      {"3.0", false},
      {"", false},
      {"5x", false},
      {" 5", false},
      {"5 ", false},
      {"x5", false},
      {"1e3", false},
      {"--1", false},
  };
  // The quotes make an empty text or a stray space visible in the failure message.
  for (auto const& c : cases) EXPECT_EQ(isInteger(c.text), c.expected) << "'" << c.text << "'";
}

// Numbers of input files are read whole and in decimal: a leading number
// followed by other text, hexadecimal, infinities and NaN are not numbers.
TEST(ReadDecimal, WholeTextInDecimalOnly) {
  struct Case {
    const char* text;
    DecimalText result;
    double value;
  };
  const Case cases[] = {
      {"16", DecimalText::NUMBER, 16},
      {"-2.5", DecimalText::NUMBER, -2.5},
      {"+1e3", DecimalText::NUMBER, 1000},
      {"2.5E-3", DecimalText::NUMBER, 0.0025},
      {".5", DecimalText::NUMBER, 0.5},
      {"5.", DecimalText::NUMBER, 5},
      {"1e-400", DecimalText::NUMBER, 0},
      {"1e308", DecimalText::NUMBER, 1e308},
      {"0x10", DecimalText::NOT_DECIMAL, 0},
      {"0x186a0", DecimalText::NOT_DECIMAL, 0},
      {"100000abc", DecimalText::NOT_DECIMAL, 0},
      {"1e5,5", DecimalText::NOT_DECIMAL, 0},
      {"1..2", DecimalText::NOT_DECIMAL, 0},
      {"1.2.3", DecimalText::NOT_DECIMAL, 0},
      {"1e", DecimalText::NOT_DECIMAL, 0},
      {"1e+", DecimalText::NOT_DECIMAL, 0},
      {"e5", DecimalText::NOT_DECIMAL, 0},
      {".", DecimalText::NOT_DECIMAL, 0},
      {"-", DecimalText::NOT_DECIMAL, 0},
      {"+-1", DecimalText::NOT_DECIMAL, 0},
      {"", DecimalText::NOT_DECIMAL, 0},
      {" 5", DecimalText::NOT_DECIMAL, 0},
      {"5 ", DecimalText::NOT_DECIMAL, 0},
      {"inf", DecimalText::NOT_DECIMAL, 0},
      {"-infinity", DecimalText::NOT_DECIMAL, 0},
      {"nan", DecimalText::NOT_DECIMAL, 0},
      {"1e309", DecimalText::TOO_LARGE, 0},
      {"-1e309", DecimalText::TOO_LARGE, 0},
  };
  for (auto const& c : cases) {
    // v starts at -7, a value that no case produces, so the second check proves readDecimal leaves
    // v untouched for every result other than NUMBER.
    double v = -7;
    EXPECT_EQ(readDecimal(c.text, v), c.result) << "'" << c.text << "'";
    EXPECT_EQ(v, c.result == DecimalText::NUMBER ? c.value : -7) << "'" << c.text << "'";
  }
}

TEST(ReadWholeDecimal, WholeNumbersAlsoInFloatingForm) {
  struct Case {
    const char* text;
    DecimalText result;
    long long value;
  };
  // 9.2e18 fits below the long long maximum of about 9.22e18, while 9.3e18 does not, so the
  // boundary between NUMBER and TOO_LARGE lies between these two cases.
  const Case cases[] = {
      {"10", DecimalText::NUMBER, 10},
      {"1e3", DecimalText::NUMBER, 1000},
      {"1000.0", DecimalText::NUMBER, 1000},
      {"-2", DecimalText::NUMBER, -2},
      {"9.2e18", DecimalText::NUMBER, 9200000000000000000LL},
      {"10.5", DecimalText::NOT_WHOLE, 0},
      {"0.5", DecimalText::NOT_WHOLE, 0},
      {"1.11", DecimalText::NOT_WHOLE, 0},
      {"0x10", DecimalText::NOT_DECIMAL, 0},
      {"12abc", DecimalText::NOT_DECIMAL, 0},
      {"9.3e18", DecimalText::TOO_LARGE, 0},
      {"-1e19", DecimalText::TOO_LARGE, 0},
      {"1e300", DecimalText::TOO_LARGE, 0},
  };
  for (auto const& c : cases) {
    // As in the previous test, -7 shows that v is written only when the result is NUMBER.
    long long v = -7;
    EXPECT_EQ(readWholeDecimal(c.text, v), c.result) << "'" << c.text << "'";
    EXPECT_EQ(v, c.result == DecimalText::NUMBER ? c.value : -7) << "'" << c.text << "'";
  }
}

TEST(DecimalTextProblem, NamesTheTextAndTheLimit) {
  EXPECT_EQ(decimalTextProblem(DecimalText::NOT_DECIMAL, "0x10", 0),
            "\"0x10\" is not a number written in decimal");
  EXPECT_EQ(decimalTextProblem(DecimalText::NOT_WHOLE, "0.5", 0), "\"0.5\" is not a whole number");
  EXPECT_EQ(decimalTextProblem(DecimalText::TOO_LARGE, "1e300", 2147483647),
            "\"1e300\" is too large: the largest number taken there is 2147483647");
  // The two TOO_LARGE cases expect different wording: a limit of 2147483647 yields a single
  // largest number, while a limit of 1e308 with the text -1e309 yields a range from -1e+308 to
  // 1e+308.
  EXPECT_EQ(decimalTextProblem(DecimalText::TOO_LARGE, "-1e309", 1e308),
            "\"-1e309\" is too large in size: the numbers taken there lie between -1e+308 and "
            "1e+308");
  // An empty text gets a message of its own instead of quoting "", and NUMBER yields the empty
  // string, meaning there is no problem.
  EXPECT_EQ(decimalTextProblem(DecimalText::NOT_DECIMAL, "", 0), "a number is missing");
  EXPECT_EQ(decimalTextProblem(DecimalText::NUMBER, "5", 0), "");
}

TEST(ConvertStringToDouble, Cases) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"2.5", 2.5}, {"  -3e2xyz", -300.0}, {"abc", 0.0}, {"", 0.0}, {"1e308", 1e308},
  };
  // Unlike readDecimal, this conversion skips leading spaces, stops at trailing text and returns 0
  // when there is no number; the second argument becomes the exception's message, as the loop
  // below checks.
  for (auto const& c : cases) {
    EXPECT_EQ(convert_string_to_double(c.text, my_string("unused")), c.expected) << c.text;
  }
  // Negative overflow gives -inf and "nan" gives NaN, both without throwing, whereas positive
  // overflow and the infinity spellings below throw; the test fixes this difference.
  double negInf = convert_string_to_double("-1e309", my_string("unused"));
  EXPECT_TRUE(std::isinf(negInf) && negInf < 0);
  EXPECT_TRUE(std::isnan(convert_string_to_double("nan", my_string("unused"))));

  for (const char* overflow : {"1e309", "inf", "  +INFINITY"}) {
    try {
      convert_string_to_double(overflow, my_string("maximum of parameter N"));
      // ADD_FAILURE records the failure without leaving the loop, so each of the three texts is
      // tried.
      ADD_FAILURE() << "no exception for " << overflow;
    } catch (TException const& e) {
      EXPECT_STREQ(e.message.str, "maximum of parameter N");
      EXPECT_EQ(e.kind, EXCEPTION::ERROR);
    }
  }
}

TEST(TExceptionOutput, PrefixByKind) {
  struct Case {
    EXCEPTION kind;
    const char* expected;
  };
  const Case cases[] = {
      {EXCEPTION::ERROR, "\nERROR: bad line"},
      {EXCEPTION::FATAL_ERROR, "\nFATAL ERROR: bad line"},
      {EXCEPTION::WARNING, "\nWARNING: bad line"},
      {static_cast<EXCEPTION>(7), "\nWARNING: bad line"},
  };
  for (auto const& c : cases) {
    TException e(my_string("bad line"), c.kind);
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), c.expected);
  }
  // The exception carries its own copy of the message.
  my_string msg("original");
  TException e(msg, EXCEPTION::ERROR);
  // Changing msg after construction proves the exception keeps its own storage; the copy made next
  // is checked the same way.
  msg = "changed";
  EXPECT_STREQ(e.message.str, "original");
  TException copy(e);
  EXPECT_STREQ(copy.message.str, "original");
}

TEST_F(TempDir, MakeDirCreatesAMissingDirectory) {
  std::string path = root + "/out";
  EXPECT_EQ(makeDir(path.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The umask can only be read by setting it, so it is set to 0 and restored at once; the expected
  // mode is 0755 minus the mask's bits, so a mask of 022 gives 0755 and a mask of 077 gives 0700.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  EXPECT_TRUE(isDirectory(path.c_str()));
  EXPECT_TRUE(checkDirExist(path.c_str()));
  // An existing directory counts as success, not as an error.
  EXPECT_EQ(makeDir(path.c_str()), 0);  // already there
}

TEST_F(TempDir, MakeDirOnAFileSucceedsButIsNotADirectory) {
  std::string path = root + "/plain";
  { std::ofstream(path) << "data"; }
  EXPECT_EQ(makeDir(path.c_str()), 0);  // existing path: nothing created
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The directory test is what tells the caller not to write into it.
  EXPECT_FALSE(isDirectory(path.c_str()));
  EXPECT_FALSE(checkDirExist(path.c_str()));
}

TEST_F(TempDir, MakeDirFailureAndMissingPaths) {
  std::string nested = root + "/no/such/parent";
  // Parents are not created: a missing parent gives -1.
  EXPECT_EQ(makeDir(nested.c_str()), -1);
  EXPECT_FALSE(isDirectory(nested.c_str()));
  EXPECT_FALSE(isDirectory(""));
  // A null path is accepted and simply reported as not a directory.
  EXPECT_FALSE(isDirectory(nullptr));
  std::string file = root + "/f";
  { std::ofstream(file) << "x"; }
  std::string underFile = file + "/sub";
  // Creating a path that lies below a regular file fails as well.
  EXPECT_EQ(makeDir(underFile.c_str()), -1);
}

TEST(TimeProgram, ElapsedSecondsWithNegativeMicrosecondDifference) {
  timeval now;
  gettimeofday(&now, nullptr);
  // A start 2.5 s ago whose microseconds exceed the current ones.
  timeval start;
  // Worked example: a now of 100 s 200000 µs gives a start of 97 s 700000 µs, so the seconds
  // differ by 3 and the microseconds by -500000, 2.5 s in all. A now of 100 s 700000 µs is carried
  // to 98 s 200000 µs, and there the microsecond difference is positive.
  start.tv_sec = now.tv_sec - 3;
  start.tv_usec = now.tv_usec + 500000;
  if (start.tv_usec >= 1000000) {
    start.tv_sec += 1;
    start.tv_usec -= 1000000;
  }
  double elapsed = timeProgramGCC(start);
  EXPECT_GT(elapsed, 2.49);
  EXPECT_LT(elapsed, 3.5);  // generous: the machine may be busy

  // Only the sign is checked, because the processor time used so far depends on the machine.
  long ticks = static_cast<long>(clock());
  EXPECT_GE(timeProgramGeneric(ticks), 0.0);
}

TEST(Numerics, LnGammaMatchesTheLibrary) {
  // The tolerance is relative to the size of lgamma, with a floor of 1e-9 in absolute terms near
  // the zeros of lgamma at 1 and 2.
  for (double x : {0.1, 0.5, 1.0, 1.5, 2.0, 3.7, 6.999, 7.0, 10.0, 55.5, 1000.0}) {
    EXPECT_NEAR(LnGamma(x), std::lgamma(x), 1e-9 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
  }
}

TEST(Numerics, IncompleteGammaAgainstClosedForms) {
  // At these edges the result is not a probability: an x of 0 gives 0, and a negative x or a zero
  // alpha gives -1.
  EXPECT_EQ(IncompleteGamma(0.0, 2.0), 0.0);
  EXPECT_EQ(IncompleteGamma(-1.0, 2.0), -1.0);
  EXPECT_EQ(IncompleteGamma(1.0, 0.0), -1.0);
  // Both the series (x <= 1 or x < alpha) and the continued fraction.
  for (double x : {0.01, 0.3, 1.0, 2.0, 5.0, 12.0, 40.0}) {
    // The closed forms are 1 - e^-x for shape 1, erf(sqrt x) for shape 0.5, and 1 - e^-x(1 + x +
    // x²/2) for shape 3.
    EXPECT_NEAR(IncompleteGamma(x, 1.0), 1.0 - std::exp(-x), 1e-7) << x;
    EXPECT_NEAR(IncompleteGamma(x, 0.5), std::erf(std::sqrt(x)), 1e-7) << x;
    double p3 = 1.0 - std::exp(-x) * (1.0 + x + x * x / 2.0);
    EXPECT_NEAR(IncompleteGamma(x, 3.0), p3, 1e-7) << x;
  }
  // Large shape: the median of a gamma(alpha) is close to alpha - 1/3.
  EXPECT_NEAR(IncompleteGamma(100.0 - 1.0 / 3.0, 100.0), 0.5, 2e-3);
}

TEST(Numerics, QuicksortSortsTheGivenRange) {
  std::vector<std::vector<double>> cases = {
      {1.0}, {2, 1}, {1, 2, 3, 4}, {4, 3, 2, 1}, {5, 5, 5}, {3, -1, 2, 8, -1, 0, 7.5, 2},
  };
  std::vector<double> ascending;
  for (int i = 0; i < 4000; ++i) ascending.push_back(i);  // deep worst case for the pivot
  cases.push_back(ascending);
  for (auto values : cases) {
    std::vector<double> expected = values;
    std::sort(expected.begin(), expected.end());
    // The bounds are inclusive, so the last index is size - 1; for the one-element case this gives
    // the range 0..0.
    quicksort(0, static_cast<int>(values.size()) - 1, values.data());
    EXPECT_EQ(values, expected);
  }
  double part[] = {9, 4, 3, 2, 1, 0};
  quicksort(1, 4, part);  // only a[1..4]
  const double expected[] = {9, 1, 2, 3, 4, 0};
  // Index 0 and index 5 keep their values 9 and 0, which shows that nothing outside the given
  // range is moved.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(part[i], expected[i]);
}

// A named pipe is opened once: its writer writes once, and every later
// reading of the path takes the text it gave.
TEST(ReadBoundedFile, NamedPipeIsReadOnce) {
  // The process id in the name keeps concurrent runs of the test from sharing one pipe.
  const std::string path =
      ::testing::TempDir() + "brm_pipe_" + std::to_string(getpid()) + ".par";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    std::ofstream(path) << "//demes\n1\n";
    // _exit skips the child's copy of exit handlers and test teardown, so only the parent reports
    // results.
    _exit(0);
  }
  for (int reading = 0; reading < 3; ++reading) {
    std::string text;
    ASSERT_EQ(readBoundedFile(path.c_str(), text), FileRead::OK) << reading;
    EXPECT_EQ(text, "//demes\n1\n") << reading;
  }
  int status = 0;
  // Waiting reaps the writer, so no zombie process is left behind.
  waitpid(writer, &status, 0);
  std::remove(path.c_str());
}

// Whole-file reads stop at their bound: a device is refused without being
// read, a file larger than the bound is refused, a file within it is read
// whole.
TEST(ReadBoundedFile, StopsAtItsBound) {
  std::string text = "kept";
  // /dev/zero never ends, so it must be refused before any read; the refusal also clears the text,
  // which held "kept".
  EXPECT_EQ(readBoundedFile("/dev/zero", text, 3 << 20), FileRead::DEVICE);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(fileReadMessage(FileRead::DEVICE, "/dev/zero"),
            "File \"/dev/zero\" is a device, not an input file: not read");
  EXPECT_TRUE(isDevice("/dev/null"));
  EXPECT_FALSE(isDevice(::testing::TempDir().c_str()));

  const std::string path =
      ::testing::TempDir() + "brm_bounded_" + std::to_string(getpid()) + ".txt";
  { std::ofstream(path, std::ios::binary) << std::string(1000, 'x') << '\0' << "end"; }
  EXPECT_EQ(readBoundedFile(path.c_str(), text, 1003), FileRead::TOO_LARGE);
  ASSERT_EQ(readBoundedFile(path.c_str(), text, 1004), FileRead::OK);
  EXPECT_EQ(text, std::string(1000, 'x') + '\0' + "end");
  std::remove(path.c_str());

  // Once removed, the path cannot be opened; a directory opens but cannot be read, which yields
  // READ_ERROR.
  EXPECT_EQ(readBoundedFile(path.c_str(), text), FileRead::CANNOT_OPEN);
  EXPECT_EQ(readBoundedFile(::testing::TempDir().c_str(), text), FileRead::READ_ERROR);
  // Only the opening words of the TOO_LARGE message are checked, not the bound printed after them.
  EXPECT_NE(fileReadMessage(FileRead::TOO_LARGE, "a.est").find("\"a.est\" holds more than"),
            std::string::npos);
}

// Reading estimation files: parsed fields for good files, exact messages and
// refusals for bad ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "inference/paramLinks.h"
#include "inference/parameters.h"

namespace {

// Writes an estimation file into the test's temporary directory.
std::string writeFile(std::string const &name, std::string const &text) {
  std::string path = ::testing::TempDir() + name;
  // Binary mode keeps each "\n" of the test text as written, so the parser sees the same bytes on
  // every platform.
  std::ofstream os(path, std::ios::binary);
  os << text;
  return path;
}

struct ReadResult {
  int result;
  std::string err;
  std::string out;
};

ReadResult readText(TSampleParameters &sp, std::string const &text) {
  // Every call writes the same file name, so each test's text replaces the previous one before it
  // is read.
  std::string path = writeFile("brm_params_test.est", text);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Both streams are captured around the read so the parser's messages land in err and out instead
  // of the test log.
  int r = sp.readEstimationFile(my_string(path.c_str()));
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {r, err, out};
}

std::string nameOf(TSampleParameters const &sp, int i) { return sp.params.data[i].name.str; }

}  // namespace

TEST(EstimationFile, ReadsSimpleAndComplexParameters) {
  TSampleParameters sp;
  ReadResult r = readText(sp,
                          "// priors\n"
                          "[PARAMETERS]\n"
                          "1  NPOP  unif  100  1000  output\n"
                          "0\tMUT\tlogunif\t1e-8\t1e-6 hide // comment\n"
                          "\n"
                          "1 TDIV unif 2000 50 bounded\n"
                          "[COMPLEX PARAMETERS]\n"
                          "0 RATIO = NPOP / TDIV output\n");
  ASSERT_EQ(r.result, 1) << r.err;
  // Three simple lines and one complex line; the comment line and the blank line add no parameter.
  ASSERT_EQ(sp.params.count, 4);
  EXPECT_EQ(sp.numSimpleParams, 3);
  TParameter const &n = sp.params.data[0];
  EXPECT_EQ(nameOf(sp, 0), "NPOP");
  EXPECT_EQ(n.isInt, 1);
  EXPECT_EQ(n.distribution, 0);
  EXPECT_DOUBLE_EQ(n.min, 100);
  EXPECT_DOUBLE_EQ(n.max, 1000);
  EXPECT_DOUBLE_EQ(n.drawWidth, 900);
  EXPECT_TRUE(n.isOutput);
  TParameter const &m = sp.params.data[1];
  EXPECT_EQ(m.distribution, 1);
  EXPECT_FALSE(m.isOutput);
  // For logunif the width is taken in log10 units: log10(1e-6) - log10(1e-8) = -6 - (-8) = 2.
  EXPECT_NEAR(m.drawWidth, 2.0, 1e-12);
  TParameter const &t = sp.params.data[2];
  EXPECT_DOUBLE_EQ(t.min, 50);  // bounds exchanged
  EXPECT_DOUBLE_EQ(t.max, 2000);
  EXPECT_DOUBLE_EQ(t.drawWidth, 1950);
  EXPECT_TRUE(t.isBounded);
  TParameter const &c = sp.params.data[3];
  EXPECT_EQ(nameOf(sp, 3), "RATIO");
  EXPECT_TRUE(c.isComplex);
  // The equation is kept with its spaces removed, and its operands are resolved to the positions
  // of NPOP (0) and TDIV (2).
  EXPECT_STREQ(c.equation.str, "NPOP/TDIV");
  EXPECT_EQ(c.leftParamIndex, 0);
  EXPECT_EQ(c.rightParamIndex, 2);
  // Ids follow the order of appearance, with the complex parameter after the simple ones.
  for (int i = 0; i < sp.params.count; ++i) EXPECT_EQ(sp.params.data[i].id, i);
}

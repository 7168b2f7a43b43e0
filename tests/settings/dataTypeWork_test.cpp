// The work of an iteration by data type: the likelihood line of a FREQ
// iteration against the expected spectrum it writes, one expected-spectrum
// file per iteration, and the MRCA file of FREQ runs kept open over the
// iterations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "settings/dataTypeWork.h"
#include "settings/entry.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "tests/support.h"

namespace {

using brmtest::slurp;

std::string oneDemeFreq(char const* size) {
  return std::string("//demes\n1\n//sizes\n") + size +
         "\n//samples\n10\n//growth\n0\n//matrices\n0\n//events\n0 historical event\n"
         "//loci\n1 0\n//blocks\n1\n//block\nFREQ 1 0 2e-7 OUTEXP\n";
}

// Observed DAF of 10 genes: cell i = 400 / i rounded, the rest monomorphic.
void writeObserved(std::string const& name) {
  std::ofstream f(name);
  f << "1 observations\n";
  for (int i = 0; i <= 10; ++i) f << (i ? "\t" : "") << "d0_" << i;
  f << "\n";
  double poly = 0;
  std::vector<double> c(11, 0);
  for (int i = 1; i < 10; ++i) poly += c[i] = std::round(400.0 / i);
  f << 100000 - poly;
  for (int i = 1; i <= 10; ++i) f << "\t" << c[i];
  f << "\n";
}

std::vector<std::string> lines(std::string const& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

std::vector<double> numbers(std::string const& line) {
  std::istringstream in(line);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// The MRCA stream seen after each iteration; every iteration leaves a mark.
std::vector<std::ostream*> g_mrcaStreams;
TIterationEnd workMarkingTheMRCAFile(TEntryState& st) {
  const TIterationEnd end = doWorkOfDataType(st);
  g_mrcaStreams.push_back(tmrcas);
  if (tmrcas) *tmrcas << "iteration " << st.iteration + 1 << "\n";
  return end;
}

class DataTypeWork : public ::testing::Test {
 protected:
  std::unique_ptr<brmtest::ScopedWorkDir> workDir;
  std::string out, err;

  void SetUp() override {
    workDir.reset(new brmtest::ScopedWorkDir("brm_work"));
    ASSERT_TRUE(workDir->ok());
    resetRunWideSettings();
    g_mrcaStreams.clear();
  }
  void TearDown() override {
    resetRunWideSettings();
    workDir.reset();
  }

  int run(std::vector<std::string> args, TWorkOfDataType work = doWorkOfDataType) {
    args.insert(args.begin(), "brindlemoor");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runProgram(static_cast<int>(args.size()), argv.data(), work);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
};

// Without the monomorphic cell (-0) the composite likelihood of one pool is
// the sum of o_k log10(e_k) over the polymorphic cells observed: the line of
// the likelihood file must be that sum for the expected spectrum written
// beside it (6 significant digits).
TEST_F(DataTypeWork, LikelihoodLineIsTheCompositeLikelihoodOfTheWrittenSpectrum) {
  std::ofstream("f.par") << oneDemeFreq("10000");
  writeObserved("f_DAFpop0.obs");
  ASSERT_EQ(run({"-i", "f.par", "-n", "2000", "-d", "-0", "-r", "3", "-q"}), 0) << err;
  const std::vector<std::string> lh = lines(slurp("f/f.lhoods"));
  ASSERT_EQ(lh.size(), 2u);
  EXPECT_EQ(lh[0], "\tDAFLHood_1");
  const std::vector<double> written = numbers(lh[1]);
  ASSERT_EQ(written.size(), 1u);

  const std::vector<std::string> ex = lines(slurp("f/f_DAFpop0.txt"));
  ASSERT_EQ(ex.size(), 2u);
  const std::vector<double> e = numbers(ex[1]);
  ASSERT_EQ(e.size(), 11u);
  double sum = 0;
  for (int k = 1; k < 10; ++k) sum += std::round(400.0 / k) * std::log10(e[k]);
  EXPECT_NEAR(written[0], sum, 0.01);
  EXPECT_LT(written[0], 0);
}

// Two rows of a definition file: each iteration writes its own expected
// spectrum with its header, and the likelihood file has one line per row,
// each starting with the row's values.
TEST_F(DataTypeWork, EachIterationWritesItsOwnExpectedSpectrum) {
  std::ofstream("f.tpl") << oneDemeFreq("NPOP");
  std::ofstream("f.def") << "NPOP\n5000\n20000\n";
  writeObserved("f_DAFpop0.obs");
  ASSERT_EQ(run({"-t", "f.tpl", "-f", "f.def", "-n", "2000", "-d", "-r", "3", "-q"}), 0) << err;
  std::string first = slurp("f/f_def1_DAFpop0.txt"), second = slurp("f/f_def2_DAFpop0.txt");
  for (std::string const* t : {&first, &second}) {
    const std::vector<std::string> l = lines(*t);
    ASSERT_EQ(l.size(), 2u) << *t;
    EXPECT_EQ(l[0].rfind("d0_0\td0_1\t", 0), 0u) << *t;
    EXPECT_EQ(l[1].rfind("0\t", 0), 0u) << *t;
  }
  EXPECT_NE(first, second);
  const std::vector<std::string> lh = lines(slurp("f/f.lhoods"));
  ASSERT_EQ(lh.size(), 3u);
  EXPECT_EQ(lh[0], "NPOP\tDAFLHood_1");
  EXPECT_EQ(numbers(lh[1]).at(0), 5000);
  EXPECT_EQ(numbers(lh[2]).at(0), 20000);
  EXPECT_EQ(numbers(lh[1]).size(), 2u);
}

// The MRCA file of FREQ runs is opened once: every iteration writes to the
// same stream and the file keeps the lines of all of them.
TEST_F(DataTypeWork, MRCAFileOfFreqRunsKeepsEveryIteration) {
  std::ofstream("f.par") << oneDemeFreq("10000");
  writeObserved("f_DAFpop0.obs");
  std::ofstream("MRCAs.txt") << "left by an earlier run\n";
  ASSERT_EQ(run({"-i", "f.par", "-n", "10", "-d", "-R", "2", "--recordMRCA", "-r", "3", "-q"},
                workMarkingTheMRCAFile),
            0)
      << err;
  ASSERT_EQ(g_mrcaStreams.size(), 2u);
  EXPECT_NE(g_mrcaStreams[0], nullptr);
  EXPECT_EQ(g_mrcaStreams[0], g_mrcaStreams[1]);
  EXPECT_EQ(tmrcas, nullptr);  // released at shut-down
  EXPECT_EQ(slurp("MRCAs.txt"), "iteration 1\niteration 2\n");
}

// The two-locus path of -4: each simulation writes T1, the stretch, the
// rate, the recombinations r and T2 to "MRCAs.txt". r is Poisson of mean
// T1 x rate x stretch (T in generations), and the second tree is a
// coalescent tree like the first, so T2 - T1 has mean 0.
TEST_F(DataTypeWork, TwoLocusPathDrawsRecombinationsAtTheirRate) {
  std::string par = oneDemeFreq("1000");
  par.replace(par.find("FREQ 1 0 2e-7 OUTEXP"), 20, "FREQ 1 1e-6 2e-7");
  par.replace(par.find("//samples\n10"), 12, "//samples\n6");
  std::ofstream("f.par") << par;
  {
    std::ofstream o("f_DAFpop0.obs");
    o << "1 observations\nd0_0\td0_1\td0_2\td0_3\td0_4\td0_5\td0_6\n9000\t40\t20\t13\t10\t8\t0\n";
  }
  ASSERT_EQ(
      run({"-i", "f.par", "-n", "2000", "-d", "-4", "--recordMRCA", "-B", "4", "-r", "11", "-q"}),
      0)
      << err;
  const std::vector<std::string> l = lines(slurp("MRCAs.txt"));
  ASSERT_EQ(l.size(), 2000u);
  double sumExpected = 0, sumRecs = 0, sumD = 0, sumD2 = 0;
  for (std::string const& line : l) {
    const std::vector<double> v = numbers(line);
    ASSERT_EQ(v.size(), 5u) << line;
    EXPECT_EQ(v[1], 1000);
    sumExpected += v[0] * 1e-6 * 1000;
    sumRecs += v[3];
    const double d = v[4] - v[0];
    sumD += d;
    sumD2 += d * d;
  }
  EXPECT_NEAR(sumRecs, sumExpected, 5 * std::sqrt(sumExpected));
  const double n = 2000, meanD = sumD / n, sdD = std::sqrt(sumD2 / n - meanD * meanD);
  EXPECT_NEAR(meanD, 0, 5 * sdD / std::sqrt(n));
  EXPECT_NE(sumD2, 0);  // recombinations changed some trees
}

// Observed spectra that cannot be read end the run with status 1 before any
// likelihood line is written.
TEST_F(DataTypeWork, MissingObservedSpectrumEndsTheRun) {
  std::ofstream("f.par") << oneDemeFreq("10000");
  EXPECT_EQ(run({"-i", "f.par", "-n", "10", "-d", "-r", "3", "-q"}), 1);
  EXPECT_NE(err.find("Unable to read observed SFS, quitting program\n"), std::string::npos) << err;
  EXPECT_EQ(out.find("Program total execution time"), std::string::npos);
}

}  // namespace

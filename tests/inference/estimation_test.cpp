// Estimation on known models, run in-process: the program's start-up, the
// template and the estimation file, then the likelihood modes called as the
// work of a FREQ iteration. Fixed seeds; the observed spectra are built here
// from coalescent theory.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "inference/demogInference.h"
#include "settings/commandLine.h"
#include "settings/entry.h"
#include "settings/runWideSettings.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "tests/support.h"

namespace {

// What the test work saw of the run.
struct TModeLog {
  std::vector<double> results;
  std::vector<std::string> dirsAfter;  // current directory after each mode
  std::vector<double> estimates;       // values of the settings' simple parameters at the end
};
TModeLog g_modes;
// Run before and after the mode, on the iteration's settings (null: nothing).
void (*g_beforeMode)(TSimSettings&) = nullptr;
void (*g_afterMode)(TSimSettings&) = nullptr;
std::vector<std::string> g_listings;
std::string listDir(std::string const& dir);

// The work of a FREQ iteration, as the program will run it: the likelihood
// mode its options ask for.
TIterationEnd likelihoodModes(TEntryState& st) {
  TSimSettings& s = *st.settings;
  TObsAFS* obs = nullptr;
  double r = 0;
  static TOutputFile* brentFile = nullptr;
  if (g_beforeMode) g_beforeMode(s);
  if (TSimSettings::numRandParams > 0) {
    r = s.compLHoodForRandomParams(st.run.numSims);
  } else if (st.run.maximize) {
    std::ofstream* other = nullptr;
    r = s.performBrenMinimization(st.run.numSims, st.run.numSims, st.run.minNumLoops,
                                  st.run.numLoops, obs, brentFile, other);
  } else if (st.run.singleLHood) {
    r = s.doSingleLikelihoodComputation(st.run.numSims, obs);
  }
  if (g_afterMode) g_afterMode(s);
  g_modes.results.push_back(r);
  g_modes.dirsAfter.push_back(currentDirectory());
  for (int i = 0; i < s.sampleParameters.numSimpleParams; ++i)
    g_modes.estimates.push_back(s.sampleParameters.params.data[i].value);
  if (brentFile) {
    brentFile->close();
    delete brentFile;
    brentFile = nullptr;
  }
  // A likelihood of -Z is a result; 0 and the failure value are failures.
  const bool failed = st.run.singleLHood && !st.run.maximize && TSimSettings::numRandParams == 0
                          ? (r == 0 || r == FAILED_LHOOD)
                          : r <= 0;
  return failed ? ITERATION_STOP_RUN : ITERATION_SHORT_END;
}

std::string oneDemeTemplate(char const* size, int sample,
                            char const* events = "0 historical event") {
  std::ostringstream t;
  t << "//Number of population samples (demes)\n1\n"
       "//Population effective sizes (number of genes)\n"
    << size << "\n//Sample sizes\n"
    << sample
    << "\n//Growth rates\n0\n//Number of migration matrices\n0\n"
       "//historical event: time, source, sink, migrants, new size, new growth rate, migr. "
       "matrix\n"
    << events
    << "\n"
       "//Number of independent loci [chromosome]\n1 0\n"
       "//Per chromosome: Number of linkage blocks\n1\n"
       "//per Block: data type, num loci, rec. rate and mut rate + optional parameters\n"
       "FREQ 1 0 1e-7\n";
  return t.str();
}

// Observed DAF spectrum of one deme: cell i = theta / i rounded, cell 0 the
// rest of the sites.
void writeObservedDAF(std::string const& name, int n, double theta, double sites) {
  std::ofstream f(name);
  f << "1 observations\n";
  for (int i = 0; i <= n; ++i) f << "\td" << i;
  f << "\n";
  double poly = 0;
  std::vector<double> cells(static_cast<size_t>(n + 1), 0);
  for (int i = 1; i < n; ++i) {
    cells[static_cast<size_t>(i)] = std::round(theta / i);
    poly += cells[static_cast<size_t>(i)];
  }
  cells[0] = sites - poly;
  for (int i = 0; i <= n; ++i) f << (i ? "\t" : "") << cells[static_cast<size_t>(i)];
  f << "\n";
}

// Expected length (generations) of the branches subtending i of n genes,
// i = 1..n-1, under a size N0 back to time T and N1 before, from the
// forward equations of the number of lineages A(t) (pair coalescence rate
// 1/N(t)) integrated by RK4: E[len_i] = int sum_k P(A(t) = k) k p(i|k) dt,
// p(i|k) = C(n-i-1, k-2) / C(n-1, k-1).
std::vector<double> twoEpochBranchLengths(int n, double N0, double N1, double T) {
  auto rate = [&](int k, double t) { return 0.5 * k * (k - 1) / (t < T ? N0 : N1); };
  std::vector<double> p(static_cast<size_t>(n + 1), 0.0), occupancy(p.size(), 0.0);
  p[static_cast<size_t>(n)] = 1;
  auto deriv = [&](std::vector<double> const& q, double t) {
    std::vector<double> d(q.size(), 0.0);
    for (int k = 2; k <= n; ++k) {
      double out = rate(k, t) * q[static_cast<size_t>(k)];
      d[static_cast<size_t>(k)] -= out;
      d[static_cast<size_t>(k - 1)] += out;
    }
    return d;
  };
  const double dt = 0.5;
  // Past T + 60 N1 every genealogy has found its root (p_1 ~ 1).
  for (double t = 0; t < T + 60 * N1; t += dt) {
    std::vector<double> k1 = deriv(p, t), q = p;
    for (size_t j = 0; j < q.size(); ++j) q[j] = p[j] + 0.5 * dt * k1[j];
    std::vector<double> k2 = deriv(q, t + 0.5 * dt);
    for (size_t j = 0; j < q.size(); ++j) q[j] = p[j] + 0.5 * dt * k2[j];
    std::vector<double> k3 = deriv(q, t + 0.5 * dt);
    for (size_t j = 0; j < q.size(); ++j) q[j] = p[j] + dt * k3[j];
    std::vector<double> k4 = deriv(q, t + dt);
    for (size_t j = 0; j < q.size(); ++j) {
      double next = p[j] + dt / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
      occupancy[j] += 0.5 * dt * (p[j] + next);
      p[j] = next;
    }
  }
  auto choose = [](int a, int b) {
    if (b < 0 || b > a) return 0.0;
    double c = 1;
    for (int j = 1; j <= b; ++j) c = c * (a - b + j) / j;
    return c;
  };
  std::vector<double> len(static_cast<size_t>(n), 0.0);
  for (int i = 1; i < n; ++i)
    for (int k = 2; k <= n; ++k)
      len[static_cast<size_t>(i)] +=
          occupancy[static_cast<size_t>(k)] * k * choose(n - i - 1, k - 2) / choose(n - 1, k - 1);
  return len;
}

// Observed DAF spectrum of one deme from expected branch lengths: cell i =
// mu x sites x len_i rounded, cell 0 the rest of the sites.
void writeObservedDAF(std::string const& name, std::vector<double> const& len, double mu,
                      double sites) {
  const int n = static_cast<int>(len.size());
  std::ofstream f(name);
  f << "1 observations\n";
  for (int i = 0; i <= n; ++i) f << "\td" << i;
  f << "\n";
  std::vector<double> cells(static_cast<size_t>(n + 1), 0);
  double poly = 0;
  for (int i = 1; i < n; ++i) {
    cells[static_cast<size_t>(i)] = std::round(mu * sites * len[static_cast<size_t>(i)]);
    poly += cells[static_cast<size_t>(i)];
  }
  cells[0] = sites - poly;
  for (int i = 0; i <= n; ++i) f << (i ? "\t" : "") << cells[static_cast<size_t>(i)];
  f << "\n";
}

class Estimation : public ::testing::Test {
 protected:
  std::unique_ptr<brmtest::ScopedWorkDir> workDir;
  std::string out, err;

  void SetUp() override {
    g_modes = TModeLog();
    g_beforeMode = g_afterMode = nullptr;
    workDir.reset();  // a test may set up again inside its body
    workDir.reset(new brmtest::ScopedWorkDir("brm_estim"));
    ASSERT_TRUE(workDir->ok());
    resetRunWideSettings();
  }
  void TearDown() override { resetRunWideSettings(); }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "brindlemoor");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runProgram(static_cast<int>(args.size()), argv.data(), likelihoodModes);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
};

// Likelihood column of the second line of the best-likelihood file:
// (estimate..., best likelihood, maximum observed likelihood).
std::vector<double> lastLineNumbers(std::string const& text) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  std::istringstream ls(last);
  std::vector<double> v;
  double x;
  while (ls >> x) v.push_back(x);
  return v;
}

TEST_F(Estimation, SizeOfOneDemeFromItsExpectedSpectrum) {
  std::ofstream("m.tpl") << oneDemeTemplate("NPOP", 20);
  std::ofstream("m.est") << "[PARAMETERS]\n1 NPOP unif 1000 100000 output\n";
  writeObservedDAF("m_DAFpop0.obs", 20, 2000, 1e6);
  ASSERT_EQ(
      run({"-t", "m.tpl", "-e", "m.est", "-n", "10000", "-d", "-M", "-L", "2", "-r", "7", "-q"}), 0)
      << err;
  ASSERT_EQ(g_modes.results, std::vector<double>{1});
  ASSERT_EQ(g_modes.estimates.size(), 1u);
  EXPECT_NEAR(g_modes.estimates[0], 10000, 2000);
  std::vector<double> best = lastLineNumbers(brmtest::slurp("m/m.bestlhoods"));
  ASSERT_EQ(best.size(), 3u);
  EXPECT_NEAR(best[0], g_modes.estimates[0], 0.5);
  EXPECT_LE(best[2] - best[1], 0.5) << "best " << best[1] << " max observed " << best[2];
  EXPECT_GE(best[2] - best[1], -0.5);
  EXPECT_NE(brmtest::slurp("m/m.pv").find("NPOP"), std::string::npos);
  EXPECT_NE(brmtest::slurp("m/m_maxL.par").find("FREQ"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Estimation, SizesAndTimeOfTwoEpochs) {
  std::ofstream("m.tpl") << oneDemeTemplate("NCUR", 20, "1 historical event\nTEV 0 0 0 RES 0 0");
  std::ofstream("m.est") << "[PARAMETERS]\n"
                            "1 NCUR unif 1000 100000 output\n"
                            "1 NANC unif 100 10000 output\n"
                            "1 TEV unif 100 5000 output\n"
                            "[COMPLEX PARAMETERS]\n"
                            "0 RES = NANC/NCUR hide\n";
  writeObservedDAF("m_DAFpop0.obs", twoEpochBranchLengths(20, 10000, 1000, 1000), 1e-7, 1e6);
  ASSERT_EQ(
      run({"-t", "m.tpl", "-e", "m.est", "-n", "2000", "-d", "-M", "-L", "3", "-r", "11", "-q"}), 0)
      << err;
  ASSERT_EQ(g_modes.estimates.size(), 3u);
  EXPECT_NEAR(std::log2(g_modes.estimates[0] / 10000), 0, 1);
  EXPECT_NEAR(std::log2(g_modes.estimates[1] / 1000), 0, 1);
  EXPECT_NEAR(std::log2(g_modes.estimates[2] / 1000), 0, 1);
}

}  // namespace

namespace {

// Names of the entries of a directory, sorted, each prefixed by the
// directory.
std::string listDir(std::string const& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (std::string const& n : names) all += dir + "/" + n + "\n";
  return all;
}

void writeOneDemeInputs() {
  std::ofstream("m.tpl") << oneDemeTemplate("NPOP", 20);
  std::ofstream("m.est") << "[PARAMETERS]\n1 NPOP unif 1000 100000 output\n";
  writeObservedDAF("m_DAFpop0.obs", 20, 2000, 1e6);
}

TEST_F(Estimation, BadInputsStopTheEstimationWithAMessage) {
  struct Case {
    char const* name;
    void (*prepare)();
    std::vector<std::string> extraArgs;
    int status;
    char const* message;
  };
  const Case cases[] = {
      {"estimation parameter absent from the template",
       [] {
         std::ofstream("m.est") << "[PARAMETERS]\n1 NPOP unif 1000 100000 output\n"
                                   "1 NOTHERE unif 1 10 output\n";
       },
       {},
       1,
       "Parameter NOTHERE of the estimation file does not occur in template file"},
      {"observed spectrum of another sample size",
       [] { writeObservedDAF("m_DAFpop0.obs", 12, 2000, 1e6); },
       {},
       1,
       "Unable to read observed SFS and to estimate parameters"},
      {"missing observed spectrum",
       [] { std::remove("m_DAFpop0.obs"); },
       {},
       1,
       "Unable to read observed SFS and to estimate parameters"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    writeOneDemeInputs();
    c.prepare();
    std::vector<std::string> args = {"-t", "m.tpl", "-e", "m.est", "-n", "200", "-d",
                                     "-M", "-L",    "1",  "-r",    "7",  "-q"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const std::string start = currentDirectory();
    g_beforeMode = [](TSimSettings&) { g_listings.push_back(listDir(".") + listDir("m")); };
    g_afterMode = [](TSimSettings&) { g_listings.push_back(listDir(".") + listDir("m")); };
    g_listings.clear();
    EXPECT_EQ(run(args), c.status) << err;
    ASSERT_EQ(g_listings.size(), 2u);
    // The mode leaves the user's directory and the output directory as they were.
    if (c.status != 0) {
      EXPECT_EQ(g_listings[0], g_listings[1]);
    }
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(currentDirectory(), start);
    for (std::string const& d : g_modes.dirsAfter) EXPECT_EQ(d, start);
    if (c.status != 0) {
      EXPECT_TRUE(brmtest::slurp("m/m.bestlhoods").empty());
      EXPECT_TRUE(brmtest::slurp("m/m.pv").empty());
    }
  }
}

}  // namespace

namespace {

// The text after `key` up to the next ')' or line end.
std::string textAfter(std::string const& s, std::string const& key) {
  size_t p = s.find(key);
  if (p == std::string::npos) return "";
  p += key.size();
  size_t e = s.find_first_of(")\n", p);
  return s.substr(p, e - p);
}

TEST_F(Estimation, EvaluationsThatCannotUseTheTemplateNeverBecomeTheBest) {
  // Once the iteration has read its model the kept template text becomes
  // one that names the parameter but is no parameter file: the initial
  // likelihood is computed, every trial of the searches fails.
  writeOneDemeInputs();
  std::ofstream("m.pv") << "NPOP\n20000\n";
  g_beforeMode = [](TSimSettings& s) { s.tplText = "//Number of demes\nNPOP\n"; };
  EXPECT_EQ(run({"-t", "m.tpl", "-e", "m.est", "--initValues", "m.pv", "-n", "300", "-d", "-M",
                 "-L", "1", "-r", "7", "-q"}),
            0);
  EXPECT_NE(err.find("likelihood evaluations of the estimation failed"), std::string::npos);
  EXPECT_NE(err.find("The parameter file made from the template with the values under "
                     "evaluation could not be read"),
            std::string::npos)
      << err;
  const std::string initial = textAfter(out, "(initial lhood = ");
  ASSERT_FALSE(initial.empty()) << out;
  // The best set is the initial one with its likelihood.
  ASSERT_EQ(g_modes.estimates, std::vector<double>{20000});
  std::vector<double> best = lastLineNumbers(brmtest::slurp("m/m.bestlhoods"));
  ASSERT_EQ(best.size(), 3u);
  EXPECT_EQ(best[0], 20000);
  EXPECT_NEAR(best[1], std::stod(initial), 0.06);  // written with 6 digits
  EXPECT_NE(brmtest::slurp("m/m.pv").find("20000"), std::string::npos);
}

TEST_F(Estimation, RescalingFactorWithoutItsFinalLikelihoodWritesNoEstimate) {
  // As above, but with NPOP a reference parameter fixed from cycle 1 on: the
  // rescaling factor comes from the final likelihood of the best values,
  // which fails too. No factor of 1 and no estimate are written.
  writeOneDemeInputs();
  std::ofstream("m.est") << "[PARAMETERS]\n1 NPOP unif 1000 100000 output reference\n";
  std::ofstream("m.pv") << "NPOP\n20000\n";
  g_beforeMode = [](TSimSettings& s) { s.tplText = "//Number of demes\nNPOP\n"; };
  EXPECT_EQ(run({"-t", "m.tpl", "-e", "m.est", "--initValues", "m.pv", "-n", "300", "-d", "-M",
                 "-L", "2", "-l", "1", "-r", "7", "-q"}),
            1);
  EXPECT_NE(err.find("the rescaling factor or the expected spectra come from it; no estimate was "
                     "written"),
            std::string::npos)
      << err;
  for (char const* f : {"m/m.bestlhoods", "m/m.pv", "m/m_maxL.rsf", "m/m_maxL.par"})
    EXPECT_FALSE(std::ifstream(f).good()) << f;
}

TEST_F(Estimation, SingleLikelihoodEqualsTheInitialLikelihoodOfAMaximisation) {
  writeOneDemeInputs();
  std::ofstream("m.pv") << "NPOP\n12000\n";
  const std::vector<std::string> common = {
      "-t", "m.tpl", "-e", "m.est", "--initValues", "m.pv", "-n", "500", "-d", "-r", "9", "-q"};
  std::vector<std::string> z = common, mx = common;
  z.push_back("-Z");
  mx.insert(mx.end(), {"-M", "-L", "1"});
  ASSERT_EQ(run(z), 0) << err;
  const std::string single = textAfter(out, "\n lhood = ");
  ASSERT_EQ(run(mx), 0) << err;
  const std::string initial = textAfter(out, "(initial lhood = ");
  ASSERT_FALSE(single.empty());
  ASSERT_FALSE(initial.empty());
  // The same simulations: equal up to the digits printed.
  EXPECT_NEAR(std::stod(single), std::stod(initial), 0.06);
  EXPECT_LT(std::stod(single), 0);
}

TEST_F(Estimation, RandomParameterSetsWriteOneLineEach) {
  writeOneDemeInputs();
  ASSERT_EQ(
      run({"-t", "m.tpl", "-e", "m.est", "--randParam", "5", "-n", "200", "-d", "-r", "3", "-q"}),
      0)
      << err;
  std::istringstream in(brmtest::slurp("m/m_randParamLhood.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  // The header names the columns the rows hold.
  EXPECT_EQ(lines[0], "NPOP\tDAFLHood_1");
  auto columns = [](std::string const& line) {
    return 1 + std::count(line.begin(), line.end(), '\t');
  };
  for (size_t k = 1; k < lines.size(); ++k) {
    EXPECT_EQ(columns(lines[k]), columns(lines[0])) << lines[k];
    std::istringstream ls(lines[k]);
    double npop = 0, lhood = 0;
    ASSERT_TRUE(ls >> npop >> lhood) << lines[k];
    EXPECT_GE(npop, 1000);
    EXPECT_LE(npop, 100000);
    EXPECT_LT(lhood, 0);
  }
}

TEST_F(Estimation, ResultFilesDoNotDependOnTheThreadCount) {
  struct Mode {
    std::vector<std::string> args;
    std::vector<char const*> files;
  };
  const Mode modes[] = {
      {{"-M", "-L", "1"}, {"m/m.brent_lhoods", "m/m.bestlhoods", "m/m.pv", "m/m_maxL.par"}},
      {{"--randParam", "4"}, {"m/m_randParamLhood.txt"}},
  };
  for (Mode const& mode : modes) {
    std::vector<std::string> files;
    for (char const* threads : {"1", "3"}) {
      SetUp();
      writeOneDemeInputs();
      std::vector<std::string> args = {"-t", "m.tpl", "-e", "m.est", "-n", "600", "-d",
                                       "-B", "5",     "-c", threads, "-r", "13",  "-q"};
      args.insert(args.end(), mode.args.begin(), mode.args.end());
      ASSERT_EQ(run(args), 0) << err;
      std::string all;
      for (char const* f : mode.files) all += brmtest::slurp(f);
      files.push_back(all);
    }
    EXPECT_FALSE(files[0].empty()) << mode.args[0];
    EXPECT_EQ(files[0], files[1]) << mode.args[0];
  }
}

}  // namespace

namespace {

bool g_monoSitesAfter = false;

TEST_F(Estimation, ReferenceParametersAreFixedAndTheMonomorphicTermDropped) {
  std::string tpl = oneDemeTemplate("NPOP", 20);
  tpl.replace(tpl.find("FREQ 1 0 1e-7"), 13, "FREQ 1 0 MU");
  std::ofstream("m.tpl") << tpl;
  std::ofstream("m.est") << "[PARAMETERS]\n1 NPOP unif 1000 100000 output\n"
                            "0 MU logunif 1e-8 1e-6 output reference\n";
  writeObservedDAF("m_DAFpop0.obs", 20, 2000, 1e6);
  AFS::includeMonoSites = true;
  g_afterMode = [](TSimSettings&) { g_monoSitesAfter = AFS::includeMonoSites; };
  ASSERT_EQ(run({"-t", "m.tpl", "-e", "m.est", "-n", "500", "-d", "-M", "-L", "2", "-l", "1", "-r",
                 "5", "-q"}),
            0)
      << err;
  EXPECT_TRUE(g_monoSitesAfter);
  const std::string rsf = brmtest::slurp("m/m_maxL.rsf");
  ASSERT_EQ(rsf.rfind("Rescale_Factor\n", 0), 0u) << rsf;
  EXPECT_GT(std::stod(rsf.substr(15)), 0);
  EXPECT_NE(brmtest::slurp("m/m.bestlhoods").find("\tRescaling_Factor"), std::string::npos);
}

TEST_F(Estimation, MisidentificationGridAfterEveryCycle) {
  writeOneDemeInputs();
  ASSERT_EQ(run({"-t", "m.tpl", "-e", "m.est", "-n", "500", "-d", "-M", "-L", "2", "--ASM", "-r",
                 "5", "-q"}),
            0)
      << err;
  const std::string best = brmtest::slurp("m/m.bestlhoods");
  ASSERT_EQ(best.rfind("NPOP\tp(ASM)\tMaxEstLhood\tMaxObsLhood\n", 0), 0u) << best;
  std::vector<double> v = lastLineNumbers(best);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_GE(v[1], 0);
  EXPECT_LE(v[1], 0.1);
  EXPECT_TRUE(brmtest::slurp("m/m_maxL.rsf").empty());
}

}  // namespace

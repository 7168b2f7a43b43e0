// Spectrum files written and read back, and the observed files the reader
// must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support.h"
#include "obsSpectrumFixture.h"

namespace {

using brmtest::CaptureErr;
using brmtest::ScopedWorkDir;
using brmtest::slurp;

class ObsFilesTest : public SpectrumStatics {
 protected:
  // Two sampled pools of 2 and 1 gene copies, with the spectra of `a`.
  void twoPoolModel(TSimSettings& s, AFS& a) {
    model(s, {2, 1}, {0, 1});
    a.createArrays(s.demes);
  }
};

enum Shape { ONE_POOL, PAIRS, POOLED, MULTI };

struct RoundTripCase {
  const char* label;
  Shape shape;
  bool isMAF;
  int numObs;
  std::vector<int> samples, pools;
  std::vector<std::string> files;  // files the writers must have made
};

// A distinct count for every cell of observation k, in half steps.
double cellValue(int k, int cell) { return 100.0 * k + 0.5 * ((cell * 7) % 11) + (cell % 3); }

// Every cell of a 1D/2D/pooled spectrum in storage order; with jointOnly the
// cells of the joint spectra only (several pools read no 1D file).
std::vector<double*> cellsOf(AFS& a, bool jointOnly) {
  std::vector<double*> out;
  for (int i = 0; i < AFS::numSFSPools; ++i) {
    if (!jointOnly)
      for (int k = 0; k <= AFS::sampSize[i]; ++k) out.push_back(&a.jointSFS[i][i][0][k]);
    for (int j = 0; j < i; ++j)
      for (int r = 0; r <= AFS::sampSize[i]; ++r)
        for (int c = 0; c <= AFS::sampSize[j]; ++c) out.push_back(&a.jointSFS[i][j][r][c]);
  }
  return out;
}

// The copies of the allele that each cell of cellsOf stands for.
std::vector<int> copiesOf(bool jointOnly) {
  std::vector<int> out;
  for (int i = 0; i < AFS::numSFSPools; ++i) {
    if (!jointOnly)
      for (int k = 0; k <= AFS::sampSize[i]; ++k) out.push_back(k);
    for (int j = 0; j < i; ++j)
      for (int r = 0; r <= AFS::sampSize[i]; ++r)
        for (int c = 0; c <= AFS::sampSize[j]; ++c) out.push_back(r + c);
  }
  return out;
}

// The same for cell `flat` of the multidimensional spectrum (last pool
// fastest).
int multiCopiesOf(int flat) {
  int copies = 0;
  for (int p = AFS::numSFSPools - 1; p >= 0; --p) {
    copies += flat % (AFS::sampSize[p] + 1);
    flat /= AFS::sampSize[p] + 1;
  }
  return copies;
}

// A minor-allele spectrum holds no sites in cells of more copies than half
// the sampled genes.
double possibleCellValue(int k, int cell, bool isMAF, int copies, int genes) {
  return isMAF && 2 * copies > genes ? 0 : cellValue(k, cell);
}

TEST_F(ObsFilesTest, WrittenSpectraReadBackIdentically) {
  const std::vector<RoundTripCase> cases = {
      {"1D DAF, one observation", ONE_POOL, false, 1, {4}, {0}, {"model_DAFpop0.obs"}},
      {"1D MAF, two observations", ONE_POOL, true, 2, {5}, {0}, {"model_MAFpop0.obs"}},
      {"2D DAF, unsampled deme between, two observations",
       PAIRS,
       false,
       2,
       {2, 0, 3},
       {0, -1, 1},
       {"model_jointDAFpop2_0.obs"}},
      {"2D MAF, three pools",
       PAIRS,
       true,
       1,
       {2, 1, 3},
       {0, 1, 2},
       {"model_jointMAFpop1_0.obs", "model_jointMAFpop2_0.obs", "model_jointMAFpop2_1.obs"}},
      {"pooled DAF, two observations", POOLED, false, 2, {2, 3}, {0, 1}, {"model_DAFpooled.obs"}},
      {"pooled MAF", POOLED, true, 1, {2, 3}, {0, 1}, {"model_MAFpooled.obs"}},
      {"multidimensional DAF, two observations",
       MULTI,
       false,
       2,
       {2, 3},
       {0, 1},
       {"model_DSFS.obs"}},
      {"multidimensional MAF", MULTI, true, 1, {1, 2, 2}, {0, 1, 2}, {"model_MSFS.obs"}},
  };
  for (RoundTripCase const& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedWorkDir dir;
    ASSERT_TRUE(dir.ok());
    TSimSettings::compMAF = c.isMAF;
    TSimSettings::compDAF = !c.isMAF;
    TSimSettings::computePooledSFS = c.shape == POOLED;
    TSimSettings::isMultiSFS = c.shape == MULTI;
    TSimSettings s;
    model(s, c.samples, c.pools);
    const double lhood = 0;
    int genes = 0;
    for (int n : c.samples) genes += n;

    std::vector<std::vector<double>> written;
    if (c.shape == MULTI) {
      multiSFS m(s.demes, c.isMAF);
      ASSERT_TRUE(m.sfsCreated);
      for (int k = 0; k < c.numObs; ++k) {
        std::vector<double> cells;
        for (int i = 0; i < m.totSFSEntries; ++i)
          cells.push_back(m.multiJointSFS[i] =
                              possibleCellValue(k, i, c.isMAF, multiCopiesOf(i), genes));
        written.push_back(cells);
        m.printSFS(".", "model", 0, 1, k == 0, true, c.numObs, true, 0, k > 0, 0, lhood, false);
      }
    } else {
      AFS a(c.isMAF);
      if (c.shape == POOLED)
        a.createPooledArray(s.demes);
      else
        a.createArrays(s.demes);
      ASSERT_TRUE(a.jointSFS);
      for (int k = 0; k < c.numObs; ++k) {
        std::vector<double> cells;
        std::vector<double*> slots = cellsOf(a, c.shape == PAIRS);
        const std::vector<int> copies = copiesOf(c.shape == PAIRS);
        for (size_t i = 0; i < slots.size(); ++i)
          cells.push_back(*slots[i] = possibleCellValue(k, static_cast<int>(i), c.isMAF,
                                                        copies[i], genes));
        written.push_back(cells);
        if (c.shape != PAIRS)
          a.printAllPopAFS(".", "model", 0, 1, k == 0, true, c.numObs, false, 0, k > 0, 0, lhood,
                           s.demes);
        a.printAllPairwiseAFS(".", "model", 0, 1, k == 0, true, c.numObs, false, 0, k > 0, 0, lhood,
                              s.demes);
      }
    }
    for (std::string const& f : c.files) EXPECT_FALSE(slurp(f).empty()) << f;

    TObsAFS* obs = nullptr;
    TOutputFile* lh = nullptr;
    ASSERT_EQ(
        s.readObservedSFS(false, true, obs, lh, false, false, my_string("model.lhoods"), true), 1);
    ASSERT_TRUE(obs);
    EXPECT_EQ(obs->count(c.isMAF), c.numObs);
    EXPECT_EQ(obs->count(!c.isMAF), 0);
    for (int k = 0; k < c.numObs; ++k) {
      std::vector<double> got;
      if (c.shape == MULTI) {
        multiSFS& m = obs->multiObservations(c.isMAF)[k];
        got.assign(m.multiJointSFS, m.multiJointSFS + m.totSFSEntries);
      } else {
        AFS& a = obs->observations(c.isMAF)[k];
        for (double* slot : cellsOf(a, c.shape == PAIRS)) got.push_back(*slot);
      }
      EXPECT_EQ(got, written[k]) << "observation " << k;
    }
    delete lh;
    std::string header;
    for (int k = 1; k <= c.numObs; ++k)
      header += std::string(c.isMAF ? "\tMAFLHood_" : "\tDAFLHood_") + std::to_string(k);
    EXPECT_EQ(slurp("model.lhoods"), header + "\n");
    delete obs;
    TDemeCollection::releaseValidDemes();
  }
}

}  // namespace

namespace {

// Reads the model's observed spectra as an estimation does (the likelihood
// file it opens in `lh`); the reader's result, with what it wrote on the
// error stream in `err`.
int readObservedCapturingErrors(TSimSettings& s, TObsAFS*& obs, TOutputFile*& lh,
                                std::string& err) {
  CaptureErr capture;
  const int result =
      s.readObservedSFS(false, true, obs, lh, false, false, my_string("model.lhoods"), true);
  err = capture.text.str();
  return result;
}

struct BadFileCase {
  const char* fixture;  // under tests/data/obs/; empty: no file at all
  const char* installedAs;
  Shape shape;
  std::vector<int> samples;
  const char* message;  // part of the message on the error stream
};

void copyFixture(std::string const& fixture, std::string const& to) {
  std::ofstream out(to, std::ios::binary);
  out << slurp(std::string(BRM_TEST_DATA) + "/obs/" + fixture);
}

TEST_F(ObsFilesTest, MalformedObservedFilesFailTheReadWithAMessage) {
  const std::vector<BadFileCase> cases = {
      {"",
       "",
       ONE_POOL,
       {3},
       "Observed data file (\"model_DAFpop0.obs\") does not seem to be present"},
      {"empty.obs", "model_DAFpop0.obs", ONE_POOL, {3}, "line 0: the file is empty"},
      {"zero_observations.obs",
       "model_DAFpop0.obs",
       ONE_POOL,
       {3},
       "File (model_DAFpop0.obs) does not contain any data"},
      {"header_only.obs",
       "model_DAFpop0.obs",
       ONE_POOL,
       {3},
       "line 2: the file ends before this record"},
      {"negative.obs",
       "model_DAFpop0.obs",
       ONE_POOL,
       {3},
       "line 3: the count -1 of cell 1 of 4 is negative"},
      {"nan.obs",
       "model_DAFpop0.obs",
       ONE_POOL,
       {3},
       "line 3: the count nan of cell 1 of 4 is negative or not finite"},
      {"too_few.obs",
       "model_DAFpop0.obs",
       ONE_POOL,
       {3},
       "line 3: too few cells: cell 3 of 4 is missing"},
      {"too_many.obs", "model_DAFpop0.obs", ONE_POOL, {3}, "line 3: more than 4 cells"},
      {"second_truncated.obs",
       "model_DAFpop0.obs",
       ONE_POOL,
       {3},
       "line 3: the file ends before this record"},
      {"garbage.obs",
       "model_DAFpop0.obs",
       ONE_POOL,
       {3},
       "line 1: \"\x89PNG\" is not a number of observations"},
      {"wrong_pool_size_2d.obs",
       "model_jointDAFpop1_0.obs",
       PAIRS,
       {2, 1},
       "line 3: too few cells: cell [0][2] is missing"},
      {"multi_wrong_pool.obs",
       "model_DSFS.obs",
       MULTI,
       {3},
       "line 2: the pools of the file (\"1 4\": the number of pools, then their sample sizes) "
       "disagree with the model's: it has 1 pools of samples 3"},
      // A model of larger samples than the file's: the sizes disagree,
      // whatever the file's length.
      {"multi_wrong_pool.obs",
       "model_DSFS.obs",
       MULTI,
       {20},
       "line 2: the pools of the file (\"1 4\": the number of pools, then their sample sizes) "
       "disagree with the model's: it has 1 pools of samples 20"},
      // A pool count far beyond the int range (found by fuzzing).
      {"multi_pool_count_overflow.obs",
       "model_DSFS.obs",
       MULTI,
       {3},
       "disagree with the model's: it has 1 pools of samples 3"},
  };
  for (BadFileCase const& c : cases) {
    SCOPED_TRACE(c.fixture);
    ScopedWorkDir dir;
    ASSERT_TRUE(dir.ok());
    TSimSettings::compDAF = true;
    TSimSettings::isMultiSFS = c.shape == MULTI;
    TSimSettings s;
    std::vector<int> pools;
    for (size_t d = 0; d < c.samples.size(); ++d) pools.push_back(static_cast<int>(d));
    model(s, c.samples, pools);
    if (*c.fixture) copyFixture(c.fixture, c.installedAs);
    TObsAFS* obs = nullptr;
    TOutputFile* lh = nullptr;
    std::string err;
    const int result = readObservedCapturingErrors(s, obs, lh, err);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lh, nullptr) << "no likelihood file after a failed read";
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("Unable to read observed SFS file"),
              err.rfind("Unable to read observed SFS file"))
        << "reported once: " << err;
    delete lh;
    delete obs;
    TDemeCollection::releaseValidDemes();
    multiSFS::releaseStaticLists();
    AFS::freeTotObsNumPolymSitesArray();
  }
}

// A file holds the records that its first line announces and nothing
// else but blank and comment lines; it is cut into lines and words as
// every input file is. Each row is a file's text, the model's samples and
// shape, and the message (empty: the file is read, and its first record
// is `cells`).
struct LayoutCase {
  const char* what;
  std::string text;
  const char* installedAs;
  Shape shape;
  std::vector<int> samples;
  const char* message;
  std::vector<double> cells;  // the first record of an accepted file
};

TEST_F(ObsFilesTest, RecordsAreAllTheFileHoldsBesidesCommentsAndBlankLines) {
  const std::vector<LayoutCase> cases = {
      {"1D with a byte-order mark", "\xEF\xBB\xBF" "1 observations\nd0_0 d0_1 d0_2\n5 3 1\n",
       "model_DAFpop0.obs", ONE_POOL, {2}, "", {5, 3, 1}},
      {"1D with comments and comment lines",
       "1 observations // from ms\n# labels\n// a note\n5 3 1 # the spectrum\n\n# end\n",
       "model_DAFpop0.obs", ONE_POOL, {2}, "", {5, 3, 1}},
      {"1D with a comment glued to the count", "1#obs\nlabels\n5\t3\t1//x\n", "model_DAFpop0.obs",
       ONE_POOL, {2}, "", {5, 3, 1}},
      {"1D with a line after its one observation", "1 observations\nlabels\n5 3 1\n5 4 3\n",
       "model_DAFpop0.obs", ONE_POOL, {2},
       "line 4: this line follows the last of the 1 observation that line 1 announces, each "
       "one line of 3 cells (a sample of 2 genes)", {}},
      {"1D with a whole second record after one observation",
       "1 observations\nlabels\n5 3 1\n2 observations\nlabels\n5 4 3\n", "model_DAFpop0.obs",
       ONE_POOL, {2}, "line 4: this line follows the last of the 1 observation", {}},
      {"1D with a line after two observations", "2 observations\nlabels\n5 3 1\n5 4 3\n\n1 1 1\n",
       "model_DAFpop0.obs", ONE_POOL, {2},
       "line 6: this line follows the last of the 2 observations", {}},
      {"2D with comments", "1 obs\nlabels\nd1_0 9 2 # row 0\n// between rows\nd1_1 3 1\n",
       "model_jointDAFpop1_0.obs", PAIRS, {1, 1}, "", {9, 2, 3, 1}},
      // A file written for a larger first pool: rows beyond the model's.
      {"2D with more rows than the first-named pool", "1 obs\nlabels\nd1_0 9 2\nd1_1 3 1\nd1_2 1 0\n",
       "model_jointDAFpop1_0.obs", PAIRS, {1, 1},
       "line 5: this line follows the last of the 1 observation that line 1 announces, each 2 "
       "rows, one per count 0..1 of the first-named pool (a sample of 1 genes), of 2 cells each",
       {}},
      {"pooled with a line after the record", "1 obs\nlabels\n9 2 1\n0 0 0\n", "model_DAFpooled.obs",
       POOLED, {1, 1}, "line 4: this line follows the last of the 1 observation", {}},
      {"multidimensional with comments", "1 obs # n\n2 1 1 // pools\n9 2\n# second row\n3 1\n",
       "model_DSFS.obs", MULTI, {1, 1}, "", {9, 2, 3, 1}},
      {"multidimensional with a line after the record", "1 obs\n2 1 1\n9 2 3 1\n9 2 3 1\n",
       "model_DSFS.obs", MULTI, {1, 1},
       "line 4: this line follows the last of the 1 observation that line 1 announces, each of 4 "
       "cells", {}},
  };
  for (LayoutCase const& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedWorkDir dir;
    ASSERT_TRUE(dir.ok());
    TSimSettings::compDAF = true;
    TSimSettings::compMAF = false;
    TSimSettings::isMultiSFS = c.shape == MULTI;
    TSimSettings::computePooledSFS = c.shape == POOLED;
    TSimSettings s;
    std::vector<int> pools;
    for (size_t d = 0; d < c.samples.size(); ++d) pools.push_back(static_cast<int>(d));
    model(s, c.samples, pools);
    {
      std::ofstream f(c.installedAs, std::ios::binary);
      f << c.text;
    }
    TObsAFS* obs = nullptr;
    TOutputFile* lh = nullptr;
    std::string err;
    const int result = readObservedCapturingErrors(s, obs, lh, err);
    const bool accepted = *c.message == '\0';
    EXPECT_EQ(result, accepted ? 1 : 0) << err;
    if (accepted) {
      ASSERT_TRUE(obs);
      std::vector<double> got;
      if (c.shape == MULTI) {
        multiSFS& m = obs->obsMultiDAF[0];
        got.assign(m.multiJointSFS, m.multiJointSFS + m.totSFSEntries);
      } else {
        for (double* slot : cellsOf(obs->obsDAF[0], c.shape == PAIRS)) got.push_back(*slot);
      }
      EXPECT_EQ(got, c.cells);
    } else {
      EXPECT_NE(err.find(std::string("Unable to read observed SFS file \"") + c.installedAs +
                         "\", " + c.message),
                std::string::npos)
          << err;
      EXPECT_EQ(lh, nullptr);
    }
    delete lh;
    delete obs;
    TDemeCollection::releaseValidDemes();
    multiSFS::releaseStaticLists();
    AFS::freeTotObsNumPolymSitesArray();
  }
  TSimSettings::isMultiSFS = false;
  TSimSettings::computePooledSFS = false;
}

// A warning about a cell of a file that is then refused would point at a
// cell of a file the run does not use: the refusal is the only message.
TEST_F(ObsFilesTest, AFileRefusedAfterItsRecordsIsNotWarnedAbout) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  TSimSettings::compDAF = true;
  TSimSettings s;
  model(s, {1, 1}, {0, 1});
  for (bool extraRow : {false, true}) {
    {
      std::ofstream f("model_jointDAFpop1_0.obs", std::ios::binary);
      f << "1 obs\nlabels\nd1_0 9 2\nd1_1 3 1\n" << (extraRow ? "d1_2 1 0\n" : "");
    }
    TObsAFS* obs = nullptr;
    TOutputFile* lh = nullptr;
    std::string err;
    int result;
    {
      CaptureErr capture;
      result =
          s.readObservedSFS(false, true, obs, lh, false, false, my_string("model.lhoods"), true);
      err = capture.text.str();
    }
    EXPECT_EQ(result, extraRow ? 0 : 1);
    EXPECT_EQ(err.find("Warning") != std::string::npos, !extraRow) << err;
    if (!extraRow) {
      EXPECT_NE(err.find("line 4: the last cell [1][1]"), std::string::npos) << err;
    }
    delete lh;
    delete obs;
    TDemeCollection::releaseValidDemes();
    AFS::freeTotObsNumPolymSitesArray();
  }
}

TEST_F(ObsFilesTest, CrLfLineEndsAndLinesBeyondTheTextCapAreRead) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  TSimSettings::compDAF = true;
  {
    TSimSettings s;
    model(s, {3}, {0});
    copyFixture("crlf.obs", "model_DAFpop0.obs");
    TObsAFS* obs = nullptr;
    TOutputFile* lh = nullptr;
    ASSERT_EQ(s.readObservedSFS(false, true, obs, lh, false, false, my_string("a.lhoods"), true),
              1);
    ASSERT_EQ(obs->numDAFObservations, 2);
    const std::vector<double> want[2] = {{10, 1, 2, 0}, {7, 1.5, 0, 0}};
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(std::vector<double>(obs->obsDAF[k].jointSFS[0][0][0],
                                    obs->obsDAF[k].jointSFS[0][0][0] + 4),
                want[k]);
    delete lh;
    delete obs;
    TDemeCollection::releaseValidDemes();
  }
  {
    // 150000 cells of "1\t": a line of 300000 characters.
    const int n = 149999;
    TSimSettings s;
    model(s, {n}, {0});
    {
      std::ofstream f("model_DAFpop0.obs");
      f << "1 observation\nlabels\n";
      for (int k = 0; k <= n; ++k) f << (k == n ? "7" : "1") << "\t";
      f << "\n";
    }
    TObsAFS* obs = nullptr;
    TOutputFile* lh = nullptr;
    ASSERT_EQ(s.readObservedSFS(false, true, obs, lh, false, false, my_string("a.lhoods"), true),
              1);
    EXPECT_EQ(obs->obsDAF[0].jointSFS[0][0][0][n], 7);
    EXPECT_EQ(AFS::totObsNumSites, n + 7.0);
    delete lh;
    delete obs;
  }
}

}  // namespace

namespace {

TEST_F(ObsFilesTest, WrittenFormats) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  TSimSettings s;
  model(s, {2, 1}, {0, 1});
  AFS a(false);
  a.createArrays(s.demes);
  // Pool 0: cells 3, 1.5, 0; pair [1][0]: rows 5 1 0 and 2 0.5 0.
  a.jointSFS[0][0][0][0] = 3;
  a.jointSFS[0][0][0][1] = 1.5;
  const double joint[2][3] = {{5, 1, 0}, {2, 0.5, 0}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) a.jointSFS[1][0][r][c] = joint[r][c];
  const double negative = -1234.5, positive = 2.25;
  a.printAllPopAFS(".", "m", 0, 1, 1, true, 4, false, 0, false, 0, negative, s.demes);
  EXPECT_EQ(slurp("./m_DAFpop0.obs"), "4 observations\nd0_0\td0_1\td0_2\t\n3\t1.5\t0\t\n");
  a.printAllPairwiseAFS(".", "m", 0, 2, 1, true, 4, false, 0, false, 7, positive, s.demes);
  EXPECT_EQ(slurp("./m_def1_jointDAFpop1_0.obs"),
            "4 observations (lhood = 2.2500000000)\n\td0_0\td0_1\td0_2\t(7 sites with multiple "
            "mutations were discarded)\nd1_0\t5\t1\t0\nd1_1\t2\t0.5\t0\n");
  // Expected values: cell 0 written as 0, labels only with the header.
  a.printAllPopAFS(".", "m", 0, 1, 1, false, 1, true, 0, false, 0, negative, s.demes);
  EXPECT_EQ(slurp("./m_DAFpop0.txt"), "d0_0\td0_1\td0_2\t\n0\t1.5\t0\t\n");

  multiSFS ms(s.demes, false);
  for (int i = 0; i < ms.totSFSEntries; ++i) ms.multiJointSFS[i] = i == 0 ? 3000000000.5 : i;
  ms.printSFS(".", "m", 0, 1, 1, true, 2, false, 0, false, 0, negative, false);
  EXPECT_EQ(slurp("./m_DSFS.obs"),
            "2 observations. No. of demes and sample sizes are on next line "
            "(lhood=-1234.5000000000)\n2\t2\t1\n3000000000\t1\t2\t3\t4\t5\n");
}

TEST_F(ObsFilesTest, FoldedObservedSpectraOfSeveralPoolsKeepTheirCounts) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  TSimSettings s;
  model(s, {2, 2}, {0, 1});
  AFS::foldedSFS = true;
  AFS a(false);
  a.createArrays(s.demes);
  const double cells[3] = {6, 3, 1};
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 3; ++k) a.jointSFS[p][p][0][k] = cells[k];
  a.printAllPopAFS(".", "m", 0, 1, 1, true, 1, false, 0, false, 0, 0.0, s.demes);
  // Folded (cell 0 gains cell 2), not turned into frequencies.
  EXPECT_EQ(slurp("./m_MAFpop0.obs"), "1 observations\nd0_0\td0_1\td0_2\t\n7\t3\t0\t\n");
}

// A run stopped before its last data set gives the observed files it wrote
// (1D, 2D, multidimensional, site counts) the number of observations they
// hold; expected spectra and files written one observation at a time are
// not touched. While the run goes, each file claims the observations
// counted so far, in the width of the number asked for; an observation
// written after the last count (a data set cut short) is cut off again.
TEST_F(ObsFilesTest, StoppedRunMarksItsFilesWithTheObservationsWritten) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  TSimSettings s;
  AFS a(false);
  twoPoolModel(s, a);
  multiSFS ms(s.demes, false);
  startSpectrumCountFiles();
  auto writeObservation = [&](bool first) {
    a.printAllPopAFS(".", "m", 0, 1, first, true, 1000, false, 0, !first, 0, 0.0, s.demes);
    a.printAllPairwiseAFS(".", "m", 0, 1, first, true, 1000, false, 0, !first, 0, 0.0, s.demes);
    a.printNumMonoAndPolymSites(".", "m", first, 1000, 0, !first, s.demes);
    ms.printSFS(".", "m", 0, 1, first, true, 1000, false, 0, !first, 0, 0.0, false);
  };
  writeObservation(true);
  EXPECT_EQ(slurp("./m_DAFpop0.obs").rfind("   0 observations\n", 0), 0u);
  for (int k = 0; k < 3; ++k) {  // three observations of the 1000 asked for
    if (k > 0) writeObservation(false);
    EXPECT_TRUE(countSpectraWritten());
  }
  for (const char* f : {"./m_DAFpop0.obs", "./m_jointDAFpop1_0.obs", "./m_numPolymSites.obs",
                        "./m_DSFS.obs"})
    EXPECT_EQ(slurp(f).rfind("   3 observations", 0), 0u) << f << ":\n" << slurp(f);
  const std::string before1D = slurp("./m_DAFpop0.obs");
  const std::string beforeDSFS = slurp("./m_DSFS.obs");
  const std::string beforeCounts = slurp("./m_numPolymSites.obs");
  writeObservation(false);  // a fourth one, never counted
  a.printAllPopAFS(".", "m", 0, 1, 1, false, 1000, true, 0, false, 0, 0.0, s.demes);
  a.printAllPopAFS(".", "one", 0, 1, 1, true, 1000, false, 1, false, 0, 0.0, s.demes);
  EXPECT_TRUE(markSpectrumCountFiles());
  for (const char* f : {"./m_DAFpop0.obs", "./m_DAFpop1.obs", "./m_jointDAFpop1_0.obs",
                        "./m_DSFS.obs"})
    EXPECT_EQ(slurp(f).rfind("3 observations", 0), 0u) << f << ":\n" << slurp(f);
  // The site-count file, which later iterations go on filling, is cut after
  // its last whole data set and keeps its padded number until the run ends.
  EXPECT_EQ(slurp("./m_numPolymSites.obs"), beforeCounts);
  EXPECT_TRUE(endSpectrumCountFilesOfRun());
  EXPECT_EQ(slurp("./m_numPolymSites.obs"), "3" + beforeCounts.substr(4));
  EXPECT_EQ(slurp("./m_DAFpop0.obs"), "3" + before1D.substr(4));
  EXPECT_EQ(slurp("./m_DSFS.obs"), "3" + beforeDSFS.substr(4));
  EXPECT_EQ(slurp("./one_DAFpop0.obs").rfind("1 observation\n", 0), 0u);
  EXPECT_EQ(slurp("./m_DAFpop0.txt").rfind("d0_0", 0), 0u);
  // The files are forgotten once marked.
  EXPECT_TRUE(markSpectrumCountFiles());
  EXPECT_EQ(slurp("./m_DAFpop0.obs").rfind("3 observations", 0), 0u);
  forgetSpectrumCountFiles();
}

// Files that reach the number asked for have no blank in their header; a
// file whose first observation was never counted is removed.
TEST_F(ObsFilesTest, FilesOfARunThatEndsWellHoldTheNumberAskedFor) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  TSimSettings s;
  AFS a(false);
  twoPoolModel(s, a);
  startSpectrumCountFiles();
  for (int k = 0; k < 12; ++k) {
    a.printAllPopAFS(".", "m", 0, 1, k == 0, true, 12, false, 0, k != 0, 0, 0.0, s.demes);
    EXPECT_TRUE(countSpectraWritten());
  }
  EXPECT_TRUE(markSpectrumCountFiles());
  EXPECT_EQ(slurp("./m_DAFpop0.obs").rfind("12 observations\n", 0), 0u);
  startSpectrumCountFiles();
  a.printAllPopAFS(".", "n", 0, 1, true, true, 12, false, 0, false, 0, 0.0, s.demes);
  EXPECT_TRUE(markSpectrumCountFiles());
  EXPECT_NE(access("./n_DAFpop0.obs", F_OK), 0);
  forgetSpectrumCountFiles();
}

}  // namespace

namespace {

// The site-count file of a run of more rows than an int holds (-E 2200 -n
// 1000 -b 999): its number keeps the width of the rows asked for, and each
// row counted raises it in place without spilling over the legend.
TEST_F(ObsFilesTest, SiteCountFileCountsMoreRowsThanAnIntHolds) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  TSimSettings s;
  AFS a(false);
  twoPoolModel(s, a);
  const long long asked = 2200LL * 1000 * 1000;
  startSpectrumCountFiles();
  a.printNumMonoAndPolymSites(".", "m", 1, asked, 0, true, s.demes);
  EXPECT_EQ(slurp("./m_numPolymSites.obs").rfind("         0 observations (tot num.", 0), 0u);
  EXPECT_TRUE(countSpectraWritten());
  a.printNumMonoAndPolymSites(".", "m", 0, asked, 0, true, s.demes);
  EXPECT_TRUE(countSpectraWritten());
  EXPECT_EQ(slurp("./m_numPolymSites.obs").rfind("         2 observations (tot num.", 0), 0u);
  EXPECT_TRUE(markSpectrumCountFiles());
  EXPECT_TRUE(endSpectrumCountFilesOfRun());
  EXPECT_EQ(slurp("./m_numPolymSites.obs").rfind("2 observations (tot num.", 0), 0u);
}

}  // namespace

// Composite likelihoods against values worked out by hand from coalescent
// theory, the maximum attainable likelihood, the rescale factor and the
// likelihood columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "obsSpectrumFixture.h"

namespace {

// Fixture for the likelihood tests: a deme collection whose demes each form their own pool. The
// rest of the shared spectrum statics come from SpectrumStatics.
class LHoodTest : public SpectrumStatics {
 protected:
  // One deme per pool.
  void pools(std::vector<int> const& sizes) {
    // Pool numbers 0, 1, 2, … in deme order, so every deme with a sample is its own pool.
    std::vector<int> p;
    for (size_t d = 0; d < sizes.size(); ++d) p.push_back(static_cast<int>(d));
    setDemes(dc, sizes, p);
    // The static deme count is taken from the collection before the observed polymorphic-site
    // totals are created, so both describe the same demes.
    AFS::numDemes = dc.numDemes;
    AFS::createTotObsNumPolymSitesArray();
  }
  TDemeCollection dc;
};

// Branch lengths are divided by this unit to put them in the engine's time; multiplying by it
// again turns them back into generations wherever a mutation rate per generation is applied.
const double U = TDemeCollection::CTTimeUnit;
double lg(double x) { return std::log10(x); }

// One deme of N = 10000 haploid gene copies, n = 3: the expected length of
// the branches above i of the sampled genes is 2N/i generations (i < n).
const double N = 10000;
// With N = 10000 and n = 3: L1 is 20000 generations above one gene, and L2 is 10000 generations
// above two genes.
const double L1 = 2 * N / 1 / U, L2 = 2 * N / 2 / U;  // in the engine's time unit
const double mu = 1e-8;
// The exponent is -(20000 + 10000) × 1e-8 = -3e-4, so f is about 0.9997.
const double f = std::exp(-(L1 + L2) * mu * U);  // chance that a site carries no mutation

// One case of the single-pool test: which kind of expected spectrum is built, the two flags
// applied to it, the observed cells 0..3 and the hand-computed log10 likelihood.
struct OnePoolCase {
  const char* label;
  bool mafExpected;  // expected minor-allele spectrum (cell 1 holds both classes)
  bool folded;       // --foldedSFS on a derived-allele spectrum
  bool monomorphic;  // the monomorphic-site term (-0 clears it)
  std::vector<double> observed;
  double want;
};

TEST_F(LHoodTest, OneDemeOfTenThousandHaploidsThreeSampled) {
  // Conditioned on a site being polymorphic, cell 1 has probability L1/(L1+L2) = 2/3 and cell 2
  // has L2/(L1+L2) = 1/3. This gives the 60 and 40 observed sites their terms.
  const double poly = 60 * lg(2.0 / 3) + 40 * lg(1.0 / 3);
  // The 10000 sites split into 9900 without a mutation (probability f each) and 100 with one (1 -
  // f each).
  const double mono = 9900 * lg(f) + 100 * lg(1 - f);
  const std::vector<OnePoolCase> cases = {
      {"derived allele", false, false, true, {9900, 60, 40, 0}, poly + mono},
      {"derived allele without monomorphic sites", false, false, false, {9900, 60, 40, 0}, poly},
      {"minor allele", true, false, true, {9900, 100, 0, 0}, mono},
      {"folded derived allele", false, true, true, {9900, 100, 0, 0}, mono},
  };
  // The pool and mutation rate are shared by all cases; only the flags and the spectra change from
  // case to case.
  pools({3});
  AFS::mutRate = mu;
  for (OnePoolCase const& c : cases) {
    SCOPED_TRACE(c.label);
    AFS::foldedSFS = c.folded;
    AFS::includeMonoSites = c.monomorphic;
    AFS e(c.mafExpected);
    e.createArrays(dc);
    // Pool p's one-dimensional cells live in jointSFS[p][p][0], so x points at pool 0's four
    // cells.
    double* x = e.jointSFS[0][0][0];
    x[0] = 0;
    // For n = 3, minor-allele counts 1 and 2 both fold onto count 1. That cell then holds the
    // whole tree length, and every polymorphic site scores lg 1 = 0, leaving only the monomorphic
    // term.
    x[1] = c.mafExpected ? L1 + L2 : L1;
    x[2] = c.mafExpected ? 0 : L2;
    x[3] = 0;
    // The total tree length equals the sum of the cells, so the relative cells are exactly 2/3 and
    // 1/3.
    e.totTreeLength = L1 + L2;
    e.numSims = 1;
    e.setAFSRelativeValuesAndComputeMinSFS(false, 0);
    AFS o(false);
    o.createArrays(dc);
    for (int k = 0; k < 4; ++k) o.jointSFS[0][0][0][k] = c.observed[k];
    // These totals agree with the observed cells: 9900 monomorphic sites plus 100 polymorphic
    // ones.
    AFS::totObsNumSites = 10000;
    AFS::totObsNumPolymSites[0][0] = 100;
    EXPECT_NEAR(e.computeTotLogLHood(o), c.want, 1e-9);
  }
}

// computeMaxObsLhood scores each observed spectrum against its own frequencies. That is the best
// likelihood any expected spectrum could reach.
TEST_F(LHoodTest, MaximumObservedLikelihoodScoresTheCountsAgainstThemselves) {
  // Only the derived-allele observations are scored when compDAF is set.
  TSimSettings::compDAF = true;
  pools({3});
  TObsAFS obs;
  obs.obsDAF = new AFS[1];
  obs.numDAFObservations = obs.numObservations = 1;
  obs.obsDAF[0].createArrays(dc);
  const double o[4] = {9900, 60, 40, 0};
  for (int k = 0; k < 4; ++k) obs.obsDAF[0].jointSFS[0][0][0][k] = o[k];
  // Total sites come first and polymorphic sites last, giving 9900/10000 = 0.99 and 100/10000 =
  // 0.01 for the monomorphic term.
  obs.obsDAF[0].setOwnTotals(10000, 0, 0, 100);
  TSimSettings s;
  // The polymorphic cells score 60/100 = 0.6 and 40/100 = 0.4. The monomorphic term scores 0.99
  // and 0.01.
  const double want = 60 * lg(0.6) + 40 * lg(0.4) + 9900 * lg(0.99) + 100 * lg(0.01);
  EXPECT_NEAR(s.computeMaxObsLhood(obs), want, 1e-9);
  // An observation set without any spectrum adds nothing and gives 0.
  TObsAFS none;
  EXPECT_EQ(s.computeMaxObsLhood(none), 0.0);
}

// A hand-worked case for one pool: relative expected cells, observed cells (which may be
// fractional), the polymorphic total, the monomorphic flag, the -C threshold and the expected
// log10 likelihood.
struct ExampleCase {
  const char* label;
  std::vector<int> sizes;
  std::vector<double> expected1D;  // relative cells of pool 0 (one pool)
  std::vector<double> observed1D;
  double polym;  // observed polymorphic sites of the spectrum
  bool monomorphic;
  double minValid;  // -C
  double want;
};

TEST_F(LHoodTest, SmallClassesAndTheMonomorphicTermOfOnePool) {
  // The expected polymorphic mass is 0.3 + 0.2 = 0.5 (n = 2), so the conditioned cells are 0.6 and
  // 0.4. For n = 3 the mass is 0.8, so cell 1 is 0.4/0.8 = 0.5. Observed cells below -C pool into
  // one small class. Each cell's count is truncated before it is added: 0.6 and 0.7 give 0 sites,
  // while 1.5 and 1 under -C 2 give 2 sites at (0.3 + 0.1)/0.8 = 0.5.
  const std::vector<ExampleCase> cases = {
      {"conditioned on polymorphism",
       {2},
       {0.5, 0.3, 0.2},
       {10, 4, 6},
       10,
       false,
       1,
       4 * lg(0.6) + 6 * lg(0.4)},
      {"half a site is truncated in the small class",
       {2},
       {0.5, 0.3, 0.2},
       {10, 4, 0.5},
       4.5,
       false,
       1,
       4 * lg(0.6)},
      {"monomorphic term without tree length",
       {2},
       {0.5, 0.3, 0.2},
       {10, 4, 6},
       10,
       true,
       1,
       4 * lg(0.6) + 6 * lg(0.4) + 10 * lg(0.5) + 10 * lg(0.5)},
      {"an expected cell of 0 scores -8 a site",
       {2},
       {0.5, 0.5, 0},
       {10, 4, 6},
       10,
       false,
       1,
       4 * lg(1) + 6 * -8.0},
      {"each addition to the small class is truncated",
       {3},
       {0.2, 0.4, 0.3, 0.1},
       {10, 4, 0.6, 0.7},
       5.3,
       false,
       1,
       4 * lg(0.5)},
      {"small class of two cells under -C 2",
       {3},
       {0.2, 0.4, 0.3, 0.1},
       {10, 4, 1.5, 1},
       6.5,
       false,
       2,
       4 * lg(0.5) + 2 * lg(0.375 + 0.125)},
  };
  for (ExampleCase const& c : cases) {
    SCOPED_TRACE(c.label);
    pools(c.sizes);
    AFS::includeMonoSites = c.monomorphic;
    AFS::minValidSFSEntry = c.minValid;
    AFS e(false), o(false);
    e.createArrays(dc);
    o.createArrays(dc);
    for (size_t k = 0; k < c.expected1D.size(); ++k) {
      e.jointSFS[0][0][0][k] = c.expected1D[k];
      o.jointSFS[0][0][0][k] = c.observed1D[k];
    }
    // The expected cells are taken as already relative, so no normalisation by tree length happens
    // before scoring.
    e.absoluteValues = false;
    double sites = 0;
    for (double v : c.observed1D) sites += v;
    // The site total includes the monomorphic cell, for example 10 + 4 + 6 = 20, against 10
    // polymorphic sites.
    o.setOwnTotals(sites, 0, 0, c.polym);
    EXPECT_NEAR(e.computeTotLogLHood(o), c.want, 1e-12);
    // Each case builds its own pools, so the previous collection's demes and the static pool sizes
    // are released first.
    delete[] dc.demes;
    dc.demes = nullptr;
    AFS::freeSampSize();
  }
}

TEST_F(LHoodTest, TwoDemesScoreTheirJointSpectrumOnly) {
  // Pool 0 of 2 genes, pool 1 of 1 gene; rows are counts in pool 1.
  pools({2, 1});
  AFS e(false), o(false);
  e.createArrays(dc);
  o.createArrays(dc);
  // The joint cells sum to 1 and the polymorphic mass is 0.5. The conditioned values are therefore
  // 0.3, 0.2, 0.25, 0.15 and 0.1, and cell 0 (0.5) with its complement 0.5 drives the monomorphic
  // term.
  const double ex[2][3] = {{0.5, 0.15, 0.1}, {0.125, 0.075, 0.05}};
  // The half site in row 0, column 2 falls below one site and gets no cell term. It still counts
  // among the 65.5 polymorphic sites of the monomorphic term.
  const double ob[2][3] = {{500, 30, 0.5}, {20, 10, 5}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      e.jointSFS[1][0][r][c] = ex[r][c];
      o.jointSFS[1][0][r][c] = ob[r][c];
    }
  // 1D cells that would cost -8 a site if they were scored.
  o.jointSFS[0][0][0][1] = 1000;
  o.jointSFS[1][1][0][1] = 1000;
  e.absoluteValues = false;
  // Sites 500 + 30 + 0.5 + 20 + 10 + 5 = 565.5, of which 65.5 are polymorphic.
  o.setOwnTotals(565.5, 1, 0, 65.5);
  const double want =
      30 * lg(0.3) + 20 * lg(0.25) + 10 * lg(0.15) + 5 * lg(0.1) + 500 * lg(0.5) + 65.5 * lg(0.5);
  EXPECT_NEAR(e.computeTotLogLHood(o), want, 1e-12);
}

// The collection's expected spectrum is scored against every observation. The reference values
// come from untouched copies, so the columns must match scoring each observation alone.
TEST_F(LHoodTest, EveryObservationIsScoredAgainstTheSpectrumConditionedOnce) {
  pools({2});
  dc.expDAF = new AFS(false);
  dc.expDAF->createArrays(dc);
  const double ex[3] = {0.5, 0.3, 0.2};
  for (int k = 0; k < 3; ++k) dc.expDAF->jointSFS[0][0][0][k] = ex[k];
  dc.expDAF->absoluteValues = false;
  // A copy is taken before any scoring, so every reference likelihood starts from the same
  // unconditioned cells.
  const AFS fresh(*dc.expDAF);

  const double ob[2][3] = {{10, 4, 6}, {30, 5, 1}};
  TObsAFS obs;
  obs.obsDAF = new AFS[2];
  obs.numDAFObservations = obs.numObservations = 2;
  double want[2];
  for (int k = 0; k < 2; ++k) {
    obs.obsDAF[k].createArrays(dc);
    for (int c = 0; c < 3; ++c) obs.obsDAF[k].jointSFS[0][0][0][c] = ob[k][c];
    obs.obsDAF[k].setOwnTotals(ob[k][0] + ob[k][1] + ob[k][2], 0, 0, ob[k][1] + ob[k][2]);
    AFS alone(fresh);
    want[k] = alone.computeTotLogLHood(obs.obsDAF[k]);
  }
  EXPECT_NEAR(want[1], 5 * lg(0.6) + 1 * lg(0.4) + 30 * lg(0.5) + 6 * lg(0.5), 1e-12);
  std::ostringstream columns, header;
  // With the header flag set, only the column names are written, one per observation.
  dc.computeLHoodsFromAFS(header, 1, &obs);
  EXPECT_EQ(header.str(), "\tDAFLHood_1\tDAFLHood_2");
  // With the flag cleared, the values are written and the last observation's likelihood is
  // returned.
  const double last = dc.computeLHoodsFromAFS(columns, 0, &obs);
  char text[64];
  // The columns are tab-led and printed with five decimals.
  std::snprintf(text, sizeof(text), "\t%.5f\t%.5f", want[0], want[1]);
  EXPECT_EQ(columns.str(), text);
  EXPECT_DOUBLE_EQ(last, want[1]);
}

TEST_F(LHoodTest, OnePoolIsRescaledToTheObservedPolymorphicSites) {
  pools({3});
  AFS::mutRate = mu;
  AFS e(false), o(false);
  e.createArrays(dc);
  o.createArrays(dc);
  e.jointSFS[0][0][0][1] = L1;
  e.jointSFS[0][0][0][2] = L2;
  e.totTreeLength = L1 + L2;
  e.numSims = 1;
  e.setAFSRelativeValuesAndComputeMinSFS(false, 0);
  o.setOwnTotals(10000, 0, 0, 100);
  // Expected polymorphic sites: 10000 sites x (L1 + L2) x mu = 3.
  EXPECT_NEAR(e.computeRescaleFactorFromAFS(o), 100.0 / 3, 1e-9);
}

TEST_F(LHoodTest, MultidimensionalCellsWithAndWithoutTheValidList) {
  // Two pools of one gene give 2 × 2 = 4 cells. The monomorphic term is off, so only cells 1..3
  // are scored.
  pools({1, 1});
  AFS::includeMonoSites = false;
  multiSFS e(dc, false), o(dc, false);
  ASSERT_EQ(e.totSFSEntries, 4);
  // The expected cells are used as they stand, without conditioning, so cell 1 scores lg 0.5 and
  // cell 2 scores lg 0.3.
  const double ex[4] = {0, 0.5, 0.3, 0.2}, ob[4] = {0, 10, 5, 0.5};
  for (int i = 0; i < 4; ++i) {
    e.multiJointSFS[i] = ex[i];
    o.multiJointSFS[i] = ob[i];
  }
  // Without a list every cell of at least one site counts.
  EXPECT_NEAR(e.computeLhood(o, true), 10 * lg(0.5) + 5 * lg(0.3), 1e-12);
  // With the cells 1 and 2 valid, the half site goes to the invalid class.
  auto* valid = new MY_TArrayAsVector<int>(4, 10);
  valid->Add(1);
  valid->Add(2);
  multiSFS::validSFSEntries[0] = valid;
  // With a valid list, observed sites outside it are scored against this invalid expected mass.
  // Here the 0.5 site in cell 3 scores 0.5 × lg 0.2.
  e.invalidExpSum = 0.2;
  EXPECT_NEAR(e.computeLhood(o, true), 10 * lg(0.5) + 5 * lg(0.3) + 0.5 * lg(0.2), 1e-12);
}

// Spectra with empty classes, all sites monomorphic or none, expected
// probabilities of 0 and 1: a class without sites contributes nothing and
// an impossible class costs -8 a site, so every likelihood is finite.
TEST_F(LHoodTest, LikelihoodsAreFiniteWhateverTheSpectrum) {
  // The observed rows cover empty spectra, all-monomorphic data, data without monomorphic sites
  // and a single filled class. The expected rows include all-zero cells and cells of exactly 0 or
  // 1.
  const std::vector<std::vector<double>> observed = {{0, 0, 0},   {100, 0, 0}, {0, 3, 2},
                                                     {100, 3, 2}, {0, 0, 7},   {40, 1, 0}};
  const std::vector<std::vector<double>> expected = {{0, 0, 0},     {1, 0, 0},       {0, 1, 0},
                                                     {0.5, 0.5, 0}, {0.5, 0.3, 0.2}, {0, 0, 1}};
  int scored = 0;
  for (bool mono : {true, false})
    for (bool noSingleton : {false, true})
      for (bool folded : {false, true})
        for (double T : {0.0, L1 + L2})
          for (std::vector<double> const& ex : expected)
            for (std::vector<double> const& ob : observed) {
              AFS::includeMonoSites = mono;
              TSimSettings::noSingleton = noSingleton;
              AFS::foldedSFS = folded;
              AFS::mutRate = mu;
              // One pool of 2 genes; then pools of 2 and 1 genes whose joint
              // cells are the same numbers, row 1 of both half as large.
              for (int shape = 0; shape < 2; ++shape) {
                pools(shape == 0 ? std::vector<int>{2} : std::vector<int>{2, 1});
                AFS e(false), o(false);
                e.createArrays(dc);
                o.createArrays(dc);
                double sites = 0, polym = 0;
                for (int k = 0; k < 3; ++k) {
                  if (shape == 0) {
                    e.jointSFS[0][0][0][k] = ex[k];
                    o.jointSFS[0][0][0][k] = ob[k];
                  } else
                    for (int r = 0; r < 2; ++r) {
                      // In the two-pool shape, row 1 repeats row 0 at half the value, so both
                      // shapes see the same cells apart from scale.
                      e.jointSFS[1][0][r][k] = ex[k] / (r + 1);
                      o.jointSFS[1][0][r][k] = ob[k] / (r + 1);
                    }
                  sites += ob[k];
                  polym += k > 0 ? ob[k] : 0;
                }
                e.absoluteValues = false;
                e.totTreeLength = T;
                e.numSims = 1;
                // The second argument follows the shape: 0 for one pool, 1 for two.
                o.setOwnTotals(sites, shape, 0, polym);
                const double L = e.computeTotLogLHood(o);
                EXPECT_TRUE(std::isfinite(L))
                    << "shape " << shape << " mono " << mono << " noSingleton " << noSingleton
                    << " folded " << folded << " T " << T << " e " << ex[0] << "," << ex[1] << ","
                    << ex[2] << " o " << ob[0] << "," << ob[1] << "," << ob[2] << ": " << L;
                ++scored;
                delete[] dc.demes;
                dc.demes = nullptr;
                AFS::freeSampSize();
              }
            }
  // The count is 2 monomorphic × 2 singleton × 2 folded × 2 tree lengths × 6 expected × 6 observed
  // × 2 shapes = 2304 scored likelihoods.
  EXPECT_EQ(scored, 2 * 2 * 2 * 2 * 6 * 6 * 2);

  // The multidimensional cells, with and without a valid list.
  pools({1, 1});
  for (bool mono : {true, false})
    for (bool noSingleton : {false, true})
      for (bool withList : {false, true})
        for (double T : {0.0, L1 + L2})
          for (std::vector<double> const& ex : expected)
            for (std::vector<double> const& ob : observed) {
              AFS::includeMonoSites = mono;
              TSimSettings::noSingleton = noSingleton;
              // The static lists persist across spectra, so they are emptied on every pass, before
              // the list variant builds its own.
              multiSFS::releaseStaticLists();
              if (withList) {
                // Cells 1 and 3 are valid and cell 1 is the singleton cell, so noSingleton has a
                // cell to remove.
                multiSFS::validSFSEntries[0] = new MY_TArrayAsVector<int>(4, 10);
                multiSFS::validSFSEntries[0]->Add(1);
                multiSFS::validSFSEntries[0]->Add(3);
                multiSFS::singletonSFSEntriesCoord[0] = new MY_TArrayAsVector<int>(4, 10);
                multiSFS::singletonSFSEntriesCoord[0]->Add(1);
              }
              multiSFS e(dc, false), o(dc, false);
              for (int i = 0; i < 4; ++i) {
                // Only the first three cells take the row's numbers; cell 3 stays 0 in both
                // spectra.
                e.multiJointSFS[i] = i < 3 ? ex[i] : 0;
                o.multiJointSFS[i] = i < 3 ? ob[i] : 0;
              }
              e.totTreeLength = T;
              e.numSims = 1;
              // The invalid mass follows cell 2, the one cell outside the valid list that holds
              // values.
              e.invalidExpSum = ex[2];
              const double L = e.computeLhood(o, true);
              EXPECT_TRUE(std::isfinite(L))
                  << "mono " << mono << " noSingleton " << noSingleton << " list " << withList
                  << " T " << T << " e " << ex[0] << "," << ex[1] << "," << ex[2] << " o " << ob[0]
                  << "," << ob[1] << "," << ob[2] << ": " << L;
            }
}

// A data set without a polymorphic site is as likely as can be under its own
// frequencies: likelihood 0, in every shape of spectrum.
TEST_F(LHoodTest, AnAllMonomorphicSpectrumAgainstItselfHasLikelihoodZero) {
  struct Shape {
    const char* label;
    std::vector<int> sizes;
    bool multi, maf;
  };
  // All 500 sites sit in the monomorphic cell. Every scored frequency is then 1 or a class with no
  // sites, so the maximum likelihood is exactly 0.
  const std::vector<Shape> shapes = {{"one pool, derived allele", {3}, false, false},
                                     {"one pool, minor allele", {3}, false, true},
                                     {"two pools", {2, 3}, false, false},
                                     {"multidimensional", {2, 3}, true, false}};
  for (Shape const& sh : shapes)
    for (bool mono : {true, false})
      for (bool noSingleton : {false, true}) {
        SCOPED_TRACE(std::string(sh.label) + (mono ? "" : ", no monomorphic term") +
                     (noSingleton ? ", no singletons" : ""));
        AFS::includeMonoSites = mono;
        TSimSettings::noSingleton = noSingleton;
        TSimSettings::isMultiSFS = sh.multi;
        pools(sh.sizes);
        TObsAFS obs;
        obs.numObservations = 1;
        if (sh.maf)
          obs.numMAFObservations = 1;
        else
          obs.numDAFObservations = 1;
        if (sh.multi) {
          // The multidimensional observation puts its sites in flat cell 0.
          obs.obsMultiDAF = new multiSFS[1]{multiSFS(dc, false)};
          obs.obsMultiDAF[0].multiJointSFS[0] = 500;
        } else {
          AFS*& slot = sh.maf ? obs.obsMAF : obs.obsDAF;
          slot = new AFS[1];
          slot[0].createArrays(dc);
          // One pool stores its cells in jointSFS[0][0][0], and two pools store them in the joint
          // cells jointSFS[1][0].
          if (sh.sizes.size() == 1)
            slot[0].jointSFS[0][0][0][0] = 500;
          else
            slot[0].jointSFS[1][0][0][0] = 500;
        }
        TSimSettings s;
        EXPECT_EQ(s.computeMaxObsLhood(obs), 0.0);
        delete[] dc.demes;
        dc.demes = nullptr;
        AFS::freeSampSize();
      }
}

}  // namespace

// Segments of a DNA walk between the site intervals that recombine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/UniqueRandom.h"
#include "recombination/chromosomeWalk.h"

TEST(GeometricGap, FormulaAndClamps) {
  struct Case {
    double logU, l;
    int64_t left, sites;
    double rest;
  };
  const double lnHalf = std::log(0.5);
  const Case cases[] = {
      {-1.0, 0.5, 100, 3, 1.0},              // 2 intervals, at the start of the third
      {-1.25, 0.5, 100, 3, 0.5},             // 2.5 intervals: half of the third after it
      {-1e-12, 0.5, 100, 1, 1.0 - 2e-12},    // the first interval
      {0.25, 0.5, 100, 1, 1.0},              // a log table may give logU > 0: still one site
      {-7.5, 2.5, 100, 4, 1.0},              // 3 intervals at l = 2.5
      {-0.1, 40.0, 100, 1, 1.0 - 0.0025},    // several recombinations per interval
      {lnHalf * 1e9, 0.5, 100, 100, 0.0},    // past the block: all sites left
      {-98.9, 1.0, 100, 99, 1.0 - 0.9},      // the last interval of the block
      {-99.0, 1.0, 100, 100, 0.0},           // just past it
      {lnHalf, 0.0, 100, 100, 0.0},          // no recombination: one segment
      {lnHalf, -0.1, 100, 100, 0.0},         // a negative rate likewise
      {-700.0, 1e-300, 1000, 1000, 0.0},     // tiny l: no overflow
      {lnHalf, 0.5, 1, 1, 0.0},              // one site left
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.logU << " " << c.l << " " << c.left);
    const SegmentEnd s = geometricGap(c.logU, c.l, c.left);
    EXPECT_EQ(s.sites, c.sites);
    EXPECT_NEAR(s.rest, c.rest, 1e-9);
  }
}

// Chaining segments as the walk does (a gap, then one recombination plus
// Poisson(l x rest) in the interval that ends it) gives every site interval
// a Poisson number of recombinations of mean l, whatever l: intervals that
// recombine once, twice, and the mean count, each within 4.5 standard
// errors of Poisson(l), from the generator's own log-uniforms.
TEST(GeometricGap, ChainedSegmentsGiveEveryIntervalPoissonRecombinations) {
  auto rg = std::make_unique<GlobalRandom>();
  rg->InitializeGenerator(2024);
  const int64_t intervals = 400000;
  for (double l : {0.05, 0.6, 1.0, 1.1, 2.8, 9.0}) {
    SCOPED_TRACE(l);
    int64_t left = intervals + 1, once = 0, twice = 0;
    double recs = 0;
    for (;;) {
      const SegmentEnd s = geometricGap(rg->logUniform(), l, left);
      if (s.sites >= left) break;
      const double k = 1.0 + rg->PoissonDistributionValue(l * s.rest);
      recs += k;
      once += k == 1.0;
      twice += k == 2.0;
      left -= s.sites;
    }
    const double M = static_cast<double>(intervals);
    const double p1 = l * std::exp(-l), p2 = 0.5 * l * l * std::exp(-l);
    EXPECT_NEAR(once, M * p1, 4.5 * std::sqrt(M * p1 * (1 - p1)));
    EXPECT_NEAR(twice, M * p2, 4.5 * std::sqrt(M * p2 * (1 - p2)));
    EXPECT_NEAR(recs, M * l, 4.5 * std::sqrt(M * l));
  }
}

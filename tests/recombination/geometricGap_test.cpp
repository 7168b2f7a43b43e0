// Segments of a DNA walk between recombinations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "recombination/chromosomeWalk.h"

TEST(GeometricGap, FormulaAndClamps) {
  struct Case {
    double logU, l;
    int64_t left, gap;
  };
  const double lnHalf = std::log(0.5);
  const Case cases[] = {
      {lnHalf, 0.5, 100, 2},          // floor(1) + 1
      {lnHalf * 2.5, 0.5, 100, 3},    // floor(2.5) + 1
      {-1e-12, 0.5, 100, 1},          // recombination at the first interval
      {0.25, 0.5, 100, 1},            // a log table may give logU > 0: still one site
      {lnHalf * 1e9, 0.5, 100, 100},  // past the block: all sites left
      {lnHalf, 0.0, 100, 100},        // no recombination: one segment
      {lnHalf, -0.1, 100, 100},      {-700.0, 1e-300, 1000, 1000},  // tiny l: no overflow
      {lnHalf, 0.5, 1, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.logU << " " << c.l << " " << c.left);
    EXPECT_EQ(geometricGap(c.logU, c.l, c.left), c.gap);
  }
}

TEST(GeometricGap, MeanIsInverseOfRate) {
  // Sites per segment are geometric with success probability l: mean 1/l,
  // variance (1-l)/l^2. Uniforms from a fixed linear congruential stream.
  const double l = 0.01;
  const int N = 200000;
  uint64_t x = 12345;
  double sum = 0;
  for (int i = 0; i < N; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = (static_cast<double>(x >> 11) + 0.5) * 0x1p-53;
    sum += static_cast<double>(geometricGap(std::log(u), l, int64_t(1) << 40));
  }
  const double mean = sum / N, se = std::sqrt((1 - l) / (l * l) / N);
  EXPECT_NEAR(mean, 1 / l, 4.5 * se);
}

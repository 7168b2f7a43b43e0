// The Brent search and the conditional maximisation of one parameter: the
// optimum of known functions, the start brought into the bracket, estimates
// at the bounds of log-uniform ranges and the upper end of the next search.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "inference/brent.h"
#include "inference/demogInference.h"
#include "tests/support.h"

namespace {

// Each case gives a bracket [a, b], a start x0 inside it and the known minimiser. The kink case
// checks that a minimum without a derivative is still found. The two straight-line cases check
// that the search ends on the bracket end where the minimum lies.
TEST(BrentSearch, FindsTheMinimumOfKnownFunctions) {
  struct Case {
    char const* name;
    double a, b, x0, expected;
    double (*f)(double);
  };
  const Case cases[] = {
      {"parabola", 0, 5, 1, 2.0, [](double x) { return (x - 2) * (x - 2); }},
      {"start at the minimum", 0, 5, 2, 2.0, [](double x) { return (x - 2) * (x - 2) + 1; }},
      {"cosine", 2, 4, 2.5, M_PI, [](double x) { return std::cos(x); }},
      {"kink", -1, 1, 0.9, 0.3, [](double x) { return std::fabs(x - 0.3); }},
      {"minimum at the lower end", 1, 3, 2, 1.0, [](double x) { return x; }},
      {"minimum at the upper end", 1, 3, 2, 3.0, [](double x) { return -x; }},
  };
  // tol sets the accuracy asked of the search, and it also sizes the error allowed for each case
  // below.
  const double tol = 1e-4;
  for (Case const& c : cases) {
    int calls = 0;
    // lo and hi start crossed, lo at b and hi at a, so the first trial point sets both; the min
    // and max updates then record the widest span of points tried.
    double lo = c.b, hi = c.a;
    TBrentResult r = brentMinimize(c.a, c.b, c.x0, tol, [&](double x) {
      ++calls;
      lo = std::min(lo, x);
      hi = std::max(hi, x);
      return c.f(x);
    });
    EXPECT_TRUE(r.converged) << c.name;
    // The allowed error scales with tol and |expected|, e.g. 4 × 1e-4 × π ≈ 1.26e-3 for the
    // cosine; the 1e-9 term keeps a margin when the expected value is 0.
    EXPECT_NEAR(r.x, c.expected, 4 * tol * std::fabs(c.expected) + 1e-9) << c.name;
    // fx must equal f at the returned x exactly, so the result reports the value of the point it
    // returns and not that of another trial.
    EXPECT_EQ(r.fx, c.f(r.x)) << c.name;
    // Every call of the function must be counted in evaluations, and fewer than 60 calls are
    // allowed in each of these cases.
    EXPECT_EQ(calls, r.evaluations) << c.name;
    EXPECT_LT(calls, 60) << c.name;
    // No trial point ever leaves the bracket.
    EXPECT_GE(lo, c.a) << c.name;
    EXPECT_LE(hi, c.b) << c.name;
  }
}

TEST(BrentSearch, StopsAfterItsIterationLimitOnARuggedFunction) {
  // A tolerance of 0 cannot be met on a function with ever finer ripples.
  TBrentResult r = brentMinimize(0.5, 1.5, 0.7, 0.0,
                                 [](double x) { return std::sin(1e9 * x) + (x - 1) * (x - 1); });
  EXPECT_FALSE(r.converged);
  // Since the tolerance is never met, the search stops after exactly BRENT_MAX_ITER iterations and
  // reports that it did not converge.
  EXPECT_EQ(r.iterations, BRENT_MAX_ITER);
}

TEST(BrentSearch, FuzzyComparisonsTreatNearNumbersAsEqual) {
  // A difference of 5e-8 from 1 counts as equal and one of 2e-7 does not, so the tolerance lies
  // between them; fuzzyLessEqual and fuzzyGreaterEqual both accept the near-equal pair whichever
  // operand is the larger.
  EXPECT_TRUE(fuzzyEqual(1.0, 1.0 + 5e-8));
  EXPECT_FALSE(fuzzyEqual(1.0, 1.0 + 2e-7));
  EXPECT_TRUE(fuzzyLessEqual(1.0 + 5e-8, 1.0));
  EXPECT_TRUE(fuzzyGreaterEqual(1.0, 1.0 + 5e-8));
  EXPECT_FALSE(fuzzyGreaterEqual(1.0, 1.0 + 2e-7));
  EXPECT_TRUE(fuzzyEqual(0.0, 0.0));
}

// Builds a parameter whose search interval equals its range [min, max] and whose search width is
// the whole range. In these tests, distribution 1 is the log-uniform case and 0 the uniform one.
TParameter parameter(int distribution, double min, double max, double value) {
  TParameter p;
  p.distribution = distribution;
  p.min = p.searchMin = min;
  p.max = p.searchMax = max;
  p.value = value;
  p.searchWidth = max - min;
  return p;
}

TEST(ParameterSearch, StartsInsideItsIntervalAndFindsTheOptimum) {
  struct Case {
    char const* name;
    TParameter p;
    double optimum;
  };
  // The starts 15 and -4 lie outside [0, 10], and 20 lies outside [1e-3, 1], so each search must
  // first bring its start into the interval.
  const Case cases[] = {
      {"uniform, start above the range", parameter(0, 0, 10, 15), 3},
      {"uniform, start below the range", parameter(0, 0, 10, -4), 7.5},
      {"log-uniform, start above the range", parameter(1, 1e-3, 1, 20), 0.02},
  };
  for (Case const& c : cases) {
    std::vector<double> trials;
    TParamSearchResult r = searchOneParameter(c.p, -5, 1e-5, false, [&](double x) {
      trials.push_back(x);
      // The score is minus the squared distance to the optimum, taken in log10 units for the
      // log-uniform case, so it peaks exactly at the optimum; e.g. at x = 0.2 with optimum 0.02, d
      // = 1 and the score is -1.
      double d = c.p.distribution == 1 ? std::log10(x / c.optimum) : x - c.optimum;
      return -d * d;
    });
    EXPECT_EQ(r.status, PARAM_SEARCH_DONE) << c.name;
    EXPECT_NEAR(r.value, c.optimum, 1e-3 * c.optimum) << c.name;
    ASSERT_FALSE(trials.empty());
    // Every trial point must stay within the search interval, with a relative slack of 1e-12 for
    // rounding.
    for (double x : trials) {
      EXPECT_GE(x, c.p.searchMin * (1 - 1e-12)) << c.name;
      EXPECT_LE(x, c.p.searchMax * (1 + 1e-12)) << c.name;
    }
  }
}

TEST(ParameterSearch, AnEstimateAtTheLowerEndOfALogRangeIsNotBelowIt) {
  // Started at its minimum, with the best likelihood there, the search ends
  // on log10(m); exp(log10(m) ln 10) rounds below m for most of these m, and
  // the estimate must still count as within the range.
  for (double m : {1e-3, 0.1, 3e-5, 0.3, 1e-7, 0.01, 7.0}) {
    // The range is [m, 1000 m] and the search starts at m; the score -|x - m| is highest at m, so
    // the search ends on the lower end.
    TParameter p = parameter(1, m, 1000 * m, m);
    // err captures the error stream, which must stay empty, so an estimate at the bound writes no
    // message.
    brmtest::CaptureErr err;
    TParamSearchResult r =
        searchOneParameter(p, -5, 1e-3, false, [m](double x) { return -std::fabs(x - m); });
    EXPECT_EQ(r.status, PARAM_SEARCH_DONE) << m;
    EXPECT_GE(r.value, m) << m;
    EXPECT_NEAR(r.value, m, 1e-12 * m) << m;
    EXPECT_EQ(err.text.str(), "") << m;
  }
}

// With min = max = 4 there is nothing to search: the function is never called, the value stays 4
// and the likelihood passed in, -12.5, comes back unchanged.
TEST(ParameterSearch, EmptyIntervalKeepsTheValueAndTheCurrentLikelihood) {
  TParameter p = parameter(0, 4, 4, 4);
  int calls = 0;
  TParamSearchResult r = searchOneParameter(p, -12.5, 1e-3, false, [&](double) {
    ++calls;
    return 0.0;
  });
  EXPECT_EQ(r.status, PARAM_SEARCH_NOT_SEARCHED);
  EXPECT_EQ(r.value, 4);
  EXPECT_EQ(r.lhood, -12.5);
  EXPECT_EQ(calls, 0);
}

// When every evaluation returns FAILED_LHOOD, the result carries that value even though the
// likelihood passed in, -3, is higher, and the search is still reported as done.
TEST(ParameterSearch, FailedEvaluationsGiveTheSentinelNotTheBestLikelihood) {
  TParameter p = parameter(0, 0, 10, 5);
  TParamSearchResult r =
      searchOneParameter(p, -3, 1e-3, false, [](double) { return FAILED_LHOOD; });
  EXPECT_EQ(r.status, PARAM_SEARCH_DONE);
  EXPECT_EQ(r.lhood, FAILED_LHOOD);
  EXPECT_LT(r.lhood, -3);
}

// A bounded parameter keeps its max even with x close to it. The negative-range cases show that an
// estimate near max there leaves the upper end at -3.
TEST(ParameterSearch, UpperEndOfTheNextSearch) {
  struct Case {
    char const* name;
    double min, max, x;
    bool bounded;
    double expected;
  };
  const Case cases[] = {
      {"bounded", 0, 30, 29, true, 30},
      {"near the upper end", 0, 30, 27, false, 27 + 10},
      {"in the middle", 0, 30, 15, false, 30},
      {"above the upper end", 0, 30, 40, false, 40 + 10},
      {"negative range, near the upper end", -30, -3, -3.5, false, -3},
      {"negative range, low", -30, -3, -29, false, -3},
  };
  for (Case const& c : cases) {
    TParameter p = parameter(0, c.min, c.max, c.x);
    p.isBounded = c.bounded;
    EXPECT_DOUBLE_EQ(nextSearchMax(p, c.x), c.expected) << c.name;
  }
}

// An estimate at a limit of a bounded parameter: within 1% of the range on
// the parameter's scale (log10 for a log-uniform one), or within the
// resolution 2 tol |x| of the search.
TEST(ParameterSearch, EstimateAtALimitOfABoundedParameter) {
  struct Case {
    char const* name;
    int distribution;
    double min, max, x, tol;
    bool bounded, inRange;
    int expected;
  };
  // The uniform cases use the range 0..100, where 1% is 1: 99.5 counts as at max (1), 98 does not
  // (0) and 0.5 counts as at min (-1). A parameter that is not bounded, one whose bounds are other
  // parameters, and an empty range all give 0.
  const Case cases[] = {
      {"uniform, 0.5% of the range below max", 0, 0, 100, 99.5, 1e-6, true, false, 1},
      {"uniform, 2% of the range below max", 0, 0, 100, 98, 1e-6, true, false, 0},
      {"uniform, 0.5% of the range above min", 0, 0, 100, 0.5, 1e-6, true, false, -1},
      {"uniform, in the middle", 0, 0, 100, 50, 1e-6, true, false, 0},
      {"not bounded, at max", 0, 0, 100, 100, 1e-6, false, false, 0},
      {"paraminrange, at max", 0, 0, 100, 100, 1e-6, true, true, 0},
      // log10 range 1000..100000 is 2 units: 1% is 0.02, 10^4.98 = 95499.
      {"log-uniform, 0.01 log10 below max", 1, 1000, 100000, 97724, 1e-6, true, false, 1},
      {"log-uniform, 0.03 log10 below max", 1, 1000, 100000, 93325, 1e-6, true, false, 0},
      {"log-uniform, 0.03 log10 above min", 1, 1000, 100000, 1072, 1e-6, true, false, 0},
      {"log-uniform, 0.01 log10 above min", 1, 1000, 100000, 1023, 1e-6, true, false, -1},
      // Within the search resolution: 2 x 0.01 x log10(93325) = 0.099.
      {"log-uniform, 0.03 below max at -w 0.01", 1, 1000, 100000, 93325, 0.01, true, false, 1},
      {"log-uniform, 0.2 below max at -w 0.01", 1, 1000, 100000, 63096, 0.01, true, false, 0},
      {"empty range", 0, 5, 5, 5, 1e-6, true, false, 0},
  };
  for (Case const& c : cases) {
    TParameter p = parameter(c.distribution, c.min, c.max, c.x);
    p.isBounded = c.bounded;
    p.isParamInRange = c.inRange;
    EXPECT_EQ(boundNearEstimate(p, c.x, c.tol), c.expected) << c.name;
  }
}

}  // namespace

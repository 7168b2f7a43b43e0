// Drawing parameter values from their priors: which uniforms are taken, in
// which order, and the distributions that result.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "core/TException.h"
#include "core/UniqueRandom.h"
#include "inference/parameters.h"

namespace {

// A generator whose next uniforms are the given ones.
std::unique_ptr<GlobalRandom> scripted(std::vector<double> const& uniforms) {
  auto g = std::make_unique<GlobalRandom>();
  for (std::size_t i = 0; i < uniforms.size(); ++i) g->ranNums[i] = uniforms[i];
  g->ranIndex = 0;
  return g;
}

TParameter simple(char const* name, int distribution, double min, double max) {
  TParameter p;
  p.name = name;
  p.distribution = distribution;
  p.min = min;
  p.max = max;
  p.drawWidth = distribution == 1 ? std::log10(max) - std::log10(min) : max - min;
  return p;
}

struct DrawCase {
  char const* label;
  TParameter param;
  double u;
  double expected;
  int uniformsUsed;
};

}  // namespace

TEST(Draws, OneSimpleParameter) {
  TParameter fourColumns = simple("F", 0, 0.5, 1);
  fourColumns.drawWidth = 0;  // no max column: the width stays 0
  TParameter nanBound = simple("X", 0, std::nan(""), 3);
  std::vector<DrawCase> const cases = {
      {"uniform", simple("U", 0, 10, 30), 0.25, 15, 1},
      {"uniform at u = 1", simple("U", 0, 10, 30), 1.0, 30, 1},
      {"log-uniform", simple("L", 1, 1e-4, 1e-2), 0.5, 1e-3, 1},
      {"log-uniform at u = 0", simple("L", 1, 10, 1000), 0.0, 10, 1},
      {"equal bounds take no uniform", simple("E", 0, 7, 7), 0.9, 7, 0},
      {"log-uniform with equal bounds gives exactly min", simple("E", 1, 3.3, 3.3), 0.9, 3.3, 0},
      {"NaN bound gives min without a uniform", nanBound, 0.9, std::nan(""), 0},
      {"four columns give min, still taking a uniform", fourColumns, 0.9, 0.5, 1},
  };
  for (DrawCase const& c : cases) {
    SCOPED_TRACE(c.label);
    TSampleParameters sp;
    auto g = scripted({c.u, 0.7});
    TParameter p = c.param;
    double v = p.generateRandomValue(g.get(), &sp);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v));
    } else {
      EXPECT_NEAR(v, c.expected, 1e-12 * std::fabs(c.expected));
    }
    if (!std::isnan(v)) {
      EXPECT_EQ(p.value, v);
    }
    EXPECT_EQ(g->ranIndex, c.uniformsUsed);
  }
}

TEST(Draws, LogUniformUsesTheDecimalExponentForm) {
  // 10 to the power (log10 min + width u), computed as exp(x * 2.302585092994046).
  TSampleParameters sp;
  auto g = scripted({0.3});
  TParameter p = simple("L", 1, 2e-8, 5e-3);
  double expected = std::exp((std::log10(2e-8) + (std::log10(5e-3) - std::log10(2e-8)) * 0.3) *
                             2.302585092994046);
  EXPECT_EQ(p.generateRandomValue(g.get(), &sp), expected);
}

TEST(Draws, BufferIsRefilledWhenExhausted) {
  TSampleParameters sp;
  auto g = std::make_unique<GlobalRandom>();
  g->s0 = 12345;
  g->s1 = 678910;
  g->updateRanNums();
  g->ranIndex = RAN_BUFFER_SIZE;  // every uniform of the block taken
  GlobalRandom reference;
  reference.s0 = g->s0;
  reference.s1 = g->s1;
  reference.updateRanNums();
  TParameter p = simple("U", 0, 0, 1);
  EXPECT_EQ(p.generateRandomValue(g.get(), &sp), reference.ranNums[0]);
  EXPECT_EQ(g->ranIndex, 1);
}

TEST(Draws, SetInArrayOrderWithTwinsAndComplexParameters) {
  // LOW, HIGH, P in (LOW, HIGH), S uniform; twin of P; complex R = P * 2.
  TSampleParameters sp;
  sp.appendParameter(simple("LOW", 0, 0, 100));
  sp.appendParameter(simple("HIGH", 0, 1000, 2000));
  TParameter between = simple("P", 0, 0, 1);
  between.isParamInRange = between.isBounded = true;
  between.minIsParam = between.maxIsParam = true;
  between.minParamIndex = between.leftParamIndex = 0;
  between.maxParamIndex = between.rightParamIndex = 1;
  sp.appendParameter(between);
  sp.appendParameter(simple("S", 0, 5, 6));
  sp.numSimpleParams = 4;
  sp.addComplexParamsAssociatedToIsBetweenParameters();
  TParameter ratio;
  ratio.name = "R";
  ratio.isComplex = true;
  ratio.equation = "P*2";
  ratio.dissectEquation(sp.params);
  sp.appendParameter(ratio);
  ASSERT_EQ(sp.params.count, 6);
  ASSERT_EQ(sp.params.data[4].name, my_string("P"));

  auto g = scripted({0.5, 0.25, 0.1, 0.8});
  EXPECT_TRUE(sp.drawParameterValues(g.get()));
  EXPECT_EQ(g->ranIndex, 4);
  EXPECT_DOUBLE_EQ(sp.params.data[0].value, 50);
  EXPECT_DOUBLE_EQ(sp.params.data[1].value, 1250);
  TParameter const& s = sp.params.data[2];
  EXPECT_DOUBLE_EQ(s.relativePosition, 0.1);
  EXPECT_DOUBLE_EQ(s.value, 50 + 1200 * 0.1);
  EXPECT_DOUBLE_EQ(s.min, 50);
  EXPECT_DOUBLE_EQ(s.max, 1250);
  EXPECT_DOUBLE_EQ(sp.params.data[3].value, 5.8);
  EXPECT_DOUBLE_EQ(sp.params.data[4].value, s.value);  // the twin
  EXPECT_DOUBLE_EQ(sp.params.data[5].value, 2 * s.value);
}

TEST(Draws, ParamInRangeWithBoundsThatCross) {
  // P lies between parameter A and the number 10; A drawn above 10.
  TSampleParameters sp;
  sp.appendParameter(simple("A", 0, 0, 40));
  TParameter between;
  between.name = "P";
  between.isParamInRange = between.isBounded = true;
  between.minIsParam = true;
  between.minParamIndex = between.leftParamIndex = 0;
  between.max = between.rightConstant = 10;
  sp.appendParameter(between);
  sp.numSimpleParams = 2;
  sp.addComplexParamsAssociatedToIsBetweenParameters();

  auto g = scripted({0.75, 0.5, 0.125, 0.5});
  ASSERT_TRUE(sp.drawParameterValues(g.get()));
  TParameter const& p = sp.params.data[1];
  EXPECT_DOUBLE_EQ(p.min, 10);
  EXPECT_DOUBLE_EQ(p.max, 30);
  EXPECT_DOUBLE_EQ(p.value, 20);
  EXPECT_DOUBLE_EQ(sp.params.data[2].value, 20);
  // Next draw: A = 5 now lies below the numeric bound; the bound that is a
  // parameter must still follow A.
  ASSERT_TRUE(sp.drawParameterValues(g.get()));
  EXPECT_DOUBLE_EQ(sp.params.data[0].value, 5);
  EXPECT_DOUBLE_EQ(p.min, 5);
  EXPECT_DOUBLE_EQ(p.max, 10);
  EXPECT_DOUBLE_EQ(p.value, 7.5);
  EXPECT_DOUBLE_EQ(sp.params.data[2].value, 7.5);
  EXPECT_EQ(g->ranIndex, 4);
  // Bounds that meet still take the parameter's uniform, so that the draws
  // after it stay in step.
  g->ranNums[4] = 0.25;  // A = 10, on the numeric bound
  g->ranNums[5] = 0.9;
  ASSERT_TRUE(sp.drawParameterValues(g.get()));
  EXPECT_EQ(g->ranIndex, 6);
  EXPECT_DOUBLE_EQ(p.value, 10);
  EXPECT_DOUBLE_EQ(p.relativePosition, 0.9);
  EXPECT_DOUBLE_EQ(sp.params.data[2].value, 10);
}

TEST(Draws, ThroughTheDemeCollectionsGenerator) {
  TSampleParameters sp;
  sp.appendParameter(simple("U", 0, 0, 10));
  sp.numSimpleParams = 1;
  auto g = scripted({0.3});
  TDemeCollection demes;
  demes.ranGen = g.get();
  EXPECT_TRUE(sp.drawParameterValues(&demes));
  EXPECT_DOUBLE_EQ(sp.params.data[0].value, 3);
}

TEST(Draws, RulesAreCheckedWhenPresent) {
  TSampleParameters sp;
  sp.appendParameter(simple("A", 0, 0, 10));
  sp.appendParameter(simple("B", 0, 0, 10));
  sp.numSimpleParams = 2;
  TRules rule;
  ASSERT_EQ(rule.read(my_string("A < B"), 1, sp.params), 1);
  sp.rules.data[0] = rule;
  sp.rules.count = 1;
  // First attempt A=8, B=2 breaks the rule; the second A=1, B=9 obeys it.
  auto g = scripted({0.8, 0.2, 0.1, 0.9});
  EXPECT_TRUE(sp.drawParameterValues(g.get()));
  EXPECT_EQ(g->ranIndex, 4);
  EXPECT_DOUBLE_EQ(sp.params.data[0].value, 1);

  sp.rules.data[0].op = 7;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sp.drawParameterValues(g.get()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "A rule cannot be obeyed, exiting\n");

  sp.rules.data[0].op = 0;
  sp.rules.data[0].rightIndex = -1;
  sp.rules.data[0].rightConstant = 100;  // A > 100 never holds
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sp.drawParameterValues(g.get()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Impossible to obey rules after 100 attempts,  stopping computations\n");
}

TEST(Draws, RuleReader) {
  TSampleParameters sp;
  sp.appendParameter(simple("A", 0, 0, 10));
  struct Case {
    char const* text;
    int op;
    char const* error;
  };
  std::vector<Case> const cases = {
      {"A >= 3", 1, nullptr},
      {"A<=3", 3, nullptr},
      {"4 > A", 0, nullptr},
      {"A = 3", -1, "Parameter definition rule ill-defined on line 7"},
      {"<3", -1, "Problem reading left term of parameter definition rule listed on line 7"},
      {"A<", -1, "Problem reading right term of parameter definition rule listed on line 7"},
      {"3 < 4", -1, "Rule \"3<4\" does not contain any previously defined parameter"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    TRules r;
    try {
      EXPECT_EQ(r.read(my_string(c.text), 7, sp.params), 1);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(r.op, c.op);
    } catch (TException& e) {
      ASSERT_NE(c.error, nullptr) << e.message;
      EXPECT_STREQ(e.message.str, c.error);
    }
  }
}

// Prior draws against the moments of their distributions (fixed seed,
// tolerance of 5 standard errors).
TEST(Draws, PriorMomentsMatchTheory) {
  int const n = 20000;
  TSampleParameters sp;
  sp.appendParameter(simple("U", 0, 100, 1100));
  sp.appendParameter(simple("L", 1, 1e-6, 1e-2));
  sp.numSimpleParams = 2;
  auto g = std::make_unique<GlobalRandom>();
  g->s0 = 20261215;
  g->s1 = 20261215 + 1234567;
  g->updateRanNums();
  double sumU = 0, sumU2 = 0, sumL = 0, sumL2 = 0;
  int belowGeometricMean = 0;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(sp.drawParameterValues(g.get()));
    double u = sp.params.data[0].value, l = std::log10(sp.params.data[1].value);
    ASSERT_GE(u, 100);
    ASSERT_LE(u, 1100);
    sumU += u;
    sumU2 += u * u;
    sumL += l;
    sumL2 += l * l;
    if (sp.params.data[1].value < 1e-4) ++belowGeometricMean;
  }
  // Uniform on [100, 1100]: mean 600, variance 1000^2 / 12.
  double const varU = 1000.0 * 1000.0 / 12;
  EXPECT_NEAR(sumU / n, 600, 5 * std::sqrt(varU / n));
  double const varUhat = sumU2 / n - (sumU / n) * (sumU / n);
  // The variance of a uniform's square has SE about var * sqrt(0.8 / n).
  EXPECT_NEAR(varUhat, varU, 5 * varU * std::sqrt(0.8 / n));
  // log10 of a log-uniform on [1e-6, 1e-2] is uniform on [-6, -2].
  double const varL = 16.0 / 12;
  EXPECT_NEAR(sumL / n, -4, 5 * std::sqrt(varL / n));
  EXPECT_NEAR(sumL2 / n - (sumL / n) * (sumL / n), varL, 5 * varL * std::sqrt(0.8 / n));
  // Half of the draws lie below the geometric mean of the bounds.
  EXPECT_NEAR(belowGeometricMean, n / 2.0, 5 * std::sqrt(n * 0.25));
}

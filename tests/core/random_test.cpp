#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/UniqueRandom.h"
#include "core/icsilog.h"

namespace {

// Tables with the default 23 bits, set up once and restored by the tests
// that change the precision or release the tables.
void ensureTables() {
  if (GlobalRandom::lookUpTable2Bits() != 23 || GlobalRandom::LOOKUP_TABLE23 == nullptr) {
    GlobalRandom::logPrecision = 23;
    GlobalRandom::initializeLookUpTables();
  }
}

std::unique_ptr<GlobalRandom> seeded(long seed) {
  ensureTables();
  auto g = std::make_unique<GlobalRandom>();
  g->InitializeGenerator(seed);
  return g;
}

// First log-uniform of seed 42.
constexpr float kFirstLogOfSeed42 = -0x1.3e014p+0f;  // ln u = -1.2422060

// The seeding written out again from its definition, apart from the
// generator's code: splitmix64 (Steele, Lea and Flood; Vigna's reference
// code) and the xoroshiro128+ step with rotations 55, 36 and shift 14.
struct ReferenceStream {
  uint64_t a, b;
  explicit ReferenceStream(long seed) {
    uint64_t x = static_cast<uint64_t>(seed);
    a = mix(x += 0x9e3779b97f4a7c15ull);
    b = mix(x += 0x9e3779b97f4a7c15ull);
  }
  static uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t next() {
    const uint64_t out = a + b;
    const uint64_t t = b ^ a;
    a = ((a << 55) | (a >> 9)) ^ t ^ (t << 14);
    b = (t << 36) | (t >> 28);
    return out;
  }
  // The n-th uniform of a freshly seeded generator (n = 0 for the first):
  // the discarded step comes first.
  static double uniform(long seed, int n) {
    ReferenceStream r(seed);
    r.next();
    for (int i = 0; i < n; ++i) r.next();
    return static_cast<double>(r.next()) * 0x1p-64;
  }
};

// Kolmogorov-Smirnov distance of a sample from U(0, 1) and its asymptotic
// p-value (Stephens' small-sample factor).
struct KS {
  double d, p;
};
KS ksUniform(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0;
  for (size_t i = 0; i < x.size(); ++i) d = std::max({d, (i + 1) / n - x[i], x[i] - i / n});
  const double lambda = (std::sqrt(n) + 0.12 + 0.11 / std::sqrt(n)) * d;
  double p = 0;
  for (int k = 1; k <= 100; ++k)
    p += 2 * ((k % 2) ? 1 : -1) * std::exp(-2.0 * k * k * lambda * lambda);
  return {d, std::min(1.0, std::max(0.0, p))};
}

double correlation(std::vector<double> const& x, std::vector<double> const& y) {
  const size_t n = x.size();
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
  mx /= n;
  my /= n;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// A generator whose next raw output is exactly `raw` (s1 = 0).
std::unique_ptr<GlobalRandom> withNextRaw(uint64_t raw) {
  auto g = std::make_unique<GlobalRandom>();
  g->s0 = raw;
  g->s1 = 0;
  return g;
}

struct Moments {
  double mean = 0, var = 0;
};
template <class Draw>
Moments moments(int n, Draw draw) {
  double sum = 0, sum2 = 0;
  for (int i = 0; i < n; ++i) {
    const double x = draw();
    sum += x;
    sum2 += x * x;
  }
  Moments m;
  m.mean = sum / n;
  m.var = (sum2 - n * m.mean * m.mean) / (n - 1);
  return m;
}

}  // namespace

TEST(GlobalRandom, CreatorSetUpAndNotCopyable) {
  static_assert(!std::is_copy_constructible_v<GlobalRandom>);
  static_assert(!std::is_copy_assignable_v<GlobalRandom>);
  GlobalRandom g;
  EXPECT_EQ(g.s0, 0u);
  EXPECT_EQ(g.s1, 0u);
  EXPECT_EQ(g.poissonSqrt2Mean, 0.0);
  EXPECT_EQ(g.poissonLogMean, 0.0);
  EXPECT_EQ(g.poissonG, 0.0);
  EXPECT_EQ(g.poissonLastMean, -1.0);
}

TEST(GlobalRandom, PinnedFirstDeviates) {
  auto g42 = seeded(42);
  EXPECT_EQ(g42->ranIndex, 0);
  EXPECT_EQ(g42->logRanIndex, 0);
  EXPECT_EQ(g42->uniform(), 0.7675375550143605);
  EXPECT_EQ(g42->logUniform(), kFirstLogOfSeed42);

  auto g0 = seeded(0);
  const double expected[] = {0.0020803454550108453, 0.06399498440947524, 0.24822832844041967};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReferenceStream::uniform(0, i), expected[i]) << i;
    EXPECT_EQ(g0->uniform(), expected[i]) << i;
  }
}

TEST(GlobalRandom, SeedingStateAndDiscardedStep) {
  // Seed 0: the state is the first two outputs of splitmix64 from 0, the
  // published test values of its reference code.
  GlobalRandom g;
  g.seedState(0);
  EXPECT_EQ(g.s0, 0xe220a8397b1dcdafull);
  EXPECT_EQ(g.s1, 0x6e789e6aa1b965f4ull);
  uint64_t x = 0;
  EXPECT_EQ(splitMix64(x), 0xe220a8397b1dcdafull);
  EXPECT_EQ(splitMix64(x), 0x6e789e6aa1b965f4ull);
  EXPECT_EQ(splitMix64(x), 0x06c45d188009454full);

  // The first output after seeding is discarded; the first uniform is the
  // output of the step after it.  Negative seeds wrap as 64-bit values.
  for (long seed : {0L, 1L, 42L, -5L, 999999L, 1000011L}) {
    ReferenceStream ref(seed);
    GlobalRandom h;
    h.seedState(seed);
    EXPECT_EQ(h.s0, ref.a) << seed;
    EXPECT_EQ(h.s1, ref.b) << seed;
    auto gs = seeded(seed);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(gs->ranNums[i], ReferenceStream::uniform(seed, i)) << seed << " " << i;
  }
}

// Replicates started with seeds 1, 2, 3, ... (a job array) must draw
// independent values: the first draws of seeds 1..1000 are uniform, and the
// draws of neighbouring seeds are uncorrelated.
TEST(GlobalRandom, FirstDrawsOfNeighbouringSeedsAreIndependentUniforms) {
  const int numSeeds = 1000, numDraws = 4;
  std::vector<std::vector<double>> draws(numDraws, std::vector<double>(numSeeds));
  std::vector<double> logs(numSeeds);
  for (int s = 0; s < numSeeds; ++s) {
    auto g = seeded(s + 1);
    for (int k = 0; k < numDraws; ++k) draws[k][s] = g->uniform();
    logs[s] = 1.0 - std::exp(static_cast<double>(g->logUniform()));  // U(0,1) again
  }
  draws.push_back(logs);
  const double tolerance = 5 / std::sqrt(numSeeds - 1.0);
  for (size_t k = 0; k < draws.size(); ++k) {
    const KS ks = ksUniform(draws[k]);
    EXPECT_GT(ks.p, 0.001) << "draw " << k << " D = " << ks.d;
    std::cout << "[ KS ] draw " << k << " of seeds 1.." << numSeeds << ": D = " << ks.d
              << ", p = " << ks.p << "\n";
    std::vector<double> here(draws[k].begin(), draws[k].end() - 1);
    std::vector<double> next(draws[k].begin() + 1, draws[k].end());
    const double r = correlation(here, next);
    EXPECT_LT(std::fabs(r), tolerance) << "draw " << k << " of seeds s and s + 1";
    std::cout << "[ r  ] draw " << k << " of seeds s and s + 1: r = " << r << "\n";
  }
}

// The seeds of the streams of a run: pinned values (computed apart from this
// code), the entry's stream and the batches' numbering, and no seed shared
// between any two (run seed, stream) pairs of nearby runs.
TEST(GlobalRandom, StreamSeedsOfNearbyRunsAreAllDifferent) {
  struct Row {
    uint64_t seed, stream, expected;
  } rows[] = {
      {0, 0, 0x07fdd88ab03a824dull},      {0, 1, 0xa9dfdff73fa38c8full},
      {1, 0, 0xef750fda15543af0ull},      {1, 1, 0x89a1053734c783b2ull},
      {2, 0, 0x0b4a5f67209deee7ull},      {42, 0, 0xd7492b557c449d0bull},
      {42, 4, 0x42c0fb63c221e36cull},     {1000, 1, 0x8cd52865d05b0b8dull},
      {1, 1001, 0xd2f069a93b8be905ull},   {999999, 100, 0xfde1912a37a1262dull},
  };
  for (Row const& r : rows)
    EXPECT_EQ(streamSeed(r.seed, r.stream), r.expected) << r.seed << " " << r.stream;
  EXPECT_EQ(ENTRY_STREAM, 0u);
  EXPECT_EQ(batchStream(0), 1u);
  EXPECT_EQ(batchStream(99), 100u);
  // The splitmix64 finaliser under the generator's own seeding.
  EXPECT_EQ(mix64(0x9e3779b97f4a7c15ull), 0xe220a8397b1dcdafull);
  EXPECT_EQ(mix64(0), 0u);

  // With the old offsets (seed + 1000 + b) batch b + 1 of seed s was batch b
  // of seed s + 1, and batch b of seed s the entry of seed s + 1000 + b.
  // Run seeds 0..2099 (so s, s + 1, s + 1000 and s + the batch count all
  // lie in the range) times every stream of a run: no seed twice.
  const uint64_t numRuns = 2100, numStreams = 101;
  std::vector<uint64_t> all;
  all.reserve(numRuns * numStreams);
  for (uint64_t s = 0; s < numRuns; ++s)
    for (uint64_t i = 0; i < numStreams; ++i) all.push_back(streamSeed(s, i));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// The batch generators of a run are seeded with the stream seeds of their
// batches: their streams must not move together, neither within one run nor
// across runs.
TEST(GlobalRandom, BatchGeneratorsOfOneRunAreUncorrelated) {
  const int numBatches = 12, numRuns = 1000, numUniforms = 1000;
  auto batchSeed = [](long run, int b) {
    return static_cast<long>(streamSeed(static_cast<uint64_t>(run), batchStream(b)));
  };
  // First uniform of each batch generator, over runs 1..1000.
  std::vector<std::vector<double>> acrossRuns(numBatches, std::vector<double>(numRuns));
  for (int b = 0; b < numBatches; ++b)
    for (int run = 0; run < numRuns; ++run)
      acrossRuns[b][run] = seeded(batchSeed(run + 1, b))->ranNums[0];
  // The first uniforms of each batch generator of the run with seed 7.
  std::vector<std::vector<double>> oneRun(numBatches);
  for (int b = 0; b < numBatches; ++b) {
    auto g = seeded(batchSeed(7, b));
    for (int i = 0; i < numUniforms; ++i) oneRun[b].push_back(g->uniform());
  }
  struct Row {
    const char* name;
    std::vector<std::vector<double>> const& u;
  } rows[] = {{"first uniforms across runs", acrossRuns}, {"uniforms of one run", oneRun}};
  for (Row const& row : rows) {
    const double n = static_cast<double>(row.u[0].size());
    double worst = 0;
    for (int b = 0; b < numBatches; ++b) {
      EXPECT_GT(ksUniform(row.u[b]).p, 0.001) << row.name << " batch " << b;
      for (int c = b + 1; c < numBatches; ++c) {
        const double z = correlation(row.u[b], row.u[c]) * std::sqrt(n - 1);
        EXPECT_LT(std::fabs(z), 5.0) << row.name << " batches " << b << ", " << c;
        worst = std::max(worst, std::fabs(z));
      }
    }
    std::cout << "[ r  ] " << row.name << ": largest |r| sqrt(n - 1) over the 66 pairs = " << worst
              << "\n";
  }
}

TEST(GlobalRandom, SameSeedSameBuffersOtherSeedOther) {
  auto a = seeded(123), b = seeded(123), c = seeded(124);
  EXPECT_EQ(std::memcmp(a->ranNums, b->ranNums, sizeof a->ranNums), 0);
  EXPECT_EQ(std::memcmp(a->logRanNums, b->logRanNums, sizeof a->logRanNums), 0);
  EXPECT_EQ(a->s0, b->s0);
  EXPECT_EQ(a->s1, b->s1);
  EXPECT_NE(std::memcmp(a->ranNums, c->ranNums, sizeof a->ranNums), 0);
}

// A generator whose seeding waits for its first use gives the draws of one
// seeded at once, whichever buffer its first draw reads (the log-uniforms
// first, by a waiting time, would otherwise take the first block of
// steps), and a second seeding call changes nothing.
TEST(GlobalRandom, SeedingWhenUsedGivesTheDrawsOfASeedingAtOnce) {
  struct FirstUse {
    const char* name;
    void (*use)(GlobalRandom&);
  };
  const FirstUse uses[] = {
      {"a uniform", [](GlobalRandom& g) { (void)g.uniform(); }},
      {"a log-uniform", [](GlobalRandom& g) { (void)g.logUniform(); }},
      {"a Poisson draw", [](GlobalRandom& g) { (void)g.PoissonDistributionValue(30.0); }},
      {"the start of its batch", [](GlobalRandom& g) { g.seedIfPending(); }},
      {"the start of its batch twice",
       [](GlobalRandom& g) {
         g.seedIfPending();
         (void)g.uniform();
         g.seedIfPending();
       }},
  };
  for (FirstUse const& first : uses) {
    ensureTables();
    auto now = seeded(987654321);
    GlobalRandom later;
    later.seedWhenUsed(987654321);
    EXPECT_TRUE(later.seedPending) << first.name;
    first.use(later);
    EXPECT_FALSE(later.seedPending) << first.name;
    first.use(*now);
    // From here on both give the same numbers, 30000 of each kind (three
    // refills of both buffers in an order of their own).
    for (int i = 0; i < 30000; ++i) {
      ASSERT_EQ(later.uniform(), now->uniform()) << first.name << ", uniform " << i;
      ASSERT_EQ(later.logUniform(), now->logUniform()) << first.name << ", log-uniform " << i;
      if (i % 3 == 0) {
        ASSERT_EQ(later.uniform(), now->uniform()) << first.name;
      }
    }
    EXPECT_EQ(later.s0, now->s0) << first.name;
    EXPECT_EQ(later.s1, now->s1) << first.name;
  }
}

TEST(GlobalRandom, UniformConversionAtTheEnds) {
  // Output -> uniform, nearest double (ties to even) times 2^-64.
  struct Case {
    uint64_t raw;
    double u;
  } cases[] = {
      {0u, 0.0},
      {1u, 0x1p-64},
      {UINT64_MAX - 1024u, 1.0 - 0x1p-53},  // 2^64 - 1025: rounds down
      {UINT64_MAX - 1023u, 1.0},            // 2^64 - 1024: tie, rounds to 2^64
      {UINT64_MAX, 1.0},
      {uint64_t(1) << 63, 0.5},
  };
  for (const Case& c : cases) {
    auto g = withNextRaw(c.raw);
    g->updateRanNums();
    EXPECT_EQ(g->ranNums[0], c.u) << c.raw;
  }
}

TEST(GlobalRandom, RandIndexNeverReturnsK) {
  // A uniform of exactly 1.0 gives the last index; others give floor(u k).
  struct Case {
    uint64_t raw;
    int k;
    int expected;
  } cases[] = {
      {UINT64_MAX, 1, 0},
      {UINT64_MAX, 2, 1},
      {UINT64_MAX, 7, 6},
      {UINT64_MAX, INT_MAX, INT_MAX - 1},
      {UINT64_MAX - 1024u, INT_MAX, INT_MAX - 1},
      {uint64_t(1) << 63, 7, 3},
      {0u, 7, 0},
  };
  for (const Case& c : cases) {
    auto g = withNextRaw(c.raw);
    g->updateRanNums();
    EXPECT_EQ(g->randIndex(c.k), c.expected) << c.raw << " k=" << c.k;
    EXPECT_EQ(g->ranIndex, 1);
  }

  // Each index consumes exactly one uniform of the shared stream.
  auto a = seeded(7), b = seeded(7);
  for (int i = 0; i < 2 * RAN_BUFFER_SIZE + 5; ++i) {
    const int k = 1 + i % 97;
    const int idx = a->randIndex(k);
    ASSERT_EQ(idx, static_cast<int>(std::floor(b->uniform() * k)));
    ASSERT_GE(idx, 0);
    ASSERT_LT(idx, k);
  }
  EXPECT_EQ(a->ranIndex, b->ranIndex);
}

TEST(GlobalRandom, UniformRefillTakesTheNextStepsAndLeavesLogBufferAlone) {
  auto g = seeded(99);
  auto ref = seeded(99);  // same state as g right after seeding
  for (int i = 0; i < RAN_BUFFER_SIZE; ++i) ASSERT_EQ(g->uniform(), ref->ranNums[i]);
  EXPECT_EQ(g->ranIndex, RAN_BUFFER_SIZE);
  // The 10001st uniform is the first of a new block, made from the steps
  // that follow the log-uniform block.
  const double next = g->uniform();
  EXPECT_EQ(next, static_cast<double>(ref->nextRaw()) * 0x1p-64);
  EXPECT_EQ(g->ranIndex, 1);
  EXPECT_EQ(g->logRanIndex, 0);
  EXPECT_EQ(std::memcmp(g->logRanNums, ref->logRanNums, sizeof g->logRanNums), 0);
  EXPECT_EQ(g->logUniform(), ref->logRanNums[0]);
}

TEST(GlobalRandom, OrderOfRefillsDecidesTheNumbers) {
  // Exhaust the buffers in both orders; each refill takes the next 10000
  // steps of the one state.
  for (bool logFirst : {true, false}) {
    auto g = seeded(5);
    auto ref = seeded(5);
    auto drainUniforms = [&] {
      for (int i = 0; i <= RAN_BUFFER_SIZE; ++i) g->uniform();
    };
    auto drainLogs = [&] {
      for (int i = 0; i <= RAN_BUFFER_SIZE; ++i) g->logUniform();
    };
    if (logFirst) {
      drainLogs();
      drainUniforms();
      ref->updateLogRanNums();
      ref->updateRanNums();
    } else {
      drainUniforms();
      drainLogs();
      ref->updateRanNums();
      ref->updateLogRanNums();
    }
    EXPECT_EQ(std::memcmp(g->ranNums, ref->ranNums, sizeof g->ranNums), 0) << logFirst;
    EXPECT_EQ(std::memcmp(g->logRanNums, ref->logRanNums, sizeof g->logRanNums), 0) << logFirst;
    EXPECT_EQ(g->ranIndex, 1);
    EXPECT_EQ(g->logRanIndex, 1);
  }
  // The two orders give different blocks.
  auto a = seeded(5), b = seeded(5);
  a->updateLogRanNums();
  a->updateRanNums();
  b->updateRanNums();
  EXPECT_NE(a->ranNums[0], b->ranNums[0]);
}

TEST(GlobalRandom, LogUniformsApproximateLogOfTheSameSteps) {
  auto g = seeded(2024);
  GlobalRandom ref;
  ref.s0 = g->s0;
  ref.s1 = g->s1;
  g->updateLogRanNums();
  double worst = 0;
  for (int i = 0; i < RAN_BUFFER_SIZE; ++i) {
    const double u = static_cast<double>(ref.nextRaw()) * 0x1p-64;
    worst = std::max(worst, std::fabs(g->logRanNums[i] - std::log(u)));
  }
  // The entries are sums of magnitude up to 64 ln 2 rounded to single
  // precision before the offset is added: two units in the last place of 44.
  EXPECT_LT(worst, 8e-6);
}

TEST(GlobalRandom, LogUniformRangeAndPrecision) {
  struct Case {
    unsigned int precision;
    uint64_t raw;
    float expected;
  } cases[] = {
      {23, 0u, -132.39111328125f},
      {23, UINT64_MAX, 0.0f},
      {10, UINT64_MAX, 0.00048828125f},
  };
  for (const Case& c : cases) {
    GlobalRandom::logPrecision = c.precision;
    GlobalRandom::initializeLookUpTables();
    EXPECT_EQ(GlobalRandom::lookUpTable2Bits(), c.precision);
    auto g = withNextRaw(c.raw);
    g->updateLogRanNums();
    EXPECT_EQ(g->logRanNums[0], c.expected) << c.precision << " " << c.raw;
    EXPECT_EQ(g->logRanIndex, 0);
  }

  // With 10 bits the log-uniforms are coarser but still close to ln u.
  GlobalRandom::logPrecision = 10;
  GlobalRandom::initializeLookUpTables();
  auto g = std::make_unique<GlobalRandom>();
  g->InitializeGenerator(77);
  ReferenceStream ref(77);
  for (int i = 0; i <= RAN_BUFFER_SIZE; ++i) ref.next();
  for (int i = 0; i < RAN_BUFFER_SIZE; ++i) {
    const double u = static_cast<double>(ref.next()) * 0x1p-64;
    // Half an interval of 2^-10: at most 2^-11 in ln, plus rounding.
    ASSERT_NEAR(g->logRanNums[i], std::log(u), 0x1p-11 + 1e-5);
  }

  // A precision above 23 is held at 23 bits.
  GlobalRandom::logPrecision = 30;
  GlobalRandom::initializeLookUpTables();
  EXPECT_EQ(GlobalRandom::lookUpTable2Bits(), 23u);

  GlobalRandom::logPrecision = 23;
  GlobalRandom::initializeLookUpTables();
  ensureTables();
}

TEST(GlobalRandom, LogUniformRefillIsTheTableLookup) {
  // Every entry, bit for bit, is (exponent + LOOKUP_TABLE2[fraction >> (23 -
  // p)]) x ln2f plus the offset, for the table actually held.
  for (unsigned int p : {23u, 16u, 10u}) {
    GlobalRandom::logPrecision = p;
    GlobalRandom::initializeLookUpTables();
    auto g = std::make_unique<GlobalRandom>();
    g->InitializeGenerator(31 + static_cast<long>(p));
    GlobalRandom ref;
    ref.s0 = g->s0;
    ref.s1 = g->s1;
    g->updateLogRanNums();
    int mismatches = 0;
    for (int i = 0; i < RAN_BUFFER_SIZE; ++i) {
      const float f = static_cast<float>(ref.nextRaw());
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFFu) - 127);
      float expected =
          (e + GlobalRandom::LOOKUP_TABLE2[(bits & 0x7FFFFFu) >> (23 - p)]) * GlobalRandom::ln2f;
      expected += GlobalRandom::logOffset;
      if (std::memcmp(&expected, &g->logRanNums[i], sizeof expected) != 0) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << p << " bits";
  }
  GlobalRandom::logPrecision = 23;
  GlobalRandom::initializeLookUpTables();
  ensureTables();
}

TEST(FastLogTables, PinnedEntries) {
  ensureTables();
  const float* t23 = GlobalRandom::LOOKUP_TABLE23;
  struct Entry {
    int i;
    float v;
  } e23[] = {{0, 0.0f},
             {1, 0x1.715474p-23f},
             {123456, 0x1.5955bap-6f},
             {1 << 22, 0x1.2b8034p-1f},
             {(1 << 23) - 1, 0x1.fffffcp-1f}};
  for (const Entry& e : e23) EXPECT_EQ(t23[e.i], e.v) << e.i;

  // With 10 bits each entry is the log2 of an interval's midpoint.
  std::vector<float> t10(1024);
  fill_icsi_log_table2(10, t10.data());
  Entry e10[] = {{0, 0x1.713d62p-11f}, {512, 0x1.2bbdcp-1f}, {1023, 0x1.ffd1d2p-1f}};
  for (const Entry& e : e10) EXPECT_EQ(t10[e.i], e.v) << e.i;
}

TEST(FastLogTables, EntriesCloseToExactLog2) {
  for (unsigned int p : {0u, 1u, 10u, 16u}) {
    const size_t n = size_t(1) << p;
    std::vector<float> mid(n), left(n);
    fill_icsi_log_table2(p, mid.data());
    fill_icsi_log_table(static_cast<int>(p), left.data());
    for (size_t i = 0; i < n; ++i) {
      const double step = std::ldexp(1.0, -static_cast<int>(p));
      ASSERT_NEAR(mid[i], std::log2(1.0 + step / 2 + i * step), 2e-7) << p << " " << i;
      ASSERT_NEAR(left[i], std::log2(1.0 + i * step), 2e-7) << p << " " << i;
    }
  }
  // Out-of-range precisions write nothing.
  float guard[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
  fill_icsi_log_table(-1, guard);
  fill_icsi_log_table(24, guard);
  fill_icsi_log_table2(24, guard);
  for (float g : guard) EXPECT_EQ(g, -7.0f);
}

TEST(FastLogTables, FastLogMatchesNaturalLog) {
  ensureTables();
  const double xs[] = {1.0, 2.0, 0.5, 3.7, 1e-30, 1e30, 0.9999999, 1e-6, 123456.789};
  for (double x : xs) {
    const double exact = std::log(static_cast<float>(x));
    EXPECT_NEAR(GlobalRandom::fastLog(static_cast<float>(x)), exact,
                1e-6 * std::max(1.0, std::fabs(exact)))
        << x;
  }
  EXPECT_EQ(GlobalRandom::fastLog(1.0f), 0.0f);
  EXPECT_EQ(GlobalRandom::fastLog(2.0f), GlobalRandom::ln2f);
}

TEST(GlobalRandom, UniformAndLogUniformMoments) {
  const int n = 200000;
  auto g = seeded(31);
  Moments u = moments(n, [&] { return g->uniform(); });
  EXPECT_NEAR(u.mean, 0.5, 5 * std::sqrt(1.0 / 12 / n));
  // Var of the sample variance of U(0,1): (1/80 - 1/144)/n.
  EXPECT_NEAR(u.var, 1.0 / 12, 5 * std::sqrt((1.0 / 80 - 1.0 / 144) / n));

  // -log-uniform is exponential of mean 1: mean 1, variance 1, and the
  // variance of the sample variance is (mu4 - 1)/n = 8/n.
  Moments e = moments(n, [&] { return -static_cast<double>(g->logUniform()); });
  EXPECT_NEAR(e.mean, 1.0, 5 * std::sqrt(1.0 / n));
  EXPECT_NEAR(e.var, 1.0, 5 * std::sqrt(8.0 / n));
}

TEST(Poisson, MomentsAndProbabilitiesAgreeWithTheory) {
  const int n = 100000;
  for (double lambda : {0.3, 2.5, 11.9, 12.0, 40.0, 1000.0, 1e6}) {
    auto g = seeded(1000 + static_cast<long>(lambda * 10));
    std::vector<double> draws(n);
    for (double& d : draws) {
      d = g->PoissonDistributionValue(lambda);
      ASSERT_GE(d, 0.0);
      ASSERT_EQ(d, std::floor(d));
    }
    size_t i = 0;
    Moments m = moments(n, [&] { return draws[i++]; });
    EXPECT_NEAR(m.mean, lambda, 5 * std::sqrt(lambda / n)) << lambda;
    // Var of the sample variance of a Poisson: (lambda + 2 lambda^2)/n.
    EXPECT_NEAR(m.var, lambda, 5 * std::sqrt((lambda + 2 * lambda * lambda) / n)) << lambda;

    // Frequencies of a few values around the mean against the probability
    // mass function.
    const double sd = std::sqrt(lambda);
    for (double k :
         {std::floor(lambda), std::floor(lambda + sd), std::floor(std::max(0.0, lambda - sd))}) {
      const double p = std::exp(k * std::log(lambda) - lambda - std::lgamma(k + 1));
      double count = 0;
      for (double d : draws) count += (d == k);
      EXPECT_NEAR(count / n, p, 5 * std::sqrt(p * (1 - p) / n)) << lambda << " k=" << k;
    }
  }
}

TEST(Poisson, ZeroAndInvalidMeansReturnZeroAfterOneUniform) {
  const double means[] = {0.0,
                          -0.0,
                          -1.0,
                          -1e300,
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (double mean : means) {
    auto g = seeded(3);
    const int before = g->ranIndex;
    EXPECT_EQ(g->PoissonDistributionValue(mean), 0.0) << mean;
    EXPECT_EQ(g->ranIndex, before + 1) << mean;
  }
  // At the end of a block the one uniform comes from a refill.
  auto g = seeded(3);
  g->ranIndex = RAN_BUFFER_SIZE;
  EXPECT_EQ(g->PoissonDistributionValue(0.0), 0.0);
  EXPECT_EQ(g->ranIndex, 1);
}

TEST(Poisson, CacheIsKeptForTheSameMean) {
  auto g = seeded(8);
  g->PoissonDistributionValue(3.0);
  EXPECT_EQ(g->poissonLastMean, 3.0);
  EXPECT_EQ(g->poissonG, std::exp(-3.0));
  // A tampered cache is used as is while the mean stays the same: with a
  // threshold above 1 the first product of uniforms is accepted.
  g->poissonG = 2.0;
  const int before = g->ranIndex;
  EXPECT_EQ(g->PoissonDistributionValue(3.0), 0.0);
  EXPECT_EQ(g->ranIndex, before + 1);
  // A new mean recomputes it.
  g->PoissonDistributionValue(4.0);
  EXPECT_EQ(g->poissonG, std::exp(-4.0));
  // An invalid mean leaves the cache as it was.
  g->PoissonDistributionValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(g->poissonLastMean, 4.0);

  // A mean of exactly 12 takes the rejection branch.
  g->PoissonDistributionValue(12.0);
  EXPECT_EQ(g->poissonLastMean, 12.0);
  EXPECT_EQ(g->poissonSqrt2Mean, std::sqrt(24.0));
  EXPECT_EQ(g->poissonLogMean, std::log(12.0));
  EXPECT_EQ(g->poissonG, 12.0 * std::log(12.0) - gammln(13.0));
}

TEST(Poisson, DrawOrderOfBothMethods) {
  // Below a mean of 12 a draw multiplies uniforms until the product falls
  // to exp(-mean): a result k takes exactly k + 1 uniforms.
  {
    auto g = seeded(21);
    for (int i = 0; i < 3000; ++i) {
      const double mean = 0.5 + (i % 23) * 0.5;  // 0.5 .. 11.5, changing every draw
      const long before = g->ranIndex;
      const double k = g->PoissonDistributionValue(mean);
      long used = g->ranIndex - before;
      if (used <= 0) used += RAN_BUFFER_SIZE;  // a refill on the way
      ASSERT_EQ(used, static_cast<long>(k) + 1) << "draw " << i << " mean " << mean;
    }
  }
  // From 12 on: each trial takes a uniform for the tangent (again while the
  // candidate is negative), then one uniform for the acceptance test.
  auto g = seeded(22);
  auto ref = seeded(22);
  for (int i = 0; i < 2000; ++i) {
    const double mean = (i % 4 == 0) ? 12.0 : (i % 4 == 1 ? 14.5 : (i % 4 == 2 ? 80.0 : 2500.0));
    const double sq = std::sqrt(2.0 * mean), lm = std::log(mean);
    const double gcache = mean * lm - gammln(mean + 1.0);
    double k, y;
    for (;;) {
      do {
        y = std::tan(3.141592654 * ref->uniform());
        k = sq * y + mean;
      } while (k < 0.0);
      k = std::floor(k);
      const double t = 0.9 * (1.0 + y * y) * std::exp(k * lm - gammln(k + 1.0) - gcache);
      if (ref->uniform() <= t) break;
    }
    ASSERT_EQ(g->PoissonDistributionValue(mean), k) << "draw " << i;
    ASSERT_EQ(g->ranIndex, ref->ranIndex) << "draw " << i;
  }
}

TEST(Poisson, SameSeedSameDraws) {
  auto a = seeded(55), b = seeded(55);
  for (int i = 0; i < 5000; ++i) {
    const double mean = (i % 3 == 0) ? 0.7 : (i % 3 == 1 ? 15.0 : 300.0);
    ASSERT_EQ(a->PoissonDistributionValue(mean), b->PoissonDistributionValue(mean));
  }
  EXPECT_EQ(a->ranIndex, b->ranIndex);
  EXPECT_EQ(a->s0, b->s0);
}

TEST(Gammln, MatchesLogGamma) {
  for (double x : {0.5, 1.0, 2.0, 3.5, 12.0, 13.0, 100.0, 1e6}) {
    const double exact = std::lgamma(x);
    EXPECT_NEAR(gammln(x), exact, 1e-9 * std::max(1.0, std::fabs(exact))) << x;
  }
}

TEST(LookUpTables, GeneratorsLeaveTablesReleaseIsExplicitAndRepeatable) {
  ensureTables();
  {
    auto a = seeded(1);
    auto b = seeded(2);
  }  // destroying generators must not touch the shared tables
  ASSERT_NE(GlobalRandom::LOOKUP_TABLE2, nullptr);
  ASSERT_NE(GlobalRandom::LOOKUP_TABLE23, nullptr);
  EXPECT_EQ(GlobalRandom::fastLog(2.0f), GlobalRandom::ln2f);

  GlobalRandom::releaseLookUpTables();
  EXPECT_EQ(GlobalRandom::LOOKUP_TABLE2, nullptr);
  EXPECT_EQ(GlobalRandom::LOOKUP_TABLE23, nullptr);
  EXPECT_EQ(GlobalRandom::lookUpTable2Bits(), 0u);
  GlobalRandom::releaseLookUpTables();  // a second release is harmless

  // Without tables a generator builds none and draws the same values, and
  // fastLog gives the table's values.
  GlobalRandom g;
  g.InitializeGenerator(42);
  EXPECT_EQ(GlobalRandom::LOOKUP_TABLE2, nullptr);
  EXPECT_EQ(GlobalRandom::LOOKUP_TABLE23, nullptr);
  EXPECT_EQ(g.logUniform(), kFirstLogOfSeed42);
  const float xs[] = {1e-30f, 0.001f, 0.5f, 0.7071f, 1.0f, 1.5f, 2.0f, 3.14159f, 1e6f, 3e38f};
  float withoutTables[10];
  for (int i = 0; i < 10; ++i) withoutTables[i] = GlobalRandom::fastLog(xs[i]);
  ensureTables();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(withoutTables[i], GlobalRandom::fastLog(xs[i])) << xs[i];
}

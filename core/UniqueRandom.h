// The simulation's random-number generator: an xoroshiro128+ state that
// produces uniforms and logarithms of uniforms in blocks of RAN_BUFFER_SIZE,
// plus Poisson deviates.  Every batch of simulations owns one generator, so
// the draws of a run depend only on the seed and the batch count.
//
// Buffer protocol (the engines may read the buffers inline, as uniform() and
// logUniform() do): when the index equals RAN_BUFFER_SIZE the buffer is
// refilled from the state, then the entry at the index is taken and the index
// advances.  Both buffers draw from the one state, so the order in which they
// run out decides which numbers each receives.
#ifndef BRM_CORE_UNIQUERANDOM_H
#define BRM_CORE_UNIQUERANDOM_H

#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/icsilog.h"

constexpr int RAN_BUFFER_SIZE = 10000;

// ln Gamma(x) for x > 0 (Lanczos approximation).
double gammln(double x);

// One splitmix64 step: advances x by the golden-ratio increment and returns
// its mix.  Seeds the generator state.
uint64_t splitMix64(uint64_t& x);

// The splitmix64 finaliser: a bijection of 64-bit words in which every input
// bit changes about half of the output bits.
uint64_t mix64(uint64_t z);

// Streams of draws of a run.  The entry's own generator is stream 0 and the
// generator of batch b is stream 1 + b.
constexpr uint64_t ENTRY_STREAM = 0;
inline uint64_t batchStream(int b) { return 1u + static_cast<uint64_t>(b); }

// Seed of the generator of one stream of the run with seed runSeed.  The run
// seed and the stream index are each mixed before they meet and the sum is
// mixed again, so runs with nearby seeds (s and s + 1, s and s + 1000, s and
// s + the batch count) never hand one run's batch the seed of another run's
// batch: within a run the seeds of the streams are all different (both mixes
// are bijections), and across runs two seeds meet only by a 64-bit accident.
uint64_t streamSeed(uint64_t runSeed, uint64_t stream);

class GlobalRandom {
 public:
  double ranNums[RAN_BUFFER_SIZE];    // uniforms in [0, 1] of the current block
  float logRanNums[RAN_BUFFER_SIZE];  // natural logs of uniforms (<= ~0)
  int32_t ranIndex;                   // next unread entry of ranNums
  int32_t logRanIndex;                // next unread entry of logRanNums
  uint64_t s0, s1;                    // xoroshiro128+ state
  double poissonSqrt2Mean;            // Poisson cache: sqrt(2 mean), mean >= 12
  double poissonLogMean;              // Poisson cache: ln(mean), mean >= 12
  double poissonG;                    // exp(-mean), or mean ln(mean) - gammln(mean+1)
  double poissonLastMean;             // mean the cache holds (-1: none)
  // A generator whose seeding waits for its first use (seedWhenUsed): the
  // seed it will be seeded with.
  bool seedPending;
  long pendingSeed;

  // Fast-log tables shared by every generator.  LOOKUP_TABLE2 has
  // 2^logPrecision entries and serves the log-uniform buffer; LOOKUP_TABLE23
  // has 2^23 entries and serves the engines' fast logarithm (fastLog).
  static float* LOOKUP_TABLE2;
  static float* LOOKUP_TABLE23;
  static unsigned int logPrecision;  // bits of LOOKUP_TABLE2 wanted (10..23)
  // Starting value of logPrecision: the largest table.
  static constexpr unsigned int defaultLogPrecision = 23;

  static constexpr float ln2f = 0.693147182464599609375f;
  static constexpr float logOffset = -44.361419677734375f;  // -64 ln2f
  static constexpr double twoPowMinus64 = 0x1p-64;

  // The creator's set-up: state and Poisson caches zero, no cached mean,
  // both buffers exhausted.  Seed with InitializeGenerator before use.
  GlobalRandom();
  // Leaves the shared tables alone: they are released once, at shut-down,
  // by releaseLookUpTables().
  ~GlobalRandom() = default;
  GlobalRandom(const GlobalRandom&) = delete;
  GlobalRandom& operator=(const GlobalRandom&) = delete;

  // State from the seed (seedState); one step discarded; uniforms filled,
  // then log-uniforms.
  void InitializeGenerator(long seed);
  // The seed is kept and the generator is seeded with it (InitializeGenerator)
  // when its batch starts (seedIfPending), or at the latest when either
  // buffer is first read: the draws are those of a generator seeded at
  // once, and a generator that no batch uses costs nothing. Its state must
  // not be read (nextRaw) before it is seeded.
  void seedWhenUsed(long seed);
  // Seeds a generator whose seeding waits; nothing otherwise.
  void seedIfPending() {
    if (seedPending) InitializeGenerator(pendingSeed);
  }
  // s0 and s1 = the first two splitmix64 outputs of the seed (taken as a
  // 64-bit value).
  void seedState(long seed);
  void updateRanNums();     // refill all uniforms; ranIndex = 0
  void updateLogRanNums();  // refill all log-uniforms; logRanIndex = 0
  double PoissonDistributionValue(double mean);

  // Allocates the missing tables (re-allocating LOOKUP_TABLE2 when
  // logPrecision asks for another size) and fills both.  Call on the main
  // thread before any generator is seeded or any parallel region starts.
  // Nothing needs them: the generators and fastLog compute the entries they
  // use with the function that fills the tables; they cost 2 x 32 MiB.
  static void initializeLookUpTables();
  // Releases both tables and nulls the pointers; safe to call repeatedly.
  static void releaseLookUpTables();
  // Number of bits of the table LOOKUP_TABLE2 currently holds.
  static unsigned int lookUpTable2Bits();

  // One xoroshiro128+ step: returns s0 + s1 (mod 2^64), then advances.
  inline uint64_t nextRaw() {
    assert(!seedPending && "a generator is seeded before its state is read");
    const uint64_t a = s0;
    uint64_t b = s1;
    const uint64_t out = a + b;
    b ^= a;
    s0 = rotl(a, 55) ^ b ^ (b << 14);
    s1 = rotl(b, 36);
    return out;
  }

  // Next buffered uniform in [0, 1] (may be exactly 1.0).
  inline double uniform() {
    if (ranIndex == RAN_BUFFER_SIZE) updateRanNums();
    return ranNums[ranIndex++];
  }

  // Next buffered natural logarithm of a uniform.
  inline float logUniform() {
    if (logRanIndex == RAN_BUFFER_SIZE) updateLogRanNums();
    return logRanNums[logRanIndex++];
  }

  // Random index in [0, k) from one uniform: floor(u * k), with the rare
  // u == 1.0 mapped to k - 1.  k must be at least 1 (returns 0 otherwise,
  // still consuming the uniform).
  inline int randIndex(int k) {
    const double u = uniform();
    if (k <= 0) return 0;
    const int i = static_cast<int>(u * k);
    return i < k ? i : k - 1;
  }

  // Fast natural logarithm of a positive number from LOOKUP_TABLE23:
  // (exponent + table[fraction]) * ln2f in single precision.  Without the
  // table (a run builds it only when asked) the entry is computed by the
  // function that fills the table, so the value is the same.
  static inline float fastLog(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFFu) - 127);
    const uint32_t fraction = bits & 0x7FFFFFu;
    const float entry = LOOKUP_TABLE23 != nullptr
                            ? LOOKUP_TABLE23[fraction]
                            : icsiLog2TableEntry(0x1p-24f, 0x1p-23f, fraction);
    return (e + entry) * ln2f;
  }

 private:
  static inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
};

// A log-uniform as the draw of an exponential waiting time (the waiting time
// is -g divided by the rate): never above 0, so that a coarse logarithm table
// cannot give a negative waiting time.
inline float logUniformDraw(GlobalRandom& rg) {
  const float g = rg.logUniform();
  return g > 0.0f ? 0.0f : g;
}

#endif

#include "core/UniqueRandom.h"

#include <cmath>
#include <mutex>

#include "core/icsilog.h"

float* GlobalRandom::LOOKUP_TABLE2 = nullptr;
float* GlobalRandom::LOOKUP_TABLE23 = nullptr;
unsigned int GlobalRandom::logPrecision = GlobalRandom::defaultLogPrecision;

namespace {
// Bits of the table LOOKUP_TABLE2 was allocated and filled with; the refill
// of the log-uniforms shifts by 23 minus this value, so it always matches the
// table actually held even if logPrecision changes afterwards.
unsigned int table2Bits = 0;
std::mutex tableMutex;

// A 64-bit unsigned integer converted as the compiler converts it (with its
// top bit set: halved with the lowest bit kept as a sticky bit, converted
// as a signed integer, doubled), without the branch on the top bit that a
// random number takes the wrong way half of the time.  `top` is the top bit;
// the value to convert as signed is returned, the caller doubles (exactly:
// a power of two) when top is 1.
inline int64_t halvedWhenTopBitSet(uint64_t x, uint64_t& top) {
  top = x >> 63;
  return static_cast<int64_t>((x >> top) | (x & top));
}
}  // namespace

double gammln(double x) {
  const double ser = 1.000000000190015 + 76.18009172947146 / (x + 1.0) -
                     86.50532032941677 / (x + 2.0) + 24.01409824083091 / (x + 3.0) -
                     1.231739572450155 / (x + 4.0) + 0.1208650973866179e-2 / (x + 5.0) -
                     0.5395239384953e-5 / (x + 6.0);
  return (x + 0.5) * std::log(x + 5.5) - (x + 5.5) + std::log(2.5066282746310005 * ser / x);
}

GlobalRandom::GlobalRandom()
    : ranNums(),
      logRanNums(),
      ranIndex(RAN_BUFFER_SIZE),
      logRanIndex(RAN_BUFFER_SIZE),
      s0(0),
      s1(0),
      poissonSqrt2Mean(0.0),
      poissonLogMean(0.0),
      poissonG(0.0),
      poissonLastMean(-1.0),
      seedPending(false),
      pendingSeed(0) {}

uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

uint64_t splitMix64(uint64_t& x) { return mix64(x += 0x9e3779b97f4a7c15u); }

uint64_t streamSeed(uint64_t runSeed, uint64_t stream) {
  // The odd constants keep the two inputs apart before their mixes: seed 0
  // and stream 0 do not start from the fixed point 0 of mix64.
  const uint64_t seedPart = mix64(runSeed + 0x9e3779b97f4a7c15u);
  const uint64_t streamPart = mix64((stream + 1u) * 0xd1b54a32d192ed03u);
  return mix64(seedPart ^ streamPart);
}

void GlobalRandom::seedState(long seed) {
  // Nearby seeds must give unrelated streams: xoroshiro128+ started from
  // states that differ in a few low bits gives first outputs nearly linear
  // in the seed.  Two consecutive
  // splitmix64 outputs scatter the seed over both words; they are never both
  // zero.
  seedPending = false;
  uint64_t x = static_cast<uint64_t>(seed);
  s0 = splitMix64(x);
  s1 = splitMix64(x);
}

void GlobalRandom::InitializeGenerator(long seed) {
  seedState(seed);
  (void)nextRaw();
  updateRanNums();
  updateLogRanNums();
}

void GlobalRandom::seedWhenUsed(long seed) {
  s0 = s1 = 0;
  ranIndex = logRanIndex = RAN_BUFFER_SIZE;
  seedPending = true;
  pendingSeed = seed;
}

void GlobalRandom::updateRanNums() {
  // Both buffers of a generator whose seeding waits read as exhausted: the
  // first read of either seeds it, which fills both.
  if (seedPending) {
    InitializeGenerator(pendingSeed);
    return;
  }
  // static_cast<double>(x) * 2^-64, the doubling of a halved x folded into
  // the scale (both exact).
  const double scale[2] = {twoPowMinus64, 2 * twoPowMinus64};
  for (int i = 0; i < RAN_BUFFER_SIZE; ++i) {
    uint64_t top;
    const int64_t y = halvedWhenTopBitSet(nextRaw(), top);
    ranNums[i] = static_cast<double>(y) * scale[top];
  }
  ranIndex = 0;
}

void GlobalRandom::updateLogRanNums() {
  if (seedPending) {
    InitializeGenerator(pendingSeed);
    return;
  }
  // Each table entry is computed where it is needed, by the very function
  // that fills the table, so the values are those of the lookup: a lookup
  // at a random place of a table of up to 32 MiB misses the caches and costs
  // several times more than the logarithm itself.  The table need not exist:
  // its precision is that of the table held, else the one asked for.
  const unsigned int bits = LOOKUP_TABLE2 != nullptr ? table2Bits
                            : logPrecision > 23      ? 23u
                                                     : logPrecision;
  const unsigned int shift = 23u - bits;
  const float halfStep = std::ldexp(1.0f, -static_cast<int>(bits) - 1);
  const float step = std::ldexp(1.0f, -static_cast<int>(bits));
  for (int i = 0; i < RAN_BUFFER_SIZE; ++i) {
    // The exponent and fraction of static_cast<float>(x): those of the
    // halved x, the exponent one higher when it was halved.
    uint64_t top;
    const float f = static_cast<float>(halvedWhenTopBitSet(nextRaw(), top));
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const float e =
        static_cast<float>(static_cast<int>((bits >> 23) & 0xFFu) - 127 + static_cast<int>(top));
    logRanNums[i] = (e + icsiLog2TableEntry(halfStep, step, (bits & 0x7FFFFFu) >> shift)) * ln2f;
  }
  for (int i = 0; i < RAN_BUFFER_SIZE; ++i) logRanNums[i] += logOffset;
  logRanIndex = 0;
}

double GlobalRandom::PoissonDistributionValue(double mean) {
  // A mean that is not a finite non-negative number is treated as 0: one
  // uniform, result 0 (the rejection loop would never end on NaN or +inf).
  if (!(mean >= 0.0) || std::isinf(mean)) {
    (void)uniform();
    return 0.0;
  }
  if (mean < 12.0) {
    if (mean != poissonLastMean) {
      poissonLastMean = mean;
      poissonG = std::exp(-mean);
    }
    double k = -1.0;
    double t = 1.0;
    do {
      t *= uniform();
      k += 1.0;
    } while (t > poissonG);
    return k;
  }
  if (mean != poissonLastMean) {
    poissonLastMean = mean;
    poissonSqrt2Mean = std::sqrt(2.0 * mean);
    poissonLogMean = std::log(mean);
    poissonG = mean * poissonLogMean - gammln(mean + 1.0);
  }
  double k, t, y;
  do {
    do {
      y = std::tan(3.141592654 * uniform());
      k = poissonSqrt2Mean * y + mean;
    } while (k < 0.0);
    k = std::floor(k);
    t = 0.9 * (1.0 + y * y) * std::exp(k * poissonLogMean - gammln(k + 1.0) - poissonG);
  } while (uniform() > t);
  return k;
}

void GlobalRandom::initializeLookUpTables() {
  std::lock_guard<std::mutex> lock(tableMutex);
  const unsigned int bits = logPrecision > 23 ? 23u : logPrecision;
  if (LOOKUP_TABLE2 != nullptr && table2Bits != bits) {
    delete[] LOOKUP_TABLE2;
    LOOKUP_TABLE2 = nullptr;
  }
  if (LOOKUP_TABLE2 == nullptr) LOOKUP_TABLE2 = new float[size_t(1) << bits];
  table2Bits = bits;
  fill_icsi_log_table2(bits, LOOKUP_TABLE2);
  if (LOOKUP_TABLE23 == nullptr) LOOKUP_TABLE23 = new float[size_t(1) << 23];
  fill_icsi_log_table2(23, LOOKUP_TABLE23);
}

void GlobalRandom::releaseLookUpTables() {
  std::lock_guard<std::mutex> lock(tableMutex);
  delete[] LOOKUP_TABLE2;
  LOOKUP_TABLE2 = nullptr;
  delete[] LOOKUP_TABLE23;
  LOOKUP_TABLE23 = nullptr;
  table2Bits = 0;
}

unsigned int GlobalRandom::lookUpTable2Bits() { return LOOKUP_TABLE2 != nullptr ? table2Bits : 0u; }

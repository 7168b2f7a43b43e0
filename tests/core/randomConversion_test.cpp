// The buffers of uniforms and log-uniforms hold exactly what the plain
// conversions of the raw outputs give (static_cast<double> and
// static_cast<float> of the unsigned 64-bit words): over a whole refill,
// about half of whose words have the top bit set, and for words at the
// edges of the conversions (top bit, rounding to the next power of two,
// ties of the rounding).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/UniqueRandom.h"
#include "core/icsilog.h"

namespace {

double plainUniform(uint64_t raw) { return static_cast<double>(raw) * GlobalRandom::twoPowMinus64; }

// The log-uniform of a raw word, from the float conversion of the word
// itself, as the refill defines it.
float plainLogUniform(uint64_t raw) {
  const unsigned int bits = GlobalRandom::LOOKUP_TABLE2 != nullptr ? GlobalRandom::lookUpTable2Bits()
                            : GlobalRandom::logPrecision > 23      ? 23u
                                                                   : GlobalRandom::logPrecision;
  const unsigned int shift = 23u - bits;
  const float halfStep = std::ldexp(1.0f, -static_cast<int>(bits) - 1);
  const float step = std::ldexp(1.0f, -static_cast<int>(bits));
  const float f = static_cast<float>(raw);
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  const float e = static_cast<float>(static_cast<int>((w >> 23) & 0xFFu) - 127);
  float v = (e + icsiLog2TableEntry(halfStep, step, (w & 0x7FFFFFu) >> shift)) * GlobalRandom::ln2f;
  v += GlobalRandom::logOffset;
  return v;
}

std::unique_ptr<GlobalRandom> withState(uint64_t s0, uint64_t s1) {
  auto g = std::make_unique<GlobalRandom>();
  g->s0 = s0;
  g->s1 = s1;
  g->seedPending = false;
  return g;
}

}  // namespace

TEST(RandomConversion, WholeRefillsMatchThePlainConversions) {
  for (uint64_t seed : {1ull, 0x9e3779b97f4a7c15ull, 0xffffffffffffffffull}) {
    SCOPED_TRACE(seed);
    uint64_t x = seed;
    const uint64_t s0 = splitMix64(x), s1 = splitMix64(x);
    auto ref = withState(s0, s1);
    auto uni = withState(s0, s1);
    auto logs = withState(s0, s1);
    uni->updateRanNums();
    logs->updateLogRanNums();
    int topSet = 0, wrongUniform = 0, wrongLog = 0;
    for (int i = 0; i < RAN_BUFFER_SIZE; ++i) {
      const uint64_t raw = ref->nextRaw();
      topSet += static_cast<int>(raw >> 63);
      if (uni->ranNums[i] != plainUniform(raw)) ++wrongUniform;
      if (logs->logRanNums[i] != plainLogUniform(raw)) ++wrongLog;
    }
    EXPECT_EQ(wrongUniform, 0);
    EXPECT_EQ(wrongLog, 0);
    // Both halves of the conversion were taken many times.
    EXPECT_GT(topSet, RAN_BUFFER_SIZE / 3);
    EXPECT_LT(topSet, 2 * RAN_BUFFER_SIZE / 3);
    EXPECT_EQ(uni->s0, ref->s0);
    EXPECT_EQ(logs->s1, ref->s1);
  }
}

TEST(RandomConversion, EdgeWordsMatchThePlainConversions) {
  const uint64_t top = 1ull << 63;
  const uint64_t edges[] = {
      0,
      1,
      top - 1,                // rounds up to 2^63
      top,                    // the smallest word with the top bit
      top + 1,                // its sticky lowest bit
      top + (1ull << 10),     // a tie of the double rounding (53 bits)
      top + (1ull << 10) + 1, // just above the tie
      top + (3ull << 10),     // a tie that rounds to even upwards
      top + (1ull << 39),     // a tie of the float rounding (24 bits)
      top + (1ull << 39) + 1,
      0xffffffffffffffffull,  // rounds up to 2^64: a uniform of 1
      0xfffffffffffff800ull,  // the largest double below 2^64
      (1ull << 62) + (1ull << 9),
  };
  for (uint64_t raw : edges) {
    SCOPED_TRACE(raw);
    // s1 = 0: the first output is s0 itself.
    auto uni = withState(raw, 0);
    auto logs = withState(raw, 0);
    uni->updateRanNums();
    logs->updateLogRanNums();
    EXPECT_EQ(uni->ranNums[0], plainUniform(raw));
    EXPECT_EQ(logs->logRanNums[0], plainLogUniform(raw));
  }
  auto one = withState(0xffffffffffffffffull, 0);
  one->updateRanNums();
  EXPECT_EQ(one->ranNums[0], 1.0);
}

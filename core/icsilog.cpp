/*
 * Fills the fast-log tables in two ways. fill_icsi_log_table2 takes every entry from
 * icsiLog2TableEntry, so it agrees with any other use of that function. fill_icsi_log_table walks
 * the bit pattern of 1.0f upward instead.
 */
#include "core/icsilog.h"

#include <cmath>
#include <cstdint>
#include <cstring>

void fill_icsi_log_table2(unsigned int p, float* t) {
  if (p > 23 || t == nullptr) return;
  const float halfStep = std::ldexp(1.0f, -static_cast<int>(p) - 1);
  const float step = std::ldexp(1.0f, -static_cast<int>(p));
  const uint32_t n = 1u << p;
  for (uint32_t i = 0; i < n; ++i) t[i] = icsiLog2TableEntry(halfStep, step, i);
}

void fill_icsi_log_table(int p, float* t) {
  if (p < 0 || p > 23 || t == nullptr) return;
  // Adding 2^(23-p) to the fraction bits raises the value by 2^-p. For p = 3 the step is 0x100000,
  // giving 1, 1.125, 1.25 and so on.
  const uint32_t increment = 1u << (23 - p);
  const uint32_t n = 1u << p;
  uint32_t bits = 0x3F800000u;  // 1.0f
  for (uint32_t i = 0; i < n; ++i) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    t[i] = std::log(x) * ICSI_LOG2_FACTOR;
    bits += increment;
  }
}

// Table-driven fast logarithm.
//
// A table of 2^p entries holds log2 of the mantissa of a single-precision
// number, indexed by the top p bits of its 23-bit fraction field.  The log of
// a positive float x is then (exponent(x) + table[fraction(x) >> (23 - p)])
// times ln 2, all in single precision.
#ifndef BRM_CORE_ICSILOG_H
#define BRM_CORE_ICSILOG_H

#include <cmath>
#include <cstdint>

// Single-precision value of 1/ln 2 used to turn natural logs into log2.
constexpr float ICSI_LOG2_FACTOR = 1.4426950216293335f;

// Entry i of the table of 2^p entries (see fill_icsi_log_table2), with
// halfStep = 2^-(p+1) and step = 2^-p: log2 of x_i = (1 + halfStep) + i step,
// every operation in single precision.  The table is filled with this
// function, so anything that computes an entry with it gets the table's value.
inline float icsiLog2TableEntry(float halfStep, float step, uint32_t i) {
  const float x = (1.0f + halfStep) + static_cast<float>(i) * step;
  return std::log(x) * ICSI_LOG2_FACTOR;
}

// Fills t[0 .. 2^p - 1] with the log2 of the midpoint of each of the 2^p
// equal intervals of [1, 2): x_i = 1 + 2^-(p+1) + i * 2^-p, built in single
// precision left to right (for p = 23 the half step is lost and
// x_i = 1 + i * 2^-23), and t[i] = logf(x_i) * ICSI_LOG2_FACTOR in single
// precision.  p must lie in 0..23; other values leave t untouched.
void fill_icsi_log_table2(unsigned int p, float* t);

// Fills t[0 .. 2^p - 1] with log2 of the left ends of the intervals,
// 1 + i * 2^-p, stepping the argument by adding 2^(23-p) to the bit pattern
// of 1.0f.  p must lie in 0..23; other values leave t untouched.
void fill_icsi_log_table(int p, float* t);

#endif

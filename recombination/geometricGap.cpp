// Length of a segment between recombinations along a DNA block.
#include <cmath>

#include "recombination/chromosomeWalk.h"

SegmentEnd geometricGap(double logU, double l, int64_t left) {
  const SegmentEnd rest{left, 0.0};  // no recombination before the block ends
  if (left <= 1 || !(l > 0.0)) return rest;
  if (logU > 0.0) logU = 0.0;
  // Distance, in site intervals, from the segment's first site to its first
  // recombination: exponential of rate l.
  const double x = -logU / l;
  if (!(x < static_cast<double>(left - 1))) return rest;  // beyond the block, or not finite
  const double before = std::floor(x);
  return SegmentEnd{static_cast<int64_t>(before) + 1, 1.0 - (x - before)};
}

// Length of a segment between recombinations along a DNA block.
#include <cmath>

#include "recombination/chromosomeWalk.h"

int64_t geometricGap(double logU, double l, int64_t left) {
  if (left <= 1) return left;
  if (!(l > 0.0)) return left;
  const double lnKeep = std::log1p(-l);  // < 0 for 0 < l < 1
  if (!(lnKeep < 0.0)) return left;
  if (logU > 0.0) logU = 0.0;
  const double sites = std::floor(logU / lnKeep) + 1.0;  // >= 1
  if (!(sites < static_cast<double>(left))) return left;
  return static_cast<int64_t>(sites);
}

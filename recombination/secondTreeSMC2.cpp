// Discarded branches of the --SMC2 replay: which one a recombinant meets and
// whether it joins it.
#include <cmath>

#include "coalescent/genealgy.h"
#include "recombination/secondTree.h"

// Counts 2, 1 and 3 with weightSum 6 and u 0.5 give k = 3: the running sums 2 and 3 do not exceed
// it, 6 does, so slot 2 is returned.
int pickDiscardedBranch(TNodeArray const& smc2List, double weightSum, double u) {
  const int s = smc2List.numItems();
  if (s <= 0) return -1;
  const double k = std::floor(weightSum * u);
  double running = 0;
  int lastPositive = -1;
  for (int i = 0; i < s; ++i) {
    const int g = smc2List.items[i]->discardCount;
    // A zero count adds no weight, so such an entry is passed over.
    if (g <= 0) continue;
    lastPositive = i;
    running += g;
    if (running > k) return i;
  }
  return lastPositive >= 0 ? lastPositive : s - 1;
}

bool acceptsDiscardedJoin(int g, double lastCutTime, double t, double sizeCT, double u) {
  if (g <= 1) return true;
  // With g = 2 and t - lastCutTime equal to sizeCT, keep = 0.5·e^-1 ≈ 0.184, so the join is
  // accepted when u < 0.816.
  const double keep = (static_cast<double>(g - 1) / g) * std::exp((lastCutTime - t) / sizeCT);
  return u < 1.0 - keep;
}

double smc2CoalescingPairs(int nr, int m, double W) {
  return 0.5 * nr * (nr - 1) + static_cast<double>(nr) * m + nr * W;
}

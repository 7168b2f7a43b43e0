// A reference for the second tree of the two-locus path, written apart from
// the engine: the ancestry of two sites of n genes, backward in time, in one
// deme of constant size, with its own generator.
//
// A lineage carries site 1, site 2 or both. A lineage that carries both
// splits by recombination at rate rho / 2 into one that carries site 1 and
// one that carries site 2; every pair of lineages coalesces at rate 1. Under
// the exact two-locus graph every pair may coalesce; under the strict SMC
// only pairs that carry a site in common (a lineage of site 1 alone never
// meets one of site 2 alone). Once a site has found its common ancestor the
// lineages drop it. The state is the three counts, which is all the rates
// depend on.
//
// Time is in units of N generations (N gene copies, a pair coalescing at rate
// 1 / N per generation) and rho = 2 N r, r the recombination rate between the
// sites per generation. For two genes the correlation of the tree lengths at
// the two sites is known: (rho + 18) / (rho^2 + 13 rho + 18) under the exact
// graph, 1 / (1 + rho) under the strict SMC.
#ifndef BRM_TESTS_RECOMBINATION_TWOLOCUSGRAPH_H
#define BRM_TESTS_RECOMBINATION_TWOLOCUSGRAPH_H

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace rectest {

enum class TwoLocusGraphModel { ExactGraph, StrictSMC };

// The total branch lengths of the trees of site 1 and site 2.
inline std::pair<double, double> twoLocusTreeLengths(int n, double rho, TwoLocusGraphModel model,
                                                     std::mt19937_64& g) {
  std::exponential_distribution<double> exponential(1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // both: lineages of both sites; one, two: of site 1 alone, of site 2 alone.
  double both = n, one = 0, two = 0, L1 = 0, L2 = 0;
  auto site1Open = [&] { return both + one > 1; };
  auto site2Open = [&] { return both + two > 1; };
  while (site1Open() || site2Open()) {
    const bool open1 = site1Open(), open2 = site2Open();
    const double rates[7] = {
        open1 && open2 ? both * rho / 2 : 0.0,                             // recombination
        both * (both - 1) / 2,                                             // both + both
        both * one,                                                        // both + site 1
        both * two,                                                        // both + site 2
        one * (one - 1) / 2,                                               // site 1 + site 1
        two * (two - 1) / 2,                                               // site 2 + site 2
        model == TwoLocusGraphModel::ExactGraph ? one * two : 0.0};             // site 1 + site 2
    double total = 0;
    for (double r : rates) total += r;
    const double dt = exponential(g) / total;
    if (open1) L1 += (both + one) * dt;
    if (open2) L2 += (both + two) * dt;
    double x = uniform(g) * total;
    int event = 0;
    while (event < 6 && (x -= rates[event]) >= 0) ++event;
    switch (event) {
      case 0: both -= 1, one += 1, two += 1; break;
      case 1: both -= 1; break;
      case 2: case 4: one -= 1; break;
      case 3: case 5: two -= 1; break;
      default: one -= 1, two -= 1, both += 1; break;
    }
    // A site whose lineages have met is dropped from the one left.
    if (open1 && !site1Open()) {
      if (both == 1) both = 0, two += 1;
      else one = 0;
    }
    if (open2 && !site2Open()) {
      if (both == 1) both = 0, one += 1;
      else two = 0;
    }
    if (!site1Open()) one = 0;
    if (!site2Open()) two = 0;
  }
  return {L1, L2};
}

// Correlation of pairs of values, and its standard error from the spread of
// the correlations of equal batches (tree lengths are far from normal).
class BatchCorrelation {
 public:
  explicit BatchCorrelation(int perBatch) : perBatch_(perBatch) {}
  void add(double x, double y) {
    all_.add(x, y);
    batch_.add(x, y);
    if (batch_.n == perBatch_) {
      batches_.push_back(batch_.correlation());
      batch_ = Sums();
    }
  }
  double correlation() const { return all_.correlation(); }
  double standardError() const {
    const double k = static_cast<double>(batches_.size());
    double s = 0, ss = 0;
    for (double c : batches_) s += c, ss += c * c;
    const double m = s / k;
    return std::sqrt((ss / k - m * m) / (k - 1));
  }
  double count() const { return all_.n; }

 private:
  struct Sums {
    double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    void add(double a, double b) { n += 1, x += a, y += b, xx += a * a, yy += b * b, xy += a * b; }
    double correlation() const {
      const double mx = x / n, my = y / n;
      return (xy / n - mx * my) / std::sqrt((xx / n - mx * mx) * (yy / n - my * my));
    }
  };
  int perBatch_;
  Sums all_, batch_;
  std::vector<double> batches_;
};

}  // namespace rectest

#endif  // BRM_TESTS_RECOMBINATION_TWOLOCUSGRAPH_H

/*
 * Derives the sample size of each SFS pool from the demes, counts the cells one spectrum set of a
 * layout needs, and turns a total above maxSpectrumCells into a refusal message.
 * spectrumSizeRefusal uses spectrumSetCells, which takes the sizes sfsPoolSizesOf yields; all work
 * in doubles before any allocation.
 */
#include "sfs/spectrumSizes.h"

#include <algorithm>
#include <sstream>

std::vector<int> sfsPoolSizesOf(int numDemes, const int* sampleSizes, const int* pools) {
  std::vector<int> sizes;
  for (int d = 0; sampleSizes != nullptr && pools != nullptr && d < numDemes; ++d) {
    // Demes without genes or without a pool are skipped; pool numbers may leave gaps, which stay
    // 0.
    if (sampleSizes[d] <= 0 || pools[d] < 0) continue;
    if (pools[d] >= static_cast<int>(sizes.size())) sizes.resize(pools[d] + 1, 0);
    sizes[pools[d]] += sampleSizes[d];
  }
  return sizes;
}

double spectrumSetCells(TSpectrumLayout layout, std::vector<int> const& poolSizes) {
  switch (layout) {
    case TSpectrumLayout::PerPoolAndPair: {
      // sum (n_i + 1) cells of the 1D spectra and sum over i > j of
      // (n_i + 1)(n_j + 1) of the 2D ones.
      double sum = 0, squares = 0;
      for (int n : poolSizes) {
        const double cells = static_cast<double>(n) + 1;
        sum += cells;
        squares += cells * cells;
      }
      // The pairwise products come from (sum² − squares)/2: sizes 2 and 3 give cells 3 and 4, sum
      // 7, squares 25, pairs (49−25)/2 = 12, total 19.
      return sum + (sum * sum - squares) / 2;
    }
    case TSpectrumLayout::Pooled: {
      double total = 0;
      for (int n : poolSizes) total += n;
      return total + 1;
    }
    case TSpectrumLayout::Multidimensional: {
      double cells = 1;
      // Sizes 2 and 3 give 3 × 4 = 12 cells.
      for (int n : poolSizes) cells *= static_cast<double>(n) + 1;
      return cells;
    }
  }
  return 0;
}

std::string spectrumSizeRefusal(TSpectrumLayout layout, std::vector<int> const& poolSizes,
                                int numSets, std::string const& option) {
  const double cells = spectrumSetCells(layout, poolSizes) * numSets;
  // An empty string tells the caller the spectra fit.
  if (cells <= maxSpectrumCells) return std::string();
  std::ostringstream msg;
  msg.precision(3);
  msg << "The spectra asked for with " << option << " would hold " << cells << " cells (about "
      << cells * sizeof(double) / 1e9 << " GB) for " << poolSizes.size() << " SFS pools of sizes ";
  // At most eight pool sizes are named, so a long list stays readable.
  const size_t shown = std::min<size_t>(poolSizes.size(), 8);
  for (size_t p = 0; p < shown; ++p) msg << (p ? ", " : "") << poolSizes[p];
  if (shown < poolSizes.size()) msg << ", ...";
  msg << "; the limit is " << maxSpectrumCells << " cells.";
  if (layout == TSpectrumLayout::PerPoolAndPair)
    msg << " Pooled spectra (-P) or fewer SFS pools (\"sfspool\" in the parameter file) "
           "need less memory.";
  return msg.str();
}

// Sizes of the spectrum sets computed before allocation, and the refusal of
// models whose spectra cannot fit in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfs/spectrumSizes.h"

namespace {

TEST(SpectrumSizes, CellsOfEachLayout) {
  struct Case {
    const char* name;
    TSpectrumLayout layout;
    std::vector<int> pools;
    double cells;
  };
  const Case cases[] = {
      // 11 + 21 cells of the 1D spectra, 11 x 21 of the joint one.
      {"two pools", TSpectrumLayout::PerPoolAndPair, {10, 20}, 11 + 21 + 11 * 21},
      {"three pools",
       TSpectrumLayout::PerPoolAndPair,
       {1, 2, 3},
       2 + 3 + 4 + 2 * 3 + 2 * 4 + 3 * 4},
      {"one pool", TSpectrumLayout::PerPoolAndPair, {7}, 8},
      {"pooled", TSpectrumLayout::Pooled, {10, 20, 5}, 36},
      {"multidimensional", TSpectrumLayout::Multidimensional, {2, 3, 4}, 3 * 4 * 5},
      // 1000 pools of 100 genes: 1000 x 101 + 499500 x 101^2 cells (40 GB).
      {"large model", TSpectrumLayout::PerPoolAndPair, std::vector<int>(1000, 100),
       1000.0 * 101 + 499500.0 * 101 * 101},
  };
  for (Case const& c : cases) EXPECT_EQ(spectrumSetCells(c.layout, c.pools), c.cells) << c.name;
}

TEST(SpectrumSizes, PoolSizesSumTheDemesOfEachPool) {
  const int samples[] = {10, 0, 5, 7};
  const int pools[] = {1, 0, 1, -1};
  EXPECT_EQ(sfsPoolSizesOf(4, samples, pools), (std::vector<int>{0, 15}));
}

TEST(SpectrumSizes, RefusalNamesThePoolsAndTheOptionBeyondTheLimit) {
  EXPECT_EQ(spectrumSizeRefusal(TSpectrumLayout::PerPoolAndPair, {100, 100}, 2, "-d"), "");
  // Just above the limit with two sets, within it with one.
  const std::vector<int> pools(1, static_cast<int>(maxSpectrumCells / 2));
  EXPECT_EQ(spectrumSizeRefusal(TSpectrumLayout::Pooled, pools, 1, "-m -P"), "");
  EXPECT_NE(spectrumSizeRefusal(TSpectrumLayout::Pooled, pools, 2, "-d and -m -P"), "");

  const std::string m =
      spectrumSizeRefusal(TSpectrumLayout::PerPoolAndPair, std::vector<int>(1000, 100), 1, "-d");
  EXPECT_NE(m.find("with -d would hold 5.1e+09 cells"), std::string::npos) << m;
  EXPECT_NE(m.find("for 1000 SFS pools of sizes 100, 100"), std::string::npos) << m;
  EXPECT_NE(m.find("the limit is 1e+08 cells"), std::string::npos) << m;
}

}  // namespace

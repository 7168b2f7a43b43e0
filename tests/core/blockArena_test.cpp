#include "core/blockArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(BlockArena, BlocksAreAlignedDisjointAndReusedAfterClear) {
  TBlockArena arena;
  std::vector<char*> blocks;
  // Sizes that cross the first chunks and one beyond the largest chunk.
  for (size_t bytes :
       {size_t{1}, size_t{100}, size_t{3} << 20, size_t{0}, size_t{70} << 20, size_t{5000}}) {
    auto* b = static_cast<char*>(arena.take(bytes));
    ASSERT_NE(b, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u) << bytes;
    std::memset(b, static_cast<int>(blocks.size() + 1), bytes);
    blocks.push_back(b);
  }
  // Each block kept what was written to it: none overlaps another.
  EXPECT_EQ(blocks[0][0], 1);
  EXPECT_EQ(blocks[1][99], 2);
  EXPECT_EQ(blocks[2][(size_t{3} << 20) - 1], 3);
  EXPECT_EQ(blocks[4][0], 5);
  EXPECT_EQ(blocks[4][(size_t{70} << 20) - 1], 5);
  EXPECT_EQ(blocks[5][4999], 6);
  EXPECT_GE(arena.bytesTaken(), (size_t{73} << 20) + 5101);

  arena.clear();
  EXPECT_EQ(arena.bytesTaken(), 0u);
  EXPECT_EQ(arena.take(1), blocks[0]);  // the first chunk again
  arena.release();
  EXPECT_EQ(arena.bytesTaken(), 0u);
  EXPECT_NE(arena.take(10), nullptr);
}

}  // namespace

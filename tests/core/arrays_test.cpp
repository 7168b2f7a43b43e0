/*
 * Tests three array templates: MY_TArrayAsVector, a value array whose lim is its capacity, count
 * its used length and delta its growth step; MY_TIArrayAsVector, an array of pointers that may own
 * and delete its elements; and MY_TSArrayAsVector, an array that keeps its records in key order.
 * The tests read and write the public fields directly, so they pin the capacity arithmetic as well
 * as the content. The record types give sort keys plus tags that reveal the resulting order, and
 * Counted tracks live instances so that construction and destruction by the arrays can be counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/arrays.h"
#include "core/cstring.h"

namespace {

// Event-like record: sorted by its 64-bit time, tagged to see the order.
struct TimedRecord {
  // A 64-bit key lets the sorted-array tests use times such as 2^40 that do not fit in 32 bits.
  int64_t time;
  int tag;
};

// Recombination-point-like record: keyed by its first field.
struct KeyedRecord {
  double time;
  // The test sets other to ten times the key, so a record whose fields were split during a sort
  // would break that relation.
  double other;
  int tag;
};

// Element that counts its live instances, to check ownership.
struct Counted {
  // The counter is static and so is shared by every test; each test that uses it resets it to 0
  // first.
  static int alive;
  int value;
  Counted() : value(0) { ++alive; }
  explicit Counted(int v) : value(v) { ++alive; }
  Counted(Counted const& o) : value(o.value) { ++alive; }
  // Assignment creates no object and destroys none, so it leaves alive unchanged.
  Counted& operator=(Counted const& o) = default;
  ~Counted() { --alive; }
};
int Counted::alive = 0;

}  // namespace

// The default construction gives capacity 11 and step 10; adding a twelfth element grows the
// capacity by the step to 21.
TEST(ValueArray, ConstructionAndGrowth) {
  MY_TArrayAsVector<double> a;
  EXPECT_EQ(a.lim, 11);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.delta, 10);
  for (int i = 0; i < 11; ++i) a.Add(i * 1.5);
  EXPECT_EQ(a.lim, 11);
  a.Add(99.0);  // the 12th element
  EXPECT_EQ(a.lim, 21);
  EXPECT_EQ(a.count, 12);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(a.data[i], i * 1.5);
  EXPECT_EQ(a.data[11], 99.0);
  // The slots added by growth must read as zero, that is, as value-initialized.
  for (int i = 12; i < a.lim; ++i) EXPECT_EQ(a.data[i], 0.0) << "slot " << i;

  // The constructor gives n + 1 slots, so n = 0 still allocates one slot.
  MY_TArrayAsVector<int> small(0, 3);
  EXPECT_EQ(small.lim, 1);
  // Reallocate(0) leaves no block at all, so the following Add must handle a null data pointer.
  small.Reallocate(0);
  EXPECT_EQ(small.lim, 0);
  EXPECT_EQ(small.count, 0);
  EXPECT_EQ(small.data, nullptr);
  small.Add(4);  // grows from nothing
  EXPECT_EQ(small.count, 1);
  EXPECT_EQ(small.data[0], 4);

  MY_TArrayAsVector<int> r(5, 5);
  r.Add(1);
  // Reallocate drops the content: count returns to 0 and every slot reads zero.
  r.Reallocate(7);
  EXPECT_EQ(r.lim, 7);  // exactly n, not n + 1
  EXPECT_EQ(r.count, 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.data[i], 0);
}

TEST(ValueArray, ZeroGrowthStepStillGrows) {
  // A full array with step 0 must grow instead of writing past its block.
  for (int step : {0, -3}) {
    MY_TArrayAsVector<int> a(1, step);  // capacity 2
    for (int i = 0; i < 50; ++i) a.Add(i);
    EXPECT_EQ(a.count, 50);
    // Only a lower bound is checked, because the amount of growth for a step of zero or below is
    // not fixed.
    EXPECT_GE(a.lim, 50);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(a.data[i], i);
  }
  MY_TArrayAsVector<int> zero(0, 0);
  zero.Reallocate(0);
  zero.Add(3);
  zero.Add(4);
  EXPECT_EQ(zero.count, 2);
  EXPECT_EQ(zero.data[1], 4);
}

// A geometric array doubles from a small start, never by more than its
// step (no bound when it is 0), so that its capacity follows its content: the number of growths is
// logarithmic until the step is reached, and the content survives each.
TEST(ValueArray, GeometricGrowthFollowsTheContent) {
  struct Case {
    int step, elements;
  };
  // The cases are a step far above the content (pure doubling), a step of 100 that is reached
  // early so growth becomes linear, and a step of 0, which sets no cap.
  for (Case const c : {Case{1000000, 100000}, Case{100, 5000}, Case{0, 40}}) {
    SCOPED_TRACE(c.step);
    MY_TArrayAsVector<short> a(0, c.step);
    a.geometric = true;
    int growths = 0;
    for (int i = 0; i < c.elements; ++i) {
      const int lim = a.lim;
      a.Add(static_cast<short>(i % 30000));
      if (a.lim != lim) {
        ++growths;
        // max(lim, 16) allows a first growth of up to 16 slots from an empty array, and at most a
        // doubling after that.
        EXPECT_LE(a.lim - lim, std::max(lim, 16)) << "growth beyond doubling";
        if (c.step > 0) {
          EXPECT_LE(a.lim - lim, c.step) << "growth beyond the step";
        }
      }
      // The capacity may never exceed twice the content plus 16.
      EXPECT_LE(a.lim, 2 * a.count + 16) << "capacity beyond twice the content";
    }
    ASSERT_EQ(a.count, c.elements);
    for (int i = 0; i < c.elements; ++i) ASSERT_EQ(a.data[i], i % 30000) << "element " << i;
    if (c.step >= c.elements) {
      // With no cap, 100000 elements need at most 14 growths: one growth to at most 16 slots, then
      // 13 doublings, since 16 × 2^13 = 131072.
      EXPECT_LE(growths, 14);
    }
  }
  MY_TArrayAsVector<double> b(0, 8);
  b.geometric = true;
  for (int i = 0; i < 20; ++i) b.Add(i);
  MY_TArrayAsVector<double> copy(1, 1);
  // The copy must carry the geometric flag as well as the elements.
  copy.directMemCopy(b);
  ASSERT_EQ(copy.count, 20);
  EXPECT_TRUE(copy.geometric);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(copy.data[i], i);
}

// reserveUnset gives at least the room asked for, keeps the content, never
// shrinks, and grows at least like a geometric array, so that repeated small
// reserves stay linear.
TEST(ValueArray, ReserveUnsetKeepsTheContent) {
  MY_TArrayAsVector<int> a(0, 0);
  for (int i = 0; i < 5; ++i) a.Add(i);
  const int lim = a.lim;
  // A request below the current capacity must change nothing.
  a.reserveUnset(lim - 1);
  EXPECT_EQ(a.lim, lim);
  // A request one slot past the capacity must at least double it, which keeps repeated small
  // reserves linear in total cost.
  a.reserveUnset(lim + 1);
  EXPECT_GE(a.lim, 2 * lim);
  a.reserveUnset(1000);
  EXPECT_GE(a.lim, 1000);
  ASSERT_EQ(a.count, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.data[i], i);
  MY_TArrayAsVector<int> capped(0, 10);
  capped.reserveUnset(40);
  capped.reserveUnset(41);
  // The step of 10 caps each growth, so the final capacity must be exactly 50.
  EXPECT_EQ(capped.lim, 50) << "growth beyond the step";
}

TEST(ValueArray, AddOfAnElementOfItsOwnBlock) {
  // Capacity 2; writing data and count directly fills both slots without calling Add.
  MY_TArrayAsVector<my_string> a(1, 1);
  a.data[0] = "first";
  a.count = 1;
  a.data[1] = "second";
  a.count = 2;
  // The array is full, so Add must grow, and the growth may replace the block that holds the
  // argument.
  a.Add(a.data[0]);  // the array is full: the source lives in the old block
  EXPECT_EQ(a.count, 3);
  EXPECT_STREQ(a.data[2].str, "first");
}

TEST(ValueArray, TextArraysKeepTheirContentOnGrowthAndCopy) {
  MY_TArrayAsVector<my_string> a(2, 2);
  const char* words[] = {"alpha", "beta", "gamma"};
  for (int i = 0; i < 3; ++i) a.data[i] = words[i];
  a.count = 3;

  // A caller's own append: test full, grow, assign, count up.
  ASSERT_EQ(a.count, a.lim);
  // ResizeCarefully returns the new capacity, here 3 + 2 = 5.
  EXPECT_EQ(a.ResizeCarefully(a.count + a.delta), 5);
  a.data[a.count++] = "delta";
  EXPECT_EQ(a.lim, 5);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(a.data[i].str, words[i]);
  EXPECT_STREQ(a.data[3].str, "delta");
  // The spare slot holds an empty text.
  EXPECT_EQ(a.data[4].len, 0);

  // The text pointer is saved so the test can check that Resize moves it rather than copying the
  // characters.
  char* before = a.data[1].str;
  a.Resize(9);  // takes over the texts' storage
  EXPECT_EQ(a.lim, 9);
  EXPECT_EQ(a.data[1].str, before);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(a.data[i].str, words[i]);
  EXPECT_STREQ(a.data[3].str, "delta");
  for (int i = 4; i < 9; ++i) EXPECT_EQ(a.data[i].len, 0);

  MY_TArrayAsVector<my_string> b;
  // Assignment must copy lim, count and delta and duplicate every text, as the loop below checks.
  b = a;
  EXPECT_EQ(b.lim, a.lim);
  EXPECT_EQ(b.count, a.count);
  EXPECT_EQ(b.delta, a.delta);
  for (int i = 0; i < a.count; ++i) {
    EXPECT_STREQ(b.data[i].str, a.data[i].str);
    EXPECT_NE(b.data[i].str, a.data[i].str);  // deep copy
  }
  MY_TArrayAsVector<my_string> c(a);  // copy construction is deep too
  // The source is changed after both copies are made, to show that neither copy shares its text.
  a.data[0] = "changed";
  EXPECT_STREQ(c.data[0].str, "alpha");
  EXPECT_STREQ(b.data[0].str, "alpha");
}

TEST(ValueArray, DirectMemCopy) {
  // Capacity 5 (n + 1) and step 7, so the test can check that the copy carries the capacity and
  // the step, not just the elements.
  MY_TArrayAsVector<int> src(4, 7);
  for (int i = 0; i < 3; ++i) src.Add(10 + i);
  // Both arrays have capacity 5, so directMemCopy must keep the existing block; other has capacity
  // 2 and must get a new one.
  MY_TArrayAsVector<int> same(4, 1);  // same capacity: block reused
  int* block = same.data;
  same.directMemCopy(src);
  EXPECT_EQ(same.data, block);
  MY_TArrayAsVector<int> other(1, 1);  // other capacity: new block
  other.directMemCopy(src);
  for (auto* dst : {&same, &other}) {
    EXPECT_EQ(dst->lim, 5);
    EXPECT_EQ(dst->count, 3);
    EXPECT_EQ(dst->delta, 7);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dst->data[i], 10 + i);
    EXPECT_NE(dst->data, src.data);
  }
  // A target with no block at all must still receive the whole copy.
  MY_TArrayAsVector<int> empty(0, 0);
  empty.Reallocate(0);
  empty.directMemCopy(src);
  EXPECT_EQ(empty.count, 3);
  EXPECT_EQ(empty.data[2], 12);
}

TEST(ValueArray, ResizeCarefullyKeepsClassElements) {
  // Each element is itself an array, so resizing the outer array must carry each inner array's
  // content across intact.
  MY_TArrayAsVector<MY_TArrayAsVector<int>> rows(1, 1);
  rows.data[0].Add(5);
  rows.data[1].Add(6);
  rows.data[1].Add(7);
  rows.count = 2;
  EXPECT_EQ(rows.ResizeCarefully(4), 4);
  EXPECT_EQ(rows.data[0].count, 1);
  EXPECT_EQ(rows.data[0].data[0], 5);
  EXPECT_EQ(rows.data[1].count, 2);
  EXPECT_EQ(rows.data[1].data[1], 7);
  EXPECT_EQ(rows.data[3].count, 0);
}

TEST(ValueArray, ClassElementsAreReleased) {
  Counted::alive = 0;
  {
    MY_TArrayAsVector<Counted> a(3, 2);
    // The constructor builds an element in every one of the n + 1 slots, not just in the used
    // ones.
    EXPECT_EQ(Counted::alive, 4);  // every slot holds a constructed element
    for (int i = 0; i < 10; ++i) a.Add(Counted(i));
    // The live count equals the capacity after the adds: each slot holds one element and each
    // temporary from Counted(i) is gone.
    EXPECT_EQ(Counted::alive, a.lim);
    a.ResizeCarefully(a.lim + 3);
    EXPECT_EQ(Counted::alive, a.lim);
    a.Reallocate(2);
    // Reallocate(2) must destroy the old elements and leave exactly two live ones.
    EXPECT_EQ(Counted::alive, 2);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(ValueArray, QuickSortArrayCases) {
  // The cases cover empty, single, two-element, already sorted, reversed and duplicate inputs, and
  // extreme magnitudes.
  std::vector<std::vector<double>> cases = {
      {},
      {4.0},
      {3, 1, 2},
      {2, 1},
      {1, 2, 3, 4, 5},
      {5, 4, 3, 2, 1},
      {2, 2, 2, 1, 1},
      {0.5, -3, 8, -3, 7, 7, 0, 1e300, -1e300, 2.5, 6, 6, 4},
  };
  // A longer pseudo-random case.
  std::vector<double> longer;
  uint32_t x = 12345;
  for (int i = 0; i < 500; ++i) {
    // A fixed linear congruential step gives the same 500 values on every run; dividing by 7 makes
    // most of them non-integers.
    x = x * 1103515245u + 12345u;
    longer.push_back(static_cast<double>(x >> 16) / 7.0);
  }
  cases.push_back(longer);
  for (auto const& values : cases) {
    // One slot more than the number of values, so the sentinel written past count stays inside the
    // block.
    MY_TArrayAsVector<double> a(static_cast<int>(values.size()), 1);
    for (double v : values) a.Add(v);
    a.data[a.count] = -1e308;  // a slot past count must not take part
    a.quickSortArray();
    std::vector<double> expected = values;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(a.count, static_cast<int>(values.size()));
    for (int i = 0; i < a.count; ++i) EXPECT_EQ(a.data[i], expected[static_cast<size_t>(i)]);
    EXPECT_EQ(a.data[a.count], -1e308);
  }

  // A second element type checks that the sort works on integers as well as doubles.
  MY_TArrayAsVector<long> l(4, 1);
  for (long v : {9L, -2L, 7L, 7L, 0L}) l.Add(v);
  l.quickSortArray();
  const long expectedLong[] = {-2, 0, 7, 7, 9};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l.data[i], expectedLong[i]);
}

TEST(ValueArray, QuickSortArrayMovesWholeRecords) {
  MY_TArrayAsVector<KeyedRecord> a(6, 1);
  const double times[] = {0.7, 0.2, 0.9, 0.1, 0.5, 0.3};
  for (int i = 0; i < 6; ++i) a.Add(KeyedRecord{times[i], times[i] * 10, i});
  a.quickSortArray();
  // Sorting the keys 0.7, 0.2, 0.9, 0.1, 0.5, 0.3 ascending gives 0.1, 0.2, 0.3, 0.5, 0.7, 0.9,
  // which came from tags 3, 1, 5, 4, 0, 2.
  const int expectedTags[] = {3, 1, 5, 4, 0, 2};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a.data[i].tag, expectedTags[i]);
    EXPECT_EQ(a.data[i].other, a.data[i].time * 10);
  }
}

TEST(ValueArray, QuickSortArrayPutsTheFirstOfEqualMinimaFirst) {
  MY_TArrayAsVector<KeyedRecord> a(4, 1);
  a.Add(KeyedRecord{2.0, 0, 0});
  a.Add(KeyedRecord{1.0, 0, 1});
  a.Add(KeyedRecord{3.0, 0, 2});
  a.Add(KeyedRecord{1.0, 0, 3});
  a.quickSortArray();
  // The two records with key 1.0 came in as tags 1 then 3 and must come out in that order.
  EXPECT_EQ(a.data[0].tag, 1);
  EXPECT_EQ(a.data[1].tag, 3);
  EXPECT_EQ(a.data[2].tag, 0);
  EXPECT_EQ(a.data[3].tag, 2);
}

TEST(PointerArray, IndexingPastTheCountAndTheCapacity) {
  // The pointer array has capacity 4, and defaultItem is what out-of-range indexes return.
  MY_TIArrayAsVector<int> p(3, 2);  // capacity 4
  ASSERT_EQ(p.lim, 4);
  int x = 1, dflt = -1;
  p.defaultItem = &dflt;
  p.Add(&x);
  // Reading index 2 with one element stored returns a null slot and raises count to index + 1,
  // which is 3.
  EXPECT_EQ(p[2], nullptr);  // new slots are null
  EXPECT_EQ(p.count, 3);
  // Index 4 equals the capacity, so the default is returned and count stays at 3.
  EXPECT_EQ(p[4], &dflt);
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(p[0], &x);
  EXPECT_EQ(p.count, 3);
  // A negative index also returns the default.
  EXPECT_EQ(p[-1], &dflt);
}

TEST(PointerArray, GrowthLeavesNullSlotsAndZeroStepGrows) {
  for (int step : {0, 3}) {
    Counted::alive = 0;
    {
      // The third argument sets ownsItems to 1, so the array deletes its elements; Add returns the
      // new count.
      MY_TIArrayAsVector<Counted> p(0, step, 1);
      for (int i = 0; i < 20; ++i) EXPECT_EQ(p.Add(new Counted(i)), i + 1);
      EXPECT_EQ(Counted::alive, 20);
      for (int i = p.count; i < p.lim; ++i) EXPECT_EQ(p.data[i], nullptr);
      // Indexing into the spare slots raises the count over null slots;
      // deleting the array must skip them.
      if (p.lim > p.count) p[p.lim - 1];
      for (int i = 0; i < 20; ++i) EXPECT_EQ(p.data[i]->value, i);
    }
    EXPECT_EQ(Counted::alive, 0);
  }
}

TEST(PointerArray, OwnershipOnFlushDeleteAndReallocate) {
  Counted::alive = 0;
  MY_TIArrayAsVector<Counted> owning(2, 2, 1);
  for (int i = 0; i < 5; ++i) owning.Add(new Counted(i));
  int capacity = owning.lim;
  // On an owning array FlushFast deletes every element and nulls each slot, but keeps the block
  // and its capacity.
  owning.FlushFast();
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(owning.count, 0);
  EXPECT_EQ(owning.lim, capacity);
  EXPECT_NE(owning.data, nullptr);
  for (int i = 0; i < capacity; ++i) EXPECT_EQ(owning.data[i], nullptr);

  owning.Add(new Counted(7));
  // Reallocate deletes the owned element and gives exactly 3 null slots.
  owning.Reallocate(3);
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(owning.lim, 3);
  EXPECT_EQ(owning.count, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(owning.data[i], nullptr);

  owning.Add(new Counted(8));
  // deleteArray deletes the elements and frees the block, leaving data null and lim 0.
  owning.deleteArray();
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(owning.data, nullptr);
  EXPECT_EQ(owning.lim, 0);
  owning.Add(new Counted(9));  // usable again after deleteArray
  EXPECT_EQ(owning.count, 1);
  owning.deleteArray();

  Counted a(1), b(2);
  int before = Counted::alive;
  {
    // With ownsItems 0 the array only borrows, so neither flushing nor destruction may delete a or
    // b.
    MY_TIArrayAsVector<Counted> borrowing(2, 2, 0);
    borrowing.Add(&a);
    borrowing.Add(&b);
    borrowing.FlushFast();
    EXPECT_EQ(borrowing.count, 0);
    EXPECT_EQ(Counted::alive, before);
    borrowing.Add(&a);
  }
  EXPECT_EQ(Counted::alive, before);  // the destructor deletes nothing either
}

TEST(PointerArray, AssignmentIsDeep) {
  Counted::alive = 0;
  {
    MY_TIArrayAsVector<Counted> src(2, 4, 1);
    for (int i = 0; i < 3; ++i) src.Add(new Counted(i * 10));
    MY_TIArrayAsVector<Counted> dst(0, 1, 1);
    dst.Add(new Counted(99));
    // Assignment must delete dst's old element and make three new elements copied from src.
    dst = src;
    EXPECT_EQ(Counted::alive, 6);  // the old element is gone, three copies made
    EXPECT_EQ(dst.lim, src.lim);
    EXPECT_EQ(dst.count, 3);
    EXPECT_EQ(dst.delta, 4);
    EXPECT_EQ(dst.ownsItems, 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(dst.data[i], src.data[i]);
      EXPECT_EQ(dst.data[i]->value, i * 10);
    }
    // Copy construction is deep as well, raising the live count from 6 to 9.
    MY_TIArrayAsVector<Counted> copied(src);
    EXPECT_EQ(Counted::alive, 9);
    EXPECT_NE(copied.data[0], src.data[0]);
  }
  EXPECT_EQ(Counted::alive, 0);

  // Copying a borrowing list copies the pointers and owns nothing.
  Counted a(5);
  MY_TIArrayAsVector<Counted> borrowing(1, 1, 0);
  borrowing.Add(&a);
  {
    // Copying a borrowing array shares the same pointers and owns nothing, so destroying the copy
    // leaves a alive.
    MY_TIArrayAsVector<Counted> copy(borrowing);
    EXPECT_EQ(copy.data[0], &a);
    EXPECT_EQ(copy.ownsItems, 0);
  }
  EXPECT_EQ(Counted::alive, 1);
}

TEST(SortedArray, InsertionOrderAndReturnedPositions) {
  // The sorted array has capacity 2, and its spareItem starts zeroed.
  MY_TSArrayAsVector<TimedRecord> s(1, 10);
  EXPECT_EQ(s.lim, 2);
  EXPECT_EQ(s.spareItem.time, 0);
  EXPECT_EQ(s.spareItem.tag, 0);
  struct Step {
    int64_t time;
    int expectedPos;
  };
  // Add returns the insertion position; the second key 5 goes after the existing 5 and so lands at
  // index 2 of [3, 5, 5].
  const Step steps[] = {{5, 0}, {3, 0}, {5, 2}, {1, 0}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.Add(TimedRecord{steps[i].time, i}), steps[i].expectedPos);
  ASSERT_EQ(s.count, 4);
  const int64_t times[] = {1, 3, 5, 5};
  const int tags[] = {3, 1, 0, 2};  // the first 5 stays before the second
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.data[i].time, times[i]);
    EXPECT_EQ(s.data[i].tag, tags[i]);
  }
  for (int i = s.count; i < s.lim; ++i) EXPECT_EQ(s.data[i].time, 0);
}

TEST(SortedArray, StableForManyEqualKeysAndLargeTimes) {
  MY_TSArrayAsVector<TimedRecord> s(0, 0);  // step 0: must still grow
  const int64_t big = int64_t(1) << 40;
  int tag = 0;
  for (int round = 0; round < 3; ++round) {
    // Three rounds of the same four keys, including a negative one and 2^40 + 1, check that equal
    // keys keep insertion order because their tags must rise.
    for (int64_t t : {big, int64_t(-1), int64_t(0), big + 1}) s.Add(TimedRecord{t, tag++});
  }
  ASSERT_EQ(s.count, 12);
  for (int i = 1; i < s.count; ++i) {
    EXPECT_LE(s.data[i - 1].time, s.data[i].time);
    if (s.data[i - 1].time == s.data[i].time) {
      EXPECT_LT(s.data[i - 1].tag, s.data[i].tag);
    }
  }
  // Copy construction gives the copy its own block with the same records in the same order.
  MY_TSArrayAsVector<TimedRecord> copy(s);
  EXPECT_NE(copy.data, s.data);
  EXPECT_EQ(copy.count, 12);
  EXPECT_EQ(copy.data[11].tag, s.data[11].tag);
}

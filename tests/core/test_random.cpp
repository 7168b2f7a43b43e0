/*
 * Pins the first uniform and log-uniform deviates of a generator seeded with 42, after making sure
 * the lookup tables are built at precision 23.
 */
#include <gtest/gtest.h>

#include "core/UniqueRandom.h"

namespace {
void ensureTables() {
  if (GlobalRandom::lookUpTable2Bits() != 23 || GlobalRandom::LOOKUP_TABLE23 == nullptr) {
    GlobalRandom::logPrecision = 23;
    GlobalRandom::initializeLookUpTables();
  }
}
}  // namespace

TEST(GlobalRandom, Seed42FirstDeviates) {
  ensureTables();
  GlobalRandom g;
  g.InitializeGenerator(42);
  EXPECT_EQ(g.uniform(), 0.086630446070288122);
  EXPECT_FLOAT_EQ(g.logUniform(), -3.68612289f);
}

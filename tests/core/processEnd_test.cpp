// Releases left to the end of the process: none runs when it is left, each
// runs once, in the order left, when the next run asks for them.
#include "core/processEnd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProcessEndTest, ReleasesRunOnceInTheOrderLeftWhenAskedFor) {
  releaseLeftToProcessEnd();
  std::string log;
  leaveToProcessEnd([&log] { log += "a"; });
  leaveToProcessEnd(nullptr);  // nothing to release: not kept
  leaveToProcessEnd([&log] {
    log += "b";
    // A release that leaves another runs it at the next call, not now.
    leaveToProcessEnd([&log] { log += "c"; });
  });
  EXPECT_EQ(log, "");
  EXPECT_EQ(numLeftToProcessEnd(), 2);
  releaseLeftToProcessEnd();
  EXPECT_EQ(log, "ab");
  EXPECT_EQ(numLeftToProcessEnd(), 1);
  releaseLeftToProcessEnd();
  EXPECT_EQ(log, "abc");
  releaseLeftToProcessEnd();
  EXPECT_EQ(log, "abc");
  EXPECT_EQ(numLeftToProcessEnd(), 0);
}

}  // namespace

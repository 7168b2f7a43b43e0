// The files written by a run: the first write of the run starts a file
// empty, later ones append, whatever the spelling of its path.
#include "core/runFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support.h"

TEST(RunFiles, FirstWriteOfTheRunTruncatesLaterOnesAppend) {
  brmtest::ScopedWorkDir dir("brm_runfiles");
  ASSERT_TRUE(dir.ok());
  forgetFilesOfRun();
  EXPECT_TRUE(firstWriteOfRun("out/a.obs"));
  // The same file from the folder itself, with "." parts, or absolute.
  EXPECT_FALSE(firstWriteOfRun("out/./a.obs"));
  EXPECT_FALSE(firstWriteOfRun(dir.path() + "/out/a.obs"));
  ASSERT_EQ(mkdir("out", 0755), 0);
  ASSERT_EQ(chdir("out"), 0);
  EXPECT_FALSE(firstWriteOfRun("./a.obs"));
  EXPECT_TRUE(firstWriteOfRun("b.obs"));
  EXPECT_EQ(runAppendMode("c.4GT") & std::ios::trunc, std::ios::trunc);
  EXPECT_EQ(runAppendMode("c.4GT"), std::ios::out | std::ios::app);
  ASSERT_EQ(chdir(".."), 0);
  // A new run: every file starts empty again.
  forgetFilesOfRun();
  EXPECT_TRUE(firstWriteOfRun("out/a.obs"));
  forgetFilesOfRun();
}

// The files of a run that later writes add to: the first write of the run
// starts a file empty, later ones append, whatever the spelling of its path;
// only the files a later write can add to are kept.
#include "core/runFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support.h"

namespace {

constexpr std::ios::openmode kTrunc = std::ios::out | std::ios::trunc;
constexpr std::ios::openmode kApp = std::ios::out | std::ios::app;

TEST(RunFiles, FirstWriteOfTheRunTruncatesLaterOnesAppend) {
  brmtest::ScopedWorkDir dir("brm_runfiles");
  ASSERT_TRUE(dir.ok());
  TRunFiles files;
  EXPECT_EQ(files.openMode("out/a.obs", TRunWrite::Start), kTrunc);
  // The same file from the folder itself, with "." parts, or absolute.
  EXPECT_EQ(files.openMode("out/./a.obs", TRunWrite::Add), kApp);
  EXPECT_EQ(files.openMode(dir.path() + "/out/a.obs", TRunWrite::Add), kApp);
  ASSERT_EQ(mkdir("out", 0755), 0);
  ASSERT_EQ(chdir("out"), 0);
  EXPECT_EQ(files.openMode("./a.obs", TRunWrite::Add), kApp);
  // A file the run never started: the first write that adds starts it.
  EXPECT_EQ(files.openMode("c.4GT", TRunWrite::Add), kTrunc);
  EXPECT_EQ(files.openMode("c.4GT", TRunWrite::Add), kApp);
  ASSERT_EQ(chdir(".."), 0);
  // A new run: every file starts empty again.
  files.clear();
  EXPECT_EQ(files.openMode("out/a.obs", TRunWrite::Add), kTrunc);
}

// The files of a data-set loop are forgotten when it ends, those that
// gather the rows of every iteration only with the run; a file written
// whole is never kept, so a run of one-observation files (-j) keeps none.
TEST(RunFiles, KeepsOnlyTheFilesThatLaterWritesAddTo) {
  TRunFiles files;
  for (int k = 0; k < 1000; ++k)
    EXPECT_EQ(files.openMode("/d_" + std::to_string(k) + "/m_DAFpop0.obs", TRunWrite::Whole),
              kTrunc);
  EXPECT_EQ(files.size(), 0u);
  EXPECT_EQ(files.openMode("/m/m_DAFpop0.obs", TRunWrite::Start), kTrunc);
  EXPECT_EQ(files.openMode("/m/m_numPolymSites.obs", TRunWrite::AddAcrossLoops), kTrunc);
  EXPECT_EQ(files.size(), 2u);
  files.endLoop();
  EXPECT_FALSE(files.holds("/m/m_DAFpop0.obs"));
  EXPECT_EQ(files.openMode("/m/m_numPolymSites.obs", TRunWrite::AddAcrossLoops), kApp);
  // Start truncates even a file the loop wrote before.
  EXPECT_EQ(files.openMode("/m/m_DAFpop0.obs", TRunWrite::Start), kTrunc);
  EXPECT_EQ(files.openMode("/m/m_DAFpop0.obs", TRunWrite::Start), kTrunc);
  EXPECT_EQ(files.size(), 2u);
}

}  // namespace

// Files that gather the data sets of a run: what a data set adds is cut off
// again unless it commits, the tail always ends the file, the padded number
// of observations is raised at a commit, put back at a roll-back and taken
// off at the end.
#include "core/collectingFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/outputFile.h"
#include "tests/support.h"

namespace {

std::string text(char const* path) { return brmtest::slurp(path); }

// A step of a file's life, and what the file holds after it.
enum TStep { APPEND_A, APPEND_B, COMMIT, ROLL_BACK, SEAL, CLOSE };

struct TailCase {
  const char* name;
  std::vector<TStep> steps;
  const char* tail;
  const char* after;  // the file after the steps (head "H\n")
};

void runSteps(TCollectingFile& f, std::vector<TStep> const& steps) {
  for (TStep s : steps) {
    switch (s) {
      case APPEND_A: ASSERT_TRUE(f.append("a\n")); break;
      case APPEND_B: ASSERT_TRUE(f.append("b\n")); break;
      case COMMIT:
        ASSERT_TRUE(f.raiseCount());
        f.markCommitted();
        break;
      case ROLL_BACK: f.rollBack(); break;
      case SEAL: f.sealTail(); break;
      case CLOSE: f.close(); break;
    }
  }
}

const TailCase kTailCases[] = {
    {"uncommitted piece is cut off", {APPEND_A, ROLL_BACK}, "end;\n", "H\nend;\n"},
    {"committed piece stays", {APPEND_A, COMMIT, APPEND_B, ROLL_BACK}, "end;\n", "H\na\nend;\n"},
    {"a piece on disk carries the tail", {APPEND_A}, "end;\n", "H\na\nend;\n"},
    {"close rolls back", {APPEND_A, COMMIT, APPEND_B, CLOSE}, "end;\n", "H\na\nend;\n"},
    {"sealed tail, next block with its own",
     {APPEND_A, COMMIT, SEAL, APPEND_B},
     "end;\n",
     "H\na\nend;\nb\nend;\n"},
    {"sealed tail stays at a roll-back",
     {APPEND_A, COMMIT, SEAL, APPEND_B, ROLL_BACK},
     "end;\n",
     "H\na\nend;\n"},
    {"no tail", {APPEND_A, COMMIT, APPEND_B, ROLL_BACK}, "", "H\na\n"},
};

TEST(CollectingFile, PiecesAndTail) {
  for (TailCase const& c : kTailCases) {
    brmtest::ScopedWorkDir dir("brm_collecting");
    ASSERT_TRUE(dir.ok());
    TCollectingFile f;
    f.name("f.txt");
    ASSERT_TRUE(f.create("H\n", c.tail)) << c.name;
    runSteps(f, c.steps);
    EXPECT_EQ(text("f.txt"), c.after) << c.name;
  }
}

// A file that another writer started: nothing committed, a roll-back
// removes it.
TEST(CollectingFile, AdoptedFileWithoutCommitIsRemovedAtRollBack) {
  brmtest::ScopedWorkDir dir("brm_collecting");
  ASSERT_TRUE(dir.ok());
  std::ofstream("s.obs") << "0 observations\nrow\n";
  TCollectingFile f;
  f.adopt("s.obs");
  f.noteCount(0, 3);
  f.rowWritten();
  f.rollBack();
  EXPECT_NE(access("s.obs", F_OK), 0);
}

// The number of observations: raised to the rows of each commit, put back
// with the rows of a data set that did not count, and taken off its
// padding at the end (through a copy that leaves no part file).
TEST(CollectingFile, PaddedCountFollowsTheCommittedRows) {
  brmtest::ScopedWorkDir dir("brm_collecting");
  ASSERT_TRUE(dir.ok());
  const std::string head = "  0 observations\n";
  std::ofstream("s.obs") << head;
  TCollectingFile f;
  f.adopt("s.obs");
  f.noteCount(0, 120);
  auto row = [&](char const* r) {
    std::ofstream(std::string("s.obs"), std::ios::app) << r;
    f.rowWritten();
  };
  row("r1\n");
  ASSERT_TRUE(f.raiseCount());
  f.markCommitted();
  EXPECT_EQ(text("s.obs"), "  1 observations\nr1\n");
  row("r2\n");
  ASSERT_TRUE(f.raiseCount());  // raised, then the data set fails
  EXPECT_EQ(text("s.obs"), "  2 observations\nr1\nr2\n");
  f.rollBack();
  EXPECT_EQ(text("s.obs"), "  1 observations\nr1\n");
  f.removePadding();
  EXPECT_EQ(text("s.obs"), "1 observations\nr1\n");
  EXPECT_NE(access((std::string("s.obs") + kPartFileMark + "padoff").c_str(), F_OK), 0);
}

TEST(CollectingFile, CountNeverBeyondTheNumberAsked) {
  brmtest::ScopedWorkDir dir("brm_collecting");
  ASSERT_TRUE(dir.ok());
  std::ofstream("s.obs") << "0 observations\n";
  TCollectingFile f;
  f.adopt("s.obs");
  f.noteCount(0, 2);
  for (int i = 0; i < 3; ++i) f.rowWritten();
  ASSERT_TRUE(f.raiseCount());
  f.markCommitted();
  EXPECT_EQ(text("s.obs"), "2 observations\n");
}

// A piece that cannot be written (a full disk) fails the file, which takes
// nothing more; the report names it.
TEST(CollectingFile, FailedPieceIsReported) {
  brmtest::ScopedWorkDir dir("brm_collecting");
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(symlink("/dev/full", "full.trees"), 0);
  TCollectingFile f;
  f.name("full.trees");
  brmtest::CaptureErr err;
  EXPECT_FALSE(f.create("#NEXUS\n", "end;\n"));
  EXPECT_NE(err.text.str().find("Unable to write file full.trees: No space left on device"),
            std::string::npos);
  // The failed file is removed: no head without its end is left.
  struct stat st {};
  EXPECT_NE(lstat("full.trees", &st), 0);
  clearOutputFailure();
}

}  // namespace

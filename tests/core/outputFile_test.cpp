// Output files that report their failures (a full disk, a folder in place
// of the file) and the folder visit that returns with fchdir.
#include "core/outputFile.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using brmtest::CaptureErr;
using brmtest::ScopedWorkDir;
using brmtest::slurp;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    clearOutputFailure();
  }
  void TearDown() override { clearOutputFailure(); }
  ScopedWorkDir dir{"brm_outputfile"};
};

// Every way a file can fail: the message names the path and the reason,
// once, and the failure is noted for the end of the run.
TEST_F(OutputFileTest, FailuresAreReportedOnceWithTheReason) {
  ASSERT_EQ(symlink("/dev/full", "full.txt"), 0);
  ASSERT_EQ(mkdir("folder.txt", 0755), 0);
  struct Row {
    const char* path;
    bool opens;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"full.txt", true, "Unable to write file full.txt: No space left on device\n"},
      {"folder.txt", false, "Unable to write file folder.txt: Is a directory\n"},
      {"missing/x.txt", false, "Unable to write file missing/x.txt: No such file or directory\n"}};
  for (Row const& r : rows) {
    CaptureErr err;
    const long before = outputFailureCount();
    TOutputFile f(r.path);
    EXPECT_EQ(f.is_open(), r.opens) << r.path;
    f << std::string(100000, 'x') << "\n";
    EXPECT_FALSE(f.check()) << r.path;
    EXPECT_FALSE(f.close()) << r.path;
    EXPECT_TRUE(f.failed()) << r.path;
    EXPECT_EQ(err.text.str(), r.message) << r.path;
    EXPECT_EQ(outputFailureCount(), before + 1) << r.path;
  }
  EXPECT_TRUE(outputFailed());
}

// A small write to a full disk stays in the buffer: only the close finds
// the failure, and the file does not count as written.
TEST_F(OutputFileTest, FailureFoundAtCloseOnly) {
  ASSERT_EQ(symlink("/dev/full", "full.txt"), 0);
  CaptureErr err;
  {
    TOutputFile f("full.txt");
    f << "one line\n";
    EXPECT_FALSE(f.close());
  }
  {
    // The destructor closes a file left open and reports it too.
    TOutputFile f("full.txt");
    f << "one line\n";
  }
  EXPECT_EQ(err.text.str(),
            "Unable to write file full.txt: No space left on device\n"
            "Unable to write file full.txt: No space left on device\n");
  EXPECT_EQ(outputFailureCount(), 2);
}

// The reason is the one of the write that failed, even when errno was
// changed (here cleared, as a later successful file operation may do)
// between that write and the check that finds the failure.
TEST_F(OutputFileTest, ReasonIsTakenWhereTheWriteFailed) {
  ASSERT_EQ(symlink("/dev/full", "full.txt"), 0);
  for (const bool checkFirst : {true, false}) {
    CaptureErr err;
    TOutputFile f("full.txt");
    f << std::string(100000, 'x');  // written past the buffer, at once
    errno = 0;
    TOutputFile other("other.txt");
    other << "fine\n";
    EXPECT_TRUE(other.close());
    errno = 0;
    if (checkFirst) {
      EXPECT_FALSE(f.check());
    }
    EXPECT_FALSE(f.close());
    EXPECT_EQ(err.text.str(), "Unable to write file full.txt: No space left on device\n");
  }
}

// A whole file copied into another (the merge of temporary site files): a
// copy that a full disk stops part-way leaves the stream good, and is still
// a failed write with its reason.
TEST_F(OutputFileTest, CopyOfAStreamBufferStoppedPartWayFails) {
  ASSERT_EQ(symlink("/dev/full", "full.txt"), 0);
  CaptureErr err;
  std::istringstream in(std::string(100000, 'x'));
  TOutputFile f("full.txt", std::ios::binary | std::ios::app);
  f << in.rdbuf();
  EXPECT_FALSE(f.close());
  EXPECT_EQ(err.text.str(), "Unable to write file full.txt: No space left on device\n");
}

// A file that failed is removed by discard, open or closed; a file closed
// whole stays.
TEST_F(OutputFileTest, DiscardRemovesOnlyFilesNotWrittenWhole) {
  ASSERT_EQ(symlink("/dev/full", "full.txt"), 0);
  CaptureErr err;
  TOutputFile failed("full.txt");
  failed << "lost\n";
  EXPECT_FALSE(failed.close());
  EXPECT_FALSE(failed.written());
  failed.discard();
  EXPECT_NE(access("full.txt", F_OK), 0);

  TOutputFile whole("whole.txt");
  whole << "kept\n";
  EXPECT_TRUE(whole.close());
  EXPECT_TRUE(whole.written());
  whole.discard();
  EXPECT_EQ(slurp("whole.txt"), "kept\n");

  // A stream that never opened its file removes nothing of that name.
  ASSERT_EQ(mkdir("folder.txt", 0755), 0);
  TOutputFile refused("folder.txt");
  EXPECT_FALSE(refused.is_open());
  refused.discard();
  EXPECT_EQ(access("folder.txt", F_OK), 0);
}

TEST_F(OutputFileTest, WrittenFileCountsAsWritten) {
  CaptureErr err;
  TOutputFile f("ok.txt");
  f << "a\n";
  EXPECT_TRUE(f.check());
  f << "b\n";
  EXPECT_TRUE(f.close());
  EXPECT_EQ(slurp("ok.txt"), "a\nb\n");
  // Reopened for appending after its close.
  EXPECT_TRUE(f.open("ok.txt", std::ios::out | std::ios::app));
  f << "c\n";
  EXPECT_TRUE(f.close());
  EXPECT_EQ(slurp("ok.txt"), "a\nb\nc\n");
  EXPECT_TRUE(writeTextFile("text.txt", "whole\n"));
  EXPECT_EQ(slurp("text.txt"), "whole\n");
  EXPECT_EQ(err.text.str(), "");
  EXPECT_FALSE(outputFailed());
}

TEST_F(OutputFileTest, DiscardedFileIsRemoved) {
  TOutputFile f("part.txt");
  f << "incomplete";
  f.discard();
  EXPECT_NE(access("part.txt", F_OK), 0);
  EXPECT_FALSE(outputFailed());
}

TEST_F(OutputFileTest, TextFileOnAFullDiskFails) {
  ASSERT_EQ(symlink("/dev/full", "full.par"), 0);
  CaptureErr err;
  EXPECT_FALSE(writeTextFile("full.par", "//demes\n1\n"));
  EXPECT_EQ(err.text.str(), "Unable to write file full.par: No space left on device\n");
  // What was not written whole does not stay.
  struct stat st;
  EXPECT_NE(lstat("full.par", &st), 0);
}

// A file replaced whole: the new text, or the old one when the replacement
// fails (a folder where the part file would go cannot take it); no part
// file stays either way, and the part files are known by their names.
TEST_F(OutputFileTest, FileReplacedWholeOrLeftAsItWas) {
  ASSERT_TRUE(writeTextFile("m.obs", "3 observations\n"));
  EXPECT_TRUE(replaceFileWhole("m.obs", "40 observations\n"));
  EXPECT_EQ(slurp("m.obs"), "40 observations\n");
  // A folder in place of the file: the rename fails, the folder stays.
  ASSERT_EQ(mkdir("d.obs", 0755), 0);
  {
    CaptureErr err;
    EXPECT_FALSE(replaceFileWhole("d.obs", "new\n"));
    EXPECT_NE(err.text.str().find("Unable to write file d.obs"), std::string::npos);
  }
  struct stat st {};
  EXPECT_TRUE(stat("d.obs", &st) == 0 && S_ISDIR(st.st_mode));
  int parts = 0;
  if (DIR* here = opendir(".")) {
    while (dirent* e = readdir(here)) parts += isPartFileName(e->d_name) ? 1 : 0;
    closedir(here);
  }
  EXPECT_EQ(parts, 0);
  EXPECT_TRUE(isPartFileName("m_DAFpop0.obs.~brindlemoor-part.a1B2c3"));
  EXPECT_FALSE(isPartFileName("m_DAFpop0.obs.~brindlemoor-part.a1B2c"));
  EXPECT_FALSE(isPartFileName(".~brindlemoor-part.a1B2c3"));
  // A name a user may give a file of theirs is not taken for a part file.
  EXPECT_FALSE(isPartFileName("m_DAFpop0.obs.part.a1B2c3"));
  EXPECT_FALSE(isPartFileName("m_DAFpop0.obs"));
}

// ---------------------------------------------------------------------------
// Folder visits

ino_t inodeOfCurrentDirectory() {
  struct stat st;
  return stat(".", &st) == 0 ? st.st_ino : 0;
}

// A start folder whose path is longer than PATH_MAX (4096): a return by
// absolute path would fail, the descriptor return does not.
TEST_F(OutputFileTest, VisitReturnsToAStartFolderOfAnyPathLength) {
  const std::string name(200, 'd');
  int depth = 0;
  for (; depth < 25; ++depth) {
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
  }
  ASSERT_EQ(mkdir("out", 0755), 0);
  const ino_t start = inodeOfCurrentDirectory();
  {
    TDirectoryVisit visit;
    ASSERT_TRUE(visit.ready());
    ASSERT_TRUE(visit.enter("out"));
    EXPECT_TRUE(visit.away());
    EXPECT_NE(inodeOfCurrentDirectory(), start);
    EXPECT_TRUE(visit.leave());
    EXPECT_FALSE(visit.away());
    EXPECT_EQ(inodeOfCurrentDirectory(), start);
    // A second visit of the same object, left by its destructor.
    ASSERT_TRUE(visit.enter("out"));
  }
  EXPECT_EQ(inodeOfCurrentDirectory(), start);
  // The deep folders go one by one: their paths are too long for a walk.
  ASSERT_EQ(rmdir("out"), 0);
  for (; depth > 0; --depth) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(name.c_str()), 0);
  }
}

TEST_F(OutputFileTest, VisitOfAMissingFolderStaysWhereItIs) {
  const ino_t start = inodeOfCurrentDirectory();
  CaptureErr err;
  TDirectoryVisit visit;
  EXPECT_FALSE(visit.enter("absent"));
  EXPECT_FALSE(visit.away());
  EXPECT_TRUE(visit.leave());
  EXPECT_EQ(inodeOfCurrentDirectory(), start);
  EXPECT_EQ(err.text.str(),
            "Unable to change into the directory \"absent\": No such file or directory\n");
}

// While a visit is away, files are named as the user finds them from the
// folder the run started in; outside a visit, and for absolute paths, as
// they are.
TEST_F(OutputFileTest, PathsAreNamedFromTheStartFolder) {
  ASSERT_EQ(mkdir("out", 0755), 0);
  ASSERT_EQ(mkdir("out/jobs", 0755), 0);
  EXPECT_EQ(pathFromStart("../m_DAFpop0.obs"), "../m_DAFpop0.obs");
  {
    TDirectoryVisit visit;
    ASSERT_TRUE(visit.enter("out"));
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"../m_DAFpop0.obs", "m_DAFpop0.obs"},
        {"m.brent_lhoods", "out/m.brent_lhoods"},
        {"./m_maxL.par", "out/m_maxL.par"},
        {"../../x.obs", "../x.obs"},
        {"/dev/full", "/dev/full"},
    };
    for (auto const& row : rows) EXPECT_EQ(pathFromStart(row.first), row.second) << row.first;
    {
      TDirectoryVisit inner;
      ASSERT_TRUE(inner.enter("jobs"));
      EXPECT_EQ(pathFromStart("s.obs"), "out/jobs/s.obs");
      EXPECT_EQ(pathFromStart("../../s.obs"), "s.obs");
    }
    EXPECT_EQ(pathFromStart("m.pv"), "out/m.pv");
    // A file of the folder visited that cannot be written.
    ASSERT_EQ(mkdir("m.bestlhoods", 0755), 0);
    CaptureErr err;
    TOutputFile f("m.bestlhoods");
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(err.text.str(), "Unable to write file out/m.bestlhoods: Is a directory\n");
    ASSERT_TRUE(visit.leave());
    EXPECT_EQ(pathFromStart("m.pv"), "m.pv");
  }
  EXPECT_EQ(pathFromStart("m.pv"), "m.pv");
}

}  // namespace

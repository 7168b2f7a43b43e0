// Output names, output directory and the echo file of a read from disk.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>

#include "core/UniqueRandom.h"
#include "settings/commandLine.h"
#include "settings/outputNames.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

using brmtest::CaptureErr;

// Returns true only when stat succeeds and the path is a directory; a missing path or a regular
// file gives false.
bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using brmtest::slurp;

// A one-deme RFLP model, written to disk by the echo-file test.
const char* kModel =
    "//title\n1\n//sizes\n1000\n//samples\n10\n//growth\n0\n//matrices\n0\n//events\n0\n"
    "//loci\n1 0\n//blocks\n1\n//block\nRFLP 10 0 0.001\n";

// Each test runs inside its own scratch directory, created by ScopedWorkDir. Console output is
// turned off so that reads print nothing to stdout.
class OutputNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old work directory is dropped before a new one is made, so a test body can call SetUp
    // again after TearDown.
    workDir.reset();  // a test may set up again inside its body
    workDir.reset(new brmtest::ScopedWorkDir("brm_names_"));
    ASSERT_TRUE(workDir->ok());
    dir = workDir->path();
    oldDir = workDir->oldDir();
    savedConsole = consoleOutput;
    consoleOutput = false;
  }
  void TearDown() override {
    consoleOutput = savedConsole;
    // The echo stream KorSimulConditions is closed here because a test may leave it open on a file
    // inside the scratch directory. The statics that reads set are also reset.
    if (KorSimulConditions.is_open()) KorSimulConditions.close();
    delete[] TSimSettings::sfsPools;
    TSimSettings::sfsPools = nullptr;
    TSimSettings::SNPascertainment = false;
    // The process changes back to the old directory before workDir goes, so it is no longer inside
    // the scratch directory when that directory is dropped.
    EXPECT_EQ(chdir(oldDir.c_str()), 0);
    workDir.reset();
  }
  std::unique_ptr<brmtest::ScopedWorkDir> workDir;
  std::string dir, oldDir;
  bool savedConsole = true;
};

// The generic name is the file name without its directory and its extension. The output directory
// is that name plus a slash, relative to the current directory and not to the directory of the
// parameter file: "models/test.par" gives "test/".
TEST_F(OutputNames, NamesOfTheFirstAndThirdIteration) {
  ASSERT_EQ(mkdir("models", 0755), 0);
  TSimSettings s;
  // The third argument is the 0-based iteration, and names carry it plus one: 0 gives "_1", and 2
  // gives "_3" below. The log file name carries no iteration number.
  ASSERT_EQ(buildOutputNames(s, my_string("models/test.par"), 0), 1);
  EXPECT_STREQ(s.parFileName.str, "models/test.par");
  EXPECT_STREQ(s.genericName.str, "test");
  EXPECT_STREQ(TSimSettings::workingDirectory.str, "test/");
  EXPECT_STREQ(s.korBatchFileName.str, "test/test_1.krb");
  EXPECT_STREQ(s.simparamFileName.str, "test/test_1.simparam");
  EXPECT_STREQ(s.korProjectFilePrefix.str, "test/test_1");
  EXPECT_STREQ(s.f4gtFilePrefix.str, "test/test_1");
  EXPECT_STREQ(s.trueTreesFileName.str, "test/test_1_true_trees.trees");
  EXPECT_STREQ(s.mutTreesFileName.str, "test/test_1_mut_trees.trees");
  EXPECT_STREQ(s.batFileName.str, "test/test_1.bat");
  EXPECT_STREQ(s.paupFileName.str, "test/test_1.paup");
  EXPECT_STREQ(s.logFileName.str, "test/test.log");
  // The ascertained-trees name stays empty unless SNPascertainment is set; the second settings
  // object below shows the name when it is set.
  EXPECT_STREQ(s.ascTreesFileName.str, "");
  EXPECT_TRUE(isDir("test"));

  TSimSettings::SNPascertainment = true;
  TSimSettings t;
  ASSERT_EQ(buildOutputNames(t, my_string("models/test.par"), 2), 1);
  EXPECT_STREQ(t.korBatchFileName.str, "test/test_3.krb");
  EXPECT_STREQ(t.ascTreesFileName.str, "test/test_3_asc_trees.trees");
}

// One run at a time in an output directory: a directory locked by another
// process is refused with its name; the lock goes with the process that
// held it, however it ended, and leaves no file in the directory.
TEST_F(OutputNames, OutputDirectoryLockedByAnotherRunIsRefused) {
  // These two pipes order the steps of both processes. The child reports whether it took the lock,
  // then blocks until the parent sends a byte. It then leaves through _exit, without releasing
  // anything.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another run: locks, says so, and dies without any clean-up.
    char c = lockOutputDirectory(my_string("models/test.par")) ? 'y' : 'n';
    if (write(toParent[1], &c, 1) != 1) _exit(2);
    if (read(toChild[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char c = 0;
  // The parent blocks here until the child holds the lock on "test".
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  {
    CaptureErr err;
    // "test.par" gives the same directory "test" as "models/test.par", so this call is refused for
    // as long as the child lives.
    EXPECT_FALSE(lockOutputDirectory(my_string("test.par")));
    EXPECT_EQ(err.text.str(),
              "Another run is writing into the output directory \"test\": two runs of the same "
              "file name cannot share it. Exiting program.\n");
    // Another name is another directory.
    EXPECT_TRUE(lockOutputDirectory(my_string("other.par")));
  }
  // This byte lets the child exit. Once waitpid has returned, the child's lock is gone without any
  // release call. The next call then locks "test" through "test.tpl", which gives the same
  // directory as "test.par".
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(lockOutputDirectory(my_string("test.tpl")));
  // Held by this process: taking it again succeeds.
  EXPECT_TRUE(lockOutputDirectory(my_string("test.par")));
  // This releases every lock this process holds, including the one on "other".
  releaseOutputDirectoryLocks();
  // No lock file in the directory.
  int entries = 0;
  // Only "." and ".." are skipped, so any lock file left in "test" would make the count non-zero.
  if (DIR* d = opendir("test")) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
    closedir(d);
  }
  EXPECT_EQ(entries, 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(OutputNames, NamesThatGiveNoUsableDirectoryAreRefused) {
  // A regular file named "blocker" stands where "blocker.par" would put its output directory.
  std::ofstream("blocker") << "a file\n";
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {".par", "gives no name for the output directory"},
      {"models/.par", "gives no name for the output directory"},
      {"..", "gives no name for the output directory"},
      {"dir/", "gives no name for the output directory"},
      {"blocker.par", "\"blocker\": a file of that name exists and is not a directory"},
      {"missing/dir/", "gives no name for the output directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TSimSettings s;
    CaptureErr cap;
    // On refusal buildOutputNames returns 0 and writes its reason to stderr, which cap collects.
    EXPECT_EQ(buildOutputNames(s, my_string(c.file), 0), 0);
    EXPECT_NE(cap.text.str().find(c.message), std::string::npos) << cap.text.str();
  }
  // A name too long for the file system is refused, never cut or overrun.
  std::string longName(3000, 'x');
  // A 3000-character name is kept whole in genericName (its len is 3000). It is then refused when
  // the directory cannot be created.
  TSimSettings s;
  CaptureErr cap;
  EXPECT_EQ(buildOutputNames(s, my_string((longName + ".par").c_str()), 0), 0);
  EXPECT_EQ(s.genericName.len, 3000);
  EXPECT_NE(cap.text.str().find("Unable to create output directory"), std::string::npos);
}

TEST_F(OutputNames, EachIterationGetsItsOwnEchoFile) {
  std::ofstream("m.par") << kModel;
  // Each read with its own iteration index reopens KorSimulConditions on that iteration's echo
  // file, m_1 and then m_2. The line written after the read of iteration 0 therefore lands only in
  // the first file.
  for (int run = 0; run < 2; ++run) {
    TSimSettings s;
    ASSERT_EQ(s.readInputFile(my_string("m.par"), true, run, true), 1);
    KorSimulConditions << "entry line " << run << "\n";
  }
  // Closing flushes the second echo file before it is read back.
  KorSimulConditions.close();
  std::string first = slurp("m/m_1.simparam");
  std::string second = slurp("m/m_2.simparam");
  EXPECT_EQ(first.rfind("Simulation parameters for current simulations\n", 0), 0u);
  EXPECT_NE(first.find("entry line 0"), std::string::npos);
  EXPECT_EQ(first.find("entry line 1"), std::string::npos);
  EXPECT_NE(second.find("entry line 1"), std::string::npos);
  EXPECT_NE(second.find("RFLP loci:"), std::string::npos);
}

TEST_F(OutputNames, AFileThatCannotBeOpenedStillMakesTheDirectory) {
  TSimSettings s;
  CaptureErr cap;
  // The missing file makes the read return 0. Even so, the output names and the directory are
  // built first, and no message is written while console output is off.
  EXPECT_EQ(s.readInputFile(my_string("absent.par"), true, 0, true), 0);
  EXPECT_TRUE(isDir("absent"));
  EXPECT_STREQ(s.korBatchFileName.str, "absent/absent_1.krb");
  EXPECT_EQ(cap.text.str(), "");
}

TEST_F(OutputNames, ConsoleKeepsTheFixedNotationOfTheLastBlock) {
  std::ofstream("m.par") << "//t\n1\n//s\n1000\n//n\n10\n//g\n0\n//m\n0\n//e\n0\n//l\n1 0\n"
                            "//b\n1\n//b\nDNA 10 0 1e-7\n";
  // cout is redirected, and its flags and precision are saved. The read leaves fixed notation in
  // place, and this test checks that by printing 0.5, which comes out as "0.50000" right after the
  // last block's rates. The state is restored before the asserts so that a failure does not leave
  // cout redirected for other tests.
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  std::ios::fmtflags flags = std::cout.flags();
  std::streamsize precision = std::cout.precision();
  consoleOutput = true;
  TSimSettings s;
  int r = s.readInputFile(my_string("m.par"), true, 0, false);
  std::cout << 0.5;
  std::cout.rdbuf(old);
  std::cout.flags(flags);
  std::cout.precision(precision);
  ASSERT_EQ(r, 1);
  EXPECT_NE(out.str().find("transition rates :0.0000000000   0.0000001000   0.33000\n0.50000"),
            std::string::npos)
      << out.str();
}

// The model of a template run is read from the filled template itself: a
// parameter file of the generated name, written by another run that shares
// the template, is neither read nor touched while the model is read.
TEST_F(OutputNames, TemplateModeReadsTheFilledTemplateFromMemory) {
  // POPSIZE is drawn uniformly between 100 and 1000. With the generator's next number forced to
  // 0.5, the draw is 100 + 0.5 × 900 = 550, and the filled template should hold that value.
  std::ofstream("m.est") << "[PARAMETERS]\n1  POPSIZE  unif  100  1000  output\n";
  std::ofstream("m.tpl") << "//t\n1\n//s\nPOPSIZE\n//n\n10\n//g\n0\n//m\n0\n//e\n0\n//l\n1 0\n"
                            "//b\n1\n//b\nDNA 10 0 1e-7\n";
  TSimSettings s;
  s.numParamValueSets = 1;
  ASSERT_EQ(s.readEstimationFile(my_string("m.est")), 1);
  auto gen = std::make_unique<GlobalRandom>();
  gen->ranNums[0] = 0.5;
  gen->ranIndex = 0;
  s.demes.ranGen = gen.get();
  // "m.par" is the name the filled template would get. Writing it first lets the test check
  // afterwards that the read neither read it nor overwrote it.
  std::ofstream("m.par") << "another run's model\n";
  CaptureErr cap;
  ASSERT_EQ(s.readInputFiles(true, true, my_string("m.tpl"), my_string("m.tpl"), 0), 1)
      << cap.text.str();
  EXPECT_EQ(s.demeSizes.data[0], 550);
  EXPECT_STREQ(s.genericName.str, "m");
  EXPECT_TRUE(isDir("m"));
  EXPECT_NE(s.parText.find("\n550\n"), std::string::npos);
  struct stat st;
  // No filled parameter file is written into the output directory either; the model is read from
  // parText in memory.
  EXPECT_NE(stat("m/m_1.par", &st), 0);
  EXPECT_EQ(slurp("m.par"), "another run's model\n");

  TSimSettings t;
  // A template that does not exist makes the read return 0, with a message written to stderr.
  EXPECT_EQ(t.readInputFiles(true, false, my_string("none.tpl"), my_string("none.tpl"), 0), 0);
  EXPECT_NE(cap.text.str().find("Template file \"none.tpl\" not found. Aborting computations\n\n"),
            std::string::npos)
      << cap.text.str();
}

}  // namespace

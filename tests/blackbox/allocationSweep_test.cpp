// Runs that meet a failed allocation: the program is started with the
// allocation-failure library (tests/tools/failnew.cpp) preloaded, which makes
// the K-th operator new of the process throw std::bad_alloc (or, as memory
// that stays short, every one from the K-th on), at points spread over the
// allocations of the run. Each run must end either with status 1, one "Not
// enough memory" message and files that agree with each other and with the
// undisturbed run, or with status 0 and the very files of the undisturbed
// run: a failed allocation is never taken for an empty list. Files that
// agree: no temporary site folder and no part file is left; the batch file
// lists exactly the project files there are, each whole as in the
// undisturbed run; every file that counts the data sets gives the number
// listed, and holds no fewer rows.
//
// Not in sanitizer builds: the address sanitizer replaces operator new
// itself and refuses a library preloaded before its runtime.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SweepCase {
  const char* name;
  const char* args;
  int points;        // failing allocations tried, spread over the run
  bool workersOnly;  // count only the allocations of the batch threads
  bool failFrom;     // every allocation from the point on fails
};

void PrintTo(SweepCase const& c, std::ostream* os) { *os << c.name; }

// Bootstrap spectra of a two-deme model; a recombining chromosome with its
// trees and genotype table, with and without the four-gamete test; the
// batches of the first on three threads, failing on the threads of the
// batches only.
// The same with the sites spilled to temporary site files (-k), and with
// memory that stays short from the point on.
const SweepCase kCases[] = {
    {"bootstrap_spectra", "-i split_admixture.par -n 3 -s 0 -d -m -b 2 -r 1 -c 1", 30, false,
     false},
    {"recombining_trees_genotypes", "-i recombining.par -n 2 -s 0 -d -T -G -r 1 -c 1", 30, false,
     false},
    {"recombining_four_gametes", "-i recombining.par -n 2 -s 0 -d -4 -G -T -r 1 -c 1", 24, false,
     false},
    {"batches_on_threads", "-i split_admixture.par -n 2 -s 0 -d -b 1 -r 1 -c 3", 16, true, false},
    {"spilled_spectra", "-i split_admixture.par -n 3 -s 0 -d -k 150 -r 1 -c 1", 24, false, false},
    {"spilled_recombining", "-i recombining.par -n 2 -k 3 -T -r 1 -c 1", 24, false, false},
    {"short_memory_spectra", "-i split_admixture.par -n 3 -s 0 -d -b 1 -r 1 -c 1", 24, false,
     true},
    {"short_memory_spilled", "-i split_admixture.par -n 3 -s 0 -d -k 150 -r 1 -c 1", 24, false,
     true},
    {"short_memory_spilled_threads", "-i split_admixture.par -n 2 -s 0 -d -k 150 -r 1 -c 3", 16, true,
     true},
};

// Files of a folder and its sub-folders, by relative path, without the
// lines that hold times of the run.
std::map<std::string, std::string> filesOf(fs::path const& dir) {
  std::map<std::string, std::string> out;
  for (auto const& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = fs::relative(e.path(), dir).string();
    if (name == "stdout.log" || name == "stderr.log") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text;
    for (std::string line; std::getline(in, line);)
      if (line.find("started on") == std::string::npos && line.find(" secs") == std::string::npos &&
          line.find("seconds") == std::string::npos)
        text += line + "\n";
    out[name] = text;
  }
  return out;
}

std::string readText(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number that starts a text (blanks before it allowed), -1 when none.
long leadingNumber(std::string const& text) {
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[at]))) return -1;
  return std::stol(text.substr(at));
}

// The files of a run that ended with a failure agree with each other and
// with the undisturbed run (see the head of this file).
void expectFilesAgree(fs::path const& dir, std::map<std::string, std::string> const& files,
                      std::map<std::string, std::string> const& reference) {
  for (auto const& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(e.is_directory() && name.rfind("garbage", 0) == 0) << "left: " << name;
    EXPECT_EQ(name.find(".~brindlemoor-part."), std::string::npos) << "left: " << name;
  }
  long listed = -1;
  for (auto const& [name, text] : files) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".krb") != 0) continue;
    std::istringstream lines(text);
    listed = 0;
    for (std::string line; std::getline(lines, line);) {
      ++listed;
      ASSERT_EQ(files.count(line), 1u) << name << " lists a missing " << line;
      ASSERT_EQ(reference.count(line), 1u) << line;
      EXPECT_EQ(files.at(line), reference.at(line)) << line << " is not whole";
    }
    for (auto const& [other, otherText] : files) {
      if (other.size() > 4 && other.compare(other.size() - 4, 4, ".krp") == 0) {
        EXPECT_NE(text.find(other + "\n"), std::string::npos) << other << " is not listed";
      }
    }
  }
  if (listed < 0) return;
  // The data sets listed by the undisturbed run.
  long referenceListed = 0;
  for (auto const& [name, text] : reference)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".krb") == 0)
      referenceListed = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  for (auto const& [name, text] : files) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".obs") != 0) continue;
    const long count = leadingNumber(text);
    if (count < 0 || referenceListed <= 0 || reference.count(name) == 0) continue;
    // Each data set listed brings its observations (its bootstrap
    // replicates with it), as in the undisturbed run; the file holds a row
    // for each.
    const long perDataSet = leadingNumber(reference.at(name)) / referenceListed;
    EXPECT_EQ(count, perDataSet * listed) << name << ": " << listed << " data sets listed";
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_LE(count, lines) << name;
  }
}

int occurrences(std::string const& text, std::string const& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A fresh folder holding the example models and the distance classes of the
// four-gamete test; removed with the object.
class RunFolder {
 public:
  RunFolder() {
    char tmpl[] = "/tmp/brm-allocsweep-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
    for (const char* model : {"split_admixture.par", "recombining.par"})
      fs::copy_file(fs::path(BRM_SOURCE_DIR) / "examples" / model, path_ / model);
    std::ofstream(path_ / "recDist_4gt.txt") << "distance classes\n1000\n5000\n20000\n";
  }
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path const& path() const { return path_; }

  // The exit status of the program started with `env` before it (-1 when it
  // did not exit, e.g. killed by a signal).
  int run(std::string const& env, std::string const& args) const {
    const std::string cmd = "cd '" + path_.string() + "' && " + env + " '" BRM_PROGRAM "' " + args +
                            " > stdout.log 2> stderr.log";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string stderrText() const { return readText(path_ / "stderr.log"); }

 private:
  fs::path path_;
};

// The allocations the library counts over one run (FAIL_COUNT), -1 when it
// does not say; the exit status of the run in `status`.
long countedAllocations(std::string const& args, bool workersOnly, int& status) {
  RunFolder folder;
  const std::string env = std::string("LD_PRELOAD='") + BRM_FAILNEW_LIB +
                          "' FAIL_AT=2000000000 FAIL_COUNT=1" +
                          (workersOnly ? " FAIL_WORKERS=1" : "");
  status = folder.run(env, args);
  const std::string err = folder.stderrText();
  const std::string label = "counted calls: ";
  for (size_t at = err.find(label); at != std::string::npos; at = err.find(label, at + 1)) {
    const size_t from = at + label.size();
    size_t to = from;
    while (to < err.size() && std::isdigit(static_cast<unsigned char>(err[to]))) ++to;
    if (to > from) return std::stol(err.substr(from, to - from));
  }
  return -1;
}

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryFailedAllocationEndsTheRunOrChangesNothing) {
#ifdef BRM_SANITIZED
  GTEST_SKIP() << "the sanitizers replace operator new: no preloaded library";
#else
  const SweepCase c = GetParam();
  RunFolder undisturbed;
  ASSERT_EQ(undisturbed.run("", c.args), 0) << undisturbed.stderrText();
  const auto reference = filesOf(undisturbed.path());
  ASSERT_GT(reference.size(), 5u);

  int status = -1;
  const long total = countedAllocations(c.args, c.workersOnly, status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(total, 100) << "the library did not count the allocations of the run";
  // The allocations of a run that stops at once (no model: the run file is
  // missing) are those of the start of the process: the static objects made
  // before main are among them, and no handler can see their failure.
  long first = 0;
  if (!c.workersOnly) {
    first = countedAllocations("", false, status);
    ASSERT_EQ(status, 1);
    ASSERT_GE(first, 0);
  }
  ASSERT_LT(first, total);

  int ended = 0, unchanged = 0;
  for (int i = 0; i < c.points; ++i) {
    const long k = first + (total - first) * i / c.points + i % 7;
    RunFolder folder;
    const std::string env = std::string("LD_PRELOAD='") + BRM_FAILNEW_LIB +
                            "' FAIL_AT=" + std::to_string(k) +
                            (c.workersOnly ? " FAIL_WORKERS=1" : "") +
                            (c.failFrom ? " FAIL_FROM=1" : "");
    const int status = folder.run(env, c.args);
    const std::string err = folder.stderrText();
    const auto files = filesOf(folder.path());
    SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(k) + " of " +
                 std::to_string(total) + ", status " + std::to_string(status) + ": " + err);
    if (status == 0) {
      ++unchanged;
      EXPECT_EQ(files.size(), reference.size());
      for (auto const& [name, text] : reference) {
        ASSERT_EQ(files.count(name), 1u) << name;
        EXPECT_EQ(files.at(name), text) << name;
      }
      continue;
    }
    ++ended;
    ASSERT_EQ(status, 1);
    EXPECT_EQ(occurrences(err, "Not enough memory"), 1);
    EXPECT_EQ(err.find("terminate called"), std::string::npos);
    for (auto const& [name, text] : files) EXPECT_EQ(reference.count(name), 1u) << name;
    expectFilesAgree(folder.path(), files, reference);
  }
  // The points lie inside the run: most of them end it.
  EXPECT_GT(ended, c.points / 2) << unchanged << " runs went on unchanged";
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, AllocationSweep, ::testing::ValuesIn(kCases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace

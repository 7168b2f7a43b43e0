// A data set whose polymorphic sites are spilled to the temporary site files
// (-k) reads back what it wrote: with chromosomes of several structures the
// project files, spectra and site counts are those of the same run that kept
// every site in memory.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* kHead =
    "//demes\n2\n//sizes\n10000\n10000\n//samples\n10\n6\n//growth\n0\n0\n"
    "//matrices\n1\n//matrix 0\n0 0.001\n0.001 0\n//events\n0 historical event\n"
    "//loci\n4 1\n";

// Four structures of DNA blocks only, two of them recombining, one of two
// blocks.
const char* kDnaStructures =
    "//blocks\n1\n//block\nDNA 1000 1e-8 1e-7 0.33\n"
    "//blocks\n2\n//block\nDNA 1000 0 1e-7 0.33\nDNA 200 1e-7 2e-7 0.33\n"
    "//blocks\n1\n//block\nDNA 500 0 1e-7 0.33\n"
    "//blocks\n1\n//block\nDNA 3000 1e-8 1e-7 0.33\n";

// DNA, DNA with microsatellites, RFLP, DNA.
const char* kMixedStructures =
    "//blocks\n1\n//block\nDNA 1000 0 1e-7 0.33\n"
    "//blocks\n2\n//block\nDNA 1000 0 1e-7 0.33\nMICROSAT 5 0 1e-4 0 0\n"
    "//blocks\n1\n//block\nRFLP 20 0 1e-5\n"
    "//blocks\n1\n//block\nDNA 500 0 1e-7 0.33\n";

class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/brm-spill-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(Folder const&) = delete;
  Folder& operator=(Folder const&) = delete;
  fs::path const& path() const { return path_; }
  int run(std::string const& model, std::string const& args) const {
    std::ofstream(path_ / "m.par") << model;
    const std::string cmd = "cd '" + path_.string() + "' && '" BRM_PROGRAM "' -i m.par " + args +
                            " -q > /dev/null 2> stderr.log";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() const {
    std::ifstream in(path_ / "stderr.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every file of the output folder but the settings echo (which names -k).
  std::map<std::string, std::string> outputs() const {
    std::map<std::string, std::string> out;
    for (auto const& e : fs::recursive_directory_iterator(path_ / "m")) {
      if (!e.is_regular_file() || e.path().extension() == ".simparam") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[fs::relative(e.path(), path_).string()] = s.str();
    }
    return out;
  }

 private:
  fs::path path_;
};

struct SpillCase {
  const char* what;
  const char* structures;
  const char* args;  // without -k
  size_t minFiles;   // files the run writes at the least
};

const SpillCase kCases[] = {
    {"spectra of DNA structures", kDnaStructures, "-n 3 -s 0 -d -m -r 5", 10},
    {"spectra on two threads", kDnaStructures, "-n 3 -s 0 -d -r 6 -c 2 -B 3", 6},
    {"project files of mixed structures", kMixedStructures, "-n 3 -r 5", 4},
    {"project files of mixed structures as SNPs", kMixedStructures, "-n 2 -s 0 -r 7", 3},
};

TEST(SpilledSites, SeveralStructuresReadBackWhatTheyWrote) {
  for (SpillCase const& c : kCases) {
    const std::string model = std::string(kHead) + c.structures;
    Folder kept;
    ASSERT_EQ(kept.run(model, std::string(c.args) + " -k 0"), 0) << c.what << kept.errors();
    const auto reference = kept.outputs();
    ASSERT_GE(reference.size(), c.minFiles) << c.what;
    for (const char* k : {"-k 1", "-k 4", "-k 30"}) {
      Folder spilled;
      ASSERT_EQ(spilled.run(model, std::string(c.args) + " " + k), 0)
          << c.what << " " << k << ": " << spilled.errors();
      EXPECT_EQ(spilled.errors().find("temporary site file"), std::string::npos)
          << c.what << " " << k << ": " << spilled.errors();
      EXPECT_EQ(spilled.outputs(), reference) << c.what << " " << k;
      EXPECT_FALSE(fs::exists(spilled.path() / "m" / "garbage0")) << c.what << " " << k;
    }
  }
}

}  // namespace

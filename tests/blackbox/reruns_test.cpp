// A second run in the folder of a first one: every file it writes is the
// file of the second run alone, whatever the first run left there.
#include <gtest/gtest.h>

#include "programFolder.h"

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

const char* kModel =
    "//Number of population samples (demes)\n2\n"
    "//Population effective sizes (number of genes)\nNPOP\n10000\n"
    "//Sample sizes\n6\n4\n"
    "//Growth rates\n0\n0\n"
    "//Number of migration matrices\n1\n"
    "//Migration matrix 0\n0 0.0005\n0.0005 0\n"
    "//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix\n"
    "0 historical event\n"
    "//Number of independent loci [chromosome]\n3 0\n"
    "//Per chromosome: Number of linkage blocks\n1\n"
    "//per Block: data type, num loci, rec. rate and mut rate + optional parameters\n"
    "DNA 20000 1e-8 1e-8 0.33\n";

// Every file under the folder by its relative path, without the lines that
// tell when the run started or how long it took.
std::map<std::string, std::string> filesOf(fs::path const& dir) {
  std::map<std::string, std::string> out;
  for (auto const& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "stderr.log") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text;
    for (std::string line; std::getline(in, line);)
      if (line.find("started on") == std::string::npos &&
          line.find(" secs") == std::string::npos)
        text += line + "\n";
    out[fs::relative(e.path(), dir).string()] = text;
  }
  return out;
}

// A folder with the model as m.par and as template m.tpl, a definition file
// of three rows and the distance classes of the four-gamete test.
class RunFolder : public brmtest::ProgramFolder {
 public:
  RunFolder() : ProgramFolder("brm-reruns") {
    std::string par = kModel;
    write("m.tpl", par);
    par.replace(par.find("NPOP"), 4, "10000");
    write("m.par", par);
    write("m.def", "NPOP\n5000\n10000\n20000\n");
    write("recDist_4gt.txt", "distance classes\n1000\n5000\n20000\n");
  }
};

TEST(Reruns, SecondRunLeavesNothingOfTheFirstInItsFiles) {
  const std::vector<std::string> runs = {
      // -j folders, four-gamete files, trees, genotype tables and MRCA lines
      // over three repetitions.
      "-i m.par -n 2 -s 0 -d -m -j -b 1 -R 3 -4 -T -G --recordMRCA",
      // The count file gathers the rows of every repetition.
      "-i m.par -n 2 -s 0 -d -m -b 1 -R 3 -x",
      // The rows of a definition file, with and without -j.
      "-t m.tpl -f m.def -n 2 -s 0 -d -m -j -b 1 -4",
      "-t m.tpl -f m.def -n 2 -s 0 -d -x",
  };
  for (std::string const& args : runs) {
    RunFolder twice, once;
    ASSERT_EQ(twice.run(args + " -r 11"), 0) << args;
    ASSERT_EQ(twice.run(args + " -r 12"), 0) << args;
    ASSERT_EQ(once.run(args + " -r 12"), 0) << args;
    const auto second = filesOf(twice.path());
    const auto alone = filesOf(once.path());
    EXPECT_GT(alone.size(), 10u) << args;
    for (auto const& [name, text] : alone) {
      ASSERT_EQ(second.count(name), 1u) << args << ": " << name;
      EXPECT_EQ(second.at(name), text) << args << ": " << name;
    }
    EXPECT_EQ(second.size(), alone.size()) << args;
  }
}

// The count file of a run of several iterations holds one row per data set
// and replicate of every iteration, under a header that counts them all;
// each -j folder's file holds its replicate of every iteration.
TEST(Reruns, CountFileGathersEveryIterationOfTheRun) {
  RunFolder f, jobs;
  ASSERT_EQ(f.run("-i m.par -n 2 -s 0 -d -m -b 1 -R 3 -x -r 5"), 0);
  ASSERT_EQ(jobs.run("-i m.par -n 2 -s 0 -d -m -b 1 -R 3 -x -j -r 5"), 0);
  auto lines = [](fs::path const& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  const auto all = lines(f.path() / "m" / "m_numPolymSites.obs");
  ASSERT_EQ(all.size(), 24u);  // a legend line and a row for each of 3 x 4 spectra
  EXPECT_EQ(all[0].rfind("12 observations (tot num.", 0), 0u) << all[0];
  for (const char* folder : {"m_1", "m_4"}) {
    const auto one = lines(jobs.path() / "m" / folder / "m_numPolymSites.obs");
    ASSERT_EQ(one.size(), 6u) << folder;
    for (size_t i = 0; i < one.size(); i += 2)
      EXPECT_EQ(one[i].rfind(" 1 observation (tot num.", 0), 0u) << folder << one[i];
  }
}

}  // namespace

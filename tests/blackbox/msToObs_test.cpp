// examples/ms2obs.sh: observed spectra from ms-format output, compared with
// spectra written by hand, read back by the program, and its refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Reads the whole file into a string; a file that cannot be opened gives an empty string, so a
// missing expected file fails the comparison instead of throwing.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A temporary folder, removed with the object.
class Folder {
 public:
  // mkdtemp fills in the XXXXXX of the writable array in place, and the folder's path is the name
  // it made.
  Folder() {
    char tmpl[] = "/tmp/brm-ms2obs-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  // Removes the folder and everything the script or the program wrote in it.
  ~Folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string const& path() const { return path_; }

  // Runs a shell command in the folder; its status, and its output.
  int run(const std::string& command, std::string& output) const {
    const std::string out = path_ + "/out.txt";
    // Both streams go to out.txt in the folder, so `output` holds the standard output and the
    // error messages together; a command killed by a signal gives -1.
    const int status =
        std::system(("cd '" + path_ + "' && " + command + " > '" + out + "' 2>&1").c_str());
    output = readText(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string path_;
};

const std::string kScript = std::string(BRM_SOURCE_DIR) + "/examples/ms2obs.sh";
const std::string kData = std::string(BRM_TEST_DATA) + "/ms/";

// Three replicates of 4 genes, 10 sites each: 3, 0 and 2 segregating sites.
TEST(MsToObs, SpectraOfOneAndOfTwoDemesAreThoseWrittenByHand) {
  // `sizes` are the sample sizes of the demes, and `files` are the spectra the script must write,
  // each compared with the hand-written file of the same name under kData.
  struct Case {
    const char* name;
    const char* sizes;
    const char* input;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"one", "4", "small.ms", {"one_DAFpop0.obs"}},
      {"two",
       "2 2",
       "small_pair.ms",
       {"two_DAFpop0.obs", "two_DAFpop1.obs", "two_jointDAFpop1_0.obs"}},
  };
  for (Case const& c : cases) {
    Folder f;
    std::string output;
    // The arguments are the run name, 10 sites per replicate and the sizes, with the ms output on
    // standard input.
    ASSERT_EQ(f.run("sh '" + kScript + "' " + c.name + " 10 " + c.sizes + " < '" + kData +
                        c.input + "'",
                    output),
              0)
        << output;
    for (auto const& file : c.files)
      EXPECT_EQ(readText(f.path() + "/" + file), readText(kData + file)) << file;
  }
}

// The spectrum written is read by the program: the likelihood of a FREQ
// model of 4 genes against it.
TEST(MsToObs, TheProgramReadsTheSpectrum) {
  Folder f;
  std::string output;
  ASSERT_EQ(f.run("sh '" + kScript + "' one 10 4 < '" + kData + "small.ms'", output), 0) << output;
  {
    std::ofstream par(f.path() + "/one.par");
    // One deme with a sample of 4, the sample size the spectrum was written for, and a single FREQ
    // block.
    par << "//demes\n1\n//sizes\n10000\n//samples\n4\n//growth\n0\n//matrices\n0\n"
           "//events\n0 historical event\n//loci\n1 0\n//blocks\n1\n//block\nFREQ 1 0 1e-5\n";
  }
  ASSERT_EQ(f.run("'" BRM_PROGRAM "' -i one.par -n 100 -d -r 1 -q", output), 0) << output;
  const std::string lhoods = readText(f.path() + "/one/one.lhoods");
  // The value under the DAFLHood_1 heading starts with a minus sign, so a likelihood was computed
  // from the spectrum.
  EXPECT_NE(lhoods.find("DAFLHood_1\n\t-"), std::string::npos) << lhoods;
}

TEST(MsToObs, RefusesInputThatDoesNotMatchTheSampleSizes) {
  struct Case {
    const char* args;
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"x 10 3", "small.ms", "the sample sizes given (3) disagree with those of the command on "
                             "line 1 (sample of 4)"},
      {"x 10 2 2", "small.ms", "the sample sizes given (2 2) disagree with those of the command "
                               "on line 1 (sample of 4)"},
      {"x 10 4", "small_pair.ms", "(4) disagree with those of the command on line 1 (-I 2 2 2)"},
      {"x 10 3 1", "small_pair.ms", "(3 1) disagree with those of the command on line 1 (-I 2 2 2)"},
      {"x 10 3", "no_command.ms", "replicate 1 has 4 haplotypes, not 3"},
      {"x 1 4", "small.ms", "more segregating sites (5) than sites (3)"},
      {"x 10 0", "small.ms", "sample size 0 of deme 0 is not a positive number"},
      {"x 10 4", "/dev/null", "no replicate"},
      {"x 10", "small.ms", "usage: sh ms2obs.sh NAME SITES SIZE..."},
  };
  for (Case const& c : cases) {
    Folder f;
    std::string output;
    // A path that starts with '/' (as /dev/null) is used as it stands; the others name files of
    // the data folder.
    const std::string input = c.input[0] == '/' ? c.input : kData + c.input;
    EXPECT_NE(f.run("sh '" + kScript + "' " + c.args + " < '" + input + "'", output), 0)
        << c.args;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.args << ": " << output;
    // Every case is named x, so a spectrum it wrote would match x_*; out.txt does not, and the
    // status is that of wc, which is 0 even when ls finds nothing.
    EXPECT_EQ(f.run("ls x_* 2>/dev/null | wc -l", output), 0);
    EXPECT_EQ(output, "0\n") << c.args << ": a file was written";
  }
}

}  // namespace

// Runs started with nearby seeds are independent replicates: no chromosome
// of one run replays a chromosome of the other.  A run's generators are one
// per batch; were they seeded with the run seed plus an offset, batch b + 1
// of seed s would be batch b of seed s + 1 and the two runs would share most
// of their genealogies.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Three islands of 5000 gene copies, 10 genes each, five chromosomes of one
// non-recombining DNA block.
const char* kIslands =
    "//Number of population samples (demes)\n3\n"
    "//Population effective sizes (number of genes)\n5000\n5000\n5000\n"
    "//Sample sizes\n10\n10\n10\n"
    "//Growth rates\n0\n0\n0\n"
    "//Number of migration matrices\n1\n"
    "//Migration matrix 0\n0 0.0001 0.0001\n0.0001 0 0.0001\n0.0001 0.0001 0\n"
    "//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix\n"
    "0 historical event\n"
    "//Number of independent loci [chromosome]\n5 0\n"
    "//Per chromosome: Number of linkage blocks\n1\n"
    "//per Block: data type, num loci, rec. rate and mut rate + optional parameters\n"
    "DNA 1000 0 1e-7 0.33\n";

// One deme of 10000 with 10 genes, expected spectrum through the two-locus
// path of the four-gamete test.
const char* kFreq =
    "//Number of population samples (demes)\n1\n"
    "//Population effective sizes (number of genes)\n10000\n"
    "//Sample sizes\n10\n"
    "//Growth rates\n0\n"
    "//Number of migration matrices\n0\n"
    "//historical event: time, source, sink, migrants, new size, new growth rate, migr. matrix\n"
    "0 historical event\n"
    "//Number of independent loci [chromosome]\n1 0\n"
    "//Per chromosome: Number of linkage blocks\n1\n"
    "//per Block: data type, num loci, rec. rate and mut rate + optional parameters\n"
    "FREQ 1 1e-8 2e-7 OUTEXP\n";
const char* kFreqObs =
    "1 observations\n"
    "d0_0\td0_1\td0_2\td0_3\td0_4\td0_5\td0_6\td0_7\td0_8\td0_9\td0_10\n"
    "98869\t400\t200\t133\t100\t80\t67\t57\t50\t44\t0\n";

class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/brm-seeds-XXXXXX";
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
  void write(std::string const& name, std::string const& text) const {
    std::ofstream(path_ / name) << text;
  }
  int run(std::string const& args) const {
    const std::string cmd = "cd '" + path_.string() + "' && '" BRM_PROGRAM "' " + args +
                            " -q > /dev/null 2> stderr.log";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path path_;
};

std::vector<std::vector<std::string>> tabRows(fs::path const& file) {
  std::ifstream in(file);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream s(line);
    for (std::string x; std::getline(s, x, '\t');) f.push_back(x);
    rows.push_back(f);
  }
  return rows;
}

// (age of the common ancestor, number of mutations) of every chromosome of
// every data set, from the MRCA file of a data-set run.
std::vector<std::pair<std::string, std::string>> chromosomesOf(fs::path const& file) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto const& f : tabRows(file))
    if (f.size() >= 6 && !f[0].empty() && f[0].find_first_not_of("0123456789") == std::string::npos)
      out.emplace_back(f[3], f[5]);
  return out;
}

// Each line of the MRCA file of a FREQ run with the line after it (first and
// second tree lengths and recombination count): two lines of one batch in a
// row name a stretch of its stream.
std::vector<std::string> consecutiveTwoLocusLines(fs::path const& file) {
  std::ifstream in(file);
  std::vector<std::string> lines, out;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (size_t i = 0; i + 1 < lines.size(); ++i) out.push_back(lines[i] + "|" + lines[i + 1]);
  return out;
}

template <class T>
size_t shared(std::vector<T> const& a, std::vector<T> const& b) {
  const std::set<T> inB(b.begin(), b.end());
  size_t n = 0;
  for (T const& x : a) n += inB.count(x);
  return n;
}

struct SeedPair {
  const char* what;
  long s, t;
  const char* batches;  // -B value
};

// s and s + 1, s and s + 1000 (the old offset of the first batch), s and
// s + B for the batch count B, and one seed and its batch count at -B 4.
const SeedPair kPairs[] = {
    {"s and s + 1", 7, 8, "12"},
    {"s and s + 1000", 7, 1007, "12"},
    {"s and s + B", 7, 19, "12"},
    {"s and s + 1 with 4 batches", 30, 31, "4"},
    {"s and s + B with 4 batches", 30, 34, "4"},
    {"seed 0 and 1000", 0, 1000, "12"},
};

TEST(SeedStreams, NearbySeedsShareNoChromosomeOfADataSetRun) {
  for (SeedPair const& p : kPairs) {
    std::vector<std::pair<std::string, std::string>> rows[2];
    const long seeds[2] = {p.s, p.t};
    for (int k = 0; k < 2; ++k) {
      Folder f;
      f.write("island3.par", kIslands);
      ASSERT_EQ(f.run("-i island3.par -n 4 -s 0 -d --recordMRCA -c 1 -B " +
                      std::string(p.batches) + " -r " + std::to_string(seeds[k])),
                0)
          << p.what;
      rows[k] = chromosomesOf(f.path() / "island3" / "island3_mrca.txt");
      ASSERT_EQ(rows[k].size(), 20u) << p.what;  // 4 data sets of 5 chromosomes
    }
    EXPECT_EQ(shared(rows[0], rows[1]), 0u) << p.what;
  }
}

TEST(SeedStreams, NearbySeedsShareNoFirstTreeOfAFourGameteRun) {
  for (SeedPair const& p : kPairs) {
    std::vector<std::string> lines[2];
    const long seeds[2] = {p.s, p.t};
    for (int k = 0; k < 2; ++k) {
      Folder f;
      f.write("f.par", kFreq);
      f.write("f_DAFpop0.obs", kFreqObs);
      ASSERT_EQ(f.run("-i f.par -n 240 -d -4 --recordMRCA -c 1 -B " + std::string(p.batches) +
                      " -r " + std::to_string(seeds[k])),
                0)
          << p.what;
      lines[k] = consecutiveTwoLocusLines(f.path() / "MRCAs.txt");
      ASSERT_EQ(lines[k].size(), 239u) << p.what;
    }
    EXPECT_EQ(shared(lines[0], lines[1]), 0u) << p.what;
  }
}

// The same seed and batch count reproduce the run whatever the thread count.
TEST(SeedStreams, SameSeedAndBatchCountReproduceAtAnyThreadCount) {
  std::vector<std::pair<std::string, std::string>> first;
  for (const char* threads : {"1", "3", "8"}) {
    Folder f;
    f.write("island3.par", kIslands);
    ASSERT_EQ(f.run(std::string("-i island3.par -n 4 -s 0 -d --recordMRCA -B 5 -r 7 -c ") +
                    threads),
              0);
    auto rows = chromosomesOf(f.path() / "island3" / "island3_mrca.txt");
    ASSERT_EQ(rows.size(), 20u);
    if (first.empty())
      first = rows;
    else
      EXPECT_EQ(rows, first) << threads << " threads";
  }
}

}  // namespace

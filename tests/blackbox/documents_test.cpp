// The commands of the documents, run as written.
//
// README.md, examples/README.md and docs/cluster.md show their commands in
// fenced blocks marked `sh`. Each document's blocks run in order, each from
// the top of a temporary copy of the checkout (its examples/ folder, with
// build/default a link to this build and HOME a fresh folder), so a command
// that names ../build/default/brindlemoor runs the program just built and
// an install to ~/.local stays in the temporary folder. Every block must end
// with status 0. The paragraph right after a block, when it starts with
// "It writes", names in backquotes the files the block leaves in the folder
// where it ends; each must exist. Blocks marked otherwise (`bash`: a script
// shown whole) are not run. The temporary copy is removed afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Block {
  std::string info;                // the word after the opening fence
  int line = 0;                    // line of the opening fence
  std::vector<std::string> lines;  // the commands
  std::vector<std::string> files;  // named by the "It writes" paragraph
};

// Commands that build the program or run the whole checks: .ci/run runs
// them itself, and they cannot run inside the suite they build.
const std::set<std::string> kRunByCI = {"cmake --workflow --preset default",
                                        "cmake --workflow --preset sanitize", "bash .ci/run"};

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Backquoted words of a paragraph that name files: no blank, no placeholder.
std::vector<std::string> namedFiles(const std::string& paragraph) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = paragraph.find('`', at)) != std::string::npos) {
    const size_t end = paragraph.find('`', at + 1);
    if (end == std::string::npos) break;
    const std::string word = paragraph.substr(at + 1, end - at - 1);
    if (!word.empty() && word.find_first_of(" <>*") == std::string::npos) out.push_back(word);
    at = end + 1;
  }
  return out;
}

std::vector<Block> fencedBlocks(const std::string& path) {
  std::vector<Block> blocks;
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, 3, "```") != 0) continue;
    Block b;
    b.info = lines[i].substr(3);
    b.line = static_cast<int>(i) + 1;
    size_t j = i + 1;
    for (; j < lines.size() && lines[j].compare(0, 3, "```") != 0; ++j) b.lines.push_back(lines[j]);
    size_t k = j + 1;
    while (k < lines.size() && lines[k].empty()) ++k;
    if (k < lines.size() && lines[k].compare(0, 9, "It writes") == 0) {
      std::string paragraph;
      for (; k < lines.size() && !lines[k].empty(); ++k) paragraph += lines[k] + "\n";
      b.files = namedFiles(paragraph);
    }
    blocks.push_back(b);
    i = j;
  }
  return blocks;
}

// A temporary copy of the checkout, removed with the object.
class Checkout {
 public:
  Checkout() {
    char tmpl[] = "/tmp/brm-documents-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) throw std::runtime_error("mkdtemp failed");
    root_ = made;
    top_ = root_ + "/checkout";
    const std::string cmd = "mkdir -p '" + top_ + "/build' '" + root_ + "/home' && cp -R '" +
                            BRM_SOURCE_DIR "/examples' '" + top_ + "/' && ln -s '" +
                            BRM_BINARY_DIR "' '" + top_ + "/build/default'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot copy the examples");
  }
  ~Checkout() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  std::string const& top() const { return top_; }

  // Runs the block from the top of the copy; the folder it ends in goes to
  // endDir. The status, and the output on failure.
  int run(Block const& b, std::string& endDir, std::string& output) const {
    const std::string script = root_ + "/block.sh", out = root_ + "/block.out",
                      cwd = root_ + "/block.cwd";
    {
      std::ofstream s(script);
      s << "set -e\n";
      for (auto const& l : b.lines)
        if (!kRunByCI.count(l)) s << l << "\n";
      s << "pwd > '" << cwd << "'\n";
    }
    const std::string cmd = "cd '" + top_ + "' && HOME='" + root_ + "/home' PATH='" + root_ +
                            "/home/.local/bin':\"$PATH\" bash '" + script + "' > '" + out +
                            "' 2>&1 < /dev/null";
    const int status = std::system(cmd.c_str());
    output = readText(out);
    endDir = readText(cwd);
    while (!endDir.empty() && endDir.back() == '\n') endDir.pop_back();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string root_, top_;
};

// Runs the `sh` blocks given, in order, in one copy of the checkout; returns
// the number of blocks run. The copy is handed to `after` before removal.
template <class After>
int runBlocks(const std::string& doc, std::vector<Block> const& blocks, After after) {
  Checkout copy;
  int ran = 0;
  for (Block const& b : blocks) {
    if (b.info != "sh") continue;
    ++ran;
    std::string endDir, output;
    const int status = copy.run(b, endDir, output);
    EXPECT_EQ(status, 0) << doc << ":" << b.line << " failed:\n" << output;
    if (status != 0) continue;
    for (auto const& f : b.files)
      EXPECT_TRUE(exists(endDir + "/" + f))
          << doc << ":" << b.line << " names " << f << ", not found in " << endDir;
  }
  after(copy);
  return ran;
}

// Every `sh` block of a document, in one copy of the checkout.
template <class After>
int runDocument(const std::string& doc, After after) {
  const std::string path = std::string(BRM_SOURCE_DIR) + "/" + doc;
  EXPECT_TRUE(exists(path)) << path;
  return runBlocks(doc, fencedBlocks(path), after);
}

int runDocument(const std::string& doc) {
  return runDocument(doc, [](Checkout const&) {});
}

TEST(Documents, ReadmeCommandsRunAsWritten) { EXPECT_GT(runDocument("README.md"), 0); }

// The tab-separated fields of a line.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

// A likelihood as the result files write it: fixed notation, at least 3
// decimals.
bool isFixedLikelihood(const std::string& text) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits || i >= text.size() || text[i] != '.') return false;
  const size_t point = i++;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  return i == text.size() && i - point - 1 >= 3;
}

// The number of likelihood fields that end every row of a likelihood file,
// from its name and header; 0 for a file that is not one.
size_t likelihoodFieldsOfRows(const std::string& path, const std::string& header) {
  auto endsWith = [&path](const std::string& tail) {
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".bestlhoods")) return 2;
  if (endsWith(".brent_lhoods")) return 1;
  if (endsWith(".lhoods") || endsWith(".lhoodObs") || endsWith("_randParamLhood.txt")) {
    size_t k = 0;
    for (auto const& f : fields(header)) k += f.find("LHood_") != std::string::npos;
    return k;
  }
  return 0;
}

// Every likelihood file below a folder: each row ends with its likelihoods
// in fixed notation with at least 3 decimals. The number of files checked.
int checkLikelihoodFiles(const std::string& folder) {
  int checked = 0;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    const size_t k = likelihoodFieldsOfRows(path, header);
    if (k == 0) continue;
    ++checked;
    for (std::string line; std::getline(in, line);) {
      const auto row = fields(line);
      if (row.size() < 2) continue;  // the closing line of a .brent_lhoods
      if (row.size() < k) {
        ADD_FAILURE() << path << ": fewer fields than likelihoods in " << line;
        continue;
      }
      for (size_t j = row.size() - k; j < row.size(); ++j)
        EXPECT_TRUE(isFixedLikelihood(row[j])) << path << ": \"" << row[j] << "\" in " << line;
    }
  }
  return checked;
}

TEST(Documents, LikelihoodsAreRecognisedByTheirFormat) {
  for (const char* good : {"-25991.94852", "0.000", "12.345"}) EXPECT_TRUE(isFixedLikelihood(good));
  for (const char* bad : {"-25992", "-2.59919e+04", "-25991.9", "1.5e3", "", "-", ".123"})
    EXPECT_FALSE(isFixedLikelihood(bad)) << bad;
}

// The choice among starts of the size example: one row per start, ordered by
// the score at the larger -n, each estimate near the 10000 the spectrum was
// made with.
void checkRankedStarts(const std::string& run) {
  std::ifstream ranked(run + "/starts/ranked.txt");
  std::vector<double> scores;
  for (std::string line; std::getline(ranked, line);) {
    std::istringstream in(line);
    std::string start;
    double npop = 0, maxEst = 0, scoreSmall = 0, scoreLarge = 0;
    ASSERT_TRUE(in >> start >> npop >> maxEst >> scoreSmall >> scoreLarge) << line;
    EXPECT_GT(npop, 9000) << line;
    EXPECT_LT(npop, 11000) << line;
    scores.push_back(scoreLarge);
  }
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));
}

// The bootstrap of the size example: 20 estimates in increasing order around
// the estimate of the data.
void checkBootstrap(const std::string& run) {
  std::ifstream boot(run + "/bootstrap/estimates.txt");
  std::vector<double> estimates;
  for (double v; boot >> v;) estimates.push_back(v);
  ASSERT_EQ(estimates.size(), 20u);
  EXPECT_TRUE(std::is_sorted(estimates.begin(), estimates.end()));
  EXPECT_GT(estimates.front(), 7000);
  EXPECT_LT(estimates.front(), 9954);
  EXPECT_GT(estimates.back(), 9954);
  EXPECT_LT(estimates.back(), 14000);
}

// The sections of examples/README.md (from one "## " heading to the next),
// each with its blocks. A section's blocks depend on one another (the
// two-epoch study estimates from the spectrum its first block writes), the
// sections do not: each runs in a copy of its own, as a test of its own, so
// that the examples run side by side.
struct Section {
  std::string title;
  std::vector<Block> blocks;
};

void PrintTo(Section const& s, std::ostream* os) { *os << s.title; }

std::vector<Section> sectionsOf(const std::string& path) {
  std::vector<int> headingLines;
  std::vector<std::string> titles;
  {
    std::ifstream in(path);
    int n = 0;
    for (std::string l; std::getline(in, l);) {
      ++n;
      if (l.compare(0, 3, "## ") == 0) {
        headingLines.push_back(n);
        titles.push_back(l.substr(3));
      }
    }
  }
  std::vector<Section> sections;
  int current = -1;
  for (Block const& b : fencedBlocks(path)) {
    if (b.info != "sh") continue;
    int h = -1;
    while (h + 1 < static_cast<int>(headingLines.size()) && headingLines[h + 1] < b.line) ++h;
    if (h < 0) continue;  // a block before the first heading belongs to no example
    if (h != current) {
      sections.push_back(Section{titles[h], {}});
      current = h;
    }
    sections.back().blocks.push_back(b);
  }
  return sections;
}

const std::string kExamples = std::string(BRM_SOURCE_DIR) + "/examples/README.md";

// Likelihood files by their names.
bool namesLikelihoodFile(const std::string& name) {
  return likelihoodFieldsOfRows(name, "LHood_") > 0;
}

// Every example block says what it writes, and the examples make likelihood
// files enough for the check of their format below to mean something.
TEST(Documents, ExamplesNameTheFilesTheyWrite) {
  int named = 0, blocks = 0, likelihoodFiles = 0;
  for (Block const& b : fencedBlocks(kExamples)) {
    if (b.info != "sh") continue;
    ++blocks;
    EXPECT_FALSE(b.files.empty()) << "examples/README.md:" << b.line
                                  << ": no \"It writes\" paragraph after the block";
    named += static_cast<int>(b.files.size());
    for (auto const& f : b.files) likelihoodFiles += namesLikelihoodFile(f);
  }
  EXPECT_GE(blocks, 10);
  EXPECT_GT(named, blocks);
  EXPECT_GE(likelihoodFiles, 4);
  int inSections = 0;
  for (Section const& s : sectionsOf(kExamples)) inSections += static_cast<int>(s.blocks.size());
  EXPECT_EQ(inSections, blocks) << "an example block outside the sections";
}

class ExampleSection : public testing::TestWithParam<Section> {};

// The blocks of one example run as written and make the files they name;
// every likelihood file they write holds its likelihoods in fixed notation
// with their decimals, and there is one at least for each likelihood file
// they name.
TEST_P(ExampleSection, CommandsRunAsWrittenAndMakeTheFilesTheyName) {
  Section const& s = GetParam();
  int likelihoodNamed = 0;
  for (Block const& b : s.blocks)
    for (auto const& f : b.files) likelihoodNamed += namesLikelihoodFile(f);
  int likelihoodFiles = 0;
  EXPECT_EQ(runBlocks("examples/README.md", s.blocks,
                      [&likelihoodFiles](Checkout const& copy) {
                        const std::string run = copy.top() + "/run";
                        if (exists(run)) likelihoodFiles = checkLikelihoodFiles(run);
                        if (exists(run + "/starts/ranked.txt")) checkRankedStarts(run);
                        if (exists(run + "/bootstrap/estimates.txt")) checkBootstrap(run);
                      }),
            static_cast<int>(s.blocks.size()));
  EXPECT_GE(likelihoodFiles, likelihoodNamed);
}

// A test name from a heading: its letters and digits, words joined.
std::string testNameOf(const std::string& title) {
  std::string name;
  bool upper = true;
  for (char c : title) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Documents, ExampleSection, testing::ValuesIn(sectionsOf(kExamples)),
                         [](testing::TestParamInfo<Section> const& info) {
                           return std::to_string(info.index) + "_" +
                                  testNameOf(info.param.title);
                         });

// The rows after the header line of a file.
std::vector<std::string> rowsAfterHeader(const std::string& path) {
  std::vector<std::string> rows;
  std::ifstream in(path);
  std::string l;
  std::getline(in, l);
  while (std::getline(in, l))
    if (l.find('\t') != std::string::npos) rows.push_back(l);
  return rows;
}

// The jobs of docs/cluster.md run one after another for three seeds; the
// merged files hold every row of every job, and the job script shown is the
// one shipped.
TEST(Documents, ClusterJobsOfThreeSeedsMergeIntoOneFile) {
  const std::string doc = std::string(BRM_SOURCE_DIR) + "/docs/cluster.md";
  bool shownScript = false;
  for (Block const& b : fencedBlocks(doc)) {
    if (b.info != "bash" || b.lines.empty() || b.lines[0] != "#!/bin/bash") continue;
    std::string text;
    for (auto const& l : b.lines) text += l + "\n";
    EXPECT_EQ(text, readText(std::string(BRM_SOURCE_DIR) + "/examples/estimate_job.sh"));
    shownScript = true;
  }
  EXPECT_TRUE(shownScript) << "docs/cluster.md shows no job script";

  const int ran = runDocument("docs/cluster.md", [](Checkout const& copy) {
    const std::string jobs = copy.top() + "/run/jobs";
    for (std::string kind : {"bestlhoods", "brent_lhoods"}) {
      const std::string merged = readText(jobs + "/all." + kind);
      int jobRows = 0;
      for (int seed = 1; seed <= 3; ++seed) {
        const std::string job = "seed" + std::to_string(seed);
        const auto rows =
            rowsAfterHeader(jobs + "/" + job + "/estimate_size/estimate_size." + kind);
        EXPECT_FALSE(rows.empty()) << job << " has no " << kind << " rows";
        for (auto const& r : rows) {
          ++jobRows;
          EXPECT_NE(merged.find(job + "\t" + r + "\n"), std::string::npos)
              << "all." << kind << " lacks the row \"" << r << "\" of " << job;
        }
      }
      int mergedLines = 0;
      for (char c : merged) mergedLines += c == '\n';
      EXPECT_EQ(mergedLines, jobRows + 1) << "all." << kind << ": one header and every job row";
    }
    // The best start: the merged row of the highest likelihood (third column).
    const auto rows = rowsAfterHeader(jobs + "/all.bestlhoods");
    const auto best = rowsAfterHeader(jobs + "/best.bestlhoods");
    ASSERT_EQ(best.size(), 1u);
    auto lhood = [](std::string const& row) {
      std::istringstream in(row);
      std::string job, value;
      double l = 0;
      in >> job >> value >> l;
      return l;
    };
    for (auto const& r : rows) EXPECT_GE(lhood(best[0]), lhood(r)) << r;
    EXPECT_NE(std::find(rows.begin(), rows.end(), best[0]), rows.end());
  });
  EXPECT_GT(ran, 0);
}

}  // namespace

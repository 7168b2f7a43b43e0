// Command line and run file. The first byte chooses: even, the rest split
// at blanks is the argument vector; odd, it is the option line of a run file
// whose directory is "d". Words naming paths (with '/') are dropped so that
// every file of a run stays in the working directory, which holds a
// parameter file, a template, an estimation and a definition file to name.
#include <sys/stat.h>

#include <sstream>

#include "fuzz/fuzzRun.h"

namespace {
char const* kModel =
    "//demes\n1\n//sizes\n1000\n//samples\n4\n//growth\n0\n//matrices\n0\n"
    "//events\n0 historical event\n//loci\n1 0\n//blocks\n1\n//block\nDNA 10 0 1e-7\n";
char const* kTemplate =
    "//demes\n1\n//sizes\nNPOP\n//samples\n4\n//growth\n0\n//matrices\n0\n"
    "//events\n0 historical event\n//loci\n1 0\n//blocks\n1\n//block\nFREQ 1 0 1e-7\n";

void writeInputs(std::string const& dir) {
  brmfuzz::writeFile(dir + "m.par", kModel);
  brmfuzz::writeFile(dir + "f.tpl", kTemplate);
  brmfuzz::writeFile(dir + "f.est", "[PARAMETERS]\n1 NPOP unif 100 1000 output\n");
  brmfuzz::writeFile(dir + "f.def", "NPOP\n500\n700\n");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1) return 0;
  brmfuzz::enterWorkDir();
  const std::string rest(reinterpret_cast<char const*>(data + 1), size - 1);
  std::istringstream in(rest);
  std::vector<std::string> words;
  std::string w;
  while (in >> w)
    if (w.find('/') == std::string::npos && w.find('\0') == std::string::npos) words.push_back(w);
  if (data[0] & 1) {
    std::string line;
    for (auto const& x : words) line += x + " ";
    mkdir("d", 0755);
    writeInputs("d/");
    brmfuzz::writeFile("brm_run.txt", "d\n" + line + "\n");
    brmfuzz::runWith({}, brmfuzz::noWork);
  } else {
    writeInputs("");
    brmfuzz::runWith(words, brmfuzz::noWork);
  }
  brmfuzz::clearWorkDir();
  return 0;
}

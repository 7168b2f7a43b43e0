// Parameter-values file (--initValues) of a fixed template and estimation
// file.
#include "fuzz/fuzzRun.h"

namespace {
char const* kTemplate =
    "//demes\n1\n//sizes\nNPOP\n//samples\n10\n//growth\n0\n//matrices\n0\n"
    "//events\n1 historical event\nTEXP 0 0 0 RES 0 0\n//loci\n1 0\n//blocks\n1\n"
    "//block\nFREQ 1 0 2e-9\n";
// NANC is hidden and reaches the template only through the complex parameter RES, so the values
// file also drives an equation.
char const* kEstimation =
    "[PARAMETERS]\n1 NPOP logunif 100 100000 output\n0 TEXP unif 10 1000 output\n"
    "0 NANC unif 100 10000 hide\n[COMPLEX PARAMETERS]\n0 RES = NANC/NPOP output\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  brmfuzz::enterWorkDir();
  brmfuzz::writeFile("f.tpl", kTemplate);
  brmfuzz::writeFile("f.est", kEstimation);
  brmfuzz::writeFile("f.pv", std::string(reinterpret_cast<char const*>(data), size));
  // Only the values file varies between inputs; the template and estimation file above stay fixed,
  // and noWork stops each run before any simulation.
  brmfuzz::runWith(
      {"-t", "f.tpl", "-e", "f.est", "--initValues", "f.pv", "-E", "1", "-n", "1", "-q", "-r", "1"},
      brmfuzz::noWork);
  brmfuzz::clearWorkDir();
  return 0;
}

// Observed spectrum files of every shape, read and scored by the work of a
// FREQ iteration (one genealogy). The first byte chooses the spectra: bit 0
// minor-allele (else derived-allele), bits 1-2 per deme and pair, pooled or
// multidimensional, bit 3 folded; the rest, split at NUL bytes, gives the
// files that shape reads, in order.
#include "fuzz/fuzzRun.h"

namespace {
char const* kModel =
    "//demes\n2\n//sizes\n1000\n1000\n//samples\n3\n2\n//growth\n0\n0\n//matrices\n1\n"
    "//matrix\n0 0.001\n0.001 0\n//events\n0 historical event\n//loci\n1 0\n//blocks\n1\n"
    "//block\nFREQ 1 0 2e-7\n";
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1) return 0;
  brmfuzz::enterWorkDir();
  brmfuzz::writeFile("f.par", kModel);
  const bool maf = data[0] & 1;
  const int shape = (data[0] >> 1) & 3;
  const bool folded = data[0] & 8;
  std::vector<std::string> parts = brmfuzz::splitAtNul(data + 1, size - 1, 3);
  const std::string kind = maf ? "MAF" : "DAF";
  std::vector<std::string> names;
  std::vector<std::string> args = {"-i", "f.par", "-n", "1", "-q",
                                   "-r", "1",     "-B", "1", maf ? "-m" : "-d"};
  if (folded) args.push_back("--foldedSFS");
  if (shape == 1) {
    args.push_back("-P");
    names = {"f_" + kind + "pooled.obs"};
  } else if (shape == 2) {
    args.push_back("-u");
    names = {std::string("f_") + (maf ? "MSFS" : "DSFS") + ".obs"};
  } else {
    names = {"f_" + kind + "pop0.obs", "f_" + kind + "pop1.obs", "f_joint" + kind + "pop1_0.obs"};
  }
  for (size_t k = 0; k < names.size(); ++k) brmfuzz::writeFile(names[k], parts[k]);
  brmfuzz::runWith(args, doWorkOfDataType);
  brmfuzz::clearWorkDir();
  return 0;
}

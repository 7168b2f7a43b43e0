// Definition file of a fixed template: one iteration per row.
#include "fuzz/fuzzRun.h"

namespace {
// NPOP, NSAM, GROW and MUT stand where numbers go, so the rows of the definition file supply the
// size, sample, growth and mutation values.
char const* kTemplate =
    "//demes\n1\n//sizes\nNPOP\n//samples\nNSAM\n//growth\nGROW\n//matrices\n0\n"
    "//events\n0 historical event\n//loci\n1 0\n//blocks\n1\n//block\nDNA 10 0 MUT\n";
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  brmfuzz::enterWorkDir();
  brmfuzz::writeFile("f.tpl", kTemplate);
  brmfuzz::writeFile("f.def", std::string(reinterpret_cast<char const*>(data), size));
  // noWork skips the simulation, so an input's time goes to the definition reader and the model
  // built from each row.
  brmfuzz::runWith({"-t", "f.tpl", "-f", "f.def", "-n", "1", "-q", "-r", "1"}, brmfuzz::noWork);
  brmfuzz::clearWorkDir();
  return 0;
}

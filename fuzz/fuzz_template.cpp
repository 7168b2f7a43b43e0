// Template and estimation file (split at the first NUL byte): the
// estimation reader, the equations, the values drawn and substituted, and
// the generated parameter text read back.
#include "fuzz/fuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  brmfuzz::enterWorkDir();
  std::vector<std::string> parts = brmfuzz::splitAtNul(data, size, 2);
  brmfuzz::writeFile("f.tpl", parts[0]);
  brmfuzz::writeFile("f.est", parts[1]);
  brmfuzz::runWith({"-t", "f.tpl", "-e", "f.est", "-E", "2", "-n", "1", "-q", "-r", "1"},
                   brmfuzz::noWork);
  brmfuzz::clearWorkDir();
  return 0;
}

// Parameter file read by -i, up to the built model and its spectra.
#include "fuzz/fuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  brmfuzz::enterWorkDir();
  brmfuzz::writeFile("f.par", std::string(reinterpret_cast<char const*>(data), size));
  brmfuzz::runWith({"-i", "f.par", "-n", "1", "-d", "-q", "-r", "1"}, brmfuzz::noWork);
  brmfuzz::clearWorkDir();
  return 0;
}

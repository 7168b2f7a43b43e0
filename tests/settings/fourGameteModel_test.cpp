// Models the two-locus path of the four-gamete test cannot replay are
// refused when the parameter file is read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "coalescent/deme.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

// Builds a one-deme model whose only block is a FREQ block. The caller gives the sample line and
// at most one historical event. An empty event writes a count of 0 and no event line; otherwise
// the count is 1 and the event line follows.
std::string parFile(std::string const& sample, std::string const& event) {
  std::ostringstream o;
  o << "//t\n1\n//sizes\n1000\n//samples\n"
    << sample << "\n//growth\n0\n//matrices\n0\n"
    << "//events\n"
    << (event.empty() ? 0 : 1) << " historical events\n";
  if (!event.empty()) o << event << "\n";
  o << "//loci\n1 0\n//blocks\n1\n//per block\nFREQ 1 0 1e-7 OUTEXP\n";
  return o.str();
}

}  // namespace

TEST(FourGameteModel, InbreedingAndBottlenecksAreRefusedWithMinusFour) {
  struct Case {
    std::string sample, event, message;
  };
  const Case cases[] = {
      {"10", "", ""},
      {"10 0 0.2", "", "cannot be run with inbreeding"},
      {"10", "100 0 0 0 2 0 0 instbot", "cannot be run with instantaneous bottlenecks"},
  };
  // These statics are changed below and put back at the end. compDAF is set because a FREQ block
  // is refused unless a spectrum is asked for.
  const bool saved = TSimSettings::doF4GT, savedDAF = TSimSettings::compDAF,
             savedConsole = consoleOutput;
  consoleOutput = false;
  TSimSettings::compDAF = true;
  for (bool f4gt : {false, true}) {
    TSimSettings::doF4GT = f4gt;
    for (auto const& c : cases) {
      SCOPED_TRACE(c.sample + " / " + c.event);
      TSimSettings s;
      brmtest::CaptureErr err;
      std::istringstream in(parFile(c.sample, c.event));
      // A case is refused (readInputFile returns 0) only when the four-gamete flag is on and the
      // case expects a message. The plain case and every case with the flag off read and return 1.
      const bool refused = f4gt && !c.message.empty();
      EXPECT_EQ(s.readInputFile(in, true, 0, false), refused ? 0 : 1) << err.text.str();
      if (refused) {
        EXPECT_NE(err.text.str().find(c.message), std::string::npos) << err.text.str();
      }
    }
  }
  TSimSettings::doF4GT = saved;
  TSimSettings::compDAF = savedDAF;
  consoleOutput = savedConsole;
  // The inbreeding case can leave isInbreeding set, and each read can allocate sfsPools. Both are
  // reset so that later tests do not inherit them.
  TDemeCollection::isInbreeding = false;
  delete[] TSimSettings::sfsPools;
  TSimSettings::sfsPools = nullptr;
}

#include "inference/paramLinks.h"

// Until the run settings hold these switches themselves they are kept here,
// with the defaults of a run started without options.
namespace {
bool gConsoleOutput = true;
bool gEstimateASM = false;
bool gReferenceParameters = false;
}  // namespace

namespace paramLinks {

bool consoleOutput() { return gConsoleOutput; }
void setConsoleOutput(bool on) { gConsoleOutput = on; }

bool estimateASM() { return gEstimateASM; }
void setEstimateASM(bool on) { gEstimateASM = on; }

bool referenceParameters() { return gReferenceParameters; }
void setReferenceParameters(bool on) { gReferenceParameters = on; }

}  // namespace paramLinks

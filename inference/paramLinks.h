// Run-wide switches that the parameter code reads or raises but that belong to
// the settings of the whole run: console output (off with -q), the estimation
// of the probability of ancestral-state misidentification (--ASM), and the
// flag raised when a simple parameter of the estimation file carries the
// keyword "reference". The parameter code reaches them only through these
// functions, so the settings unit decides where they live.
#ifndef BRM_INFERENCE_PARAMLINKS_H
#define BRM_INFERENCE_PARAMLINKS_H

namespace paramLinks {

bool consoleOutput();
void setConsoleOutput(bool on);

bool estimateASM();
void setEstimateASM(bool on);

bool referenceParameters();
void setReferenceParameters(bool on);

}  // namespace paramLinks

#endif

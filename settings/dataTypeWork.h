// The work of an iteration by the data type of its parameter file, and the
// result files that the program entry writes itself: the likelihood line
// and expected spectra of a FREQ iteration, the observed-likelihood file
// and the drawn-parameters file of a data-set iteration, and the MRCA file
// of FREQ runs.
#ifndef BRM_SETTINGS_DATATYPEWORK_H
#define BRM_SETTINGS_DATATYPEWORK_H

#include <fstream>
#include <mutex>
#include <string>

#include "core/outputFile.h"
#include "settings/entry.h"

class TSimSettings;

// MRCA file of FREQ runs ("MRCAs.txt" in the current directory): opened
// once per run by the first FREQ iteration with --recordMRCA and kept open
// for the following iterations; null until then and after the shut-down.
extern TOutputFile* tmrcas;
// Held by the batches of spectrum simulations while they write a line to it.
extern std::mutex tmrcasMutex;

// Name of the observed-likelihood file of an iteration: the output
// directory, then the base name and ".lhoodObs".
std::string observedLikelihoodFileName(TSimSettings const& s);

// Writes the observed-likelihood file: a header of N = entries columns per
// array present, then "1", N and the values (fixed, 5 decimals). Either
// array may be null (absent). False after a message when the file cannot be
// written.
bool writeObservedLikelihoodFile(std::string const& name, int entries, double const* mafLhoods,
                                 double const* dafLhoods);

#endif

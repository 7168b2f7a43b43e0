// The program entry of brindlemoor: start-up, template settings, the run
// seed and the generators, the loop of iterations with its two ends, and the
// shut-down.
//
// runProgram is the whole program; main only sets the floating-point mode and
// calls it. The work that the data type of an iteration calls for is one
// function (doWorkOfDataType), which runProgram receives as a parameter so
// that tests can put their own work in its place.
#ifndef BRM_SETTINGS_ENTRY_H
#define BRM_SETTINGS_ENTRY_H

#include <sys/time.h>

#include <cstdint>
#include <fstream>

#include "core/UniqueRandom.h"
#include "core/collectingFile.h"
#include "core/outputFile.h"
#include "settings/commandLine.h"

class TSimSettings;
class TObsAFS;

// Largest number of batches (and of batch generators).
constexpr int MAX_NUM_BATCHES = 100;

// Start date and time, "%d/%m/20%y at %H:%M:%S".
extern char strTime[80];
// Generators of the batches: slot b holds the generator of batch b for b
// from 0 to TSimSettings::numBatches - 1. Null outside a run.
extern GlobalRandom** ranGenArray;

// Releases the engine's run-wide arrays after an iteration (each only when
// present; every pointer is null afterwards).
void cleanStaticArrays();

// How an iteration ends, as decided by the work of its data type.
enum TIterationEnd {
  ITERATION_LONG_END,    // timing line, footers, likelihood arrays released
  ITERATION_SHORT_END,   // after a likelihood mode: no timing line
  DATA_SET_LOOP_FAILED,  // the data-set loop failed: the run stops after the shut-down
  ITERATION_STOP_RUN     // a failure that ends the program with status 1 at once (after
                         // the shut-down when an output file failed)
};

// What the loop of iterations shares with the work of an iteration.
struct TEntryState {
  TRunOptions run;  // the options main keeps
  TSimSettings* templateSettings = nullptr;
  TSimSettings* settings = nullptr;  // the settings of the current iteration
  GlobalRandom* ranGen = nullptr;    // the entry's generator
  int64_t seed = 0;
  int iteration = 0;         // 0-based index of the current iteration
  int dataSetCounter = 0;    // zeroed at the start of every iteration
  timeval startTime{};       // taken right after the option parser was created
  // Korvanel batch file of the iteration (one of the run's collecting files)
  TCollectingFile& korBatchFile = collectingFiles().batchFile;
  // Likelihood arrays of a data-set iteration ((b + 1) x n entries each),
  // null when absent; released at the long end.
  double* lhoodMAF = nullptr;
  double* lhoodDAF = nullptr;

  // Run-wide objects of the work of the data type (settings/dataTypeWork.cpp)
  TObsAFS* obsSFS = nullptr;                 // observed spectra of the plain FREQ path
  TOutputFile* lhoodStream = nullptr;        // likelihood file (or Brent file of -M)
  std::ofstream* otherStream = nullptr;      // second stream of the maximisation
  TOutputFile* drawnParamsStream = nullptr;  // drawn-parameters file
};

// The work of an iteration's data type, called once the model and the
// expected spectra of the iteration are built.
using TWorkOfDataType = TIterationEnd (*)(TEntryState&);

// The work of the data type (settings/dataTypeWork.cpp): FREQ data go to a
// likelihood mode (--randParam, -M, -Z; short end) or to the expected
// spectra in batches with their likelihood line (long end); every other data
// type simulates its data sets (long end, or DATA_SET_LOOP_FAILED).
TIterationEnd doWorkOfDataType(TEntryState& state);

// Releases the run-wide objects of the work of the data type (first step of
// the shut-down): its result streams, the MRCA files, the observed
// four-gamete distribution and the observed spectra. A result file whose
// close fails is reported (and noted as a failed output).
void releaseWorkOfDataType(TEntryState& state);

// The run seed: the absolute value of -r when given, else (process id XOR
// seconds XOR microseconds of the time of day) modulo 1000000.
int64_t drawRunSeed(TRunOptions const& run);

// Creates the demes of the model the settings hold and gives them their
// sizes, growth rates, events, samples, sample ages and inbreeding
// coefficients; false, without a message, at the first step that fails.
bool createDemesOfModel(TSimSettings& settings);

// The whole program: returns the exit status.
int runProgram(int argc, char** argv, TWorkOfDataType work = doWorkOfDataType);

// Checks the SNP ascertainment options against the built model: -A needs -a,
// -a must name a deme with a sample, and -A must not exceed that sample.
// False with a message on the error stream.
bool checkAscertainmentOptions(TSimSettings const& settings);

#endif

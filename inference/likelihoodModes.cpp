// The two likelihood modes besides the maximisation: one likelihood of the
// current parameter file (-Z) and likelihoods of parameter sets drawn from
// the priors (--randParam). Both run inside the output directory and change
// back to the starting directory (kept as a descriptor) at every exit.
#include <sys/time.h>

#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

#include "core/outputFile.h"
#include "core/public.h"
#include "core/runStop.h"
#include "inference/demogInference.h"
#include "settings/commandLine.h"
#include "settings/simSettings.h"

namespace {

// Creates the output directory and changes into it; false after a message.
bool enterOutputDirectory(TDirectoryVisit& visit, my_string const& dir) {
  makeDir(dir.str);
  if (visit.ready() && isDirectory(dir.str) && visit.enter(dir.str)) return true;
  std::cerr << "Unable to change into the output directory \"" << dir << "\"" << std::endl;
  return false;
}

// Console output off for the lifetime of the object.
class TQuietConsole {
 public:
  TQuietConsole() : saved_(consoleOutput) { consoleOutput = false; }
  ~TQuietConsole() { consoleOutput = saved_; }
  TQuietConsole(TQuietConsole const&) = delete;
  TQuietConsole& operator=(TQuietConsole const&) = delete;

 private:
  bool saved_;
};

// Reads the observed spectra for a likelihood run and opens the likelihood
// file lhoodName; false, with failure written and no stream left, when they
// cannot be read. A likelihood file that cannot be written is reported as
// such, without failure.
bool readObservedForLhoods(TSimSettings& settings, TBrentMinimization& brent, TOutputFile*& stream,
                           my_string const& lhoodName, bool withIndexColumn, char const* failure) {
  const long outputFailuresBefore = outputFailureCount();
  if (!settings.readObservedSFS(true, true, brent.obsSFS, stream, true, false, lhoodName,
                                withIndexColumn)) {
    if (outputFailureCount() == outputFailuresBefore) std::cerr << failure;
    delete stream;
    stream = nullptr;
    return false;
  }
  return true;
}

}  // namespace

double TSimSettings::doSingleLikelihoodComputation(int numSims, TObsAFS*& /*obs*/) {
  if (!readObservedF4GTForEstimation()) return 0;
  TBrentMinimization brent;
  TObsAFS* none = nullptr;
  brent.setupBrenMinimizationSettings(numSims, numSims, nullptr, none, this);
  TDirectoryVisit visit;
  if (!enterOutputDirectory(visit, genericName)) return 0;
  TOutputFile* stream = nullptr;
  my_string name = genericName + ".brent_lhoods";
  if (!readObservedForLhoods(*this, brent, stream, name, true,
                             "Unable to read observed SFS and to estimate parameters ...\n"))
    return 0;
  brent.writeEachLhood = false;
  brent.curParamIndex = 0;
  double lhood;
  timeval start{};
  gettimeofday(&start, nullptr);
  {
    TQuietConsole quiet;
    lhood = brent.computeLhoodBySimulationNoRec(true);
  }
  if (stopRequested()) {
    // Stopped during the likelihood: no result, and no message of a
    // failed likelihood (the stop is reported as such).
    if (stream) stream->discard();
    delete stream;
    visit.leave();
    return 0;
  }
  if (brent.lastLhoodFailed) {
    std::cerr << "Error: the likelihood of the parameter file could not be computed" << std::endl;
    // A likelihood file without its likelihood is no result.
    if (stream) stream->discard();
  } else {
    // One row of the Brent likelihood file, as the maximisation writes
    // them: the values scored and the likelihood, fixed with 5 decimals.
    if (stream) {
      sampleParameters.writeParameters(0, *stream, false, false);
      demes.writeLhoodToFile(*stream, false, lhood);
      *stream << "\n";
    }
    std::cout << "\n lhood = " << std::fixed << std::setprecision(5) << lhood << "\n";
    std::cout.unsetf(std::ios::floatfield);
    std::cout << "\nLikelihood computation time: " << std::fixed << std::setprecision(7)
              << timeProgramGCC(start) << " seconds\n"
              << std::endl;
    std::cout.unsetf(std::ios::floatfield);
    std::cout << std::setprecision(6);
  }
  const bool written = !stream || stream->close();
  delete stream;
  if (!visit.leave() || !written) return 0;
  return lhood;
}

double TSimSettings::compLHoodForRandomParams(int numSims) {
  TBrentMinimization brent;
  TObsAFS* none = nullptr;
  brent.setupBrenMinimizationSettings(numSims, numSims, nullptr, none, this);
  TDirectoryVisit visit;
  if (!enterOutputDirectory(visit, genericName)) return 0;
  TOutputFile* stream = nullptr;
  my_string name = genericName + "_randParamLhood.txt";
  if (!readObservedForLhoods(*this, brent, stream, name, false,
                             "Unable to read observed SFS and to compute likelihoods ...\n"))
    return 0;
  brent.writeEachLhood = true;
  brent.curParamIndex = 0;
  brent.lhoodStream = stream;
  std::cout << "\nComputation of likelihoods for random sets of parameters\n";
  int failed = 0, done = 0;
  for (int k = 0; k < numRandParams; ++k) {
    if (stopRequested()) break;  // the sets done keep their lines
    if (!drawParametersFromDistributions()) {
      std::cerr << "Impossible to draw parameter values... exiting program" << std::endl;
      break;
    }
    brent.curParams = &sampleParameters;
    if (!brent.updateAllParValuesAndParFile(sampleParameters) ||
        !brent.rereadParTextAndRebuildDemes()) {
      ++failed;
    } else {
      brent.computeLhoodBySimulation();
      if (stopRequested()) break;
      if (brent.lastLhoodFailed)
        ++failed;
      else
        ++done;
    }
    if ((k + 1) % 10 == 0)
      std::cout << "Simulation " << (k + 1) << "/" << numRandParams << "\n" << std::flush;
    // A line that cannot be written stops the random sets.
    if (!stream->check()) break;
  }
  if (failed > 0)
    std::cerr << "Error: the likelihood of " << failed << " of the random parameter sets could "
              << "not be computed; they have no line in \"" << pathFromStart(name.str) << "\"" << std::endl;
  const bool written = stream->close();
  delete stream;
  if (!visit.leave() || !written) return -1;
  return failed > 0 && done == 0 ? -1 : 1;
}

// The two likelihood modes besides the maximisation: one likelihood of the
// current parameter file (-Z) and likelihoods of parameter sets drawn from
// the priors (--randParam). Both run inside the output directory and change
// back to the starting directory (saved as an absolute path) at every exit.
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

#include "core/public.h"
#include "inference/demogInference.h"
#include "settings/commandLine.h"
#include "settings/simSettings.h"

namespace {

// The output directory entered, left again when the object goes.
class TOutputDirVisit {
 public:
  explicit TOutputDirVisit(my_string const& dir) {
    start_ = currentDirectory();
    if (start_.empty()) {
      std::cerr << "Unable to determine the current directory" << std::endl;
      return;
    }
    makeDir(dir.str);
    if (!isDirectory(dir.str) || chdir(dir.str) != 0) {
      std::cerr << "Unable to change into the output directory \"" << dir << "\"" << std::endl;
      return;
    }
    inside_ = true;
  }
  ~TOutputDirVisit() {
    if (inside_ && chdir(start_.c_str()) != 0)
      std::cerr << "Unable to change back to the starting directory \"" << start_ << "\""
                << std::endl;
  }
  TOutputDirVisit(TOutputDirVisit const&) = delete;
  TOutputDirVisit& operator=(TOutputDirVisit const&) = delete;
  bool inside() const { return inside_; }

 private:
  std::string start_;
  bool inside_ = false;
};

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
// cannot be read.
bool readObservedForLhoods(TSimSettings& settings, TBrentMinimization& brent,
                           std::ofstream*& stream, my_string const& lhoodName, bool withIndexColumn,
                           char const* failure) {
  if (!settings.readObservedSFS(true, true, brent.obsSFS, stream, true, false, lhoodName,
                                withIndexColumn)) {
    std::cerr << failure;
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
  TOutputDirVisit visit(genericName);
  if (!visit.inside()) return 0;
  std::ofstream* stream = nullptr;
  my_string name = genericName + ".brent_lhoods";
  if (!readObservedForLhoods(*this, brent, stream, name, true,
                             "TSimSettings::doSingleLikelihoodComputation: Unable to read "
                             "observed SFS and to estimate parameters ...\n"))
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
  if (brent.lastLhoodFailed) {
    std::cerr << "Error: the likelihood of the parameter file could not be computed" << std::endl;
  } else {
    std::cout << "\n lhood = " << lhood << "\n";
    std::cout << "\nLikelihood computation time: " << std::fixed << std::setprecision(7)
              << timeProgramGCC(start) << " seconds\n"
              << std::endl;
    std::cout.unsetf(std::ios::floatfield);
    std::cout << std::setprecision(6);
  }
  if (stream) stream->close();
  delete stream;
  return lhood;
}

double TSimSettings::compLHoodForRandomParams(int numSims) {
  TBrentMinimization brent;
  TObsAFS* none = nullptr;
  brent.setupBrenMinimizationSettings(numSims, numSims, nullptr, none, this);
  TOutputDirVisit visit(genericName);
  if (!visit.inside()) return 0;
  std::ofstream* stream = nullptr;
  my_string name = genericName + "_randParamLhood.txt";
  if (!readObservedForLhoods(*this, brent, stream, name, false,
                             "TSimSettings::compLHoodForRandomParams: Unable to read observed "
                             "SFS and to compute likelihoods ...\n"))
    return 0;
  brent.writeEachLhood = true;
  brent.curParamIndex = 0;
  brent.lhoodStream = stream;
  std::cout << "\nComputation of likelihoods for random sets of parameters\n";
  int failed = 0, done = 0;
  for (int k = 0; k < numRandParams; ++k) {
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
      if (brent.lastLhoodFailed)
        ++failed;
      else
        ++done;
    }
    if ((k + 1) % 10 == 0) std::cout << "Simulation " << (k + 1) << "/" << numRandParams << "\n";
  }
  if (failed > 0)
    std::cerr << "Error: the likelihood of " << failed << " of the random parameter sets could "
              << "not be computed; they have no line in \"" << name << "\"" << std::endl;
  if (stream) stream->close();
  delete stream;
  return failed > 0 && done == 0 ? -1 : 1;
}

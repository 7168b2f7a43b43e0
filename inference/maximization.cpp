// ECM maximisation of the composite likelihood (-M): cycles of conditional
// Brent searches over the simple parameters, complex parameters following
// their equations, reference parameters fixed from a given cycle on, the
// grid of ancestral-state misidentification, and the result files.
//
// The run changes into the output directory and turns console output off;
// every exit restores the starting directory (kept as a descriptor), the
// console and the monomorphic-site flag.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <iostream>
#include <sstream>
#include <string>

#include "core/outputFile.h"
#include "core/public.h"
#include "core/runStop.h"
#include "inference/brent.h"
#include "inference/demogInference.h"
#include "settings/commandLine.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

namespace {

// A result file that is not written whole (a full disk) does not stay: it
// goes when the writer returns, unless it was closed with every write done.
struct TDiscardUnlessWritten {
  TOutputFile& file;
  explicit TDiscardUnlessWritten(TOutputFile& f) : file(f) {}
  ~TDiscardUnlessWritten() { file.discard(); }
  TDiscardUnlessWritten(TDiscardUnlessWritten const&) = delete;
  TDiscardUnlessWritten& operator=(TDiscardUnlessWritten const&) = delete;
};

// What the driver keeps for the whole run besides its TBrentMinimization.
struct TMaximisation {
  TSimSettings& s;
  TBrentMinimization brent;
  double bestLhood = FAILED_LHOOD;
  double currentLhood = FAILED_LHOOD;
  double savedPASM = 0;
  bool savedMonoSites = true;
  bool savedConsole = true;
  int simsPerLhood = 0;
  double bestBeforeLastCycle = FAILED_LHOOD;  // the best likelihood when the last cycle began
  TDirectoryVisit outputDir;
  TOutputFile* lhoodFile = nullptr;  // the Brent likelihood file (the caller's)
  bool consoleSaved = false;

  explicit TMaximisation(TSimSettings& settings) : s(settings) {}

  my_string fileName(char const* suffix) const { return s.genericName + suffix; }

  // Back to the starting directory with console output and the
  // monomorphic-site flag as they were on entry; false after a message when
  // the directory could not be changed back.
  bool restore() {
    const bool back = outputDir.leave();
    if (consoleSaved) consoleOutput = savedConsole;
    consoleSaved = false;
    AFS::includeMonoSites = savedMonoSites;
    return back;
  }
};

// Creates the output directory and changes into it; false, with a message,
// when either fails.
bool enterOutputDirectory(TMaximisation& m) {
  char const* dir = m.s.genericName.str;
  makeDir(dir);
  if (!m.outputDir.ready() || !m.outputDir.enter(dir)) {
    std::cerr << "Unable to change into the output directory \"" << m.s.genericName
              << "\": estimation not started" << std::endl;
    return false;
  }
  return true;
}

// Every simple parameter must occur in the template: one that does not
// would be searched without any effect on the model. False, with a
// message, when one is missing or the template cannot be read.
bool parametersOccurInTemplate(TSimSettings& s) {
  std::string text = s.tplText;
  if (text.empty()) {
    char const* path =
        !s.tplFilePath.is_null() && s.tplFilePath.len > 0 ? s.tplFilePath.str : s.tplFileName.str;
    const FileRead r = readBoundedFile(path, text);
    if (r != FileRead::OK) {
      if (r != FileRead::CANNOT_OPEN) std::cerr << fileReadMessage(r, path) << std::endl;
      std::cerr << "Unable to read template file \"" << path << "\": estimation not started"
                << std::endl;
      return false;
    }
  }
  // A parameter may also act through the equation of a complex parameter or
  // as the boundary of a paraminrange one.
  MY_TArrayAsVector<TParameter> const& params = s.sampleParameters.params;
  auto usedByOthers = [&params](int k, char const* name) {
    for (int j = 0; j < params.count; ++j) {
      TParameter const& q = params.data[j];
      if (j == k) continue;
      if (q.isComplex && q.equation.len > 0 && std::strstr(q.equation.str, name)) return true;
      if (q.isParamInRange && (q.minParamIndex == k || q.maxParamIndex == k)) return true;
    }
    return false;
  };
  bool ok = true;
  for (int k = 0; k < s.sampleParameters.numSimpleParams && k < s.paramNames.count; ++k) {
    my_string const& name = s.paramNames.data[k];
    if (name.len > 0 && text.find(name.str) == std::string::npos && !usedByOthers(k, name.str)) {
      std::cerr << "Parameter " << name << " of the estimation file does not occur in template "
                << "file \"" << s.tplFileName << "\": estimation not started" << std::endl;
      ok = false;
    }
  }
  return ok;
}

// Bounds and search interval of every simple parameter at the start.
void setInitialSearchIntervals(TSampleParameters& sp) {
  for (int i = 0; i < sp.numSimpleParams && i < sp.params.count; ++i) {
    TParameter& p = sp.params.data[i];
    if (p.isParamInRange) {
      p.updateInBetweenParamBoundaries(sp);
    } else {
      p.searchWidth = p.max - p.min;
      p.searchMin = p.min;
      p.searchMax = p.max;
    }
  }
}

void takeAsBest(TMaximisation& m, double lhood) {
  m.brent.bestParams = m.s.sampleParameters;
  m.brent.bestParams.pASM = TSimSettings::pASM;
  m.bestLhood = lhood;
}

// The result files of a maximisation in the output directory: those of an
// earlier run go when this one starts (the start of the run removed them
// already, this covers a second maximisation of the process), and this
// run's own go when it stops or fails before its end. A run leaves its own
// complete results or none, never an estimate it did not make (a cluster's
// resume test looks for the best-likelihood file, a merge reads it). The
// likelihood file stays: it holds the searches that were finished.
void removeResultFiles(TMaximisation& m) {
  for (char const* suffix : {".bestlhoods", ".pv", "_maxL.rsf"})
    removeRegularFile(m.fileName(suffix).str);
  removeRegularFile(m.s.maxLikelihoodParFileName().str);
}

// Set-up up to the initial likelihood; false when the run cannot start
// (messages written, state restored by the caller).
bool setUpMaximisation(TMaximisation& m, int numSims, int maxNumSims, int refCycle, int numCycles,
                       TOutputFile*& lhoodStream) {
  TSimSettings& s = m.s;
  TObsAFS* none = nullptr;
  m.brent.setupBrenMinimizationSettings(numSims, maxNumSims, lhoodStream, none, &s);
  m.savedPASM = TSimSettings::pASM;
  if (TSimSettings::ASM && refCycle < numCycles) TSimSettings::pASM = 0;
  m.savedMonoSites = AFS::includeMonoSites;
  if (!enterOutputDirectory(m)) return false;
  removeResultFiles(m);
  my_string name = m.fileName(".brent_lhoods");
  const long outputFailuresBefore = outputFailureCount();
  if (!s.readObservedSFS(true, true, m.brent.obsSFS, lhoodStream, true, false, name, true)) {
    // A likelihood file that cannot be written was reported as such.
    if (outputFailureCount() == outputFailuresBefore)
      std::cerr << "Unable to read observed SFS and to estimate parameters ...\n";
    return false;
  }
  m.brent.lhoodStream = lhoodStream;
  m.lhoodFile = lhoodStream;
  m.brent.writeEachLhood = false;
  m.brent.curParamIndex = 0;
  m.savedConsole = consoleOutput;
  m.consoleSaved = true;
  consoleOutput = false;
  return true;
}

void printInitialState(TMaximisation& m, double initial) {
  std::cout << "\nEstimation of parameters by conditional maximization via Brent algorithm "
               "(initial lhood = "
            << initial << ")\n";
  if (!m.savedConsole) return;
  std::cout << "\nInitial parameters:\n";
  m.s.sampleParameters.writeParameters(-1, std::cout, false, false);
  std::ios_base::fmtflags flags = std::cout.flags();
  std::streamsize prec = std::cout.precision();
  std::cout << std::fixed << std::setprecision(10) << "\tlhood=" << initial << "\n\n";
  std::cout.flags(flags);
  std::cout.precision(prec);
}

// A failed search ends the run: the error text, always on the error
// stream (and on the console when it was on), the Brent file flushed.
void reportFailedSearch(TMaximisation& m, TParamSearchResult const& r) {
  writeBrentErrorText(std::cerr, r.errorText, r.errorLine);
  if (m.savedConsole) writeBrentErrorText(std::cout, r.errorText, r.errorLine);
  if (m.brent.lhoodStream) m.brent.lhoodStream->flush();
}

enum TStepEnd { STEP_GO_ON, STEP_STOP_EARLY, STEP_STOP_RUN };

// Steps 3 to 13 of one parameter of a cycle.
TStepEnd maximiseParameter(TMaximisation& m, int c, int i, int refCycle) {
  TSimSettings& s = m.s;
  TSampleParameters& sp = s.sampleParameters;
  if (c == refCycle && i == 0 && TSimSettings::isReferenceParameters) {
    sp = m.brent.bestParams;
    m.brent.curParams = &sp;
    m.brent.updateAllParValuesAndParFile(sp);
    AFS::includeMonoSites = false;
  }
  TParameter& p = sp.params.data[i];
  if (c >= refCycle && p.isReference) return STEP_GO_ON;
  m.brent.curParamIndex = i;
  if (p.isParamInRange) p.updateInBetweenParamBoundaries(sp);

  m.brent.curParams = &sp;
  // The search works on the parameter as it is now: the trial values
  // change its value (and, through the twins, the bounds of a
  // paraminrange parameter).
  const TParameter before = p;
  TParamSearchResult r =
      searchOneParameter(before, m.currentLhood, TSimSettings::brentTOL, m.savedConsole,
                         [&m, i](double x) { return m.brent.computeLhoodForParameterNew(i, x); });
  // A requested stop ends the search: its last values are incomplete.
  if (stopRequested()) return STEP_STOP_RUN;
  if (r.status == PARAM_SEARCH_FAILED) {
    reportFailedSearch(m, r);
    return STEP_STOP_RUN;
  }
  if (r.status == PARAM_SEARCH_BELOW_MINIMUM) return STEP_STOP_EARLY;
  // A bad-parameter file that could not be written stops the run.
  if (outputFailed()) return STEP_STOP_RUN;

  TParameter& q = sp.params.data[i];
  const double x = r.value;
  if (q.isParamInRange) q.relativePosition = q.min != q.max ? (x - q.min) / (q.max - q.min) : 0;
  q.value = x;
  m.brent.paramValues->setValue(i, q.printedValue());
  m.brent.updateComplexParameterValues(q.id);
  s.createParFileFromTemplateFileNew(*m.brent.paramValues, false);
  q.searchMax = nextSearchMax(q, x);

  if (m.savedConsole)
    std::cout << "Brent minimization result: " << q.name << " = " << x << " (lhood = " << r.lhood
              << ")\n"
              << std::flush;
  if (r.lhood > FAILED_LHOOD && r.lhood >= m.bestLhood) takeAsBest(m, r.lhood);
  m.currentLhood = r.lhood;
  if (m.brent.lhoodStream) {
    std::ostream& os = *m.brent.lhoodStream;
    sp.writeParameters(i, os, false, false);
    s.demes.writeLhoodToFile(os, false, r.lhood);
    os << "\n";
    if (m.lhoodFile && !m.lhoodFile->check()) return STEP_STOP_RUN;
  }
  if (m.savedConsole) {
    std::cout << "\nCurrent parameters:\n";
    sp.writeParameters(-1, std::cout, false, false);
    std::cout << "\t(lhood=" << r.lhood << ")\n\n" << std::flush;
  }
  return STEP_GO_ON;
}

// The misidentification grid after a cycle, on the model of the best set.
void fitASM(TMaximisation& m, int c, int refCycle) {
  TSimSettings& s = m.s;
  if (c == refCycle) TSimSettings::pASM = m.savedPASM;
  // The grid scores the model the settings hold: that of the best values,
  // not of the last trial of the last search.
  s.sampleParameters = m.brent.bestParams;
  m.brent.curParams = &s.sampleParameters;
  if (!m.brent.updateAllParValuesAndParFile(s.sampleParameters) ||
      !m.brent.rereadParTextAndRebuildDemes()) {
    std::cerr << "The model of the best values could not be rebuilt: no misidentification "
                 "grid in cycle "
              << c + 1 << std::endl;
    return;
  }
  const double l = m.brent.estimateASMCorrection();
  if (!m.brent.lastLhoodFailed && l > m.bestLhood) {
    takeAsBest(m, l);
    m.currentLhood = l;
  }
}

TStepEnd runCycle(TMaximisation& m, int c, int refCycle, int numCycles) {
  TSimSettings& s = m.s;
  m.brent.numSims = std::min(m.simsPerLhood, m.brent.maxNumSims);
  if (m.savedConsole) {
    if (c == 0) {
      std::cout << "\nCurrent parameters:\n";
      s.sampleParameters.writeParameters(-1, std::cout, false, false);
      std::cout << "\n";
    }
    std::cout << "\n" << m.brent.numSims << " simulations per lhood estimation\n\n";
  }
  for (int i = 0; i < s.sampleParameters.numSimpleParams; ++i) {
    TStepEnd e = maximiseParameter(m, c, i, refCycle);
    if (e != STEP_GO_ON) return e;
  }
  if (TSimSettings::ASM && TSimSettings::compDAF &&
      (refCycle == numCycles || (refCycle < numCycles && c >= refCycle)))
    fitASM(m, c, refCycle);
  std::cout << "\nIter " << (c + 1) << "\tCurr best params:\t";
  m.brent.bestParams.writeParameters(-1, std::cout, false, false);
  // A progress line: out at once also when the console is a file (a
  // redirected stream is block-buffered), so that a log shows each cycle.
  std::cout << "\tlhood=" << m.bestLhood << "\n" << std::flush;
  m.simsPerLhood += 5000;
  return STEP_GO_ON;
}

bool writeBestLhoodFile(TMaximisation& m) {
  my_string name = m.fileName(".bestlhoods");
  TOutputFile f(name.str);
  if (!f.is_open()) return false;
  TDiscardUnlessWritten keep(f);
  TSampleParameters& best = m.brent.bestParams;
  best.writeParameters(-1, f, true, true);
  f << "\n";
  best.writeParameters(-1, f, false, false);
  const double maxObs = m.brent.obsSFS ? m.s.computeMaxObsLhood(*m.brent.obsSFS) : 0.0;
  // The likelihoods in fixed notation with 5 decimals, as in every other
  // likelihood file, so that starts can be told apart; the stream's format
  // is restored after them.
  const std::ios_base::fmtflags flags = f.flags();
  const std::streamsize prec = f.precision();
  f << std::fixed << std::setprecision(5) << "\t" << m.bestLhood << "\t" << maxObs;
  f.flags(flags);
  f.precision(prec);
  f << "\n";
  return f.close();
}

bool writeParamValuesFile(TMaximisation& m) {
  my_string name = m.fileName(".pv");
  TOutputFile f(name.str);
  if (!f.is_open()) return false;
  TDiscardUnlessWritten keep(f);
  m.brent.bestParams.writeAllSimpleParameters(f, true);
  f << "\n";
  m.brent.bestParams.writeAllSimpleParameters(f, false);
  f << "\n";  // a text file's last line has its line end too
  return f.close();
}

bool writeRescalingFactorFile(TMaximisation& m, double factor) {
  my_string name = m.fileName("_maxL.rsf");
  TOutputFile f(name.str);
  if (!f.is_open()) return false;
  TDiscardUnlessWritten keep(f);
  f << "Rescale_Factor\n" << factor << "\n";
  return f.close();
}

// The end of a completed maximisation: the maximum-likelihood parameter
// file, the final likelihood of the best set, the result files.
bool finishMaximisation(TMaximisation& m) {
  TSimSettings& s = m.s;
  // The best-likelihood file says that the estimation is done (a cluster's
  // resume test looks for it): it comes last, only when the other result
  // files and the likelihood file are whole (an earlier run's went when
  // this one started).
  m.brent.numSims = std::min(m.simsPerLhood, m.brent.maxNumSims);
  bool ok = s.createParFileFromTemplateFile(m.brent) == 1;
  TSimSettings::pASM = m.brent.bestParams.pASM;
  m.brent.curParams = &s.sampleParameters;
  const double finalLhood = m.brent.computeLhood(m.brent.bestParams);
  // A stop during the final likelihood leaves the run without its rescaling
  // factor and its final spectra: no result at all, and no message of a
  // failed likelihood (the stop is reported as such).
  if (stopRequested()) {
    removeResultFiles(m);
    return false;
  }
  // The rescaling factor and the final spectra come from that likelihood:
  // a run that needs them has no result without it (a factor of 1 would be
  // a wrong estimate). Otherwise the estimate is whole, and only the
  // likelihood is missing.
  const bool needsFinalLhood = s.isOutExpSFS || AFS::includeMonoSites != m.savedMonoSites;
  if (m.brent.lastLhoodFailed && needsFinalLhood) {
    std::cerr << "Error: the final likelihood of the best parameters could not be computed, and "
                 "the rescaling factor or the expected spectra come from it; no estimate was "
                 "written"
              << std::endl;
    removeResultFiles(m);
    return false;
  }
  if (m.brent.lastLhoodFailed)
    std::cerr << "The final likelihood of the best parameters could not be computed" << std::endl;
  if (s.isOutExpSFS)
    s.outputExpectedSFS("./", true, false, 1, true, false, false, false, finalLhood);
  if (AFS::includeMonoSites != m.savedMonoSites) {
    m.brent.bestParams.rescalingFactor = m.brent.computeRescalingFactorToMatchNumPolymSites();
    ok = writeRescalingFactorFile(m, m.brent.bestParams.rescalingFactor) && ok;
  }
  ok = writeParamValuesFile(m) && ok;
  if (m.brent.lhoodStream) {
    *m.brent.lhoodStream << "\n" << std::string(77, '-') << "\n" << std::endl;
  }
  if (m.lhoodFile && !m.lhoodFile->check()) ok = false;
  if (ok && !outputFailed() && !stopRequested()) ok = writeBestLhoodFile(m);
  // The spectra of OUTEXP and the parameter file are checked by their own
  // streams. A result file that failed, or a stop on the way, takes the
  // others with it.
  ok = ok && !outputFailed() && !stopRequested();
  if (!ok) removeResultFiles(m);
  return ok;
}

// The tolerance below which a finer search gains nothing more on the
// models of docs/models.md.
constexpr double kFineTolerance = 0.001;

// The console note of a search still climbing at its end: the last cycle
// raised the best likelihood (log10) by more than the tolerance -w.
void reportNotConverged(TMaximisation const& m, int numCycles) {
  const double rise = m.bestLhood - m.bestBeforeLastCycle;
  if (numCycles < 1 || !(rise > TSimSettings::brentTOL)) return;
  std::ostringstream text;
  text << "\nThe search had not converged after " << numCycles
       << (numCycles == 1 ? " ECM cycle" : " ECM cycles") << " (-L " << numCycles
       << "): the last cycle still raised the best likelihood";
  // Before a first likelihood that could be computed, the rise is no number
  // worth printing.
  if (m.bestBeforeLastCycle > FAILED_LHOOD)
    text << " by " << std::fixed << std::setprecision(3) << rise << std::defaultfloat
         << " log10 units";
  else
    text << ", from a start whose likelihood could not be computed";
  // A tolerance of 0.001 or less already searches finely enough: only more
  // cycles can help there.
  text << ", more than the tolerance (-w " << TSimSettings::brentTOL << "). "
       << (TSimSettings::brentTOL > kFineTolerance ? "More cycles (-L) or a smaller -w may help.\n"
                                                   : "More cycles (-L) may help.\n");
  std::cout << text.str();
}

// The largest probability of ancestral-state misidentification on the grid
// of TBrentMinimization::estimateASMCorrection (10^-5 to 10^-1, in steps of
// 0.04 log10 units).
const double ASM_GRID_TOP = 0.1;

// The console note of a p(ASM) at the top of its grid: a larger
// probability is never tried, and the likelihood may be highest beyond it.
void reportASMAtGridEnd(TSampleParameters const& best) {
  if (!TSimSettings::ASM || !(best.pASM >= ASM_GRID_TOP * (1 - 1e-9))) return;
  std::ostringstream text;
  text << "\nThe estimate of p(ASM) (" << best.pASM
       << ") lies at the upper end of its grid (1e-05 to " << ASM_GRID_TOP
       << "): no larger probability is tried. The likelihood may be highest beyond it.\n";
  std::cout << text.str();
}

// The console note of every estimate that lies at a limit of a bounded
// parameter: the likelihood may be highest beyond it.
void reportEstimatesAtBounds(TMaximisation const& m) {
  TSampleParameters const& best = m.brent.bestParams;
  for (int i = 0; i < best.numSimpleParams && i < best.params.count; ++i) {
    TParameter const& p = best.params.data[i];
    const int side = boundNearEstimate(p, p.value, TSimSettings::brentTOL);
    if (side == 0) continue;
    std::ostringstream text;
    text << "\nThe estimate of " << p.name << " (";
    if (p.isInt)
      text << p.printedValue();
    else
      text << p.value;
    text << ") lies at its "
         << (side < 0 ? "lower bound (min " : "upper bound (max ") << (side < 0 ? p.min : p.max)
         << ", bounded): within 1% of the range"
         << (p.distribution == 1 ? " on the log10 scale" : "")
         << ", or within the search tolerance -w, of the bound. The likelihood may be highest "
            "beyond it.\n";
    std::cout << text.str();
  }
  reportASMAtGridEnd(best);
}

}  // namespace

int TSimSettings::createParFileFromTemplateFile(TBrentMinimization& brent) {
  TSampleParameters& current = brent.curParams ? *brent.curParams : sampleParameters;
  return createParFileFromTemplateFile(current, brent.bestParams, *brent.paramValues);
}

double TSimSettings::performBrenMinimization(int numSims, int maxNumSims, int const& refCycle,
                                             int const& numCycles, TObsAFS*& /*obs*/,
                                             TOutputFile*& lhoodStream,
                                             std::ofstream*& /*otherStream*/) {
  TMaximisation m(*this);
  m.simsPerLhood = numSims;
  if (!parametersOccurInTemplate(*this)) return -1;
  if (!readObservedF4GTForEstimation()) return -1;
  // A maximisation that cannot start (no observed spectra, no output
  // directory) is a failure.
  if (!setUpMaximisation(m, numSims, maxNumSims, refCycle, numCycles, lhoodStream)) {
    m.restore();
    return -1;
  }
  m.brent.curParams = &sampleParameters;
  const double initial = m.brent.likelihoodOfModel();
  if (stopRequested()) {
    m.restore();
    return -1;
  }
  sampleParameters.pASM = TSimSettings::pASM;
  if (m.brent.lastLhoodFailed)
    std::cerr << "The likelihood of the initial parameters could not be computed" << std::endl;
  printInitialState(m, initial);
  setInitialSearchIntervals(sampleParameters);
  m.currentLhood = initial;
  // The best set starts as the initial one, so that the result files are
  // complete whatever the searches find.
  takeAsBest(m, initial);

  for (int c = 0; c < numCycles; ++c) {
    m.bestBeforeLastCycle = m.bestLhood;
    TStepEnd e = runCycle(m, c, refCycle, numCycles);
    if (e == STEP_STOP_RUN) {
      m.restore();
      return -1;
    }
    if (e == STEP_STOP_EARLY) return m.restore() ? 0 : -1;
  }
  if (m.brent.numCompletedLhoods == 0) {
    std::cerr << "Error: every likelihood of the estimation failed; no estimate was written"
              << std::endl;
    if (m.lhoodFile) m.lhoodFile->check();
    m.restore();
    return -1;
  }
  const bool ok = finishMaximisation(m);
  reportNotConverged(m, numCycles);
  reportEstimatesAtBounds(m);
  if (m.brent.numFailedLhoods > 0)
    std::cerr << "Warning: " << m.brent.numFailedLhoods << " of the "
              << m.brent.numFailedLhoods + m.brent.numCompletedLhoods
              << " likelihood evaluations of the estimation failed; they were not taken as "
                 "estimates"
              << std::endl;
  const bool back = m.restore();
  return ok && back ? 1 : -1;
}

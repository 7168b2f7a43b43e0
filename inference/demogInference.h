// Likelihood evaluations of an estimation: one parameter set under
// evaluation, the observed spectra and the likelihood output; the steps that
// turn parameter values into a composite likelihood (values into the
// template, the parameter text re-read, the demes rebuilt, the expected
// spectra simulated in batches, normalised and scored), and the conditional
// maximisation of one parameter by a Brent search.
#ifndef BRM_INFERENCE_DEMOGINFERENCE_H
#define BRM_INFERENCE_DEMOGINFERENCE_H

#include <fstream>
#include <functional>
#include <iosfwd>

#include "inference/parameters.h"

class TSimSettings;
class TObsAFS;

// Log10 likelihood given to an evaluation that failed (a template that could
// not be substituted or re-read, a model that could not be built, a batch of
// genealogies that did not complete). Far below any real likelihood, finite,
// so that a search treats it as a very bad point and never as the best one.
constexpr double FAILED_LHOOD = -1e100;

class TBrentMinimization {
 public:
  int curParamIndex;
  TSampleParameters bestParams;
  TSampleParameters* curParams;  // not owned: the settings' set during a likelihood
  TSimSettings* settings;        // not owned
  TParamValues* paramValues;     // owned
  int numSims;
  int maxNumSims;
  std::ostream* lhoodStream;  // not owned
  TObsAFS* obsSFS;             // owned
  bool writeEachLhood;
  bool logScale;

  static int curEstimationNumber;

  TBrentMinimization();
  ~TBrentMinimization();
  TBrentMinimization(TBrentMinimization const&) = delete;
  TBrentMinimization& operator=(TBrentMinimization const&) = delete;

  // Stores the counts, the stream, the observed spectra and the settings;
  // the value set is made anew from the settings' parameters. obs passes
  // its pointer over: the object owns the spectra from then on and obs
  // becomes null.
  void setupBrenMinimizationSettings(int numSims, int maxNumSims, std::ostream* stream,
                                     TObsAFS*& obs, TSimSettings* settings);

  // Parameter `index` of the current set takes value x; then the model is
  // refreshed and its likelihood computed. FAILED_LHOOD when it failed.
  double computeLhoodForParameterNew(int index, double x);
  // The current set takes the values of `set`; then the model is refreshed
  // and its likelihood computed. FAILED_LHOOD when it failed.
  double computeLhood(TSampleParameters& set);

  // Likelihood of the model the settings hold now: expected spectra
  // simulated in batches, normalised and scored. FAILED_LHOOD when a batch
  // failed or no spectrum is asked for.
  double computeLhoodBySimulationNoRec(bool withTiming);
  // The same through the batches of the two-locus path.
  double computeLhoodBySimulation();

  // Relative position of the paraminrange parameter with that id (none for
  // -1), complex parameters recomputed and printed into the value set.
  void updateComplexParameterValues(int index);
  // Every parameter of the set printed into the value set, the complex
  // parameters recomputed, the in-memory parameter text made. False when
  // the template could not be read.
  bool updateAllParValuesAndParFile(TSampleParameters& set);
  // One parameter takes a value; value set, complex parameters and
  // in-memory parameter text follow. False when the template could not be
  // read.
  bool updateParValueAndParFileNew(TParameter& p, double const& value);

  // The model refresh: the parameter text made from the template and the
  // value set, re-read into the settings, the demes rebuilt. False, with a
  // message, when any of the three fails.
  bool refreshModelFromValues();
  // The text re-read and the demes rebuilt (the text already made).
  bool rereadParTextAndRebuildDemes();
  // Likelihood of the refreshed model, by the batch path the options ask for.
  double likelihoodOfModel();

  // Best probability of ancestral-state misidentification on the grid
  // 1e-5 .. 0.1; returns the best likelihood and sets the p(ASM) of the
  // current set and of the run.
  double estimateASMCorrection();
  double computeRescalingFactorToMatchNumPolymSites();

  // Evaluations of this object that failed, and that completed.
  int numFailedLhoods;
  int numCompletedLhoods;
  // Whether the last likelihood computed failed.
  bool lastLhoodFailed;

 private:
  // The steps after the batches: spectrum counts, the values row, the
  // normalisation and the likelihood columns.
  double scoreExpectedSpectra();
  void normaliseExpectedSpectra();
  // Records the outcome of one likelihood and returns it (FAILED_LHOOD
  // after a failure).
  double recordLhood(bool ok, double lhood);
};

// --- Conditional maximisation of one parameter ---------------------------------

// What stopped the search of one parameter.
enum TParamSearchStatus {
  PARAM_SEARCH_DONE,           // a result within the parameter's range
  PARAM_SEARCH_NOT_SEARCHED,   // empty search interval: the current value kept
  PARAM_SEARCH_BELOW_MINIMUM,  // the estimate is below the parameter's minimum
  PARAM_SEARCH_FAILED          // the Brent search failed (no convergence, or outside its bracket)
};

struct TParamSearchResult {
  TParamSearchStatus status = PARAM_SEARCH_DONE;
  double value = 0;                 // the estimate (linear scale)
  double lhood = 0;                 // its likelihood
  char const* errorText = nullptr;  // the Brent error message of a failed search
  int errorLine = 0;
};

// Maximises lhoodAt over the search interval [searchMin, searchMax] of the
// parameter, from its current value (brought into the interval first), on a
// log10 scale for a log-uniform parameter. currentLhood is the result of an
// empty interval. tol is the relative tolerance of the search. Messages of
// an estimate below the minimum go to the console (when console is set) and
// the error stream.
TParamSearchResult searchOneParameter(TParameter const& p, double currentLhood, double tol,
                                      bool console, std::function<double(double)> const& lhoodAt);

// Upper end of a parameter's search interval for the next cycle, after an
// estimate x: max for a bounded parameter; past max by a third of the initial
// width when the estimate lies above max, or close below a positive max;
// else max.
double nextSearchMax(TParameter const& p, double x);

// Which limit of a bounded parameter (not a paraminrange one) an estimate x
// lies at: -1 min, 1 max, 0 neither (or the parameter is not bounded). x
// lies at a limit when it is within 1% of the range from it, or within the
// resolution of a search of relative tolerance tol (2 tol |x|), both on the
// parameter's own scale, log10 for a log-uniform one.
int boundNearEstimate(TParameter const& p, double x, double tol);

class TSimSettings;
// Every simple parameter of the estimation file must occur in the template
// (or act through an equation or as the bound of a paraminrange parameter):
// one that does not would change nothing in the model. False after a
// message that ends with `notDone` ("estimation not started").
bool parametersOccurInTemplate(TSimSettings& s, char const* notDone);

#endif

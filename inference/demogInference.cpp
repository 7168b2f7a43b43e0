// The object of a likelihood mode and the steps from parameter values to the
// model whose likelihood is computed.
#include "inference/demogInference.h"

#include <iostream>

#include "settings/entry.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

// Shared by every object of the class; nothing in this file changes it.
int TBrentMinimization::curEstimationNumber = 0;

TBrentMinimization::TBrentMinimization()
    : curParamIndex(-1),
      curParams(nullptr),
      settings(nullptr),
      paramValues(nullptr),
      numSims(0),
      maxNumSims(0),
      lhoodStream(nullptr),
      obsSFS(nullptr),
      writeEachLhood(true),
      logScale(false),
      numFailedLhoods(0),
      numCompletedLhoods(0),
      lastLhoodFailed(false) {
  bestParams.rescalingFactor = 1.0;
}

// Only the two owned members are freed; settings, curParams and the stream belong to the caller.
TBrentMinimization::~TBrentMinimization() {
  delete paramValues;
  delete obsSFS;
}

void TBrentMinimization::setupBrenMinimizationSettings(int sims, int maxSims, std::ostream* stream,
                                                       TObsAFS*& obs, TSimSettings* s) {
  numSims = sims;
  maxNumSims = maxSims;
  lhoodStream = stream;
  // Deleting only when the pointer differs keeps a repeated call with the already owned spectra
  // from freeing them while they stay in use.
  if (obs != obsSFS) {
    delete obsSFS;
    obsSFS = obs;
  }
  obs = nullptr;
  settings = s;
  delete paramValues;
  // The value set is rebuilt on every call, so values printed into an earlier one are lost.
  paramValues = new TParamValues(s->sampleParameters.params);
}

// A failure returns FAILED_LHOOD instead of lhood, so callers need no separate check; the two
// counters together count every recorded evaluation.
double TBrentMinimization::recordLhood(bool ok, double lhood) {
  lastLhoodFailed = !ok;
  if (!ok) {
    ++numFailedLhoods;
    return FAILED_LHOOD;
  }
  ++numCompletedLhoods;
  return lhood;
}

// --- Value set and parameter text ------------------------------------------------

void TBrentMinimization::updateComplexParameterValues(int index) {
  // With curParams null, outside a likelihood, the settings' own set is updated.
  TSampleParameters& sp = curParams ? *curParams : settings->sampleParameters;
  for (int j = 0; j < sp.numSimpleParams && j < sp.params.count; ++j) {
    TParameter& p = sp.params.data[j];
    // Only paraminrange parameters with the given id get a relative position. Example: min 100,
    // max 1000, value 550 gives (550 - 100) / 900 = 0.5; equal bounds leave 0 and avoid a division
    // by zero.
    if (!p.isParamInRange || p.id != index) continue;
    p.relativePosition = 0;
    if (p.min != p.max) p.relativePosition = (p.value - p.min) / (p.max - p.min);
  }
  sp.computeComplexParameters(&settings->demes);
  // Entries from numSimpleParams on are the complex ones, printed after they are recomputed from
  // the simple values.
  for (int k = sp.numSimpleParams; k < sp.params.count; ++k)
    paramValues->setValue(k, sp.params.data[k].printedValue());
}

bool TBrentMinimization::updateAllParValuesAndParFile(TSampleParameters& set) {
  for (int k = 0; k < set.params.count; ++k)
    paramValues->setValue(k, set.params.data[k].printedValue());
  // Runs after every value is printed, so the complex parameters follow the new simple values.
  updateComplexParameterValues(-1);
  return settings->createParFileFromTemplateFileNew(*paramValues, false);
}

bool TBrentMinimization::updateParValueAndParFileNew(TParameter& p, double const& value) {
  p.value = value;
  paramValues->setValue(p.id, p.printedValue());
  updateComplexParameterValues(p.id);
  return settings->createParFileFromTemplateFileNew(*paramValues, false);
}

// --- Model refresh ------------------------------------------------------------------

bool TBrentMinimization::rereadParTextAndRebuildDemes() {
  TSimSettings& s = *settings;
  // The structures are reallocated only when their number changes.
  if (!s.readParFileFromString(false, 0)) {
    std::cerr << "The parameter file made from the template with the values under evaluation "
                 "could not be read"
              << std::endl;
    return false;
  }
  TDemeCollection& dc = s.demes;
  if (!createDemesOfModel(s)) {
    std::cerr << "The demographic model of the values under evaluation could not be built"
              << std::endl;
    return false;
  }
  dc.isMigration = true;
  // New event times: they are put into internal units again.
  dc.eventsRescaled = false;
  return true;
}

bool TBrentMinimization::refreshModelFromValues() {
  // The text must be made here first, since rereadParTextAndRebuildDemes only reads what is
  // already there.
  if (!settings->createParFileFromTemplateFileNew(*paramValues, false)) {
    std::cerr << "The values under evaluation could not be put into the template" << std::endl;
    return false;
  }
  return rereadParTextAndRebuildDemes();
}

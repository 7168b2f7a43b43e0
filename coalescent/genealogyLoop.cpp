#include "coalescent/genealogyLoop.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <sstream>

#include "coalescent/competingClocks.h"
#include "coalescent/treeInvariants.h"
#include "core/public.h"
#include "core/runStop.h"

namespace {

using Rules = TGenealogyRules;

// The helpers take the rules as a template argument R: a TGenealogyRules,
// whose fields are read at run time, or a TFreqGenealogyRules, whose
// constant fields fold their branches away.

template <class R>
inline bool coalesce(TDemeCollection& dc, R const& r, TDeme& d, double t) {
  switch (r.coalescence) {
    case Rules::FullCoalescence:
      return d.implementCoalEventCT(dc, t, r.record);
    case Rules::FreqCoalescence:
      return d.implementCoalEventCTForFreqData(dc, t, r.record);
    case Rules::FreqCoalescenceAndSpectra:
      return d.implementCoalEventCTForFreqDataAndUpdateSFS(dc, t, r.record);
  }
  return false;
}

template <class R>
inline int applyEvent(TDemeCollection& dc, R const& r, int i, double t) {
  switch (r.events) {
    case Rules::FullEvents:
      return dc.implementEventCT(i, t, r.record);
    case Rules::FreqGrowthEvents:
      return dc.implementEventCTForFreqData(i, t, r.record);
    case Rules::FreqConstantEvents:
      return dc.implementEventCTForFreqDataNoGrowth(i, t, r.record);
  }
  return 1;
}

template <class R>
inline void followGrowth(TDemeCollection& dc, R const& r, double t) {
  if (r.growth && dc.numGrowingDemes > 0) dc.adjustDemeSizesCT(t);
}

// A lineage that enters a deme held at the size cap that held none may
// leave the genealogy unable to end: the loop looks.
inline void noteEntryAtSizeCap(TDemeCollection& dc, TDeme const& sink, double t) {
  if (sink.numLineages == 1 && heldAtSizeCap(sink)) dc.genealogyBudget.noteCapChange(t);
}

// The one deme left when migration is off and every event applied, or null.
TDeme* lastDeme(TDemeCollection& dc, int i, int nEvents) {
  if (dc.isMigration || i < nEvents || dc.numActiveDemes != 1) return nullptr;
  return &dc.demes[dc.activeDemes[0]];
}

// Mean tail: every remaining coalescence of the last deme at its mean
// waiting time (for a given topology the spectrum is linear in the waiting
// times, so this keeps the expected spectra exact).  True when the tail
// applies, also with no deme left, where the iteration changes nothing.
template <class R>
inline bool meanTail(TDemeCollection& dc, R const& r, int i, int nEvents, double& t) {
  if (dc.isMigration || i < nEvents || dc.numActiveDemes > 1) return false;
  if (dc.numActiveDemes == 0) return true;
  TDeme& d = dc.demes[dc.activeDemes[0]];
  if ((r.growth && !d.isConstantSize) || heldAtSizeCap(d)) return false;
  double const* const inv = TDemeCollection::invNChoose2;
  while (d.numLineages > 1) {
    t += d.sizeCT * inv[d.numLineages];
    if (!coalesce(dc, r, d, t)) break;
  }
  return true;
}

// Expected tail: the next coalescence of the last deme where its integrated
// rate reaches 1; false when there is none (the clocks go on).
template <class R>
inline bool expectedTail(TDemeCollection& dc, R const& r, int i, int nEvents, double& t) {
  TDeme* last = lastDeme(dc, i, nEvents);
  if (last == nullptr || last->numLineages < 2 || heldAtSizeCap(*last)) return false;
  TDeme& d = *last;
  const double inv = TDemeCollection::invNChoose2[d.numLineages];
  double dt;
  if (d.isConstantSize) {
    dt = inv * d.sizeCT;
  } else if (!growingCoalescenceWait(1.0, inv, d.sizeCT, d.growthRateCT, t - dc.lastSizeUpdateTime,
                                     dt)) {
    return false;
  }
  followGrowth(dc, r, t);
  t += dt;
  coalesce(dc, r, d, t);
  return true;
}

// Event i and every later one of the same time; t becomes their time.
// False when one cannot be applied and the rules stop there.
template <class R>
bool applyDueEvents(TDemeCollection& dc, R const& r, int& i, int nEvents, double& t) {
  t = dc.events.data[i].timeCT;
  if (t != dc.lastSizeUpdateTime) followGrowth(dc, r, t);
  // Growth started by these events runs from now on.
  dc.lastSizeUpdateTime = t;
  do {
    if (applyEvent(dc, r, i, t) == 0 && r.stopOnFailedEvent) return false;
    ++i;
  } while (i < nEvents && dc.events.data[i].timeCT == t);
  if (!dc.migrationStopped)
    dc.isMigration =
        r.refreshRatesAfterEvents ? dc.refreshMigrationRates(true) : dc.totMigrProbaCT > 0;
  return true;
}

// The total migration rate summed afresh over the demes that hold
// lineages.  The total kept step by step drifts by rounding: once the
// lineages that emigrate are gone it can stay a little above 0 and keep a
// migration clock running that no deme answers.
__attribute__((noinline)) double migrationTotalOfLineages(TDemeCollection const& dc,
                                                          bool aliveOnly) {
  double sum = 0.0;
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme const& d = dc.demes[dc.activeDemes[a]];
    if (aliveOnly && !d.isAlive) continue;
    sum += d.numLineages * d.emigrProba;
  }
  return sum;
}

// A lineage of the deme drawn by its share of the total rate migrates; a
// failed sink draw takes the time advance back.  So does a draw that no
// deme answers (the total was a rounding residue): the total is summed
// afresh.
template <class R>
inline void migrateOneLineage(TDemeCollection& dc, R const& r, double& t, double dt) {
  const double target = dc.totMigrProbaCT * dc.ranGen->uniform();
  double sum = 0.0;
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme& d = dc.demes[dc.activeDemes[a]];
    if (r.freqMigration && !d.isAlive) continue;
    sum += d.numLineages * d.emigrProba;
    if (sum > target) {
      const int sink = r.freqMigration ? d.implementMigrEventCTForFreqData(dc, t, r.record)
                                       : d.implementMigrEventCT(dc, t, r.record);
      if (sink < 0) {
        t -= dt;
        return;
      }
      noteEntryAtSizeCap(dc, dc.demes[sink], t);
      followGrowth(dc, r, t);
      return;
    }
  }
  dc.totMigrProbaCT = migrationTotalOfLineages(dc, r.freqMigration);
  t -= dt;
}

void recordEventsAboveMRCA(TDemeCollection& dc, int i, int nEvents) {
  for (; i < nEvents; ++i)
    dc.tinyEvents->Add(
        makeTinyEvent(TinyEventKind::Hist, dc.events.data[i].timeCT, -1, -1, -1, -1, i));
}

// ---------------------------------------------------------------------------
// Budgets: what stops a genealogy that cannot end or cannot fit

// Records of a recorded genealogy before its memory is looked at.
constexpr int kRecordsWithoutCheck = 1 << 20;

// Event records that memory holds: the record being written, the one of the
// tree before it (kept by the replays) and a copy while the list grows.
int64_t recordCapacity() {
  const double fit = physicalMemoryBytes() / (3.0 * sizeof(TTinyEvent));
  const double most = INT_MAX / 2;
  return static_cast<int64_t>(fit > 0 && fit < most ? fit : most);
}

bool validMatrix(TDemeCollection const& dc, int m) {
  return dc.migrMatrices != nullptr && m >= 0 && m < dc.migrMatrices->count &&
         dc.migrMatrices->data[m].rows != nullptr && dc.migrMatrices->data[m].size == dc.numDemes;
}

// The matrix that event j brings in, or -1.
int matrixOfEvent(TDemeCollection const& dc, int j) {
  THistoricalEvent const& ev = dc.events.data[j];
  return !ev.keepMigrMat && !ev.activateSample && validMatrix(dc, ev.newMigrMat) ? ev.newMigrMat
                                                                               : -1;
}

// Calls f(v) for every deme v that a lineage of deme y can move to (see
// lineagesCanMeet).  A rate moves a lineage when it is positive in single
// precision, as in the sink lists; a deme without size takes no migrant
// unless a later event may give it one.
template <class F>
void forEachMove(TDemeCollection const& dc, int y, int next, int nEvents, F const& f) {
  const bool later = next < nEvents;
  auto row = [&](TMigrationMatrix const& matrix) {
    double const* rates = matrix.rows[y];
    for (int v = 0; v < dc.numDemes; ++v)
      if (v != y && static_cast<float>(rates[v]) > 0 && (later || dc.demes[v].isAlive)) f(v);
  };
  // The matrix in force: the one the sink lists come from.
  TMigrationMatrix const* now = dc.curMigrMatrix;
  if (now == nullptr || now->rows == nullptr || now->size != dc.numDemes)
    now = validMatrix(dc, dc.curMigrMatIndex) ? &dc.migrMatrices->data[dc.curMigrMatIndex]
                                              : nullptr;
  if (!dc.migrationStopped && now != nullptr) row(*now);
  for (int j = next; j < nEvents; ++j) {
    THistoricalEvent const& ev = dc.events.data[j];
    const int m = matrixOfEvent(dc, j);
    if (m >= 0 && &dc.migrMatrices->data[m] != now) row(dc.migrMatrices->data[m]);
    if (!ev.activateSample && ev.source == y && ev.sink != y && ev.sink >= 0 &&
        ev.sink < dc.numDemes && ev.migrants > 0)
      f(ev.sink);
  }
}

// Whether deme d holds lineages now or will when its ancient sample enters.
bool holdsLineages(TDemeCollection const& dc, int d, int next, int nEvents) {
  if (dc.demes[d].numLineages > 0) return true;
  if (!dc.demes[d].isAncientSample || dc.demes[d].sampleSize <= 0) return false;
  for (int j = next; j < nEvents; ++j)
    if (dc.events.data[j].activateSample && dc.events.data[j].source == d) return true;
  return false;
}

// Notes deme d, whose lineages can never coalesce, from time t on.
void noteStuck(TDemeCollection& dc, TDeme const& d, double t) {
  TGenealogyBudget& b = dc.genealogyBudget;
  b.stuckDeme = d.id;
  b.stuckLineages = d.numLineages;
  b.stuckGrowth = d.growthRate;
  b.stuckAtSizeCap = heldAtSizeCap(d);
  b.stuckSince = t;
}

// The deme whose lineages no clock can join any more (the first one that
// holds two lineages or more), from time t on; false when there is none.
bool noteStuckDeme(TDemeCollection& dc, double t) {
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme const& d = dc.demes[dc.activeDemes[a]];
    if (d.numLineages < 2) continue;
    noteStuck(dc, d, t);
    return true;
  }
  return false;
}

// The deme held at the size cap to name when the lineages can reach no
// deme where they can coalesce: the first one that holds lineages, else
// the last one that reached the cap, else the first one held there.
void noteCappedDeme(TDemeCollection& dc, double t) {
  TDeme const* named = nullptr;
  for (int a = 0; a < dc.numActiveDemes && named == nullptr; ++a) {
    TDeme const& d = dc.demes[dc.activeDemes[a]];
    if (d.numLineages > 0 && heldAtSizeCap(d)) named = &d;
  }
  const int last = dc.genealogyBudget.capDeme;
  if (named == nullptr && last >= 0 && last < dc.numDemes && heldAtSizeCap(dc.demes[last]))
    named = &dc.demes[last];
  for (int d = 0; d < dc.numDemes && named == nullptr; ++d)
    if (heldAtSizeCap(dc.demes[d])) named = &dc.demes[d];
  if (named != nullptr) noteStuck(dc, *named, t);
}

void noteApartDemes(TDemeCollection& dc, int next, int nEvents) {
  TGenealogyBudget& b = dc.genealogyBudget;
  b.numApartDemes = 0;
  for (int d = 0; d < dc.numDemes; ++d) {
    if (!holdsLineages(dc, d, next, nEvents)) continue;
    if (b.numApartDemes < 4) b.apartDemes[b.numApartDemes] = d;
    ++b.numApartDemes;
  }
}

// Whether every deme that holds lineages reaches one same deme where
// place(deme) holds (see lineagesCanMeet).
template <class Place>
bool lineagesReachOnePlace(TDemeCollection& dc, int next, int nEvents, Place const& place) {
  const int D = dc.numDemes;
  dc.meetCounts.assign(static_cast<size_t>(D), 0);
  dc.meetSeen.assign(static_cast<size_t>(D), -1);
  dc.meetQueue.resize(static_cast<size_t>(D));
  int* const count = dc.meetCounts.data();
  int* const seen = dc.meetSeen.data();
  int* const queue = dc.meetQueue.data();
  // The demes reached from each deme that holds lineages; a deme reached
  // from all of them is where they can meet.
  int sources = 0;
  for (int x = 0; x < D; ++x) {
    if (!holdsLineages(dc, x, next, nEvents)) continue;
    int head = 0, tail = 0;
    queue[tail++] = x;
    seen[x] = x;
    while (head < tail) {
      const int y = queue[head++];
      ++count[y];
      forEachMove(dc, y, next, nEvents, [&](int v) {
        if (seen[v] != x) {
          seen[v] = x;
          queue[tail++] = v;
        }
      });
    }
    ++sources;
    bool some = false;
    for (int v = 0; v < D && !some; ++v) some = count[v] == sources && place(v);
    if (!some) return false;
  }
  return true;
}

}  // namespace

bool lineagesCanMeet(TDemeCollection& dc, int next, int nEvents) {
  if (dc.numDemes <= 1) return true;
  if (lineagesReachOnePlace(dc, next, nEvents, [](int) { return true; })) return true;
  noteApartDemes(dc, next, nEvents);
  return false;
}

bool lineagesCanStillCoalesce(TDemeCollection& dc, int nEvents, double t) {
  bool anyHeld = false;
  for (int d = 0; d < dc.numDemes && !anyHeld; ++d) anyHeld = heldAtSizeCap(dc.demes[d]);
  if (!anyHeld) return true;
  TDeme const* demes = dc.demes;
  if (lineagesReachOnePlace(dc, nEvents, nEvents,
                            [demes](int v) { return !heldAtSizeCap(demes[v]); }))
    return true;
  noteCappedDeme(dc, t);
  return false;
}

TGenealogyEnd whyNoClockCanFire(TDemeCollection& dc, int nEvents, double t) {
  if (noteStuckDeme(dc, t)) return TGenealogyEnd::CannotCoalesce;
  dc.genealogyBudget.numApartDemes = 0;
  noteApartDemes(dc, nEvents, nEvents);
  return TGenealogyEnd::CannotMeet;
}

namespace {

// The sizes the demes take (CT units): now (or those of the model at
// time 0), then after each event in time order, growth aside; f(sizes)
// after each.
template <class F>
void forEachEpoch(TDemeCollection& dc, int nEvents, bool initial, F const& f) {
  const int D = dc.numDemes;
  dc.budgetSizes.resize(static_cast<size_t>(D));
  double* const size = dc.budgetSizes.data();
  for (int d = 0; d < D; ++d)
    size[d] = initial ? dc.demes[d].size / TDemeCollection::CTTimeUnit : dc.demes[d].sizeCT;
  f(size);
  for (int j = 0; j < nEvents; ++j) {
    THistoricalEvent const& ev = dc.events.data[j];
    if (ev.activateSample || ev.instBot || ev.sink < 0 || ev.sink >= D) continue;
    const double s = ev.absoluteResize ? ev.newSize / TDemeCollection::CTTimeUnit
                                       : ev.newSize * size[ev.sink];
    if (std::isfinite(s)) size[ev.sink] = s;
    f(size);
  }
}

}  // namespace

double expectedTreeLengthCT(TDemeCollection& dc, int nEvents) {
  double largestTotal = 0;
  forEachEpoch(dc, nEvents, true, [&](double const* size) {
    double total = 0;
    for (int d = 0; d < dc.numDemes; ++d) total += std::max(size[d], 0.0);
    largestTotal = std::max(largestTotal, total);
  });
  double harmonic = 0;
  for (int i = TDemeCollection::iniNumLineages - 1; i >= 1; --i) harmonic += 1.0 / i;
  return 2.0 * largestTotal * harmonic;
}

TGenealogyBudget migrationBudget(TDemeCollection& dc, int nEvents) {
  TGenealogyBudget b = dc.genealogyBudget;
  const int D = dc.numDemes;
  b.demes = D;
  // The sizes of the model and those its events set, growth aside: a deme
  // that growth inflates without end would otherwise lift the budget with
  // it, up to a run of hours.
  double largest = 0;
  forEachEpoch(dc, nEvents, true, [&](double const* size) {
    for (int d = 0; d < D; ++d) largest = std::max(largest, size[d]);
  });
  double emigration = 0;
  if (dc.migrMatrices != nullptr) {
    for (int m = 0; m < dc.migrMatrices->count; ++m) {
      if (!validMatrix(dc, m)) continue;
      double* const* rows = dc.migrMatrices->data[m].rows;
      for (int y = 0; y < D; ++y) {
        double out = 0;
        for (int v = 0; v < D; ++v)
          if (v != y) out += rows[y][v];
        emigration = std::max(emigration, out);
      }
    }
  }
  // Sizes in CT units times rates per CT unit: N m in gene copies and
  // generations.
  const double Nm = largest * emigration;
  const double need = 100.0 * D * (1.0 + 2.0 * Nm);
  b.largestSize = largest * TDemeCollection::CTTimeUnit;
  b.largestEmigration = emigration / TDemeCollection::CTTimeUnit;
  b.eventsBetweenCoalescences =
      need < 1e18 && need > maxCoalescentSteps ? static_cast<int64_t>(need) : maxCoalescentSteps;
  if (!(need < 1e18)) b.eventsBetweenCoalescences = static_cast<int64_t>(1e18);
  return b;
}

std::string genealogyStopMessage(TDemeCollection const& dc, TGenealogyEnd end) {
  // Most genealogies end well: no text is built for them.
  if (end != TGenealogyEnd::CannotMeet && end != TGenealogyEnd::StepLimit &&
      end != TGenealogyEnd::RecordLimit && end != TGenealogyEnd::CannotCoalesce)
    return std::string();
  TGenealogyBudget const& b = dc.genealogyBudget;
  const std::string remaining = " (" + std::to_string(dc.numLineages) + " lineages remaining)";
  std::ostringstream os;
  switch (end) {
    case TGenealogyEnd::CannotMeet: {
      os << "The lineages of the genealogy can never meet: they are in " << b.numApartDemes
         << " demes (";
      for (int k = 0; k < std::min(b.numApartDemes, 4); ++k)
        os << (k > 0 ? ", " : "") << b.apartDemes[k];
      if (b.numApartDemes > 4) os << ", ...";
      os << ") that no migration and no later event join" << remaining;
      break;
    }
    case TGenealogyEnd::StepLimit:
      os << "Simulations did not converge: more than " << b.eventsBetweenCoalescences
         << " events between two coalescences, the most that " << b.demes
         << " demes of up to " << b.largestSize << " gene copies with emigration rates up to "
         << b.largestEmigration << " per generation need (100 D (1 + 2 N m), at least "
         << maxCoalescentSteps << ")" << remaining;
      break;
    case TGenealogyEnd::RecordLimit:
      os << "The genealogy needs more than " << b.records
         << " event records, more than the memory of this computer holds" << remaining;
      break;
    case TGenealogyEnd::CannotCoalesce:
      os << "The lineages of the genealogy can never coalesce: deme " << b.stuckDeme;
      if (std::fabs(b.stuckGrowth) > growthRateThreshold)
        os << ", growing backward in time at rate " << b.stuckGrowth << " per generation,";
      if (b.stuckAtSizeCap) {
        os << " is held at the largest size that can be held (" << MAXFLOAT
           << " x 10^6 gene copies), where no lineage can coalesce, and from generation "
           << b.stuckSince * TDemeCollection::CTTimeUnit
           << " on no migration or later event takes ";
        if (b.stuckLineages > 0)
          os << "its " << b.stuckLineages << " lineages to a deme where they can";
        else
          os << "the lineages to a deme where they can coalesce";
      } else {
        os << " holds " << b.stuckLineages << " lineages from generation "
           << b.stuckSince * TDemeCollection::CTTimeUnit
           << " on, with no later event and no migration to take them out";
      }
      os << ": check the growth rates and the events of the model" << remaining;
      break;
    default:
      break;
  }
  return os.str();
}

namespace {

// Past the least budget of events between two coalescences: the budget of
// the model, from the sizes now (growth included) and its migration rates;
// false when `events` exceed it too.  Out of the loop's way.
__attribute__((noinline)) bool raiseEventLimit(TDemeCollection& dc, int nEvents, int64_t events,
                                               int64_t& limit) {
  dc.genealogyBudget = migrationBudget(dc, nEvents);
  limit = dc.genealogyBudget.eventsBetweenCoalescences;
  return events <= limit;
}

// Past `checkAt` records: whether they still fit in memory; the next check
// is at the most that fit.
__attribute__((noinline)) bool recordsFit(TDemeCollection& dc, int64_t& checkAt) {
  if (dc.genealogyBudget.records == 0) dc.genealogyBudget.records = recordCapacity();
  checkAt = dc.genealogyBudget.records;
  return dc.tinyEvents->count < dc.genealogyBudget.records;
}

// A count of steps for the callers, within the range of an int.
int stepCount(int64_t steps) { return static_cast<int>(std::min<int64_t>(steps, INT_MAX)); }

}  // namespace

template <class R>
TGenealogyEnd runGenealogy(TDemeCollection& dc, R const& r, int& steps) {
  const int nEvents = std::min(dc.numEvents, dc.events.count);
  // Each coalescence turns two lineages into one node.
  const int lineagesAndNodes = dc.numLineages + dc.tree.numCoalEvents;
  (void)lineagesAndNodes;
  double t = 0.0;
  int i = 0;
  steps = 0;
  dc.genealogyBudget = TGenealogyBudget();
  if (!lineagesCanMeet(dc, 0, nEvents)) return TGenealogyEnd::CannotMeet;
  // A model without events whose demes start beyond the size cap.
  dc.genealogyBudget.capCheckDue = true;
  // Events since the last coalescence, and how many the model may need.
  int64_t total = 0, sinceCoalescence = 0, eventLimit = maxCoalescentSteps;
  int lineagesBefore = dc.numLineages;
  int64_t checkRecordsAt = kRecordsWithoutCheck;
  TCompetingClocks c;
  while (dc.numLineages > 1) {
    // The state the last event left.
    checkTreeInvariants(dc, TTreeCheckScope::Genealogy, false, "in the coalescent");
    // A deme reached the size cap (adjustDemeSizesCT) or a lineage entered
    // one held there: once no event is left, the lineages must still reach
    // a deme where they can coalesce.
    if (dc.genealogyBudget.capCheckDue) {
      dc.genealogyBudget.capCheckDue = false;
      if (i >= nEvents &&
          !lineagesCanStillCoalesce(dc, nEvents, std::min(t, dc.genealogyBudget.capCheckFrom))) {
        steps = stepCount(total);
        return TGenealogyEnd::CannotCoalesce;
      }
    }
    if ((++total & (kStepsBetweenStopChecks - 1)) == 0 && stopRequested()) {
      steps = stepCount(total);
      return TGenealogyEnd::Stopped;
    }
    if (dc.numLineages < lineagesBefore) {
      lineagesBefore = dc.numLineages;
      sinceCoalescence = 0;
    }
    if (++sinceCoalescence > eventLimit && !raiseEventLimit(dc, nEvents, sinceCoalescence, eventLimit)) {
      steps = stepCount(total);
      return TGenealogyEnd::StepLimit;
    }
    if (r.record && dc.tinyEvents->count >= checkRecordsAt && !recordsFit(dc, checkRecordsAt)) {
      steps = stepCount(total);
      return TGenealogyEnd::RecordLimit;
    }
    if (r.tail == Rules::MeanTail && meanTail(dc, r, i, nEvents, t)) continue;
    if (r.tail == Rules::ExpectedTail && expectedTail(dc, r, i, nEvents, t)) continue;
    drawCompetingClocks(dc, dc.totMigrProbaCT, TLineageClocks{t, !r.growth}, c);
    // An event before the next clock discards this iteration's clocks.
    if (i < nEvents && c.dtMin + t > dc.events.data[i].timeCT) {
      if (!applyDueEvents(dc, r, i, nEvents, t)) {
        steps = stepCount(total);
        return TGenealogyEnd::EventFailed;
      }
      // After the last event the model no longer changes: lineages kept
      // apart now stay apart, and demes held at the size cap stay there.
      if (i == nEvents) {
        if (!lineagesCanMeet(dc, i, nEvents)) {
          steps = stepCount(total);
          return TGenealogyEnd::CannotMeet;
        }
        dc.genealogyBudget.noteCapChange(t);
      }
      continue;
    }
    if (c.kind == TCompetingClocks::Migration) {
      t += c.dtMin;
      migrateOneLineage(dc, r, t, c.dtMin);
    } else if (c.kind == TCompetingClocks::Coalescence) {
      t += c.dtMin;
      followGrowth(dc, r, t);
      // Lineages in a deme that no longer exists cannot coalesce, and its
      // clock would win again at once at every later step: the genealogy
      // ends here, with the deme's message said once.
      if (!coalesce(dc, r, *c.chosen, t) && !c.chosen->isAlive) {
        steps = stepCount(total);
        return TGenealogyEnd::DeadDeme;
      }
    } else if (i >= nEvents) {
      // No clock fired and no event is left: nothing can happen any more.
      // Lineages apart in demes of one lineage each cannot meet; in a deme
      // that grows backward, each clock that misses means the integrated
      // rate of its coalescences stays below the deviate drawn for ever, so
      // that none of them ever happens.
      steps = stepCount(total);
      return whyNoClockCanFire(dc, nEvents, t);
    } else if (r.advanceWithoutClock) {
      t += c.dtMin;
    }
    assert(dc.numLineages + dc.tree.numCoalEvents == lineagesAndNodes &&
           "each coalescence removes exactly one lineage");
  }
  steps = stepCount(total);
  if (r.record) recordEventsAboveMRCA(dc, i, nEvents);
  checkTreeInvariants(dc, TTreeCheckScope::Genealogy, true, "at the end of the coalescent");
  return dc.tree.root != nullptr ? TGenealogyEnd::Root : TGenealogyEnd::NoRoot;
}

template TGenealogyEnd runGenealogy(TDemeCollection&, TGenealogyRules const&, int&);
template TGenealogyEnd runGenealogy(TDemeCollection&, TFreqGenealogyRules<false, false> const&,
                                    int&);
template TGenealogyEnd runGenealogy(TDemeCollection&, TFreqGenealogyRules<false, true> const&,
                                    int&);
template TGenealogyEnd runGenealogy(TDemeCollection&, TFreqGenealogyRules<true, false> const&,
                                    int&);
template TGenealogyEnd runGenealogy(TDemeCollection&, TFreqGenealogyRules<true, true> const&, int&);

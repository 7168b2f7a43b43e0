// The event loop of the continuous-time coalescent, shared by the engine
// without recombination, the two spectrum-only engines and the first trees
// of recombining chromosomes.  Each builder sets up its genealogy, states
// its differences in a TGenealogyRules and runs this loop from time 0 until
// one lineage is left.
//
// Per iteration: the competing clocks (drawCompetingClocks); when an event
// falls before the earliest clock, the events of that time are applied and
// the clocks discarded; otherwise the clock fires: a migration (a source
// drawn by its share of the total rate; a failed sink draw takes the time
// advance back) or a coalescence in the clock's deme.
#ifndef BRM_COALESCENT_GENEALOGYLOOP_H
#define BRM_COALESCENT_GENEALOGYLOOP_H

#include <string>

#include "coalescent/deme.h"

struct TGenealogyRules {
  // Coalescence operation: the full one, the spectrum-only one, or the
  // spectrum-only one that adds the new branches to the expected spectra.
  enum Coalescence { FullCoalescence, FreqCoalescence, FreqCoalescenceAndSpectra };
  // Historical events: the full handler (implementEventCT) or those of the
  // spectrum-only growth and constant engines.
  enum Events { FullEvents, FreqGrowthEvents, FreqConstantEvents };
  // Once migration is off, every event applied and one deme left:
  //  NoTail: the clocks go on;
  //  MeanTail: every remaining coalescence of a constant-size deme (of any
  //    deme without growth) at once, each at its mean waiting time;
  //  ExpectedTail: one coalescence per iteration at its expected waiting
  //    time, growth included.
  enum Tail { NoTail, MeanTail, ExpectedTail };

  bool record = false;  // append the events to tinyEvents, and those above the MRCA
  bool growth = true;   // growing demes: their clocks and sizes follow growth
  Coalescence coalescence = FullCoalescence;
  // Spectrum-only migration: dead sources are skipped in the draw of the
  // source and the migrant moves by implementMigrEventCTForFreqData.
  bool freqMigration = false;
  Events events = FullEvents;
  bool stopOnFailedEvent = false;  // an event that cannot be applied ends the genealogy
  // After the events of one time, the rates of every deme are recomputed
  // from the matrix in force; otherwise the total kept by the events stands.
  bool refreshRatesAfterEvents = false;
  Tail tail = NoTail;
  // An iteration without any clock still moves the time by MAXFLOAT (the
  // full engine and the first trees); the spectrum-only engines keep it.
  bool advanceWithoutClock = true;
};

// The rules of the spectrum-only engines (growth or constant; with or
// without the spectrum updates at each coalescence), as constants: the loop
// run with them has the branches of the other engines folded away.
template <bool Growth, bool Spectra>
struct TFreqGenealogyRules {
  using Rules = TGenealogyRules;
  static constexpr bool record = false;
  static constexpr bool growth = Growth;
  static constexpr Rules::Coalescence coalescence =
      Spectra ? Rules::FreqCoalescenceAndSpectra : Rules::FreqCoalescence;
  static constexpr bool freqMigration = true;
  static constexpr Rules::Events events =
      Growth ? Rules::FreqGrowthEvents : Rules::FreqConstantEvents;
  static constexpr bool stopOnFailedEvent = false;
  // The events keep the total rate themselves.
  static constexpr bool refreshRatesAfterEvents = false;
  static constexpr Rules::Tail tail = Rules::MeanTail;
  static constexpr bool advanceWithoutClock = false;
};

// How a genealogy ended.  Root and NoRoot: one lineage is left.  The others
// stop it earlier:
//  EventFailed: an event could not be applied (and the rules stop there);
//  DeadDeme: lineages wait in a deme that no longer exists;
//  CannotMeet: the lineages are in demes that no migration and no later
//    event join: the genealogy cannot end (refused when it starts, or once
//    the last event is applied);
//  StepLimit: more events between two coalescences than the migrations of
//    the model need (TGenealogyBudget);
//  RecordLimit: the event records would not fit in memory;
//  CannotCoalesce: the lineages can never coalesce: a deme grows backward
//    in time for ever with no event and no migration left to take them out
//    (no clock can fire any more), or, with no event left, they can reach
//    no deme but those held at the largest size that can be held, where
//    they wait for ever (a deme held there has no coalescence clock, and
//    its lineages wait for a migration or an event as long as one may come);
//  Stopped: a stop of the run was requested (core/runStop.h); no message.
enum class TGenealogyEnd {
  Root,
  NoRoot,
  EventFailed,
  DeadDeme,
  CannotMeet,
  StepLimit,
  RecordLimit,
  CannotCoalesce,
  Stopped
};

// Iterations of the event loop (and steps of a replay) between two looks
// at the stop note of the run: a stop ends a long genealogy within a few
// milliseconds, and the look costs nothing at the scale of the steps.
constexpr int64_t kStepsBetweenStopChecks = int64_t(1) << 16;

// Runs the loop on a collection set up for a new genealogy; `steps`
// receives the iterations done.  The budget that stopped it, if any, is in
// dc.genealogyBudget.  R is TGenealogyRules or a TFreqGenealogyRules (the
// instances are in genealogyLoop.cpp).
template <class R>
TGenealogyEnd runGenealogy(TDemeCollection& dc, R const& rules, int& steps);

// The reason of a CannotMeet, StepLimit, RecordLimit or CannotCoalesce
// end, as one line
// that names the limit and why the model reached it; empty for the others.
std::string genealogyStopMessage(TDemeCollection const& dc, TGenealogyEnd end);

// True when every lineage of the collection (those of the ancient samples
// still to enter included) can still reach one common deme: by migration
// under the matrix in force (unless migration has stopped) or under a
// matrix that one of the events from `next` on brings in, or moved by one
// of those events.  The time order of the events is not followed, so only a
// false is certain: those lineages never meet.
bool lineagesCanMeet(TDemeCollection& dc, int next, int nEvents);

// Whether the lineages can still all reach one deme where they can
// coalesce, once no event is left: a deme held at the size cap
// (heldAtSizeCap) stays there, and no lineage coalesces in it.  When they
// cannot, a deme held at the cap is noted in dc.genealogyBudget, as of
// time t, for the message.
bool lineagesCanStillCoalesce(TDemeCollection& dc, int nEvents, double t);

// Why a genealogy that no clock can move any more, with no event left,
// cannot end: CannotCoalesce when a deme holds two lineages or more (its
// growth, or the size cap, keeps them apart for ever), else CannotMeet;
// noted in dc.genealogyBudget, as of time t, for the message.
TGenealogyEnd whyNoClockCanFire(TDemeCollection& dc, int nEvents, double t);

// Expected length (CT units) of the genealogy of the sample in one deme of
// the largest total size the model and its events give all demes, growth
// aside:
// 2 N sum_{i=1}^{n-1} 1/i.
double expectedTreeLengthCT(TDemeCollection& dc, int nEvents);

// The migrations the model may need between two coalescences (see
// TGenealogyBudget), from the deme sizes the events give and the largest
// emigration rate of the matrices.
TGenealogyBudget migrationBudget(TDemeCollection& dc, int nEvents);

#endif  // BRM_COALESCENT_GENEALOGYLOOP_H

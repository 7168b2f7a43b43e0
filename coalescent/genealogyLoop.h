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

enum class TGenealogyEnd { Root, NoRoot, EventFailed, StepLimit };

// Runs the loop on a collection set up for a new genealogy; `steps`
// receives the iterations done.  At most maxCoalescentSteps iterations: the
// next one ends the genealogy with StepLimit.  R is TGenealogyRules or a
// TFreqGenealogyRules (the instances are in genealogyLoop.cpp).
template <class R>
TGenealogyEnd runGenealogy(TDemeCollection& dc, R const& rules, int& steps);

#endif  // BRM_COALESCENT_GENEALOGYLOOP_H

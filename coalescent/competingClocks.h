// The competing clocks of one step of the continuous-time coalescent: one
// exponential clock for migration, then one per active deme for
// coalescence.
//
// When every clock of the step runs at a constant rate (no deme with a
// coalescence clock grows), the earliest of these exponential clocks is one
// exponential clock of the total rate, and the clock that fires is the one
// drawn by its share of that total: the same distribution, drawn with one
// log-uniform (the waiting time) and one uniform (the clock) per step
// whatever the number of demes.  A migration chosen so takes that uniform
// on to choose its source: below the migration rate M, u x total is a
// uniform on [0, M), as the source's draw needs.
//
// Otherwise (a single clock, or a deme with a clock grows, or has no size)
// every clock is drawn, in the order migration first, then the active demes in list
// order, and the strictly smallest waiting time wins, so that ties go to
// the earlier clock: one log-uniform for the migration clock when migration
// is on, then one per deme that has a clock.
//
// The draws are part of the behaviour: the same seed gives the same
// genealogy.
#ifndef BRM_COALESCENT_COMPETINGCLOCKS_H
#define BRM_COALESCENT_COMPETINGCLOCKS_H

#include "coalescent/deme.h"

// The clock that fired first in one step of the coalescent: its waiting
// time, what it triggers and, for a coalescence, the deme (drawn by
// drawCompetingClocks, coalescent/competingClocks.h).
struct TCompetingClocks {
  enum Kind { None, Migration, Coalescence };
  double dtMin = MAXFLOAT;  // MAXFLOAT: no clock
  Kind kind = None;
  TDeme* chosen = nullptr;
  // A migration chosen by its share of the total rate: the uniform on
  // [0, M) that chooses its source; negative when the source draws its own.
  double migrationTarget = -1.0;
};

// Coalescence clocks of the lineages of each deme: k lineages coalesce at
// rate 1 / (invNChoose2[k] x size).  With constantOnly every deme is taken
// at constant size (the constant spectrum-only engine).
struct TLineageClocks {
  double t;  // current time, for the growth since the last size update
  bool constantOnly;
  bool hasClock(TDeme const& d) const { return d.numLineages >= 2; }
  // The constant rate of the deme's clock; false when its clock does not
  // run at a constant rate (it grows, or the deme has no size).  A deme
  // held at the size cap has no clock: rate 0.
  bool constantRate(TDeme const& d, double& rate) const {
    if (!(constantOnly || d.isConstantSize) || !(d.sizeCT > 0.0)) return false;
    rate = heldAtSizeCap(d) ? 0.0 : 1.0 / (TDemeCollection::invNChoose2[d.numLineages] * d.sizeCT);
    return true;
  }
  // Waiting time for an exponential deviate e; false when the deme never
  // coalesces under its growth, or is held at the size cap.
  bool wait(TDemeCollection const& dc, TDeme const& d, double e, double& dt) const {
    if (__builtin_expect(heldAtSizeCap(d), 0)) return false;
    const double inv = TDemeCollection::invNChoose2[d.numLineages];
    if (constantOnly || d.isConstantSize) {
      dt = inv * d.sizeCT * e;
      return true;
    }
    return growingCoalescenceWait(e, inv, d.sizeCT, d.growthRateCT, t - dc.lastSizeUpdateTime, dt);
  }
};

// The total rate of the step's clocks when they all run at constant rates
// and there are two or more of them (see the head of this file); false
// otherwise.
template <class DemeClocks>
__attribute__((always_inline)) inline bool totalConstantRate(TDemeCollection& dc, double M,
                                                            DemeClocks const& clocks,
                                                            double& total) {
  total = dc.isMigration && M > 0 ? M : 0.0;
  int running = total > 0.0 ? 1 : 0;
  // Fewer than two clocks can never make a total worth drawing: the step
  // of a single deme, the commonest, makes no division for it.
  int clocksOfStep = running;
  for (int a = 0; a < dc.numActiveDemes && clocksOfStep < 2; ++a)
    if (clocks.hasClock(dc.demes[dc.activeDemes[a]])) ++clocksOfStep;
  if (clocksOfStep < 2) return false;
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme const& d = dc.demes[dc.activeDemes[a]];
    if (!clocks.hasClock(d)) continue;
    double rate = 0.0;
    if (!clocks.constantRate(d, rate)) return false;
    total += rate;
    if (rate > 0.0) ++running;
  }
  // A single clock draws its own waiting time: the same one deviate.
  return running >= 2;
}

// One clock of the total rate; the clock that fires drawn by its share.
template <class DemeClocks>
__attribute__((always_inline)) inline void drawTotalRateClock(TDemeCollection& dc, double M,
                                                              DemeClocks const& clocks,
                                                              double total, TCompetingClocks& c) {
  if (!(total > 0.0)) return;
  GlobalRandom& rg = *dc.ranGen;
  const double dt = -static_cast<double>(logUniformDraw(rg)) / total;
  const double target = total * rg.uniform();
  if (!(dt < MAXFLOAT)) return;
  c.dtMin = dt;
  const double migration = dc.isMigration && M > 0 ? M : 0.0;
  if (target < migration) {
    c.kind = TCompetingClocks::Migration;
    c.migrationTarget = target;
    return;
  }
  // The deme whose share holds the target; the last clock when rounding
  // leaves the sum at or below it.
  double sum = migration;
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme& d = dc.demes[dc.activeDemes[a]];
    if (!clocks.hasClock(d)) continue;
    double rate = 0.0;
    clocks.constantRate(d, rate);
    if (!(rate > 0.0)) continue;
    c.kind = TCompetingClocks::Coalescence;
    c.chosen = &d;
    sum += rate;
    if (sum > target) return;
  }
  if (c.chosen == nullptr) {
    // Rounding gave no deme a share: the migration clock fires.
    c.kind = TCompetingClocks::Migration;
    c.migrationTarget = target < migration ? target : migration * rg.uniform();
  }
}

// Every clock drawn; the strictly smallest waiting time wins.
template <class DemeClocks>
__attribute__((always_inline)) inline void drawEveryClock(TDemeCollection& dc, double M,
                                                          DemeClocks const& clocks,
                                                          TCompetingClocks& c) {
  GlobalRandom& rg = *dc.ranGen;
  if (dc.isMigration && M > 0) {
    const double dt = -static_cast<double>(logUniformDraw(rg)) / M;
    if (dt < MAXFLOAT) {
      c.dtMin = dt;
      c.kind = TCompetingClocks::Migration;
    }
  }
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme& d = dc.demes[dc.activeDemes[a]];
    if (!clocks.hasClock(d)) continue;
    const double e = -static_cast<double>(logUniformDraw(rg));
    double dt;
    if (!clocks.wait(dc, d, e, dt)) continue;
    if (dt < c.dtMin) {
      c.dtMin = dt;
      c.kind = TCompetingClocks::Coalescence;
      c.chosen = &d;
    }
  }
}

// Draws the clocks of one step into c.  The migration clock runs when
// migration is on and the total rate M is positive; each active deme for
// which clocks.hasClock holds has a coalescence clock, given by
// clocks.constantRate or, when some clock is not constant, by clocks.wait
// from a deviate (false: no clock).  Always inlined: it runs at every step
// of the loop, which has one copy per kind of rules.
template <class DemeClocks>
__attribute__((always_inline)) inline void drawCompetingClocks(TDemeCollection& dc, double M,
                                                               DemeClocks const& clocks,
                                                               TCompetingClocks& c) {
  c.dtMin = MAXFLOAT;
  c.kind = TCompetingClocks::None;
  c.chosen = nullptr;
  c.migrationTarget = -1.0;
  double total;
  if (totalConstantRate(dc, M, clocks, total))
    drawTotalRateClock(dc, M, clocks, total, c);
  else
    drawEveryClock(dc, M, clocks, c);
}

#endif  // BRM_COALESCENT_COMPETINGCLOCKS_H

// The competing clocks of one step of the continuous-time coalescent: one
// exponential clock for migration, then one per active deme for
// coalescence.  Every engine and replay draws them in this order (migration
// first, then the active demes in list order) and takes the strictly
// smallest waiting time, so that ties go to the earlier clock.  The draw
// order is part of the behaviour: one log-uniform for the migration clock
// when migration is on, then one per deme that has a clock.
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
};

// Coalescence clocks of the lineages of each deme: k lineages coalesce at
// rate 1 / (invNChoose2[k] x size).  With constantOnly every deme is taken
// at constant size (the constant spectrum-only engine).
struct TLineageClocks {
  double t;  // current time, for the growth since the last size update
  bool constantOnly;
  bool hasClock(TDeme const& d) const { return d.numLineages >= 2; }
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

// Draws the clocks of one step into c.  The migration clock runs when
// migration is on and the total rate M is positive; each active deme for
// which clocks.hasClock holds draws one deviate, and clocks.wait turns it
// into its waiting time (false: no clock).  Always inlined: it runs at
// every step of the loop, which has one copy per kind of rules.
template <class DemeClocks>
__attribute__((always_inline)) inline void drawCompetingClocks(TDemeCollection& dc, double M,
                                                               DemeClocks const& clocks,
                                                               TCompetingClocks& c) {
  GlobalRandom& rg = *dc.ranGen;
  c.dtMin = MAXFLOAT;
  c.kind = TCompetingClocks::None;
  c.chosen = nullptr;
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

#endif  // BRM_COALESCENT_COMPETINGCLOCKS_H

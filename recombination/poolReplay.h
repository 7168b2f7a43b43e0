// Steps shared by the two replays of a recorded tree with recombinations:
// the replay along a chromosome and the replay that builds the second tree
// of the two-locus path. Internal to recombination/.
#ifndef BRM_RECOMBINATION_POOLREPLAY_H
#define BRM_RECOMBINATION_POOLREPLAY_H

#include "coalescent/deme.h"

class TSimSettings;

namespace poolReplay {

// A log-uniform draw, never positive (core/UniqueRandom.h).
using ::logUniformDraw;

// The next pool event: the strictly smallest waiting time among the
// migration clock of all recombinants and the coalescence clock of every
// active deme with recombinants.
struct PoolEvent {
  enum Kind { None, Migration, Coalescence } kind = None;
  double time = MAXFLOAT;  // absolute CT time
  TDeme* deme = nullptr;
  double migrationTotal = 0;  // M': recombinants x emigration rates
};

// M': recombinants times emigration rates over the active demes.
inline double poolMigrationTotal(TDemeCollection const& dc) {
  double M = 0.0;
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme const& d = dc.demes[dc.activeDemes[a]];
    M += d.numRecombinants * d.emigrProba;
  }
  return M;
}

// Draws the migration clock, then one coalescence clock per active deme in
// list order; pairs(d) gives the pairs a recombinant of deme d can coalesce in.
template <class Pairs>
PoolEvent drawPoolEvent(TDemeCollection& dc, double t, Pairs pairs) {
  PoolEvent ev;
  GlobalRandom& rg = *dc.ranGen;
  const double M = poolMigrationTotal(dc);
  ev.migrationTotal = M;
  double best = MAXFLOAT;
  if (dc.isMigration && M > 0) {
    const double dt = -static_cast<double>(logUniformDraw(rg)) / M;
    if (dt < MAXFLOAT) {
      best = dt;
      ev.kind = PoolEvent::Migration;
    }
  }
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme& d = dc.demes[dc.activeDemes[a]];
    const int nr = d.numRecombinants;
    if (nr == 0 || (nr == 1 && d.VNL.lastIndex < 0) || !d.isAlive) continue;
    const double D = pairs(d);
    if (D <= 0) continue;  // a lone recombinant with no partner yet
    const double e = -static_cast<double>(logUniformDraw(rg));
    double dt;
    if (d.isConstantSize) {
      dt = e * d.sizeCT / D;
    } else if (!growingCoalescenceWait(e, 1.0 / D, d.sizeCT, d.growthRateCT,
                                       t - dc.lastSizeUpdateTime, dt)) {
      continue;
    }
    if (dt < best) {
      best = dt;
      ev.kind = PoolEvent::Coalescence;
      ev.deme = &d;
    }
  }
  if (ev.kind != PoolEvent::None) ev.time = t + best;
  return ev;
}

// A recombinant of the deme drawn by its share of M' migrates.
void migrateOneRecombinant(TDemeCollection& dc, double t, double M);

// Demes, lists and clocks at the start of a replay. With smc2 the CT sizes
// come from the current deme sizes and the discarded-branch lists are
// emptied. The caller sets the migration flag and rates.
void startReplay(TDemeCollection& dc, TSimSettings const& settings, bool smc2);

}  // namespace poolReplay

#endif  // BRM_RECOMBINATION_POOLREPLAY_H

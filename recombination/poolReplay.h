// Steps shared by the two replays of a recorded tree with recombinations:
// the replay along a chromosome and the replay that builds the second tree
// of the two-locus path. Internal to recombination/.
#ifndef BRM_RECOMBINATION_POOLREPLAY_H
#define BRM_RECOMBINATION_POOLREPLAY_H

#include <sstream>
#include <string>

#include "coalescent/deme.h"

class TSimSettings;

namespace poolReplay {

// The text of a message, formatted as the error stream formats it.
template <class... Parts>
std::string messageText(Parts const&... parts) {
  std::ostringstream o;
  (o << ... << parts);
  return o.str();
}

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
    if (__builtin_expect(heldAtSizeCap(d), 0)) continue;  // its recombinants wait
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

// Index of the record of the old tree's MRCA, its last coalescence (-1 when
// there is none); only historical events follow it.
inline int oldRootRecord(MY_TArrayAsVector<TTinyEvent> const& prev) {
  int r = prev.count - 1;
  while (r >= 0 && prev.data[r].kind != TinyEventKind::Coal) --r;
  return r;
}

// Whether replaying record r ends the old history: the old MRCA is reached
// and its survivor must then move and coalesce as a free lineage, with the
// recombinants in the pools.  With more than one deme this happens at the old
// MRCA's record, wherever it stands; in a single deme, where a lineage has
// the same rates among the followers as in a pool, only when that record is
// the last one (the survivor of a new coalescence stays a follower there), so
// that runs of one deme keep their draws.
inline bool endsOldHistory(TDemeCollection const& dc, int r, int oldRoot, int numRecords) {
  return r == oldRoot && (dc.numDemes > 1 || r == numRecords - 1);
}

// What differs between the replay along a chromosome and the replay that
// builds the second tree of the two-locus path.  The rules are types whose
// members are constants, so that the loop is compiled once per set of rules
// with the branches of the other rules folded away.
struct ReplayRules {
  // Where the emigration rates come from: the initial rates of the model,
  // or the alive rows of the current matrix for the active demes, recomputed
  // after every historical event.
  enum Migration { InitialRates, ActiveDemes };
  static constexpr Migration migration = InitialRates;
  // --SMC2: discarded branches keep a weight, every location is cut.
  static constexpr bool smc2 = false;
  // Under strict SMC, locations on discarded copies are passed over, not
  // waited for: no recombinant joins a discarded copy there, so a branch cut
  // once stays cut up to its record.  Elsewhere a location is looked at when
  // its time comes, since a recombinant may have joined the cut branch by
  // then and must be cut again.
  static constexpr bool skipDiscardedLocations = false;
  // Strict SMC: a pending pool event survives a record that joins nothing of
  // the new tree, and after the last record the lineage left of the old
  // history joins the pools.
  static constexpr bool keepStrictPending = false;
  // With FREQ data nothing is carried, printed or counted at the end.
  static constexpr bool quietWithFreq = false;
  // The lineage lists after the first records are kept for the next replay.
  static constexpr bool checkpoints = false;
};

// The replay along a chromosome (replayBuildTreeWithRecs).
struct ChromosomeReplay : ReplayRules {
  static constexpr char const* name = "the genealogy along the chromosome";  // named in messages
  static constexpr bool checkpoints = true;
};

// The replay that builds the second tree, under SMC' or strict SMC, or under
// --SMC2.
template <bool withSMC2>
struct SecondTreeReplay : ReplayRules {
  static constexpr Migration migration = ActiveDemes;
  static constexpr bool smc2 = withSMC2;
  static constexpr bool skipDiscardedLocations = !withSMC2;
  static constexpr bool keepStrictPending = true;
  static constexpr bool quietWithFreq = true;
  static constexpr char const* name =
      withSMC2 ? "the second genealogy of the four-gamete test (SMC2)"
               : "the second genealogy of the four-gamete test";
};

// The replay of the previous tree's record with the recombinations located
// on it, from the start of the lists to the new MRCA; 1 when one lineage is
// left.  The caller has checked that there is something to replay.
// Instantiated for the rules above (fastrecomb.cpp).
template <class Rules>
int runReplay(TDemeCollection& dc, TSimSettings const& settings, int locus);

// The end of a replay whose loop stopped at record r: historical events above
// the new MRCA carried, the console line and the recombination positions, or
// the message of a replay that did not converge.
int finishReplay(TDemeCollection& dc, TSimSettings const& settings, int locus, bool quietWithFreq,
                 char const* name, int r);

// A recombinant of the deme drawn by its share of M' migrates.
void migrateOneRecombinant(TDemeCollection& dc, double t, double M);

// Demes, lists and clocks at the start of a replay. With smc2 the CT sizes
// come from the current deme sizes and the discarded-branch lists are
// emptied. The caller sets the migration flag and rates, and, without
// `tipLists`, the lineage lists of the present-day samples before the
// first record (TDemeCollection::putTipsInReplayLists, or otherwise).
void startReplay(TDemeCollection& dc, TSimSettings const& settings, bool smc2, bool tipLists);

}  // namespace poolReplay

#endif  // BRM_RECOMBINATION_POOLREPLAY_H

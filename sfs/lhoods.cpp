// Composite log10 likelihoods of observed spectra under expected spectra:
// per pool (one SFS pool), summed over the pairs of pools (several pools)
// or over the cells of the multidimensional spectrum; the maximum
// attainable likelihood, the factor matching the expected number of
// polymorphic sites to the observed one, and the likelihood columns.
//
// Expected cells of 0 score log10(1e-8) = -8 in the per-pool and pair sums.
// A term of no sites contributes nothing, whatever its probability, and a
// probability of 0 or less (or not a number) scores -8 a site wherever it
// enters: a likelihood is always a finite number.
// Observed cells below AFS::minValidSFSEntry are pooled into one class whose
// count is truncated to a whole number as it is summed.
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "coalescent/deme.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"
#include "settings/simSettings.h"

namespace {

constexpr double LOG10_MIN_EXP_SFS_PROB = -8.0;

// NaN fails x > 0 and infinities fail std::isfinite, so both fall to the -8 floor. For example,
// lg(0.01) = -2, while lg(0) and lg(-0.5) are both -8.
inline double lg(double x) {
  return x > 0 && std::isfinite(x) ? std::log10(x) : LOG10_MIN_EXP_SFS_PROB;
}

// log10 likelihood of `count` sites each of probability p.
inline double countTerm(double count, double p) { return count != 0 ? count * lg(p) : 0.0; }

// (T / s) x (mu x U) in extended precision, as a double.
inline double mutationsPerSite(long double T, int s, double mu) {
  // T is a total over s simulations, so T / s is the mean tree length. Multiplying it by mu and
  // the time unit U gives the expected number of mutations per site. s must be non-zero. For
  // example, T = 2000 over s = 1000 gives 2 units times mu·U.
  const long double x = (T / s) * (static_cast<long double>(mu) * TDemeCollection::CTTimeUnit);
  return static_cast<double>(x);
}

// The pooled class of the small observed cells.
struct SmallClass {
  // A whole count kept as a double: an observed cell may exceed any integer
  // type.
  double count = 0;
  // Sum of the expected probabilities of the pooled cells.
  double expected = 0;
  void add(double o, double e) {
    // The running count is truncated at every step, not once at the end. For example, adding 0.6
    // and then 0.7 gives trunc(0.6) = 0, then trunc(0.7) = 0, so the count is 0.
    count = std::trunc(count + o);
    // A zero expectation enters as MIN_EXP_SFS_PROB, so any pooled class that received a cell has
    // a positive expected sum.
    expected += e == 0 ? MIN_EXP_SFS_PROB : e;
  }
  // With no cell pooled, expected stays 0 and the class contributes nothing.
  double logLHood() const { return expected != 0 ? countTerm(count, expected) : 0.0; }
};

// Both ends of the range are included.
void scaleCells(double* x, int from, int to, double f) {
  for (int k = from; k <= to; ++k) x[k] *= f;
}

// Every cell of a joint spectrum but [0][0] times f.
void scaleJointButCorner(double** y, int ni, int nj, double f) {
  // A joint spectrum of sample sizes ni and nj has (ni+1) x (nj+1) cells. Cell [0][0], the jointly
  // monomorphic cell, keeps its value.
  for (int r = 0; r <= ni; ++r)
    for (int c = 0; c <= nj; ++c)
      if (r != 0 || c != 0) y[r][c] *= f;
}

// Sum of the polymorphic part of a joint spectrum. The folded path uses it as the normaliser.
double jointSumButCorner(double** y, int ni, int nj) {
  double s = 0;
  for (int r = 0; r <= ni; ++r)
    for (int c = 0; c <= nj; ++c)
      if (r != 0 || c != 0) s += y[r][c];
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conditioning on polymorphic sites
// ---------------------------------------------------------------------------

void rescaleMarginalSFSForSingletons(double* x, int n, bool isMAF) {
  // With n = 0 the marginal has only cell 0, so x[1] does not exist.
  if (n < 1) return;
  // Called after the conditioning, so removed is a fraction of the polymorphic mass.
  double removed = x[1];
  x[1] = 0;
  // For a minor-allele spectrum, cell n-1 is also a singleton class. Requiring n >= 2 keeps cell 0
  // out. With n = 2, cell n-1 is cell 1, which is already 0.
  if (isMAF && n - 1 >= 1) {
    removed += x[n - 1];
    x[n - 1] = 0;
  }
  // The remaining cells 2..n are scaled back to the previous polymorphic total. For example,
  // removed = 0.25 gives a factor of 1/0.75. If removed >= 1, the cells are left as they are,
  // since the divisor would be 0 or negative. Cell 0 is never scaled.
  if (removed < 1) scaleCells(x, 2, n, 1.0 / (1.0 - removed));
}

void rescalejointSFSForSingletons(double** y, int ni, int nj, bool isMAF) {
  // The singleton cells are (1,0) and (0,1). With MAF or folded spectra, (ni-1,nj) and (ni,nj-1)
  // are added as well.
  double removed = 0;
  auto take = [&](int r, int c) {
    // The bounds check drops cells that do not exist, for example when a pool has sample size 0.
    if (r < 0 || c < 0 || r > ni || c > nj) return;
    removed += y[r][c];
    y[r][c] = 0;
  };
  take(1, 0);
  take(0, 1);
  if (isMAF || AFS::foldedSFS) {
    take(ni - 1, nj);
    take(ni, nj - 1);
  }
  // Every cell except the corner is scaled by 1/(1-removed), which restores the polymorphic total.
  if (removed < 1) scaleJointButCorner(y, ni, nj, 1.0 / (1.0 - removed));
}

// Pool i's marginal sits in jointSFS[i][i][0]. Pair spectra exist only for j < i, with rows
// indexed by pool i's count. Cell 0 and the corner are left untouched, because the monomorphic
// term later reads them.
void AFS::rescaleSFSForPolymorphicSites(bool only1D) {
  if (!jointSFS) return;
  for (int i = 0; i < numSFSPools; ++i) {
    const int n = sampSize[i];
    double* x = jointSFS[i][i][0];
    // Conditions on polymorphism by dividing cells 1..n by 1 - x[0]. For example, x[0] = 0.9 and
    // x[1] = 0.05 give x[1] = 0.5. When x[0] == 1 the divisor would be 0, so that step is skipped.
    if (n >= 1 && x[0] != 1) {
      scaleCells(x, 1, n, 1.0 / (1.0 - x[0]));
      // Singleton removal must follow the conditioning, because its renormalisation assumes the
      // polymorphic cells already sum to 1.
      if (TSimSettings::noSingleton) rescaleMarginalSFSForSingletons(x, n, isMAF);
    }
    if (only1D) continue;
    for (int j = 0; j < i; ++j) {
      double** y = jointSFS[i][j];
      // The corner is the probability that a site is monomorphic in both pools.
      const double c = y[0][0];
      if (c == 1) continue;
      scaleJointButCorner(y, n, sampSize[j], 1.0 / (1.0 - c));
      if (TSimSettings::noSingleton) rescalejointSFSForSingletons(y, n, sampSize[j], isMAF);
    }
  }
}

// Unlike the unfolded version, the polymorphic cells are divided by their own actual sum, so they
// total 1 whatever cell 0 holds. A sum of 0 leaves the cells as they are.
void AFS::rescaleSFSForPolymorphicSitesWithFoldedSFS(bool only1D) {
  if (!jointSFS) return;
  for (int i = 0; i < numSFSPools; ++i) {
    const int n = sampSize[i];
    double* x = jointSFS[i][i][0];
    if (n != 0) {
      double S = 0;
      for (int k = 1; k <= n; ++k) S += x[k];
      if (S != 0) scaleCells(x, 1, n, 1.0 / S);
      if (TSimSettings::noSingleton) rescaleMarginalSFSForSingletons(x, n, isMAF);
    }
    if (only1D) continue;
    for (int j = 0; j < i; ++j) {
      const int nj = sampSize[j];
      // A pair with an empty pool j is skipped entirely, singleton removal included.
      if (nj == 0) continue;
      double** y = jointSFS[i][j];
      const double S = jointSumButCorner(y, n, nj);
      if (S != 0) scaleJointButCorner(y, n, nj, 1.0 / S);
      if (TSimSettings::noSingleton) rescalejointSFSForSingletons(y, n, nj, isMAF);
    }
  }
}

// ---------------------------------------------------------------------------
// Likelihoods of the 1D and 2D shapes
// ---------------------------------------------------------------------------

double AFS::obsSites(AFS const& obs) const {
  // A negative own total means the observation carries none. The total held by this object, which
  // setExpJointAFStoObs sets, is used instead.
  return obs.ownTotObsNumSites >= 0 ? obs.ownTotObsNumSites : totObsNumSites;
}

double AFS::obsPolymSites(AFS const& obs, int i, int j) const {
  // Ordering i >= j means only the lower triangle of either table is read. Without any table the
  // result is 0.
  if (i < j) std::swap(i, j);
  if (obs.ownTotObsNumPolymSites) return obs.ownTotObsNumPolymSites[i][j];
  return totObsNumPolymSites && i < numDemes ? totObsNumPolymSites[i][j] : 0.0;
}

// (o0 + a) log10(d) + P log10(1 - d) with the monomorphic probability d of
// an expected cell e0 mixed with the chance that a site carries no mutation.
double AFS::monomorphicTerm(double o0, double e0, double a, double polym, double t,
                            double sites) const {
  // d starts as the expected monomorphic probability e0.
  double d = e0;
  if (totTreeLength != 0) {
    // f is the chance that a site carries no mutation on a tree of the mean length. d becomes
    // e0(1-f) + f. For example, e0 = 0.5 and f = 0.8 give d = 0.5·0.2 + 0.8 = 0.9.
    const double f = std::exp(-mutationsPerSite(totTreeLength, numSims, mutRate));
    d = d * (1 - f) + f;
  }
  // Without singletons, singleton sites count as monomorphic. With a singleton tree length t > 0,
  // d gains the chance of a mutation on those branches. Otherwise it gains the observed singleton
  // fraction a / sites.
  if (TSimSettings::noSingleton) {
    if (t > 0)
      d = d + 1 - std::exp(-(t / numSims) * TDemeCollection::CTTimeUnit * mutRate);
    else if (sites != 0)
      d += a / sites;
  }
  // If d exceeds 1, then 1 - d is not positive and the P polymorphic sites score -8 each.
  return countTerm(o0 + a, d) + countTerm(polym, 1 - d);
}

double AFS::computePopLogLHood(AFS const& obs, int p, bool) {
  const int n = sampSize[p];
  const double* o = obs.jointSFS[p][p][0];
  const double* e = jointSFS[p][p][0];
  const double m = minValidSFSEntry;
  double L = 0;
  SmallClass small;
  // Cells at or above the threshold are scored one by one, except cell 0, which the monomorphic
  // term handles. Cells below the threshold go to the small class, and that includes cell 0 when
  // o[0] < m.
  for (int k = 0; k <= n; ++k) {
    if (o[k] >= m) {
      if (k > 0) L += countTerm(o[k], e[k]);
    } else {
      small.add(o[k], e[k]);
    }
  }
  // The n >= 1 guard ensures o[1] exists before it is read.
  const bool noSingleton = TSimSettings::noSingleton && n >= 1;
  // The singleton cell was emptied by the conditioning: cancel its -8 a site.
  if (noSingleton) L += 8 * o[1];
  L += small.logLHood();
  if (includeMonoSites && o[0] > 0) {
    // The singleton sites a move from the polymorphic count into the monomorphic count.
    const double a = noSingleton ? o[1] : 0;
    const double t = singletonTreeLength ? singletonTreeLength[p][p] : 0;
    // Only the polymorphic sites outside the singleton class score at 1 - d.
    L += monomorphicTerm(o[0], e[0], a, obsPolymSites(obs, p, p) - a, t, obsSites(obs));
  }
  return L;
}

double AFS::computePopPairLogLHood(AFS const& obs, int i, int j, bool) {
  const int ni = sampSize[i], nj = sampSize[j];
  double** o = obs.jointSFS[i][j];
  double** e = jointSFS[i][j];
  const double m = minValidSFSEntry;
  const bool noSingleton = TSimSettings::noSingleton;
  double L = 0, a = 0;
  SmallClass small;
  for (int r = 0; r <= ni; ++r)
    for (int c = 0; c <= nj; ++c) {
      // Without singletons, cells (1,0) and (0,1) are summed into a instead of being scored, and
      // the corner is always skipped. With singletons kept, the corner can still fall into the
      // small class when it is below m.
      if (noSingleton) {
        if (r + c == 1) {
          a += o[r][c];
          continue;
        }
        if (r == 0 && c == 0) continue;
      }
      if (o[r][c] >= m) {
        if (r != 0 || c != 0) L += countTerm(o[r][c], e[r][c]);
      } else {
        small.add(o[r][c], e[r][c]);
      }
    }
  L += small.logLHood();
  if (includeMonoSites && o[0][0] > 0) {
    const double t = singletonTreeLength ? singletonTreeLength[i][j] : 0;
    // The pair's own singleton tree length and polymorphic total feed the same monomorphic term as
    // a single pool does.
    L += monomorphicTerm(o[0][0], e[0][0], a, obsPolymSites(obs, i, j) - a, t, obsSites(obs));
  }
  return L;
}

double AFS::computeTotLogLHood(AFS const& obs) {
  if (!jointSFS || !obs.jointSFS) return 0;
  // Several observations are scored against one expected spectrum: it is
  // folded and conditioned once.
  if (!conditionedForLHood) {
    // Folding, when used, comes before the conditioning, so that the conditioning normalises the
    // folded cells.
    if (!foldedSFS) {
      rescaleSFSForPolymorphicSites(false);
    } else {
      if (numNonEmptyPools == 1)
        fold1POPAFS();
      else
        fold2POPAFS();
      rescaleSFSForPolymorphicSitesWithFoldedSFS(false);
    }
    // The flag stays set until setExpJointAFStoObs clears it, so later observations reuse the
    // conditioned spectrum.
    conditionedForLHood = true;
  }
  double L = 0;
  // With one non-empty pool, only marginals are scored. Otherwise only pairs with j < i and both
  // pools non-empty are scored, and marginals are not. For example, three non-empty pools give 3
  // pair terms.
  if (numNonEmptyPools == 1) {
    for (int p = 0; p < numSFSPools; ++p)
      if (sampSize[p] != 0) L += computePopLogLHood(obs, p, true);
  } else {
    for (int i = 0; i < numSFSPools; ++i)
      for (int j = 0; j < i; ++j)
        if (sampSize[i] != 0 && sampSize[j] != 0) L += computePopPairLogLHood(obs, i, j, true);
  }
  return L;
}

// ---------------------------------------------------------------------------
// Maximum attainable likelihood
// ---------------------------------------------------------------------------

void AFS::setExpJointAFStoObs() {
  // Turns this object, a copy of an observation, into relative frequencies that match the
  // observation exactly, which is the expected spectrum of maximum likelihood.
  if (!jointSFS) return;
  createTotObsNumPolymSitesArray();
  // Clearing the flag makes the next computeTotLogLHood fold and condition these new values.
  conditionedForLHood = false;
  // Cells divided by D, or by D less the monomorphic cell, which then
  // becomes 0; returns nothing, sets the run-wide totals.
  auto relative = [](double* x, size_t cells, double& corner, double D, double& polym) {
    // For example, D = 1000 with corner 900 gives polym = 100. With monomorphic sites, the cells
    // are divided by 1000 and the corner becomes 0.9. Without them, the cells are divided by 100
    // and the corner is then set to 0.
    polym = D - corner;
    double divisor = D;
    if (includeMonoSites) {
      totObsNumSites = D;
    } else {
      totObsNumSites = D - corner;
      divisor = D - corner;
    }
    if (divisor != 0) {
      const double inv = 1.0 / divisor;
      for (size_t k = 0; k < cells; ++k) x[k] *= inv;
    }
    if (!includeMonoSites) corner = 0;
  };
  // This branch tests numSFSPools, while computeTotLogLHood tests numNonEmptyPools.
  if (numSFSPools == 1) {
    const int n = sampSize[0];
    double* x = jointSFS[0][0][0];
    double D = 0;
    for (int k = 0; k <= n; ++k) D += x[k];
    double polym = 0;
    relative(x, static_cast<size_t>(n) + 1, x[0], D, polym);
    if (totObsNumPolymSites) totObsNumPolymSites[0][0] = polym;
    return;
  }
  for (int i = 0; i < numSFSPools; ++i)
    for (int j = 0; j < i; ++j) {
      if (sampSize[i] == 0 || sampSize[j] == 0) continue;
      double** y = jointSFS[i][j];
      // The cells are read through y[0] as one block, so the (sampSize[i]+1) x (sampSize[j]+1)
      // rows must be stored contiguously.
      const size_t cells = static_cast<size_t>(sampSize[i] + 1) * (sampSize[j] + 1);
      double D = 0;
      for (size_t k = 0; k < cells; ++k) D += y[0][k];
      double polym = 0;
      relative(y[0], cells, y[0][0], D, polym);
      if (totObsNumPolymSites && i < numDemes) totObsNumPolymSites[i][j] = polym;
    }
}

void multiSFS::setExpJointAFStoObs(multiSFS const& obs) {
  invalidExpSum = 0;
  // Mismatched or missing spectra return with invalidExpSum left at 0.
  if (!multiJointSFS || !obs.multiJointSFS || obs.totSFSEntries != totSFSEntries) return;
  const int N = totSFSEntries;
  double* x = multiJointSFS;
  const double* o = obs.multiJointSFS;
  double D = 0;
  // D is the polymorphic total; cell 0 is excluded.
  for (int i = 1; i < N; ++i) D += x[i];
  if (D != 0) {
    const double inv = 1.0 / D;
    for (int i = 1; i < N; ++i) {
      // Accumulates the observed counts of cells below the threshold. After scaling by 1/D, this
      // is their relative frequency.
      if (o[i] < minValidSFSEntry) invalidExpSum += o[i];
      x[i] *= inv;
    }
    invalidExpSum *= inv;
  }
  // This object is a copy of obs, so D also equals the observed polymorphic total. For example,
  // o[0] = 900 and D = 100 give x[0] = 0.9, while cells 1..N-1 sum to 1.
  totObsNumSites = o[0] + D;
  if (totObsNumSites != 0) x[0] = o[0] / totObsNumSites;
  if (TSimSettings::noSingleton) {
    double S = 0;
    const MY_TArrayAsVector<int>* single = singletonSFSEntriesCoord[kind()];
    if (single)
      for (int s = 0; s < single->count; ++s) {
        const int idx = single->data[s];
        if (idx >= 0 && idx < N && o[idx] >= minValidSFSEntry) S += x[idx];
      }
    // S sums the relative mass of singleton cells that are observed at or above the threshold. S
    // >= 1 leaves g at 1.
    const double g = S < 1 ? 1.0 / (1.0 - S) : 1.0;
    if (validSFSEntries[kind()]) {
      for (int i = 1; i < N; ++i) x[i] *= g;
      invalidExpSum *= g;
    }
  }
}

double TSimSettings::computeMaxObsLhood(TObsAFS const& obs) {
  const bool useMAF = obs.obsMAF || obs.obsMultiMAF;
  if (isMultiSFS) {
    const multiSFS* o = obs.multiObservations(useMAF);
    if (!o || obs.count(useMAF) < 1) return 0;
    // Two separate copies are needed: setExpJointAFStoObs rewrites e's cells, and the observed
    // side must keep its counts.
    multiSFS e(*o);
    e.setExpJointAFStoObs(*o);
    multiSFS observed(*o);
    return e.computeLhood(observed, true);
  }
  const AFS* o = obs.observations(useMAF);
  if (!o || obs.count(useMAF) < 1) return 0;
  AFS e(*o);
  // Marking the copy as MAF makes the singleton handling also include cell n-1.
  if (useMAF) e.isMAF = true;
  e.setExpJointAFStoObs();
  // Scored with the totals just set from the copy.
  AFS observed(*o);
  observed.dropOwnTotals();
  return e.computeTotLogLHood(observed);
}

// ---------------------------------------------------------------------------
// Rescale factors
// ---------------------------------------------------------------------------

double AFS::computeRescaleFactorFromAFS(AFS const& obs) {
  // The result is the weighted mean of the ratios of observed to expected polymorphic sites,
  // weighted by each spectrum's polymorphic fraction 1 - e[0]. It is 1 when no spectrum is scored.
  if (!jointSFS || !obs.jointSFS) return 1;
  const long double T = totTreeLength;
  const double sites = obsSites(obs);
  const double U = TDemeCollection::CTTimeUnit;
  const bool noSingleton = TSimSettings::noSingleton;
  double sumW = 0, sumWR = 0;
  // One spectrum: weight w = its polymorphic fraction, ratio R = observed /
  // expected polymorphic sites.
  auto add = [&](double w, double singletonLength, double a, double polym) {
    // E is the mean tree length per simulation times mu·U times sites times w. Without singletons,
    // both the singleton branch length and the singleton sites are taken out first.
    long double E;
    if (!noSingleton)
      E = (T * w / numSims) * (static_cast<long double>(mutRate) * sites * U);
    else
      E = ((T - singletonLength) * w / numSims) * U * ((sites - a) * mutRate);
    // For example, weights 0.1 and 0.3 with ratios 2 and 1 give (0.2 + 0.3) / 0.4 = 1.25.
    const double R = E != 0 ? polym / static_cast<double>(E) : 0;
    sumW += w;
    sumWR += w * R;
  };
  if (numNonEmptyPools == 1) {
    // One pool is rescaled as each pair of several pools is.
    for (int p = 0; p < numSFSPools; ++p) {
      const int n = sampSize[p];
      if (n == 0) continue;
      const double* o = obs.jointSFS[p][p][0];
      // The singleton count is o[1], plus o[n-1] for MAF when n >= 2.
      double a = n >= 1 ? o[1] : 0;
      if (isMAF && n >= 2) a += o[n - 1];
      add(1 - jointSFS[p][p][0][0], singletonTreeLength ? singletonTreeLength[p][p] : 0, a,
          obsPolymSites(obs, p, p));
    }
  } else {
    for (int i = 0; i < numSFSPools; ++i)
      for (int j = 0; j < i; ++j) {
        const int ni = sampSize[i], nj = sampSize[j];
        if (ni == 0 || nj == 0) continue;
        double** o = obs.jointSFS[i][j];
        // The pair's singleton count uses cells (0,1) and (1,0), plus the two cells next to the
        // far corner for MAF.
        double a = o[0][1] + o[1][0];
        if (isMAF) a += o[ni - 1][nj] + o[ni][nj - 1];
        add(1 - jointSFS[i][j][0][0], singletonTreeLength ? singletonTreeLength[i][j] : 0, a,
            obsPolymSites(obs, i, j));
      }
  }
  return sumW != 0 ? sumWR / sumW : 1;
}

// ---------------------------------------------------------------------------
// Multidimensional spectrum
// ---------------------------------------------------------------------------

double multiSFS::computeLhood(multiSFS& obs, bool) {
  if (!multiJointSFS || !obs.multiJointSFS || obs.totSFSEntries != totSFSEntries) return 0;
  const int N = totSFSEntries;
  const double* e = multiJointSFS;
  const double* o = obs.multiJointSFS;
  const double m = minValidSFSEntry;
  // The totals of this observation: its sites and the sites outside the
  // valid cells.
  double sites = 0;
  // sites includes every cell, cell 0 among them.
  for (int i = 0; i < N; ++i) sites += o[i];
  double L = 0;
  const MY_TArrayAsVector<int>* valid = validSFSEntries[kind()];
  // With a valid-cell list, only the listed cells are scored, except cell 0. All sites outside the
  // listed cells are pooled at invalidExpSum. For example, 1000 sites with 990 in listed cells
  // leave 10 sites scored at invalidExpSum.
  if (valid) {
    double inValid = 0;
    for (int v = 0; v < valid->count; ++v) {
      const int x = valid->data[v];
      if (x < 0 || x >= N) continue;
      inValid += o[x];
      if (x != 0) L += countTerm(o[x], e[x]);
    }
    if (invalidExpSum != 0) L += countTerm(sites - inValid, invalidExpSum);
  } else {
    // Without a list, every polymorphic cell at or above the threshold is scored, and smaller
    // cells add nothing.
    for (int i = 1; i < N; ++i)
      if (o[i] >= m) L += countTerm(o[i], e[i]);
  }
  double S = 0;
  const MY_TArrayAsVector<int>* single = singletonSFSEntriesCoord[kind()];
  // Singleton counts are summed into S, and their scored terms are taken back out, so they enter
  // only the monomorphic term.
  if (TSimSettings::noSingleton && single) {
    for (int s = 0; s < single->count; ++s) {
      const int x = single->data[s];
      if (x < 0 || x >= N) continue;
      S += o[x];
      if (o[x] >= m) L -= countTerm(o[x], e[x]);
    }
  }
  if (includeMonoSites && o[0] > 0) {
    // When a tree length is known, d is the no-mutation probability alone. Unlike
    // AFS::monomorphicTerm, it is not mixed with e[0].
    double d =
        totTreeLength != 0 ? std::exp(-mutationsPerSite(totTreeLength, numSims, mutRate)) : e[0];
    // P counts the polymorphic sites that are not singletons.
    const double P = sites - o[0] - S;
    if (TSimSettings::noSingleton) {
      const double t = static_cast<double>(totSingletonTreeLength);
      // This is d + (1 - exp(-(t/numSims)·mu·U)): the chance of a mutation on singleton branches
      // is added.
      if (t > 0)
        d = (1 + d) - std::exp(-(t / numSims) * mutRate * TDemeCollection::CTTimeUnit);
      else if (sites != 0)
        d += S / sites;
    }
    L += countTerm(o[0] + S, d) + countTerm(P, 1 - d);
  }
  return L;
}

double multiSFS::computeRescaleFactorFromMultiSFS(multiSFS const& obs) {
  // The factor is observed polymorphic sites P divided by the expected number E =
  // U·sites·mu·T/numSims. It is 1 when nothing can be computed.
  if (!obs.multiJointSFS || obs.totSFSEntries <= 0) return 1;
  const int N = obs.totSFSEntries;
  const double* o = obs.multiJointSFS;
  double sites = 0;
  for (int i = 0; i < N; ++i) sites += o[i];
  const double P = sites - o[0];
  const long double T = totTreeLength;
  const double U = TDemeCollection::CTTimeUnit;
  if (!TSimSettings::noSingleton) {
    if (T == 0) return 1;
    const double E = static_cast<double>(U * (sites * mutRate) * (T / numSims));
    return E != 0 ? P / E : 1;
  }
  double S = 0;
  const MY_TArrayAsVector<int>* single = singletonSFSEntriesCoord[kind()];
  if (single)
    for (int s = 0; s < single->count; ++s)
      if (single->data[s] >= 0 && single->data[s] < N) S += o[single->data[s]];
  // Without singletons, the singleton tree length is taken out of T and the singleton sites out of
  // sites, and the singletons are also removed from P.
  const double E =
      static_cast<double>(U * ((T - totSingletonTreeLength) / numSims) * ((sites - S) * mutRate));
  return E != 0 ? (P - S) / E : 1;
}

// ---------------------------------------------------------------------------
// Likelihood columns
// ---------------------------------------------------------------------------

namespace {

void consoleLHood(const char* what, double L) {
  if (!consoleOutput) return;
  // The line is built in one string, so it reaches std::cout as a single write.
  std::ostringstream text;
  text << what << L << "\n";
  std::cout << text.str();
}

void writeValue(std::ostream& os, double L) {
  // std::fixed and the precision stay set on os, so later numbers written to os also get 5 fixed
  // decimals.
  os << "\t" << std::fixed << std::setprecision(5) << L;
}

}  // namespace

// In header mode, the column names are numbered from 1 and 0 is returned. Otherwise there is one
// tab-separated column per observation, MAF first, then DAF. The returned value is the last
// likelihood computed.
double TDemeCollection::computeLHoodsFromAFS(std::ostream& os, int header, TObsAFS* obs) {
  if (!obs) return 0;
  if (header) {
    if (obs->obsMAF)
      for (int k = 1; k <= obs->numMAFObservations; ++k) os << "\tMAFLHood_" << k;
    if (obs->obsDAF)
      for (int k = 1; k <= obs->numDAFObservations; ++k) os << "\tDAFLHood_" << k;
    return 0;
  }
  double L = 0;
  if (obs->obsMAF && expMAF)
    for (int k = 0; k < obs->numMAFObservations; ++k) {
      // Only the first call on expMAF folds and conditions it. Later observations reuse that
      // state.
      L = expMAF->computeTotLogLHood(obs->obsMAF[k]);
      consoleLHood("New MAF logLHood: ", L);
      writeValue(os, L);
    }
  if (obs->obsDAF && expDAF)
    for (int k = 0; k < obs->numDAFObservations; ++k) {
      L = expDAF->computeTotLogLHood(obs->obsDAF[k]);
      consoleLHood("New DAF logLHood: ", L);
      writeValue(os, L);
    }
  return L;
}

double TDemeCollection::computeLHoodsFromMultiSFS(std::ostream& os, int header, TObsAFS* obs) {
  if (!obs) return 0;
  if (header) {
    if (obs->obsMultiMAF)
      for (int k = 1; k <= obs->numMAFObservations; ++k) os << "\tMAFLHood_" << k;
    if (obs->obsMultiDAF)
      for (int k = 1; k <= obs->numDAFObservations; ++k) os << "\tDAFLHood_" << k;
    return 0;
  }
  double L = 0;
  if (obs->obsMultiMAF && expMultiSFSMAF)
    for (int k = 0; k < obs->numMAFObservations; ++k) {
      // The columns follow the same order as the header written by this method.
      L = expMultiSFSMAF->computeLhood(obs->obsMultiMAF[k], true);
      consoleLHood("New MAF logLHood: ", L);
      writeValue(os, L);
    }
  if (obs->obsMultiDAF && expMultiSFSDAF)
    for (int k = 0; k < obs->numDAFObservations; ++k) {
      L = expMultiSFSDAF->computeLhood(obs->obsMultiDAF[k], true);
      consoleLHood("New DAF logLHood: ", L);
      writeValue(os, L);
    }
  return L;
}

void TDemeCollection::writeLhoodToFile(std::ostream& os, bool header, double const& value) {
  if (header) {
    if (TSimSettings::compMAF) os << "\tMAFLHood";
    if (TSimSettings::compDAF) os << "\tDAFLHood";
    return;
  }
  // In value mode, one column is written, with the fixed five-decimal format.
  writeValue(os, value);
}

double TDemeCollection::computeDAFLHoodsFromAFS4Brent(TObsAFS* obs) {
  double L = 0;
  // Every observation is scored, but only the last one's likelihood is returned.
  if (obs && obs->obsDAF && expDAF)
    for (int k = 0; k < obs->numDAFObservations; ++k)
      L = expDAF->computeTotLogLHood(obs->obsDAF[k]);
  return L;
}

double TDemeCollection::computeMAFLHoodsFromAFS4Brent(TObsAFS* obs) {
  double L = 0;
  // As for DAF: the value of the last MAF observation is returned.
  if (obs && obs->obsMAF && expMAF)
    for (int k = 0; k < obs->numMAFObservations; ++k)
      L = expMAF->computeTotLogLHood(obs->obsMAF[k]);
  return L;
}

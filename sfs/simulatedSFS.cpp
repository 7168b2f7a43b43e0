// Observed site frequency spectra of a simulated data set: the list of its
// polymorphic sites and its bootstrap redraws, the sites that meet the SNP
// ascertainment condition, the allele properties of every site and the
// derived-allele and minor-allele spectra in the per-pool, pooled and
// multidimensional shapes.
//
// Every pass walks the bootstrap site list. With ascertainment on, a
// position is used when the site it was drawn from is ascertained; at most
// TSimSettings::maxNumSNPs positions are used (0: no limit). Used sites fall
// into their cell; the polymorphic sites left out fall into the monomorphic
// cell, set to totNumSites less the used sites. Used sites with more than two
// alleles, and sites holding a code outside 0..3, fall into no cell.
#include "sfs/simulatedSFS.h"

#include <cassert>
#include <cstring>
#include <iostream>
#include <vector>

#include "coalescent/deme.h"
#include "core/UniqueRandom.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

// ---------------------------------------------------------------------------
// Access to the allele rows kept in memory
// ---------------------------------------------------------------------------
namespace {

// Allele rows of deme d for chromosome h (entry h - first of its stored
// loci); null when the deme holds none.
inline short* const* alleleRows(TDeme const& d, int h, int first) {
  const int e = h - first;
  if (e < 0 || e >= d.loci.count || d.loci.data[e] == nullptr) return nullptr;
  return d.loci.data[e]->genes;
}

// Adds the codes of the deme's genes at the site to counts[0..3]; false, with
// the gene copy (from 0) and its code, at the first code outside 0..3 (or a
// deme without rows for the site).
bool addDemeCounts(TDeme const& d, TSiteRef const& site, int first, int counts[4], int& badGene,
                   int& badCode) {
  if (d.sampleSize <= 0) return true;
  short* const* rows = alleleRows(d, site.chrom, first);
  if (rows == nullptr) {
    badGene = 0;
    badCode = -1;
    return false;
  }
  for (int k = 0; k < d.sampleSize; ++k) {
    const int x = rows[k][site.col];
    if (x < 0 || x > 3) {
      badGene = k;
      badCode = x;
      return false;
    }
    ++counts[x];
  }
  return true;
}

// Counts of the four codes at a site over the demes of one SFS pool (all
// demes when pool < 0). The codes were checked by the property pass.
void poolCounts(TDemeCollection const& dc, TSiteRef const& site, int pool, int counts[4]) {
  counts[0] = counts[1] = counts[2] = counts[3] = 0;
  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme const& deme = dc.demes[d];
    if (pool >= 0 && deme.sfsPool != pool) continue;
    int g = 0, x = 0;
    const bool ok = addDemeCounts(deme, site, dc.firstStoredChrom, counts, g, x);
    assert(ok && "site codes are checked by the property pass before any spectrum");
    (void)ok;
  }
}

// Positions of the bootstrap list that the spectrum passes use, in order.
std::vector<int> usedPositions(TDemeCollection const& dc) {
  std::vector<int> used;
  const int n = dc.numBootPolSites;
  std::vector<char> ascertained;
  if (TSimSettings::SNPascertainment) {
    ascertained.assign(static_cast<size_t>(dc.numPolSites > 0 ? dc.numPolSites : 0), 0);
    for (int e = 0; e < dc.ascertainedSites.count; ++e) {
      const int g = dc.ascertainedSites.data[e];
      if (g >= 0 && g < dc.numPolSites) ascertained[static_cast<size_t>(g)] = 1;
    }
  }
  const int limit = TSimSettings::maxNumSNPs;
  for (int i = 0; i < n; ++i) {
    if (limit > 0 && static_cast<int>(used.size()) >= limit) break;
    if (TSimSettings::SNPascertainment) {
      const int g = dc.bootPolOrigin ? dc.bootPolOrigin[i] : i;
      if (g < 0 || g >= dc.numPolSites || !ascertained[static_cast<size_t>(g)]) continue;
    }
    used.push_back(i);
  }
  return used;
}

// A used position whose site adds to no spectrum.
inline bool leftOut(TDemeCollection const& dc, int i) {
  return dc.invalidSite.data[i] || dc.moreThan2Alleles.data[i];
}

inline bool noDAF(TDemeCollection const& dc, int i) {
  return dc.noDerived.data[i] || dc.noAncestral.data[i];
}

inline int minorCount(int const counts[4], int minor) { return minor >= 0 ? counts[minor] : 0; }

inline bool hasCells(AFS const* a) { return a != nullptr && a->jointSFS != nullptr; }
inline bool hasCells(multiSFS const* m) {
  return m != nullptr && m->sfsCreated && m->multiJointSFS != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ascertained sites
// ---------------------------------------------------------------------------

void TDeme::flagSitesMeetingAscertainmentCondition(TDemeCollection& dc) {
  dc.ascertainedSites.Reallocate(dc.numPolSites > 0 ? dc.numPolSites : 0);
  if (!TSimSettings::SNPascertainment) return;
  const int A =
      TSimSettings::ascertainedSize < sampleSize ? TSimSettings::ascertainedSize : sampleSize;
  int g = 0;
  for (int e = 0; e < loci.count; ++e) {
    TLocusAsShortIntArray const* locus = loci.data[e];
    if (locus == nullptr) continue;
    const int h = dc.firstStoredChrom + e;
    MY_TArrayAsVector<TPolymSiteInfo> const* info =
        TDemeCollection::polSitesInfo && h < TDemeCollection::numPolSitesInfo
            ? &TDemeCollection::polSitesInfo[h]
            : nullptr;
    for (int s = 0; s < locus->numSites; ++s, ++g) {
      if (A < 2 || info == nullptr || s >= info->count || info->data[s].dataType != DNA) continue;
      const short first = locus->genes[0][s];
      for (int k = 1; k < A; ++k)
        if (locus->genes[k][s] != first) {
          dc.ascertainedSites.Add(g);
          break;
        }
    }
  }
}

// ---------------------------------------------------------------------------
// Site properties
// ---------------------------------------------------------------------------

void TDemeCollection::determineAllelicSiteProperties() {
  const int n = numBootPolSites > 0 ? numBootPolSites : 0;
  minorAllele.Reallocate(n);
  minorIsDerived.Reallocate(n);
  isTie.Reallocate(n);
  moreThan2Alleles.Reallocate(n);
  singleAllele.Reallocate(n);
  noDerived.Reallocate(n);
  noAncestral.Reallocate(n);
  invalidSite.Reallocate(n);
  numMultiAllelicSites = numFixedAncestralSites = numNoAncestralSites = 0;
  if (n > 0 &&
      (minorAllele.lim < n || minorIsDerived.lim < n || isTie.lim < n || moreThan2Alleles.lim < n ||
       singleAllele.lim < n || noDerived.lim < n || noAncestral.lim < n || invalidSite.lim < n)) {
    std::cerr << "Error: not enough memory for the allele properties of " << n
              << " sites\n";
    numBootPolSites = 0;
    return;
  }
  minorAllele.count = minorIsDerived.count = isTie.count = moreThan2Alleles.count = n;
  singleAllele.count = noDerived.count = noAncestral.count = invalidSite.count = n;

  int total = 0;
  for (int d = 0; d < numDemes; ++d) total += demes[d].sampleSize > 0 ? demes[d].sampleSize : 0;

  for (int i = 0; i < n; ++i) {
    TSiteRef const& site = bootPolPositions[i];
    int counts[4] = {0, 0, 0, 0};
    bool valid = true;
    for (int d = 0; d < numDemes && valid; ++d) {
      int gene = 0, code = 0;
      if (addDemeCounts(demes[d], site, firstStoredChrom, counts, gene, code)) continue;
      valid = false;
      std::cerr << "non-SNP data in individual no. " << gene + 1 << " in population " << d
                << ", locus no. " << site.col + 1 << " (data = <" << code << ">)\n";
    }
    if (!valid) {
      // Left out of every spectrum; its properties stay zero.
      invalidSite.data[i] = true;
      continue;
    }
    const TAlleleProperties p = alleleProperties(counts, total);
    minorAllele.data[i] = p.minorAllele;
    minorIsDerived.data[i] = p.minorIsDerived;
    isTie.data[i] = p.isTie;
    moreThan2Alleles.data[i] = p.moreThan2Alleles;
    singleAllele.data[i] = p.singleAllele;
    noDerived.data[i] = p.noDerived;
    noAncestral.data[i] = p.noAncestral;
    if (p.noDerived) ++numFixedAncestralSites;
    if (p.noAncestral) ++numNoAncestralSites;
    if (p.moreThan2Alleles) ++numMultiAllelicSites;
  }
}

// ---------------------------------------------------------------------------
// The three shapes
// ---------------------------------------------------------------------------

void TDemeCollection::computeObsMAFandDAFsfsPool(int const& pool, AFS* maf, AFS* daf, int) {
  if (!hasCells(maf)) maf = nullptr;
  if (!hasCells(daf)) daf = nullptr;
  if ((!maf && !daf) || pool < 0 || pool >= AFS::numSFSPools) return;
  const std::vector<int> used = usedPositions(*this);
  const double mono = static_cast<double>(totNumSites) - static_cast<double>(used.size());
  const int nP = AFS::sampSize[pool];
  double* mCells = maf ? maf->jointSFS[pool][pool][0] : nullptr;
  double* dCells = daf ? daf->jointSFS[pool][pool][0] : nullptr;
  if (mCells) mCells[0] = mono;
  if (dCells) dCells[0] = mono;
  for (int i : used) {
    if (leftOut(*this, i)) continue;
    int c[4];
    poolCounts(*this, bootPolPositions[i], pool, c);
    if (dCells && !noDAF(*this, i)) dCells[nP - c[0]] += 1.0;
    if (!mCells) continue;
    const int cm = minorCount(c, minorAllele.data[i]);
    if (isTie.data[i]) {
      mCells[cm] += 0.5;
      mCells[nP - cm] += 0.5;
    } else if (singleAllele.data[i]) {
      mCells[0] += 1.0;
    } else {
      mCells[cm] += 1.0;
    }
  }
}

void TDemeCollection::computeObsJointMAFandDAFsfsPool(int i, int j, AFS* maf, AFS* daf, int) {
  if (!hasCells(maf)) maf = nullptr;
  if (!hasCells(daf)) daf = nullptr;
  if ((!maf && !daf) || j >= i || j < 0 || i >= AFS::numSFSPools) return;
  const std::vector<int> used = usedPositions(*this);
  const double mono = static_cast<double>(totNumSites) - static_cast<double>(used.size());
  const int nI = AFS::sampSize[i], nJ = AFS::sampSize[j];
  double** mCells = maf ? maf->jointSFS[i][j] : nullptr;
  double** dCells = daf ? daf->jointSFS[i][j] : nullptr;
  if (mCells) mCells[0][0] = mono;
  if (dCells) dCells[0][0] = mono;
  for (int p : used) {
    if (leftOut(*this, p)) continue;
    int ci[4], cj[4];
    poolCounts(*this, bootPolPositions[p], i, ci);
    poolCounts(*this, bootPolPositions[p], j, cj);
    if (dCells && !noDAF(*this, p)) dCells[nI - ci[0]][nJ - cj[0]] += 1.0;
    if (!mCells) continue;
    const int m = minorAllele.data[p];
    const int mi = minorCount(ci, m), mj = minorCount(cj, m);
    if (isTie.data[p]) {
      // Both halves are counts of the minor allele, as in the 1D spectra.
      mCells[mi][mj] += 0.5;
      mCells[nI - mi][nJ - mj] += 0.5;
    } else if (singleAllele.data[p]) {
      mCells[0][0] += 1.0;
    } else {
      mCells[mi][mj] += 1.0;
    }
  }
}

void TDemeCollection::computePooledSFS(int) {
  AFS* maf = TSimSettings::compMAF && hasCells(obsPooledMAF) ? obsPooledMAF : nullptr;
  AFS* daf = TSimSettings::compDAF && hasCells(obsPooledDAF) ? obsPooledDAF : nullptr;
  if (!maf && !daf) return;
  const std::vector<int> used = usedPositions(*this);
  const double mono = static_cast<double>(totNumSites) - static_cast<double>(used.size());
  double* mCells = maf ? maf->jointSFS[0][0][0] : nullptr;
  double* dCells = daf ? daf->jointSFS[0][0][0] : nullptr;
  if (mCells) mCells[0] = mono;
  if (dCells) dCells[0] = mono;
  for (int i : used) {
    if (leftOut(*this, i)) continue;
    int c[4];
    poolCounts(*this, bootPolPositions[i], -1, c);
    if (dCells && !noDAF(*this, i)) dCells[daf->totSampSize - c[0]] += 1.0;
    // A site of one allele is monomorphic in the sample: cell 0; otherwise
    // the count of the minor allele (a tie is not split).
    if (mCells) mCells[singleAllele.data[i] ? 0 : minorCount(c, minorAllele.data[i])] += 1.0;
  }
}

void TDemeCollection::computeObsMultiSFS(multiSFS* maf, multiSFS* daf) {
  if (!hasCells(maf)) maf = nullptr;
  if (!hasCells(daf)) daf = nullptr;
  if (!maf && !daf) return;
  const int P = AFS::numSFSPools;
  const std::vector<int> used = usedPositions(*this);
  const double mono = static_cast<double>(totNumSites) - static_cast<double>(used.size());
  TSFSCoord coord;
  coord.initDadiLikePooledSFS(AFS::sampSize);
  std::vector<int> counts(static_cast<size_t>(4 * P));
  // Counts of the four codes per pool at the site of position i.
  auto fill = [&](int i) {
    for (int p = 0; p < P; ++p) poolCounts(*this, bootPolPositions[i], p, &counts[4 * p]);
  };
  if (maf) {
    maf->multiJointSFS[0] = mono;
    for (int i : used) {
      if (leftOut(*this, i)) continue;
      fill(i);
      const int m = minorAllele.data[i];
      if (!singleAllele.data[i])
        for (int p = 0; p < P; ++p) coord.c[p] = minorCount(&counts[4 * p], m);
      if (isTie.data[i]) {
        maf->incSFSHalfandReset_c(coord);
        for (int p = 0; p < P; ++p) coord.c[p] = AFS::sampSize[p] - minorCount(&counts[4 * p], m);
        maf->incSFSHalfandReset_c(coord);
      } else {
        maf->incSFSandReset_c(coord);
      }
    }
  }
  if (daf) {
    daf->multiJointSFS[0] = mono;
    for (int i : used) {
      if (leftOut(*this, i) || noDAF(*this, i)) continue;
      fill(i);
      for (int p = 0; p < P; ++p) coord.c[p] = AFS::sampSize[p] - counts[4 * p];
      daf->incSFSandReset_c(coord);
    }
  }
}

namespace {

// Makes ready the spectrum of one kind and shape: created when asked and
// absent, emptied when it exists.
void prepareAFS(AFS*& a, bool asked, bool isMAF, bool pooled, TDemeCollection& dc) {
  if (a != nullptr) {
    if (pooled)
      a->resetPooledArray();
    else
      a->resetArrays();
    return;
  }
  if (!asked) return;
  a = new AFS(isMAF);
  if (pooled)
    a->createPooledArray(dc);
  else
    a->createArrays(dc);
}

void prepareMultiSFS(multiSFS*& m, bool asked, bool isMAF, TDemeCollection& dc) {
  if (m != nullptr) {
    m->resetSFS();
    return;
  }
  if (!asked) return;
  m = new multiSFS(dc, isMAF);
  std::strcpy(m->multiFileTag, isMAF ? "_MSFS" : "_DSFS");
}

}  // namespace

void TDemeCollection::computeObsMAFSandDAFS(int replicate) {
  determineAllelicSiteProperties();
  const bool multi = TSimSettings::isMultiSFS;
  const bool pooled = !multi && TSimSettings::computePooledSFS;
  const bool perPool = !multi && !pooled;
  const bool mafAsked = TSimSettings::compMAF, dafAsked = TSimSettings::compDAF;
  prepareMultiSFS(obsMultiSFSMAF, multi && mafAsked, true, *this);
  prepareMultiSFS(obsMultiSFSDAF, multi && dafAsked, false, *this);
  prepareAFS(obsPooledMAF, pooled && mafAsked, true, true, *this);
  prepareAFS(obsPooledDAF, pooled && dafAsked, false, true, *this);
  prepareAFS(obsMAF, perPool && mafAsked, true, false, *this);
  prepareAFS(obsDAF, perPool && dafAsked, false, false, *this);

  if (multi) {
    computeObsMultiSFS(mafAsked ? obsMultiSFSMAF : nullptr, dafAsked ? obsMultiSFSDAF : nullptr);
  } else if (pooled) {
    computePooledSFS(replicate);
  } else {
    AFS* maf = mafAsked ? obsMAF : nullptr;
    AFS* daf = dafAsked ? obsDAF : nullptr;
    for (int p = 0; p < AFS::numSFSPools; ++p) {
      computeObsMAFandDAFsfsPool(p, maf, daf, replicate);
      for (int q = 0; q < p; ++q) computeObsJointMAFandDAFsfsPool(p, q, maf, daf, replicate);
    }
  }
}

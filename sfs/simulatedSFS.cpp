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
//
// The passes read the counts of the four allele codes of each site per SFS
// pool, counted once per data set: from the allele rows kept in memory, or
// from the temporary site files of a data set that spilled, so that both
// give the same spectra.
#include "sfs/simulatedSFS.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "coalescent/deme.h"
#include "core/UniqueRandom.h"
#include "core/threadPool.h"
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

// Counts of the four codes at position i of the bootstrap list over the
// demes of one SFS pool (all demes when pool < 0). The codes were checked by
// the property pass.
void poolCounts(TDemeCollection const& dc, int i, int pool, int counts[4]) {
  TSiteCodeCounts const& t = dc.siteCounts;
  const int g = dc.bootPolOrigin ? dc.bootPolOrigin[i] : i;
  assert(t.ready && g >= 0 && g < t.numSites && !t.bad[static_cast<size_t>(g)] &&
         "site codes are counted and checked by the property pass before any spectrum");
  if (pool < 0) {
    t.total(g, counts);
    return;
  }
  counts[0] = counts[1] = counts[2] = counts[3] = 0;
  if (pool >= t.numPools()) return;
  int32_t const* c = t.at(g, pool);
  for (int x = 0; x < 4; ++x) counts[x] = c[x];
}

// Positions of the bootstrap list that the spectrum passes use, in order.
std::vector<int> usedPositions(TDemeCollection const& dc) {
  std::vector<int> used;
  used.reserve(static_cast<size_t>(dc.numBootPolSites > 0 ? dc.numBootPolSites : 0));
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
// Allele counts of the sites
// ---------------------------------------------------------------------------

TBadSiteCode const* TSiteCodeCounts::badCodeOf(int site) const {
  if (site < 0 || site >= numSites || !bad[static_cast<size_t>(site)]) return nullptr;
  auto it = std::lower_bound(
      badCodes.begin(), badCodes.end(), site,
      [](TBadSiteCode const& b, int s) { return b.site < s; });
  return it != badCodes.end() && it->site == site ? &*it : nullptr;
}

void TSiteCodeCounts::total(int site, int out[4]) const {
  out[0] = out[1] = out[2] = out[3] = 0;
  for (int k = 0; k < numGroups; ++k) {
    int32_t const* c = at(site, k);
    for (int x = 0; x < 4; ++x) out[x] += c[x];
  }
}

void TSiteCodeCounts::zeroSites(int a, int b) {
  if (b > a) std::fill(at(a, 0), at(a, 0) + static_cast<size_t>(b - a) * numGroups * 4, 0);
}

void TSiteCodeCounts::reset() {
  bad.clear();
  badCodes.clear();
  groupOfDeme.clear();
  numSites = numPoolGroups = numGroups = 0;
  ready = false;
}

void TSiteCodeCounts::release() {
  counts.reset();
  countsCapacity = 0;
  std::vector<char>().swap(bad);
  std::vector<TBadSiteCode>().swap(badCodes);
  groupOfDeme.clear();
  numSites = numPoolGroups = numGroups = 0;
  ready = false;
}

namespace {

// Groups of the demes (their SFS pools, and one more for sampled demes
// without a pool) and a table of counts for every site of the site list,
// not yet zeroed: each thread that counts zeroes the cells of its own sites
// first, so that the pages of a new table are first touched on every
// thread at once. A table that cannot be allocated is passed on as std::bad_alloc,
// the counts released.
void prepareSiteCounts(TDemeCollection const& dc, TSiteCodeCounts& t) {
  t.reset();
  int pools = 0;
  bool unpooled = false;
  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme const& deme = dc.demes[d];
    if (deme.sampleSize <= 0) continue;
    if (deme.sfsPool >= 0)
      pools = std::max(pools, deme.sfsPool + 1);
    else
      unpooled = true;
  }
  t.numSites = dc.numPolSites > 0 ? dc.numPolSites : 0;
  t.numPoolGroups = pools;
  t.numGroups = pools + (unpooled ? 1 : 0);
  const size_t cells = static_cast<size_t>(t.numSites) * static_cast<size_t>(t.numGroups) * 4;
  try {
    t.groupOfDeme.assign(static_cast<size_t>(dc.numDemes > 0 ? dc.numDemes : 0), -1);
    for (int d = 0; d < dc.numDemes; ++d) {
      TDeme const& deme = dc.demes[d];
      if (deme.sampleSize > 0) t.groupOfDeme[d] = deme.sfsPool >= 0 ? deme.sfsPool : pools;
    }
    if (cells > t.countsCapacity) {
      t.counts.reset();
      t.countsCapacity = 0;
      t.counts.reset(new int32_t[cells]);
      t.countsCapacity = cells;
    }
    t.bad.assign(static_cast<size_t>(t.numSites), 0);
  } catch (...) {
    t.release();
    throw;
  }
}

}  // namespace

namespace {

// Counts the codes of the sites a to b - 1 of the site list from the allele
// rows in memory. The rows of a chromosome are read one after the other,
// each along its columns, so that the reading follows memory; every site
// still sees its demes and genes in order, so the first bad code of a site
// is the one met first in deme and gene order.
void countSiteCodesOfRange(TDemeCollection const& dc, TSiteCodeCounts& t, int a, int b,
                           std::vector<TBadSiteCode>& found) {
  TSiteRef const* sites = dc.polPositions;
  for (int g0 = a; g0 < b;) {
    const int chrom = sites[g0].chrom;
    int g1 = g0 + 1;
    while (g1 < b && sites[g1].chrom == chrom) ++g1;
    for (int d = 0; d < dc.numDemes; ++d) {
      TDeme const& deme = dc.demes[d];
      if (deme.sampleSize <= 0) continue;
      const int group = t.groupOfDeme[d];
      short* const* rows = alleleRows(deme, chrom, dc.firstStoredChrom);
      if (rows == nullptr) {
        for (int g = g0; g < g1; ++g) t.addCode(g, group, -1, d, 0, found);
        continue;
      }
      for (int k = 0; k < deme.sampleSize; ++k) {
        short const* row = rows[k];
        for (int g = g0; g < g1; ++g) t.addCode(g, group, row[sites[g].col], d, k, found);
      }
    }
    g0 = g1;
  }
}

// Sites a thread takes at the least: fewer are not worth a thread.
constexpr int kSitesPerThread = 4096;

// The threads, and so the contiguous ranges, for n sites.
int partsOfSites(int n) { return teamSize(TSimSettings::numThreads, 1 + n / kSitesPerThread); }

// Runs body(part, a, b) for each of `parts` ranges a to b - 1 of the sites
// 0 to n - 1, in site order of the parts, each on a thread of one team; the
// caller keeps one result per part and merges them in part order.
template <class Body>
void runOverSiteRanges(int n, int parts, Body body) {
  runOnThreads(parts, parts, TItemOrder::Blocks, [&](int p) {
    body(p, static_cast<int>(static_cast<int64_t>(n) * p / parts),
         static_cast<int>(static_cast<int64_t>(n) * (p + 1) / parts));
  });
}

}  // namespace

void TDemeCollection::countSiteCodesInMemory() {
  prepareSiteCounts(*this, siteCounts);
  TSiteCodeCounts& t = siteCounts;
  const int n = polPositions != nullptr ? t.numSites : 0;
  // Each thread counts its own range of sites: no two touch the same counts.
  const int parts = partsOfSites(n);
  std::vector<std::vector<TBadSiteCode>> found(static_cast<size_t>(parts));
  runOverSiteRanges(n, parts, [&](int p, int a, int b) {
    t.zeroSites(a, b);
    countSiteCodesOfRange(*this, t, a, b, found[static_cast<size_t>(p)]);
  });
  // The first bad code of each site, in site order.
  for (auto const& part : found) t.badCodes.insert(t.badCodes.end(), part.begin(), part.end());
  std::sort(t.badCodes.begin(), t.badCodes.end(),
            [](TBadSiteCode const& x, TBadSiteCode const& y) { return x.site < y.site; });
  assert(std::adjacent_find(t.badCodes.begin(), t.badCodes.end(),
                            [](TBadSiteCode const& x, TBadSiteCode const& y) {
                              return x.site == y.site;
                            }) == t.badCodes.end() &&
         "a site keeps one bad code");
  t.ready = true;
}

namespace {

// The codes of one temporary site file, one digit per site of the site
// list (DNA sites written as SNPs), read in blocks and handed to take(g,
// code) in site order. True when the file holds exactly `numSites` codes;
// false after a message otherwise.
template <class Take>
bool readSiteCodeFile(std::string const& path, int numSites, Take take) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "Unable to read the temporary site file " << path << ": "
              << std::strerror(errno != 0 ? errno : EIO) << std::endl;
    return false;
  }
  std::vector<char> block(size_t{1} << 16);
  int g = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > numSites - g) {
      g = numSites + 1;  // longer than the site list
      break;
    }
    for (std::streamsize j = 0; j < got; ++j, ++g) take(g, block[static_cast<size_t>(j)] - '0');
  }
  if (in.bad()) {
    std::cerr << "Unable to read the temporary site file " << path << ": "
              << std::strerror(errno != 0 ? errno : EIO) << std::endl;
    return false;
  }
  if (g != numSites) {
    std::cerr << "The temporary site file " << path
              << " does not hold one code for every polymorphic site of the data set" << std::endl;
    return false;
  }
  return true;
}

}  // namespace

int TDemeCollection::countSiteCodesFromTempFiles() {
  prepareSiteCounts(*this, siteCounts);
  TSiteCodeCounts& t = siteCounts;
  const int N = t.numSites;
  t.zeroSites(0, N);
  // Ascertainment: the sites where a gene copy of the panel differs from
  // its first copy.
  const int ascDeme = TSimSettings::ascertainedDeme;
  const bool asc = TSimSettings::SNPascertainment && ascDeme >= 0 && ascDeme < numDemes;
  const int panel = asc ? std::min(TSimSettings::ascertainedSize, demes[ascDeme].sampleSize) : 0;
  std::vector<char> firstCopy, differs;
  if (panel >= 2) {
    firstCopy.assign(static_cast<size_t>(N), 0);
    differs.assign(static_cast<size_t>(N), 0);
  }
  const std::string dir = tempSiteDirectory();
  for (int d = 0; d < numDemes; ++d) {
    TDeme const& deme = demes[d];
    if (deme.sampleSize <= 0) continue;
    const int group = t.groupOfDeme[d];
    for (int k = 0; k < deme.sampleSize; ++k) {
      const bool inPanel = d == ascDeme && k < panel;
      auto take = [&](int g, int code) {
        t.addCode(g, group, code, d, k);
        if (!inPanel) return;
        if (k == 0)
          firstCopy[static_cast<size_t>(g)] = static_cast<char>(code);
        else if (code != firstCopy[static_cast<size_t>(g)])
          differs[static_cast<size_t>(g)] = 1;
      };
      if (!readSiteCodeFile(tempSiteFileName(dir, d + 1, k + 1), N, take)) {
        t.release();
        return 0;
      }
    }
  }
  // The first bad code of each site, in site order.
  std::stable_sort(t.badCodes.begin(), t.badCodes.end(),
                   [](TBadSiteCode const& a, TBadSiteCode const& b) { return a.site < b.site; });
  if (asc) {
    ascertainedSites.Reallocate(N);
    for (int g = 0; g < N && panel >= 2 && polPositions != nullptr; ++g) {
      TSiteRef const& site = polPositions[g];
      MY_TArrayAsVector<TPolymSiteInfo> const* info =
          polSitesInfo && site.chrom < numPolSitesInfo ? &polSitesInfo[site.chrom] : nullptr;
      const bool dna = info != nullptr && site.col < info->count &&
                       info->data[site.col].dataType == DNA;
      if (dna && differs[static_cast<size_t>(g)]) ascertainedSites.Add(g);
    }
  }
  t.ready = true;
  return 1;
}

// ---------------------------------------------------------------------------
// Site properties
// ---------------------------------------------------------------------------

namespace {

// n zeroed slots of a per-site array, no element in use: in its own block
// when that is large enough (the sites of one data set are about as many as
// those of the last), else in a new one.
template <class T>
void zeroedSlots(MY_TArrayAsVector<T>& a, int n) {
  if (a.data != nullptr && n > 0 && n <= a.lim) {
    std::fill(a.data, a.data + n, T());
    a.count = 0;
    return;
  }
  a.Reallocate(n);
}

}  // namespace

void TDemeCollection::determineAllelicSiteProperties() {
  const int n = numBootPolSites > 0 ? numBootPolSites : 0;
  zeroedSlots(minorAllele, n);
  zeroedSlots(minorIsDerived, n);
  zeroedSlots(isTie, n);
  zeroedSlots(moreThan2Alleles, n);
  zeroedSlots(singleAllele, n);
  zeroedSlots(noDerived, n);
  zeroedSlots(noAncestral, n);
  zeroedSlots(invalidSite, n);
  numMultiAllelicSites = numFixedAncestralSites = numNoAncestralSites = 0;
  minorAllele.count = minorIsDerived.count = isTie.count = moreThan2Alleles.count = n;
  singleAllele.count = noDerived.count = noAncestral.count = invalidSite.count = n;

  if (!siteCounts.ready) countSiteCodesInMemory();

  int total = 0;
  for (int d = 0; d < numDemes; ++d) total += demes[d].sampleSize > 0 ? demes[d].sampleSize : 0;

  // Each thread judges its own range of positions; the bad ones are said
  // afterwards, in position order, and the counts summed.
  struct TPart {
    std::vector<int> bad;  // positions holding a bad code
    int multiAllelic = 0, fixedAncestral = 0, noAncestral = 0;
  };
  const int parts = partsOfSites(n);
  std::vector<TPart> found(static_cast<size_t>(parts));
  runOverSiteRanges(n, parts, [&](int p, int a, int b) {
    TPart& part = found[static_cast<size_t>(p)];
    for (int i = a; i < b; ++i) {
      const int g = bootPolOrigin ? bootPolOrigin[i] : i;
      if (siteCounts.bad[static_cast<size_t>(g)]) {
        // Left out of every spectrum; its properties stay zero.
        invalidSite.data[i] = true;
        part.bad.push_back(i);
        continue;
      }
      int counts[4];
      siteCounts.total(g, counts);
      const TAlleleProperties q = alleleProperties(counts, total);
      minorAllele.data[i] = q.minorAllele;
      minorIsDerived.data[i] = q.minorIsDerived;
      isTie.data[i] = q.isTie;
      moreThan2Alleles.data[i] = q.moreThan2Alleles;
      singleAllele.data[i] = q.singleAllele;
      noDerived.data[i] = q.noDerived;
      noAncestral.data[i] = q.noAncestral;
      if (q.noDerived) ++part.fixedAncestral;
      if (q.noAncestral) ++part.noAncestral;
      if (q.moreThan2Alleles) ++part.multiAllelic;
    }
  });
  for (TPart const& part : found) {
    numFixedAncestralSites += part.fixedAncestral;
    numNoAncestralSites += part.noAncestral;
    numMultiAllelicSites += part.multiAllelic;
    for (int i : part.bad) {
      TBadSiteCode const* bad = siteCounts.badCodeOf(bootPolOrigin ? bootPolOrigin[i] : i);
      assert(bad != nullptr && "a site marked bad keeps its bad code");
      std::cerr << "non-SNP data in individual no. " << bad->gene + 1 << " in population "
                << bad->deme << ", locus no. " << bootPolPositions[i].col + 1 << " (data = <"
                << bad->code << ">)\n";
    }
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
    poolCounts(*this, i, pool, c);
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
    poolCounts(*this, p, i, ci);
    poolCounts(*this, p, j, cj);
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
    poolCounts(*this, i, -1, c);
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
    for (int p = 0; p < P; ++p) poolCounts(*this, i, p, &counts[4 * p]);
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
    // The spectrum of each pool and of each pair of pools has cells of its
    // own, filled site after site by one pass: the passes share only what
    // they read, so they run on the run's threads.
    std::vector<std::pair<int, int>> passes;
    for (int p = 0; p < AFS::numSFSPools; ++p)
      for (int q = 0; q <= p; ++q) passes.emplace_back(p, q);
    const int n = static_cast<int>(passes.size());
    runOnThreads(teamSize(TSimSettings::numThreads, n), n, TItemOrder::Dynamic, [&](int k) {
      const int p = passes[static_cast<size_t>(k)].first, q = passes[static_cast<size_t>(k)].second;
      if (p == q)
        computeObsMAFandDAFsfsPool(p, maf, daf, replicate);
      else
        computeObsJointMAFandDAFsfsPool(p, q, maf, daf, replicate);
    });
  }
}

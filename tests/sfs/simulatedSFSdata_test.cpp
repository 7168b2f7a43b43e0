// Spectra of a hand-made data set of three demes, one SFS pool each, in
// every shape and kind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support.h"
#include "coalescent/deme.h"
#include "core/UniqueRandom.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

namespace {

// Run-wide switches of the spectra, restored at the end of each test.
struct SpectrumSwitches {
  bool maf = TSimSettings::compMAF, daf = TSimSettings::compDAF;
  bool multi = TSimSettings::isMultiSFS, pooled = TSimSettings::computePooledSFS;
  bool asc = TSimSettings::SNPascertainment;
  int maxSNPs = TSimSettings::maxNumSNPs, ascSize = TSimSettings::ascertainedSize;
  int afsDemes = AFS::numDemes;
  SpectrumSwitches(bool multi_, bool pooled_) {
    TSimSettings::compMAF = TSimSettings::compDAF = true;
    TSimSettings::isMultiSFS = multi_;
    TSimSettings::computePooledSFS = pooled_;
    TSimSettings::SNPascertainment = false;
    TSimSettings::maxNumSNPs = 0;
  }
  ~SpectrumSwitches() {
    TSimSettings::compMAF = maf;
    TSimSettings::compDAF = daf;
    TSimSettings::isMultiSFS = multi;
    TSimSettings::computePooledSFS = pooled;
    TSimSettings::SNPascertainment = asc;
    TSimSettings::maxNumSNPs = maxSNPs;
    TSimSettings::ascertainedSize = ascSize;
    AFS::numDemes = afsDemes;
  }
};

// Sites (columns) of one chromosome; rows: deme 0 genes 0-1, deme 1 genes
// 0-2, deme 2 gene 0.
//   A derived singleton in deme 1     B tie (three 1, three 0)
//   C only the ancestral allele       D only allele 2
//   E three alleles                   F ancestral allele is the minor one
//   G a code outside 0..3
const std::vector<std::vector<short>> kRows = {
    // A  B  C  D  E  F  G
    {0, 1, 0, 2, 0, 1, 0},                                                // deme 0
    {0, 1, 0, 2, 1, 1, 0}, {0, 1, 0, 2, 2, 1, 0},                         // deme 1
    {1, 0, 0, 2, 0, 1, 0}, {0, 0, 0, 2, 0, 0, 0}, {0, 0, 0, 2, 0, 1, 7},  // deme 2
};
const int kSamples[3] = {2, 3, 1};
const int kTotSites = 20;

// The data set above in a collection of three demes with pools 0, 1, 2.
void buildDataSet(TDemeCollection& dc) {
  dc.numDemes = 3;
  dc.demes = new TDeme[3];
  AFS::numDemes = 3;
  int row = 0;
  for (int d = 0; d < 3; ++d) {
    TDeme& deme = dc.demes[d];
    deme.id = d;
    deme.sampleSize = kSamples[d];
    deme.sfsPool = d;
    auto* locus = new TLocusAsShortIntArray(kSamples[d], 7);
    for (int k = 0; k < kSamples[d]; ++k, ++row)
      for (int s = 0; s < 7; ++s) locus->genes[k][s] = kRows[row][s];
    deme.loci.Add(locus);
  }
  dc.numChromosomes = 1;
  dc.polSitesPerChrom = new int[1]{7};
  dc.numPolSites = 7;
  dc.totNumSites = kTotSites;
  dc.createPolymPosVector(nullptr);
}

std::vector<double> cells1D(AFS const* a, int p) {
  return std::vector<double>(a->jointSFS[p][p][0], a->jointSFS[p][p][0] + AFS::sampSize[p] + 1);
}

// Non-zero cells of a 2D spectrum as "r,c=v" texts.
std::string cells2D(AFS const* a, int i, int j) {
  std::string s;
  for (int r = 0; r <= AFS::sampSize[i]; ++r)
    for (int c = 0; c <= AFS::sampSize[j]; ++c)
      if (a->jointSFS[i][j][r][c] != 0)
        s += std::to_string(r) + "," + std::to_string(c) + "=" +
             std::to_string(a->jointSFS[i][j][r][c]).substr(0, 4) + " ";
  return s;
}

std::string cellsMulti(multiSFS const* m) {
  std::string s;
  for (int i = 0; i < m->totSFSEntries; ++i)
    if (m->multiJointSFS[i] != 0)
      s += std::to_string(i) + "=" + std::to_string(m->multiJointSFS[i]).substr(0, 4) + " ";
  return s;
}

}  // namespace

TEST(SimulatedSpectra, PropertiesCountersAndTheBadCode) {
  SpectrumSwitches sw(false, false);
  TDemeCollection dc;
  buildDataSet(dc);
  brmtest::CaptureErr err;
  dc.determineAllelicSiteProperties();
  EXPECT_EQ(err.text.str(),
            "non-SNP data in individual no. 1 in population 2, locus no. 7 (data = <7>)\n");
  EXPECT_EQ(dc.numMultiAllelicSites, 1);
  EXPECT_EQ(dc.numFixedAncestralSites, 1);
  EXPECT_EQ(dc.numNoAncestralSites, 1);
  const int minor[7] = {1, 0, 0, 2, 1, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dc.minorAllele.data[i], minor[i]) << i;
  EXPECT_TRUE(dc.isTie.data[1]);
  EXPECT_TRUE(dc.invalidSite.data[6]);
  EXPECT_FALSE(dc.moreThan2Alleles.data[6]);
}

TEST(SimulatedSpectra, PerPoolOneAndTwoDimensions) {
  SpectrumSwitches sw(false, false);
  TDemeCollection dc;
  buildDataSet(dc);
  brmtest::CaptureErr err;
  dc.computeObsMAFSandDAFS(0);
  ASSERT_NE(dc.obsMAF, nullptr);
  ASSERT_NE(dc.obsDAF, nullptr);
  EXPECT_EQ(dc.obsPooledMAF, nullptr);
  EXPECT_EQ(dc.obsMultiSFSMAF, nullptr);
  // Seven used sites: 13 in the monomorphic cell before the sites add.
  EXPECT_EQ(cells1D(dc.obsDAF, 0), (std::vector<double>{14, 0, 2}));
  EXPECT_EQ(cells1D(dc.obsDAF, 1), (std::vector<double>{13, 2, 1, 0}));
  EXPECT_EQ(cells1D(dc.obsDAF, 2), (std::vector<double>{15, 1}));
  EXPECT_EQ(cells1D(dc.obsMAF, 0), (std::vector<double>{17.5, 0, 0.5}));
  EXPECT_EQ(cells1D(dc.obsMAF, 1), (std::vector<double>{15, 2.5, 0.5, 0}));
  EXPECT_EQ(cells1D(dc.obsMAF, 2), (std::vector<double>{17.5, 0.5}));
  EXPECT_EQ(cells2D(dc.obsDAF, 1, 0), "0,0=13.0 1,0=1.00 1,2=1.00 2,2=1.00 ");
  EXPECT_EQ(cells2D(dc.obsDAF, 2, 0), "0,0=14.0 0,2=1.00 1,2=1.00 ");
  EXPECT_EQ(cells2D(dc.obsDAF, 2, 1), "0,0=13.0 0,1=2.00 1,2=1.00 ");
  EXPECT_EQ(cells2D(dc.obsMAF, 1, 0), "0,0=15.0 1,0=2.00 1,2=0.50 2,0=0.50 ");
  EXPECT_EQ(cells2D(dc.obsMAF, 2, 0), "0,0=17.0 0,2=0.50 1,0=0.50 ");
  EXPECT_EQ(cells2D(dc.obsMAF, 2, 1), "0,0=15.0 0,1=2.50 1,2=0.50 ");

  // A second computation empties the spectra first: same cells.
  dc.computeObsMAFSandDAFS(1);
  EXPECT_EQ(cells1D(dc.obsDAF, 0), (std::vector<double>{14, 0, 2}));
  EXPECT_EQ(cells2D(dc.obsMAF, 2, 1), "0,0=15.0 0,1=2.50 1,2=0.50 ");
}

TEST(SimulatedSpectra, PooledShape) {
  SpectrumSwitches sw(false, true);
  TDemeCollection dc;
  buildDataSet(dc);
  brmtest::CaptureErr err;
  dc.computeObsMAFSandDAFS(0);
  ASSERT_NE(dc.obsPooledMAF, nullptr);
  EXPECT_EQ(dc.obsMAF, nullptr);
  std::vector<double> daf(dc.obsPooledDAF->jointSFS[0][0][0],
                          dc.obsPooledDAF->jointSFS[0][0][0] + 7);
  std::vector<double> maf(dc.obsPooledMAF->jointSFS[0][0][0],
                          dc.obsPooledMAF->jointSFS[0][0][0] + 7);
  EXPECT_EQ(daf, (std::vector<double>{13, 1, 0, 1, 0, 1, 0}));
  // Single-allele sites (C, D) are monomorphic: cell 0; the tie is not split.
  EXPECT_EQ(maf, (std::vector<double>{15, 2, 0, 1, 0, 0, 0}));
}

TEST(SimulatedSpectra, MultidimensionalShape) {
  SpectrumSwitches sw(true, true);  // takes precedence over pooling
  TDemeCollection dc;
  buildDataSet(dc);
  brmtest::CaptureErr err;
  dc.computeObsMAFSandDAFS(0);
  ASSERT_NE(dc.obsMultiSFSMAF, nullptr);
  ASSERT_NE(dc.obsMultiSFSDAF, nullptr);
  EXPECT_EQ(dc.obsPooledMAF, nullptr);
  EXPECT_STREQ(dc.obsMultiSFSMAF->multiFileTag, "_MSFS");
  EXPECT_STREQ(dc.obsMultiSFSDAF->multiFileTag, "_DSFS");
  // Counts (pool 0, pool 1, pool 2), flat index 8 c0 + 2 c1 + c2.
  EXPECT_EQ(cellsMulti(dc.obsMultiSFSMAF), "0=15.0 2=2.00 5=0.50 18=0.50 ");
  EXPECT_EQ(cellsMulti(dc.obsMultiSFSDAF), "0=13.0 2=1.00 18=1.00 21=1.00 ");
}

TEST(SimulatedSpectra, MaxNumSNPsAndAscertainment) {
  SpectrumSwitches sw(false, true);
  TDemeCollection dc;
  buildDataSet(dc);
  brmtest::CaptureErr err;
  TSimSettings::maxNumSNPs = 3;  // sites A, B, C only
  dc.computeObsMAFSandDAFS(0);
  std::vector<double> daf(dc.obsPooledDAF->jointSFS[0][0][0],
                          dc.obsPooledDAF->jointSFS[0][0][0] + 7);
  EXPECT_EQ(daf, (std::vector<double>{17, 1, 0, 1, 0, 0, 0}));

  // Ascertainment on the two genes of deme 0: they differ at E only (B, F
  // and D are alike in both). With one ascertained gene no site qualifies.
  TSimSettings::maxNumSNPs = 0;
  TSimSettings::SNPascertainment = true;
  MY_TArrayAsVector<TPolymSiteInfo> info(7, 10);
  for (int s = 0; s < 7; ++s) {
    TPolymSiteInfo r;
    r.position = s;
    r.dataType = DNA;
    info.Add(r);
  }
  TDemeCollection::polSitesInfo = &info;
  TDemeCollection::numPolSitesInfo = 1;
  TSimSettings::ascertainedSize = 2;
  dc.demes[0].flagSitesMeetingAscertainmentCondition(dc);
  ASSERT_EQ(dc.ascertainedSites.count, 1);
  EXPECT_EQ(dc.ascertainedSites.data[0], 4);
  TSimSettings::ascertainedSize = 1;
  dc.demes[0].flagSitesMeetingAscertainmentCondition(dc);
  EXPECT_EQ(dc.ascertainedSites.count, 0);
  dc.computeObsMAFSandDAFS(0);
  EXPECT_EQ(dc.obsPooledDAF->jointSFS[0][0][0][0], kTotSites);
  TDemeCollection::polSitesInfo = nullptr;
  TDemeCollection::numPolSitesInfo = 0;
}

TEST(SimulatedSpectra, BootstrapWithAscertainmentKeepsTheAscertainedSites) {
  SpectrumSwitches sw(false, true);
  TDemeCollection dc;
  buildDataSet(dc);
  brmtest::CaptureErr err;
  TSimSettings::SNPascertainment = true;
  // Ascertained: A (0) and F (5).
  dc.ascertainedSites.Add(0);
  dc.ascertainedSites.Add(5);
  // Redraw: F, A, A, E, F, C, G.
  GlobalRandom g;
  const double u[7] = {5.5 / 7, 0.1 / 7, 0.2 / 7, 4.5 / 7, 5.2 / 7, 2.5 / 7, 6.5 / 7};
  for (int i = 0; i < 7; ++i) g.ranNums[i] = u[i];
  g.ranIndex = 0;
  dc.ranGen = &g;
  dc.updateBootPolymPosVector();
  dc.computeObsMAFSandDAFS(1);
  // Used: F, A, A, F (positions 0, 1, 2, 4 of the redrawn list).
  std::vector<double> daf(dc.obsPooledDAF->jointSFS[0][0][0],
                          dc.obsPooledDAF->jointSFS[0][0][0] + 7);
  EXPECT_EQ(daf, (std::vector<double>{16, 2, 0, 0, 0, 2, 0}));
}

// The same data set spilled to temporary site files: the counts read from
// the files give the spectra and the messages of the rows kept in memory.
TEST(SimulatedSpectra, SpilledSitesGiveTheSpectraOfTheRowsInMemory) {
  for (bool multi : {false, true}) {
    SpectrumSwitches sw(multi, false);
    brmtest::ScopedWorkDir dir("brm_spilled_sfs");
    ASSERT_TRUE(dir.ok());
    TDemeCollection memory, files;
    buildDataSet(memory);
    buildDataSet(files);
    const std::string tmp = files.tempSiteDirectory();
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    int row = 0;
    for (int d = 0; d < 3; ++d)
      for (int k = 0; k < kSamples[d]; ++k, ++row) {
        std::string codes;
        for (short x : kRows[row]) codes += static_cast<char>('0' + x);
        std::ofstream(TDemeCollection::tempSiteFileName(tmp, d + 1, k + 1)) << codes;
      }
    for (int d = 0; d < 3; ++d) files.demes[d].loci.FlushFast();  // nothing kept in memory
    ASSERT_EQ(files.countSiteCodesFromTempFiles(), 1);
    std::string errMemory, errFiles;
    {
      brmtest::CaptureErr err;
      memory.computeObsMAFSandDAFS(0);
      errMemory = err.text.str();
    }
    {
      brmtest::CaptureErr err;
      files.computeObsMAFSandDAFS(0);
      errFiles = err.text.str();
    }
    EXPECT_EQ(errFiles, errMemory);
    EXPECT_NE(errFiles.find("(data = <7>)"), std::string::npos) << errFiles;
    if (multi) {
      EXPECT_EQ(cellsMulti(files.obsMultiSFSMAF), cellsMulti(memory.obsMultiSFSMAF));
      EXPECT_EQ(cellsMulti(files.obsMultiSFSDAF), cellsMulti(memory.obsMultiSFSDAF));
    } else {
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(cells1D(files.obsDAF, p), cells1D(memory.obsDAF, p));
        EXPECT_EQ(cells1D(files.obsMAF, p), cells1D(memory.obsMAF, p));
        for (int q = 0; q < p; ++q) {
          EXPECT_EQ(cells2D(files.obsDAF, p, q), cells2D(memory.obsDAF, p, q));
          EXPECT_EQ(cells2D(files.obsMAF, p, q), cells2D(memory.obsMAF, p, q));
        }
      }
    }
    EXPECT_EQ(files.numMultiAllelicSites, memory.numMultiAllelicSites);
    files.tempFilesExist = true;
    files.removeTempFiles();
  }
}

TEST(SimulatedSpectra, NoPolymorphicSite) {
  SpectrumSwitches sw(false, false);
  TDemeCollection dc;
  buildDataSet(dc);
  dc.numPolSites = 0;
  dc.polSitesPerChrom[0] = 0;
  dc.createPolymPosVector(nullptr);
  dc.computeObsMAFSandDAFS(0);
  EXPECT_EQ(cells1D(dc.obsMAF, 1), (std::vector<double>{20, 0, 0, 0}));
  EXPECT_EQ(cells2D(dc.obsDAF, 2, 1), "0,0=20.0 ");
}

namespace {

// A data set of many sites: three demes with pools 0, 1, 2 and five
// chromosomes of 6000 sites, codes 0..3 with a few bad ones scattered over
// the demes; deme 1 holds rows for the first three chromosomes only (a code
// -1 for every site of the other two, unless deme 0 has a bad code there).
// The bootstrap list takes the sites in a scrambled order, some twice.
void buildLargeDataSet(TDemeCollection& dc) {
  const int samples[3] = {4, 3, 5}, chroms = 5, sites = 6000;
  dc.numDemes = 3;
  dc.demes = new TDeme[3];
  AFS::numDemes = 3;
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (int d = 0; d < 3; ++d) {
    TDeme& deme = dc.demes[d];
    deme.id = d;
    deme.sampleSize = samples[d];
    deme.sfsPool = d;
    for (int c = 0; c < (d == 1 ? 3 : chroms); ++c) {
      auto* locus = new TLocusAsShortIntArray(samples[d], sites);
      for (int k = 0; k < samples[d]; ++k)
        for (int s = 0; s < sites; ++s) {
          const uint32_t r = next() >> 8;
          locus->genes[k][s] = static_cast<short>(r % 997 == 0 ? 7 : (r >> 10) % 4);
        }
      deme.loci.Add(locus);
    }
  }
  dc.numChromosomes = chroms;
  dc.polSitesPerChrom = new int[chroms]{sites, sites, sites, sites, sites};
  dc.numPolSites = chroms * sites;
  dc.totNumSites = 2 * chroms * sites;
  dc.createPolymPosVector(nullptr);
  const int n = dc.numPolSites;
  for (int i = 0; i < n; ++i) {
    const int g = static_cast<int>((static_cast<int64_t>(i) * 7919) % n) / 2 * 2;
    dc.bootPolOrigin[i] = g;
    dc.bootPolPositions[i] = dc.polPositions[g];
  }
}

// The first bad code of site g in deme order and gene order, counted the
// plain way: site by site.
std::string firstBadCode(TDemeCollection const& dc, int g) {
  const TSiteRef site = dc.polPositions[g];
  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme const& deme = dc.demes[d];
    if (site.chrom >= deme.loci.count) return std::to_string(d) + " 0 -1";
    for (int k = 0; k < deme.sampleSize; ++k) {
      const short code = deme.loci.data[site.chrom]->genes[k][site.col];
      if (code < 0 || code > 3)
        return std::to_string(d) + " " + std::to_string(k) + " " + std::to_string(code);
    }
  }
  return "";
}

}  // namespace

// The counts, the site properties and the spectra of every pool and pair of
// pools are the same on four threads as on one.
TEST(SimulatedSpectra, ManySitesCountedOnSeveralThreadsAsOnOne) {
  SpectrumSwitches sw(false, false);
  const int threads = TSimSettings::numThreads;
  std::string said[2];
  std::vector<int> minor[2];
  std::vector<double> daf[2];
  std::string joint[2];
  int multi[2], fixed[2], noAnc[2];
  for (int run = 0; run < 2; ++run) {
    TSimSettings::numThreads = run == 0 ? 1 : 4;
    TDemeCollection dc;
    buildLargeDataSet(dc);
    {
      brmtest::CaptureErr err;
      dc.computeObsMAFSandDAFS(0);
      said[run] = err.text.str();
    }
    minor[run].assign(dc.minorAllele.data, dc.minorAllele.data + dc.numBootPolSites);
    for (int p = 0; p < 3; ++p) {
      const std::vector<double> cells = cells1D(dc.obsDAF, p);
      daf[run].insert(daf[run].end(), cells.begin(), cells.end());
      const std::vector<double> minorCells = cells1D(dc.obsMAF, p);
      daf[run].insert(daf[run].end(), minorCells.begin(), minorCells.end());
      for (int q = 0; q < p; ++q)
        joint[run] += cells2D(dc.obsDAF, p, q) + "| " + cells2D(dc.obsMAF, p, q) + "| ";
    }
    multi[run] = dc.numMultiAllelicSites;
    fixed[run] = dc.numFixedAncestralSites;
    noAnc[run] = dc.numNoAncestralSites;
    if (run == 1) {
      // Every bad code is the first of its site, one per site, in site order.
      auto const& bad = dc.siteCounts.badCodes;
      ASSERT_GT(bad.size(), 12000u);
      for (size_t b = 0; b < bad.size(); ++b) {
        if (b > 0) {
          ASSERT_LT(bad[b - 1].site, bad[b].site);
        }
        EXPECT_EQ(std::to_string(bad[b].deme) + " " + std::to_string(bad[b].gene) + " " +
                      std::to_string(bad[b].code),
                  firstBadCode(dc, bad[b].site))
            << "site " << bad[b].site;
      }
      int invalid = 0;
      for (int i = 0; i < dc.numBootPolSites; ++i) invalid += dc.invalidSite.data[i] ? 1 : 0;
      EXPECT_EQ(static_cast<size_t>(std::count(said[run].begin(), said[run].end(), '\n')),
                static_cast<size_t>(invalid));
    }
  }
  TSimSettings::numThreads = threads;
  EXPECT_EQ(said[0], said[1]);
  EXPECT_EQ(minor[0], minor[1]);
  EXPECT_EQ(daf[0], daf[1]);
  EXPECT_EQ(joint[0], joint[1]);
  EXPECT_GT(joint[0].size(), 100u);
  EXPECT_EQ(multi[0], multi[1]);
  EXPECT_EQ(fixed[0], fixed[1]);
  EXPECT_EQ(noAnc[0], noAnc[1]);
  EXPECT_GT(multi[0], 1000);
}

// Korvanel project file and genotype table: one golden data set compared
// byte for byte, the output's independence of the number of sites kept in
// memory, the frame of the file and the genotype codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataSetDriver.h"
#include "recombination/korvanel.h"
#include "siteFixture.h"

using sitetest::SiteFixture;

namespace {

// Two demes of 4 and 3 genes exchanging migrants; three chromosomes of a
// 40-site DNA block followed by two microsatellite loci.
const char kTwoDemePar[] =
    "//Number of population samples (demes)\n2\n"
    "//Deme sizes\n1000\n1000\n"
    "//Sample sizes\n4\n3\n"
    "//Growth rates\n0\n0\n"
    "//Number of migration matrices\n1\n"
    "//Migration matrix 0\n0 0.001\n0.001 0\n"
    "//Historical events\n0 historical events\n"
    "//Number of independent loci\n3 0\n"
    "//Number of linkage blocks\n2\n"
    "//Blocks\nDNA 40 0 2e-5 0.33\nMICROSAT 2 0 5e-4 0 0\n";

// The same demes with three chromosome structures; the first chromosome is
// short, so that it ends before the first spill.
const char kThreeStructuresPar[] =
    "//Number of population samples (demes)\n2\n"
    "//Deme sizes\n1000\n1000\n"
    "//Sample sizes\n4\n3\n"
    "//Growth rates\n0\n0\n"
    "//Number of migration matrices\n1\n"
    "//Migration matrix 0\n0 0.001\n0.001 0\n"
    "//Historical events\n0 historical events\n"
    "//Number of independent loci\n3 1\n"
    "//Structure 1\n2\n//Blocks\nDNA 3 0 2e-5 0.33\nMICROSAT 1 0 5e-4 0 0\n"
    "//Structure 2\n2\n//Blocks\nDNA 40 0 2e-5 0.33\nMICROSAT 2 0 5e-4 0.5 6\n"
    "//Structure 3\n1\n//Blocks\nDNA 60 0 2e-5 0.5\n";

struct Korvanel : ::testing::Test {
  sitetest::SavedSwitches saved;
  brmtest::ScopedWorkDir dir{"brm_krp"};
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    consoleOutput = false;
    TSimSettings::workingDirectory = "out/";
    ::mkdir("out", 0755);
  }
};

std::string golden(std::string const& name) {
  return std::string(BRM_TEST_DATA) + "/korvanel/" + name;
}

TEST_F(Korvanel, GoldenDataSet) {
  const dstest::DataSetResult r = dstest::runDataSet(kTwoDemePar, 4242);
  ASSERT_TRUE(r.ok) << r.errors;
  if (std::getenv("BRM_WRITE_GOLDEN")) {
    std::ofstream(golden("two_demes.krp"), std::ios::binary) << r.krp;
    std::ofstream(golden("two_demes.gen"), std::ios::binary) << r.gen;
  }
  EXPECT_EQ(r.krp, brmtest::slurp(golden("two_demes.krp")));
  EXPECT_EQ(r.gen, brmtest::slurp(golden("two_demes.gen")));
}

// Spilling never changes the project file: the same seed gives the same
// bytes whatever -k, under every output option that filters or fills rows.
TEST_F(Korvanel, OutputDoesNotDependOnSitesKeptInMemory) {
  struct Options {
    std::string name;
    bool asSNP;
    int maxSNPs;
    bool allSites;
    int ascertainEvery;
  };
  const std::vector<Options> options = {{"Plain", false, 0, false, 0},
                                        {"SNPsCappedAt10", true, 10, false, 0},
                                        {"AllSites", false, 0, true, 0},
                                        {"AllSitesCapped", false, 7, true, 0},
                                        {"Ascertained", true, 5, false, 3}};
  bool inMemoryBeforeFirstSpill = false;
  for (Options const& o : options) {
    SCOPED_TRACE(o.name);
    OUTPUT_DNA_AS_SNP = o.asSNP;
    TSimSettings::maxNumSNPs = o.maxSNPs;
    TSimSettings::printAllSites = o.allSites;
    TSimSettings::SNPascertainment = o.ascertainEvery > 0;
    dstest::DataSetOptions opt;
    opt.ascertainEvery = o.ascertainEvery;
    TSimSettings::numPolSitesToKeepInMemory = 100000;
    const dstest::DataSetResult ref = dstest::runDataSet(kThreeStructuresPar, 9, opt);
    ASSERT_TRUE(ref.ok) << ref.errors;
    ASSERT_FALSE(ref.spilled);
    // Every -k below the largest chromosome spills, some after chromosomes
    // kept in memory.
    const int most = *std::max_element(ref.sitesPerChrom.begin(), ref.sitesPerChrom.end());
    ASSERT_GE(most, 3);
    for (int k = 1; k < most && k <= 5; ++k) {
      TSimSettings::numPolSitesToKeepInMemory = k;
      const dstest::DataSetResult r = dstest::runDataSet(kThreeStructuresPar, 9, opt);
      ASSERT_TRUE(r.ok) << r.errors;
      EXPECT_TRUE(r.spilled);
      EXPECT_EQ(r.krp, ref.krp) << "-k " << k;
      if (r.sitesPerChrom[0] <= k) inMemoryBeforeFirstSpill = true;
    }
  }
  EXPECT_TRUE(inMemoryBeforeFirstSpill);
  struct stat st;
  EXPECT_NE(::stat("out/garbage0", &st), 0);  // files removed after the output
}

// The rows are built on the run's threads and written in order: the
// project file and the genotype table have the same bytes on 1 thread as on
// 4, from memory and from the temporary site files, under every option that
// filters or fills rows.
TEST_F(Korvanel, OutputDoesNotDependOnThreads) {
  struct Options {
    std::string name;
    bool asSNP;
    int maxSNPs;
    bool allSites;
    int ascertainEvery;
  };
  const std::vector<Options> options = {{"Plain", false, 0, false, 0},
                                        {"SNPsCappedAt10", true, 10, false, 0},
                                        {"AllSitesCapped", false, 7, true, 0},
                                        {"Ascertained", true, 5, false, 3}};
  const int threads = TSimSettings::numThreads;
  for (Options const& o : options) {
    SCOPED_TRACE(o.name);
    OUTPUT_DNA_AS_SNP = o.asSNP;
    TSimSettings::maxNumSNPs = o.maxSNPs;
    TSimSettings::printAllSites = o.allSites;
    TSimSettings::SNPascertainment = o.ascertainEvery > 0;
    dstest::DataSetOptions opt;
    opt.ascertainEvery = o.ascertainEvery;
    for (int k : {100000, 3}) {
      TSimSettings::numPolSitesToKeepInMemory = k;
      TSimSettings::numThreads = 1;
      const dstest::DataSetResult one = dstest::runDataSet(kThreeStructuresPar, 9, opt);
      TSimSettings::numThreads = 4;
      const dstest::DataSetResult four = dstest::runDataSet(kThreeStructuresPar, 9, opt);
      TSimSettings::numThreads = threads;
      ASSERT_TRUE(one.ok && four.ok) << one.errors << four.errors;
      EXPECT_EQ(one.spilled, k == 3);
      EXPECT_EQ(four.krp, one.krp) << "-k " << k;
      EXPECT_EQ(four.gen, one.gen) << "-k " << k;
    }
  }
}

TEST_F(Korvanel, HeaderPerDataType) {
  struct Case {
    DataType type;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {DNA, "\tDataType=DNA\n\tLocusSeparator=NONE\n\tMissingData='?'\n"},
      {MICROSAT, "\tDataType=MICROSAT\n\tLocusSeparator=WHITESPACE\n\tMissingData='?'\n"},
      {STANDARD, "\tDataType=STANDARD\n\tLocusSeparator=WHITESPACE\n\tMissingData='?'\n"},
      {FREQ, "\tDataType=\tMissingData='?'\n"},
  };
  for (Case const& c : cases) {
    std::ostringstream os;
    write_Korvanel_header(2, c.type, os, 1, 0);
    EXPECT_EQ(os.str(),
              "\n[Profile]\n\tTitle=\"A series of simulated samples\"\n"
              "\tNbSamples=2\n\n\tGenotypicData=1\n\tGameticPhase=0\n"
              "\tRecessiveData=0\n" +
                  c.lines + "\n[Data]\n\t[[Samples]]\n");
  }
}

// Unsampled (ghost) demes take part in the genealogy but have no column
// in the genotype table, at every number of chromosomes (ghost demes store
// no chromosome): one row per polymorphic DNA site, one cell per sampled
// gene (or individual), and a row shows the derived allele in some sampled
// gene exactly when its derived letter differs from the ancestral one (a
// site whose hits all return to the ancestral state has none).
TEST_F(Korvanel, GenotypeTableWithUnsampledDemes) {
  struct Case {
    std::string name;
    std::vector<int> samples;
    int genotypic;
  };
  const std::vector<Case> cases = {{"GhostLast", {10, 0}, 0},
                                   {"GhostsFirstAndBetween", {0, 4, 0, 2}, 0},
                                   {"GhostBetweenGenotypic", {4, 0, 6}, 1}};
  for (Case const& c : cases) {
    const int D = static_cast<int>(c.samples.size());
    int cells = 0;
    for (int n : c.samples) cells += c.genotypic ? n / 2 : n;
    for (int chromosomes : {1, 11, 12, 25}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(chromosomes) + " chromosomes");
      std::ostringstream par;
      par << "//demes\n" << D << "\n//sizes\n";
      for (int d = 0; d < D; ++d) par << "1000\n";
      par << "//samples\n";
      for (int n : c.samples) par << n << "\n";
      par << "//growth\n";
      for (int d = 0; d < D; ++d) par << "0\n";
      par << "//matrices\n1\n//matrix 0\n";
      for (int a = 0; a < D; ++a)
        for (int b = 0; b < D; ++b) par << (a == b ? "0" : "0.001") << (b + 1 < D ? " " : "\n");
      par << "//events\n0 historical event\n//loci\n" << chromosomes
          << " 0\n//blocks\n1\n//block\nDNA 100 0 2e-5 0.33\n";
      dstest::DataSetOptions opt;
      opt.genotypic = c.genotypic;
      const dstest::DataSetResult r = dstest::runDataSet(par.str(), 31 + chromosomes, opt);
      ASSERT_TRUE(r.ok) << r.errors;
      std::istringstream gen(r.gen);
      std::string line;
      ASSERT_TRUE(std::getline(gen, line));
      for (int d = 0; d < D; ++d) {
        const std::string column = (c.genotypic ? "\tG_" : "\tA_") + std::to_string(d + 1) + "_";
        EXPECT_EQ(line.find(column) != std::string::npos, c.samples[d] > 0) << line;
      }
      long rows = 0, withDerived = 0;
      int lastChrom = 1;
      while (std::getline(gen, line) && !line.empty()) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string x; std::getline(f, x, '\t');) fields.push_back(x);
        ASSERT_EQ(static_cast<int>(fields.size()), 4 + cells) << line;
        const int chrom = std::stoi(fields[0]);
        EXPECT_GE(chrom, lastChrom);
        EXPECT_LE(chrom, chromosomes);
        lastChrom = chrom;
        bool derived = false;
        for (int k = 4; k < 4 + cells; ++k) {
          EXPECT_TRUE(fields[k] == "0" || fields[k] == "1" || (c.genotypic && fields[k] == "2"))
              << line;
          derived = derived || fields[k] != "0";
        }
        EXPECT_EQ(derived, fields[2] != fields[3]) << line;
        withDerived += derived;
        ++rows;
      }
      long sites = 0;
      for (int n : r.sitesPerChrom) sites += n;
      EXPECT_EQ(rows, sites);
      EXPECT_GT(withDerived, sites / 2);
    }
  }
}

// The fixed tree: tips 0, 1 in deme 1 and 2, 3 in deme 2.
struct KorvanelRows : SiteFixture {
  TSimSettings s;
  void SetUp() override {
    SiteFixture::SetUp();
    ASSERT_TRUE(s.createNewChromStructures(1));
    TBlock dna;
    dna.dataType = DNA;
    dna.numMarkers = 10;
    dna.lastMarker = 9;
    s.blocks[0].Add(dna);
    s.markersPerBlock[0].Add(10);
    s.numBlocks[0] = 1;
    s.numSitesPerStructure[0] = 10;
  }
  // Chromosome 0 with DNA sites at positions 2 (tip 0 derived) and 7
  // (tips 2 and 3 derived), letter rows 0 (AGCT) and 1 (AGTC).
  void twoSites() {
    m.script({0.0, 1.0, 0.15, 1.0}, {});
    dnaSite(2, 0.0045);
    dnaSite(7, 0.0075);
    endChromosome();
    m.dc.numPolSites = 2;
  }
  std::string rows(int genotypic) {
    std::ostringstream os;
    m.dc.writeDataToKorvanelFile(os, genotypic, s);
    return os.str();
  }
};

TEST_F(KorvanelRows, SampleBlocksFromMemory) {
  twoSites();
  EXPECT_EQ(rows(0),
            "\t\tSampleName=\"Sample 1\"\n\t\tSampleSize=2\n\t\tSampleData= {\n"
            "1_1\t1\tGA\n1_2\t1\tAA\n\n}\n"
            "\t\tSampleName=\"Sample 2\"\n\t\tSampleSize=2\n\t\tSampleData= {\n"
            "2_1\t1\tAG\n2_2\t1\tAG\n\n}\n");
  EXPECT_EQ(rows(1),
            "\t\tSampleName=\"Sample 1\"\n\t\tSampleSize=1\n\t\tSampleData= {\n"
            "1_1\t1\tGA\n\t\tAA\n\n}\n"
            "\t\tSampleName=\"Sample 2\"\n\t\tSampleSize=1\n\t\tSampleData= {\n"
            "2_1\t1\tAG\n\t\tAG\n\n}\n");
  TSimSettings::printAllSites = true;
  EXPECT_NE(rows(0).find("1_1\t1\tAAGAAAAAAA\n"), std::string::npos) << rows(0);
  OUTPUT_DNA_AS_SNP = true;
  EXPECT_NE(rows(0).find("2_2\t1\t0000000100\n"), std::string::npos) << rows(0);
}

TEST_F(KorvanelRows, NoPolymorphicSiteWritesOnePlaceholder) {
  m.dc.writeLocusDataToArrayNew();
  EXPECT_NE(rows(0).find("1_1\t1\tA\n1_2\t1\tA\n"), std::string::npos) << rows(0);
  std::ostringstream info;
  m.dc.writePolSiteInfo(info, 1);
  EXPECT_EQ(info.str(),
            "#Number of independent chromosomes: 1\n#Total number of polymorphic sites: 0\n"
            "# 0 polymorphic positions on chromosome 1\n");
}

TEST_F(KorvanelRows, SiteBlockShowsPositionsFromOneAndRecombinationsFromZero) {
  twoSites();
  m.dc.isRecombining = true;
  m.dc.totNumRecs = 2;
  TRecPosInfo a, b;
  a.chromosome = 0;
  a.locus = 4;
  b.chromosome = 0;
  b.locus = 8;
  m.dc.recPositions.Add(a);
  m.dc.recPositions.Add(b);
  TSimSettings::maxNumSNPs = 1;
  std::ostringstream info;
  m.dc.writePolSiteInfo(info, 2);
  EXPECT_EQ(info.str(),
            "#Number of independent chromosomes: 2\n#Total number of polymorphic sites: 2\n"
            "#Reporting status of a maximum of 1 sites\n"
            "# 2 polymorphic positions on chromosome 1\n#3, 8\n"
            "# 0 polymorphic positions on chromosome 2\n"
            "\n#Total number of recombination events: 2\n#Positions of recombination events: "
            "\n# Chromosome 1\n#\t4, 8\n\n");
  EXPECT_NE(rows(0).find("1_1\t1\tG\n"), std::string::npos) << rows(0);  // capped at one site
  std::ostringstream structure;
  m.dc.write_group_section_to_Korvanel_file(structure);
  EXPECT_EQ(structure.str(),
            "\n[[Structure]]\n\n\tStructureName=\"Simulated data\""
            "\n\tNbGroups=1\n\tGroup={\n\t   \"Sample 1\"\n\t   \"Sample 2\"\n\t}\n");
}

TEST_F(KorvanelRows, GenotypeTableCodes) {
  twoSites();
  std::ostringstream haploid, genotypic;
  m.dc.writeGenotypeTable(haploid, 0, s);
  m.dc.writeGenotypeTable(genotypic, 1, s);
  EXPECT_EQ(haploid.str(), "1\t3\tA\tG\t1\t0\t0\t0\n1\t8\tA\tG\t0\t0\t1\t1\n\n");
  EXPECT_EQ(genotypic.str(), "1\t3\tA\tG\t1\t0\n1\t8\tA\tG\t0\t2\n\n");
  std::ostringstream head;
  writeGenotypeTableHeader(head, m.dc, 1);
  EXPECT_EQ(head.str(), "Chrom\tPos\tAnc_all\tDer_all\tG_1_1\tG_2_1\n");
}

// The letters of 8-bit and 2-bit rows are taken sixteen sites at a time:
// chromosomes of 1, 16, 37, 64, 515, 528 and 1030 sites (whole runs and
// tails of every length modulo 4 and 16), every state at every letter row,
// give the letters of the site records, as 16-bit rows do.
TEST_F(KorvanelRows, EightAndTwoBitRowsGiveTheLettersOfTheirStates) {
  enum Cells { kSixteen, kEight, kTwo };
  TBlockArena arena;
  const int lengths[] = {1, 16, 37, 64, 515, 528, 1030};
  for (int n : lengths) {
    for (Cells cells : {kEight, kTwo, kSixteen}) {
      m.dc.flushLoci();
      MY_TArrayAsVector<TPolymSiteInfo>& sites = TDemeCollection::polSitesInfo[0];
      sites.count = 0;
      for (int j = 0; j < n; ++j) {
        TPolymSiteInfo site;
        site.position = j;
        site.dataType = DNA;
        site.baseOrder = static_cast<unsigned char>((j * 5) % kNumLetterRows);
        sites.Add(site);
      }
      auto stateOf = [](int i, int j, int d) { return (j * 7 + i + 3 * d + j / 5) % 4; };
      std::string expected;
      for (int d = 0; d < 2; ++d) {
        TLocusAsShortIntArray* locus = nullptr;
        if (cells == kTwo) {
          TTipStates tips;
          tips.reset(2, {0, 0});
          tips.reserve(n, true);
          EXPECT_TRUE(tips.packed);
          tips.zeroColumns(0, n);
          tips.columns = n;
          for (int i = 0; i < 2; ++i)
            for (int j = 0; j < n; ++j) tips.set(i, j, static_cast<short>(stateOf(i, j, d)));
          locus = tips.takeRows(0, 2);
          EXPECT_NE(locus->packedGenes, nullptr);
        } else if (cells == kEight) {
          locus = new TLocusAsShortIntArray(2, n, arena, true);
        } else {
          locus = new TLocusAsShortIntArray(2, n);
        }
        ASSERT_EQ(locus->numGenes, 2);
        expected += "\t\tSampleName=\"Sample " + std::to_string(d + 1) +
                    "\"\n\t\tSampleSize=2\n\t\tSampleData= {\n";
        for (int i = 0; i < 2; ++i) {
          expected += std::to_string(d + 1) + "_" + std::to_string(i + 1) + "\t1\t";
          for (int j = 0; j < n; ++j) {
            const int state = stateOf(i, j, d);
            if (cells == kEight)
              locus->narrowGenes[i][j] = static_cast<signed char>(state);
            else if (cells == kSixteen)
              locus->genes[i][j] = static_cast<short>(state);
            expected += letter(sites.data[j], state);
          }
          expected += "\n";
        }
        expected += "\n}\n";
        m.dc.demes[d].loci.Add(locus);
      }
      EXPECT_EQ(rows(0), expected) << n << " sites, cells " << cells;
    }
  }
  m.dc.flushLoci();
}

// Rows kept in 2-bit cells give every writer that reads the demes'
// matrices the text of the same rows in 16-bit cells: the sample blocks
// (haploid, genotypic, with every site, DNA as SNPs), the genotype table and
// the temporary site files.
TEST_F(KorvanelRows, TwoBitRowsWriteAsTheSameRowsInSixteenBits) {
  m.dc.narrowLoci = true;
  // Ten sites, hits on every branch, transversions too: states 0 to 3 over
  // two whole bytes of cells and a last byte of two.
  for (int j = 0; j < 10; ++j) dnaSite(j, 0.0004 + 0.0013 * j, j % 3 == 0 ? 1.0 : 0.0);
  endChromosome();
  m.dc.numPolSites = 10;
  ASSERT_NE(m.dc.demes[0].loci.data[0]->packedGenes, nullptr);
  ASSERT_NE(m.dc.demes[1].loci.data[0]->packedGenes, nullptr);
  auto texts = [&] {
    std::vector<std::string> out;
    TSimSettings::printAllSites = false;
    OUTPUT_DNA_AS_SNP = false;
    out.push_back(rows(0));
    out.push_back(rows(1));
    TSimSettings::printAllSites = true;
    out.push_back(rows(0));
    OUTPUT_DNA_AS_SNP = true;
    out.push_back(rows(0));
    TSimSettings::printAllSites = false;
    out.push_back(rows(1));
    OUTPUT_DNA_AS_SNP = false;
    for (int genotypic : {0, 1}) {
      std::ostringstream table;
      m.dc.writeGenotypeTable(table, genotypic, s);
      out.push_back(table.str());
    }
    return out;
  };
  // The spill of the matrices to the temporary site files, as their texts.
  auto spill = [&] {
    EXPECT_EQ(m.dc.writeStoredLociToTempFiles(), 1);
    std::vector<std::string> out;
    for (int d = 1; d <= 2; ++d)
      for (int copy = 1; copy <= 2; ++copy) out.push_back(tempFile(d, copy));
    m.dc.removeTempFiles();
    return out;
  };
  std::vector<std::unique_ptr<TLocusAsShortIntArray>> wide;
  for (int d = 0; d < 2; ++d) {
    wide.emplace_back(new TLocusAsShortIntArray());
    *wide.back() = *m.dc.demes[d].loci.data[0];
    ASSERT_NE(wide.back()->genes, nullptr);
  }
  const std::vector<std::string> packed = texts();
  // Derived states of both pairs, so that the comparison sees them.
  EXPECT_NE(packed[0].find_first_of("CT"), std::string::npos) << packed[0];
  EXPECT_NE(packed[0].find('G'), std::string::npos) << packed[0];
  const std::vector<std::string> packedFiles = spill();
  EXPECT_EQ(m.dc.demes[0].loci.count, 0);
  for (int d = 0; d < 2; ++d) m.dc.demes[d].loci.Add(wide[static_cast<size_t>(d)].release());
  const std::vector<std::string> unpacked = texts();
  ASSERT_EQ(packed.size(), unpacked.size());
  for (size_t k = 0; k < packed.size(); ++k) EXPECT_EQ(packed[k], unpacked[k]) << "text " << k;
  EXPECT_EQ(packedFiles, spill());
  EXPECT_EQ(packedFiles[0].size(), 10u);
}

// A temporary site file that cannot be read fails the output with a
// message naming it, instead of leaving the deme's rows out.
TEST_F(KorvanelRows, MissingTemporaryFileFailsTheOutput) {
  TSimSettings::numPolSitesToKeepInMemory = 1;
  twoSites();  // the second site spills the first, the end of the chromosome the second
  ASSERT_EQ(std::remove("out/garbage0/Ind_2_1.tmp"), 0);
  brmtest::CaptureErr err;
  std::ostringstream os;
  EXPECT_EQ(m.dc.writeLociToKorvanelFileFromTempFiles(os, DNA, 0, s), 0);
  EXPECT_TRUE(m.dc.siteDataFailed);
  EXPECT_NE(err.text.str().find("out/garbage0/Ind_2_1.tmp"), std::string::npos) << err.text.str();
  m.dc.removeTempFiles();
}

}  // namespace

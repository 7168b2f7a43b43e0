// Parameter-file reader: what a file sets in the settings, and the refusal of
// files that would crash or corrupt the model.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace {

using brmtest::CaptureErr;

// Builds a parameter file from its sections.
struct ParText {
  // By default the file describes one deme of 1000 genes with a sample of 10, no growth and no
  // migration matrices. It has no events and one chromosome structure (loci "1 0") that holds one
  // DNA block.
  std::vector<std::string> sizes{"1000"};
  std::vector<std::string> samples{"10"};
  std::vector<std::string> growth{"0"};
  std::string matrices = "0";
  std::vector<std::string> events;
  std::string loci = "1 0";
  std::vector<std::vector<std::string>> structures{{"DNA 100 0 1e-7 0.33"}};

  std::string text() const {
    std::ostringstream o;
    o << "//title\n" << sizes.size() << "\n//sizes\n";
    for (auto& l : sizes) o << l << "\n";
    o << "//samples\n";
    for (auto& l : samples) o << l << "\n";
    o << "//growth\n";
    for (auto& l : growth) o << l << "\n";
    o << "//matrices\n" << matrices << "\n";
    // The event count line is written even when there are no events, and it then reads "0
    // historical events".
    o << "//events\n" << events.size() << " historical events\n";
    for (auto& l : events) o << l << "\n";
    o << "//loci\n" << loci << "\n";
    for (auto& st : structures) {
      o << "//per chromosome: blocks\n" << st.size() << "\n//per block\n";
      for (auto& b : st) o << b << "\n";
    }
    return o.str();
  }
};

class ReadParFile : public ::testing::Test {
 protected:
  // readInputFile sets static settings, so the flags that steer it are reset before each test.
  // TearDown frees sfsPools, which each read can allocate.
  void SetUp() override {
    savedConsole = consoleOutput;
    consoleOutput = false;
    TSimSettings::compDAF = false;
    TSimSettings::compMAF = false;
    TSimSettings::isPopGrowthInParFile = false;
    TDemeCollection::isInbreeding = false;
  }
  void TearDown() override {
    consoleOutput = savedConsole;
    TSimSettings::compDAF = false;
    TSimSettings::compMAF = false;
    delete[] TSimSettings::sfsPools;
    TSimSettings::sfsPools = nullptr;
  }
  // Returns readInputFile's result: 1 when the file is read, 0 when it is refused. stderr is
  // captured for the whole read, and err receives it when asked for.
  int read(TSimSettings& s, const std::string& text, std::string* err = nullptr,
           bool newStructures = true) {
    CaptureErr cap;
    std::istringstream in(text);
    int r = s.readInputFile(in, newStructures, 0, false);
    if (err) *err = cap.text.str();
    return r;
  }
  // Each case's edit of the default file is refused with its message.
  template <class Cases>
  void expectEachRefused(Cases const& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ParText p;
      c.edit(p);
      TSimSettings s;
      std::string err;
      EXPECT_EQ(read(s, p.text(), &err), 0);
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
  bool savedConsole = true;
};

// "2000.9" is cut to 2000 genes. Samples of 10, 0 and 5 give a total of 15. The deme without a
// sample gets pool -1, and the sampled demes are numbered 0 and 1 in order. A single non-zero
// growth rate is enough to set isPopGrowthInParFile.
TEST_F(ReadParFile, DemesSamplesAndPoolsOfAThreeDemeModel) {
  ParText p;
  p.sizes = {"1000", "2000.9", "500"};
  p.samples = {"10", "0", "5 500"};
  p.growth = {"0", "0.001", "0"};
  TSimSettings s;
  std::string err;
  ASSERT_EQ(read(s, p.text(), &err), 1) << err;
  EXPECT_EQ(s.numDemes, 3);
  ASSERT_EQ(s.demeSizes.count, 3);
  EXPECT_EQ(s.demeSizes.data[1], 2000);
  EXPECT_EQ(s.totalSampleSize, 15);
  EXPECT_EQ(TSimSettings::sfsPools[0], 0);
  EXPECT_EQ(TSimSettings::sfsPools[1], -1);
  EXPECT_EQ(TSimSettings::sfsPools[2], 1);
  EXPECT_DOUBLE_EQ(s.sampleAges.data[2], 500);
  EXPECT_DOUBLE_EQ(s.inbreedingCoefs.data[2], 0);
  EXPECT_TRUE(TSimSettings::isPopGrowthInParFile);
  EXPECT_FALSE(TDemeCollection::isInbreeding);
  // The ancient sample is a sampling event at 500 generations.
  ASSERT_EQ(s.numEvents, 1);
  EXPECT_TRUE(s.events.data[0].activateSample);
  EXPECT_EQ(s.events.data[0].time, 500);
  EXPECT_EQ(s.events.data[0].source, 2);
  EXPECT_EQ(s.events.data[0].sink, 2);
  EXPECT_DOUBLE_EQ(s.events.data[0].newSize, 1.0);
  EXPECT_EQ(s.demes.numEvents, 1);
}

// "sfspool N", in either case, places that deme in pool N, but only when the deme has a sample:
// deme 2 names pool 0 yet gets -1. The age 0 on deme 0's sample line adds no event, and its
// inbreeding coefficient of 0.1 sets isInbreeding.
TEST_F(ReadParFile, InbreedingWithoutAgeAndPoolsFromSizeLines) {
  ParText p;
  p.sizes = {"1000 sfspool 2", "1000", "1000 SFSPOOL 0"};
  p.samples = {"20 0 0.1", "5", "0"};
  p.growth = {"0", "0", "0"};
  TSimSettings s;
  ASSERT_EQ(read(s, p.text()), 1);
  EXPECT_EQ(s.numEvents, 0);
  EXPECT_TRUE(TDemeCollection::isInbreeding);
  EXPECT_TRUE(TSimSettings::foundSFSPool);
  EXPECT_EQ(s.demeSizes.data[0], 1000);
  EXPECT_EQ(TSimSettings::sfsPools[0], 2);
  EXPECT_EQ(TSimSettings::sfsPools[1], -1);  // no "sfspool" on its line
  EXPECT_EQ(TSimSettings::sfsPools[2], -1);  // no sample
}

// The stored rates are the file's rates times a million: 0.0001 gives 100, 0.0002 gives 200 and
// 0.5 gives 500000. The event's last field, 1, selects matrix 1.
TEST_F(ReadParFile, MigrationMatricesAreScaledAndCounted) {
  ParText p;
  p.sizes = {"100", "100"};
  p.samples = {"2", "2"};
  p.growth = {"0", "0"};
  p.matrices = "2\n//m0\n0 0.0001\n0.0002 0\n//m1\n0 0\n0.5 0";
  p.events = {"100 0 1 1 1 0 1"};
  TSimSettings s;
  std::string err;
  ASSERT_EQ(read(s, p.text(), &err), 1) << err;
  EXPECT_EQ(TSimSettings::numMigMat, 2);
  ASSERT_EQ(s.migrationMatrices.count, 2);
  EXPECT_DOUBLE_EQ(s.migrationMatrices.data[0].rows[0][1], 100);
  EXPECT_DOUBLE_EQ(s.migrationMatrices.data[0].rows[1][0], 200);
  EXPECT_DOUBLE_EQ(s.migrationMatrices.data[1].rows[1][0], 500000);
  EXPECT_EQ(s.events.data[0].newMigrMat, 1);

  // A file with no matrices still leaves one 1×1 zero matrix, while numMigMat stays 0.
  ParText none;
  TSimSettings t;
  ASSERT_EQ(read(t, none.text()), 1);
  EXPECT_EQ(TSimSettings::numMigMat, 0);
  ASSERT_EQ(t.migrationMatrices.count, 1);
  EXPECT_EQ(t.migrationMatrices.data[0].size, 1);
  EXPECT_DOUBLE_EQ(t.migrationMatrices.data[0].rows[0][0], 0);
}

// Events are ordered by time. At the same time of 300, deme 0's sampling event comes before the
// historical event, so the order is: event at 100, sampling at 300, event at 300.
TEST_F(ReadParFile, SamplingEventsGoBeforeHistoricalEventsOfTheSameTime) {
  ParText p;
  p.sizes = {"100", "100"};
  p.samples = {"2 300", "2"};
  p.growth = {"0", "0"};
  p.events = {"300 1 0 1 1 0 0", "100 0 1 0 2 keep keep"};
  TSimSettings s;
  ASSERT_EQ(read(s, p.text()), 1);
  ASSERT_EQ(s.numEvents, 3);
  EXPECT_EQ(s.events.data[0].time, 100);
  EXPECT_TRUE(s.events.data[1].activateSample);
  EXPECT_EQ(s.events.data[2].time, 300);
  EXPECT_FALSE(s.events.data[2].activateSample);
}

// The data-type keyword is read in any case ("dna"). A DNA block without a transition rate gets
// 0.33, and a MICROSAT block without one gets 0.333. "RFLP 4" gives only the marker count and
// takes the recombination and mutation rates of the line before it.
TEST_F(ReadParFile, BlockLinesTypesDefaultsAndCarriedFields) {
  ParText p;
  p.structures = {{"dna 100 0.0001 1e-7", "DNA 10 0.0001 1e-7 0.5", "MICROSAT 5 0 0.0005 0 1",
                   "MICROSAT 5 0 0.0005 0.2 10", "RFLP 3 0.01 0.001", "RFLP 4",
                   "STANDARD 2 0 0.01"}};
  TSimSettings s;
  std::string err;
  ASSERT_EQ(read(s, p.text(), &err), 1) << err;
  ASSERT_EQ(s.numBlocks[0], 7);
  const TBlock* b = s.blocks[0].data;
  EXPECT_EQ(b[0].dataType, DNA);
  EXPECT_DOUBLE_EQ(b[0].transitionRate, 0.33);
  EXPECT_DOUBLE_EQ(b[1].transitionRate, 0.5);
  EXPECT_EQ(b[2].dataType, MICROSAT);
  EXPECT_EQ(b[2].rangeConstraint, 0);
  EXPECT_DOUBLE_EQ(b[2].transitionRate, 0.333);
  EXPECT_DOUBLE_EQ(b[3].geomParam, 0.2);
  EXPECT_EQ(b[3].rangeConstraint, 10);
  EXPECT_DOUBLE_EQ(b[5].recRate, 0.01);  // carried from the line before
  EXPECT_DOUBLE_EQ(b[5].mutRate, 0.001);
  EXPECT_EQ(b[5].numMarkers, 4);
  EXPECT_DOUBLE_EQ(b[5].geomParam, 0);
  EXPECT_EQ(b[6].dataType, STANDARD);
  // Markers are numbered across the blocks of a structure: the first block holds 0–99, so the
  // second holds 100–109. prevBlockRecRate is the rate of the block before it. The total is
  // 100+10+5+5+3+4+2 = 129 sites.
  EXPECT_EQ(b[1].firstMarker, 100);
  EXPECT_EQ(b[1].lastMarker, 109);
  EXPECT_DOUBLE_EQ(b[1].prevBlockRecRate, 0.0001);
  EXPECT_EQ(s.numSitesPerStructure[0], 129);
  // The structure's dataType is the last block's type (STANDARD), the structure is flagged as
  // mixed, and isDNA is set because some block is DNA.
  EXPECT_EQ(s.dataType, STANDARD);
  EXPECT_TRUE(s.mixedDataTypes[0]);
  EXPECT_TRUE(TSimSettings::isDNA);
}

// The total is 9 gaps inside the 10-marker block at 0.01, one gap between the blocks at 0.01 (the
// first block's rate), and 19 gaps at 0.02, which makes 0.48.
TEST_F(ReadParFile, TotalRecombinationRateCountsTheGapsBetweenBlocks) {
  ParText p;
  p.structures = {{"STANDARD 10 0.01 0", "STANDARD 20 0.02 0"}};
  TSimSettings s;
  ASSERT_EQ(read(s, p.text()), 1);
  EXPECT_NEAR(s.totRecRatePerStructure[0], 9 * 0.01 + 0.01 + 19 * 0.02, 1e-12);
  EXPECT_FALSE(s.mixedDataTypes[0]);

  // A one-marker block has no gap, so its rate of 0.5 adds nothing to the total.
  ParText one;
  one.structures = {{"DNA 1 0.5 1e-7"}};
  TSimSettings t;
  ASSERT_EQ(read(t, one.text()), 1);
  EXPECT_DOUBLE_EQ(t.totRecRatePerStructure[0], 0);
}

// "5 1" announces 5 different structures, each with its own block lines. The fifth has 50 sites.
TEST_F(ReadParFile, OneOrManyChromosomeStructures) {
  ParText p;
  p.loci = "5 1";
  p.structures.clear();
  for (int i = 1; i <= 5; ++i)
    p.structures.push_back({"DNA " + std::to_string(i * 10) + " 0 1e-7"});
  TSimSettings s;
  ASSERT_EQ(read(s, p.text()), 1);
  EXPECT_EQ(s.numChromStructures, 5);
  EXPECT_EQ(s.numSitesPerStructure[4], 50);

  // "5" alone gives 5 loci that share one structure, with differentChromStructures 0.
  ParText shared;
  shared.loci = "5";
  TSimSettings t;
  ASSERT_EQ(read(t, shared.text()), 1);
  EXPECT_EQ(t.numLoci, 5);
  EXPECT_EQ(t.differentChromStructures, 0);
  EXPECT_EQ(t.numChromStructures, 1);
}

// Without a spectrum asked for, a FREQ block is refused. With compDAF set, the same text reads,
// and OUTEXP sets isOutExpSFS.
TEST_F(ReadParFile, FreqBlocksNeedASpectrumOption) {
  ParText p;
  p.structures = {{"FREQ 1 0 2e-9 OUTEXP"}};
  TSimSettings s;
  std::string err;
  EXPECT_EQ(read(s, p.text(), &err), 0);
  EXPECT_NE(err.find("FREQ data type is meaningless"), std::string::npos) << err;

  TSimSettings::compDAF = true;
  TSimSettings t;
  ASSERT_EQ(read(t, p.text(), &err), 1) << err;
  EXPECT_EQ(t.dataType, FREQ);
  EXPECT_TRUE(t.isOutExpSFS);
}

// Words the reader takes as keywords stay taken, and other words at the end
// of deme-size and FREQ lines stay free text; only near misses and keywords
// where they are not taken are refused.
TEST_F(ReadParFile, KeywordsTakenStayTakenAndNearMissesAreRefused) {
  // Free words after a deme size ("haploid genes") leave the deme out of any named pool. "keeping"
  // and "nomigration" in the last two event fields are taken as the keep and nomig keywords.
  // "outexp_spectrum of the model" is taken as OUTEXP.
  TSimSettings::compDAF = true;
  {
    ParText p;
    p.sizes = {"1000 haploid genes", "1000 SFSPOOL 0"};
    p.samples = {"10", "10"};
    p.growth = {"0", "0"};
    p.events = {"100 1 0 1 1 keeping nomigration"};
    p.structures = {{"FREQ 1 0 2e-9 outexp_spectrum of the model"}};
    TSimSettings s;
    std::string err;
    ASSERT_EQ(read(s, p.text(), &err), 1) << err;
    EXPECT_EQ(TSimSettings::sfsPools[0], -1);
    EXPECT_EQ(TSimSettings::sfsPools[1], 0);
    EXPECT_TRUE(s.events.data[0].keepGrowth);
    EXPECT_TRUE(s.events.data[0].noMigr);
    EXPECT_TRUE(s.isOutExpSFS);
  }
  struct Refused {
    const char* name;
    void (*edit)(ParText&);
    const char* message;
  };
  // Each refusal names its line of the generated file and what stands there. Near misses of a
  // keyword, and keywords outside the field where they are taken, are refused rather than read as
  // free text.
  const std::vector<Refused> cases = {
      {"sfspool a letter short", [](ParText& p) { p.sizes = {"1000 sfspol 0"}; },
       "line 4: the size line of deme 0: \"sfspol\" is not a keyword"},
      {"sfspool letters swapped", [](ParText& p) { p.sizes = {"1000 SPFSPOOL 0"}; },
       "line 4: the size line of deme 0: \"SPFSPOOL\""},
      {"OUTEXP misspelt", [](ParText& p) { p.structures = {{"FREQ 1 0 2e-9 OUTXEP"}}; },
       "line 18: block 1 of chromosome structure 1: \"OUTXEP\" is not a keyword"},
      {"OUTEXP after a comment word",
       [](ParText& p) { p.structures = {{"FREQ 1 0 2e-9 spectrum OUTEXP"}}; },
       "\"OUTEXP\" is taken as the keyword \"OUTEXP\" only right after the mutation rate"},
      {"FREQ mutation rate 0", [](ParText& p) { p.structures = {{"FREQ 1 0 0 OUTEXP"}}; },
       "line 18: block 1 of chromosome structure 1: a FREQ block needs a mutation rate above 0"},
      {"keep misspelt", [](ParText& p) { p.events = {"100 0 0 0 1 kepe 0"}; },
       "line 13: historical event 1: the new growth rate \"kepe\" is neither a number nor a "
       "keyword"},
      {"nomig misspelt", [](ParText& p) { p.events = {"100 0 0 0 1 0 nomgi"}; },
       "the words allowed there: \"keep\" or \"nomig\""},
      {"nomig as growth rate", [](ParText& p) { p.events = {"100 0 0 0 1 nomig"}; },
       "line 13: historical event 1: \"nomig\" stands in field 6, where it is not taken"},
      {"nomig after the fields", [](ParText& p) { p.events = {"100 0 0 0 1 0 0 NoMig"}; },
       "line 13: historical event 1: \"NoMig\" stands in field 8"},
      {"inbreeding and recombination",
       [](ParText& p) {
         // An inbred deme together with a structure that recombines is refused, and the refusal
         // cites the sample line.
         p.samples = {"10 0 0.1"};
         p.structures = {{"DNA 100 1e-8 1e-7"}};
       },
       "line 6: deme 0 has an inbreeding coefficient of 0.1, but chromosome structure 1 "
       "recombines"},
      {"extra sample line", [](ParText& p) { p.samples = {"10", "10 0 0"}; },
       "line 7: one sample line too many: the file has 1 deme (line 2), and \"10 0 0\" stands where"},
  };
  expectEachRefused(cases);
}

// Dropping the final newline must not lose the block line, which is the last line of the file.
TEST_F(ReadParFile, LastLineWithoutLineEndStillCounts) {
  ParText p;
  std::string text = p.text();
  ASSERT_EQ(text.back(), '\n');
  text.pop_back();
  TSimSettings s;
  std::string err;
  ASSERT_EQ(read(s, text, &err), 1) << err;
  EXPECT_EQ(s.blocks[0].data[0].numMarkers, 100);
}

// The demes count takes a comment as every other line does, glued to it or
// not; a line of a comment only is no count.
TEST_F(ReadParFile, CommentsAfterTheDemesCount) {
  // A comment after the count, marked with // or #, is accepted whether or not it is glued to the
  // number. Leading blanks and a trailing carriage return are accepted too. A line that starts
  // with a comment, or a count followed by letters, is refused.
  struct Row {
    const char* line;
    bool read;
  } const rows[] = {
      {"2", true},        {"2 // demes", true}, {"2//demes", true},  {"2#demes", true},
      {"2\t# two", true}, {"  2\r", true},      {"#2", false},       {"// 2", false},
      {"2x", false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.line);
    ParText p;
    // Every other section also carries comments in these styles, so only the count line varies
    // from row to row.
    p.sizes = {"1000", "2000 // deme 1"};
    p.samples = {"10#ten", "4"};
    p.growth = {"0", "0 // none"};
    std::string text = p.text();
    const std::string plain = "//title\n2\n";
    ASSERT_EQ(text.compare(0, plain.size(), plain), 0);
    // The first two lines, "//title" and the count "2", are replaced by the title and the row's
    // count line.
    text.replace(0, plain.size(), std::string("//title\n") + r.line + "\n");
    TSimSettings s;
    std::string err;
    ASSERT_EQ(read(s, text, &err), r.read ? 1 : 0) << err;
    if (r.read) {
      EXPECT_EQ(s.numDemes, 2);
      EXPECT_EQ(s.sampleSizes.data[0], 10);
      EXPECT_EQ(s.sampleSizes.data[1], 4);
    } else {
      EXPECT_NE(err.find("line 2: the number of demes"), std::string::npos) << err;
    }
  }
}

// The second read keeps the old structures (newStructures false) but has four demes. sfsPools must
// grow, or index 3 would lie past the one-deme array; all four demes are sampled, so the fourth is
// pool 3.
TEST_F(ReadParFile, ReReadWithMoreDemesResizesThePools) {
  ParText one;
  TSimSettings s;
  ASSERT_EQ(read(s, one.text()), 1);
  ParText four;
  four.sizes = {"10", "10", "10", "10"};
  four.samples = {"1", "2", "3", "4"};
  four.growth = {"0", "0", "0", "0"};
  ASSERT_EQ(read(s, four.text(), nullptr, false), 1);
  EXPECT_EQ(TSimSettings::sfsPools[3], 3);
}

// readParFileFromString parses parText again without new structures. It must reuse the same blocks
// array, and the 10 + 5 sites must be recounted.
TEST_F(ReadParFile, ReReadFromTextReusesTheStructures) {
  ParText p;
  p.structures = {{"DNA 10 0 1e-7", "RFLP 5"}};
  TSimSettings s;
  ASSERT_EQ(read(s, p.text()), 1);
  MY_TArrayAsVector<TBlock>* before = s.blocks;
  s.parText = p.text();
  CaptureErr cap;
  ASSERT_EQ(s.readParFileFromString(false, 0), 1);
  EXPECT_EQ(s.blocks, before);
  EXPECT_EQ(s.blocks[0].count, 2);
  EXPECT_EQ(s.numSitesPerStructure[0], 15);
}

// A stream that has already failed gives 0 and no message.
TEST_F(ReadParFile, AFailedStreamGivesZeroWithoutMessage) {
  TSimSettings s;
  std::istringstream in("");
  in.setstate(std::ios::failbit);
  CaptureErr cap;
  EXPECT_EQ(s.readInputFile(in, true, 0, false), 0);
  EXPECT_EQ(cap.text.str(), "");
}

// Files that must be refused, each with a fragment of its message.
struct BadFile {
  // Each bad file is built from an edit of the default text, or from raw text. An empty raw also
  // serves the "empty file" case, so that case is recognized by its name.
  const char* name;
  void (*edit)(ParText&);
  std::string raw;  // used instead of the edited text when not empty
  const char* message;
};

TEST_F(ReadParFile, MalformedFilesAreRefusedWithAMessage) {
  // Static, so that the edits of the table use it without a capture.
  static const ParText three = [] {
    ParText t;
    t.sizes = {"100", "100", "100"};
    t.samples = {"2", "2", "2"};
    t.growth = {"0", "0", "0"};
    return t;
  }();
  const std::string good = ParText().text();
  ParText twoEvents;
  twoEvents.events = {"10 0 0 0 1 0 0", "20 0 0 0 1 0 0"};
  std::string withEvents = twoEvents.text();
  // The second event line is removed while the count of 2 stays. "20 0 0 0 1 0 0\n" is 15
  // characters long.
  withEvents.erase(withEvents.find("20 0 0 0 1 0 0\n"), 15);
  // Bytes that are not text, including zeros, are kept by building the string with an explicit
  // length. Subtracting 1 from sizeof drops only the array's terminating zero.
  static const char garbage[] = "\x01\xff\x00\x7f\xfe garbage\n\x00\x00";
  const std::vector<BadFile> cases = {
      {"no demes", [](ParText&) {}, "//t\n0\n//sizes\n", "number of demes (0)"},
      {"negative demes", [](ParText&) {}, "//t\n-3\n//sizes\n", "number of demes (-3)"},
      {"unreadable demes", [](ParText&) {}, "//t\nabc\n", "number of demes cannot be read"},
      {"empty file", [](ParText&) {}, std::string(1, '\0').substr(0, 0), "number of demes"},
      {"ends after the title", [](ParText&) {}, "//title only\n",
       "ends before the number of demes"},
      {"ends in the deme sizes", [](ParText&) {}, "//t\n3\n//sizes\n100\n",
       "line 2: 3 demes are announced here, but only 1 deme-size line follows before the end of "
       "the file"},
      {"ends before the samples", [](ParText&) {}, "//t\n1\n//sizes\n100\n",
       "header of the sample sizes"},
      {"ends in the events", [](ParText&) {}, withEvents.substr(0, withEvents.find("//loci")),
       "2 historical events are announced here, but only 1 event line follows before the end"},
      {"ends before the block line", [](ParText&) {}, good.substr(0, good.rfind("DNA")),
       "1 linkage block is announced here, but no block line follows before the end of the file"},
      {"negative deme size", [](ParText& p) { p.sizes = {"-5"}; }, "", "size of deme 0"},
      {"infinite deme size", [](ParText& p) { p.sizes = {"1e999"}; }, "", "size of deme 0"},
      {"negative sample", [](ParText& p) { p.samples = {"-2"}; }, "", "sample size of deme 0"},
      {"negative age", [](ParText& p) { p.samples = {"2 -100"}; }, "", "sample age of deme 0"},
      {"infinite age", [](ParText& p) { p.samples = {"2 1e400"}; }, "", "sample age of deme 0"},
      {"infinite growth", [](ParText& p) { p.growth = {"1e999"}; }, "", "growth rate of deme 0"},
      {"negative matrices", [](ParText& p) { p.matrices = "-1"; }, "", "migration matrices (-1)"},
      {"negative migration rate",
       [](ParText& p) {
         p.sizes = {"10", "10"};
         p.samples = {"1", "1"};
         p.growth = {"0", "0"};
         p.matrices = "1\n//m\n0 -0.1\n0 0";
       },
       "", "migration matrix 0, row 0"},
      {"negative events", [](ParText&) {},
       [&] {
         std::string t = good;
         // The "0" of "0 historical events" becomes "-2".
         t.replace(t.find("0 historical events"), 1, "-2");
         return t;
       }(),
       "historical events (-2)"},
      {"event source missing",
       [](ParText& p) {
         p = three;
         p.events = {"100 5 0 1 1 0 0"};
       },
       "", "event no.1: source deme 5"},
      {"event sink missing",
       [](ParText& p) {
         p = three;
         p.events = {"100 0 -1 1 1 0 0"};
       },
       "", "event no.1: sink deme -1"},
      {"event matrix missing",
       [](ParText& p) {
         p = three;
         p.events = {"10 0 0 0 1 0 0", "100 0 1 1 1 0 2"};
       },
       "", "event no.2: migration matrix 2"},
      {"bottleneck intensity 0", [](ParText& p) { p.events = {"100 0 0 0 0 0 0 instbot"}; }, "",
       "intensity of the instantaneous bottleneck"},
      {"bottleneck between demes",
       [](ParText& p) {
         p = three;
         p.events = {"100 0 1 0 0.5 0 0 instbot"};
       },
       "", "line 19: event no.1 (instantaneous bottleneck): source (0) and sink (1) are "
           "different"},
      {"bottleneck and recombination",
       [](ParText& p) {
         p.events = {"100 0 0 0 0.5 0 0 instbot"};
         p.structures = {{"DNA 100 0.001 1e-7"}};
       },
       "", "Instantaneous bottlenecks  are not allowed in presence of recombination"},
      {"negative loci", [](ParText& p) { p.loci = "-5 1"; }, "", "number of loci (-5)"},
      {"announced structures missing", [](ParText& p) { p.loci = "2000000000 1"; }, "",
       "chromosome structures it announces"},
      {"no block", [](ParText& p) { p.structures = {{}}; }, "",
       "must have at least one linkage block (0 given)"},
      {"no keyword", [](ParText& p) { p.structures = {{"SEQ 100 0 1e-7"}}; }, "",
       "names no data type"},
      {"SNP keyword", [](ParText& p) { p.structures = {{"SNP 100 0 1e-7"}}; }, "",
       "SNP data type is not supported since ver 2.7."},
      {"no markers", [](ParText& p) { p.structures = {{"DNA 0 0 1e-7"}}; }, "",
       "number of markers must be at least 1"},
      {"negative mutation rate", [](ParText& p) { p.structures = {{"DNA 10 0 -1e-7"}}; }, "",
       "the mutation rate (-1e-07) must lie between 0 and 1"},
      {"infinite recombination", [](ParText& p) { p.structures = {{"RFLP 10 1e999 1e-7"}}; }, "",
       "\"1e999\" is too large: the largest number taken there is 1.79769313486232e+308"},
      {"pool out of range", [](ParText& p) { p.sizes = {"100 sfspool 7"}; }, "",
       "SFS pool of deme 0"},
      {"binary garbage", [](ParText&) {}, std::string(garbage, sizeof garbage - 1),
       "number of demes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParText p;
    c.edit(p);
    // The edited text is used unless raw text is given. "empty file" is the one case that uses an
    // empty raw.
    std::string text = c.raw.empty() && std::string(c.name) != "empty file" ? p.text() : c.raw;
    TSimSettings s;
    std::string err;
    EXPECT_EQ(read(s, text, &err), 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Models that read but mean nothing, or mean less than written: each is
// refused at its line; the forms that mean what they say still read.
TEST_F(ReadParFile, ModelsThatMeanNothingAreRefusedAtTheirLine) {
  // The second deme has size 0 and no sample, so a pulse of migrants into it needs an earlier
  // event that revives it.
  static const auto twoDemesSecondEmpty = [](ParText& p) {
    p.sizes = {"1000", "0"};
    p.samples = {"10", "0"};
    p.growth = {"0", "0"};
  };
  // FREQ blocks and pool checks need a spectrum. compDAF stays set for the later refusal cases,
  // and TearDown clears it.
  static const auto spectra = [] { TSimSettings::compDAF = true; };
  const std::vector<BadFile> cases = {
      {"deme size below one gene", [](ParText& p) { p.sizes = {"0.5"}; }, "",
       "line 4: the size of deme 0 (0.5) is below one gene copy"},
      {"inbreeding of an odd sample", [](ParText& p) { p.samples = {"9 0 0.5"}; }, "",
       "line 6: deme 0 has an inbreeding coefficient of 0.5 and an odd sample of 9 genes"},
      {"fourth field of a sample line", [](ParText& p) { p.samples = {"10 0 0.5 3"}; }, "",
       "line 6: the sample line of deme 0 holds a fourth field, \"3\""},
      {"number after the transition rate", [](ParText& p) { p.structures = {{"DNA 100 0 1e-7 0.33 5"}}; },
       "", "line 18: block 1 of chromosome structure 1: the number \"5\" follows the last field"},
      {"number after the rates of RFLP", [](ParText& p) { p.structures = {{"RFLP 10 0 1e-7 0.2"}}; },
       "", "line 18: block 1 of chromosome structure 1: the number \"0.2\" follows the last field"},
      {"number after the range of MICROSAT",
       [](ParText& p) { p.structures = {{"MICROSAT 10 0 1e-4 0 0 7"}}; }, "",
       "the number \"7\" follows the last field"},
      {"number after OUTEXP",
       [](ParText& p) {
         spectra();
         p.structures = {{"FREQ 1 0 1e-5 OUTEXP 3"}};
       },
       "", "line 18: block 1 of chromosome structure 1: the number \"3\" follows the last field"},
      {"FREQ then DNA in one structure",
       [](ParText& p) {
         spectra();
         p.structures = {{"FREQ 1 0 1e-5", "DNA 100 0 1e-7"}};
       },
       "", "line 19: a FREQ block and a DNA block (lines 18 and 19) are in one file"},
      {"DNA then FREQ in one structure",
       [](ParText& p) {
         spectra();
         p.structures = {{"DNA 100 0 1e-7", "FREQ 1 0 1e-5 OUTEXP"}};
       },
       "", "line 19: a FREQ block and a DNA block (lines 18 and 19) are in one file"},
      {"FREQ structure and DNA structure",
       [](ParText& p) {
         spectra();
         p.loci = "2 1";
         p.structures = {{"FREQ 1 0 1e-5"}, {"DNA 100 0 1e-7"}};
       },
       "", "line 22: a FREQ block and a DNA block (lines 18 and 22) are in one file"},
      {"instbot and absoluteResize", [](ParText& p) { p.events = {"100 0 0 0 2 0 0 instbot absoluteResize"}; },
       "", "line 13: event no.1: \"instbot\" and \"absoluteResize\" cannot be on one event"},
      {"absolute size below one gene",
       [](ParText& p) { p.events = {"100 0 0 0 0.5 0 0 absoluteResize"}; }, "",
       "line 13: event no.1: the new absolute size (0.5) is below one gene copy"},
      {"pulse into a deme without size",
       [](ParText& p) {
         // Deme 1 has no size at generation 100, so the pulse is refused at the event line, which
         // is the 16th line with two demes.
         twoDemesSecondEmpty(p);
         p.events = {"100 0 1 0.5 1000 0 0 absoluteResize"};
       },
       "", "line 16: historical event 1 sends migrants from deme 0 into deme 1 at generation 100, "
           "but deme 1 has no size then"},
      {"pulse into a deme ended before",
       [](ParText& p) {
         // Deme 1 starts with 1000 genes but the event at 50 sets its size to 0, so a pulse into
         // it at 100 is refused.
         twoDemesSecondEmpty(p);
         p.sizes = {"1000", "1000"};
         p.events = {"50 1 1 0 0 0 0", "100 0 1 1 1 0 0"};
       },
       "", "line 17: historical event 2 sends migrants from deme 0 into deme 1 at generation 100"},
      {"pulse before the revival of its time",
       [](ParText& p) {
         twoDemesSecondEmpty(p);
         // The revival shares the pulse's time but is listed after it, so the pulse is checked
         // first and refused. The fine case that lists the revival first reads.
         p.events = {"100 0 1 0.5 1 0 0", "100 1 1 0 1000 0 0 absoluteResize"};
       },
       "", "line 16: historical event 1 sends migrants"},
      {"gap in the SFS pools",
       [](ParText& p) {
         // With spectra asked for, pools must run without a gap over the sampled demes. Pools 0
         // and 2 leave out pool 1, which belongs only to the unsampled deme 2.
         spectra();
         p.sizes = {"1000 sfspool 0", "1000 sfspool 2", "1000 sfspool 1"};
         p.samples = {"4", "4", "0"};
         p.growth = {"0", "0", "0"};
       },
       "", "line 5: the SFS pools of the sampled demes leave out pool 1: deme 1 is in pool 2"},
  };
  expectEachRefused(cases);

  // Each of these nearby forms must read. The fine loop clears compDAF before each edit, so a
  // spectrum is on only where the edit asks for one.
  const std::vector<std::pair<const char*, void (*)(ParText&)>> fine = {
      {"inbreeding of an even sample", [](ParText& p) { p.samples = {"10 0 0.5"}; }},
      {"odd sample without inbreeding", [](ParText& p) { p.samples = {"9 0 0"}; }},
      {"words after the block fields", [](ParText& p) { p.structures = {{"DNA 100 0 1e-7 0.33 note"}}; }},
      {"deme size 0 revived, then migrants",
       [](ParText& p) {
         twoDemesSecondEmpty(p);
         p.events = {"100 1 1 0 1000 0 0 absoluteResize", "100 0 1 0.5 1 0 0"};
       }},
      {"migration matrix into a deme revived later",
       [](ParText& p) {
         twoDemesSecondEmpty(p);
         // A matrix that sends migrants into a deme of size 0 is accepted as long as an event
         // revives that deme later.
         p.matrices = "1\n//m\n0 0.001\n0.001 0";
         p.events = {"100 1 1 0 1000 0 0 absoluteResize"};
       }},
      {"gap in the pools without spectra",
       [](ParText& p) {
         // The same pool gap as above reads when no spectrum is asked for.
         p.sizes = {"1000 sfspool 0", "1000 sfspool 2", "1000 sfspool 1"};
         p.samples = {"4", "4", "0"};
         p.growth = {"0", "0", "0"};
       }},
      {"FREQ blocks only",
       [](ParText& p) {
         spectra();
         p.structures = {{"FREQ 1 0 1e-5 OUTEXP", "FREQ 1 0 1e-5"}};
       }},
  };
  for (const auto& f : fine) {
    SCOPED_TRACE(f.first);
    TSimSettings::compDAF = false;
    ParText p;
    f.second(p);
    TSimSettings s;
    std::string err;
    EXPECT_EQ(read(s, p.text(), &err), 1) << err;
  }
}

// Values that read as numbers but mean nothing for the model: each refusal
// names the line and the value.
TEST_F(ReadParFile, MeaninglessValuesAreRefusedNamingTheLine) {
  // Builds two demes of 10 genes with one migration matrix. row0 is the first row, which the file
  // holds on its 15th line.
  static const auto twoDemes = [](ParText& p, const std::string& row0) {
    p.sizes = {"10", "10"};
    p.samples = {"1", "1"};
    p.growth = {"0", "0"};
    p.matrices = "1\n//m\n" + row0 + "\n0.001 0";
  };
  const std::vector<BadFile> cases = {
      {"misspelt event word", [](ParText& p) { p.events = {"100 0 0 0 2 0 0 absoluteResise"}; }, "",
       "line 13: historical event 1: \"absoluteResise\" is not a word of an event line"},
      {"negative event time", [](ParText& p) { p.events = {"-100 0 0 0 1 0 0"}; }, "",
       "line 13: historical event 1: the time (-100) must be"},
      {"event time nan", [](ParText& p) { p.events = {"nan 0 0 0 1 0 0"}; }, "",
       "line 13: historical event 1: the time: \"nan\" is not a number"},
      {"migrants above 1", [](ParText& p) { p.events = {"100 0 0 1.5 1 0 0"}; }, "",
       "line 13: historical event 1: the migrants (1.5) are a fraction"},
      {"migrants 5", [](ParText& p) { p.events = {"100 0 0 5 1 0 0"}; }, "",
       "historical event 1: the migrants (5)"},
      {"inbreeding above 1", [](ParText& p) { p.samples = {"10 0 2"}; }, "",
       "line 6: the inbreeding coefficient of deme 0 (2) must lie between 0 and 1"},
      {"negative inbreeding", [](ParText& p) { p.samples = {"10 0 -1"}; }, "",
       "line 6: the inbreeding coefficient of deme 0 (-1)"},
      {"keyword with a letter more", [](ParText& p) { p.structures = {{"DNAA 100 0 1e-7"}}; }, "",
       "line 18: block 1 of chromosome structure 1 names no data type"},
      {"matrix row too long", [](ParText& p) { twoDemes(p, "0 0.001 0.5"); }, "",
       "line 15: migration matrix 0, row 0 holds more than the 2 rates of the 2 demes: \"0.5\""},
      {"migration rate above 1", [](ParText& p) { twoDemes(p, "0 1.5"); }, "",
       "line 15: migration matrix 0, row 0: the rate to deme 1 (1.5) must lie between 0 and 1"},
      {"mutation rate above 1", [](ParText& p) { p.structures = {{"DNA 100 0 1.5"}}; }, "",
       "line 18: block 1 of chromosome structure 1: the mutation rate (1.5) must lie between"},
      {"recombination rate above 1", [](ParText& p) { p.structures = {{"DNA 100 2 1e-7"}}; }, "",
       "line 18: block 1 of chromosome structure 1: the recombination rate (2) must lie"},
      {"recombination rate of unlinked markers",
       [](ParText& p) { p.structures = {{"MICROSAT 267 0.6 1e-4"}}; }, "",
       "line 18: block 1 of chromosome structure 1: the recombination rate (0.6) must lie between "
       "0 and 0.5 per generation: at 0.5 adjacent markers are already unlinked"},
      {"transition rate above 1",
       [](ParText& p) { p.structures = {{"DNA 100 0 1e-7 1.33"}}; }, "",
       "line 18: block 1 of chromosome structure 1: the transition rate (1.33) is a proportion of "
       "the mutations and must lie between 0 and 1"},
      {"negative transition rate",
       [](ParText& p) { p.structures = {{"DNA 100 0 1e-7 -0.5"}}; }, "",
       "line 18: block 1 of chromosome structure 1: the transition rate (-0.5)"},
  };
  expectEachRefused(cases);
}

// The bounds of the ranges are values of the model.
TEST_F(ReadParFile, RatesAndFractionsOfOneAreRead) {
  // Inbreeding 1, migrants 1 and mutation rate 1 lie on the bounds and must be read as given.
  ParText p;
  p.samples = {"10 0 1"};
  p.events = {"100 0 0 1 1 0 0"};
  // One marker: the largest recombination rate, 0.5, without
  // recombination, so that the inbred deme is allowed.
  p.structures = {{"STANDARD 1 0.5 1"}};
  TSimSettings s;
  std::string err;
  ASSERT_EQ(read(s, p.text(), &err), 1) << err;
  EXPECT_DOUBLE_EQ(s.blocks[0].data[0].recRate, 0.5);
  EXPECT_DOUBLE_EQ(s.inbreedingCoefs.data[0], 1);
  EXPECT_DOUBLE_EQ(s.events.data[0].migrants, 1);
  EXPECT_DOUBLE_EQ(s.blocks[0].data[0].mutRate, 1);
}

// Every prefix of a valid file is refused cleanly (never a model of zeros,
// never a crash).
TEST_F(ReadParFile, EveryTruncationOfAValidFileIsRefused) {
  // A valid file with an ancient sample, a migration matrix and an event, so that cuts fall in
  // every kind of section.
  ParText p;
  p.sizes = {"100", "100"};
  p.samples = {"2 50", "3"};
  p.growth = {"0", "0"};
  p.matrices = "1\n//m\n0 0.001\n0.001 0";
  p.events = {"100 1 0 1 1 0 0"};
  const std::string text = p.text();
  {
    TSimSettings s;
    ASSERT_EQ(read(s, text), 1);
  }
  // Cut at every line end: the file then lacks whole lines.
  for (size_t cut = 0; cut + 1 < text.size(); ++cut) {
    if (text[cut] != '\n') continue;
    SCOPED_TRACE(cut);
    TSimSettings s;
    std::string err;
    EXPECT_EQ(read(s, text.substr(0, cut + 1), &err), 0);
    EXPECT_NE(err.find("ERROR"), std::string::npos) << err;
  }
}

}  // namespace

/*
 * Tests the text form of historical events and the TMigrationMatrix type. readEvent parses one
 * line into an event whose activateSample and timeCT are preset, so every case also checks that
 * the reader leaves those two alone. kEventCases pairs event lines with the fields they must give,
 * covering keywords, comments, separators, truncation and saturation. Other tests cover the echo
 * text of operator<<, the order kept by a sorted event list, and allocation, deep copy, display,
 * normalisation and model-built layouts of matrices.
 */
#include "coalescent/migrmat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "core/arrays.h"

namespace {

THistoricalEvent readEvent(std::string const& text) {
  std::istringstream is(text);
  THistoricalEvent e;
  e.activateSample = true;  // the reader must leave these two alone
  e.timeCT = 7.5;
  is >> e;
  return e;
}

struct EventCase {
  const char* line;
  int64_t time;
  int source;
  int sink;
  double migrants;
  double newSize;
  double growth;
  bool keepGrowth;
  int matrix;
  bool keepMatrix;
  bool noMigr;
  bool instBot;
  bool absoluteResize;
};

const int kMin = INT_MIN;
const int kMax = INT_MAX;

// A "keep" in the growth field sets keepGrowth with a rate of 0; a "keep" in the matrix field sets
// keepMatrix and matrix -1. A negative time such as -20 is read as 0.
const EventCase kEventCases[] = {
    // line                                       time src snk migr size grow keepG mat keepM nomig
    // bot abs
    {"100 1 0 0.5 2 keep 1 instbot", 100, 1, 0, 0.5, 2, 0, true, 1, false, false, true, false},
    {"50 0 0 0 1 0.01 nomig", 50, 0, 0, 0, 1, 0.01, false, 0, false, true, false, false},
    {"10 0 1 1 0.5 KEEP Keep AbsoluteResize", 10, 0, 1, 1, 0.5, 0, true, -1, true, false, false,
     true},
    {"-20 0 1 1 1 0 0", 0, 0, 1, 1, 1, 0, false, 0, false, false, false, false},
    {"1e3 2 3 0.25 4 -0.001 2", 1000, 2, 3, 0.25, 4, -0.001, false, 2, false, false, false, false},
    // A leading blank gives an empty first field: every field moves right.
    {" 100 1 0 0.5 2 keep 1", 0, 100, 1, 0, 0.5, 2, false, -1, true, false, false, false},
    // Runs of blanks and tabs count as one separator; comments are cut.
    {"30\t\t2  1   0.1 3 0 1 // instbot here", 30, 2, 1, 0.1, 3, 0, false, 1, false, false, false,
     false},
    {"30 2 1 0.1 3 0 1 # absoluteresize", 30, 2, 1, 0.1, 3, 0, false, 1, false, false, false,
     false},
    // Windows line end: the carriage return does not spoil the last field.
    {"40 1 2 1 1 keep nomig\r", 40, 1, 2, 1, 1, 0, true, 0, false, true, false, false},
    // Both words anywhere, any case.
    {"5 0 0 1 1 0 0 INSTBOT absoluteResize", 5, 0, 0, 1, 1, 0, false, 0, false, false, true, true},
    // Fractions are truncated toward zero.
    {"99.9 1.7 -1.7 0 0 0 2.9", 99, 1, -1, 0, 0, 0, false, 2, false, false, false, false},
    // Missing fields and text that is not a number give 0.
    {"12 1", 12, 1, 0, 0, 0, 0, false, 0, false, false, false, false},
    {"abc x y z w v u", 0, 0, 0, 0, 0, 0, false, 0, false, false, false, false},
    {"", 0, 0, 0, 0, 0, 0, false, 0, false, false, false, false},
    // Numbers beyond the range of the fields saturate instead of overflowing;
    // NaN gives the smallest int, which no deme or matrix check accepts.
    {"1e300 1e300 -1e300 0 0 0 1e300", INT64_MAX, kMax, kMin, 0, 0, 0, false, kMax, false, false,
     false, false},
    {"inf -inf 3e9 0 0 0 -3e9", INT64_MAX, kMin, kMax, 0, 0, 0, false, kMin, false, false, false,
     false},
    {"nan nan nan 0 0 0 nan", 0, kMin, kMin, 0, 0, 0, false, kMin, false, false, false, false},
    {"-1e300 0 0 0 0 0 0", 0, 0, 0, 0, 0, 0, false, 0, false, false, false, false},
};

TEST(HistoricalEventReader, ReadsFieldsOfEventLines) {
  for (EventCase const& c : kEventCases) {
    SCOPED_TRACE(std::string("line: '") + c.line + "'");
    THistoricalEvent e = readEvent(c.line);
    EXPECT_EQ(e.time, c.time);
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.sink, c.sink);
    EXPECT_DOUBLE_EQ(e.migrants, c.migrants);
    EXPECT_DOUBLE_EQ(e.newSize, c.newSize);
    EXPECT_DOUBLE_EQ(e.newGrowthRate, c.growth);
    EXPECT_EQ(e.keepGrowth, c.keepGrowth);
    EXPECT_EQ(e.newMigrMat, c.matrix);
    EXPECT_EQ(e.keepMigrMat, c.keepMatrix);
    EXPECT_EQ(e.noMigr, c.noMigr);
    EXPECT_EQ(e.instBot, c.instBot);
    EXPECT_EQ(e.absoluteResize, c.absoluteResize);
    EXPECT_TRUE(e.activateSample);
    EXPECT_EQ(e.timeCT, 7.5);
  }
}

// Each extraction reads one line, so two lines give two events; a third read past the end leaves
// the stream in a failed state.
TEST(HistoricalEventReader, ReadsOneLinePerCallAndReportsEndThroughStream) {
  std::istringstream is("100 1 0 0.5 2 keep 1\n200 0 1 1 1 0 keep\n");
  THistoricalEvent a, b, c;
  EXPECT_TRUE(static_cast<bool>(is >> a));
  EXPECT_TRUE(static_cast<bool>(is >> b));
  EXPECT_EQ(a.time, 100);
  EXPECT_EQ(b.time, 200);
  EXPECT_TRUE(b.keepMigrMat);
  is >> c;
  EXPECT_FALSE(static_cast<bool>(is));
}

TEST(HistoricalEventReader, SurvivesArbitraryBytes) {
  // Lines of every byte value, long fields and lone separators: the reader
  // must neither crash nor leave undefined values behind.
  std::string junk;
  // Every byte value from 1 to 255 except the newline, so the whole string is one line.
  for (int c = 1; c < 256; ++c)
    if (c != '\n') junk += static_cast<char>(c);
  const std::string lines[] = {junk, std::string(5000, '9'), std::string(300, '\t'),
                               "0x1p70 0x10 -0x10 1 1 1 0x7fffffffffff", "1e-400 -0 +5 .5 5. e5 -"};
  for (std::string const& line : lines) {
    THistoricalEvent e = readEvent(line);
    // None of these lines may give a negative time; 5000 nines saturate.
    EXPECT_GE(e.time, 0);
  }
  // 0x1p70 is 2^70, beyond int64, so the time saturates. 0x10 and -0x10 are 16 and -16, and
  // 0x7fffffffffff is beyond int, so it gives INT_MAX.
  THistoricalEvent hex = readEvent("0x1p70 0x10 -0x10 1 1 1 0x7fffffffffff");
  EXPECT_EQ(hex.time, INT64_MAX);
  EXPECT_EQ(hex.source, 16);
  EXPECT_EQ(hex.sink, -16);
  EXPECT_EQ(hex.newMigrMat, INT_MAX);
}

TEST(HistoricalEventWriter, WritesEchoLabels) {
  THistoricalEvent e;
  e.time = 100;
  e.source = 1;
  e.sink = 0;
  e.migrants = 0.5;
  e.newSize = 2;
  e.newGrowthRate = 0.01;
  e.newMigrMat = 1;
  const std::string body =
      "\n#Time              : 100"
      "\n#Source            : 1"
      "\n#Sink              : 0"
      "\n#Migrants          : 0.5";
  const std::string tail =
      "2"
      "\n#New growth rate   : 0.01"
      "\n#New migr. matrix  : 1";

  // The size line's label depends on the flags: relative by default, "Bot. intensity" with instBot
  // alone, and absolute whenever absoluteResize is set. instBot also adds a closing line.
  struct {
    bool instBot, absolute;
    std::string expected;
  } const cases[] = {
      {false, false, body + "\n#New relative size : " + tail},
      {true, false, body + "\n#Bot. intensity    : " + tail + "\n#Instantaneous bottleneck\n"},
      {false, true, body + "\n#New absolute size : " + tail},
      {true, true, body + "\n#New absolute size : " + tail + "\n#Instantaneous bottleneck\n"},
  };
  for (auto const& c : cases) {
    e.instBot = c.instBot;
    e.absoluteResize = c.absolute;
    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), c.expected) << "instBot " << c.instBot << " absolute " << c.absolute;
  }
}

TEST(HistoricalEventWriter, WritesSamplingEvent) {
  THistoricalEvent e;
  e.activateSample = true;
  e.source = e.sink = 2;
  e.time = 5000;
  std::ostringstream os;
  // A sampling event is written as one sentence with the deme and the time, in place of the field
  // list.
  os << e;
  EXPECT_EQ(os.str(), "\n#Make lineages of deme 2 active at time 5000\n");
}

TEST(HistoricalEventList, KeepsTimeOrderAndInsertionOrderOfEqualTimes) {
  MY_TSArrayAsVector<THistoricalEvent> events(1, 10);
  const int64_t times[] = {5, 3, 5, 1, 3};
  const int expectedPos[] = {0, 0, 2, 0, 2};
  // Add returns the index where the event lands, and an equal time goes after events already
  // there. For times 5, 3, 5, 1, 3 this gives 0, 0, 2, 0, 2: the last 3 follows the first 3 in [1,
  // 3, 5, 5].
  for (int i = 0; i < 5; ++i) {
    std::ostringstream line;
    // The source field is set to i so that the sorted order shows the order of addition.
    line << times[i] << " " << i << " 0 1 1 0 0";
    std::istringstream is(line.str());
    THistoricalEvent e;
    is >> e;
    EXPECT_EQ(events.Add(e), expectedPos[i]) << "event " << i;
  }
  // Source numbers record the order of addition.
  const int64_t sortedTimes[] = {1, 3, 3, 5, 5};
  const int sortedSources[] = {3, 1, 4, 0, 2};
  ASSERT_EQ(events.count, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(events.data[i].time, sortedTimes[i]);
    EXPECT_EQ(events.data[i].source, sortedSources[i]);
  }
}

TEST(MigrationMatrix, AllocatesZerosAndReleasesOnSecondCall) {
  TMigrationMatrix m;
  EXPECT_EQ(m.rows, nullptr);
  EXPECT_EQ(m.size, 0);
  m.size = 3;
  // A matrix without rows gets size x size zeroed elements.
  EXPECT_EQ(m.allocate_matrix(), 1);
  ASSERT_NE(m.rows, nullptr);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m.rows[i][j], 0.0);
  // A matrix with rows is released by allocate_matrix, not reallocated.
  EXPECT_EQ(m.allocate_matrix(), 1);
  EXPECT_EQ(m.rows, nullptr);
  EXPECT_EQ(m.size, 0);
  m.size = 2;
  EXPECT_EQ(m.allocate_matrix(), 1);
  EXPECT_EQ(m.de_allocate_matrix(), 1);
  EXPECT_EQ(m.rows, nullptr);
  EXPECT_EQ(m.size, 0);
}

TEST(MigrationMatrix, AssignmentIsDeep) {
  TMigrationMatrix a;
  a.size = 2;
  a.allocate_matrix();
  a.rows[0][1] = 0.5;
  a.rows[1][0] = 0.25;
  a.totMigrProb = 3;
  std::snprintf(a.name, sizeof(a.name), "%s", "mig.txt");
  TMigrationMatrix b;
  b.size = 4;
  b.allocate_matrix();
  // Assignment rebuilds b at a's size 2 with its own rows and copies totMigrProb and name; ==
  // compares the elements.
  b = a;
  EXPECT_EQ(b.size, 2);
  EXPECT_TRUE(b == a);
  EXPECT_EQ(b.totMigrProb, 3);
  EXPECT_STREQ(b.name, "mig.txt");
  EXPECT_NE(b.rows, a.rows);
  a.rows[0][1] = 9;
  EXPECT_EQ(b.rows[0][1], 0.5);
  EXPECT_FALSE(b == a);

  TMigrationMatrix copy(b);
  EXPECT_TRUE(copy == b);
  TMigrationMatrix empty;
  copy = empty;
  EXPECT_EQ(copy.rows, nullptr);
  EXPECT_EQ(copy.size, 0);
  EXPECT_FALSE(copy == empty);  // equality needs rows on both sides
}

TEST(MigrationMatrix, SettingsArrayKeepsMatricesWhenGrowing) {
  MY_TArrayAsVector<TMigrationMatrix> list;
  TMigrationMatrix m;
  m.size = 2;
  m.allocate_matrix();
  for (int k = 0; k < 15; ++k) {
    if (list.count == list.lim) {
      // ResizeCarefully grows the array while keeping the matrices already stored; each slot gets
      // its own copy of m, taken while row 0 column 1 holds k.
      ASSERT_GT(list.ResizeCarefully(list.count + list.delta), 0);
    }
    m.rows[0][1] = k;
    list.data[list.count++] = m;
  }
  for (int k = 0; k < 15; ++k) {
    ASSERT_NE(list.data[k].rows, nullptr);
    EXPECT_EQ(list.data[k].rows[0][1], k);
  }
}

TEST(MigrationMatrix, DisplaysFixedColumns) {
  TMigrationMatrix m;
  m.size = 2;
  m.allocate_matrix();
  m.rows[0][1] = 0.5;
  m.rows[1][0] = 12.25;
  std::ostringstream os;
  os << m;
  // Each element takes a width of 10 with 7 decimals and a space, each row ends with a newline,
  // and a blank line closes the matrix.
  EXPECT_EQ(os.str(),
            " 0.0000000  0.5000000 \n"
            "12.2500000  0.0000000 \n"
            "\n");
  std::ostringstream none;
  TMigrationMatrix().display_matrix(none);
  EXPECT_EQ(none.str(), "Matrix contains no data\n");
}

TEST(MigrationMatrix, TotalMigrationNormalises) {
  TMigrationMatrix m;
  m.size = 2;
  m.allocate_matrix();
  // An all-zero matrix cannot be normalised, so false is returned. Otherwise the sum, here 1 + 3 =
  // 4, is stored and each element is divided by it.
  EXPECT_FALSE(m.compute_total_migration_prob());
  m.rows[0][1] = 1;
  m.rows[1][0] = 3;
  EXPECT_TRUE(m.compute_total_migration_prob());
  EXPECT_EQ(m.totMigrProb, 4);
  EXPECT_EQ(m.rows[0][1], 0.25);
  EXPECT_EQ(m.rows[1][0], 0.75);
  // After set_elems(2), the diagonal element at row 1, column 1 holds 2.
  m.set_elems(2);
  EXPECT_EQ(m.rows[1][1], 2);
}

TEST(MigrationMatrix, ModelMatrices) {
  // Rates between each pair of demes for each model, 4 demes (2 x 2 torus).
  struct {
    Matrix_Type type;
    int n;
    std::string expected;  // rows of 0/1 for each element / m
  } const cases[] = {
      {CIRCULAR_STEPPING_STONE, 4,
       "0101"
       "1010"
       "0101"
       "1010"},
      {LINEAR_STEPPING_STONE, 4,
       "0100"
       "1010"
       "0101"
       "0010"},
      {ISLAND_MODEL, 3,
       "011"
       "101"
       "110"},
      {static_cast<Matrix_Type>(7), 3,
       "011"
       "101"
       "110"},  // any other type
      {TWO_DIM_STEPPING_STONE, 3,
       "011100100"
       "101010010"
       "110001001"
       "100011100"
       "010101010"
       "001110001"
       "100100011"
       "010010101"
       "001001110"},
  };
  for (auto const& c : cases) {
    // The rate 0.5 goes between neighbouring demes. The circular model wraps the ends of the line,
    // the linear one does not, and the island model and any other type link every pair.
    TMigrationMatrix m(c.n, c.type, 0.5);
    // The two-dimensional model takes n as the side of a grid of n x n demes, here 9. Each deme
    // links to its four grid neighbours, with wrapping at the edges.
    const int size = c.type == TWO_DIM_STEPPING_STONE ? c.n * c.n : c.n;
    ASSERT_EQ(m.size, size);
    std::string got;
    for (int i = 0; i < size; ++i)
      for (int j = 0; j < size; ++j)
        got += m.rows[i][j] == 0.5 ? '1' : (m.rows[i][j] == 0 ? '0' : '?');
    EXPECT_EQ(got, c.expected) << "type " << c.type;
  }
}

}  // namespace

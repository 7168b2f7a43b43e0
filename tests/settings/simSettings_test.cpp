// Settings data model: construction, deep copy, chromosome structures and
// the data type of a marker.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "settings/simSettings.h"

namespace {

// One block of a layout: its data type and how many consecutive markers it covers; fillStructure
// turns each entry into a TBlock appended to one structure.
struct BlockLayout {
  DataType type;
  int markers;
};

// Fills structure s the way the parameter-file reader does.
void fillStructure(TSimSettings& st, int s, std::vector<BlockLayout> const& layout) {
  // The block count is set from the layout before any block is added. The rates below vary with
  // both the block index b and the structure index s, so a copy that mixed up blocks or structures
  // would fail the field-by-field comparison.
  st.numBlocks[s] = static_cast<int>(layout.size());
  // first and prevRec carry values from one block to the next, so the marker ranges are
  // contiguous: layout {DNA,10},{MICROSAT,5} gives markers 0..9 and 10..14.
  int64_t first = 0;
  double prevRec = 0;
  for (size_t b = 0; b < layout.size(); ++b) {
    TBlock blk;
    blk.dataType = layout[b].type;
    blk.numMarkers = layout[b].markers;
    // Block b gets recRate 0.001*(b+1), so blocks 0 and 1 get 0.001 and 0.002; the next block's
    // prevBlockRecRate is then 0.001, and block 0's is 0.
    blk.recRate = 0.001 * static_cast<double>(b + 1);
    blk.prevBlockRecRate = prevRec;
    // The mutation rate depends only on the structure: 1e-7 in structure 0 and 2e-7 in structure
    // 1.
    blk.mutRate = 1e-7 * static_cast<double>(s + 1);
    blk.geomParam = 0.1 * static_cast<double>(b + 1);
    blk.transitionRate = 0.5 + 0.01 * static_cast<double>(s);
    blk.rangeConstraint = static_cast<int32_t>(b + 2);
    blk.minFreq = 0.05;
    blk.firstMarker = first;
    // lastMarker is inclusive, so a block of 10 markers starting at 0 ends at 9, and the next
    // block starts at 10.
    blk.lastMarker = first + layout[b].markers - 1;
    first = blk.lastMarker + 1;
    prevRec = blk.recRate;
    st.markersPerBlock[s].Add(layout[b].markers);
    st.blocks[s].Add(blk);
    // These per-structure totals are added to, not set, so they rely on createNewChromStructures
    // leaving them at zero, which the structure tests below check.
    st.numSitesPerStructure[s] += layout[b].markers;
    st.totMutRatePerStructure[s] += layout[b].markers * blk.mutRate;
    // Each block adds 0.5*(s+1) whatever its own rate, so structure 0 with two blocks totals 1.0.
    st.totRecRatePerStructure[s] += 0.5 * static_cast<double>(s + 1);
    // Only neighbouring blocks are compared. A one-block structure stays unmixed; {RFLP,FREQ,DNA}
    // is marked mixed at its second block.
    if (b > 0 && layout[b].type != layout[b - 1].type) st.mixedDataTypes[s] = true;
  }
}

// Settings holding something in every member that a copy takes.
std::unique_ptr<TSimSettings> makeRichSettings() {
  // Returned through unique_ptr so that a test can destroy the source and show that copies made
  // from it still hold their values.
  auto st = std::make_unique<TSimSettings>();
  st->parFileName = "model.par";
  st->korBatchFileName = "model/model_1.krb";
  st->f4gtFilePrefix = "model/model_1";
  st->batFileName = "model/model_1.bat";
  st->korProjectFilePrefix = "model/model_1";
  st->paupFileName = "model/model_1.paup";
  st->logFileName = "model/model.log";
  st->trueTreesFileName = "model/model_1_true_trees.trees";
  st->mutTreesFileName = "model/model_1_mut_trees.trees";
  st->ascTreesFileName = "model/model_1_asc_trees.trees";
  st->simparamFileName = "model/model_1.simparam";
  st->genericName = "model";
  st->tplFileName = "model.tpl";
  st->initValuesFileName = "model.pv";
  st->generatedParFileName = "model.par";

  st->numDemes = 2;
  st->numLoci = 3;
  st->differentChromStructures = 1;
  st->numEvents = 2;

  // The two events set different fields, so a copy that swapped or dropped one event would show up
  // in the time or activateSample comparison.
  THistoricalEvent e1;
  e1.time = 500;
  e1.source = 1;
  e1.migrants = 1;
  THistoricalEvent e2;
  e2.time = 100;
  e2.activateSample = true;
  st->events.Add(e1);
  st->events.Add(e2);
  // The five per-deme lists get one entry per deme, matching numDemes = 2, with values that differ
  // by index, for example deme sizes 1000 and 2000.
  for (int i = 0; i < 2; ++i) {
    st->demeSizes.Add(1000L * (i + 1));
    st->sampleAges.Add(i * 100.0);
    st->inbreedingCoefs.Add(0.1 * i);
    st->growthRates.Add(-0.001 * i);
    st->sampleSizes.Add(10 + i);
  }
  // size is set before allocate_matrix, which sizes the rows from it. The off-diagonal values 5
  // and 7 are later checked in the copy.
  TMigrationMatrix m;
  m.size = 2;
  m.allocate_matrix();
  m.rows[0][1] = 5.0;
  m.rows[1][0] = 7.0;
  st->migrationMatrices.Add(m);
  // The deme collection points into this object's own matrix list; a copy must point at its own
  // list, not at the source's.
  st->demes.migrMatrices = &st->migrationMatrices;
  st->demes.curMigrMatrix = st->migrationMatrices.data;

  // The three structures must exist before fillStructure indexes the per-structure arrays for s =
  // 0, 1 and 2.
  EXPECT_TRUE(st->createNewChromStructures(3));
  // Three structures with 2, 1 and 3 blocks, covering 15, 4 and 6 markers. Structures 0 and 2 mix
  // data types; structure 1 does not.
  fillStructure(*st, 0, {{DNA, 10}, {MICROSAT, 5}});
  fillStructure(*st, 1, {{STANDARD, 4}});
  fillStructure(*st, 2, {{RFLP, 2}, {FREQ, 3}, {DNA, 1}});
  st->dataType = DNA;
  st->isOutExpSFS = true;
  st->blockTransitionRate = 0.33;
  st->blockRecRate = 0.01;
  st->blockMutRate = 1e-8;
  st->blockGeomParam = 0.2;
  st->blockRangeConstraint = 10;

  TParameter p;
  p.name = "N";
  p.value = 1234;
  st->sampleParameters.appendParameter(p);
  st->sampleParameters.numSimpleParams = 1;
  // Three slots are made but only one is counted, so copies are compared on their count and
  // contents.
  st->paramNames.Resize(3);
  st->paramNames.data[0] = "N";
  st->paramNames.count = 1;
  // The value set is heap-allocated and added by pointer to a list whose ownsItems flag the
  // default-state test expects to be set.
  TParamValues* set = new TParamValues(1);
  set->setValue(0, "1234");
  st->paramValueSets.Add(set);
  // The null entry makes the copy handle a null slot: expectCopyOf requires it to stay null in the
  // copy and skips it.
  st->paramValueSets.Add(nullptr);  // reserved slot

  // treeCounter, together with f4gtFileName below, is given a value that the copy tests expect a
  // copy not to take.
  st->treeCounter = 7;
  st->totalSampleSize = 21;
  st->dataSetCounter = 4;
  st->numParamNames = 1;
  st->numParamValueSets = 2;
  st->iterationIndex = 1;
  st->tplText = "N\n";
  st->parText = "1234\n";
  st->f4gtFileName = "model/model_1.4GT";
  return st;
}

// Compares every per-structure array field by field. The ASSERTs on the counts stop the comparison
// before it indexes past the shorter of two lists. Doubles are compared exactly, since a copy must
// reproduce each value bit for bit.
void expectSameStructures(TSimSettings const& a, TSimSettings const& b) {
  ASSERT_EQ(a.numChromStructures, b.numChromStructures);
  for (int s = 0; s < a.numChromStructures; ++s) {
    ASSERT_EQ(a.numBlocks[s], b.numBlocks[s]);
    ASSERT_EQ(a.markersPerBlock[s].count, b.markersPerBlock[s].count);
    ASSERT_EQ(a.blocks[s].count, b.blocks[s].count);
    for (int k = 0; k < a.blocks[s].count; ++k) {
      EXPECT_EQ(a.markersPerBlock[s].data[k], b.markersPerBlock[s].data[k]);
      TBlock const& x = a.blocks[s].data[k];
      TBlock const& y = b.blocks[s].data[k];
      EXPECT_EQ(x.dataType, y.dataType);
      EXPECT_EQ(x.numMarkers, y.numMarkers);
      EXPECT_EQ(x.firstMarker, y.firstMarker);
      EXPECT_EQ(x.lastMarker, y.lastMarker);
      EXPECT_EQ(x.recRate, y.recRate);
      EXPECT_EQ(x.prevBlockRecRate, y.prevBlockRecRate);
      EXPECT_EQ(x.mutRate, y.mutRate);
      EXPECT_EQ(x.geomParam, y.geomParam);
      EXPECT_EQ(x.transitionRate, y.transitionRate);
      EXPECT_EQ(x.rangeConstraint, y.rangeConstraint);
      EXPECT_EQ(x.minFreq, y.minFreq);
    }
    EXPECT_EQ(a.numSitesPerStructure[s], b.numSitesPerStructure[s]);
    EXPECT_EQ(a.totRecRatePerStructure[s], b.totRecRatePerStructure[s]);
    EXPECT_EQ(a.totMutRatePerStructure[s], b.totMutRatePerStructure[s]);
    EXPECT_EQ(a.mixedDataTypes[s], b.mixedDataTypes[s]);
  }
}

// Checks every member a copy is expected to take. treeCounter, f4gtFileName and the parameter
// set's rescaling factor and p(ASM) are left out because they stay with the target object.
void expectCopyOf(TSimSettings const& c, TSimSettings const& src) {
  std::vector<std::pair<my_string const*, my_string const*>> names = {
      {&c.parFileName, &src.parFileName},
      {&c.korBatchFileName, &src.korBatchFileName},
      {&c.f4gtFilePrefix, &src.f4gtFilePrefix},
      {&c.batFileName, &src.batFileName},
      {&c.korProjectFilePrefix, &src.korProjectFilePrefix},
      {&c.paupFileName, &src.paupFileName},
      {&c.logFileName, &src.logFileName},
      {&c.trueTreesFileName, &src.trueTreesFileName},
      {&c.mutTreesFileName, &src.mutTreesFileName},
      {&c.ascTreesFileName, &src.ascTreesFileName},
      {&c.simparamFileName, &src.simparamFileName},
      {&c.genericName, &src.genericName},
      {&c.tplFileName, &src.tplFileName},
      {&c.initValuesFileName, &src.initValuesFileName},
      {&c.generatedParFileName, &src.generatedParFileName}};
  // The strings are compared by content through their str pointers; comparing the objects'
  // addresses would never match.
  for (auto const& n : names) EXPECT_STREQ(n.first->str, n.second->str);
  EXPECT_EQ(c.numDemes, src.numDemes);
  EXPECT_EQ(c.numLoci, src.numLoci);
  EXPECT_EQ(c.differentChromStructures, src.differentChromStructures);
  EXPECT_EQ(c.numEvents, src.numEvents);

  ASSERT_EQ(c.events.count, src.events.count);
  // lim is compared as well, so the copy must reproduce the list's capacity and not only its
  // items.
  EXPECT_EQ(c.events.lim, src.events.lim);
  for (int i = 0; i < c.events.count; ++i) {
    EXPECT_EQ(c.events.data[i].time, src.events.data[i].time);
    EXPECT_EQ(c.events.data[i].activateSample, src.events.data[i].activateSample);
  }
  ASSERT_EQ(c.demeSizes.count, src.demeSizes.count);
  EXPECT_EQ(c.demeSizes.lim, src.demeSizes.lim);
  EXPECT_EQ(c.demeSizes.delta, src.demeSizes.delta);
  // One loop covers the five per-deme lists, indexed by demeSizes.count; the other four counts are
  // compared right after.
  for (int i = 0; i < c.demeSizes.count; ++i) {
    EXPECT_EQ(c.demeSizes.data[i], src.demeSizes.data[i]);
    EXPECT_EQ(c.sampleAges.data[i], src.sampleAges.data[i]);
    EXPECT_EQ(c.inbreedingCoefs.data[i], src.inbreedingCoefs.data[i]);
    EXPECT_EQ(c.growthRates.data[i], src.growthRates.data[i]);
    EXPECT_EQ(c.sampleSizes.data[i], src.sampleSizes.data[i]);
  }
  EXPECT_EQ(c.sampleAges.count, src.sampleAges.count);
  EXPECT_EQ(c.inbreedingCoefs.count, src.inbreedingCoefs.count);
  EXPECT_EQ(c.growthRates.count, src.growthRates.count);
  EXPECT_EQ(c.sampleSizes.count, src.sampleSizes.count);
  ASSERT_EQ(c.migrationMatrices.count, src.migrationMatrices.count);
  // Matrix equality relies on TMigrationMatrix's own operator==.
  for (int i = 0; i < c.migrationMatrices.count; ++i)
    EXPECT_TRUE(c.migrationMatrices.data[i] == src.migrationMatrices.data[i]);

  expectSameStructures(c, src);
  EXPECT_EQ(c.dataType, src.dataType);
  EXPECT_EQ(c.isOutExpSFS, src.isOutExpSFS);
  EXPECT_EQ(c.blockTransitionRate, src.blockTransitionRate);
  EXPECT_EQ(c.blockRecRate, src.blockRecRate);
  EXPECT_EQ(c.blockMutRate, src.blockMutRate);
  EXPECT_EQ(c.blockGeomParam, src.blockGeomParam);
  EXPECT_EQ(c.blockRangeConstraint, src.blockRangeConstraint);

  ASSERT_EQ(c.sampleParameters.params.count, src.sampleParameters.params.count);
  for (int i = 0; i < c.sampleParameters.params.count; ++i) {
    EXPECT_STREQ(c.sampleParameters.params.data[i].name.str,
                 src.sampleParameters.params.data[i].name.str);
    EXPECT_EQ(c.sampleParameters.params.data[i].value, src.sampleParameters.params.data[i].value);
  }
  EXPECT_EQ(c.sampleParameters.numSimpleParams, src.sampleParameters.numSimpleParams);
  ASSERT_EQ(c.paramNames.count, src.paramNames.count);
  for (int i = 0; i < c.paramNames.count; ++i)
    EXPECT_STREQ(c.paramNames.data[i].str, src.paramNames.data[i].str);
  ASSERT_EQ(c.paramValueSets.count, src.paramValueSets.count);
  EXPECT_EQ(c.paramValueSets.lim, src.paramValueSets.lim);
  // The copied value-set list must have ownsItems equal to 1, because its items are separate
  // objects (see below).
  EXPECT_EQ(c.paramValueSets.ownsItems, 1);
  for (int i = 0; i < c.paramValueSets.count; ++i) {
    TParamValues const* a = c.paramValueSets.data[i];
    TParamValues const* b = src.paramValueSets.data[i];
    // Both slots must be null or both non-null; a null slot has nothing further to compare.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) continue;
    // Different pointers with equal contents show that the value sets were cloned, not shared.
    EXPECT_NE(a, b);
    ASSERT_EQ(a->values.count, b->values.count);
    for (int k = 0; k < a->values.count; ++k)
      EXPECT_STREQ(a->values.data[k].str, b->values.data[k].str);
  }
  EXPECT_EQ(c.totalSampleSize, src.totalSampleSize);
  EXPECT_EQ(c.dataSetCounter, src.dataSetCounter);
  EXPECT_EQ(c.numParamNames, src.numParamNames);
  EXPECT_EQ(c.numParamValueSets, src.numParamValueSets);
  EXPECT_EQ(c.iterationIndex, src.iterationIndex);
  EXPECT_EQ(c.tplText, src.tplText);
  EXPECT_EQ(c.parText, src.parText);
}

}  // namespace

// A default object has no chromosome structures, so every per-structure array pointer is null.
TEST(SimSettingsModel, DefaultObjectHasEmptyListsWithTheirCapacitiesAndNoStructures) {
  TSimSettings st;
  EXPECT_EQ(st.numChromStructures, 0);
  EXPECT_EQ(st.markersPerBlock, nullptr);
  EXPECT_EQ(st.blocks, nullptr);
  EXPECT_EQ(st.numSitesPerStructure, nullptr);
  EXPECT_EQ(st.totRecRatePerStructure, nullptr);
  EXPECT_EQ(st.totMutRatePerStructure, nullptr);
  EXPECT_EQ(st.mixedDataTypes, nullptr);
  EXPECT_EQ(st.numBlocks, nullptr);
  // One row per list: the observed lim, count and delta, plus the lim and delta this list should
  // start with. The count is always expected to be 0.
  struct Cap {
    char const* what;
    int lim, count, delta;
    int wantLim, wantDelta;
  };
  // Most lists start with lim 11 and delta 10; the migration matrix list starts at lim 2, and the
  // two parameter lists start at lim 1.
  std::vector<Cap> caps = {
      {"events", st.events.lim, st.events.count, st.events.delta, 11, 10},
      {"demeSizes", st.demeSizes.lim, st.demeSizes.count, st.demeSizes.delta, 11, 10},
      {"sampleAges", st.sampleAges.lim, st.sampleAges.count, st.sampleAges.delta, 11, 10},
      {"inbreedingCoefs", st.inbreedingCoefs.lim, st.inbreedingCoefs.count,
       st.inbreedingCoefs.delta, 11, 10},
      {"growthRates", st.growthRates.lim, st.growthRates.count, st.growthRates.delta, 11, 10},
      {"sampleSizes", st.sampleSizes.lim, st.sampleSizes.count, st.sampleSizes.delta, 11, 10},
      {"migrationMatrices", st.migrationMatrices.lim, st.migrationMatrices.count,
       st.migrationMatrices.delta, 2, 10},
      {"paramNames", st.paramNames.lim, st.paramNames.count, st.paramNames.delta, 1, 10},
      {"paramValueSets", st.paramValueSets.lim, st.paramValueSets.count, st.paramValueSets.delta, 1,
       10}};
  for (Cap const& c : caps) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.lim, c.wantLim);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.delta, c.wantDelta);
  }
  EXPECT_NE(st.paramValueSets.ownsItems, 0);
  EXPECT_EQ(st.treeCounter, 0);
  EXPECT_EQ(st.dataSetCounter, 0);
  EXPECT_EQ(st.numParamNames, 0);
  EXPECT_EQ(st.numParamValueSets, 0);

  // A default block is STANDARD with transition rate 0.333. The enum has MICROSAT at 0 and FREQ at
  // 5, and is 4 bytes wide.
  TBlock b;
  EXPECT_EQ(b.dataType, STANDARD);
  EXPECT_EQ(b.transitionRate, 0.333);
  EXPECT_EQ(b.recRate, 0);
  EXPECT_EQ(b.numMarkers, 0);
  EXPECT_EQ(static_cast<int>(FREQ), 5);
  EXPECT_EQ(static_cast<int>(MICROSAT), 0);
  EXPECT_EQ(sizeof(DataType), 4u);
}

// Checks both the copy constructor and assignment against the same source.
TEST(SimSettingsModel, CopyIsDeepAndIndependentOfTheSource) {
  auto src = makeRichSettings();
  TSimSettings byCtor(*src);
  TSimSettings byAssign;
  byAssign.treeCounter = 3;
  byAssign.f4gtFileName = "own.4GT";
  // The target holds five structures before the assignment. After it, expectSameStructures
  // requires exactly the source's three.
  ASSERT_TRUE(byAssign.createNewChromStructures(5));  // released by the assignment
  byAssign = *src;

  // Both copies are checked by the same helper.
  for (TSimSettings* c : {&byCtor, &byAssign}) expectCopyOf(*c, *src);
  // The copy keeps its own tree counter and four-gamete-test file name.
  EXPECT_EQ(byCtor.treeCounter, 0);
  // The constructed copy starts with treeCounter 0 and an empty f4gtFileName, although the source
  // has 7 and a file name.
  EXPECT_STREQ(byCtor.f4gtFileName.str, "");
  EXPECT_EQ(byAssign.treeCounter, 3);
  EXPECT_STREQ(byAssign.f4gtFileName.str, "own.4GT");

  // Nothing is shared with the source.
  EXPECT_NE(byCtor.blocks, src->blocks);
  // Different storage at each level (outer structure array, block data, marker counts, block
  // counts, matrix rows) shows that the copy is deep.
  EXPECT_NE(byCtor.blocks[0].data, src->blocks[0].data);
  EXPECT_NE(byCtor.markersPerBlock[0].data, src->markersPerBlock[0].data);
  EXPECT_NE(byCtor.numBlocks, src->numBlocks);
  EXPECT_NE(byCtor.migrationMatrices.data[0].rows, src->migrationMatrices.data[0].rows);
  // The copied deme collection points at the copy's own matrix list and first matrix.
  EXPECT_EQ(byCtor.demes.migrMatrices, &byCtor.migrationMatrices);
  EXPECT_EQ(byCtor.demes.curMigrMatrix, byCtor.migrationMatrices.data);

  // getDataType answers like the source for every marker of every chromosome.
  for (int chrom = 0; chrom < 3; ++chrom)
    for (int marker = 0; marker <= 17; ++marker)
      EXPECT_EQ(byCtor.getDataType(marker, chrom), src->getDataType(marker, chrom))
          << "chromosome " << chrom << " marker " << marker;

  // Changing or destroying the source leaves the copies as they were.
  TSimSettings reference(*src);
  // Structure 2's first block changes from RFLP to MICROSAT in the source only; the copy must
  // still answer RFLP for marker 0 of chromosome 2.
  src->blocks[2].data[0].dataType = MICROSAT;
  src->migrationMatrices.data[0].rows[0][1] = 99;
  src->paramValueSets.data[0]->setValue(0, "changed");
  // Destroying the source frees its arrays; the copies must still match the snapshot taken before
  // the changes.
  src.reset();
  expectCopyOf(byCtor, reference);
  expectCopyOf(byAssign, reference);
  EXPECT_EQ(byCtor.getDataType(0, 2), RFLP);
  // The copy keeps the 5.0 set in makeRichSettings, not the 99 written into the source.
  EXPECT_EQ(byCtor.demes.migrMatrices->data[0].rows[0][1], 5.0);
}

// The settings copy as a whole; the fields that stay with their object
// cannot be copied one by one from another object by mistake.
static_assert(std::is_copy_assignable<TSimSettings>::value, "settings are copied whole");
// Because TOwnValue is not copy-assignable, assigning one object's own field from another's does
// not compile; it can only be set from a plain value.
static_assert(!std::is_copy_assignable<TOwnValue<int>>::value &&
                  !std::is_copy_assignable<TOwnValue<my_string>>::value,
              "an own field is assigned by its value, not from another object's field");

TEST(SimSettingsModel, CopyOfAFullySetObjectTakesEveryMemberButTheTargetsOwn) {
  auto src = makeRichSettings();
  // These parameter fields are not compared by expectCopyOf, so they are set here and checked on
  // both copies below.
  TParameter& p = src->sampleParameters.params.data[0];
  p.isInt = 1;
  p.isComplex = true;
  p.equation = "N_A*2";
  p.min = 10;
  p.max = 1e5;
  p.isOutput = true;
  // The rescaling factor and p(ASM) are set on the source, but the copies are expected to keep
  // their own values.
  src->sampleParameters.rescalingFactor = 2;
  src->sampleParameters.pASM = 0.2;
  // The deme collection's batch index and event count are taken by the copy.
  src->demes.batchIndex = 5;
  src->demes.numEvents = 9;

  TSimSettings byCtor(*src);
  TSimSettings byAssign;
  // The target's own values are set before the assignment to show they survive it.
  byAssign.sampleParameters.rescalingFactor = 4;
  byAssign.sampleParameters.pASM = 0.4;
  byAssign.treeCounter = 11;
  byAssign.f4gtFileName = "mine.4GT";
  byAssign = *src;

  for (TSimSettings const* c : {&byCtor, &byAssign}) {
    expectCopyOf(*c, *src);
    TParameter const& q = c->sampleParameters.params.data[0];
    EXPECT_EQ(q.isInt, 1);
    EXPECT_TRUE(q.isComplex);
    EXPECT_EQ(q.equation, my_string("N_A*2"));
    EXPECT_EQ(q.min, 10);
    EXPECT_EQ(q.max, 1e5);
    EXPECT_TRUE(q.isOutput);
    EXPECT_EQ(c->demes.batchIndex, 5);
    EXPECT_EQ(c->demes.numEvents, 9);
    EXPECT_EQ(c->demes.migrMatrices, &c->migrationMatrices);
  }
  // What the target keeps: its tree counter, its four-gamete-test file name
  // and the rescaling factor and p(ASM) of its parameter set.
  EXPECT_EQ(byCtor.treeCounter, 0);
  EXPECT_STREQ(byCtor.f4gtFileName.str, "");
  // A copy-constructed object keeps the defaults: rescaling factor 1.0 and p(ASM) 0.
  EXPECT_EQ(byCtor.sampleParameters.rescalingFactor, 1.0);
  EXPECT_EQ(byCtor.sampleParameters.pASM, 0);
  EXPECT_EQ(byAssign.treeCounter, 11);
  EXPECT_STREQ(byAssign.f4gtFileName.str, "mine.4GT");
  EXPECT_EQ(byAssign.sampleParameters.rescalingFactor, 4);
  EXPECT_EQ(byAssign.sampleParameters.pASM, 0.4);

  // A second assignment over a copy replaces every structure.
  TSimSettings other;
  // byAssign already holds three structures from the first assignment; assigning from one
  // structure of 7 MICROSAT markers must replace all of them. Marker 6 is the last of that block.
  ASSERT_TRUE(other.createNewChromStructures(1));
  fillStructure(other, 0, {{MICROSAT, 7}});
  byAssign = other;
  expectSameStructures(byAssign, other);
  EXPECT_EQ(byAssign.getDataType(6, 0), MICROSAT);
}

TEST(SimSettingsModel, CopyOfSettingsWithoutStructuresKeepsNullArrays) {
  TSimSettings empty;
  TSimSettings target;
  ASSERT_TRUE(target.createNewChromStructures(2));
  // Assigning from an object without structures releases the target's two structures and leaves
  // every per-structure pointer null.
  target = empty;
  EXPECT_EQ(target.numChromStructures, 0);
  EXPECT_EQ(target.markersPerBlock, nullptr);
  EXPECT_EQ(target.blocks, nullptr);
  EXPECT_EQ(target.numSitesPerStructure, nullptr);
  EXPECT_EQ(target.totRecRatePerStructure, nullptr);
  EXPECT_EQ(target.totMutRatePerStructure, nullptr);
  EXPECT_EQ(target.mixedDataTypes, nullptr);
  EXPECT_EQ(target.numBlocks, nullptr);
  // With no structures, the data type of any marker is STANDARD.
  EXPECT_EQ(target.getDataType(0, 0), STANDARD);
}

TEST(SimSettingsModel, SelfAssignmentChangesNothing) {
  auto st = makeRichSettings();
  TSimSettings reference(*st);
  // The blocks pointer is recorded so the test can show that self-assignment does not reallocate
  // the structures.
  MY_TArrayAsVector<TBlock>* blocksBefore = st->blocks;
  TSimSettings& alias = *st;
  *st = alias;
  EXPECT_EQ(st->blocks, blocksBefore);
  expectCopyOf(*st, reference);
  // The object's own tree counter, 7, is unchanged by self-assignment.
  EXPECT_EQ(st->treeCounter, 7);
}

TEST(SimSettingsModel, DataTypeOfAMarkerFollowsTheBlocksOfItsStructure) {
  TSimSettings st;
  ASSERT_TRUE(st.createNewChromStructures(2));
  // Structure 0: DNA for markers 0–9, MICROSAT for 10–14, FREQ for 15. Structure 1: RFLP for
  // markers 0–2.
  fillStructure(st, 0, {{DNA, 10}, {MICROSAT, 5}, {FREQ, 1}});
  fillStructure(st, 1, {{RFLP, 3}});
  struct Case {
    int differentStructures, marker, chromosome;
    DataType want;
  };
  // With differentChromStructures 0, the chromosome argument is ignored and structure 0 answers,
  // so chromosome 1 marker 0 is DNA. With 1, the chromosome picks the structure: chromosome 0
  // marker 12 is MICROSAT. Markers past the last block (3 in structure 1; 16 and 1000 in structure
  // 0) and chromosome 5, beyond the two structures, give STANDARD.
  std::vector<Case> cases = {
      {0, 0, 0, DNA},         {0, 9, 0, DNA},      {0, 10, 0, MICROSAT},
      {0, 14, 0, MICROSAT},   {0, 15, 0, FREQ},    {0, 16, 0, STANDARD},
      {0, 1000, 0, STANDARD}, {0, 0, 1, DNA},  // one shared structure
      {1, 0, 1, RFLP},        {1, 2, 1, RFLP},     {1, 3, 1, STANDARD},
      {1, 12, 0, MICROSAT},   {1, 0, 5, STANDARD},  // no such structure
  };
  for (Case const& c : cases) {
    st.differentChromStructures = c.differentStructures;
    EXPECT_EQ(st.getDataType(c.marker, c.chromosome), c.want)
        << "different " << c.differentStructures << " marker " << c.marker << " chromosome "
        << c.chromosome;
  }
  st.differentChromStructures = 0;
  // With numBlocks at 0, the lookup finds no block even though the block list still holds three
  // entries, so the answer is STANDARD.
  st.numBlocks[0] = 0;
  EXPECT_EQ(st.getDataType(0, 0), STANDARD);
}

TEST(SimSettingsModel, ResetEmptiesEveryStructureButKeepsAllocationsAndBlockCounts) {
  TSimSettings st;
  ASSERT_TRUE(st.createNewChromStructures(3));
  fillStructure(st, 0, {{DNA, 10}, {MICROSAT, 5}});
  fillStructure(st, 1, {{STANDARD, 4}});
  fillStructure(st, 2, {{RFLP, 2}, {FREQ, 3}});
  st.blockRecRate = 0.5;
  st.blockMutRate = 0.1;
  st.blockTransitionRate = 0.3;
  st.blockGeomParam = 0.2;
  st.blockRangeConstraint = 4;
  MY_TArrayAsVector<TBlock>* blocksBefore = st.blocks;
  int limBefore = st.blocks[0].lim;

  // Reset returns 1 and keeps the structure count and the same outer array.
  EXPECT_EQ(st.resetChromStructures(), 1);
  EXPECT_EQ(st.numChromStructures, 3);
  EXPECT_EQ(st.blocks, blocksBefore);
  // The block counts stay at the layouts' 2, 1 and 2, while the lists themselves are emptied.
  int wantBlocks[3] = {2, 1, 2};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(st.markersPerBlock[s].count, 0);
    EXPECT_EQ(st.blocks[s].count, 0);
    EXPECT_EQ(st.numSitesPerStructure[s], 0);
    EXPECT_EQ(st.totRecRatePerStructure[s], 0);
    EXPECT_EQ(st.totMutRatePerStructure[s], 0);
    EXPECT_FALSE(st.mixedDataTypes[s]);
    EXPECT_EQ(st.numBlocks[s], wantBlocks[s]);
  }
  // The emptied list keeps its capacity.
  EXPECT_EQ(st.blocks[0].lim, limBefore);
  // Every block default set before the reset goes back to 0.
  EXPECT_EQ(st.blockRecRate, 0);
  EXPECT_EQ(st.blockMutRate, 0);
  EXPECT_EQ(st.blockTransitionRate, 0);
  EXPECT_EQ(st.blockGeomParam, 0);
  EXPECT_EQ(st.blockRangeConstraint, 0);
}

TEST(SimSettingsModel, NewStructuresAreFreshAndANegativeCountIsRefused) {
  TSimSettings st;
  ASSERT_TRUE(st.createNewChromStructures(3));
  fillStructure(st, 1, {{DNA, 10}});
  st.blockRecRate = 0.5;
  // A second create with 2 discards all three earlier structures, including the filled one, and
  // zeroes blockRecRate.
  ASSERT_TRUE(st.createNewChromStructures(2));
  EXPECT_EQ(st.numChromStructures, 2);
  EXPECT_EQ(st.blockRecRate, 0);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(st.markersPerBlock[s].count, 0);
    // Each fresh list starts with lim 11 and delta 10.
    EXPECT_EQ(st.markersPerBlock[s].lim, 11);
    EXPECT_EQ(st.blocks[s].count, 0);
    EXPECT_EQ(st.blocks[s].lim, 11);
    EXPECT_EQ(st.blocks[s].delta, 10);
    EXPECT_EQ(st.numSitesPerStructure[s], 0);
    EXPECT_EQ(st.totRecRatePerStructure[s], 0);
    EXPECT_FALSE(st.mixedDataTypes[s]);
  }
  // A list that grows gives default blocks in its new slots.
  for (int k = 0; k < 12; ++k) st.blocks[0].Add(TBlock());
  // Twelve Adds into a list of lim 11 make it grow once by its delta: 11 + 10 = 21.
  EXPECT_EQ(st.blocks[0].lim, 21);
  // Slot 20 lies past the 12 added blocks but still holds a default TBlock, so the new slots of a
  // grown list are default-constructed.
  EXPECT_EQ(st.blocks[0].data[20].transitionRate, 0.333);
  EXPECT_EQ(st.blocks[0].data[20].dataType, STANDARD);

  // stderr is captured to check the refusal message.
  testing::internal::CaptureStderr();
  // A negative count returns false and prints a message containing "negative". It also leaves no
  // structures: the two made earlier are gone and the pointers are null.
  EXPECT_FALSE(st.createNewChromStructures(-1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("negative"), std::string::npos);
  EXPECT_EQ(st.numChromStructures, 0);
  EXPECT_EQ(st.blocks, nullptr);
  EXPECT_EQ(st.numBlocks, nullptr);

  // clean on an object that already has no structures leaves it with none.
  st.clean();  // cleaning twice is harmless
  EXPECT_EQ(st.numChromStructures, 0);
}

TEST(SimSettingsModel, BatchCopiesAreIndependentCopiesOfTheSettings) {
  auto src = makeRichSettings();
  TBatchSettings batch;
  // build makes numSettings copies of the source in the settings array.
  batch.build(*src, 3);
  ASSERT_EQ(batch.numSettings, 3);
  ASSERT_NE(batch.settings, nullptr);
  for (int i = 0; i < 3; ++i) {
    expectCopyOf(batch.settings[i], *src);
    EXPECT_NE(batch.settings[i].blocks, src->blocks);
  }
  // The batch copies are independent of each other as well as of the source.
  EXPECT_NE(batch.settings[0].blocks, batch.settings[1].blocks);
  // Building with 0 copies leaves a null array and a count of 0.
  batch.build(*src, 0);
  EXPECT_EQ(batch.settings, nullptr);
  EXPECT_EQ(batch.numSettings, 0);
}

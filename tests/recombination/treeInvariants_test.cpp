// The check of a genealogy's invariants: it holds after every genealogy of
// the engines (here in every build; the engines run it after every event
// in the debug and sanitizer builds), and it catches each kind of fault.
#include "coalescent/treeInvariants.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recModel.h"

namespace {

using demetest::event;
using demetest::keepAll;
using demetest::ModelSpec;
using rectest::RecModel;

// Returns the text of the first broken invariant the check finds in the collection. Every test
// treats an empty string as "all invariants hold", so a fault is asserted by finding words in the
// returned text.
std::string fault(TDemeCollection const& dc, TTreeCheckScope scope) {
  return treeInvariantFault(dc, scope, true);
}

// One model the checks run on. The name is printed by SCOPED_TRACE so a failure shows which model
// broke.
struct EngineCase {
  char const* name;
  ModelSpec spec;
};

// Five models, from one deme to islands with growth, ancient samples and demographic events. Each
// list in a ModelSpec has one entry per deme, so the lists of a case must agree in length.
std::vector<EngineCase> engineCases() {
  std::vector<EngineCase> cases;
  cases.push_back({"one deme", ModelSpec({1000}, {12})});
  ModelSpec islands({1000, 2000, 500}, {5, 4, 3});
  // The outer braces make a list holding one matrix. Each matrix is square over the demes, with
  // zeros on the diagonal.
  islands.matrices = {{{0, 0.001, 0.002}, {0.001, 0, 0.001}, {0.003, 0.001, 0}}};
  cases.push_back({"three islands", islands});
  ModelSpec growth({1000, 1000}, {6, 6});
  // One rate per deme. The demes take one positive and one negative rate, so both directions of
  // size change are covered.
  growth.growth = {0.01, -0.001};
  growth.matrices = {{{0, 0.002}, {0.002, 0}}};
  cases.push_back({"growth and migration", growth});
  ModelSpec ancient({1000, 1000}, {6, 4});
  // The second deme's sample has a nonzero age, so the engine must handle lineages that enter
  // after time zero.
  ancient.ages = {0, 300};
  ancient.events = {keepAll(event(800, 1, 0, 1.0, 1.0))};
  cases.push_back({"ancient sample and a merge", ancient});
  ModelSpec split({500, 500}, {5, 5});
  split.events = {keepAll(event(400, 1, 0, 0.5, 2.0)), keepAll(event(900, 1, 0, 1.0, 1.0))};
  cases.push_back({"partial and whole migration events", split});
  return cases;
}

// Each model draws 50 genealogies from seed 97. The whole-genealogy scope is checked after each
// draw, so a fault left by one genealogy is caught before the next one starts.
TEST(TreeInvariants, HoldAfterEveryGenealogyOfTheEngine) {
  demetest::ensureTables();
  for (EngineCase const& c : engineCases()) {
    SCOPED_TRACE(c.name);
    demetest::Model m;
    m.build(c.spec, 97);
    for (int g = 0; g < 50; ++g) {
      // A return of 1 is taken as a completed genealogy. ASSERT stops the model at the first
      // failure, so no check runs on a half-built tree.
      ASSERT_EQ(m.next(), 1);
      ASSERT_EQ(fault(m.dc, TTreeCheckScope::Genealogy), "") << "genealogy " << g;
    }
  }
}

// Walks a recombining chromosome and checks every tree met along it.
TEST(TreeInvariants, HoldAlongARecombiningChromosome) {
  for (EngineCase const& c : engineCases()) {
    SCOPED_TRACE(c.name);
    RecModel m;
    m.buildRec(c.spec, 31);
    int trees = 0;
    const int recs = rectest::walkChromosome(m, 2e5, 1e-7, [&](double, int) {
      ++trees;
      // As in the fault case below, length() is run before the FinishedTree check. That check
      // compares the stored subtree lengths with the branches.
      m.dc.tree.length();
      EXPECT_EQ(fault(m.dc, TTreeCheckScope::FinishedTree), "");
      // The Replay scope is checked only once a tree has followed another one along the
      // chromosome.
      if (trees > 1) {
        EXPECT_EQ(fault(m.dc, TTreeCheckScope::Replay), "");
      }
    });
    // Without more than 10 recombinations the Replay checks would hardly run, and the test would
    // prove little.
    ASSERT_GT(recs, 10);
  }
}

// Each fault is made on a finished genealogy of two demes, whose records
// were written, and must be named.
struct FaultCase {
  // Printed by SCOPED_TRACE to name the failing case.
  char const* name;
  // The scope under which the broken state is checked. It must be a scope that looks at the
  // corrupted part.
  TTreeCheckScope scope;
  // Corrupts one thing in the finished collection, in place.
  std::function<void(TDemeCollection&)> breakIt;
  // A substring the fault text must contain. It ties each kind of fault to its own message.
  char const* named;
};

// Each case builds a fresh two-deme model with seed 5, so no case sees another case's corruption.
TEST(TreeInvariants, EachFaultIsNamed) {
  const std::vector<FaultCase> cases = {
      {"child older than its parent", TTreeCheckScope::Genealogy,
       [](TDemeCollection& dc) { dc.tree.root->left->time = dc.tree.root->time * 1.5; },
       "is younger than its child"},
      {"child that names another parent", TTreeCheckScope::Genealogy,
       [](TDemeCollection& dc) { dc.tree.root->right->ancestor = dc.tree.root->right; },
       "as its parent"},
      {"node built without a child", TTreeCheckScope::Genealogy,
       [](TDemeCollection& dc) { dc.tree.nodes[dc.tree.n].right = nullptr; }, "lacks a child"},
      {"deme count off its list", TTreeCheckScope::Genealogy,
       [](TDemeCollection& dc) {
         // Takes the deme the root is listed under, so its count disagrees with the length of its
         // list by exactly one.
         TDeme& d = dc.demes[dc.tree.root->deme];
         d.numLineages += 1;
       },
       "counted"},
      {"collection count off the demes'", TTreeCheckScope::Genealogy,
       [](TDemeCollection& dc) { dc.numLineages = 3; }, "the collection counts"},
      {"lineage in another deme's list", TTreeCheckScope::Genealogy,
       [](TDemeCollection& dc) { dc.tree.root->deme = 1 - dc.tree.root->deme; }, "names deme"},
      {"records out of time order", TTreeCheckScope::Genealogy,
       [](TDemeCollection& dc) { dc.tinyEvents->data[1].time = dc.tinyEvents->data[0].time - 1; },
       "older than the record before it"},
      {"tip missing below the root", TTreeCheckScope::Genealogy,
       [](TDemeCollection& dc) {
         // A tip hung twice: its sibling's place taken by it.
         TNode* x = dc.tree.root;
         while (x->left->left != nullptr) x = x->left;
         // The loop stops at the node whose left child is a tip. Copying left into right makes
         // that tip appear twice and drops the sibling subtree.
         x->right = x->left;
       },
       "twice in the genealogy"},
      {"length that is not the sum of the branches", TTreeCheckScope::FinishedTree,
       [](TDemeCollection& dc) {
         // Fills in the subtree lengths first. The corruption then changes a computed value, not
         // one the check would recompute.
         dc.tree.length();
         // A relative change of one part in a million must still be caught, so the check's
         // tolerance has to be tighter than that.
         dc.tree.root->subtreeLength *= 1.0 + 1e-6;
       },
       "is not the sum of its branches"},
      {"replay: recombinant count off the pools", TTreeCheckScope::Replay,
       [](TDemeCollection& dc) { dc.totNumRecombinants = 1; }, "recombinants"},
  };
  // The same model and seed for every case means the baseline check below always runs on the same
  // genealogy.
  for (FaultCase const& c : cases) {
    SCOPED_TRACE(c.name);
    ModelSpec spec({1000, 1000}, {6, 6});
    spec.matrices = {{{0, 0.002}, {0.002, 0}}};
    RecModel m;
    m.buildRec(spec, 5);
    ASSERT_EQ(m.first(), 1);
    ASSERT_EQ(m.next(2), 1);
    // The unbroken genealogy must pass first. This way the fault found afterwards can only come
    // from breakIt.
    ASSERT_EQ(fault(m.dc, c.scope), "");
    c.breakIt(m.dc);
    // On failure the whole fault text is printed, showing which invariant was reported instead.
    EXPECT_NE(fault(m.dc, c.scope).find(c.named), std::string::npos) << fault(m.dc, c.scope);
  }
}

}  // namespace

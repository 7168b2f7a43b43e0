// Walk along a recombining chromosome: the mutations of every locus on the
// tree in force, and between loci the recombinations that build the next
// tree by replay. Non-DNA blocks are walked locus by locus; a DNA block is
// cut into segments between the site intervals that recombine, with
// geometric gaps.
//
// The MRCA lines ("Beg\tEnd\tType\tTime\tDeme\tMutations") and the NEXUS
// trees go to the collection's buffers, and the tree counter is the
// collection's: both depend only on the chromosome, not on which thread ran
// it. The console lines are written at once, holding the console lock.
#include "recombination/chromosomeWalk.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "coalescent/deme.h"
#include "coalescent/genealogyLoop.h"
#include "coalescent/treeInvariants.h"
#include "core/public.h"
#include "core/runStop.h"
#include "recombination/paupTrees.h"
#include "settings/simSettings.h"

// ---------------------------------------------------------------------------
// Output of the walk
// ---------------------------------------------------------------------------

void TDemeCollection::flushWalkOutput(std::ostream* mrca, std::ostream* trueTrees,
                                      std::ostream* mutTrees) {
  // A text buffer goes bad only when its memory could not grow: its lines
  // are not whole, and the data set cannot be written.
  if (walkMrcaLines.fail() || walkTrueTrees.fail() || walkMutTrees.fail()) {
    for (std::ostringstream* text : {&walkMrcaLines, &walkTrueTrees, &walkMutTrees}) {
      text->str(std::string());
      text->clear();
    }
    throw std::bad_alloc();
  }
  if (mrca) *mrca << walkMrcaLines.str();
  if (trueTrees) *trueTrees << walkTrueTrees.str();
  if (mutTrees) *mutTrees << walkMutTrees.str();
  walkMrcaLines.str(std::string());
  walkTrueTrees.str(std::string());
  walkMutTrees.str(std::string());
}

void TDemeCollection::writeWalkTree(TSimSettings const& settings, int64_t P) {
  if (!TSimSettings::outputTree || walkTreeWritten || tree.root == nullptr) return;
  walkTreeWritten = true;
  ++walkTreeCounter;
  const int pos = static_cast<int>(P);
  const TTreeId id{settings.iterationIndex + 1, settings.dataSetCounter, curChrom + 1,
                   walkTreeCounter};
  write_PAUP_tree_name(walkTrueTrees, id, pos, OUTPUT_TIME);
  tree.root->print_tree_structure(walkTrueTrees, OUTPUT_TIME, 1.0);
  write_PAUP_tree_name(walkMutTrees, id, pos, OUTPUT_MUTATIONS);
  tree.root->print_tree_structure(walkMutTrees, OUTPUT_MUTATIONS, 1.0);
}

void TDemeCollection::resetWalkMutationCounts() {
  // The counts only label the branches of the mutation trees.
  if (TSimSettings::outputTree) tree.resetMutationCounts();
}

void TDemeCollection::mrcaLineTail(int64_t count) {
  walkMrcaLines << tree.root->time * CTTimeUnit << "\t" << tree.root->deme << "\t" << count << "\n";
}

void TDemeCollection::consoleTreeKept(int64_t P, int recs) const {
  if (!consoleOutput || tree.root == nullptr) return;
  std::lock_guard<std::mutex> lock(consoleMutex);
  std::cout << "MRCA time on tree at locus " << P << ": "
            << wholeGenerationsForText(tree.root->time * CTTimeUnit) << "\t(" << recs << " recs)"
            << std::endl;
}

// ---------------------------------------------------------------------------
// Budget of the walk

namespace {

// Recombination rate of a whole chromosome, per generation: every marker
// interval of every block.
double chromosomeRecRate(MY_TArrayAsVector<TBlock> const& blocks) {
  double rate = 0;
  for (int b = 0; b < blocks.count; ++b) {
    TBlock const& block = blocks.data[b];
    if (b > 0) rate += std::max(block.prevBlockRecRate, 0.0);
    if (block.numMarkers > 1) rate += std::max(block.recRate, 0.0) * (block.numMarkers - 1);
  }
  return rate;
}

std::string withGenerations(double ct) {
  std::ostringstream os;
  os << ct * TDemeCollection::CTTimeUnit;
  return os.str();
}

}  // namespace

bool TDemeCollection::recombinationBudget(TSimSettings const& settings, int structure) {
  walkRecRate = chromosomeRecRate(settings.blocks[structure]);
  walkTreeScale = std::max(expectedTreeLengthCT(*this, std::min(numEvents, events.count)),
                           tree.length());
  // One position record per recombination, in the data set's list.
  const double memory = physicalMemoryBytes() / (2.0 * sizeof(TRecPosInfo));
  const double room = static_cast<double>(INT_MAX) - recPositions.count;
  walkStorableRecombinations =
      static_cast<int64_t>(std::max(0.0, memory > 0 ? std::min(memory, room) : room));
  const double expected = walkRecRate * walkTreeScale * CTTimeUnit;
  if (expected > static_cast<double>(walkStorableRecombinations)) {
    std::ostringstream os;
    os << "Chromosome " << curChrom + 1 << " cannot be simulated: its " << expected
       << " expected recombinations (rho x sum 1/i, over a tree of " << walkTreeScale * CTTimeUnit
       << " generations) need more position records than the memory of this computer holds ("
       << walkStorableRecombinations << ")";
    batchLine(os.str());
    walkFailed = true;
    return false;
  }
  followTreeScale();
  return true;
}

void TDemeCollection::followTreeScale() {
  walkTreeScale = std::max(walkTreeScale, treeLength);
  const double ten = 10.0 * walkRecRate * walkTreeScale * CTTimeUnit;
  const double most = static_cast<double>(walkStorableRecombinations);
  const double limit = std::min(std::max(ten, static_cast<double>(maxChromosomeRecombinations)), most);
  walkRecombinationLimit = static_cast<int64_t>(limit);
}

bool TDemeCollection::recombineAndReplay(TSimSettings& settings, int n, int64_t P) {
  // A requested stop ends the chromosome before its next tree.
  if (stopRequested()) {
    walkFailed = true;
    return false;
  }
  walkRecombinations += n;
  if (walkRecombinations > walkRecombinationLimit) {
    std::ostringstream os;
    os << "More than " << walkRecombinationLimit << " recombinations on chromosome "
       << curChrom + 1 << ": ten times the "
       << walkRecRate * walkTreeScale * CTTimeUnit
       << " expected for this model (rho x sum 1/i, or the longest tree of the chromosome, "
       << withGenerations(walkTreeScale) << " generations), or what the records hold, at least "
       << maxChromosomeRecombinations << "; the chromosome cannot be simulated";
    batchLine(os.str());
    walkFailed = true;
    return false;
  }
  tree.locateRecombinationsOnTreeC(n, treeLength, this);
  const int built = replayBuildTreeWithRecs(settings, static_cast<int>(P));
  // A replay that leaves several lineages leaves no usable tree: the
  // chromosome fails here, before any mutation is placed on it.
  if (built != 1 || numLineages > 1 || tree.root == nullptr) {
    walkFailed = true;
    return false;
  }
  walkTreeWritten = false;
  treeLength = tree.length();
  checkTreeInvariants(*this, TTreeCheckScope::FinishedTree, true, "after its length");
  if (treeLength > walkTreeScale) followTreeScale();
  return true;
}

// ---------------------------------------------------------------------------
// The chromosome
// ---------------------------------------------------------------------------

namespace {

// A number of recombinations drawn as a double, into an int; a count beyond
// the int range (a tree of absurd length) fails the chromosome.
bool recombinationCount(double drawn, int chromosome, int& n) {
  if (truncateInto(drawn, n)) return true;
  {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << "Too many recombinations (" << drawn << ") on a tree of chromosome "
              << chromosome + 1 << ": the chromosome cannot be simulated" << std::endl;
  }
  return false;
}

void reportTreeTooLong(double generations, int chromosome) {
  std::lock_guard<std::mutex> lock(consoleMutex);
  std::cerr << "The tree of chromosome " << chromosome + 1 << " is " << generations
            << " generations long: the chromosome cannot be simulated" << std::endl;
}

char const* typeWord(DataType t) {
  switch (t) {
    case MICROSAT:
      return "MICROSAT";
    case SNP:
      return "SNP";
    case STANDARD:
      return "STANDARD";
    case DNA:
      return "DNA";
    default:
      return "RFLP";
  }
}

}  // namespace

int TDemeCollection::sprinkleMutationsRec(TSimSettings& settings, int structure) {
  walkTreeCounter = 0;
  walkTreeWritten = false;
  walkFailed = false;
  walkRecombinations = 0;
  if (tree.root == nullptr || settings.blocks == nullptr) return 0;
  if (!recombinationBudget(settings, structure)) return 0;
  MY_TArrayAsVector<TBlock> const& blocks = settings.blocks[structure];
  if (blocks.count < 1) return 1;
  setChromosomeCellBound(blocks);
  TBlock const& b0 = blocks.data[0];
  long P = 0;
  numMutations = 0;
  resetWalkMutationCounts();
  treeLength = tree.length();
  checkTreeInvariants(*this, TTreeCheckScope::FinishedTree, true, "after its length");
  switch (b0.dataType) {
    case DNA:
      sprinkleDNAMutationsRec(settings, b0);
      if (walkFailed) return 0;
      return buildNextRecTreesCT(settings, structure, 1);
    case MICROSAT:
      sprinkleMicrosatMutationsRec(P, b0);
      break;
    case SNP:
      sprinkleSNPMutationsRec(P, b0, false);
      break;
    case STANDARD:
      sprinkleStandardMutationsRec(P, b0);
      break;
    default:  // no mutation model: the locus only has its tree
      break;
  }
  if (TSimSettings::recordMRCAs) {
    walkMrcaLines << "0\t1\t" << typeWord(b0.dataType) << "\t";
    mrcaLineTail(numMutations);
  }
  writeWalkTree(settings, 0);
  return buildNextRecTreesCT(settings, structure, 0);
}

int TDemeCollection::buildNextRecTreesCT(TSimSettings& settings, int structure, int startBlock) {
  MY_TArrayAsVector<TBlock> const& blocks = settings.blocks[structure];
  long P = startBlock == 0 ? 1 : 0;
  int64_t k = P;
  for (int b = 0; b < blocks.count; ++b) {
    TBlock const& block = blocks.data[b];
    if (b < startBlock) {
      P += static_cast<long>(block.numMarkers);
      continue;
    }
    if (b > startBlock) k = 0;
    while (k < block.numMarkers) {
      // Sites that cannot be stored, or another batch that failed, end the
      // data set: nothing more of it is simulated.
      if (dataSetStopped()) {
        walkFailed = true;
        return 0;
      }
      const double rate = k == 0 ? block.prevBlockRecRate : block.recRate;
      treeLength = tree.length();
      checkTreeInvariants(*this, TTreeCheckScope::FinishedTree, true, "after its length");
      int n = 0;
      if (!recombinationCount(ranGen->PoissonDistributionValue(rate * treeLength * CTTimeUnit),
                              curChrom, n)) {
        walkFailed = true;
        return 0;
      }
      bool changed = false;
      if (n > 0) {
        if (!recombineAndReplay(settings, n, P)) return 0;
        changed = true;
      } else {
        tree.locateRecombinationsOnTreeC(0, treeLength, this);
        consoleTreeKept(P, tree.numRecs);
      }
      numMutations = 0;
      resetWalkMutationCounts();
      if (block.dataType == DNA) {
        sprinkleDNAMutationsRec(settings, block);
        if (walkFailed) return 0;
        P += static_cast<long>(block.numMarkers);
        k += block.numMarkers;
        continue;
      }
      if (TSimSettings::recordMRCAs)
        walkMrcaLines << k << "\t1\t" << typeWord(block.dataType) << "\t";
      switch (block.dataType) {
        case MICROSAT:
          sprinkleMicrosatMutationsRec(P, block);
          break;
        case SNP:
          sprinkleSNPMutationsRec(P, block, !changed);
          break;
        case STANDARD:
          sprinkleStandardMutationsRec(P, block);
          break;
        default:
          break;
      }
      writeWalkTree(settings, P);
      if (TSimSettings::recordMRCAs) mrcaLineTail(numMutations);
      ++P;
      ++k;
    }
  }
  if (consoleOutput) {
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cout << std::endl;
  }
  return 1;
}

long TDemeCollection::sprinkleDNAMutationsRec(TSimSettings& settings, TBlock const& block) {
  long P = static_cast<long>(block.firstMarker);
  const long last = static_cast<long>(block.lastMarker);
  int64_t left = last - P + 1;
  long placed = 0;
  blockExpectedMutations = 0;
  const double mu = block.mutRate, ts = block.transitionRate;
  treeLength = tree.length();
  checkTreeInvariants(*this, TTreeCheckScope::FinishedTree, true, "after its length");
  // Mutations of sites [P, end) on the tree in force, the segment's MRCA
  // line (its end shown as `shown`) and its tree; false when the sites
  // cannot be stored.
  auto mutateSegment = [&](long end, long shown) {
    numMutations = 0;
    resetWalkMutationCounts();
    placed += sprinkleDNAMutationsNoRec(P, end, mu, ts, treeLength);
    // Stopped while the segment's sites were placed: the chromosome ends
    // as at a stop before its next tree.
    if (siteDataFailed || stopRequested()) {
      walkFailed = true;
      return false;
    }
    if (TSimSettings::recordMRCAs) {
      walkMrcaLines << P << "\t" << shown << "\tDNA\t";
      mrcaLineTail(numMutations);
    }
    writeWalkTree(settings, P);
    return true;
  };
  while (block.recRate > 0) {
    if (dataSetStopped()) {
      walkFailed = true;
      return placed;
    }
    // Expected recombinations per site interval on this tree, from its
    // whole length: a tree shorter than one generation still recombines.
    const double generations = treeLength * CTTimeUnit;
    long countable = 0;  // a length past every count of generations fails the chromosome
    if (!truncateInto(generations, countable)) {
      reportTreeTooLong(generations, curChrom);
      walkFailed = true;
      return placed;
    }
    const double l = generations * block.recRate;
    // One rule at every l: the next interval with at least one
    // recombination, then how many it holds (one, plus those after the
    // first), so that every interval holds Poisson(l) recombinations.
    const SegmentEnd seg = geometricGap(ranGen->logUniform(), l, left);
    if (seg.sites >= left) break;
    int n = 0;
    if (!recombinationCount(1.0 + ranGen->PoissonDistributionValue(l * seg.rest), curChrom, n)) {
      walkFailed = true;
      return placed;
    }
    const long end = P + static_cast<long>(seg.sites);
    if (!mutateSegment(end, end)) return placed;
    P = end;
    left -= seg.sites;
    if (!recombineAndReplay(settings, n, P)) return placed;
  }
  // Last segment: to the block's last site inclusive.
  mutateSegment(last + 1, last);
  return placed;
}

// Demes and the deme collection: construction from the model data, copies,
// rate bookkeeping, growth of deme sizes, binding of the sample to the tips
// of the genealogy and the reset before each genealogy.  The engine itself is
// in demeCT.cpp.
#include "coalescent/deme.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "coalescent/genealogyLoop.h"
#include "core/public.h"
#include "core/runStop.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

// ---------------------------------------------------------------------------
// Statics

const double TDemeCollection::CTTimeUnit = 1e6;
// The table of 2 / (k (k - 1)) is filled by calcInvNChoose2. Being static, it is shared by every
// collection.
double* TDemeCollection::invNChoose2 = nullptr;
int TDemeCollection::invNChoose2Size = 0;
// Has one row per migration matrix and one column per deme, filled by
// computeEmigrProbaForAllMigrMatrices. Rows and Cols record the shape it was built with, so a
// change of shape rebuilds it.
double** TDemeCollection::emigrProbCT = nullptr;
int TDemeCollection::emigrProbCTRows = 0;
int TDemeCollection::emigrProbCTCols = 0;
// The total emigration rate at time zero: the lineage count times the row rate, summed over the
// demes that are not ancient samples.
double TDemeCollection::initTotMigrProbaCT = 0.0;
bool TDemeCollection::initIsMigration = false;
int TDemeCollection::iniNumLineages = 0;
bool TDemeCollection::isInbreeding = false;
bool TDemeCollection::isFreqDataType = false;

namespace {

// Gives a lineage list room for at least n slots and empties it (slots
// zeroed, last index -1).
void reserveAndClear(TNodeArray& a, int n) {
  // A new block is allocated only when the list is too small or has no block; its slots start null
  // and any old contents are dropped. A list that is large enough keeps its block and is only
  // cleared.
  if (a.capacity < n || a.items == nullptr) {
    delete[] a.items;
    a.items = new TNode*[static_cast<size_t>(n)]();
    a.capacity = n;
  }
  a.clear();
}

// Empties a lineage list without touching its block.
inline void emptyList(TNodeArray& a) {
  // A list without a block still gets lastIndex -1, so the deme reads as holding no lineage.
  if (a.items != nullptr) a.clear();
  a.lastIndex = -1;
}

// SFS pool of deme d from the settings, -1 when no pools were read.
inline int sfsPoolOfDeme(int d) {
  return TSimSettings::sfsPools != nullptr ? TSimSettings::sfsPools[d] : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSinkList

void TSinkList::insert(float proba, int sink) {
  // upper_bound keeps the list in ascending order of proba, and an equal proba goes after the
  // existing ones. For example, inserting 0.3 into {0.1, 0.3} puts it last. The sink index is
  // narrowed to int16_t.
  TMigr2Sink e{proba, static_cast<int16_t>(sink)};
  auto pos =
      std::upper_bound(items.begin(), items.end(), e,
                       [](TMigr2Sink const& a, TMigr2Sink const& b) { return a.proba < b.proba; });
  items.insert(pos, e);
}

// Removes only the first entry for that sink; false when the sink is absent.
bool TSinkList::erase(int sink) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->sink == sink) {
      items.erase(it);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// TDeme

TDeme::TDeme()
    : growthRate(0.0),
      size(1.0),
      sampleSize(0),
      numLineages(0),
      id(0),
      sfsPool(-1),
      isConstantSize(true),
      activeListPos(-1),
      sampleAge(0.0),
      discardWeightSum(0.0),
      isAncientSample(false),
      inbreedingCoef(0.0),
      inbredPairSlots(nullptr),
      inbredIndividuals(nullptr),
      SMCList(nullptr),
      SMC2List(nullptr),
      growthRateCT(0.0),
      emigrProba(0.0),
      initEmigrProba(0.0),
      sizeCT(1.0),
      initSizeCT(1.0),
      numRecombinants(0),
      isAlive(true) {}

// Frees the four lists the deme owns. operator= copies none of these pointers, so each deme keeps
// its own.
TDeme::~TDeme() {
  delete SMCList;
  delete SMC2List;
  delete inbredPairSlots;
  delete inbredIndividuals;
}

// Copies the values and the VNLR, recombinant and sink lists. sampledNodes, VNL and the owned
// pointer lists stay as they were in the target.
TDeme& TDeme::operator=(TDeme const& src) {
  if (&src == this) return *this;
  growthRate = src.growthRate;
  size = src.size;
  sampleSize = src.sampleSize;
  numLineages = src.numLineages;
  id = src.id;
  sfsPool = src.sfsPool;
  isConstantSize = src.isConstantSize;
  activeListPos = src.activeListPos;
  sampleAge = src.sampleAge;
  discardWeightSum = src.discardWeightSum;
  isAncientSample = src.isAncientSample;
  inbreedingCoef = src.inbreedingCoef;
  VNLR = src.VNLR;
  recombinantPool = src.recombinantPool;
  growthRateCT = src.growthRateCT;
  emigrProba = src.emigrProba;
  initEmigrProba = src.initEmigrProba;
  sizeCT = src.sizeCT;
  initSizeCT = src.initSizeCT;
  numRecombinants = src.numRecombinants;
  initialSinks = src.initialSinks;
  sinks = src.sinks;
  isAlive = src.isAlive;
  return *this;
}

// Stores the rate per generation and in time units (x CTTimeUnit). The growing list is kept only
// when both of its arrays exist. A deme joins it when |r| passes the threshold and leaves it by a
// swap with the last entry. Example: from [2, 5, 7], removing 2 at position 0 moves 7 to 0, giving
// [7, 5], and growingListPos[7] becomes 0.
void TDeme::set_growth_rate(TDemeCollection& dc, double const& r) {
  growthRate = r;
  growthRateCT = r * TDemeCollection::CTTimeUnit;
  if (dc.growingDemes == nullptr || dc.growingListPos == nullptr) return;
  if (std::fabs(r) > growthRateThreshold) {
    if (isConstantSize) {
      dc.growingDemes[dc.numGrowingDemes] = id;
      dc.growingListPos[id] = dc.numGrowingDemes;
      ++dc.numGrowingDemes;
      isConstantSize = false;
    }
  } else if (!isConstantSize) {
    const int pos = dc.growingListPos[id];
    // The list may have been emptied by a reset without touching the flags:
    // only remove an entry that is really there.
    if (pos >= 0 && pos < dc.numGrowingDemes && dc.growingDemes[pos] == id) {
      const int last = dc.numGrowingDemes - 1;
      const int moved = dc.growingDemes[last];
      dc.growingDemes[pos] = moved;
      dc.growingListPos[moved] = pos;
      dc.growingDemes[last] = -1;
      --dc.numGrowingDemes;
    }
    dc.growingListPos[id] = -1;
    isConstantSize = true;
  }
}

// An activeListPos of -1 means unlisted; the deme is appended at the end and remembers its slot.
void TDeme::addDemeToActiveList(TDemeCollection* dc) {
  if (activeListPos >= 0) return;  // never listed twice
  dc->activeDemes[dc->numActiveDemes] = id;
  activeListPos = dc->numActiveDemes;
  ++dc->numActiveDemes;
}

// Removal swaps the last entry into the freed slot, so it costs the same whatever the list length.
// It changes the order in which later walks over the active list visit the demes.
void TDeme::removeDemeFromActiveList(TDemeCollection* dc) {
  const int pos = activeListPos;
  if (pos < 0) return;
  const int last = dc->numActiveDemes - 1;
  const int moved = dc->activeDemes[last];
  dc->activeDemes[pos] = moved;
  dc->demes[moved].activeListPos = pos;
  dc->activeDemes[last] = -1;
  --dc->numActiveDemes;
  activeListPos = -1;
}

// Sums the float rates of the sinks that are still alive, into a double.
double TDeme::aliveSinkRate(TDemeCollection const& dc) const {
  double r = 0.0;
  for (TMigr2Sink const& s : sinks) {
    if (dc.demes[s.sink].isAlive) r += s.proba;
  }
  return r;
}

// Tip time of an ancient sample: the time of its sampling event, which the
// event list holds in whole generations.
static double ancientTipTime(double sampleAge) {
  // The age is truncated toward zero to whole generations before scaling. Example: 250.7 gives 250
  // generations, and 250 / 1e6 = 2.5e-4 time units.
  const double generations = static_cast<double>(static_cast<int64_t>(sampleAge));
  return (1.0 / TDemeCollection::CTTimeUnit) * generations;
}

// Takes s consecutive records from the tree's node block, starting at next, and advances next, so
// the demes bound in order get disjoint ranges. Returns 0 when the block is empty, runs out, or a
// stop is seen. fillLineages only changes how an ancient deme's lineage list is emptied.
static int bindTips(TDeme& d, TTree& tree, int& next, bool fillLineages) {
  const int s = d.sampleSize;
  if (s > 0) {
    if (tree.nodes.nodes == nullptr || tree.nodes.size <= 0) {
      std::cerr << "\n Error in function copy_node_pointers: GeneTree does not contain any node"
                << std::endl;
      return 0;
    }
    reserveAndClear(d.sampledNodes, s);
    for (int j = 0; j < s; ++j) {
      // A sample of millions of genes: a stop is seen as in the event loop.
      if ((j & (kStepsBetweenStopChecks - 1)) == 0 && j > 0 && stopRequested()) return 0;
      if (next >= tree.nodes.size) {
        std::cerr << "\n Error in function copy_node_pointers: GeneTree does not contain any node"
                  << std::endl;
        return 0;
      }
      TNode* tip = &tree.nodes.nodes[next++];
      tip->sampleDeme = d.id;
      tip->deme = d.id;
      tip->samplePool = d.sfsPool;
      tip->left = tip->right = tip->ancestor = nullptr;
      d.sampledNodes.Add(tip);
    }
  } else {
    // A deme with no sample is left with no tips and its lineage list untouched.
    emptyList(d.sampledNodes);  // no tips left over from an earlier binding
  }
  // Ancient tips carry their sampling time, and their lineage list is emptied: they enter only at
  // their sampling event, through reactivateLineages or reactivateLineagesNoRec.
  if (d.isAncientSample) {
    const double tt = ancientTipTime(d.sampleAge);
    for (int j = 0; j <= d.sampledNodes.lastIndex && j < s; ++j) {
      d.sampledNodes.items[j]->time = tt;
      d.sampledNodes.items[j]->sampleTime = tt;
    }
    if (fillLineages) {
      emptyList(d.VNL);
    } else {
      d.VNL.lastIndex = -1;
    }
  } else {
    for (int j = 0; j < s; ++j) {
      d.sampledNodes.items[j]->time = 0.0;
      d.sampledNodes.items[j]->sampleTime = 0.0;
    }
    // Present-day tips are all lineages from time 0.
    d.VNL = d.sampledNodes;
  }
  return 1;
}

int TDeme::copy_node_pointers(TTree& tree, int& next) { return bindTips(*this, tree, next, true); }

int TDeme::copyNodePointersNoRec(TTree& tree, int& next) {
  return bindTips(*this, tree, next, false);
}

void TDeme::reset(bool recombining, bool tipLists) {
  // The number of tips bound is read from the list itself, not from sampleSize.
  const int s = sampledNodes.lastIndex + 1;
  // Along a recombining chromosome the tips of a present-day sample get
  // their deme back in the pass that puts them in their first slots.
  if (!recombining || isAncientSample)
    for (int i = 0; i < s; ++i) sampledNodes.items[i]->deme = sampledNodes.items[i]->sampleDeme;
  // An ancient deme starts with no lineage and with every list emptied, since its tips rejoin at
  // the sampling event. A present-day deme gets sampleSize lineages back, through VNL when not
  // recombining or through the replay lists when tipLists is set.
  if (isAncientSample) {
    numLineages = 0;
    emptyList(VNL);
    if (recombining) {
      emptyList(VNLR);
      if (TSimSettings::pureSMC || TSimSettings::SMC2) {
        if (SMCList) emptyList(*SMCList);
        if (SMC2List) emptyList(*SMC2List);
      }
    }
  } else {
    numLineages = sampleSize;
    if (!recombining)
      VNL = sampledNodes;
    else if (tipLists)
      putTipsInReplayLists();
  }
  // The count of recombinants is always zeroed; the pool is emptied only along a recombining
  // chromosome.
  if (recombining) emptyList(recombinantPool);
  numRecombinants = 0;
}

// VNL and VNLR both take the tip list, so tip i sits at index i in each, and posInVNL and
// posInVNLR are both set to i. The SMC lists are created on first use; the SMC2 list starts with
// room for 10.
void TDeme::putTipsInReplayLists() {
  assert(!isAncientSample && "the lineages of an ancient sample enter at its sampling event");
  const int s = sampledNodes.lastIndex + 1;
  VNL = sampledNodes;
  for (int i = 0; i < s; ++i) {
    TNode* tip = sampledNodes.items[i];
    tip->deme = tip->sampleDeme;
    tip->posInVNL = i;
    tip->left = tip->right = nullptr;
    tip->posInVNLR = i;
  }
  VNLR = sampledNodes;
  if (TSimSettings::pureSMC || TSimSettings::SMC2) {
    if (SMCList == nullptr) SMCList = new TNodeArray();
    *SMCList = sampledNodes;
    for (int i = 0; i < s; ++i) sampledNodes.items[i]->posInSMC = i;
  }
  if (TSimSettings::SMC2 && SMC2List == nullptr) {
    SMC2List = new TNodeArray();
    reserveAndClear(*SMC2List, 10);
  }
}

// Appends the deme's tips to its lineages at a sampling event; stops at a tip
// that has left its deme before being sampled.  Returns the tips added.
static int appendTips(TDeme& d, bool recombining) {
  // New tips take the positions after the current last lineage. Example: with lastIndex 2, tip j
  // gets position j + 3. The loop stops, after a message, at the first tip whose deme differs from
  // its sample deme, and the tips after it are not added.
  const int before = d.VNL.lastIndex;
  const int s = d.sampledNodes.lastIndex + 1;
  int added = 0;
  for (int j = 0; j < s; ++j) {
    TNode* tip = d.sampledNodes.items[j];
    tip->posInVNL = before + j + 1;
    tip->left = tip->right = nullptr;
    if (tip->deme != tip->sampleDeme) {
      batchLine("Nodes from deme " + std::to_string(tip->sampleDeme) +
                " have been moved before they were sampled... which is forbidden.");
      break;
    }
    d.VNL.Add(tip);
    ++d.numLineages;
    ++added;
    if (recombining) {
      d.VNLR.Add(tip);
      tip->posInVNLR = d.VNLR.lastIndex;
      if (TSimSettings::pureSMC || TSimSettings::SMC2) {
        if (d.SMCList == nullptr) {
          d.SMCList = new TNodeArray();
          reserveAndClear(*d.SMCList, d.sampleSize + 1);
        }
        if (d.SMC2List == nullptr && TSimSettings::SMC2) {
          d.SMC2List = new TNodeArray();
          reserveAndClear(*d.SMC2List, 10);
        }
        d.SMCList->Add(tip);
        tip->posInSMC = tip->posInVNLR;
      }
    }
  }
  return added;
}

// The time is not read. Replay and SMC lists are filled only when the collection recombines.
void TDeme::reactivateLineages(double const&, TDemeCollection* dc) {
  appendTips(*this, dc->isRecombining);
}

// An empty lineage list takes the whole tip list, and the count is set to sampleSize. Otherwise
// each tip is appended and counted one by one. In both cases each tip gets its sample deme back.
void TDeme::reactivateLineagesNoRec(double const&, TDemeCollection*) {
  const int s = sampledNodes.lastIndex + 1;
  if (VNL.lastIndex < 0) {
    VNL = sampledNodes;
    for (int j = 0; j < s; ++j) sampledNodes.items[j]->deme = sampledNodes.items[j]->sampleDeme;
    numLineages = sampleSize;
  } else {
    for (int j = 0; j < s; ++j) {
      TNode* tip = sampledNodes.items[j];
      tip->deme = tip->sampleDeme;
      VNL.Add(tip);
      ++numLineages;
    }
  }
}

std::ostream& operator<<(std::ostream& os, TDeme const& d) {
  os << "\n#Deme size   : " << d.size << "\n#Sample size : " << d.sampleSize
     << "\n#Growth rate : " << d.growthRate << "\n";
  return os;
}

// ---------------------------------------------------------------------------
// TDemeCollection: construction, copies, release

TDemeCollection::TDemeCollection()
    : demes(nullptr),
      events(1, 10),
      migrMatrices(nullptr),
      isMigration(true),
      numDemes(0),
      curMigrMatIndex(0),
      numSites(0),
      numBlocks(0),
      numChromosomes(0),
      ranGen(nullptr),
      eventsRescaled(false),
      numLineages(0),
      totMigrProbaCT(0.0),
      totNumRecombinants(0),
      numActiveDemes(0),
      activeDemes(nullptr),
      numGrowingDemes(0),
      growingDemes(nullptr),
      growingListPos(nullptr),
      ascertainedSites(0, 1000),
      numEvents(0),
      wholeTreeLength(0.0),
      ascTreeLength(0.0),
      microsatMin(0),
      microsatMax(0),
      expMultiSFSMAF(nullptr),
      expMultiSFSDAF(nullptr),
      expMAF(nullptr),
      expDAF(nullptr),
      sfsCoord(nullptr),
      sfsCoordLeft(nullptr),
      sfsCoordRight(nullptr),
      numTempFileFlushes(0),
      batchIndex(0),
      numMutations(0),
      numPolSites(0),
      numBootPolSites(0),
      totNumSites(0),
      numMultiAllelicSites(0),
      numFixedAncestralSites(0),
      numNoAncestralSites(0),
      sitesPerChrom(nullptr),
      polSitesPerChrom(nullptr),
      totNumRecs(0),
      curChrom(0),
      treeLength(0.0),
      secondTree(nullptr),
      isRecombining(false),
      minorIsDerived(0, 0),
      minorAllele(0, 0),
      isTie(0, 0),
      noAncestral(0, 0),
      noDerived(0, 0),
      moreThan2Alleles(0, 0),
      singleAllele(0, 0),
      tinyEvents(nullptr),
      prevTinyEvents(nullptr),
      tempFilesExist(false),
      curMigrMatrix(nullptr),
      lastSizeUpdateTime(0.0),
      migrationStopped(false) {}

// The deme array, the three deme lists, the per-chromosome counts, the event records, the node
// slots and both sets of spectra are owned here.
TDemeCollection::~TDemeCollection() {
  releaseDemes();
  delete[] activeDemes;
  delete[] growingDemes;
  delete[] growingListPos;
  delete[] sitesPerChrom;
  delete[] polSitesPerChrom;
  delete tinyEvents;
  delete prevTinyEvents;
  delete[] nodeSlots;
  releaseSpectra();
  releaseSimulatedSpectra();
}

// Nulling the pointers after the deletes lets a later release or assignment run without deleting
// them twice.
void TDemeCollection::releaseSpectra() {
  delete expMultiSFSMAF;
  delete expMultiSFSDAF;
  delete expMAF;
  delete expDAF;
  delete sfsCoord;
  delete sfsCoordLeft;
  delete sfsCoordRight;
  expMultiSFSMAF = expMultiSFSDAF = nullptr;
  expMAF = expDAF = nullptr;
  sfsCoord = sfsCoordLeft = sfsCoordRight = nullptr;
}

void TDemeCollection::releaseDemes() {
  delete[] demes;
  demes = nullptr;
}

// Allocates only the lists that are missing, with at least one slot even when there are no demes,
// and fills them with -1 (empty). They are sized by the numDemes of that moment, so a change of
// deme count must drop them first, as copyCommon and create_demes do.
void TDemeCollection::allocateDemeLists() {
  if (activeDemes == nullptr) {
    activeDemes = new int[static_cast<size_t>(std::max(numDemes, 1))];
    std::fill(activeDemes, activeDemes + std::max(numDemes, 1), -1);
  }
  if (growingDemes == nullptr) {
    growingDemes = new int[static_cast<size_t>(std::max(numDemes, 1))];
    std::fill(growingDemes, growingDemes + std::max(numDemes, 1), -1);
  }
  if (growingListPos == nullptr) {
    growingListPos = new int[static_cast<size_t>(std::max(numDemes, 1))];
    std::fill(growingListPos, growingListPos + std::max(numDemes, 1), -1);
  }
}

// Null for a null source or a non-positive length.
static int* copyIntArray(int const* src, int n) {
  if (src == nullptr || n <= 0) return nullptr;
  int* a = new int[static_cast<size_t>(n)];
  std::copy(src, src + n, a);
  return a;
}

static MY_TArrayAsVector<TTinyEvent>* copyRecords(MY_TArrayAsVector<TTinyEvent> const* src) {
  if (src == nullptr) return nullptr;
  auto* a = new MY_TArrayAsVector<TTinyEvent>(0, src->delta);
  *a = *src;
  return a;
}

// The deme array is rebuilt only when it is missing or the count differs, and then the three deme
// lists go with it because they are sized by numDemes. The matrix list is shared with the source,
// and the current matrix is found again from the copied index, null when that index is outside the
// list.
void TDemeCollection::copyCommon(TDemeCollection const& src) {
  isMigration = src.isMigration;
  curMigrMatIndex = src.curMigrMatIndex;
  if (demes == nullptr || numDemes != src.numDemes) {
    releaseDemes();
    delete[] activeDemes;
    delete[] growingDemes;
    delete[] growingListPos;
    activeDemes = growingDemes = growingListPos = nullptr;
    numDemes = src.numDemes;
    demes = numDemes > 0 ? new TDeme[static_cast<size_t>(numDemes)] : nullptr;
  }
  for (int d = 0; d < numDemes; ++d) demes[d] = src.demes[d];

  events = MY_TSArrayAsVector<THistoricalEvent>(1, 10);
  for (int e = 0; e < src.events.count; ++e) events.Add(src.events.data[e]);

  migrMatrices = src.migrMatrices;
  curMigrMatrix = nullptr;
  if (migrMatrices != nullptr && curMigrMatIndex >= 0 && curMigrMatIndex < migrMatrices->count)
    curMigrMatrix = &migrMatrices->data[curMigrMatIndex];
  numMutations = src.numMutations;

  totNumRecombinants = src.totNumRecombinants;
  numActiveDemes = src.numActiveDemes;
  numGrowingDemes = src.numGrowingDemes;
  // Copies numDemes entries; a null source frees the destination's list.
  auto copyList = [this](int*& dst, int const* s) {
    if (s == nullptr) {
      delete[] dst;
      dst = nullptr;
      return;
    }
    if (dst == nullptr) dst = new int[static_cast<size_t>(std::max(numDemes, 1))];
    std::copy(s, s + numDemes, dst);
  };
  copyList(activeDemes, src.activeDemes);
  copyList(growingDemes, src.growingDemes);
  copyList(growingListPos, src.growingListPos);

  numPolSites = src.numPolSites;
  numBootPolSites = src.numBootPolSites;
  totNumSites = src.totNumSites;
  numChromosomes = src.numChromosomes;
  delete[] sitesPerChrom;
  delete[] polSitesPerChrom;
  sitesPerChrom = copyIntArray(src.sitesPerChrom, numChromosomes);
  polSitesPerChrom = copyIntArray(src.polSitesPerChrom, numChromosomes);

  tempFilesExist = src.tempFilesExist;
  numEvents = src.numEvents;
  delete tinyEvents;
  delete prevTinyEvents;
  tinyEvents = copyRecords(src.tinyEvents);
  prevTinyEvents = copyRecords(src.prevTinyEvents);
  lineageCheckpoints.valid = 0;  // they name nodes of this collection's old tree
  slotsShape = 0;  // the slot table is this collection's own
  renamedSlots.clear();

  wholeTreeLength = src.wholeTreeLength;
  ascTreeLength = src.ascTreeLength;
  microsatMin = src.microsatMin;
  microsatMax = src.microsatMax;
  // The genealogy itself is copied with the rest of the shared state.
  tree = src.tree;
  isRecombining = src.isRecombining;
  numTempFileFlushes = src.numTempFileFlushes;
  batchIndex = src.batchIndex;
}

// The allele properties of the sites of the source's last spectrum.
void TDemeCollection::copySiteProperties(TDemeCollection const& src) {
  minorIsDerived.directMemCopy(src.minorIsDerived);
  minorAllele.directMemCopy(src.minorAllele);
  isTie.directMemCopy(src.isTie);
  noAncestral.directMemCopy(src.noAncestral);
  noDerived.directMemCopy(src.noDerived);
  moreThan2Alleles.directMemCopy(src.moreThan2Alleles);
  singleAllele.directMemCopy(src.singleAllele);
}

// A batch of loci simulates chromosomes and stores their sites; the
// properties of the sites of the last data set's spectra are the main
// collection's alone (no batch reads them), so they stay behind: copying
// them into every batch cost a copy of the whole site list per batch.
void TDemeCollection::copyEssentialStuffForSimulGeneticDataInThreads(TDemeCollection const& src) {
  if (&src == this) return;
  copyCommon(src);
}

// The full copy adds the site properties, counters, recombination positions and spectra to what
// copyCommon copies.
TDemeCollection& TDemeCollection::operator=(TDemeCollection const& src) {
  if (&src == this) return *this;
  copyCommon(src);
  copySiteProperties(src);
  numFixedAncestralSites = src.numFixedAncestralSites;
  numNoAncestralSites = src.numNoAncestralSites;
  eventsRescaled = src.eventsRescaled;
  numLineages = src.numLineages;
  totMigrProbaCT = src.totMigrProbaCT;
  lastSizeUpdateTime = src.lastSizeUpdateTime;
  recPositions = src.recPositions;
  // The expected spectra and the coordinates, as new deep copies.
  multiSFS* mMAF = deepCopyOrNull(src.expMultiSFSMAF);
  multiSFS* mDAF = deepCopyOrNull(src.expMultiSFSDAF);
  AFS* aMAF = deepCopyOrNull(src.expMAF);
  AFS* aDAF = deepCopyOrNull(src.expDAF);
  TSFSCoord* c0 = deepCopyOrNull(src.sfsCoord);
  TSFSCoord* cL = deepCopyOrNull(src.sfsCoordLeft);
  TSFSCoord* cR = deepCopyOrNull(src.sfsCoordRight);
  releaseSpectra();
  expMultiSFSMAF = mMAF;
  expMultiSFSDAF = mDAF;
  expMAF = aMAF;
  expDAF = aDAF;
  sfsCoord = c0;
  sfsCoordLeft = cL;
  sfsCoordRight = cR;
  return *this;
}

// ---------------------------------------------------------------------------
// Model from the parameter-file data

int TDemeCollection::create_demes(MY_TArrayAsVector<TMigrationMatrix> const* matrices) {
  // The deme count comes from the first matrix's size, so a missing or empty matrix list gives no
  // demes. Every deme is reset to the constructor's defaults, the lists are allocated, and the
  // initial sinks are built from matrix 0.
  migrMatrices = matrices;
  const int n = (matrices != nullptr && matrices->count > 0) ? matrices->data[0].size : 0;
  if (n != numDemes || demes == nullptr) {
    releaseDemes();
    delete[] activeDemes;
    delete[] growingDemes;
    delete[] growingListPos;
    activeDemes = growingDemes = growingListPos = nullptr;
    numDemes = n;
    demes = n > 0 ? new TDeme[static_cast<size_t>(n)] : nullptr;
  }
  for (int d = 0; d < numDemes; ++d) {
    TDeme& x = demes[d];
    x.growthRate = 0.0;
    x.size = 1.0;
    x.sampleSize = 0;
    x.numLineages = 0;
    x.id = d;
    x.sfsPool = -1;
    x.isConstantSize = true;
    x.activeListPos = -1;
    x.sampleAge = 0.0;
    x.discardWeightSum = 0.0;
    x.isAncientSample = false;
    x.inbreedingCoef = 0.0;
    x.growthRateCT = 0.0;
    x.emigrProba = 0.0;
    x.initEmigrProba = 0.0;
    x.sizeCT = 1.0;
    x.initSizeCT = 1.0;
    x.numRecombinants = 0;
    x.initialSinks.clear();
    x.sinks.clear();
    x.isAlive = true;
    emptyList(x.VNLR);
    emptyList(x.recombinantPool);
  }
  allocateDemeLists();
  for (int d = 0; d < numDemes; ++d) growingListPos[d] = -1;
  numGrowingDemes = 0;
  if (numDemes > 0) buildEmigrProbaListForAllDemes(true);
  return numDemes;
}

// A count that differs from numDemes returns 0 with nothing changed. A size of 0 marks the deme
// dead; a positive size does not revive a dead deme.
int TDemeCollection::initialize_deme_size(MY_TArrayAsVector<long> const& sizes) {
  if (sizes.count != numDemes) return 0;
  for (int d = 0; d < numDemes; ++d) {
    demes[d].size = static_cast<double>(sizes.data[d]);
    demes[d].sfsPool = sfsPoolOfDeme(d);
    if (sizes.data[d] == 0) demes[d].isAlive = false;
  }
  return 1;
}

int TDemeCollection::initialize_growth_rates(MY_TArrayAsVector<double> const& rates) {
  if (rates.count != numDemes) return 0;
  // The lists are allocated first, so that set_growth_rate keeps the growing list.
  allocateDemeLists();
  for (int d = 0; d < numDemes; ++d) demes[d].set_growth_rate(*this, rates.data[d]);
  return 1;
}

int TDemeCollection::initialize_events(MY_TSArrayAsVector<THistoricalEvent> const& evs) {
  // Replaces the events: the count is zeroed before the copy.
  events.count = 0;
  for (int e = 0; e < evs.count; ++e) events.Add(evs.data[e]);
  return 1;
}

int TDemeCollection::initialize_samp_size(MY_TArrayAsVector<int> const& sizes) {
  if (sizes.count != numDemes) return 0;
  for (int d = 0; d < numDemes; ++d) {
    demes[d].sampleSize = sizes.data[d];
    // Ancient demes also get their sample as lineage count here; the resets later set theirs to 0.
    demes[d].numLineages = sizes.data[d];
  }
  return 1;
}

int TDemeCollection::initialize_sample_ages(MY_TArrayAsVector<double> const& ages) {
  if (ages.count != numDemes) return 0;
  for (int d = 0; d < numDemes; ++d) {
    demes[d].sampleAge = ages.data[d];
    // Only a positive age marks an ancient sample; an age of 0 leaves an earlier flag set.
    if (ages.data[d] > 0) demes[d].isAncientSample = true;
  }
  return 1;
}

int TDemeCollection::initialize_inbreeding_coefficients(MY_TArrayAsVector<double> const& F) {
  if (F.count != numDemes) return 0;
  for (int d = 0; d < numDemes; ++d) demes[d].inbreedingCoef = F.data[d];
  return 1;
}

// Counts every sampled gene, ancient ones included, unlike count_initially_active_lineages.
int TDemeCollection::count_all_lineages() const {
  int n = 0;
  for (int d = 0; d < numDemes; ++d) n += demes[d].sampleSize;
  return n;
}

int TDemeCollection::count_initially_active_lineages() const {
  int n = 0;
  for (int d = 0; d < numDemes; ++d)
    if (!demes[d].isAncientSample) n += demes[d].numLineages;
  return n;
}

// The flags return to constant while the entries of the growing list stay behind. This is why
// set_growth_rate checks that an entry is really in the list before removing it.
void TDemeCollection::resetIniNumLineagesAndNumGrowingDemes() {
  for (int d = 0; d < numDemes; ++d) {
    demes[d].isConstantSize = true;
    demes[d].numLineages = demes[d].isAncientSample ? 0 : demes[d].sampleSize;
    if (growingListPos) growingListPos[d] = -1;
  }
  numGrowingDemes = 0;
}

std::ostream& operator<<(std::ostream& os, TDemeCollection const& dc) {
  for (int d = 0; d < dc.numDemes; ++d) {
    os << "\nDeme #" << d + 1 << "\n----------\n\n"
       << dc.demes[d] << "\n---------------------------------------\n";
  }
  if (dc.migrMatrices != nullptr) {
    for (int m = 0; m < dc.migrMatrices->count; ++m) {
      os << "\nMIGRATION MATRIX " << m << "\n=================\n"
         << dc.migrMatrices->data[m] << "\n";
    }
  }
  os << "\nHISTORICAL EVENTS"
     << "\n=================\n";
  for (int e = 0; e < dc.events.count; ++e) {
    os << "\nEvent #" << e + 1 << "\n----------\n\n"
       << dc.events.data[e] << "\n---------------------------------------\n";
  }
  return os;
}

// ---------------------------------------------------------------------------
// Rates, sizes and events in time

void TDemeCollection::calcInvNChoose2(int const& n) {
  delete[] invNChoose2;
  invNChoose2 = nullptr;
  invNChoose2Size = 0;
  // m = 3n + 1 entries are recorded, with at least 3 allocated. Example: n = 10 gives m = 31,
  // entry 2 = 1, entry 3 = 1/3, entry 4 = 1/6. Entries 0 and 1 are 0, since fewer than two
  // lineages form no pair.
  const int m = 3 * std::max(n, 0) + 1;
  // At least entries 0 to 2, so that a table exists for any sample.
  const int len = std::max(m, 3);
  invNChoose2 = new double[static_cast<size_t>(len)];
  invNChoose2[0] = 0.0;
  invNChoose2[1] = 0.0;
  for (int k = 2; k < len; ++k)
    invNChoose2[k] = 2.0 / (static_cast<double>(k) * static_cast<double>(k - 1));
  invNChoose2Size = m;
}

// Frees the tables shared by all collections and zeroes their recorded shapes.
void TDemeCollection::releaseStaticTables() {
  delete[] invNChoose2;
  invNChoose2 = nullptr;
  invNChoose2Size = 0;
  if (emigrProbCT != nullptr) {
    for (int m = 0; m < emigrProbCTRows; ++m) delete[] emigrProbCT[m];
    delete[] emigrProbCT;
  }
  emigrProbCT = nullptr;
  emigrProbCTRows = emigrProbCTCols = 0;
}

// Element [d][k] of a matrix, 0 outside a matrix smaller than the model.
static inline double matrixElem(TMigrationMatrix const& m, int d, int k) {
  // A matrix smaller than the model reads as 0 outside its rows, so no such migration happens.
  if (m.rows == nullptr || d >= m.size || k >= m.size) return 0.0;
  return m.rows[d][k];
}

// Row d of a matrix summed over the other demes that are alive, in deme
// order: the emigration rate of one lineage of deme d.
static double rowSumOverAliveDemes(TDemeCollection const& dc, TMigrationMatrix const& m, int d) {
  // The diagonal and the dead demes are skipped.
  double sum = 0.0;
  for (int k = 0; k < dc.numDemes; ++k) {
    if (k == d || !dc.demes[k].isAlive) continue;
    sum += matrixElem(m, d, k);
  }
  return sum;
}

void TDemeCollection::computeEmigrProbaForAllMigrMatrices(int numMatrices) {
  initTotMigrProbaCT = 0.0;
  if (numMatrices <= 0 || migrMatrices == nullptr) {
    initIsMigration = false;
    return;
  }
  // No more matrices than the list holds. The table is rebuilt when its shape changes and starts
  // zeroed. Matrix 0 also sets the initial rates: a present-day deme of 5 lineages with a row sum
  // of 0.2 adds 1.0 to the initial total. curMigrMatrix is left on the last matrix read.
  numMatrices = std::min(numMatrices, migrMatrices->count);
  if (emigrProbCT != nullptr && (emigrProbCTRows != numMatrices || emigrProbCTCols != numDemes)) {
    for (int m = 0; m < emigrProbCTRows; ++m) delete[] emigrProbCT[m];
    delete[] emigrProbCT;
    emigrProbCT = nullptr;
  }
  if (emigrProbCT == nullptr) {
    emigrProbCT = new double*[static_cast<size_t>(numMatrices)];
    for (int m = 0; m < numMatrices; ++m)
      emigrProbCT[m] = new double[static_cast<size_t>(std::max(numDemes, 1))]();
    emigrProbCTRows = numMatrices;
    emigrProbCTCols = numDemes;
  }
  for (int m = 0; m < numMatrices; ++m) {
    curMigrMatrix = &migrMatrices->data[m];
    for (int d = 0; d < numDemes; ++d) {
      const double sum = rowSumOverAliveDemes(*this, *curMigrMatrix, d);
      emigrProbCT[m][d] = sum;
      if (m == 0) {
        demes[d].initEmigrProba = sum;
        if (!demes[d].isAncientSample) initTotMigrProbaCT += demes[d].numLineages * sum;
      }
    }
  }
  initIsMigration = initTotMigrProbaCT > 0;
}

// Each deme's sinks are rebuilt from the current matrix: every other live deme with a positive
// element, rate narrowed to float and sorted. The initial pass also selects matrix 0 and saves the
// result as initialSinks, which the reset restores.
void TDemeCollection::buildEmigrProbaListForAllDemes(bool initial) {
  if (initial) {
    curMigrMatrix =
        (migrMatrices != nullptr && migrMatrices->count > 0) ? &migrMatrices->data[0] : nullptr;
  }
  for (int d = 0; d < numDemes; ++d) {
    TDeme& x = demes[d];
    x.sinks.clear();
    if (curMigrMatrix != nullptr) {
      for (int k = 0; k < numDemes; ++k) {
        if (k == d || !demes[k].isAlive) continue;
        const float p = static_cast<float>(matrixElem(*curMigrMatrix, d, k));
        if (p > 0) x.sinks.insert(p, k);
      }
    }
    if (initial) x.initialSinks = x.sinks;
  }
}

// Event times in generations become time units: time / 1e6. Only the first numEvents events are
// rescaled.
void TDemeCollection::rescaleEventsCT() {
  const int n = std::min(numEvents, events.count);
  for (int e = 0; e < n; ++e)
    events.data[e].timeCT = (1.0 / CTTimeUnit) * static_cast<double>(events.data[e].time);
}

// Rebuilds the growing list from the flags, in deme order.
int TDemeCollection::findGrowingDemes() {
  allocateDemeLists();
  numGrowingDemes = 0;
  for (int d = 0; d < numDemes; ++d) {
    growingListPos[d] = -1;
    if (!demes[d].isConstantSize) {
      growingDemes[numGrowingDemes] = d;
      growingListPos[d] = numGrowingDemes;
      ++numGrowingDemes;
    }
  }
  return numGrowingDemes;
}

// The size grows as before x exp(g (t - last)), so it reaches MAXFLOAT at last + ln(MAXFLOAT /
// before) / g. That time is used only when it falls before t. Example: before = MAXFLOAT / e and g
// = 2 give last + 0.5.
void TDemeCollection::noteDemeAtSizeCap(TDeme const& d, double before, double t) {
  TGenealogyBudget& b = genealogyBudget;
  b.capDeme = d.id;
  // When the size crossed the cap since its last update.
  double since = t;
  if (before < MAXFLOAT && before > 0 && d.growthRateCT > 0) {
    const double crossing = lastSizeUpdateTime + std::log(MAXFLOAT / before) / d.growthRateCT;
    if (crossing < t) since = crossing;
  }
  b.noteCapChange(since);
}

// Each live growing deme grows by exp(dt x rate) over the time since the last update, so
// lastSizeUpdateTime must move to t after each call. A size that falls to zero or below dies:
// migration is recomputed without it, and this throws if it still holds lineages. A size that
// reaches MAXFLOAT is held there.
void TDemeCollection::adjustDemeSizesCT(double const& t) {
  const double dt = t - lastSizeUpdateTime;
  for (int j = 0; j < numGrowingDemes; ++j) {
    TDeme& d = demes[growingDemes[j]];
    if (!d.isAlive) continue;  // already removed from the model
    const double before = d.sizeCT;
    d.sizeCT = d.sizeCT * std::exp(dt * d.growthRateCT);
    if (d.sizeCT <= 0.0) {
      d.sizeCT = 1.0 / CTTimeUnit;
      const bool on = updateMigrProbaPerActiveDemeToDeadDeme(d, *this);
      d.isAlive = false;
      isMigration = on && !migrationStopped;
    } else if (d.sizeCT >= MAXFLOAT) {
      d.sizeCT = MAXFLOAT;
      // Held there, the deme has no coalescence clock: its lineages wait
      // for a migration or an event.  The loops look whether the genealogy
      // can still end.
      if (before < MAXFLOAT) noteDemeAtSizeCap(d, before, t);
    }
  }
  lastSizeUpdateTime = t;
}

// 0 for a dead deme or a matrix index outside the list.
double TDemeCollection::aliveRowRate(int d) const {
  if (!demes[d].isAlive || migrMatrices == nullptr || curMigrMatIndex < 0 ||
      curMigrMatIndex >= migrMatrices->count)
    return 0.0;
  // The same sum, in the same order, as the emigration table: it equals the
  // table's entry as long as no deme has died since the table was made.
  return rowSumOverAliveDemes(*this, migrMatrices->data[curMigrMatIndex], d);
}

// Recomputes every deme's rate. The total is summed over all demes, or over the active list when
// asked. Returns whether any migration can happen.
bool TDemeCollection::refreshMigrationRates(bool sumOverActiveList) {
  double M = 0.0;
  for (int d = 0; d < numDemes; ++d) {
    TDeme& x = demes[d];
    x.emigrProba = aliveRowRate(d);
    if (!sumOverActiveList) M += x.numLineages * x.emigrProba;
  }
  // Only the active demes hold lineages: the same total, summed in the order
  // of the active list.
  if (sumOverActiveList) {
    for (int a = 0; a < numActiveDemes; ++a) {
      TDeme const& x = demes[activeDemes[a]];
      M += x.numLineages * x.emigrProba;
    }
  }
  totMigrProbaCT = M;
  return M > 0;
}

// Without the emigration table every rate is zeroed and migration is off.
bool resetMigrProbaInAllDemes(TDemeCollection& dc) {
  if (TDemeCollection::emigrProbCT == nullptr) {
    for (int d = 0; d < dc.numDemes; ++d) dc.demes[d].emigrProba = 0.0;
    dc.totMigrProbaCT = 0.0;
    return false;
  }
  return dc.refreshMigrationRates();
}

// Only the active demes are updated; the others keep their earlier rates.
bool computeMigrProbaPerActiveDemeFast(TDemeCollection& dc) {
  if (!dc.isMigration) return false;
  double M = 0.0;
  for (int a = 0; a < dc.numActiveDemes; ++a) {
    TDeme& x = dc.demes[dc.activeDemes[a]];
    x.emigrProba = dc.aliveRowRate(x.id);
    M += x.numLineages * x.emigrProba;
  }
  dc.totMigrProbaCT = M;
  return M > 0;
}

// Restores the per-deme rates and the total from time zero.
bool setInitMigrProbaInAllDemes(TDemeCollection& dc) {
  if (!dc.isMigration) return false;
  for (int d = 0; d < dc.numDemes; ++d) dc.demes[d].emigrProba = dc.demes[d].initEmigrProba;
  dc.totMigrProbaCT = TDemeCollection::initTotMigrProbaCT;
  return dc.totMigrProbaCT > 0;
}

// For each live deme the dead one is dropped from the sinks, and the rate becomes the sum over the
// live sinks left. Dead demes get rate 0. Example: sinks 0.1 and 0.2 with the 0.2 sink dead leave
// a rate of 0.1.
bool updateMigrProbaPerActiveDemeToDeadDeme(TDeme& dead, TDemeCollection& dc) {
  if (dead.numLineages > 0)
    throw TRunFailure("\nError: deme " + std::to_string(dead.id) +
                      " going extinct while still having remaining lineages");
  double M = 0.0;
  for (int q = 0; q < dc.numDemes; ++q) {
    TDeme& x = dc.demes[q];
    x.emigrProba = 0.0;
    if (!x.isAlive) continue;
    x.sinks.erase(dead.id);
    // The same rule as the sink draw: the rate is the sum over the alive
    // sinks, so that the draw always finds one.
    double r = 0.0;
    for (TMigr2Sink const& s : x.sinks) {
      if (dc.demes[s.sink].isAlive && dc.demes[s.sink].id != dead.id) r += s.proba;
    }
    x.emigrProba = r;
    M += x.numLineages * r;
  }
  dc.totMigrProbaCT = M;
  return M > 0;
}

bool updateMigrProbaToRevivedDeme(TDeme& revived, TDemeCollection& dc) {
  revived.isAlive = true;
  dc.buildEmigrProbaListForAllDemes(false);
  return dc.refreshMigrationRates(true);
}

// Unlike rowSumOverAliveDemes, this sums every other deme whether alive or not, and counts the
// lineages of ancient demes too.
void computeInitMigrProbaInAllDeme(TDemeCollection& dc) {
  double M = 0.0;
  for (int d = 0; d < dc.numDemes; ++d) {
    double r = 0.0;
    if (dc.curMigrMatrix != nullptr) {
      for (int k = 0; k < dc.numDemes; ++k)
        if (k != d) r += matrixElem(*dc.curMigrMatrix, d, k);
    }
    dc.demes[d].initEmigrProba = r;
    dc.demes[d].emigrProba = r;
    M += dc.demes[d].numLineages * r;
  }
  TDemeCollection::initTotMigrProbaCT = M;
  TDemeCollection::initIsMigration = M > 0;
}

void computeInitDemeSizeCT(TDemeCollection& dc) {
  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme& x = dc.demes[d];
    // Size in time units; a size of 0 marks the deme dead.
    x.initSizeCT = x.size * (1.0 / TDemeCollection::CTTimeUnit);
    if (x.initSizeCT == 0.0) x.isAlive = false;
  }
}

// Rates are read from the live sink lists. The result is true when any deme has a positive rate,
// even if none of those demes holds lineages and the total stays 0.
bool computeInitMigrProbaPerActiveDemeNoRec(TDemeCollection& dc) {
  if (!dc.isMigration) return false;
  TDemeCollection::initTotMigrProbaCT = 0.0;
  bool some = false;
  for (int d = 0; d < dc.numDemes; ++d) {
    TDeme& x = dc.demes[d];
    x.initEmigrProba = x.aliveSinkRate(dc);
    if (!x.isAncientSample) TDemeCollection::initTotMigrProbaCT += x.numLineages * x.initEmigrProba;
    if (x.initEmigrProba > 0) some = true;
  }
  return some;
}

// ---------------------------------------------------------------------------
// Lineages and reset

int TDemeCollection::bindTipsOfAllDemes(bool noRec) {
  allocateDemeLists();
  std::fill(activeDemes, activeDemes + numDemes, -1);
  int next = 0;
  for (int d = 0; d < numDemes; ++d) {
    const int ok = noRec ? demes[d].copyNodePointersNoRec(tree, next)
                         : demes[d].copy_node_pointers(tree, next);
    if (!ok) return 0;
  }
  tree.numCoalEvents = 0;
  return 1;
}

// Fails when the counts differ or no deme has a sample. A failed allocation returns 0 here only
// when a stop is requested; otherwise the binding runs and reports an empty tree itself.
int TDemeCollection::create_lineagesNoRec(MY_TArrayAsVector<int> const& sampleSizes,
                                          int const& nSites) {
  numSites = nSites;
  if (sampleSizes.count != numDemes) return 0;
  int total = 0;
  for (int d = 0; d < numDemes; ++d) {
    demes[d].sampleSize = sampleSizes.data[d];
    demes[d].numLineages = sampleSizes.data[d];
    total += sampleSizes.data[d];
  }
  if (total == 0) {
    std::cerr << "Error: no deme has a sample: there is no genealogy to build"
              << std::endl;
    return 0;
  }
  // A stop requested while the records of a large sample are made ends
  // here, without a message; the caller sees the stop.
  if (!tree.allocate_tree(total) && stopRequested()) return 0;
  return bindTipsOfAllDemes(false);
}

// Sample sizes are taken only when the counts match. The tree is allocated only when it has no
// records, sized by the static iniNumLineages.
int TDemeCollection::create_lineagesNoRecForBrent(MY_TArrayAsVector<int> const& sampleSizes,
                                                  int const&) {
  if (sampleSizes.count == numDemes) {
    for (int d = 0; d < numDemes; ++d) {
      demes[d].sampleSize = sampleSizes.data[d];
      demes[d].numLineages = sampleSizes.data[d];
    }
  }
  if (tree.nodes.nodes == nullptr || tree.nodes.size <= 0) {
    if (iniNumLineages == 0) {
      std::cerr << "Error: no deme has a sample: there is no genealogy to build"
              << std::endl;
      return 0;
    }
    tree.allocate_tree(iniNumLineages);
  }
  return bindTipsOfAllDemes(false);
}

// The total comes from the sample sizes already in the demes; the argument's count is only checked
// against numDemes.
int TDemeCollection::createLineagesAndGeneTreeNoRec(MY_TArrayAsVector<int> const& sampleSizes,
                                                    int const& nSites) {
  numSites = nSites;
  if (sampleSizes.count != numDemes) return 0;
  const int total = count_all_lineages();
  if (total == 0) {
    std::cerr << "Error: no deme has a sample: there is no genealogy to build"
              << std::endl;
    return 0;
  }
  tree.allocate_tree(total);
  return bindTipsOfAllDemes(true);
}

// Sizes and rates apply only when their counts match numDemes. The growing count is zeroed at the
// end, after set_growth_rate may have added entries; each deme keeps the flag it was given, from
// which findGrowingDemes rebuilds the list.
void TDemeCollection::reset(MY_TArrayAsVector<long> const& sizes,
                            MY_TArrayAsVector<double> const& rates, bool tipLists) {
  if (sizes.count == numDemes) {
    for (int d = 0; d < numDemes; ++d) {
      demes[d].size = static_cast<double>(sizes.data[d]);
      demes[d].sfsPool = sfsPoolOfDeme(d);
      if (sizes.data[d] == 0) demes[d].isAlive = false;
    }
  }
  if (rates.count == numDemes) {
    allocateDemeLists();
    for (int d = 0; d < numDemes; ++d) demes[d].set_growth_rate(*this, rates.data[d]);
  }
  tree.numCoalEvents = 0;
  numLineages = iniNumLineages;
  // These settings force the recombining reset of the lineage lists.
  if (TSimSettings::doF4GT) isRecombining = true;
  if (isRecombining) {
    tree.numReplayedCoals = 0;
    totNumRecombinants = 0;
    tree.resetFlaggedNodes();
    tree.newNodes.size = 0;
  }
  resetInitSinkDemes(tipLists);
  isMigration = true;
  curMigrMatIndex = 0;
  numGrowingDemes = 0;
  lastSizeUpdateTime = 0.0;
}

// Each deme is reset and its sinks return to those of time zero.
void TDemeCollection::resetInitSinkDemes(bool tipLists) {
  for (int d = 0; d < numDemes; ++d) {
    demes[d].reset(isRecombining, tipLists);
    demes[d].sinks = demes[d].initialSinks;
  }
}

void TDemeCollection::putTipsInReplayLists() {
  // Ancient demes are skipped: their tips enter the replay lists at their sampling event, through
  // appendTips.
  for (int d = 0; d < numDemes; ++d)
    if (!demes[d].isAncientSample) demes[d].putTipsInReplayLists();
}

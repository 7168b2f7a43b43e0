// Demes, the deme collection and the continuous-time coalescent engine.
//
// Times inside the engine are in units of TDemeCollection::CTTimeUnit
// generations (one million) and deme sizes in units of CTTimeUnit gene
// copies; migration matrices already hold rates per CT unit.
//
// A TDemeCollection is the demographic model (demes, events, a pointer to the
// settings' migration matrices) plus the working state of one simulation: the
// lists of active and growing demes, the total migration rate and the
// genealogy being built.  One collection is used by one thread at a time; the
// static tables (invNChoose2, emigrProbCT, ...) are written only outside
// parallel regions.
#ifndef BRM_COALESCENT_DEME_H
#define BRM_COALESCENT_DEME_H

#include <atomic>
#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "coalescent/genealgy.h"
#include "coalescent/migrmat.h"
#include "core/UniqueRandom.h"
#include "core/arrays.h"
#include "sfs/simulatedSFS.h"
#include "core/cstring.h"
#include "recombination/locus.h"

// Largest single-precision value (3.4028234663852886e38): upper clamp of deme
// sizes and the waiting time of a clock that never fires.  The C library's
// <math.h> defines it with that value; define it where it does not.
#ifndef MAXFLOAT
#define MAXFLOAT 3.4028234663852886e38
#endif

// A deme grows when |growth rate| per generation exceeds this.
constexpr double growthRateThreshold = 1e-11;
// Events a genealogy may take between two coalescences in any model; a
// model whose migrations need more raises it (TGenealogyBudget).  Also the
// failure value of the spectrum-only engines' step counts.
constexpr int maxCoalescentSteps = 1000000;
// Recombinations a chromosome may take in any model; a model expected to
// have more raises it (recombinationBudget, recombination/chromosomeWalk.cpp).
constexpr int64_t maxChromosomeRecombinations = 2000000;
// Redraws of the second lineage of a coalescing pair before giving up.
constexpr int maxPairRedraws = 1000;

// What stops a genealogy that cannot end or whose records cannot fit, set
// by the event loop (coalescent/genealogyLoop.cpp) for the messages of its
// builders.  Migrations between two coalescences: D demes of up to N gene
// copies whose lineages emigrate at rate up to m per generation take about
// D (1 + 2 N m) migrations per coalescence (each meeting of two lineages in
// one deme ends in a coalescence with probability 1 / (1 + 2 N m), and a
// lineage meets another after about D moves); the budget is a hundred times
// that, and at least maxCoalescentSteps.
struct TGenealogyBudget {
  int64_t eventsBetweenCoalescences = maxCoalescentSteps;
  int demes = 1;
  double largestSize = 0;      // gene copies
  double largestEmigration = 0;  // per lineage and generation
  int64_t records = 0;         // event records the memory holds (recorded genealogies)
  // Demes that held the lineages when they could no longer meet (the first
  // few), and how many there were.
  int apartDemes[4] = {-1, -1, -1, -1};
  int numApartDemes = 0;
  // A deme whose lineages can never coalesce: it grows backward in time for
  // ever with no event or migration left to take them out, or it is held at
  // the largest size that can be held and no migration or later event takes
  // the lineages to a deme where they can coalesce.
  int stuckDeme = -1;
  int stuckLineages = 0;
  double stuckGrowth = 0;  // per generation
  double stuckSince = 0;   // CT time from which they are stuck
  bool stuckAtSizeCap = false;
  // The last deme that reached the size cap.  A deme held there has no
  // coalescence clock; its lineages wait, and the loops look, once
  // capCheckDue is set, whether the genealogy can still end.
  int capDeme = -1;
  // Set when a deme reaches the cap, when a lineage enters a deme held
  // there and after the last event; capCheckFrom is the CT time of the
  // latest of these changes (a crossing of the cap counts from when the
  // size crossed it).  The loops clear the flag when they look.
  bool capCheckDue = false;
  double capCheckFrom = 0;
  void noteCapChange(double t) {
    capCheckFrom = capCheckDue && capCheckFrom > t ? capCheckFrom : t;
    capCheckDue = true;
  }
};

class AFS;
class multiSFS;
enum class TGenealogyEnd;
class TDemeCollection;
class TObsAFS;
class TSFSCoord;
class TSimSettings;
struct TBlock;
enum DataType : int32_t;

// Waiting time of the next coalescence in a growing deme.  Backward in time
// the deme's size is sizeCT x exp(rho x s), s counted from its last size
// update, which lies `sinceUpdate` before now; invPairs is the inverse of
// the number of coalescing pairs and e an exponential draw of mean 1 (-g of
// a log-uniform g).  The integrated rate reaches e where
// 1 - exp(-rho dt) = z; false when it never does (z >= 1).  The exact log1p
// keeps tiny z from rounding 1 - z to 1.
inline bool growingCoalescenceWait(double e, double invPairs, double sizeCT, double rho,
                                   double sinceUpdate, double& dt) {
  const double z = e * invPairs * sizeCT * rho * std::exp(rho * sinceUpdate);
  if (z >= 1.0) return false;
  dt = -std::log1p(-z) / rho;
  return true;
}

// One entry of a deme's sink list: the migration rate to the sink (the
// ordering key) and the sink's number.
struct TMigr2Sink {
  float proba;
  int16_t sink;
};

// A deme's sinks, kept in ascending probability; an entry inserted with a
// probability equal to existing ones goes after them (the order of a multiset
// ordered by probability).  A sorted vector: walking it in the engine touches
// one contiguous block, and rebuilding it reuses its storage.
class TSinkList {
 public:
  std::vector<TMigr2Sink> items;

  void clear() { items.clear(); }
  bool empty() const { return items.empty(); }
  int size() const { return static_cast<int>(items.size()); }
  void insert(float proba, int sink);
  // Removes the (first) entry of that deme; true when there was one.
  bool erase(int sink);
  std::vector<TMigr2Sink>::const_iterator begin() const { return items.begin(); }
  std::vector<TMigr2Sink>::const_iterator end() const { return items.end(); }
};

class TDeme {
 public:
  double growthRate;                          // per generation; backward in time size x exp(+r t)
  double size;                                // gene copies; 0 marks the deme dead
  int sampleSize;                             // sampled gene copies
  int numLineages;                            // lineages now in the deme
  int id;                                     // index in the collection
  int sfsPool;                                // SFS pool, -1 none
  bool isConstantSize;                        // |growthRate| <= growthRateThreshold
  int activeListPos;                          // slot in TDemeCollection::activeDemes, -1 inactive
  double sampleAge;                           // sampling time in generations
  double discardWeightSum;                    // discard weights of the SMC2 replay
  bool isAncientSample;                       // sampleAge > 0: lineages enter at their event
  double inbreedingCoef;                      // F of the sampled individuals
  MY_TArrayAsVector<int>* inbredPairSlots;    // work list, owned
  MY_TArrayAsVector<int>* inbredIndividuals;  // work list, owned
  TNodeArray VNL;                             // current lineages
  TNodeArray VNLR;                            // lineages of a replayed tree
  TNodeArray sampledNodes;                    // tips, in sample order
  TNodeArray recombinantPool;                 // recombinant lineages
  TNodeArray* SMCList;                        // strict-SMC lineages, owned
  TNodeArray* SMC2List;                       // SMC2 discarded branches, owned
  double growthRateCT;                        // growthRate x CTTimeUnit
  double emigrProba;                          // total emigration rate of one lineage now
  double initEmigrProba;                      // the same under matrix 0
  double sizeCT;                              // current size / CTTimeUnit
  double initSizeCT;                          // size / CTTimeUnit, restored at each start
  int numRecombinants;                        // lineages in recombinantPool
  TSinkList initialSinks;                     // sinks under matrix 0
  TSinkList sinks;                            // sinks under the matrix in force
  bool isAlive;                               // the deme exists at the current time

  TDeme();
  ~TDeme();
  TDeme(TDeme const&) = delete;
  TDeme& operator=(TDeme const& src);

  // --- rates and lists
  void set_growth_rate(TDemeCollection& dc, double const& r);
  void addDemeToActiveList(TDemeCollection* dc);
  void removeDemeFromActiveList(TDemeCollection* dc);
  // Sum of the probabilities of the alive demes of the sink list, in list
  // order: the deme's emigration rate, consistent with the sink draw.
  double aliveSinkRate(TDemeCollection const& dc) const;

  // --- lineages
  int copy_node_pointers(TTree& tree, int& next);
  int copyNodePointersNoRec(TTree& tree, int& next);
  // Puts the deme's lineages back to its sample.  With `tipLists` false a
  // present-day sample of a recombining chromosome keeps its lineage lists
  // (VNL, VNLR, the SMC lists) and its tips' slots as they are: the caller
  // then sets them, from the tips (putTipsInReplayLists) or otherwise.
  void reset(bool recombining, bool tipLists = true);
  // The lists of a replay as a reset leaves them: VNL and VNLR hold the
  // tips in sample order, each tip names its own slot and deme and has no
  // children; with --pureSMC or --SMC2 the SMC lists likewise.
  void putTipsInReplayLists();
  void reactivateLineages(double const& t, TDemeCollection* dc);
  void reactivateLineagesNoRec(double const& t, TDemeCollection* dc);

  // --- events of the engine
  bool implementCoalEventCT(TDemeCollection& dc, double const& t, bool record);
  int implementMigrEventCT(TDemeCollection& dc, double const& t, bool record);
  int migrateNoRec(TDeme& sink, TDemeCollection* dc);
  int implementInbreeding(TDemeCollection& dc, double const& t);
  // Coalescences of a bottleneck of intensity ev.newSize, all at time T
  // (the event's time in CT units).
  void implementInstantaneousBottleneck(TDemeCollection& dc, THistoricalEvent const& ev,
                                        double const& T);
  // Coalescence of the lineages in slots a and b at time t (slot a receives
  // the new node, slot b is removed); with record a kind-0 event is logged.
  bool implementCoalEventCTOfTwoGenesForInbreeding(TDemeCollection& dc, int a, int b,
                                                   double const& t, bool record);

  // --- spectra of simulated data (sfs/simulatedSFS.cpp)
  // Fills dc.ascertainedSites with the positions in the site list of the
  // DNA sites at which the first TSimSettings::ascertainedSize gene copies
  // of this deme are not all alike (empty when ascertainment is off).
  void flagSitesMeetingAscertainmentCondition(TDemeCollection& dc);

  // Polymorphic sites (recombination/polymSites.cpp)
  // The states of the chromosomes kept in memory, in chromosome order (owned).
  MY_TIArrayAsVector<TLocusAsShortIntArray> loci{10, 10, 1};
  // The rows of the deme's tips in the tree's tip states (the current
  // chromosome's) become a new matrix appended to `loci`, without a copy;
  // 1 (a shortage of memory is passed on).
  int printHaplotypesToDataArray(TTipStates& rows);

  // Korvanel project file (recombination/korvanel.cpp): the rows of the
  // deme's sample block, from the loci in memory or from the temporary site
  // files of the collection's batch directory, with -S every site. The file
  // forms return 0 after a message naming a file that cannot be read.
  void printDataForKorvanel(std::ostream& os, int const& genotypic, TDemeCollection& dc,
                            TSimSettings const& s);
  void printAllDataForKorvanel(std::ostream& os, int const& genotypic, TDemeCollection& dc,
                               TSimSettings const& s);
  int printLociForKorvanelFromTempFiles(std::ostream& os, int const& genotypic, TDemeCollection& dc,
                                        TSimSettings const& s);
  int printAllLociForKorvanelFromTempFiles(std::ostream& os, int const& genotypic,
                                           TDemeCollection& dc, TSimSettings const& s);
  // --- spectrum-only (FREQ) coalescent: the event operations of the engines
  // that accumulate expected spectra, also used by the first-tree builders
  // of recombining chromosomes (which pass record true).
  // Coalescence as implementCoalEventCT (same draws, same record).
  bool implementCoalEventCTForFreqData(TDemeCollection& dc, double const& t, bool record);
  // The same, then the two new branches are added to the expected spectra.
  bool implementCoalEventCTForFreqDataAndUpdateSFS(TDemeCollection& dc, double const& t,
                                                   bool record);
  // Moves one random lineage to sink, as migrateNoRec; its former slot.
  int migrateNoRecForFreqData(TDeme& sink, TDemeCollection* dc);
  // One lineage migrates, as implementMigrEventCT; the sink, or -1.
  int implementMigrEventCTForFreqData(TDemeCollection& dc, double const& t, bool record);
  // Inbreeding of the sampled individuals at time t with spectrum updates;
  // the number of coalescences.
  int implementInbreedingAndUpdateSFS(TDemeCollection& dc, double const& t);
  // Coalesces the two genes of each listed individual (indices into the
  // sampled tips) at time t, adding the new branches to the spectra.
  int implementMultipLeCoalEventsCTForInbreedingAndUpdateSFS(
      TDemeCollection& dc, double const& t, MY_TArrayAsVector<int> const& individuals, bool record);

  // --- recombining chromosomes: the recombinant lineages of a replay
  // (recombination/fastrecomb.cpp).  A recombinant waits in recombinantPool
  // and in VNLR; it coalesces with another recombinant or with a lineage of
  // the recorded history (VNL, discarded copies included: SMC'), or with
  // --pureSMC only with another recombinant or a lineage of SMCList.
  bool implementCoalEventRecCT(TDemeCollection& dc, double const& t);
  bool implementCoalEventRecCTUnderStrictSMC(TDemeCollection& dc, double const& t);
  // A recombinant migrates to a sink drawn from the sink list and the move is
  // recorded; the sink, or -1 when none was found.
  int implementMigrEventRecCT(TDemeCollection& dc, double const& t);
  // The same to a given sink; the sink, or -1.
  int implementMigrEventToSinkRecCT(TDeme& sink, TDemeCollection& dc, double const& t);
  // Moves a random recombinant to sink; its former VNLR slot, or -1.
  int migrateRec(TDeme& sink, TDemeCollection* dc);
  // Coalescences of the deme's recombinants during an instantaneous
  // bottleneck at the event's time.
  void replayInstantaneousBottleneck(TDemeCollection& dc, THistoricalEvent const& ev,
                                     bool strictSMC);

  // --- second tree of the two-locus path (recombination/secondTree.cpp)
  // Coalescence of a recombinant under --SMC2: with another recombinant, a
  // lineage of SMCList, or a discarded branch chosen by weight and joined
  // after an acceptance test (a refusal lowers the branch's weight). True
  // when an event was handled.
  bool implementCoalEventRecCTSMC2(TDemeCollection& dc, double const& t);
};

std::ostream& operator<<(std::ostream& os, TDeme const& d);

// A deme held at the largest size that can be held (MAXFLOAT in CT units)
// and that does not shrink backward in time from there: its lineages
// cannot coalesce (the rate is below 1 / MAXFLOAT), so it has no
// coalescence clock.  A deme that shrinks backward leaves the cap, and its
// clock follows its growth from there.
inline bool heldAtSizeCap(TDeme const& d) {
  return d.sizeCT >= MAXFLOAT && (d.isConstantSize || d.growthRateCT > 0);
}

// The text a batch builds for the project file of its own chromosomes,
// for a data set whose rows hold one letter per polymorphic site (no -s
// cap, no ascertainment, no -S fill, DNA sites written as letters): its
// lines of the polymorphic-site block, and for every deme with a sample its
// part of every row, rows one after the other, `width` letters each.
struct TBatchRowText {
  struct DemeRows {
    std::unique_ptr<char[]> letters;  // rows x width letters, of `room` allocated
    size_t room = 0;
    int rows = 0;
    size_t width = 0;
  };
  bool ready = false;
  size_t budget = 0;  // at most this many letters in all (else not built)
  std::string positions;
  std::vector<DemeRows> demes;  // one per deme of the collection
};

class TDemeCollection {
 public:
  TDeme* demes;                                             // numDemes demes, owned
  MY_TSArrayAsVector<THistoricalEvent> events;              // sorted by time
  const MY_TArrayAsVector<TMigrationMatrix>* migrMatrices;  // not owned
  bool isMigration;  // total rate > 0 and migration not stopped
  int numDemes;
  int curMigrMatIndex;  // matrix in force
  int64_t numSites;     // sites of the current chromosome
  int numBlocks;
  int numChromosomes;
  GlobalRandom* ranGen;   // this collection's generator, not owned
  bool eventsRescaled;    // event CT times computed
  int numLineages;        // lineages in all demes, waiting ancient ones included
  double totMigrProbaCT;  // M: sum over demes of lineages x emigrProba
  int totNumRecombinants;
  int numActiveDemes;
  int* activeDemes;  // demes holding lineages (numDemes slots, -1 free)
  int numGrowingDemes;
  int* growingDemes;    // growing demes (numDemes slots)
  int* growingListPos;  // per deme its slot in growingDemes, -1 none
  MY_TArrayAsVector<int> ascertainedSites;
  int numEvents;  // events used by the engines
  double wholeTreeLength;
  double ascTreeLength;
  int microsatMin, microsatMax;
  // Expected spectra and the coordinates of the multidimensional updates,
  // owned; null until the program entry (or a batch) creates them.
  multiSFS* expMultiSFSMAF;
  multiSFS* expMultiSFSDAF;
  AFS* expMAF;
  AFS* expDAF;
  TSFSCoord* sfsCoord;
  TSFSCoord* sfsCoordLeft;
  TSFSCoord* sfsCoordRight;
  int numTempFileFlushes;
  int batchIndex;
  int64_t numMutations;
  int numPolSites, numBootPolSites, totNumSites;
  int numMultiAllelicSites, numFixedAncestralSites, numNoAncestralSites;
  int* sitesPerChrom;     // numChromosomes entries, owned
  int* polSitesPerChrom;  // numChromosomes entries, owned
  int totNumRecs;
  int curChrom;
  TTree tree;  // the genealogy, owned
  double treeLength;
  TTree* secondTree;  // not owned
  bool isRecombining;
  MY_TArrayAsVector<bool> minorIsDerived;
  MY_TArrayAsVector<int> minorAllele;
  MY_TArrayAsVector<bool> isTie, noAncestral, noDerived, moreThan2Alleles, singleAllele;
  MY_TArrayAsVector<TTinyEvent>* tinyEvents;      // owned
  MY_TArrayAsVector<TTinyEvent>* prevTinyEvents;  // owned
  bool tempFilesExist;
  TMigrationMatrix* curMigrMatrix;  // matrix used to build sink lists
  double lastSizeUpdateTime;        // CT time of the last growth update
  // Set by a "nomig" event: migration stays off until a matrix change.
  bool migrationStopped;

  static const double CTTimeUnit;
  static double* invNChoose2;   // 3n + 1 entries: 2 / (k (k - 1))
  static int invNChoose2Size;   // entries of invNChoose2
  static double** emigrProbCT;  // [matrix][deme] total emigration rate
  static int emigrProbCTRows, emigrProbCTCols;
  static double initTotMigrProbaCT;
  static bool initIsMigration;
  static int iniNumLineages;  // total sample size
  static bool isInbreeding;   // some deme has F > 0
  static bool isFreqDataType;

  TDemeCollection();
  ~TDemeCollection();
  TDemeCollection(TDemeCollection const&) = delete;
  TDemeCollection& operator=(TDemeCollection const& src);
  void copyEssentialStuffForSimulGeneticDataInThreads(TDemeCollection const& src);

  // --- model from the parameter-file data
  int create_demes(MY_TArrayAsVector<TMigrationMatrix> const* matrices);
  int initialize_deme_size(MY_TArrayAsVector<long> const& sizes);
  int initialize_growth_rates(MY_TArrayAsVector<double> const& rates);
  int initialize_events(MY_TSArrayAsVector<THistoricalEvent> const& evs);
  int initialize_samp_size(MY_TArrayAsVector<int> const& sizes);
  int initialize_sample_ages(MY_TArrayAsVector<double> const& ages);
  int initialize_inbreeding_coefficients(MY_TArrayAsVector<double> const& F);
  int count_all_lineages() const;
  int count_initially_active_lineages() const;
  void resetIniNumLineagesAndNumGrowingDemes();

  // --- rates, sizes and events in time
  static void calcInvNChoose2(int const& n);
  static void releaseStaticTables();
  void computeEmigrProbaForAllMigrMatrices(int numMatrices);
  void buildEmigrProbaListForAllDemes(bool initial);
  void rescaleEventsCT();
  int findGrowingDemes();
  void adjustDemeSizesCT(double const& t);
  // Notes in genealogyBudget that deme d reached the largest size that can
  // be held by time t (its size `before` at the last update).
  void noteDemeAtSizeCap(TDeme const& d, double before, double t);

  // --- lineages and reset
  int create_lineagesNoRec(MY_TArrayAsVector<int> const& sampleSizes, int const& nSites);
  int create_lineagesNoRecForBrent(MY_TArrayAsVector<int> const& sampleSizes, int const& nSites);
  int createLineagesAndGeneTreeNoRec(MY_TArrayAsVector<int> const& sampleSizes, int const& nSites);
  // The reset before a genealogy; `tipLists` as in TDeme::reset.
  void reset(MY_TArrayAsVector<long> const& sizes, MY_TArrayAsVector<double> const& rates,
             bool tipLists = true);
  void resetInitSinkDemes(bool tipLists = true);
  // The tip lists that a reset without them left to the caller, for every
  // present-day sample.
  void putTipsInReplayLists();

  // --- the engine
  int buildTreeNoRecContinousTime();
  int implementEventCT(int const& i, double t, bool record);

  // Emigration rate of one lineage of deme d under the matrix in force: its
  // row summed over the other demes that are alive now (0 for a dead deme).
  double aliveRowRate(int d) const;
  // Recomputes every deme's emigration rate (aliveRowRate) and the total M,
  // summed in deme order or, after events, in active-list order; returns
  // M > 0.
  bool refreshMigrationRates(bool sumOverActiveList = false);

  // --- spectrum-only (FREQ) coalescent (demeCTFreq.cpp) and expected
  // spectra from branch lengths (sfs/expectedSFS.cpp).
  // Engines: 1 when the genealogy is complete; -1000001 at the iteration
  // limit; 0 or minus the iterations done when it ends without a root.
  int buildTreeNoRecContinousTimeForFreqData();
  int buildTreeNoRecContinousTimeForFreqDataMigrNoExpGrowth();
  int implementEventCTForFreqData(int const& i, double t, bool record);
  int implementEventCTForFreqDataNoGrowth(int const& i, double t, bool record);
  // Adds the finished genealogy's ascertained branches to the spectra.
  void updateExpAFSAscForDNASNPs();

 public:
  // Deletes the expected spectra and the coordinates.
  void releaseSpectra();

 private:
  void releaseDemes();
  void allocateDemeLists();
  void copyCommon(TDemeCollection const& src);
  void copySiteProperties(TDemeCollection const& src);
  // Binds every deme's tips in deme order (copyNodePointersNoRec with noRec,
  // else copy_node_pointers) with an emptied active list; 1, or 0 when a
  // binding fails.
  int bindTipsOfAllDemes(bool noRec);

  // --- steps of the continuous-time engine without recombination
  // False, after saying so, when the model, generator or table is missing.
  bool hasEngineInputsCT() const;
  void setUpGenealogyCT();
  // The engine's result: 1 for a genealogy with its root, else 0 after the
  // message of how it ended.
  int endOfGenealogyCT(TGenealogyEnd end);
  int lineagesInDemesCT() const;
  // Lineage count, one root, parents older than children (debug builds).
  void assertGenealogyCT() const;
  // Steps of a historical event: a sample entering (result 0 when its
  // inbreeding failed), lineages moving from source to sink, the sink's
  // resize or the source's bottleneck, a new migration matrix.
  int activateSampleAtEventCT(int i, double t, bool record);
  void migrateLineagesAtEventCT(THistoricalEvent const& ev, double t, bool record);
  void resizeOrBottleneckAtEventCT(THistoricalEvent const& ev, double t);
  void changeMigrationMatrixAtEventCT(THistoricalEvent const& ev);

 public:
  // Steps of a historical event shared by every engine and replay, so that
  // a deme exists, and migration runs, at the same times in all of them:
  // the sink's new size (a size of 0 takes the deme out of the model, a
  // size above 0 brings a deme without size back into it), then the matrix
  // named by the event (also the one in force after a "nomig" event) and
  // the stop of migration.  Both keep isMigration; the callers that keep
  // the rates their own way recompute it after the event.
  void resizeSinkAtEventCT(THistoricalEvent const& ev);
  void changeMigrationAtEventCT(THistoricalEvent const& ev);

  // --- Observed spectra: sampled demes and likelihood columns ------------
  // Indexes, in deme order, of the demes with a sample (run-wide; null
  // until an observed-spectrum reader or the likelihood file needs it).
  static int* validDemes;
  static int numValidDemes;
  static int lastNumValidDemesIndex;
  // Builds validDemes from this collection when it does not exist.
  void makeSureOfValidDemes() const;
  static void releaseValidDemes();

  // Likelihood columns of the 1D/2D and of the multidimensional spectra:
  // the column names (header != 0) or one value per observation. The result
  // is the last likelihood computed (0 when none).
  double computeLHoodsFromAFS(std::ostream& os, int header, TObsAFS* obs);
  double computeLHoodsFromMultiSFS(std::ostream& os, int header, TObsAFS* obs);
  void writeLhoodToFile(std::ostream& os, bool header, double const& value);
  double computeDAFLHoodsFromAFS4Brent(TObsAFS* obs);
  double computeMAFLHoodsFromAFS4Brent(TObsAFS* obs);

  // --- Four-gamete test (sfs/F4GT.cpp) ------------------------------------
  // Appends to fileName one block per deme with a sample: the pairs of the
  // polymorphic sites of chromosome h tested and counted by class. 1, or 0
  // after a message when the file cannot be written.
  int compute4GTFailures(MY_TArrayAsVector<double> const& classes, int h,
                         my_string const& fileName);

  // Polymorphic sites and temporary site files (recombination/polymSites.cpp)
  // One site list per independent chromosome of the data set; each batch
  // writes only the lists of its own chromosomes.
  static MY_TArrayAsVector<TPolymSiteInfo>* polSitesInfo;
  static int numPolSitesInfo;
  // polSitesInfo becomes numChroms fresh lists (capacity 11, step 10);
  // false when a stop of the run came first (lists that cannot be
  // allocated are passed on as std::bad_alloc).
  static bool allocatePolSitesInfo(int numChroms);
  // For the next data set of numChroms chromosomes: lists of that many
  // are emptied and keep their blocks (with the growth of fresh lists),
  // since the next data set holds about as many sites; otherwise as
  // allocatePolSitesInfo.
  static bool emptyPolSitesInfo(int numChroms);
  static void releasePolSitesInfo();
  // The lists leave the collection (which has none afterwards) and are
  // released at the end of the process (core/processEnd.h).
  static void leavePolSitesInfoToProcessEnd();
  MY_TArrayAsVector<TPolymSiteInfo>* curPolSitesInfo = nullptr;  // current chromosome's list
  MY_TArrayAsVector<TRecPosInfo> recPositions{0, 10000};
  int firstStoredChrom = 0;  // chromosome of entry 0 of the demes' loci
  // The sites of the data set could not all be kept or written (a message
  // named the cause): the data set fails.
  bool siteDataFailed = false;
  bool standardSaturated = false;  // a STANDARD state hit its 16-bit bound (warned once)
  // The failure flag that the batches of a data set on threads share (null
  // otherwise), set by the data-set driver: once a batch has failed, the
  // others stop their work at their next chromosome, locus or segment.
  std::atomic<bool> const* dataSetStop = nullptr;
  // The work of the data set stops: its sites failed here, or another batch
  // failed.
  bool dataSetStopped() const {
    return siteDataFailed ||
           (dataSetStop != nullptr && dataSetStop->load(std::memory_order_relaxed));
  }
  // Bytes of memory the DNA hits of one block may take: the memory of this
  // computer shared among the batches of the data set, set by the data-set
  // driver; 0 until known (then the whole memory).
  double siteMemoryBytes = 0;
  double siteMemoryLimit();
  // Spills the in-memory columns of every sampled node to the temporary site
  // files (after the chromosomes kept in memory, at the data set's first
  // spill). 0 after a message naming the file when one cannot be written.
  int writePolymLociToTempFiles();
  // Writes the chromosomes kept in the demes' loci to the temporary site
  // files and frees them, so that the files hold every chromosome of the
  // batch in order. Called at a batch's first spill and, by the batch merge,
  // for batches that never spilled when another batch did. 1, or 0 after a
  // message naming the file.
  int writeStoredLociToTempFiles();
  // Removes the batch's temporary site files and their directory, by the
  // names made with the folder; allocates nothing.
  void removeTempFiles() noexcept;
  // The names of the batch's temporary site folder and of every file it may
  // hold, made before the folder (prepareTempSiteNames), and the folder
  // made with its mark (makeTempSiteFolder).
  std::string tempSiteFolder;
  std::vector<std::string> tempSitePaths;
  bool prepareTempSiteNames();
  bool makeTempSiteFolder();
  // Whether a temporary site folder may exist (its names were made).
  bool holdsTempSiteFolder() const { return !tempSiteFolder.empty(); }
  // printHaplotypesToDataArray for every deme with a sample; 0 on failure.
  int writeLocusDataToArrayNew();
  // The tips' states may be kept in 8-bit cells: only the writers of the
  // project file, the genotype table and the temporary site files read the
  // matrices of the chromosomes in this run.
  bool narrowLoci = false;
  // The chromosome being simulated holds a block of a type other than DNA
  // and SNP, whose states widen the tips' rows beyond 2-bit cells: set by
  // setChromosomeCellBound when its mutations start.
  bool chromosomeWidensTipRows = false;
  void setChromosomeCellBound(MY_TArrayAsVector<TBlock> const& blocks);
  // Room for n columns in every tip's row, of the cells the run allows.
  void reserveTipRows(int n) { tree.tipStates.reserve(n, narrowLoci); }
  // The project-file text of a batch's chromosomes, built by the batch on
  // its own thread right after it simulated them (null: not built). Owned
  // by the main collection, one per batch, and reused by the next data set.
  TBatchRowText* rowText = nullptr;
  // The letters of the sites of the chromosomes whose rows are being
  // written (the data set's, or a batch's for its text), built once.
  TLetterTables letterTables;
  std::vector<std::unique_ptr<TBatchRowText>> batchRowTexts;  // of the main collection
  // Every batch of the data set built its text: the project file takes its
  // site block and rows from batchRowTexts.
  bool rowTextsReady = false;
  // Builds *rowText for chromosomes first .. last - 1 of the batch, when
  // every site of them is a DNA site; rowText->ready tells whether it did.
  void buildBatchRowText(int first, int last);
  // The same in steps, for threads that share the rows: the room and the
  // site positions (false when the text cannot be built), then the rows
  // from .. to - 1 of a deme (false when memory runs out); the caller sets
  // rowText->ready once every row is built.
  bool prepareBatchRowText(int first, int last);
  bool buildBatchRowTextRows(int deme, int from, int to, int first, int last);
  // Before a data set: every deme with a sample gets its stored loci
  // deleted and n empty slots; the data set's failure and warning flags
  // are cleared.
  // False when a stop of the run came first (the slots then left empty).
  bool ReserveLoci(int n);
  // Every deme: stored loci deleted, count 0.
  void flushLoci();
  // Directory of the batch's temporary site files, ending in "/".
  std::string tempSiteDirectory() const;
  // File of gene copy `copy` (from 1) of deme `deme` (from 1) in `dir`.
  static std::string tempSiteFileName(std::string const& dir, int deme, int copy);
  // The file that marks a temporary site folder as this program's: a later
  // run removes a folder of that name left by a killed run only when it
  // holds it, and then only the program's files in it.
  static constexpr char kTempSiteFolderMark[] = ".brindlemoor-temporary-sites";

  // Mutation models (recombination/mutations.cpp)
  MY_TArrayAsVector<int64_t> hitPositions{0, 1000};  // DNA hits of a block, reused
  MY_TArrayAsVector<double> hitTimes{0, 1000};       // hit times of one site, reused
  // The tree in the pre-order of the mutation walks (node, first subtree,
  // second subtree), with each node's parent slot and branch length, and the
  // states of the site being built; rebuilt per block, reused.
  MY_TArrayAsVector<TNode*> walkNodes{0, 1000};
  MY_TArrayAsVector<int> walkParents{0, 1000};
  MY_TArrayAsVector<double> walkLengths{0, 1000};
  MY_TArrayAsVector<short> walkStates{0, 1000};
  MY_TArrayAsVector<int> walkTips{0, 1000};         // slots of the walk's tips, root excepted
  // The tips' rows of the tree's tip states in walk order, while the
  // columns of a DNA block are written in place.
  MY_TArrayAsVector<void*> walkTipRows{0, 1000};
  MY_TArrayAsVector<double> walkMeans{0, 1000};     // Poisson mean of each branch
  MY_TArrayAsVector<double> walkExpMeans{0, 1000};  // exp(-mean), for small means
  // Running branch length of the walk up to each slot, one past the last
  // slot of each node's subtree, and the tips in the slots below each slot
  // (one entry more): a hit is found by bisection and the tips below a node
  // are a range of walkTips.
  MY_TArrayAsVector<double> walkRunning{0, 1000};
  MY_TArrayAsVector<int> walkEnd{0, 1000};
  MY_TArrayAsVector<int> walkTipRank{0, 1000};
  bool walkRunningSorted = true;  // no negative branch: bisection finds the walk's slot
  MY_TArrayAsVector<TNode*> walkPending{0, 1000};      // nodes still to visit, with
  MY_TArrayAsVector<int> walkPendingParents{0, 1000};  // the slots of their parents
  // The nodes one DNA site mutates, in walk order, with the state each
  // leaves to its subtree and the entry of its nearest mutated ancestor
  // (-1 for none); the tips' states of the site. Reused.
  MY_TArrayAsVector<int> siteHitSlots{0, 100};
  MY_TArrayAsVector<short> siteHitStates{0, 100};
  MY_TArrayAsVector<int> siteHitUp{0, 100};
  MY_TArrayAsVector<short> siteTipStates{0, 1000};
  // A segment of a few single hits walks the tree in the same pre-order
  // only as far as its hits reach: the nodes met so far with their running
  // branch lengths, the nodes still to visit with their parents, and a
  // stack for the tips below a mutated node. Reused.
  MY_TArrayAsVector<TNode*> hitWalkNodes{0, 1000};
  MY_TArrayAsVector<double> hitWalkRunning{0, 1000};
  MY_TArrayAsVector<TNode*> hitWalkPending{0, 1000};
  MY_TArrayAsVector<TNode*> hitWalkPendingParents{0, 1000};
  MY_TArrayAsVector<TNode*> hitWalkBelow{0, 1000};
  bool hitWalkSorted = true;  // no negative branch met yet
  // Sites of n hits at n distinct positions (or with -I) placed on the
  // partial walk, with the same draws in the same order and the same states
  // as the whole walk; false, with nothing drawn, when the segment is not
  // such a case or the tree is not a whole genealogy of its tips.
  bool placeSingleHitSites(int n, double transitionProb, double treeLen, long& column);
  // The first slot from 1 on whose running length reaches t, the walk
  // extended as needed; -1 when t lies beyond the whole walk.
  int hitWalkSlot(double t);
  bool extendHitWalk();
  // Room for n more zeroed columns in the list of every tip of a whole
  // genealogy (nodes 0 .. n - 1), as reserveTipColumns does for the tips of
  // the walk.
  bool reserveSampleColumns(int n);
  // The preorder walk of the tree into the walk arrays; false, the walk
  // empty, when a stop was seen as the nodes were visited.
  bool buildPreorderWalk();
  // Branch means of the walk for a mutation rate (per marker and generation);
  // returns their sum, the mutations expected at one locus.
  double setWalkRate(double mutRate);
  // Mutations expected on the loci of a microsatellite or standard block so
  // far, checked against the cap of the hits of a DNA block (its steps
  // would run for hours, its states be meaningless); false after the
  // message, siteDataFailed set.
  bool markerMutationsWithinCap(double expected, char const* model);
  // Mutations expected on the block so far: its loci walked one by one, or
  // the segments of a DNA block (zeroed by the callers at a block's start).
  double blockExpectedMutations = 0;
  // Refuses, before anything is drawn or allocated, DNA hits on `sites`
  // sites that take the hits expected on their block beyond the hits a
  // block may hold, or whose hits and sites would not fit in
  // siteMemoryLimit(); false after the message, siteDataFailed set.
  bool dnaHitsCanBeStored(double expectedHits, long sites);
  // One microsatellite or standard locus on the walk: the same draws, in
  // the same order, as newAddMicrosatMutation / newAddStandardMutation on
  // the root; returns the mutations placed.
  long placeMicrosatLocus(long const& position, int rangeConstraint, double geomParam);
  long placeStandardLocus(long const& position);
  // One DNA site with its k sorted hit times in hitTimes, on the walk: the
  // states of the tips are appended to their lists, or, with `base` not
  // negative, written in column `base` of lists that have the room, zeroed.
  // False when a stop was seen while the tips were written (the site not
  // whole; the chromosome is dropped).
  bool placeDNASite(long const& position, int k, double const& transitionProb, long& column,
                    long base = -1);
  // The hits of a site drawn by drawSiteHits written to column `base` of
  // the rows (walkTipRows, of Cell cells: short, signed char or
  // TPackedCell) of the tips below them; false when a stop was seen.
  template <class Cell>
  bool writeHitTips(int hits, long base);
  // The tip of the tree's tip states that a node is (its record), or -1
  // for a node that is not a tip.
  int tipOf(TNode const* node) const;
  // A new column of zeroes for every tip, for a site just opened at the
  // root; its index. Microsatellite sites make the cells 16-bit.
  int openTipColumn(int dataType);
  // The state of a node at the open column: a tip's to its row, an inner
  // node's to its own array (the root's column already there).
  void keepNodeState(TNode& node, TNode const* parent, short s);
  // The same for a node below the root in the walks, at tip column c.
  void keepWalkState(TNode& node, int c, short s) {
    const int t = tipOf(&node);
    if (t >= 0)
      tree.tipStates.set(t, c, s);
    else
      node.polymSites->Add(s);
  }
  // The tips have a column for every site in memory (the root's).
  bool tipColumnsMatchRoot() const;
  // The mutations of the site with k sorted hit times: siteHit* filled, the
  // same draws in the same order as a walk down the tree; their number.
  int drawSiteHits(int k, double const& transitionProb);
  // Room for n more zeroed columns in the list of every tip of the walk,
  // whose lists all hold the same count; false (nothing changed) when a
  // tip has no list or the counts differ, or when a stop was seen (some
  // lists then have the room, none counts it).
  bool reserveTipColumns(int n);
  // The column the tips' lists fill next.
  long walkTipBase() const;
  // Mutations of every block of a non-recombining chromosome on the current
  // tree; returns their number.
  long sprinkleMutationsNoRec(TSimSettings const& s, int structure, int chromosome);
  // DNA hits on sites first .. end - 1; returns the number of hits drawn.
  long sprinkleDNAMutationsNoRec(long const& first, long const& end, double const& mutRate,
                                 double const& transitionProb, double const& treeLen);
  long sprinkleDNAMutationsNoRec(TBlock const& block);
  // The first n hit positions (in [first, first + nSites)) in ascending
  // order; false when a stop of the run came first.
  bool sortHitPositions(long first, long nSites, int n);
  // Allele bounds of a microsatellite block from its range constraint.
  void setMicrosatBounds(int rangeConstraint);
  long sprinkleMicrosatMutationsNoRec(TBlock const& block);
  long sprinkleMicrosatMutationsRec(long& position, TBlock const& block);
  long sprinkleStandardMutationsNoRec(TBlock const& block);
  long sprinkleStandardMutationsRec(long& position, TBlock const& block);
  long sprinkleSNPMutationsNoRec(TBlock const& block);
  long sprinkleSNPMutationsRec(long& position, TBlock const& block, bool treeUnchanged);
  // Opens a site at the root: spills the columns first when -k of them are
  // in memory (column then restarts at 0), appends the ancestral state 0 and
  // the site record. The letter row of a DNA site is drawn here.
  void openSite(long const& position, int dataType, long& column);
  // A 16-bit state from a wider value, saturated at the bounds of a short
  // with one warning per data set.
  short saturatedState(long value);

  // Korvanel project file and genotype table (recombination/korvanel.cpp)
  // Sample blocks from the loci in memory.
  void writeDataToKorvanelFile(std::ostream& os, int const& genotypic, TSimSettings const& s);
  // The sample blocks of writeDataToKorvanelFile, once the letters are made.
  void writeSampleBlocks(std::ostream& os, int const& genotypic, TSimSettings const& s);
  // Sample blocks from the temporary site files; 0 after a message when a
  // file cannot be read (the data set then fails).
  int writeLociToKorvanelFileFromTempFiles(std::ostream& os, DataType const& type,
                                           int const& genotypic, TSimSettings const& s);
  int writeGenotypeTableFromTempFiles(std::ostream& os, DataType const& type, int const& genotypic,
                                      TSimSettings const& s);
  void writePolSiteInfo(std::ostream& os, int const& numChromosomes);
  void write_group_section_to_Korvanel_file(std::ostream& os);
  void writeGenotypeTable(std::ostream& os, int const& genotypic, TSimSettings const& s);

  // Batches of independent chromosomes of a data set (settings/dataSetLoop.cpp)
  // On a batch collection: simulates chromosomes first .. last - 1 (their
  // genealogies, mutations and site data); 1, or 0 at the first chromosome
  // that fails, after a message. dataSet is not used.
  int simulateIndependentChroms(int dataSet, int first, int last, TSimSettings& settings);
  // On the main collection: takes over the data of batch collection `batch`,
  // which simulated chromosomes first .. last - 1; called for every batch in
  // batch order. 1, or 0 after a message when the batch's temporary site
  // files cannot be moved to those of batch 0.
  int collectSimulatedDataInBatch(TDemeCollection& batch, int first, int last);
  // MRCA line and trees of non-recombining chromosome x to the buffers.
  void writeNoRecChromosomeOutput(TSimSettings const& settings, int x, int structure);

  // --- recombining chromosomes: first tree with its event record, the
  // recombination points on a tree and the replay that derives the next
  // tree (recombination/locus.cpp, recombination/fastrecomb.cpp).
  TNodeSlot* nodeSlots = nullptr;  // node-slot table, numNodeSlots entries, owned
  int numNodeSlots = 0;
  // The slot entries and nodes whose naming the replays changed since the
  // table last named every node by its own position, at tree shape
  // slotsShape (0: never): the next placement of points on the tree that
  // replay built restores only those.  A replay notes its changes in
  // renamedSlots (noteRenamedSlot, recombination/fastrecomb.cpp).
  std::vector<int> renamedSlots;
  unsigned slotsShape = 0;
  bool recordReplay = true;   // the replay writes the new tree's record (not FREQ)
  bool replayBroken = false;  // an internal error ended the replay
  // The lineage lists of a replay along a chromosome of one deme, after
  // every stride-th record of the tree built last: the next replay starts
  // from the last of them below its first break instead of replaying the
  // records before it (recombination/fastrecomb.cpp).
  struct TLineageCheckpoints {
    std::vector<TNode*> lineages;  // checkpoint q from q * width on
    std::vector<int> sizes;        // lineages of checkpoint q
    int width = 0;                 // the sample size
    int stride = 1;
    int valid = 0;        // checkpoints 0 .. valid - 1 hold for `record`
    bool taking = false;  // the replay in progress keeps them
    unsigned shape = 0;   // the tree shape built with `record`
    MY_TArrayAsVector<TTinyEvent> const* record = nullptr;
  };
  TLineageCheckpoints lineageCheckpoints;

  // The budget of the last genealogy run by the event loop, and the work
  // lists of its tests (sized once per number of demes).
  TGenealogyBudget genealogyBudget;
  std::vector<int> meetCounts, meetSeen, meetQueue;
  std::vector<double> budgetSizes;

  // First tree of a recombining chromosome, every event recorded in
  // tinyEvents; 1 when the tree has a root, 0 on failure.
  int buildFirstTreeForRecCT(int const& chromosome);
  // First trees of the two-locus path (spectrum-only operations, recorded):
  // 1, or the negated step count when no root is reached.
  int buildRandomFirstTreeForRecCTFast();
  int buildExpectedFirstTreeForRecCTFast();
  // Time of the first location from index `from` whose node is not a
  // discarded copy (MAXFLOAT when none); the second form moves i to it.
  double computeTimeToNextRelevantRecEvent(int from);
  double skipNextInvalidRecEvent(int& i);

  // The next tree from the previous tree's record and the recombination
  // locations on it; 1 when it has one lineage left, 0 on failure.
  int replayBuildTreeWithRecs(TSimSettings const& settings, int locus);
  // Cuts the lineage of node R at the location; R's VNLR slot.
  int implementRecombEvent(TNode* R, double const& t, TRecLocation& loc);
  // Replays one record: coalescence (1 when it made a node of the new tree,
  // 0 when a discarded copy was involved, -1 on a conflict), migration and
  // historical event (1, or -1 on a conflict).
  int replayCoalEventCT(TTinyEvent& ev, bool lastRecord);
  int replayMigrEventCT(TTinyEvent& ev);
  int replayHistEventCT(TTinyEvent& ev);
  // Joins of a recombinant Q: with a lineage N of the new tree, with another
  // recombinant (the new node takes the pool slot poolSlot), with a discarded
  // copy C.  False when no node record is left (internal error).
  bool coalNormalRecomb(TNode* Q, TNode* N, int const& deme, double const& t);
  bool coalRecombRecomb(TNode* Q1, TNode* Q2, int& poolSlot, int const& deme, double const& t);
  void coalRecombDiscarded(TNode* Q, TNode* C, int const& deme, double const& t);
  // Turns a lineage of the recorded history into a recombinant; its VNLR
  // slot, or -1 for a null node.
  int transferLineageToRecombinantPool(TNode* X);

  // The next record of a new node of this tree, null (after a message) when
  // the node block is used up.
  TNode* nextReplayNode();
  // The rates of the matrix in force and whether migration is on now.
  bool refreshReplayMigration();

  // --- spectra of simulated data and their bootstrap (sfs/simulatedSFS.cpp)
  // The site list (every polymorphic site, chromosome 0 first, columns in
  // order) and the list the spectra walk: a copy of it or a redraw with
  // replacement; bootPolOrigin[i] is the index in the site list of entry i.
  // All three owned, numPolSites / numBootPolSites entries, in blocks of
  // siteListCapacity entries that the next data sets reuse.
  TSiteRef* polPositions = nullptr;
  TSiteRef* bootPolPositions = nullptr;
  int32_t* bootPolOrigin = nullptr;
  int siteListCapacity = 0;
  // Per entry of the bootstrap list: a code outside 0..3 was met, the site
  // is left out of every spectrum.
  MY_TArrayAsVector<bool> invalidSite{0, 0};
  // Allele counts of the sites of the site list, built once per data set:
  // from the demes' allele rows when the spectra first need them, or from
  // the temporary site files when the data set spilled.
  TSiteCodeCounts siteCounts;
  // The counts from the allele rows kept in memory (a table that cannot be
  // allocated is passed on).
  void countSiteCodesInMemory();
  // The counts, and with SNP ascertainment the ascertained sites, from the
  // temporary site files of batch 0 in one pass over them, one file at a
  // time. 1, or 0 after a message naming the file that cannot be read or
  // does not hold one code for every polymorphic site.
  int countSiteCodesFromTempFiles();
  // Observed spectra of the simulated data, owned, created on first use.
  AFS* obsMAF = nullptr;
  AFS* obsDAF = nullptr;
  AFS* obsPooledMAF = nullptr;
  AFS* obsPooledDAF = nullptr;
  multiSFS* obsMultiSFSMAF = nullptr;
  multiSFS* obsMultiSFSDAF = nullptr;

  // Builds the site list from polSitesPerChrom and copies it into the
  // bootstrap list. The argument is not used.
  void createPolymPosVector(int* unused);
  // Replaces the bootstrap list by a redraw of the site list (ranGen).
  void updateBootPolymPosVector();
  // The site properties, then every asked-for observed spectrum from the
  // bootstrap list. The replicate number does not change the result.
  void computeObsMAFSandDAFS(int replicate);
  void determineAllelicSiteProperties();
  // The multidimensional spectra (either may be null).
  void computeObsMultiSFS(multiSFS* maf, multiSFS* daf);
  // The pooled spectra (obsPooledMAF, obsPooledDAF).
  void computePooledSFS(int replicate);
  // The 1D spectra of one SFS pool and the 2D spectra of one pair of pools
  // (row pool i, column pool j < i); either spectrum may be null.
  void computeObsMAFandDAFsfsPool(int const& pool, AFS* maf, AFS* daf, int replicate);
  void computeObsJointMAFandDAFsfsPool(int i, int j, AFS* maf, AFS* daf, int replicate);
  // Deletes the site lists and the observed spectra.
  void releaseSimulatedSpectra();

  // --- second tree of the two-locus path (recombination/secondTree.cpp)
  // Places n recombinations on the first tree (its length in treeLength)
  // and replays it (--SMC2, else SMC' or strict SMC); true when the second
  // tree has a root. n = 0 keeps the first tree.
  bool implementRecombinationsOnSecondTree(TSimSettings const& settings, int n);
  int replayBuildTreeWithRecsOn2ndTreeNew(TSimSettings const& settings, int locus);
  int replayBuildTreeWithRecsOn2ndTreeSMC2(TSimSettings const& settings, int locus);
  // Cut under --SMC2: a discarded copy gains one unit of weight (result 0);
  // otherwise the cut of implementRecombEvent, the copy joining SMC2List.
  int implementRecombEventSMC2(TNode* R, double const& t, TRecLocation& loc);
  // Strict SMC: the first lineage of the first active deme with a non-empty
  // SMC list joins its deme's pool.
  void transferRemainingNormalLineageToRecombinantPool();

  // --- walk along a recombining chromosome (recombination/chromosomeWalk.cpp)
  // The MRCA lines and the NEXUS trees of the walk are kept per collection,
  // in chromosome order, until the data-set loop writes them after the
  // batches (flushWalkOutput): the files do not depend on the threads.
  std::ostringstream walkMrcaLines;
  std::ostringstream walkTrueTrees;
  std::ostringstream walkMutTrees;
  int walkTreeCounter = 0;         // trees written for the current chromosome
  bool walkTreeWritten = false;    // the tree in force has been written
  bool walkFailed = false;         // a replay did not reach a common ancestor
  int64_t walkRecombinations = 0;  // recombinations of the current chromosome
  // The recombinations the chromosome may take (recombinationBudget).
  int64_t walkRecombinationLimit = maxChromosomeRecombinations;
  int64_t walkStorableRecombinations = 0;  // what the records of the data set can hold
  double walkRecRate = 0;     // recombination rate of the whole chromosome, per generation
  double walkTreeScale = 0;   // expected tree length of the model, or the longest tree (CT)

  // Mutations, MRCA lines and trees of a recombining chromosome of structure
  // s whose first tree is built; 1, or 0 when a later tree cannot be built
  // (the caller reports the chromosome as failed).
  int sprinkleMutationsRec(TSimSettings& settings, int structure);
  // The loci after locus 0 (startBlock 0) or all loci from block 1 on
  // (startBlock 1, after a first DNA block); 1, or 0 on a failed tree.
  int buildNextRecTreesCT(TSimSettings& settings, int structure, int startBlock);
  // The sites of a DNA block, segment after segment; mutations placed.
  // Sets walkFailed when a tree cannot be built.
  long sprinkleDNAMutationsRec(TSimSettings& settings, TBlock const& block);
  // Appends the buffered MRCA lines and trees to the given streams (any may
  // be null) and empties the buffers; std::bad_alloc, the buffers emptied,
  // when one of them could not hold all its text.
  void flushWalkOutput(std::ostream* mrca, std::ostream* trueTrees, std::ostream* mutTrees);

  // The recombinations the chromosome of structure s may take: ten times
  // those expected, rho x sum 1/i over the chromosome, within what the
  // records can hold; false, after saying so, when not even the expected
  // ones fit.
  bool recombinationBudget(TSimSettings const& settings, int structure);
  // The limit again when a tree longer than the scale appears.
  void followTreeScale();

 private:
  // Writes the tree in force at position P to the tree buffers unless it has
  // been written already.
  void writeWalkTree(TSimSettings const& settings, int64_t P);
  // Places n recombinations on the tree in force and builds the next tree
  // at locus P; false (walkFailed set) when it has no common ancestor.
  bool recombineAndReplay(TSimSettings& settings, int n, int64_t P);
  // The MRCA line tail: root time in generations, root deme, count.
  void mrcaLineTail(int64_t count);
  // Zeroes the branch mutation counts before a locus or segment (only when
  // trees are written: nothing else reads them).
  void resetWalkMutationCounts();
  // Console line of a tree kept across a locus boundary.
  void consoleTreeKept(int64_t P, int recs) const;

 public:
};

std::ostream& operator<<(std::ostream& os, TDemeCollection const& dc);

// Free functions of the rate bookkeeping.
bool resetMigrProbaInAllDemes(TDemeCollection& dc);
bool computeMigrProbaPerActiveDemeFast(TDemeCollection& dc);
bool setInitMigrProbaInAllDemes(TDemeCollection& dc);
bool updateMigrProbaPerActiveDemeToDeadDeme(TDeme& dead, TDemeCollection& dc);
// A dead deme that a resize gives a size enters the model again: it is alive,
// a sink of every deme whose row of the matrix in force names it, and the
// rates and M are those of the demes now alive. Returns M > 0.
bool updateMigrProbaToRevivedDeme(TDeme& revived, TDemeCollection& dc);
void computeInitMigrProbaInAllDeme(TDemeCollection& dc);
void computeInitDemeSizeCT(TDemeCollection& dc);
bool computeInitMigrProbaPerActiveDemeNoRec(TDemeCollection& dc);

#endif

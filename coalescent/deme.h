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

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "coalescent/genealgy.h"
#include "coalescent/migrmat.h"
#include "core/UniqueRandom.h"
#include "core/arrays.h"

// Largest single-precision value (3.4028234663852886e38): upper clamp of deme
// sizes and the waiting time of a clock that never fires.  The C library's
// <math.h> defines it with that value; define it where it does not.
#ifndef MAXFLOAT
#define MAXFLOAT 3.4028234663852886e38
#endif

// A deme grows when |growth rate| per generation exceeds this.
constexpr double growthRateThreshold = 1e-11;
// Iterations allowed per genealogy before giving up.
constexpr int maxCoalescentSteps = 1000000;
// Redraws of the second lineage of a coalescing pair before giving up.
constexpr int maxPairRedraws = 1000;

class TDemeCollection;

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
class AFS;
class multiSFS;
class TSFSCoord;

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
  double growthRate;        // per generation; backward in time size x exp(+r t)
  double size;              // gene copies; 0 marks the deme dead
  int sampleSize;           // sampled gene copies
  int numLineages;          // lineages now in the deme
  int id;                   // index in the collection
  int sfsPool;              // SFS pool, -1 none
  bool isConstantSize;      // |growthRate| <= growthRateThreshold
  int activeListPos;        // slot in TDemeCollection::activeDemes, -1 inactive
  double sampleAge;         // sampling time in generations
  double discardWeightSum;  // discard weights of the SMC2 replay
  bool isAncientSample;     // sampleAge > 0: lineages enter at their event
  double inbreedingCoef;    // F of the sampled individuals
  MY_TArrayAsVector<int>* inbredPairSlots;    // work list, owned
  MY_TArrayAsVector<int>* inbredIndividuals;  // work list, owned
  TNodeArray VNL;              // current lineages
  TNodeArray VNLR;             // lineages of a replayed tree
  TNodeArray sampledNodes;     // tips, in sample order
  TNodeArray recombinantPool;  // recombinant lineages
  TNodeArray* SMCList;         // strict-SMC lineages, owned
  TNodeArray* SMC2List;        // SMC2 discarded branches, owned
  double growthRateCT;         // growthRate x CTTimeUnit
  double emigrProba;           // total emigration rate of one lineage now
  double initEmigrProba;       // the same under matrix 0
  double sizeCT;               // current size / CTTimeUnit
  double initSizeCT;           // size / CTTimeUnit, restored at each start
  int numRecombinants;         // lineages in recombinantPool
  TSinkList initialSinks;      // sinks under matrix 0
  TSinkList sinks;             // sinks under the matrix in force
  bool isAlive;                // the deme exists at the current time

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
  void reset(bool recombining);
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
};

std::ostream& operator<<(std::ostream& os, TDeme const& d);

class TDemeCollection {
public:
  TDeme* demes;                                         // numDemes demes, owned
  MY_TSArrayAsVector<THistoricalEvent> events;          // sorted by time
  const MY_TArrayAsVector<TMigrationMatrix>* migrMatrices;  // not owned
  bool isMigration;            // total rate > 0 and migration not stopped
  int numDemes;
  int curMigrMatIndex;         // matrix in force
  int64_t numSites;            // sites of the current chromosome
  int numBlocks;
  int numChromosomes;
  GlobalRandom* ranGen;        // this collection's generator, not owned
  bool eventsRescaled;         // event CT times computed
  int numLineages;             // lineages in all demes, waiting ancient ones included
  double totMigrProbaCT;       // M: sum over demes of lineages x emigrProba
  int totNumRecombinants;
  int numActiveDemes;
  int* activeDemes;            // demes holding lineages (numDemes slots, -1 free)
  int numGrowingDemes;
  int* growingDemes;           // growing demes (numDemes slots)
  int* growingListPos;         // per deme its slot in growingDemes, -1 none
  MY_TArrayAsVector<int> ascertainedSites;
  int numEvents;               // events used by the engines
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
  int* sitesPerChrom;          // numChromosomes entries, owned
  int* polSitesPerChrom;       // numChromosomes entries, owned
  int totNumRecs;
  int curChrom;
  TTree tree;                  // the genealogy, owned
  double treeLength;
  TTree* secondTree;           // not owned
  bool isRecombining;
  MY_TArrayAsVector<bool> minorIsDerived, minorAllele, isTie, noAncestral, noDerived,
      moreThan2Alleles, singleAllele;
  MY_TArrayAsVector<TTinyEvent>* tinyEvents;      // owned
  MY_TArrayAsVector<TTinyEvent>* prevTinyEvents;  // owned
  bool tempFilesExist;
  TMigrationMatrix* curMigrMatrix;  // matrix used to build sink lists
  double lastSizeUpdateTime;        // CT time of the last growth update
  // Set by a "nomig" event: migration stays off until a matrix change.
  bool migrationStopped;

  static const double CTTimeUnit;
  static double* invNChoose2;         // 3n + 1 entries: 2 / (k (k - 1))
  static int invNChoose2Size;         // entries of invNChoose2
  static double** emigrProbCT;        // [matrix][deme] total emigration rate
  static int emigrProbCTRows, emigrProbCTCols;
  static double initTotMigrProbaCT;
  static bool initIsMigration;
  static int iniNumLineages;          // total sample size
  static bool isInbreeding;           // some deme has F > 0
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

  // --- lineages and reset
  int create_lineagesNoRec(MY_TArrayAsVector<int> const& sampleSizes, int const& nSites);
  int create_lineagesNoRecForBrent(MY_TArrayAsVector<int> const& sampleSizes, int const& nSites);
  int createLineagesAndGeneTreeNoRec(MY_TArrayAsVector<int> const& sampleSizes,
                                     int const& nSites);
  void reset(MY_TArrayAsVector<long> const& sizes, MY_TArrayAsVector<double> const& rates);
  void resetInitSinkDemes();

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

public:
  // Deletes the expected spectra and the coordinates.
  void releaseSpectra();

private:
  void releaseDemes();
  void allocateDemeLists();
  void copyCommon(TDemeCollection const& src);
  // Binds every deme's tips in deme order (copyNodePointersNoRec with noRec,
  // else copy_node_pointers) with an emptied active list; 1, or 0 when a
  // binding fails.
  int bindTipsOfAllDemes(bool noRec);

  // --- steps of the continuous-time engine without recombination
  // The clocks of one iteration: the earliest waiting time, what it
  // triggers and, for a coalescence, the deme.
  struct TEngineClocks {
    enum Kind { None, Migration, Coalescence };
    double dtMin;
    Kind kind;
    TDeme* chosen;
  };
  // False, after saying so, when the model, generator or table is missing.
  bool hasEngineInputsCT() const;
  void setUpGenealogyCT();
  void drawClocksCT(double t, TEngineClocks& c);
  // Applies the events due before t + dtMin (and those at the same time);
  // false when none is due.
  bool applyEventsBeforeClockCT(int& i, int nEvents, double dtMin, double& t);
  void fireClockCT(TEngineClocks const& c, double& t);
  // The engine's result: 1 for a genealogy with its root, else 0 after the
  // non-convergence message.
  int endOfGenealogyCT(bool converged);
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
};

std::ostream& operator<<(std::ostream& os, TDemeCollection const& dc);

// Free functions of the rate bookkeeping.
bool resetMigrProbaInAllDemes(TDemeCollection& dc);
bool computeMigrProbaPerActiveDemeFast(TDemeCollection& dc);
bool setInitMigrProbaInAllDemes(TDemeCollection& dc);
bool updateMigrProbaPerActiveDemeToDeadDeme(TDeme& dead, TDemeCollection& dc);
void computeInitMigrProbaInAllDeme(TDemeCollection& dc);
void computeInitDemeSizeCT(TDemeCollection& dc);
bool computeInitMigrProbaPerActiveDemeNoRec(TDemeCollection& dc);

#endif

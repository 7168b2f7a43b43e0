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
#include <string>
#include <vector>

#include "coalescent/genealgy.h"
#include "coalescent/migrmat.h"
#include "core/UniqueRandom.h"
#include "core/arrays.h"
#include "recombination/locus.h"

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
class TSimSettings;
struct TBlock;
enum DataType : int32_t;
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

  // Polymorphic sites (recombination/polymSites.cpp)
  // The states of the chromosomes kept in memory, in chromosome order (owned).
  MY_TIArrayAsVector<TLocusAsShortIntArray> loci{10, 10, 1};
  // Copies the sampled nodes' columns of the current chromosome into a new
  // matrix appended to `loci`; 0 after a message when memory runs out.
  int printHaplotypesToDataArray();

  // Korvanel project file (recombination/korvanel.cpp): the rows of the
  // deme's sample block, from the loci in memory or from the temporary site
  // files of the collection's batch directory, with -S every site. The file
  // forms return 0 after a message naming a file that cannot be read.
  void printDataForKorvanel(std::ostream& os, int const& genotypic, TDemeCollection& dc,
                            TSimSettings const& s);
  void printAllDataForKorvanel(std::ostream& os, int const& genotypic, TDemeCollection& dc,
                               TSimSettings const& s);
  int printLociForKorvanelFromTempFiles(std::ostream& os, int const& genotypic,
                                        TDemeCollection& dc, TSimSettings const& s);
  int printAllLociForKorvanelFromTempFiles(std::ostream& os, int const& genotypic,
                                           TDemeCollection& dc, TSimSettings const& s);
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

public:
  // Polymorphic sites and temporary site files (recombination/polymSites.cpp)
  // One site list per independent chromosome of the data set; each batch
  // writes only the lists of its own chromosomes.
  static MY_TArrayAsVector<TPolymSiteInfo>* polSitesInfo;
  static int numPolSitesInfo;
  // polSitesInfo becomes numChroms fresh lists (capacity 11, step 10); false
  // after a message when they cannot be allocated.
  static bool allocatePolSitesInfo(int numChroms);
  static void releasePolSitesInfo();
  MY_TArrayAsVector<TPolymSiteInfo>* curPolSitesInfo = nullptr;  // current chromosome's list
  MY_TArrayAsVector<TRecPosInfo> recPositions{0, 10000};
  int firstStoredChrom = 0;     // chromosome of entry 0 of the demes' loci
  // The sites of the data set could not all be kept or written (a message
  // named the cause): the data set fails.
  bool siteDataFailed = false;
  bool standardSaturated = false;  // a STANDARD state hit its 16-bit bound (warned once)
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
  // Removes the batch's temporary site files and their directory.
  void removeTempFiles();
  // printHaplotypesToDataArray for every deme with a sample; 0 on failure.
  int writeLocusDataToArrayNew();
  // Before a data set: every deme with a sample gets its stored loci
  // deleted and n empty slots; the data set's failure and warning flags
  // are cleared.
  void ReserveLoci(int n);
  // Every deme: stored loci deleted, count 0.
  void flushLoci();
  // Directory of the batch's temporary site files, ending in "/".
  std::string tempSiteDirectory() const;
  // File of gene copy `copy` (from 1) of deme `deme` (from 1) in `dir`.
  static std::string tempSiteFileName(std::string const& dir, int deme, int copy);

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
  MY_TArrayAsVector<double> walkMeans{0, 1000};      // Poisson mean of each branch
  MY_TArrayAsVector<double> walkExpMeans{0, 1000};   // exp(-mean), for small means
  void buildPreorderWalk();
  // Branch means of the walk for a mutation rate (per marker and generation).
  void setWalkRate(double mutRate);
  // One microsatellite or standard locus on the walk: the same draws, in
  // the same order, as newAddMicrosatMutation / newAddStandardMutation on
  // the root; returns the mutations placed.
  long placeMicrosatLocus(long const& position, int rangeConstraint, double geomParam);
  long placeStandardLocus(long const& position);
  // One DNA site with its k sorted hit times in hitTimes, on the walk.
  void placeDNASite(long const& position, int k, double const& transitionProb, long& column);
  // Mutations of every block of a non-recombining chromosome on the current
  // tree; returns their number.
  long sprinkleMutationsNoRec(TSimSettings const& s, int structure, int chromosome);
  // DNA hits on sites first .. end - 1; returns the number of hits drawn.
  long sprinkleDNAMutationsNoRec(long const& first, long const& end, double const& mutRate,
                                 double const& transitionProb, double const& treeLen);
  long sprinkleDNAMutationsNoRec(TBlock const& block);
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
  // Sample blocks from the temporary site files; 0 after a message when a
  // file cannot be read (the data set then fails).
  int writeLociToKorvanelFileFromTempFiles(std::ostream& os, DataType const& type,
                                           int const& genotypic, TSimSettings const& s);
  int writeGenotypeTableFromTempFiles(std::ostream& os, DataType const& type,
                                      int const& genotypic, TSimSettings const& s);
  void writePolSiteInfo(std::ostream& os, int const& numChromosomes);
  void write_group_section_to_Korvanel_file(std::ostream& os);
  void writeGenotypeTable(std::ostream& os, int const& genotypic, TSimSettings const& s);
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

// The program entry: start-up, template settings, seed and generators, the
// loop of iterations and the shut-down.
#include "settings/entry.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <string>

#include "coalescent/deme.h"
#include "core/anyoption.h"
#include "core/public.h"
#include "settings/dataSetLoop.h"
#include "settings/outputNames.h"
#include "settings/paupTrees.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

char strTime[80] = "";
GlobalRandom **ranGenArray = nullptr;

// The per-chromosome polymorphic-site records, the list of sampled demes,
// the engine tables (coalescence rates and emigration rates per matrix) and
// the SFS pools of the demes.
void cleanStaticArrays() {
  TDemeCollection::releasePolSitesInfo();
  TDemeCollection::releaseValidDemes();
  TDemeCollection::releaseStaticTables();
  delete[] TSimSettings::sfsPools;
  TSimSettings::sfsPools = nullptr;
}

// ---------------------------------------------------------------------------
// The work of the data type
// ---------------------------------------------------------------------------

TIterationEnd doWorkOfDataType(TEntryState &state) {
  if (state.iteration == 0)
    std::cerr << "brindlemoor: the work of the data type (data sets, expected spectra, "
                 "likelihoods) is not built yet: nothing was simulated\n";
  const bool likelihoodMode = state.settings->dataType == FREQ &&
                              (TSimSettings::numRandParams > 0 || state.run.maximize ||
                               state.run.singleLHood);
  return likelihoodMode ? ITERATION_SHORT_END : ITERATION_LONG_END;
}

// The MRCA file of data sets, then the four-gamete distribution.
void releaseWorkOfDataType(TEntryState &) {
  closeMRCAFileOfDataSets();
  TSimSettings::releaseF4GTDistr();
}

// ---------------------------------------------------------------------------
// Checks of the built model
// ---------------------------------------------------------------------------

bool checkAscertainmentOptions(TSimSettings const &s) {
  if (!TSimSettings::SNPascertainment) return true;
  const int d = TSimSettings::ascertainedDeme;
  const int size = TSimSettings::ascertainedSize;
  const TDemeCollection &dc = s.demes;
  if (d < 0) {
    std::cerr << "SNP ascertainment needs the ascertainment deme given with -a (--ascDeme). "
                 "Exiting program."
              << std::endl;
    return false;
  }
  if (d >= dc.numDemes) {
    std::cerr << "Ascertainment deme (-a " << d << ") is not a deme of the model (demes 0 to "
              << dc.numDemes - 1 << "). Exiting program." << std::endl;
    return false;
  }
  const int sample = dc.demes[d].sampleSize;
  if (sample <= 0) {
    std::cerr << "Ascertainment deme (-a " << d << ") has no sample. Exiting program."
              << std::endl;
    return false;
  }
  if (size < 0 || size > sample) {
    std::cerr << "Ascertainment sample size (-A " << size << ") must lie between 0 and the "
              << "sample size of deme " << d << " (" << sample << "). Exiting program."
              << std::endl;
    return false;
  }
  return true;
}

int64_t drawRunSeed(TRunOptions const &run) {
  if (run.seedGiven) return run.runSeed();
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const uint64_t pid = static_cast<uint64_t>(getpid());
  const uint64_t sec = static_cast<uint64_t>(tv.tv_sec);
  const uint64_t usec = static_cast<uint64_t>(tv.tv_usec);
  return static_cast<int64_t>((pid ^ sec ^ usec) % 1000000u);
}

namespace {

// ---------------------------------------------------------------------------
// Pieces of the run
// ---------------------------------------------------------------------------

void stampStartTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(strTime, sizeof strTime, "%d/%m/20%y at %H:%M:%S", &local);
}

// Everything a run holds, released the same way on every exit.
struct TRunResources {
  TEntryState state;
  int numSeededBatches = 0;
  bool lookUpTables = false;
  bool usedRunFile = false;
  int argc = 0;

  void releaseIteration() {
    if (state.korBatchFile.is_open()) state.korBatchFile.close();
    delete[] state.lhoodMAF;
    delete[] state.lhoodDAF;
    state.lhoodMAF = state.lhoodDAF = nullptr;
    delete state.settings;
    state.settings = nullptr;
  }

  // The release of the shut-down; also run on the early exits, so that no
  // exit leaves memory or open files behind.
  void releaseRun() {
    releaseIteration();
    releaseWorkOfDataType(state);
    closePAUPTreeFiles();
    AFS::freeTotObsNumPolymSitesArray();
    AFS::freeSampSize();
    if (ranGenArray) {
      for (int b = 0; b < numSeededBatches; ++b) delete ranGenArray[b];
      delete[] ranGenArray;
      ranGenArray = nullptr;
    }
    numSeededBatches = 0;
  }

  void releaseRest() {
    if (usedRunFile && newArg) releaseNewCmdLine(argc);
    multiSFS::releaseStaticLists();
    cleanStaticArrays();
    delete state.ranGen;
    state.ranGen = nullptr;
    delete state.templateSettings;
    state.templateSettings = nullptr;
    if (KorSimulConditions.is_open()) KorSimulConditions.close();
    if (lookUpTables) GlobalRandom::releaseLookUpTables();
    lookUpTables = false;
  }

  // Early exit with status 1: no total time is printed.
  int fail() {
    releaseRun();
    releaseRest();
    return 1;
  }
};

// The expected spectra asked for; false when a multidimensional spectrum
// refused its size or when the SFS pools of the sampled demes are not
// 0..P-1 (no cells could be built; the pool check has said so).
bool createExpectedSpectra(TSimSettings &s) {
  TDemeCollection &dc = s.demes;
  AFS::numDemes = dc.numDemes;
  AFS::numSFSPools = 0;
  if (TSimSettings::computePooledSFS) {
    AFS::numDemes = 1;
    AFS::numSFSPools = 1;
  }
  AFS::createTotObsNumPolymSitesArray();
  bool tooLarge = false;
  for (int k = 0; k < 2; ++k) {
    const bool isMAF = k == 0;  // minor-allele spectra first
    if (isMAF ? !TSimSettings::compMAF : !TSimSettings::compDAF) continue;
    if (TSimSettings::computePooledSFS) {
      AFS *a = new AFS(isMAF);
      a->createPooledArray(dc);
      (isMAF ? dc.expMAF : dc.expDAF) = a;
    } else if (TSimSettings::isMultiSFS) {
      multiSFS *m = new multiSFS(dc, isMAF);
      (isMAF ? dc.expMultiSFSMAF : dc.expMultiSFSDAF) = m;
      if (m->tooLarge) tooLarge = true;
    } else {
      AFS *a = new AFS(isMAF);
      a->createArrays(dc);
      (isMAF ? dc.expMAF : dc.expDAF) = a;
      if (!a->jointSFS) return false;
    }
  }
  return !tooLarge;
}

// Builds the demographic model of the iteration in its collection; false
// when the model read cannot be built.
bool buildModel(TSimSettings &s) {
  TDemeCollection &dc = s.demes;
  bool ok = dc.create_demes(&s.migrationMatrices) > 0;
  ok = ok && dc.initialize_deme_size(s.demeSizes);
  ok = ok && dc.initialize_growth_rates(s.growthRates);
  ok = ok && dc.initialize_events(s.events);
  ok = ok && dc.initialize_samp_size(s.sampleSizes);
  ok = ok && dc.initialize_sample_ages(s.sampleAges);
  ok = ok && dc.initialize_inbreeding_coefficients(s.inbreedingCoefs);
  if (!ok) {
    std::cerr << "Unable to build the demographic model of the parameter file. Exit program."
              << std::endl;
    return false;
  }
  TNode::numPop = dc.numDemes;
  dc.isMigration = true;
  const int64_t sites = s.numChromStructures > 0 ? s.numSitesPerStructure[0] : 0;
  // A model without any sampled gene has no genealogy to simulate.
  if (!dc.create_lineagesNoRec(s.sampleSizes, static_cast<int>(sites))) {
    std::cerr << "Unable to build the demographic model of the parameter file. Exit program."
              << std::endl;
    return false;
  }
  dc.numChromosomes = s.numLoci;
  dc.numSites = sites;
  dc.numBlocks = s.numChromStructures > 0 && s.numBlocks ? s.numBlocks[0] : 0;
  return true;
}

DataType firstBlockType(TSimSettings const &s) {
  if (s.numChromStructures < 1 || !s.blocks || s.blocks[0].count < 1) return STANDARD;
  return s.blocks[0].data[0].dataType;
}

// Moves the parameter file generated from the template into the output
// directory, named after the iteration.
void keepGeneratedParFile(TSimSettings const &s, int i) {
  std::string dir = TSimSettings::workingDirectory.str;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string from = s.generatedParFileName.str;
  const std::string to =
      "./" + dir + std::string(s.genericName.str) + "_" + std::to_string(i + 1) + ".par";
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    std::cerr << "Unable to move the generated parameter file \"" << from << "\" to \"" << to
              << "\": " << std::strerror(errno) << std::endl;
  }
}

// A fresh iteration settings object with the tables of the template.
TSimSettings *newIterationSettings(TSimSettings const &t) {
  TSimSettings *s = new TSimSettings;
  s->sampleParameters = t.sampleParameters;
  s->numParamNames = t.numParamNames;
  s->numParamValueSets = t.numParamValueSets;
  s->iterationIndex = t.iterationIndex;
  s->tplFileName = t.tplFileName;
  s->generatedParFileName = t.generatedParFileName;
  s->paramNames = t.paramNames;
  s->paramValueSets = t.paramValueSets;
  s->tplText = t.tplText;
  s->parText = t.parText;
  s->f4gtFileName = t.f4gtFileName;
  s->initValuesFileName = t.initValuesFileName;
  return s;
}

void printFixed3(std::ostream &os, double t) {
  os.setf(std::ios::fixed, std::ios::floatfield);
  os << std::setprecision(3) << t;
}

}  // namespace

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

int runProgram(int argc, char **argv, TWorkOfDataType work) {
  TRunResources res;
  TEntryState &st = res.state;

  // Start-up.
  stampStartTime();
  const std::string startDir = currentDirectory();
  int status;
  {
    AnyOption options;
    gettimeofday(&st.startTime, nullptr);
    registerOptions(options);
    status = readCommandLine(options, argc, argv, startDir, st.run);
  }
  res.usedRunFile = newArg != nullptr;
  res.argc = argc;
  if (status != CMDLINE_GO_ON) {
    res.releaseRest();
    return status;
  }
  TRunOptions const &run = st.run;

  // Template settings.
  st.templateSettings = new TSimSettings;
  TSimSettings &tpl = *st.templateSettings;
  if (TSimSettings::isInitParamValues) tpl.initValuesFileName = run.initValuesFileName;
  my_string parFile = run.parFileName;
  if (!run.templateMode) {
    tpl.generatedParFileName = run.parFileName;
    tpl.numParamValueSets = run.numRepetitions >= 2 ? run.numRepetitions : 1;
  } else {
    parFile = run.tplFileName;
    tpl.tplFileName = run.tplFileName;
    my_string gen = run.tplFileName;
    gen.remove_extension();
    gen += ".par";
    tpl.generatedParFileName = gen;
    tpl.numParamValueSets = 1;
    if (run.estFileGiven) {
      tpl.numParamValueSets = run.numIterations;
      if (!tpl.readEstimationFile(run.estFileName)) {
        std::cerr << "Problems in reading estimation file \"" << run.estFileName
                  << "\", aborting computations\n"
                  << std::endl;
        return res.fail();
      }
    }
    if (run.defFileGiven) {
      if (!tpl.readDefinitionFile(run.defFileName, run.tplFileName, run.simpleParamsOnly)) {
        std::cerr << "Problems in reading definition file \"" << run.defFileName
                  << "\", aborting computations\n"
                  << std::endl;
        return res.fail();
      }
    }
    tpl.scanTplFile(run.tplFileName.str);
  }

  // Seed and generators.
  st.seed = drawRunSeed(run);
  GlobalRandom::initializeLookUpTables();
  res.lookUpTables = true;
  st.ranGen = new GlobalRandom;
  st.ranGen->InitializeGenerator(static_cast<long>(st.seed));
  ranGenArray = new GlobalRandom *[MAX_NUM_BATCHES]();
  // The command line keeps the batch count within 1..MAX_NUM_BATCHES; the
  // slot array is never overrun whatever the count.
  res.numSeededBatches = std::min(std::max(TSimSettings::numBatches, 0), MAX_NUM_BATCHES);
  for (int b = 0; b < res.numSeededBatches; ++b) {
    ranGenArray[b] = new GlobalRandom;
    ranGenArray[b]->InitializeGenerator(static_cast<long>(st.seed + 1000 + b));
  }
  {
    std::ofstream seedFile("seed.txt");
    seedFile << "Random generator seed :" << st.seed << "\n";
    seedFile.close();
    if (!seedFile)
      std::cerr << "Unable to write the seed file \"seed.txt\" in the current directory"
                << std::endl;
  }
  std::cout << "\nRandom generator seed : " << st.seed << "\n";
  if (TSimSettings::ASM) {
    const double u = st.ranGen->uniform();
    TSimSettings::pASM = std::exp(2.302585092994046 * (-2.5 * u - 2.5));
  }

  // Loop of iterations.
  bool dataSetLoopFailed = false;
  const bool drawFromPriors = run.estFileGiven && !run.defFileGiven;
  int &i = st.iteration;
  for (i = 0; i < tpl.numParamValueSets;) {
    tpl.iterationIndex = i;
    st.dataSetCounter = 0;
    st.settings = newIterationSettings(tpl);
    TSimSettings &s = *st.settings;
    s.demes.ranGen = st.ranGen;
    if (!s.readInputFiles(run.templateMode, drawFromPriors, parFile, run.tplFileName, i)) {
      std::cerr << "Unable to read input files. Exit program." << std::endl;
      return res.fail();
    }
    if (TSimSettings::isPopGrowthInParFile)
      std::cout << "\nPopulation growth detected in input file\n";
    else
      std::cout << "\nNo population growth detected in input file\n";
    if (!buildModel(s)) return res.fail();

    const DataType firstType = firstBlockType(s);
    if (TSimSettings::SNPascertainment && firstType != DNA && firstType != FREQ) {
      std::cerr << "\nImpossible to generate ascertained data for non-SNP or non-DNA data types\n";
      TSimSettings::SNPascertainment = false;
    }
    if (!checkAscertainmentOptions(s)) return res.fail();

    if (OUTPUT_KORVANEL && s.dataType != FREQ) st.korBatchFile.open(s.korBatchFileName.str);
    if (run.templateMode && (run.estFileGiven || run.defFileGiven) && s.dataType != FREQ)
      keepGeneratedParFile(s, i);

    if (!createExpectedSpectra(s)) {
      std::cerr << "Exiting program!" << std::endl;
      return res.fail();
    }
    if (TSimSettings::outputTree) s.writePAUPHeader();
    TDemeCollection::calcInvNChoose2(s.totalSampleSize);
    TDemeCollection::iniNumLineages = s.demes.count_all_lineages();

    const TIterationEnd end = work(st);

    if (end == ITERATION_STOP_RUN) return res.fail();
    if (end == DATA_SET_LOOP_FAILED) {
      dataSetLoopFailed = true;
      break;
    }
    if (end == ITERATION_SHORT_END) {
      ++i;
      cleanStaticArrays();
      AFS::freeTotObsNumPolymSitesArray();
      s.demes.tree.deleteNodes();
      res.releaseIteration();
      continue;
    }
    // Long end.
    if (TSimSettings::outputTree) s.writePAUPTreeFooter(run.numSims);
    const double t = timeProgramGCC(st.startTime);
    delete[] st.lhoodMAF;
    delete[] st.lhoodDAF;
    st.lhoodMAF = st.lhoodDAF = nullptr;
    cleanStaticArrays();
    AFS::freeTotObsNumPolymSitesArray();
    ++i;
    std::cout << "\nIteration " << i << "/" << tpl.numParamValueSets << " done in ";
    printFixed3(std::cout, t);
    std::cout << " secs\n" << std::endl;
    if (KorSimulConditions.is_open()) {
      KorSimulConditions << "\n" << "\n\ndone in ";
      printFixed3(KorSimulConditions, t);
      KorSimulConditions << " secs\n" << std::endl;
    }
    s.demes.tree.deleteNodes();
    res.releaseIteration();
  }

  // Shut-down.
  res.releaseRun();
  std::cout << "\nProgram total execution time: ";
  printFixed3(std::cout, timeProgramGCC(st.startTime));
  std::cout << " seconds\n" << std::endl;
  res.releaseRest();
  if (dataSetLoopFailed) {
    std::cerr << "Error: the simulation of a data set failed in iteration " << i + 1
              << "; the run was stopped" << std::endl;
    return 1;
  }
  return 0;
}

// The program entry: start-up, template settings, seed and generators, the
// loop of iterations and the shut-down.
#include "settings/entry.h"

#include <sys/stat.h>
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
#include <new>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "core/anyoption.h"
#include "core/outputFile.h"
#include "core/processEnd.h"
#include "core/public.h"
#include "core/runFiles.h"
#include "core/runStop.h"
#include "recombination/paupTrees.h"
#include "settings/dataSetLoop.h"
#include "settings/outputNames.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/F4GT.h"
#include "sfs/multiSFS.h"
#include "sfs/spectrumSizes.h"

char strTime[80] = "";
GlobalRandom** ranGenArray = nullptr;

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
// Checks of the built model
// ---------------------------------------------------------------------------

bool checkAscertainmentOptions(TSimSettings const& s) {
  if (!TSimSettings::SNPascertainment) return true;
  const int d = TSimSettings::ascertainedDeme;
  const int size = TSimSettings::ascertainedSize;
  const TDemeCollection& dc = s.demes;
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
    std::cerr << "Ascertainment deme (-a " << d << ") has no sample. Exiting program." << std::endl;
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

// Genotypic data (-g) pair the gene copies of a sample into individuals:
// an odd sample would leave its last individual with one copy and the
// project file's sample size would disagree with its rows. Refused before
// anything of the iteration is written.
bool checkGenotypicSamples(TRunOptions const& run, TSimSettings const& s) {
  if (!run.genotypic || s.dataType == FREQ) return true;
  const TDemeCollection& dc = s.demes;
  for (int d = 0; d < dc.numDemes; ++d) {
    const int n = dc.demes[d].sampleSize;
    if (n <= 0 || n % 2 == 0) continue;
    std::cerr << "Genotypic data (-g) pair the gene copies of each sample into diploid "
                 "individuals, but the sample of deme "
              << d << " holds an odd number of gene copies (" << n
              << "): give even sample sizes, or leave out -g. Exiting program." << std::endl;
    return false;
  }
  return true;
}

int64_t drawRunSeed(TRunOptions const& run) {
  if (run.seedGiven) return run.runSeed();
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const uint64_t pid = static_cast<uint64_t>(getpid());
  const uint64_t sec = static_cast<uint64_t>(tv.tv_sec);
  const uint64_t usec = static_cast<uint64_t>(tv.tv_usec);
  return static_cast<int64_t>((pid ^ sec ^ usec) % 1000000u);
}

// Demes, sizes, growth rates, events, samples, sample ages and inbreeding
// coefficients of the model read, in this order; false at the first that
// fails.
bool createDemesOfModel(TSimSettings& s) {
  TDemeCollection& dc = s.demes;
  bool ok = dc.create_demes(&s.migrationMatrices) > 0;
  ok = ok && dc.initialize_deme_size(s.demeSizes);
  ok = ok && dc.initialize_growth_rates(s.growthRates);
  ok = ok && dc.initialize_events(s.events);
  ok = ok && dc.initialize_samp_size(s.sampleSizes);
  ok = ok && dc.initialize_sample_ages(s.sampleAges);
  ok = ok && dc.initialize_inbreeding_coefficients(s.inbreedingCoefs);
  return ok;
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
  bool usedRunFile = false;
  int argc = 0;

  void releaseIteration() {
    state.korBatchFile.close();
    state.korBatchFile.name(std::string());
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
    endSpectrumCountFilesOfRun();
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
    releaseOutputDirectoryLocks();
    // Built only by code that asks for them; released in any case.
    GlobalRandom::releaseLookUpTables();
  }

  // The normal end of the last iteration: its settings (with the collection,
  // its genealogy, the chromosome matrices and the texts of the batches)
  // and the site lists of every chromosome are left to the end of the
  // process, which gives their memory back at once, instead of being freed
  // piece by piece. A run that fails afterwards releases them all the same
  // (releaseLeftToProcessEnd).
  void leaveLastIterationToProcessEnd() {
    TDemeCollection::leavePolSitesInfoToProcessEnd();
    TSimSettings* s = state.settings;
    state.settings = nullptr;
    if (s)
      leaveToProcessEnd([s] {
        s->demes.tree.deleteNodes();
        delete s;
      });
  }

  // Early exit with status 1: no total time is printed.
  int fail() {
    releaseLeftToProcessEnd();
    releaseRun();
    releaseRest();
    return 1;
  }
};

// The spectra asked for must fit in memory: their size is computed from the
// SFS pools read, before the model or any spectrum is allocated.
bool spectraFitInMemory(TSimSettings const& s) {
  const int sets = (TSimSettings::compMAF ? 1 : 0) + (TSimSettings::compDAF ? 1 : 0);
  if (sets == 0) return true;
  std::string option = TSimSettings::compDAF && TSimSettings::compMAF ? "-d and -m"
                       : TSimSettings::compDAF                        ? "-d"
                                                                      : "-m";
  TSpectrumLayout layout = TSpectrumLayout::PerPoolAndPair;
  if (TSimSettings::computePooledSFS) {
    layout = TSpectrumLayout::Pooled;
    option += " -P";
  } else if (TSimSettings::isMultiSFS) {
    layout = TSpectrumLayout::Multidimensional;
    option += " -u";
  }
  const int numDemes = std::min(s.numDemes, s.sampleSizes.count);
  const std::string refusal = spectrumSizeRefusal(
      layout, sfsPoolSizesOf(numDemes, s.sampleSizes.data, TSimSettings::sfsPools), sets, option);
  if (refusal.empty()) return true;
  std::cerr << refusal << " Exiting program." << std::endl;
  return false;
}

// The expected spectra asked for; false when a multidimensional spectrum
// refused its size or when the SFS pools of the sampled demes are not
// 0..P-1 (no cells could be built; the pool check has said so).
bool createExpectedSpectra(TSimSettings& s) {
  TDemeCollection& dc = s.demes;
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
      AFS* a = new AFS(isMAF);
      a->createPooledArray(dc);
      (isMAF ? dc.expMAF : dc.expDAF) = a;
    } else if (TSimSettings::isMultiSFS) {
      multiSFS* m = new multiSFS(dc, isMAF);
      (isMAF ? dc.expMultiSFSMAF : dc.expMultiSFSDAF) = m;
      if (m->tooLarge) tooLarge = true;
    } else {
      AFS* a = new AFS(isMAF);
      a->createArrays(dc);
      (isMAF ? dc.expMAF : dc.expDAF) = a;
      if (!a->jointSFS) return false;
    }
  }
  return !tooLarge;
}

// Builds the demographic model of the iteration in its collection; false
// when the model read cannot be built.
bool buildModel(TSimSettings& s) {
  TDemeCollection& dc = s.demes;
  if (!createDemesOfModel(s)) {
    std::cerr << "Unable to build the demographic model of the parameter file. Exit program."
              << std::endl;
    return false;
  }
  TNode::numPop = dc.numDemes;
  dc.isMigration = true;
  const int64_t sites = s.numChromStructures > 0 ? s.numSitesPerStructure[0] : 0;
  // A model without any sampled gene has no genealogy to simulate.
  if (!dc.create_lineagesNoRec(s.sampleSizes, static_cast<int>(sites))) {
    // Stopped while the records of a large sample were made: not a fault.
    if (stopRequested()) return false;
    std::cerr << "Unable to build the demographic model of the parameter file. Exit program."
              << std::endl;
    return false;
  }
  dc.numChromosomes = s.numLoci;
  dc.numSites = sites;
  dc.numBlocks = s.numChromStructures > 0 && s.numBlocks ? s.numBlocks[0] : 0;
  return true;
}

// The likelihood modes compare expected spectra with observed ones: they
// need a FREQ parameter file, refused otherwise before any simulation.
bool checkLikelihoodModeData(TRunOptions const& run, TSimSettings const& s) {
  const bool likelihoodMode = run.maximize || run.singleLHood || TSimSettings::numRandParams > 0;
  if (!likelihoodMode || s.dataType == FREQ) return true;
  std::cerr << "The likelihood modes (-M, -Z, --randParam) need FREQ data; the data type of "
               "the template \""
            << run.tplFileName << "\" is not FREQ. Exiting program." << std::endl;
  return false;
}

// FREQ data are spectra computed from the genealogies alone: no data set,
// site or tree file is made (the four-gamete test, -4, runs on the two-locus
// path of each genealogy and stays). The options that shape data sets,
// their files or their trees change nothing in such a run and are refused,
// naming the option. False after a message.
bool freqRunTakesEveryOption(TRunOptions const& run) {
  struct DataSetOption {
    bool given;
    const char* option;
    const char* what;
  };
  const DataSetOption options[] = {
      {TSimSettings::generateIndividualGenotypeTable, "-G (--indgenot)",
       "writes the genotype table of a data set"},
      {run.genotypic != 0, "-g (--genotypic)", "writes genotypic data sets"},
      {OUTPUT_DNA_AS_SNP, "-s (--dnatosnp)", "writes the DNA of a data set as SNPs"},
      {!OUTPUT_KORVANEL, "-x (--nokoroutput)",
       "leaves out the Korvanel files of the data sets, which a FREQ run never writes"},
      {run.keepGiven, "-k (--keep)", "sets how many sites of a data set are kept in memory"},
      {run.numBootGiven, "-b (--numboot)", "bootstraps the sites of each data set"},
      {TSimSettings::outputTree, "-T (--tree)", "writes the trees of the data sets"},
  };
  const std::string model =
      std::string("\"") + (run.templateMode ? run.tplFileName : run.parFileName).str + "\"";
  bool refused = false;
  for (DataSetOption const& o : options) {
    if (!o.given) continue;
    std::cerr << "Option " << o.option << " " << o.what << ", and the data type of " << model
              << " is FREQ: the run makes no data set and no tree, only spectra. Leave "
              << o.option << " out." << std::endl;
    refused = true;
  }
  if (refused) std::cerr << "Exiting program." << std::endl;
  return !refused;
}

char const* dataTypeWord(DataType t) {
  switch (t) {
    case MICROSAT:
      return "MICROSAT";
    case RFLP:
      return "RFLP";
    case DNA:
      return "DNA";
    case SNP:
      return "SNP";
    case STANDARD:
      return "STANDARD";
    case FREQ:
      return "FREQ";
  }
  return "unknown";
}

// The first block, over every chromosome structure in order, whose data
// type is not DNA, and whether the model has a DNA block at all.
struct TOtherDataTypeBlock {
  bool found = false;
  bool anyDNA = false;
  int structure = 0, block = 0;
  DataType type = DNA;
};

TOtherDataTypeBlock firstBlockThatIsNotDNA(TSimSettings const& s) {
  TOtherDataTypeBlock r;
  for (int k = 0; s.blocks && k < s.numChromStructures; ++k) {
    for (int b = 0; b < s.blocks[k].count; ++b) {
      const DataType t = s.blocks[k].data[b].dataType;
      if (t == DNA) {
        r.anyDNA = true;
      } else if (!r.found) {
        r.found = true;
        r.structure = k;
        r.block = b;
        r.type = t;
      }
    }
  }
  return r;
}

// Outputs asked for that the data sets of this model can never give are
// refused before the first data set, instead of a message per data set and
// files without them: the spectra of simulated data (-d, -m) are computed
// from chromosomes of DNA blocks only, written as SNPs (-s); the
// four-gamete test (-4) needs the distance classes of its file. False after
// a message.
bool requestedOutputsCanBeWritten(TRunOptions const& run, TSimSettings const& s) {
  if (s.dataType == FREQ) return freqRunTakesEveryOption(run);
  const std::string model =
      std::string("\"") + (run.templateMode ? run.tplFileName : run.parFileName).str + "\"";
  // A FREQ block needs -d or -m whatever the other blocks are: the parameter
  // file reader asks for them.
  bool freqBlock = false;
  for (int b = 0; s.numChromStructures > 0 && s.blocks && b < s.blocks[0].count; ++b)
    freqBlock = freqBlock || s.blocks[0].data[b].dataType == FREQ;
  if ((TSimSettings::compMAF || TSimSettings::compDAF) && !freqBlock) {
    const char* option = TSimSettings::compMAF && TSimSettings::compDAF ? "-d and -m"
                         : TSimSettings::compDAF                        ? "-d"
                                                                        : "-m";
    const TOtherDataTypeBlock other = firstBlockThatIsNotDNA(s);
    const std::string lack = !other.found       ? std::string()
                             : !other.anyDNA    ? std::string("has no DNA block")
                                                : "mixes blocks of several data types: block " +
                                                   std::to_string(other.block + 1) +
                                                   " of chromosome structure " +
                                                   std::to_string(other.structure + 1) +
                                                   " holds " + dataTypeWord(other.type) + " data";
    if (lack.empty() && !OUTPUT_DNA_AS_SNP) {
      std::cerr << "The site frequency spectra asked for by " << option
                << " are computed from DNA written as SNPs: add -s (-s 0 writes all SNPs). "
                   "Exiting program."
                << std::endl;
      return false;
    }
    if (!lack.empty()) {
      std::cerr << "The site frequency spectra asked for by " << option
                << " are computed only for chromosomes made of DNA blocks alone, written as "
                   "SNPs (-s), and the model of "
                << model << " " << lack << ". Exiting program." << std::endl;
      return false;
    }
  }
  if (TSimSettings::doF4GT) {
    MY_TArrayAsVector<double> classes(10, 10);
    // A line that is not a distance has been named by the reader.
    const F4GTClassFile read =
        readF4GTDistanceClasses(F4GT_CLASS_FILE_NAME, classes,
                                "the four-gamete test (-4) cannot run. Exiting program.");
    if (read == F4GTClassFile::BadLine) return false;
    if (read == F4GTClassFile::CannotOpen || classes.count == 0) {
      std::cerr << "The four-gamete test (-4) needs its distance classes: the file \""
                << F4GT_CLASS_FILE_NAME << "\", read from the folder the run starts in ("
                << currentDirectory() << "), "
                << (read == F4GTClassFile::Read ? "holds none"
                                                : "cannot be read or holds no line after its first")
                << ". Exiting program." << std::endl;
      return false;
    }
  }
  return true;
}

DataType firstBlockType(TSimSettings const& s) {
  if (s.numChromStructures < 1 || !s.blocks || s.blocks[0].count < 1) return STANDARD;
  return s.blocks[0].data[0].dataType;
}

// A fresh iteration settings object with the tables of the template.
TSimSettings* newIterationSettings(TSimSettings const& t) {
  TSimSettings* s = new TSimSettings;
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
  s->f4gtFileName = t.f4gtFileName.str;
  s->initValuesFileName = t.initValuesFileName;
  return s;
}

void printFixed3(std::ostream& os, double t) {
  os.setf(std::ios::fixed, std::ios::floatfield);
  os << std::setprecision(3) << t;
}

}  // namespace

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

namespace {

// Start-up: time stamp, options, run file. CMDLINE_GO_ON, or the exit status
// after the release of what was built.
int startUp(TRunResources& res, int& argc, char**& argv) {
  TEntryState& st = res.state;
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
  if (status != CMDLINE_GO_ON) res.releaseRest();
  return status;
}

// Template mode writes the parameter file generated from the template (and,
// for data sets drawn from an estimation file, the drawn-parameters file)
// next to the template, replacing a file of that name: warn before the run
// touches it.
void warnOfReplacedFile(my_string const& name, const char* what) {
  struct stat info;
  if (name.len == 0 || stat(name.str, &info) != 0) return;
  std::cerr << "Warning: the file \"" << name << "\" already exists; this run replaces it with "
            << what << std::endl;
}

// The words of each line of a text, blanks and tabs apart.
std::vector<std::vector<std::string>> wordsOfLines(std::string const& text) {
  std::vector<std::vector<std::string>> lines(1);
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) lines.back().push_back(word);
      word.clear();
      if (c == '\n') lines.emplace_back();
    } else {
      word += c;
    }
  }
  if (!word.empty()) lines.back().push_back(word);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Whether the file `path` is the template `tplPath` filled with values, as
// a run of that template leaves it: line by line the words of the template,
// a word that holds a parameter name standing for any one word. Such a file
// is this program's own (a run before, a rescore, a job that goes on), not
// a parameter file of the user's that the run would replace.
bool isFilledTemplate(char const* path, char const* tplPath, TSimSettings const& tpl) {
  std::string text, tplText;
  if (readBoundedFile(path, text) != FileRead::OK) return false;
  if (readBoundedFile(tplPath, tplText) != FileRead::OK) return false;
  const auto filled = wordsOfLines(text), pattern = wordsOfLines(tplText);
  if (filled.size() != pattern.size()) return false;
  const auto holdsName = [&tpl](std::string const& word) {
    for (int k = 0; k < tpl.numParamNames && k < tpl.paramNames.count; ++k) {
      my_string const& name = tpl.paramNames.data[k];
      if (name.len > 0 && word.find(name.str) != std::string::npos) return true;
    }
    return false;
  };
  for (size_t l = 0; l < pattern.size(); ++l) {
    if (filled[l].size() != pattern[l].size()) return false;
    for (size_t w = 0; w < pattern[l].size(); ++w)
      if (filled[l][w] != pattern[l][w] && !holdsName(pattern[l][w])) return false;
  }
  return true;
}

// -Z scores the values of its parameter-values file: a file that does not
// give them (missing, empty, other names, values that are not numbers or
// outside their priors) is refused before the run writes anything, instead
// of scoring a draw from the priors. -M starts its search from them: a file
// that cannot be opened leaves it a start drawn from the priors, but one
// whose values are not those of the estimation file is refused the same
// way, rather than searching from a draw the user did not ask for.
bool initValuesToScoreAreGiven(TRunOptions const& run, TSimSettings const& tpl) {
  // Only a regular file is read ahead: a named pipe is read once, by the run.
  struct stat info;
  const bool startOfSearch = run.maximize && tpl.initValuesFileName.len > 0 &&
                             stat(tpl.initValuesFileName.str, &info) == 0 &&
                             S_ISREG(info.st_mode) && access(tpl.initValuesFileName.str, R_OK) == 0;
  TSimSettings::initValuesRequired =
      (run.singleLHood || startOfSearch) && TSimSettings::isInitParamValues;
  if (!TSimSettings::initValuesRequired) return true;
  TSimSettings probe;
  probe.sampleParameters = tpl.sampleParameters;
  probe.paramNames = tpl.paramNames;
  probe.numParamNames = tpl.numParamNames;
  probe.initValuesFileName = tpl.initValuesFileName;
  const double pASM = TSimSettings::pASM;
  const bool given = probe.readParametersFromFile();
  TSimSettings::pASM = pASM;
  if (!given)
    std::cerr << (run.singleLHood ? "-Z scores" : "-M starts from")
              << " the parameter values of the file \"" << tpl.initValuesFileName
              << "\" (--initValues) and draws none in their place. Exiting program." << std::endl;
  return given;
}

// The template settings: iteration count and, in template mode, the
// estimation and definition files and the scan of the template. The file
// each iteration reads goes to parFile. False after a message.
bool buildTemplateSettings(TRunResources& res, my_string& parFile) {
  TRunOptions const& run = res.state.run;
  res.state.templateSettings = new TSimSettings;
  TSimSettings& tpl = *res.state.templateSettings;
  if (TSimSettings::isInitParamValues) tpl.initValuesFileName = run.initValuesFileName;
  parFile = run.parFileName;
  if (!run.templateMode) {
    tpl.generatedParFileName = run.parFileName;
    tpl.numParamValueSets = run.numRepetitions >= 2 ? run.numRepetitions : 1;
    return true;
  }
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
      return false;
    }
  }
  if (!initValuesToScoreAreGiven(run, tpl)) return false;
  if (run.defFileGiven) {
    if (!tpl.readDefinitionFile(run.defFileName, run.tplFileName, run.simpleParamsOnly)) {
      std::cerr << "Problems in reading definition file \"" << run.defFileName
                << "\", aborting computations\n"
                << std::endl;
      return false;
    }
  }
  tpl.scanTplFile(run.tplFileName.str);
  if (!tpl.checkNamesLeaveKeywordsWhole(run.tplFileName.str)) return false;
  if (!tpl.checkTplNumbersAreDefined(run.tplFileName.str,
                                     run.estFileGiven ? run.estFileName : my_string(),
                                     run.defFileGiven ? run.defFileName : my_string()))
    return false;
  // A file that an earlier run of the template left there is replaced
  // without a word; any other file of that name is the user's.
  if (TDemeCollection::isFreqDataType && !isFilledTemplate(gen.str, run.tplFileName.str, tpl))
    warnOfReplacedFile(gen, "the parameter file generated from the template");
  if (run.estFileGiven && !TDemeCollection::isFreqDataType)
    warnOfReplacedFile(run.drawnParamsFileName, "the parameter values drawn");
  return true;
}

// A maximisation (-M) and a single likelihood (-Z) write one set of result
// files per run: several iterations (-E above 1, a definition file of
// several rows) would write each over the one before and keep only the
// last. Such a run is refused before anything is written; false after the
// message.
bool estimationRunsOnce(TRunOptions const& run, TSimSettings const& tpl) {
  if (!(run.maximize || run.singleLHood) || tpl.numParamValueSets <= 1) return true;
  char const* mode = run.maximize ? "-M" : "-Z";
  std::cerr << "Error: " << mode << " with ";
  if (run.defFileGiven)
    std::cerr << (run.simpleParamsOnly ? "-F" : "-f") << " (the definition file \""
              << run.defFileName << "\" has " << tpl.numParamValueSets << " rows)";
  else
    std::cerr << "-E " << tpl.numParamValueSets;
  std::cerr << " would " << (run.maximize ? "run " : "score ") << tpl.numParamValueSets
            << (run.maximize ? " maximisations" : " parameter sets")
            << " into one set of result files, each replacing the one before. "
            << (run.maximize
                    ? "Run each start as a run of its own, with its own seed (-r) and folder."
                    : "Score each parameter set in a run of its own (--initValues), or use "
                      "--randParam for sets drawn from the priors.")
            << " Exiting program." << std::endl;
  return false;
}

// The run seed, the run's generator, one generator per batch and the seed
// file.  Each generator is seeded from the run seed and its own stream index
// through streamSeed, never from the run seed plus an offset: with offsets,
// batch b + 1 of seed s would replay batch b of seed s + 1.  The batch
// generators are seeded when their batch first starts, on its thread: a run
// whose chromosomes fill fewer batches than asked seeds only those it uses.
void seedGenerators(TRunResources& res) {
  TEntryState& st = res.state;
  st.seed = drawRunSeed(st.run);
  st.ranGen = new GlobalRandom;
  st.ranGen->InitializeGenerator(
      static_cast<long>(streamSeed(static_cast<uint64_t>(st.seed), ENTRY_STREAM)));
  ranGenArray = new GlobalRandom*[MAX_NUM_BATCHES]();
  // The command line keeps the batch count within 1..MAX_NUM_BATCHES; the
  // slot array is never overrun whatever the count.
  res.numSeededBatches = std::min(std::max(TSimSettings::numBatches, 0), MAX_NUM_BATCHES);
  for (int b = 0; b < res.numSeededBatches; ++b) {
    ranGenArray[b] = new GlobalRandom;
    ranGenArray[b]->seedWhenUsed(
        static_cast<long>(streamSeed(static_cast<uint64_t>(st.seed), batchStream(b))));
  }
  {
    TOutputFile seedFile("seed.txt");
    seedFile << "Random generator seed :" << st.seed << "\n";
    seedFile.close();
  }
  std::cout << "\nRandom generator seed : " << st.seed << "\n";
  if (TSimSettings::ASM) {
    const double u = st.ranGen->uniform();
    TSimSettings::pASM = std::exp(2.302585092994046 * (-2.5 * u - 2.5));
  }
}

// Everything an iteration needs before the work of its data type: the
// settings read, the model built and checked, the output files opened and
// the spectra allocated. False after a message.
bool setUpIteration(TRunResources& res, my_string const& parFile, bool drawFromPriors) {
  TEntryState& st = res.state;
  TRunOptions const& run = st.run;
  TSimSettings& tpl = *st.templateSettings;
  const int i = st.iteration;
  tpl.iterationIndex = i;
  st.dataSetCounter = 0;
  st.settings = newIterationSettings(tpl);
  TSimSettings& s = *st.settings;
  s.demes.ranGen = st.ranGen;
  const long outputFailuresBefore = outputFailureCount();
  if (!s.readInputFiles(run.templateMode, drawFromPriors, parFile, run.tplFileName, i)) {
    // An output that failed was reported as such; the inputs were fine.
    if (outputFailureCount() == outputFailuresBefore && !stopRequested())
      std::cerr << "Unable to read input files. Exit program." << std::endl;
    return false;
  }
  // The settings echo of the iteration is on disk, or the run stops.
  if (KorSimulConditions.is_open() && !KorSimulConditions.check()) return false;
  if (TSimSettings::isPopGrowthInParFile)
    std::cout << "\nPopulation growth detected in input file\n";
  else
    std::cout << "\nNo population growth detected in input file\n";
  if (!checkLikelihoodModeData(run, s)) return false;
  if (!requestedOutputsCanBeWritten(run, s)) return false;
  if (!spectraFitInMemory(s)) return false;
  if (!buildModel(s)) return false;

  const DataType firstType = firstBlockType(s);
  if (TSimSettings::SNPascertainment && firstType != DNA && firstType != FREQ) {
    std::cerr << "\nImpossible to generate ascertained data for non-SNP or non-DNA data types\n";
    TSimSettings::SNPascertainment = false;
  }
  if (!checkAscertainmentOptions(s)) return false;
  if (!checkGenotypicSamples(run, s)) return false;

  if (OUTPUT_KORVANEL && s.dataType != FREQ) {
    st.korBatchFile.name(s.korBatchFileName.str);
    if (!st.korBatchFile.create(std::string())) return false;
  }
  // The parameter file of the iteration, for the user: the model was read
  // from the text, whichever run writes a file of the same name.
  if (run.templateMode && !s.writeGeneratedParFile(s.generatedParFilePath(i), s.parText))
    return false;

  if (!createExpectedSpectra(s)) {
    std::cerr << "Exiting program!" << std::endl;
    return false;
  }
  if (TSimSettings::outputTree && !s.writePAUPHeader()) return false;
  TDemeCollection::calcInvNChoose2(s.totalSampleSize);
  TDemeCollection::iniNumLineages = s.demes.count_all_lineages();
  return true;
}

// End of an iteration of the likelihood modes: no timing line.
void endIterationShort(TRunResources& res) {
  TEntryState& st = res.state;
  runFiles().endLoop();
  if (KorSimulConditions.is_open()) KorSimulConditions.check();
  ++st.iteration;
  cleanStaticArrays();
  AFS::freeTotObsNumPolymSitesArray();
  st.settings->demes.tree.deleteNodes();
  res.releaseIteration();
}

// End of a simulation iteration: tree-file footer and timing line.
void endIterationLong(TRunResources& res) {
  TEntryState& st = res.state;
  runFiles().endLoop();
  TSimSettings& s = *st.settings;
  if (TSimSettings::outputTree) s.writePAUPTreeFooter(st.run.numSims);
  const double t = timeProgramGCC(st.startTime);
  delete[] st.lhoodMAF;
  delete[] st.lhoodDAF;
  st.lhoodMAF = st.lhoodDAF = nullptr;
  ++st.iteration;
  const bool lastIteration = st.iteration >= st.templateSettings->numParamValueSets;
  if (lastIteration) res.leaveLastIterationToProcessEnd();
  cleanStaticArrays();
  AFS::freeTotObsNumPolymSitesArray();
  std::cout << "\nIteration " << st.iteration << "/" << st.templateSettings->numParamValueSets
            << " done in ";
  printFixed3(std::cout, t);
  std::cout << " secs\n" << std::endl;
  if (KorSimulConditions.is_open()) {
    KorSimulConditions << "\n"
                       << "\n\ndone in ";
    printFixed3(KorSimulConditions, t);
    KorSimulConditions << " secs\n" << std::endl;
    KorSimulConditions.check();
  }
  if (!lastIteration) s.demes.tree.deleteNodes();
  res.releaseIteration();
}

// Shut-down after the last iteration, or after a data set or an output
// file that failed: the status is 1 when anything failed, the closing of
// the result files included.
constexpr char kConsoleLost[] =
    "Error: the console output (standard output) could not be written; the messages of the run "
    "are lost";

int shutDown(TRunResources& res, bool dataSetLoopFailed) {
  TEntryState& st = res.state;
  const bool failedBefore = outputFailed();
  res.releaseRun();
  // The results on disk before the run says it ended well.
  if (!syncResultFiles()) noteOutputFailure();
  std::cout << "\nProgram total execution time: ";
  printFixed3(std::cout, timeProgramGCC(st.startTime));
  std::cout << " seconds\n" << std::endl;
  res.releaseRest();
  consoleWritten();  // a console that lost lines fails the run like a file
  // A run that fails releases what its normal end left to the process end.
  if (outputFailed() || dataSetLoopFailed) releaseLeftToProcessEnd();
  if (onlyConsoleFailed()) {
    std::cerr << kConsoleLost << std::endl;
    return 1;
  }
  if (outputFailed()) {
    std::cerr << "Error: an output file could not be written"
              << (failedBefore ? "" : " at the end of the run") << "; the run was stopped"
              << std::endl;
    return 1;
  }
  if (dataSetLoopFailed) {
    std::cerr << "Error: the simulation of a data set failed in iteration " << st.iteration + 1
              << "; the run was stopped" << std::endl;
    return 1;
  }
  return 0;
}

// Shut-down of a run stopped by a signal: the work of the iteration has
// removed what it had not finished; the release closes the files of the
// run. The status says which signal stopped it, as a shell would give it;
// the program's entry then ends the process by that signal.
int stopRun(TRunResources& res) {
  // The tree files hold the trees of the data sets written: their end makes
  // them whole files.
  TEntryState& st = res.state;
  if (TSimSettings::outputTree && st.settings && st.settings->dataType != FREQ)
    st.settings->writePAUPTreeFooter(st.run.numSims);
  releaseLeftToProcessEnd();
  res.releaseRun();
  res.releaseRest();
  std::cerr << "Error: the run was stopped by " << stopSignalText()
            << " before its end; only the work it finished is on disk" << std::endl;
  return stopExitStatus();
}

int runSteps(TRunResources& res, int argc, char** argv, TWorkOfDataType work) {
  TEntryState& st = res.state;
  const int status = startUp(res, argc, argv);
  if (status != CMDLINE_GO_ON) return status;
  my_string parFile;
  // An output directory left by an earlier run is this run's from the
  // start: the estimates there go before any input is read, so that a run
  // refused, failed or stopped at any point never leaves them beside its
  // own files.
  const my_string outputName = st.run.templateMode ? st.run.tplFileName : st.run.parFileName;
  if (outputDirectoryExists(outputName) && !lockOutputDirectory(outputName)) return res.fail();
  if (!buildTemplateSettings(res, parFile)) return stopRequested() ? stopRun(res) : res.fail();
  if (!estimationRunsOnce(st.run, *st.templateSettings)) return res.fail();
  // Nothing is written before the output directory is this run's alone.
  if (!lockOutputDirectory(parFile)) return res.fail();
  seedGenerators(res);
  if (outputFailed()) return shutDown(res, false);

  TRunOptions const& run = st.run;
  const bool drawFromPriors = run.estFileGiven && !run.defFileGiven;
  for (st.iteration = 0; st.iteration < st.templateSettings->numParamValueSets;) {
    if (stopRequested()) return stopRun(res);
    if (!setUpIteration(res, parFile, drawFromPriors)) {
      // A stop while an input was opened (a named pipe waiting for its
      // writer) is the stop, not a file that could not be read.
      if (stopRequested()) return stopRun(res);
      return outputFailed() ? shutDown(res, false) : res.fail();
    }
    const TIterationEnd end = work(st);
    if (stopRequested()) return stopRun(res);
    if (end == ITERATION_STOP_RUN) return outputFailed() ? shutDown(res, true) : res.fail();
    if (end == DATA_SET_LOOP_FAILED || outputFailed()) return shutDown(res, true);
    if (end == ITERATION_SHORT_END)
      endIterationShort(res);
    else
      endIterationLong(res);
    if (!consoleWritten() || outputFailed()) return shutDown(res, false);
  }
  return shutDown(res, false);
}

// The console is one of the run's outputs: when it could not be written
// (a full disk, a file system gone), the messages of the run are lost and
// the run does not end as a success.
int checkConsole(int status) {
  if (consoleWritten()) return status;
  if (status == 0) std::cerr << kConsoleLost << std::endl;  // else said by the shut-down
  return status == 0 ? 1 : status;
}

}  // namespace

namespace {

constexpr char kMemoryShortage[] =
    "Not enough memory for this run (an allocation failed). Exiting program.";

// The run on its resources. A model can ask for more memory than the
// computer has: whatever allocation fails, on this thread or on a thread of
// a batch, the run ends with one message, its normal release and status 1.
int runWithResources(int argc, char** argv, TWorkOfDataType work, bool& shortageReported) {
  TRunResources res;
  try {
    return checkConsole(runSteps(res, argc, argv, work));
  } catch (std::bad_alloc const&) {
    std::cerr << kMemoryShortage << std::endl;
    shortageReported = true;
  } catch (TRunFailure const& failure) {
    std::cerr << failure.what() << std::endl;
  }
  return checkConsole(res.fail());
}

}  // namespace

int runProgram(int argc, char** argv, TWorkOfDataType work) {
  // What an earlier run in this process left to the end of the process.
  releaseLeftToProcessEnd();
  clearOutputFailure();
  runFiles().clear();
  bool shortageReported = false;
  try {
    return runWithResources(argc, argv, work, shortageReported);
  } catch (std::bad_alloc const&) {
    // Before the resources of the run exist, or while they are released.
    if (!shortageReported) std::cerr << kMemoryShortage << std::endl;
    return 1;
  }
}

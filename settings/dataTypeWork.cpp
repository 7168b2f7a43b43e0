// The work of an iteration by data type: the likelihood modes and the plain
// expected spectra of FREQ data, the data-set loop of every other data type,
// and the few result files written here.
#include "settings/dataTypeWork.h"

#include <climits>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>

#include "coalescent/deme.h"
#include "core/collectingFile.h"
#include "core/outputFile.h"
#include "core/runStop.h"
#include "core/threadPool.h"
#include "inference/demogInference.h"
#include "settings/dataSetLoop.h"
#include "settings/outputNames.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

TOutputFile* tmrcas = nullptr;
std::mutex tmrcasMutex;

std::string observedLikelihoodFileName(TSimSettings const& s) {
  return std::string(s.genericName.str) + "/" + s.genericName.str + ".lhoodObs";
}

bool writeObservedLikelihoodFile(std::string const& name, int entries, double const* mafLhoods,
                                 double const* dafLhoods) {
  // Written whole or removed: a full disk leaves no file cut short.
  std::ostringstream f;
  f << "NumCoalSims\tNumObs";
  if (mafLhoods)
    for (int j = 1; j <= entries; ++j) f << "\tMAFLHood_" << j;
  if (dafLhoods)
    for (int j = 1; j <= entries; ++j) f << "\tDAFLHood_" << j;
  f << "\n1\t" << entries;
  f.setf(std::ios::fixed, std::ios::floatfield);
  f << std::setprecision(5);
  for (double const* a : {mafLhoods, dafLhoods}) {
    if (!a) continue;
    for (int j = 0; j < entries; ++j) f << "\t" << a[j];
  }
  f << "\n";
  return writeTextFile(name, textOf(f));
}

namespace {

int numSims(TEntryState const& st) { return st.run.numSims; }


DataType firstBlockDataType(TSimSettings const& s) {
  if (s.numChromStructures < 1 || !s.blocks || s.blocks[0].count < 1) return STANDARD;
  return s.blocks[0].data[0].dataType;
}

double firstBlockMutationRate(TSimSettings const& s) {
  if (s.numChromStructures < 1 || !s.blocks || s.blocks[0].count < 1) return 0;
  return s.blocks[0].data[0].mutRate;
}

// " using B batches and T thread(s)" of the likelihood-mode banners.
void printBatchesAndThreads(std::ostream& os) {
  const int threads = teamSize(TSimSettings::numThreads, TSimSettings::numBatches);
  os << TSimSettings::numBatches << " batches and " << threads
     << (threads < 2 ? " thread" : " threads");
}

// ---------------------------------------------------------------------------
// MRCA file of FREQ runs

// Opened once per run, so that the lines of every iteration are kept. False
// after a message when the file cannot be created.
bool openMRCAFileOfFreqRuns() {
  if (tmrcas) return true;
  tmrcas = new TOutputFile("MRCAs.txt", std::ios::out | std::ios::trunc);
  if (tmrcas->is_open()) return true;
  delete tmrcas;
  tmrcas = nullptr;
  return false;
}

// ---------------------------------------------------------------------------
// Likelihood modes

TIterationEnd randomParameterLikelihoods(TEntryState& st) {
  std::cout << "\nEstimating likelihood of " << TSimSettings::numRandParams
            << " random sets of parameters ";
  if (st.iteration == 0) {
    std::cout << "\n using ";
    printBatchesAndThreads(std::cout);
    std::cout << "\n";
  }
  const double r = st.settings->compLHoodForRandomParams(numSims(st));
  return r > 0 ? ITERATION_SHORT_END : ITERATION_STOP_RUN;
}

void printEstimationBanner(TEntryState const& st) {
  if (st.iteration != 0) return;
  std::cout << "\nEstimating model parameters using ";
  printBatchesAndThreads(std::cout);
  std::cout << "\n";
}

// An ECM run that failed (as opposed to one stopped early) ends the run
// with status 1.
TIterationEnd maximiseLikelihood(TEntryState& st) {
  printEstimationBanner(st);
  const double r = st.settings->performBrenMinimization(numSims(st), numSims(st),
                                                        st.run.minNumLoops, st.run.numLoops,
                                                        st.obsSFS, st.lhoodStream, st.otherStream);
  return r < 0 ? ITERATION_STOP_RUN : ITERATION_SHORT_END;
}

TIterationEnd singleLikelihood(TEntryState& st) {
  printEstimationBanner(st);
  if (!TSimSettings::isInitParamValues && !st.run.defFileGiven)
    std::cout << "\n-Z scores parameter values drawn from the priors of the estimation file "
                 "(--initValues gives values of your own)\n";
  const double r = st.settings->doSingleLikelihoodComputation(numSims(st), st.obsSFS);
  return r == 0 || r == FAILED_LHOOD ? ITERATION_STOP_RUN : ITERATION_SHORT_END;
}

// ---------------------------------------------------------------------------
// Preparation shared by the expected spectra and the data sets

// The likelihood arrays of a data-set iteration: (b + 1) x n entries each,
// zeroed (entries of data sets whose spectra are skipped stay 0). False
// after a message when they cannot be held.
bool allocateLikelihoodArrays(TEntryState& st) {
  const int64_t entries =
      (static_cast<int64_t>(st.run.numBoot) + 1) * static_cast<int64_t>(st.run.numSims);
  if (!TSimSettings::compMAF && !TSimSettings::compDAF) return true;
  if (entries < 1 || entries > INT_MAX / 2) {
    std::cerr << "Too many data sets and bootstrap replicates for their likelihoods (-n "
              << st.run.numSims << ", -b " << st.run.numBoot << "). Exiting program." << std::endl;
    return false;
  }
  const size_t n = static_cast<size_t>(entries);
  if (TSimSettings::compMAF) st.lhoodMAF = new (std::nothrow) double[n]();
  if (TSimSettings::compDAF) st.lhoodDAF = new (std::nothrow) double[n]();
  if ((TSimSettings::compMAF && !st.lhoodMAF) || (TSimSettings::compDAF && !st.lhoodDAF)) {
    std::cerr << "Not enough memory for the likelihoods of " << entries
              << " data sets and bootstrap replicates. Exiting program." << std::endl;
    return false;
  }
  return true;
}

bool prepareSimulations(TEntryState& st, bool freq) {
  TSimSettings& s = *st.settings;
  std::cout << "\nbrindlemoor"
            << "3"
            << " is building " << static_cast<int64_t>(numSims(st)) * s.numLoci
            << " genealogies ...\n";
  if (KorSimulConditions.is_open())
    KorSimulConditions << std::endl
                       << "\nRandom generator initialized with : " << st.seed << std::endl;
  if (!freq && !allocateLikelihoodArrays(st)) return false;
  prepareDataSetRun(s);
  if (st.iteration == 0) {
    if (freq)
      std::cout << "\nComputing expected SFS using " << TSimSettings::numBatches << " batches and "
                << teamSize(TSimSettings::numThreads, TSimSettings::numBatches) << " threads.\n\n";
    else
      std::cout << "\nSimulating " << s.numLoci << " independent chromosomes using "
                << TSimSettings::numBatches << " batches and "
                << teamSize(TSimSettings::numThreads, TSimSettings::numBatches) << " threads.\n\n";
    // The genotype table lists DNA sites by their ancestral and derived
    // letters: microsatellite, standard and RFLP markers have none.
    if (!freq && TSimSettings::generateIndividualGenotypeTable && !TSimSettings::isDNA)
      std::cerr << "Warning: -G writes a genotype table of DNA sites only; this model has no "
                   "DNA block, so no genotype table is written"
                << std::endl;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Plain expected spectra of FREQ data

// The parameter values of the iteration at the start of its likelihood line.
void writeIterationParameters(TEntryState& st, std::ostream& os) {
  TSimSettings& s = *st.settings;
  if (st.run.estFileGiven && !st.run.simpleParamsOnly)
    s.sampleParameters.writeParameters(-1, os, false, true);
  else if (st.run.defFileGiven)
    s.writeParametersFromDef(os, st.iteration);
}

void writeLikelihoodLine(TEntryState& st) {
  TSimSettings& s = *st.settings;
  TDemeCollection& dc = s.demes;
  if (!TSimSettings::compMAF && !TSimSettings::compDAF) return;
  std::ostream& os = *st.lhoodStream;
  writeIterationParameters(st, os);
  if (!TSimSettings::isMultiSFS) {
    for (AFS* a : {dc.expMAF, dc.expDAF}) {
      if (!a) continue;
      a->absoluteValues = true;
      a->setAFSRelativeValuesAndComputeMinSFS();
    }
    dc.computeLHoodsFromAFS(os, 0, st.obsSFS);
  } else {
    for (multiSFS* m : {dc.expMultiSFSMAF, dc.expMultiSFSDAF}) {
      if (!m) continue;
      m->absoluteValues = true;
      m->setSFSRelativeValuesAndComputeMinSFS(st.obsSFS, TSimSettings::SNPascertainment,
                                              TSimSettings::noSingleton,
                                              TSimSettings::ASM && !m->isMAF, TSimSettings::pASM);
    }
    dc.computeLHoodsFromMultiSFS(os, 0, st.obsSFS);
  }
  os << "\n";
  st.lhoodStream->check();
}

// The expected spectra of the iteration (OUTEXP). With several iterations
// every one has its own files (their names carry "_def" and the iteration
// number), so each is created whole with its header.
void writeExpectedSpectra(TEntryState& st) {
  TSimSettings& s = *st.settings;
  TDemeCollection& dc = s.demes;
  if (!s.isOutExpSFS) return;
  const int k = firstBlockDataType(s) == FREQ ? 1 : (st.run.numBoot + 1) * numSims(st);
  const int index = s.iterationIndex, numDefs = s.numParamValueSets;
  char const* g = s.genericName.str;
  const double lhood = 0.0;
  if (!TSimSettings::isMultiSFS) {
    for (AFS* a : {dc.expMAF, dc.expDAF}) {
      if (!a) continue;
      a->printAllPopAFS(g, g, index, numDefs, 1, false, k, true, 0, false, dc.numMultiAllelicSites,
                        lhood, dc);
      a->printAllPairwiseAFS(g, g, index, numDefs, 1, false, k, true, 0, false,
                             dc.numMultiAllelicSites, lhood, dc);
    }
  } else {
    const double multi = static_cast<double>(dc.numMultiAllelicSites);
    for (multiSFS* m : {dc.expMultiSFSMAF, dc.expMultiSFSDAF}) {
      if (!m) continue;
      m->printSFS(g, g, index, numDefs, 1, false, k, true, 0, false, 0, multi, false);
    }
  }
}

TIterationEnd expectedSpectraOfFreqData(TEntryState& st) {
  TSimSettings& s = *st.settings;
  const bool first = st.iteration == 0 || !st.obsSFS;
  const long outputFailuresBefore = outputFailureCount();
  // The header names the columns of the likelihood lines below: the values
  // of the iteration and the likelihood of every spectrum, no index column
  // and no best-likelihood columns (those are the maximisation's).
  if (!s.readObservedSFS(false, first, st.obsSFS, st.lhoodStream, st.run.estFileGiven,
                         st.run.defFileGiven, st.run.lhoodFileName, false)) {
    // A likelihood file that cannot be written was reported as such.
    if (outputFailureCount() == outputFailuresBefore)
      std::cerr << "Unable to read observed SFS, quitting program" << std::endl;
    return ITERATION_STOP_RUN;
  }
  if (!prepareSimulations(st, true)) return ITERATION_STOP_RUN;
  if (!s.generateSFSPerSimulationVer2(numSims(st), st.dataSetCounter)) {
    if (stopRequested()) return ITERATION_STOP_RUN;  // nothing of the iteration is written
    std::cerr << "Error: a genealogy of iteration " << st.iteration + 1
              << " failed, its expected spectra are incomplete: no likelihood was written. "
                 "Exiting program."
              << std::endl;
    return ITERATION_STOP_RUN;
  }
  if (tmrcas && !tmrcas->check()) return ITERATION_STOP_RUN;
  AFS::mutRate = firstBlockMutationRate(s);
  TDemeCollection& dc = s.demes;
  for (AFS* a : {static_cast<AFS*>(dc.expMultiSFSMAF), static_cast<AFS*>(dc.expMultiSFSDAF),
                 dc.expMAF, dc.expDAF})
    if (a) a->numSims = numSims(st);
  writeLikelihoodLine(st);
  writeExpectedSpectra(st);
  return ITERATION_LONG_END;
}

TIterationEnd workOfFreqData(TEntryState& st) {
  TDemeCollection::isFreqDataType = true;
  if (TSimSettings::recordMRCAs && !openMRCAFileOfFreqRuns()) return ITERATION_STOP_RUN;
  if (TSimSettings::numRandParams > 0) return randomParameterLikelihoods(st);
  if (st.run.maximize) return maximiseLikelihood(st);
  if (st.run.singleLHood) return singleLikelihood(st);
  return expectedSpectraOfFreqData(st);
}

// ---------------------------------------------------------------------------
// Data sets

// One header line and one value row per iteration of drawn values.
bool writeDrawnParameters(TEntryState& st) {
  TSampleParameters& p = st.settings->sampleParameters;
  if (!st.drawnParamsStream) {
    st.drawnParamsStream =
        new TOutputFile(st.run.drawnParamsFileName.str, std::ios::out | std::ios::trunc);
    if (!st.drawnParamsStream->is_open()) return false;
    p.writeParameters(-1, *st.drawnParamsStream, true, true);
    *st.drawnParamsStream << "\n";
  }
  p.writeParameters(-1, *st.drawnParamsStream, false, true);
  *st.drawnParamsStream << "\n";
  return st.drawnParamsStream->check();
}

TIterationEnd workOfDataSets(TEntryState& st) {
  TSimSettings& s = *st.settings;
  TRunOptions const& run = st.run;
  if (!prepareSimulations(st, false)) return ITERATION_STOP_RUN;
  // The likelihoods of an earlier run's spectra go when this run starts its
  // data sets: a run stopped before its end leaves none beside its own
  // spectra.
  if (st.iteration == 0) removeRegularFile(observedLikelihoodFileName(s));
  bool sfsComputed = false;
  if (!s.generateDataPerSimulation(run.numSims, st.dataSetCounter, run.genotypic, run.phased,
                                   run.numBoot, st.lhoodMAF, st.lhoodDAF, sfsComputed, 0, run.jobs,
                                   st.korBatchFile))
    return DATA_SET_LOOP_FAILED;
  if (sfsComputed && (st.lhoodMAF || st.lhoodDAF)) {
    const int entries = (run.numBoot + 1) * run.numSims;
    if (!writeObservedLikelihoodFile(observedLikelihoodFileName(s), entries, st.lhoodMAF,
                                     st.lhoodDAF))
      return ITERATION_STOP_RUN;
  }
  if (run.templateMode && run.estFileGiven && !writeDrawnParameters(st)) return ITERATION_STOP_RUN;
  return ITERATION_LONG_END;
}

}  // namespace

TIterationEnd doWorkOfDataType(TEntryState& st) {
  if (st.settings->dataType == FREQ) return workOfFreqData(st);
  return workOfDataSets(st);
}

void releaseWorkOfDataType(TEntryState& st) {
  for (TOutputFile** p : {&st.lhoodStream, &st.drawnParamsStream}) {
    if (*p) (*p)->close();
    delete *p;
    *p = nullptr;
  }
  delete st.otherStream;
  st.otherStream = nullptr;
  closeMRCAFileOfDataSets();
  TSimSettings::releaseF4GTDistr();
  if (tmrcas) tmrcas->close();
  delete tmrcas;
  tmrcas = nullptr;
  delete st.obsSFS;
  st.obsSFS = nullptr;
}

// Writing one data set after its batches were merged: the Korvanel project
// file and the genotype table, then the observed spectra of the simulated
// data for the data set and each bootstrap replicate, with the likelihood of
// each replicate's spectrum under its own relative frequencies.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>

#include "core/outputFile.h"
#include "core/public.h"
#include "core/runStop.h"
#include "settings/commandLine.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"
#include "sfs/multiSFS.h"

namespace {

void consoleLHood(const char* what, double value, const char* end) {
  std::cout << what << std::fixed << std::setprecision(5) << value << end;
}

// Whether the spectra of a data set are computed: DNA written as SNPs, one
// data type, and a kind of spectrum asked for.
bool spectraComputed(TSimSettings const& s) {
  if (s.mixedDataTypes && s.mixedDataTypes[0]) return false;
  return OUTPUT_DNA_AS_SNP && s.dataType == DNA &&
         (TSimSettings::compMAF || TSimSettings::compDAF);
}

}  // namespace

double* newLikelihoodArray(int numBoot, int numDataSets) {
  const long long n = static_cast<long long>(numBoot + 1) * numDataSets;
  if (n <= 0) return nullptr;
  return new double[static_cast<size_t>(n)]();
}

TDataSetWrite TSimSettings::writeDataToOutputFiles(int dataSet, TOutputFile& projectFile,
                                         TOutputFile& genotypeFile, int genotypic, int numBoot,
                                         int numDataSets, double* mafLhoods, double* dafLhoods,
                                         bool& sfsComputed, int, int jobs, int64_t counter) {
  TDemeCollection& dc = demes;
  // 1. Sites that meet the ascertainment condition. A data set spilled to
  // the temporary site files whose spectra are computed has the site list
  // and the allele counts of its sites (and its ascertained sites) taken
  // from the files first, in one pass over them.
  const bool spectra = spectraComputed(*this);
  const bool countsFromFiles = spectra && dc.tempFilesExist;
  if (countsFromFiles) {
    dc.createPolymPosVector(dc.sitesPerChrom);
    if (!dc.countSiteCodesFromTempFiles()) return DATA_SET_FAILED;
  } else if (SNPascertainment && ascertainedDeme >= 0 && ascertainedDeme < dc.numDemes) {
    dc.demes[ascertainedDeme].flagSitesMeetingAscertainmentCondition(dc);
  }

  // 2. Korvanel project file. Sites that cannot be read back from the
  // temporary site files fail the data set: no project file is left from
  // incomplete sites.
  if (OUTPUT_KORVANEL) {
    projectFile << "\n";
    if (!printAllSites) dc.writePolSiteInfo(projectFile, numLoci);
    if (dc.tempFilesExist) {
      if (!dc.writeLociToKorvanelFileFromTempFiles(projectFile, dataType, genotypic, *this)) {
        std::cerr << "The project file " << projectFile.path()
                  << " is not written: the sites of the data set are incomplete" << std::endl;
        projectFile.discard();
        genotypeFile.discard();
        return DATA_SET_FAILED;
      }
    } else {
      dc.writeDataToKorvanelFile(projectFile, genotypic, *this);
    }
    dc.write_group_section_to_Korvanel_file(projectFile);
    if (!projectFile.close()) return DATA_SET_FAILED;
  }

  // 3. Genotype table.
  if (generateIndividualGenotypeTable) {
    if (dc.tempFilesExist)
      std::cerr << "Unable to output genotype table for very large data set. Try to increase "
                   "the no. of sites "
                << "to keep in memory (-k option = " << numPolSitesToKeepInMemory << ", now)\n";
    else
      dc.writeGenotypeTable(genotypeFile, genotypic, *this);
    if (!genotypeFile.close()) return DATA_SET_FAILED;
  }

  // 4. Whether spectra are written.
  if (!spectra) {
    const bool mixed = mixedDataTypes && mixedDataTypes[0];
    if (!mixed && !OUTPUT_DNA_AS_SNP && (compMAF || compDAF))
      std::cerr << "Unable to compute SFS without -s option" << std::endl;
    return DATA_SET_WRITTEN;
  }

  // 5. The site list of the data set (in memory, the spectra count the
  // alleles of its sites from the allele rows).
  if (!countsFromFiles) dc.createPolymPosVector(dc.sitesPerChrom);

  // 6. The data set (r = 0) and its bootstrap replicates.
  const int numSpectra = numDataSets * (numBoot + 1);
  std::unique_ptr<AFS> refMAF, refDAF;
  std::unique_ptr<multiSFS> refMultiMAF, refMultiDAF;
  // Spectrum files that cannot be written fail the data set.
  const long failuresBefore = outputFailureCount();
  TDirectoryVisit start;
  if (jobs && !start.ready()) {
    std::cerr << "\nUnable to find the current directory: no spectrum written\n";
    return DATA_SET_FAILED;
  }
  for (int r = 0; r <= numBoot; ++r) {
    // A requested stop between two replicates: the spectrum files keep the
    // replicates written, and the end of the data set counts them.
    if (r > 0 && stopRequested()) return DATA_SET_STOPPED;
    const int m = (numBoot + 1) * dataSet + r + 1;
    // 6.1 Where the files go: a directory per replicate with -j.
    std::string dir = genericName.str;
    if (jobs) {
      const std::string jobDir =
          std::string(workingDirectory.str) + "/" + genericName.str + "_" + std::to_string(m);
      if (makeDir(jobDir.c_str()) != 0 || !isDirectory(jobDir.c_str())) {
        std::cerr << "\nUnable to create the directory \"" << jobDir
                  << "\": the spectra of this data set are not written\n";
        return DATA_SET_FAILED;
      }
      if (!start.enter(jobDir)) return DATA_SET_FAILED;
      dir = ".";
    }
    // 6.3 The spectra of this replicate.
    dc.computeObsMAFSandDAFS(r);
    const int first = dataSet == 0 && r == 0;
    const bool append = counter != 0 || r > 0;
    const int numMulti = dc.numMultiAllelicSites;
    const char* d = dir.c_str();
    const char* base = genericName.str;

    // Writes one kind of spectra (multi-SFS, pooled or per population and
    // pair) and keeps a reference copy whose expected spectrum is the
    // observed one.
    auto writeAndKeep = [&](multiSFS* obsMulti, AFS* obsPooled, AFS* obsPerPop, double lhood,
                            std::unique_ptr<multiSFS>& refMulti, std::unique_ptr<AFS>& ref) {
      if (isMultiSFS) {
        if (obsMulti) {
          obsMulti->printSFS(d, base, iterationIndex, numParamValueSets, first, true, numSpectra,
                             false, jobs, append, numMulti, lhood, false);
          refMulti.reset(new multiSFS(*obsMulti));
          refMulti->setExpJointAFStoObs(*obsMulti);
        }
      } else {
        AFS* obs = computePooledSFS ? obsPooled : obsPerPop;
        if (obs) {
          obs->printAllPopAFS(d, base, iterationIndex, numParamValueSets, first, true, numSpectra,
                              false, jobs, append, numMulti, lhood, dc);
          if (!computePooledSFS)
            obs->printAllPairwiseAFS(d, base, iterationIndex, numParamValueSets, first, true,
                                     numSpectra, false, jobs, append, numMulti, lhood, dc);
          if (!ref)
            ref.reset(new AFS(*obs));
          else
            *ref = *obs;
          ref->setExpJointAFStoObs();
        }
      }
    };
    // 6.4 The polymorphic-site counts of the replicate (per-pool spectra),
    // one row whatever the kinds of spectra. The file gathers the rows of
    // every iteration of the run (its name has no iteration part), under a
    // header written at the run's first row that counts them all; with -j
    // each folder's file gathers its replicate of every iteration.
    AFS* perPool = dc.obsMAF ? dc.obsMAF : dc.obsDAF;
    if (!isMultiSFS && !computePooledSFS && perPool) {
      const long long iterations = numParamValueSets > 1 ? numParamValueSets : 1;
      const bool runFirst = iterationIndex == 0 && first;
      // Later iterations add their rows (with -j, to the file of each
      // folder only when there are later iterations).
      const bool addedTo = !jobs || iterations > 1;
      perPool->printNumMonoAndPolymSites(d, base, runFirst,
                                         static_cast<long long>(numSpectra) * iterations, jobs,
                                         addedTo, dc);
    }
    // 6.5 Minor-allele spectra and their reference copy.
    if (dc.obsMAF || dc.obsPooledMAF || dc.obsMultiSFSMAF)
      writeAndKeep(dc.obsMultiSFSMAF, dc.obsPooledMAF, dc.obsMAF, -1.0, refMultiMAF, refMAF);
    // 6.6 Derived-allele spectra and their reference copy.
    if (dc.obsDAF || dc.obsPooledDAF || dc.obsMultiSFSDAF)
      writeAndKeep(dc.obsMultiSFSDAF, dc.obsPooledDAF, dc.obsDAF, 0.0, refMultiDAF, refDAF);
    // 6.7 Back to the starting directory.
    if (!start.leave()) return DATA_SET_FAILED;
    if (outputFailureCount() != failuresBefore) return DATA_SET_FAILED;

    // 6.8 Progress.
    const bool anyRef = refMAF || refDAF || refMultiMAF || refMultiDAF;
    if (consoleOutput && anyRef) {
      if (r == 0)
        std::cout << "\nObs " << dataSet + 1;
      else
        std::cout << "\tBootstrap " << r << "\n";
    }
    // 6.9 Likelihoods of the replicate's spectra under their own frequencies.
    const bool show = consoleOutput && r == 0;
    const bool inRange = m - 1 < numSpectra;
    if (refMAF) {
      AFS* obs = computePooledSFS ? dc.obsPooledMAF : dc.obsMAF;
      const double L = refMAF->computeTotLogLHood(*obs);
      if (mafLhoods && inRange) mafLhoods[m - 1] = L;
      if (show) consoleLHood("\tObs MAF Lhood = ", L, "\n");
    }
    if (refDAF) {
      AFS* obs = computePooledSFS ? dc.obsPooledDAF : dc.obsDAF;
      const double L = refDAF->computeTotLogLHood(*obs);
      if (dafLhoods && inRange) dafLhoods[m - 1] = L;
      if (show) consoleLHood("\tObs DAF Lhood = ", L, "\t\n");
    }
    if (refMultiDAF) {
      const double L = refMultiDAF->computeLhood(*dc.obsMultiSFSDAF, true);
      if (dafLhoods && inRange) dafLhoods[m - 1] = L;
      if (show) consoleLHood("\tObs DSFS Lhood = ", L, "\n");
    }
    if (refMultiMAF) {
      const double L = refMultiMAF->computeLhood(*dc.obsMultiSFSMAF, true);
      if (mafLhoods && inRange) mafLhoods[m - 1] = L;
      if (show) consoleLHood("\tObs MSFS Lhood = ", L, "\n");
    }
    // 6.10 The next replicate draws its sites anew.
    if (r == numBoot) break;
    dc.updateBootPolymPosVector();
  }
  if (consoleOutput) std::cout << "\n";
  sfsComputed = true;
  return DATA_SET_WRITTEN;
}

// Test-only driver of one data set of non-recombining chromosomes in one
// batch: reads a parameter-file text, builds the model, simulates every
// chromosome with the engine, places the mutations, keeps or spills the
// sites as the chromosome loop does, and writes the Korvanel project file
// and the genotype table to texts.
#ifndef BRM_TESTS_RECOMBINATION_DATASETDRIVER_H
#define BRM_TESTS_RECOMBINATION_DATASETDRIVER_H

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../coalescent/demeModel.h"
#include "coalescent/deme.h"
#include "recombination/korvanel.h"
#include "settings/simSettings.h"
#include "tests/support.h"

namespace dstest {

struct DataSetResult {
  bool ok = false;
  std::string krp, gen;
  std::vector<int> sitesPerChrom;  // polymorphic sites of each chromosome
  bool spilled = false;
  std::string errors;
};

struct DataSetOptions {
  int genotypic = 0;
  int phased = 0;
  // Ascertained sites for the writers: every `ascertainEvery`-th site of
  // the data set (0: no ascertainment).
  int ascertainEvery = 0;
};

// Simulates one data set from the parameter-file text with the given seed.
inline DataSetResult runDataSet(std::string const& parText, long seed,
                                DataSetOptions const& opt = DataSetOptions()) {
  DataSetResult r;
  brmtest::CaptureErr err;
  // The reader leaves the pools of this model's demes in the settings'
  // static; they are released on return so that a later model with more
  // demes does not read past them.
  struct ReleasePools {
    ~ReleasePools() {
      delete[] TSimSettings::sfsPools;
      TSimSettings::sfsPools = nullptr;
    }
  } releasePools;
  auto s = std::make_unique<TSimSettings>();
  std::istringstream in(parText);
  if (!s->readInputFile(in, true, 0, false)) {
    r.errors = err.text.str();
    return r;
  }
  TDemeCollection& dc = s->demes;
  demetest::ensureTables();
  if (!dc.create_demes(&s->migrationMatrices)) return r;
  dc.initialize_deme_size(s->demeSizes);
  dc.initialize_growth_rates(s->growthRates);
  dc.initialize_events(s->events);
  dc.initialize_samp_size(s->sampleSizes);
  dc.initialize_sample_ages(s->sampleAges);
  dc.initialize_inbreeding_coefficients(s->inbreedingCoefs);
  TNode::numPop = dc.numDemes;
  dc.isMigration = true;
  dc.numEvents = s->events.count;
  if (!dc.create_lineagesNoRec(s->sampleSizes, static_cast<int>(s->numSitesPerStructure[0])))
    return r;
  TDemeCollection::calcInvNChoose2(s->totalSampleSize);
  TDemeCollection::iniNumLineages = dc.count_all_lineages();
  dc.computeEmigrProbaForAllMigrMatrices(s->migrationMatrices.count);
  computeInitDemeSizeCT(dc);
  GlobalRandom rng;
  rng.InitializeGenerator(seed);
  dc.ranGen = &rng;

  const int L = s->numLoci;
  TDemeCollection::allocatePolSitesInfo(L);
  dc.numChromosomes = L;
  delete[] dc.sitesPerChrom;
  delete[] dc.polSitesPerChrom;
  dc.sitesPerChrom = new int[L]();
  dc.polSitesPerChrom = new int[L]();
  dc.numPolSites = 0;
  dc.batchIndex = 0;
  dc.ReserveLoci(L);
  const int keep = TSimSettings::numPolSitesToKeepInMemory;
  for (int x = 0; x < L; ++x) {
    const int st = s->differentChromStructures ? x : 0;
    dc.curChrom = x;
    dc.curPolSitesInfo = &TDemeCollection::polSitesInfo[x];
    dc.numSites = s->numSitesPerStructure[st];
    dc.numBlocks = s->numBlocks[st];
    dc.tree.resetNodePolymSites();
    dc.numTempFileFlushes = 0;
    if (!dc.buildTreeNoRecContinousTime()) return r;
    const int64_t step = polymSitesGrowthStep(keep, dc.numSites, 5);
    dc.tree.resetStepPolymSites(step);
    dc.curPolSitesInfo->delta = static_cast<int>(step);
    dc.numMutations = 0;
    dc.sprinkleMutationsNoRec(*s, st, x);
    dc.sitesPerChrom[x] = static_cast<int>(dc.numSites);
    if (dc.tempFilesExist)
      dc.writePolymLociToTempFiles();
    else
      dc.writeLocusDataToArrayNew();
    if (dc.siteDataFailed) break;
    dc.polSitesPerChrom[x] = dc.curPolSitesInfo->count;
    dc.numPolSites += dc.curPolSitesInfo->count;
    r.sitesPerChrom.push_back(dc.curPolSitesInfo->count);
    dc.reset(s->demeSizes, s->growthRates);
  }
  r.spilled = dc.tempFilesExist;
  if (opt.ascertainEvery > 0)
    for (int g = 0; g < dc.numPolSites; g += opt.ascertainEvery) dc.ascertainedSites.Add(g);

  int nbSamples = 0;
  for (int d = 0; d < dc.numDemes; ++d) nbSamples += dc.demes[d].sampleSize != 0;
  std::ostringstream krp, gen;
  krp << kKorvanelHeadLine << kKorvanelVersion << "\n";
  write_Korvanel_header(nbSamples, s->mixedDataTypes[0] ? STANDARD : s->dataType, krp,
                        opt.genotypic, opt.phased);
  writeGenotypeTableHeader(gen, dc, opt.genotypic);
  bool ok = !dc.siteDataFailed;
  if (ok) {
    krp << "\n";
    if (!TSimSettings::printAllSites) dc.writePolSiteInfo(krp, L);
    if (dc.tempFilesExist)
      ok = dc.writeLociToKorvanelFileFromTempFiles(krp, s->dataType, opt.genotypic, *s) != 0;
    else
      dc.writeDataToKorvanelFile(krp, opt.genotypic, *s);
    dc.write_group_section_to_Korvanel_file(krp);
    if (!dc.tempFilesExist) dc.writeGenotypeTable(gen, opt.genotypic, *s);
  }
  dc.flushLoci();
  if (dc.tempFilesExist) dc.removeTempFiles();
  TDemeCollection::releasePolSitesInfo();
  r.ok = ok;
  r.krp = krp.str();
  r.gen = gen.str();
  r.errors = err.text.str();
  return r;
}

}  // namespace dstest

#endif

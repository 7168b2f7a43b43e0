// Steps of a data set carried out by other units: the Korvanel head, the
// writer of a merged data set, the four-gamete statistics, and the first tree
// and the walk of a recombining chromosome.
#include "settings/dataSetParts.h"

#include <iostream>

#include "coalescent/deme.h"
#include "recombination/korvanel.h"
#include "settings/simSettings.h"

void writeKorvanelProjectHead(TSimSettings const& s, std::ostream& project, int genotypic,
                              int phased) {
  int sampled = 0;
  for (int d = 0; d < s.sampleSizes.count; ++d)
    if (s.sampleSizes.data[d] != 0) ++sampled;
  const DataType type = s.mixedDataTypes && s.mixedDataTypes[0] ? STANDARD : s.dataType;
  write_Korvanel_header(sampled, type, project, genotypic, phased);
}

TDataSetWrite writeMergedDataSet(TSimSettings& s, int dataSet, TOutputFile& project, TOutputFile& genotype,
                       int genotypic, int numBoot, int numDataSets, double* mafLhoods,
                       double* dafLhoods, bool& sfsComputed, int dadiFlag, int jobs,
                       int64_t counter) {
  return s.writeDataToOutputFiles(dataSet, project, genotype, genotypic, numBoot, numDataSets,
                                  mafLhoods, dafLhoods, sfsComputed, dadiFlag, jobs, counter);
}

void computeFourGameteStatistics(TSimSettings& s) { s.computeF4GTstats(); }

int buildFirstTreeOfRecombiningChromosome(TDemeCollection& dc, int chromosome) {
  return dc.buildFirstTreeForRecCT(chromosome);
}

int walkAlongRecombiningChromosome(TDemeCollection& dc, TSimSettings& s, int structure) {
  return dc.sprinkleMutationsRec(s, structure);
}

// Steps of a data set carried out by other units. The writer of a merged
// data set and the four-gamete statistics are not part of the program yet:
// a data set is then simulated, merged and its files closed with their
// heads only.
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

int writeMergedDataSet(TSimSettings&, int, std::ofstream& project, std::ofstream& genotype,
                       int, int, int, double*, double*, bool&, int, int, int64_t) {
  if (project.is_open()) project.close();
  if (genotype.is_open()) genotype.close();
  return 1;
}

void computeFourGameteStatistics(TSimSettings&) {}

int buildFirstTreeOfRecombiningChromosome(TDemeCollection& dc, int chromosome) {
  return dc.buildFirstTreeForRecCT(chromosome);
}

int walkAlongRecombiningChromosome(TDemeCollection& dc, TSimSettings& s, int structure) {
  return dc.sprinkleMutationsRec(s, structure);
}

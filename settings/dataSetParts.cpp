// Steps of a data set carried out by other units. The writers of a data set
// and the recombining walk are not part of the program yet: a data set is
// then simulated and merged but not written, and a recombining chromosome
// fails with a message.
#include "settings/dataSetParts.h"

#include <iostream>

#include "coalescent/deme.h"
#include "settings/simSettings.h"

void writeKorvanelProjectHead(TSimSettings const&, std::ostream&, int, int) {}

int writeMergedDataSet(TSimSettings&, int, std::ofstream& project, std::ofstream& genotype,
                       int, int, int, double*, double*, bool&, int, int, int64_t) {
  if (project.is_open()) project.close();
  if (genotype.is_open()) genotype.close();
  return 1;
}

void computeFourGameteStatistics(TSimSettings&) {}

int buildFirstTreeOfRecombiningChromosome(TDemeCollection&, int) {
#pragma omp critical
  std::cerr << "Recombining chromosomes cannot be simulated yet" << std::endl;
  return 0;
}

int walkAlongRecombiningChromosome(TDemeCollection&, TSimSettings&, int) { return 0; }

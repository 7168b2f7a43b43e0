// The steps of a data set that other units carry out: the head of the
// Korvanel project file, the writing of a merged data set, the four-gamete
// statistics, and the first tree and the walk of a recombining chromosome.
// The data-set loop calls them only through these functions.
#ifndef BRM_SETTINGS_DATASETPARTS_H
#define BRM_SETTINGS_DATASETPARTS_H

#include <cstdint>
#include <fstream>
#include <iosfwd>

#include "core/outputFile.h"
#include "settings/simSettings.h"

class TSimSettings;
class TDemeCollection;

// The Korvanel header of a data set's project file (after its first line).
void writeKorvanelProjectHead(TSimSettings const& s, std::ostream& project, int genotypic,
                              int phased);

// Writes the merged data set `dataSet` (project file, genotype table,
// spectra of the simulated data) and closes both files; the result of
// TSimSettings::writeDataToOutputFiles.
TDataSetWrite writeMergedDataSet(TSimSettings& s, int dataSet, TOutputFile& project, TOutputFile& genotype,
                       int genotypic, int numBoot, int numDataSets, double* mafLhoods,
                       double* dafLhoods, bool& sfsComputed, int dadiFlag, int jobs,
                       int64_t counter);

// Four-gamete statistics of the merged data set.
void computeFourGameteStatistics(TSimSettings& s);

// First tree of recombining chromosome `chromosome` on the batch collection;
// 1 when it has a root.
int buildFirstTreeOfRecombiningChromosome(TDemeCollection& dc, int chromosome);

// Mutations and trees along the recombining chromosome of structure
// `structure` from its first tree on.
int walkAlongRecombiningChromosome(TDemeCollection& dc, TSimSettings& s, int structure);

#endif

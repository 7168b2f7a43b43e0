// Korvanel project file (.krp) and genotype table (.gen) of a data set: the
// frame of the project file; the sample rows, site block, structure section
// and genotype rows are methods of TDemeCollection and TDeme
// (recombination/korvanel.cpp).
#ifndef BRM_RECOMBINATION_KORVANEL_H
#define BRM_RECOMBINATION_KORVANEL_H

#include <iosfwd>

#include "settings/simSettings.h"

// First line of every project file; the header follows it.
constexpr char kKorvanelHeadLine[] =
    "#Korvanel input file written by the simulation program brindlemoor ver. ";
constexpr char kKorvanelVersion[] = "3";

// The [Profile] section and the start of the [Data] section, up to
// "\t[[Samples]]".
void write_Korvanel_header(int const& nbSamples, DataType const& type, std::ostream& os,
                           int const& genotypic, int const& gameticPhase);
void write_Korvanel_sample_header(int const& sampleNumber, int const& sampleSize, std::ostream& os,
                                  int const& genotypic);
void write_Korvanel_sample_footer(std::ostream& os);

// Head line of the genotype table: the columns of every sampled gene copy
// (or individual, with genotypic data) of every deme with a sample.
void writeGenotypeTableHeader(std::ostream& os, TDemeCollection const& dc, int const& genotypic);

#endif

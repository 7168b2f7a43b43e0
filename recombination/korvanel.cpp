// Writers of the Korvanel project file and of the genotype table.
//
// The sample rows come either from the loci kept in memory or, when sites
// were spilled, from the temporary site files; both sources go through the
// same row writers, so that the rows (the -s cap, the ascertainment filter,
// the all-sites fill of -S) do not depend on where the states were kept.
#include "recombination/korvanel.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "coalescent/deme.h"
#include "recombination/locus.h"
#include "settings/commandLine.h"

// ---------------------------------------------------------------------------
// Frame of the project file

void write_Korvanel_header(int const& nbSamples, DataType const& type, std::ostream& os,
                           int const& genotypic, int const& gameticPhase) {
  os << "\n[Profile]\n";
  os << "\tTitle=\"A series of simulated samples\"\n";
  os << "\tNbSamples=" << nbSamples << "\n\n";
  os << "\tGenotypicData=" << (genotypic ? 1 : 0) << "\n";
  os << "\tGameticPhase=" << (gameticPhase ? 1 : 0) << "\n";
  os << "\tRecessiveData=0\n";
  os << "\tDataType=";
  switch (type) {
    case MICROSAT:
      os << "MICROSAT\n\tLocusSeparator=WHITESPACE\n";
      break;
    case RFLP:
      os << "RFLP\n\tLocusSeparator=WHITESPACE\n";
      break;
    case STANDARD:
      os << "STANDARD\n\tLocusSeparator=WHITESPACE\n";
      break;
    case DNA:
    case SNP:
      os << "DNA\n\tLocusSeparator=NONE\n";
      break;
    default:
      break;  // no word: the next item follows on the same line
  }
  os << "\tMissingData='?'\n";
  os << "\n[Data]\n";
  os << "\t[[Samples]]\n";
}

void write_Korvanel_sample_header(int const& sampleNumber, int const& sampleSize, std::ostream& os,
                                  int const& genotypic) {
  os << "\t\tSampleName=\"Sample " << sampleNumber << "\"\n";
  os << "\t\tSampleSize=" << (genotypic ? sampleSize / 2 : sampleSize) << "\n\t\tSampleData= {\n";
}

void write_Korvanel_sample_footer(std::ostream& os) { os << "\n}\n"; }

void writeGenotypeTableHeader(std::ostream& os, TDemeCollection const& dc, int const& genotypic) {
  os << "Chrom\tPos\tAnc_all\tDer_all";
  for (int d = 0; d < dc.numDemes; ++d) {
    const int s = dc.demes[d].sampleSize;
    if (genotypic)
      for (int k = 1; k <= s / 2; ++k) os << "\tG_" << d + 1 << "_" << k;
    else
      for (int k = 1; k <= s; ++k) os << "\tA_" << d + 1 << "_" << k;
  }
  os << "\n";
}

namespace {

// ---------------------------------------------------------------------------
// Sources of the codes of one row

// The codes of one gene copy, site after site over the chromosomes in order:
// from the deme's loci in memory, or read back from its temporary site file
// one whole code per site (by the site's data type).
struct RowCodes {
  TDeme const* deme = nullptr;  // memory source
  int row = 0;
  bool fromFile = false;
  std::string text;  // file source: the whole file
  size_t pos = 0;
  std::string path;
  bool corrupt = false;

  // Appends the code of site j of chromosome c (list `sites`); false when
  // the file does not hold it.
  bool next(int c, int j, MY_TArrayAsVector<TPolymSiteInfo> const& sites, std::string& out) {
    TPolymSiteInfo const& site = sites.data[j];
    const bool prevNonSNP = j > 0 && sites.data[j - 1].dataType != SNP;
    if (!fromFile) {
      TLocusAsShortIntArray const* locus = deme->loci.data[c];
      const short state =
          locus && row < locus->numGenes && j < locus->numSites ? locus->genes[row][j] : 0;
      appendSiteCode(out, site, state, prevNonSNP);
      return true;
    }
    switch (site.dataType) {
      case DNA:
        return take(1, out);
      case SNP:
        if (prevNonSNP && !take(1, out)) return false;
        return take(1, out);
      case MICROSAT:
      case STANDARD:
      case RFLP: {
        // A blank, the number, a blank.
        if (pos >= text.size() || text[pos] != ' ') return fail();
        const size_t end = text.find(' ', pos + 1);
        if (end == std::string::npos || end == pos + 1) return fail();
        return take(end + 1 - pos, out);
      }
      default:
        return true;  // written without code
    }
  }
  bool take(size_t n, std::string& out) {
    if (pos + n > text.size()) return fail();
    out.append(text, pos, n);
    pos += n;
    return true;
  }
  bool fail() {
    corrupt = true;
    return false;
  }
  // After the last site: the file must hold nothing more.
  bool finished() const { return !fromFile || (!corrupt && pos == text.size()); }
};

bool openRowFile(RowCodes& src, std::string const& path) {
  src.fromFile = true;
  src.path = path;
  src.pos = 0;
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "Unable to read the temporary site file " << path << ": "
              << std::strerror(errno != 0 ? errno : EIO) << std::endl;
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  src.text = all.str();
  return true;
}

void reportCorruptFile(RowCodes const& src) {
  std::cerr << "The temporary site file " << src.path
            << " does not hold one code for every polymorphic site of the data set" << std::endl;
}

// ---------------------------------------------------------------------------
// Rows

// Filters shared by both outputs: the ascertainment list and the -s cap.
struct RowFilter {
  TDemeCollection const& dc;
  bool asc = TSimSettings::SNPascertainment;
  int cap = TSimSettings::maxNumSNPs;
  int ascNext = 0;  // next entry of the ascertained list
  bool capReached = false;

  explicit RowFilter(TDemeCollection const& d) : dc(d) {}
  // Whether the DNA site of global index g is ascertained (entries below g
  // are passed over).
  bool ascertained(long g) {
    MY_TArrayAsVector<int> const& list = dc.ascertainedSites;
    while (ascNext < list.count && list.data[ascNext] < g) ++ascNext;
    if (ascNext < list.count && list.data[ascNext] == g) {
      ++ascNext;
      return true;
    }
    return false;
  }
  // After a DNA code of global index g has been written.
  void countWritten(long g) {
    if (cap == 0) return;
    if (asc ? ascNext >= cap : g + 1 >= cap) capReached = true;
  }
};

int numChromosomesOf(TDeme const& deme, bool fromFile) {
  const int lists = TDemeCollection::numPolSitesInfo;
  if (fromFile) return lists;
  return deme.loci.count < lists ? deme.loci.count : lists;
}

// The row of the polymorphic sites; false when the source failed.
bool writePolymorphicRow(std::ostream& os, RowCodes& src, int numChroms, TDemeCollection const& dc,
                         TSimSettings const& s) {
  RowFilter filter(dc);
  std::string row, code;
  long global = 0;
  for (int c = 0; c < numChroms; ++c) {
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = TDemeCollection::polSitesInfo[c];
    for (int j = 0; j < sites.count; ++j, ++global) {
      code.clear();
      if (!src.next(c, j, sites, code)) return false;
      if (filter.capReached) continue;  // the rest is still read from a file
      const bool dna = sites.data[j].dataType == DNA;
      if (dna && filter.asc && !filter.ascertained(global)) continue;
      row += code;
      if (dna) filter.countWritten(global);
    }
  }
  if (global == 0) row += monomorphicFiller(s.getDataType(0, 0));
  os << row;
  return src.finished();
}

// The row of every site (-S): monomorphic positions get their data type's
// filler, and so do DNA sites left out by the ascertainment filter or
// beyond the -s cap.
bool writeAllSitesRow(std::ostream& os, RowCodes& src, int numChroms, TDemeCollection const& dc,
                      TSimSettings const& s) {
  RowFilter filter(dc);
  std::string row, code;
  long global = 0;
  for (int c = 0; c < numChroms; ++c) {
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = TDemeCollection::polSitesInfo[c];
    const int structure = s.differentChromStructures ? c : 0;
    const int64_t nSites = s.numSitesPerStructure ? s.numSitesPerStructure[structure] : 0;
    int j = 0;
    for (int64_t p = 0; p < nSites; ++p) {
      if (j >= sites.count || sites.data[j].position != p) {
        row += monomorphicFiller(s.getDataType(static_cast<int>(p), c));
        continue;
      }
      code.clear();
      if (!src.next(c, j, sites, code)) return false;
      const int type = sites.data[j].dataType;
      const bool dna = type == DNA;
      const long g = global + j;
      ++j;
      // Further sites at the same position (infinite sites) share its column.
      std::string dropped;
      while (j < sites.count && sites.data[j].position == p) {
        if (!src.next(c, j, sites, dropped)) return false;
        ++j;
      }
      const bool keep = !filter.capReached && !(dna && filter.asc && !filter.ascertained(g));
      row += keep ? code : std::string(monomorphicFiller(type));
      if (keep && dna) filter.countWritten(g);
    }
    std::string rest;  // sites beyond the chromosome's length: read, not written
    for (; j < sites.count; ++j)
      if (!src.next(c, j, sites, rest)) return false;
    global += sites.count;
  }
  os << row;
  return src.finished();
}

void writeRowHead(std::ostream& os, int sampleNumber, int i, int genotypic) {
  if (!genotypic)
    os << sampleNumber << "_" << i + 1 << "\t1\t";
  else if (i % 2 == 0)
    os << sampleNumber << "_" << i / 2 + 1 << "\t1\t";
  else
    os << "\t\t";
}

// Rows of a deme from memory (fromFile false) or from its temporary site
// files; false after a message when a file cannot be read.
bool writeDemeRows(std::ostream& os, TDeme const& deme, int genotypic, bool allSites, bool fromFile,
                   TDemeCollection const& dc, TSimSettings const& s) {
  if (!fromFile && deme.loci.count == 0) return true;  // nothing stored
  const int numChroms = numChromosomesOf(deme, fromFile);
  const std::string dir = dc.tempSiteDirectory();
  for (int i = 0; i < deme.sampleSize; ++i) {
    RowCodes src;
    src.deme = &deme;
    src.row = i;
    if (fromFile && !openRowFile(src, TDemeCollection::tempSiteFileName(dir, deme.id + 1, i + 1)))
      return false;
    writeRowHead(os, deme.id + 1, i, genotypic);
    const bool ok = allSites ? writeAllSitesRow(os, src, numChroms, dc, s)
                             : writePolymorphicRow(os, src, numChroms, dc, s);
    if (!ok) {
      reportCorruptFile(src);
      return false;
    }
    os << "\n";
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sample blocks

void TDeme::printDataForKorvanel(std::ostream& os, int const& genotypic, TDemeCollection& dc,
                                 TSimSettings const& s) {
  writeDemeRows(os, *this, genotypic, false, false, dc, s);
}

void TDeme::printAllDataForKorvanel(std::ostream& os, int const& genotypic, TDemeCollection& dc,
                                    TSimSettings const& s) {
  writeDemeRows(os, *this, genotypic, true, false, dc, s);
}

int TDeme::printLociForKorvanelFromTempFiles(std::ostream& os, int const& genotypic,
                                             TDemeCollection& dc, TSimSettings const& s) {
  return writeDemeRows(os, *this, genotypic, false, true, dc, s) ? 1 : 0;
}

int TDeme::printAllLociForKorvanelFromTempFiles(std::ostream& os, int const& genotypic,
                                                TDemeCollection& dc, TSimSettings const& s) {
  return writeDemeRows(os, *this, genotypic, true, true, dc, s) ? 1 : 0;
}

void TDemeCollection::writeDataToKorvanelFile(std::ostream& os, int const& genotypic,
                                              TSimSettings const& s) {
  for (int d = 0; d < numDemes; ++d) {
    TDeme& deme = demes[d];
    if (deme.sampleSize <= 0) continue;
    write_Korvanel_sample_header(d + 1, deme.sampleSize, os, genotypic);
    if (TSimSettings::printAllSites)
      deme.printAllDataForKorvanel(os, genotypic, *this, s);
    else
      deme.printDataForKorvanel(os, genotypic, *this, s);
    write_Korvanel_sample_footer(os);
  }
}

int TDemeCollection::writeLociToKorvanelFileFromTempFiles(std::ostream& os, DataType const&,
                                                          int const& genotypic,
                                                          TSimSettings const& s) {
  for (int d = 0; d < numDemes; ++d) {
    TDeme& deme = demes[d];
    if (deme.sampleSize <= 0) continue;
    write_Korvanel_sample_header(d + 1, deme.sampleSize, os, genotypic);
    const int ok = TSimSettings::printAllSites
                       ? deme.printAllLociForKorvanelFromTempFiles(os, genotypic, *this, s)
                       : deme.printLociForKorvanelFromTempFiles(os, genotypic, *this, s);
    write_Korvanel_sample_footer(os);
    if (!ok) {
      siteDataFailed = true;
      return 0;
    }
  }
  return 1;
}

int TDemeCollection::writeGenotypeTableFromTempFiles(std::ostream& os, DataType const& type,
                                                     int const& genotypic, TSimSettings const& s) {
  return writeLociToKorvanelFileFromTempFiles(os, type, genotypic, s);
}

// ---------------------------------------------------------------------------
// Polymorphic-site block and structure section

namespace {

template <class F>
void writeJoined(std::ostream& os, int n, F item) {
  for (int i = 0; i < n; ++i) {
    if (i > 0) os << ", ";
    os << item(i);
  }
}

}  // namespace

void TDemeCollection::writePolSiteInfo(std::ostream& os, int const& numChromosomes) {
  const bool asc = TSimSettings::SNPascertainment;
  os << "#Number of independent chromosomes: " << numChromosomes << "\n";
  os << "#Total number of polymorphic sites: " << numPolSites << "\n";
  if (TSimSettings::maxNumSNPs != 0)
    os << "#Reporting status of a maximum of " << TSimSettings::maxNumSNPs << " sites\n";
  if (asc) {
    os << "#ASCERTAINED DATA\n";
    os << "#Ascertained deme: " << TSimSettings::ascertainedDeme << "\n";
    os << "#Number of ascertained chromomosomes: " << TSimSettings::ascertainedSize << "\n";
    os << "#Number of polym. sites meeting ascertainment criterion: " << ascertainedSites.count
       << "\n";
  }
  long base = 0;
  int ascNext = 0;
  for (int c = 0; c < numChromosomes; ++c) {
    if (c >= numPolSitesInfo) {  // no site list: no site
      os << "# 0 polymorphic positions on chromosome " << c + 1 << "\n";
      if (asc)
        os << "#Ascertained polymorphic positions on chromosome " << c + 1
           << "\n#No ascertained polym. sites\n";
      continue;
    }
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = polSitesInfo[c];
    os << "# " << sites.count << " polymorphic positions on chromosome " << c + 1 << "\n";
    if (sites.count > 0) {
      os << "#";
      writeJoined(os, sites.count, [&](int j) { return sites.data[j].position + 1; });
      os << "\n";
    }
    if (asc) {
      os << "#Ascertained polymorphic positions on chromosome " << c + 1 << "\n";
      const int firstAsc = ascNext;
      while (ascNext < ascertainedSites.count &&
             ascertainedSites.data[ascNext] < base + sites.count)
        ++ascNext;
      if (ascNext == firstAsc) {
        os << "#No ascertained polym. sites\n";
      } else {
        os << "#";
        writeJoined(os, ascNext - firstAsc, [&](int k) {
          return sites.data[ascertainedSites.data[firstAsc + k] - base].position + 1;
        });
        os << "\n";
      }
    }
    base += sites.count;
  }
  if (!isRecombining) return;
  os << "\n#Total number of recombination events: " << totNumRecs << "\n";
  os << "#Positions of recombination events: ";
  for (int c = 0; c < numChromosomes; ++c) {
    bool first = true;
    for (int r = 0; r < recPositions.count; ++r) {
      TRecPosInfo const& rec = recPositions.data[r];
      if (rec.chromosome != c) continue;
      if (first)
        os << "\n# "
           << "Chromosome " << c + 1 << "\n"
           << "#\t";
      if (!first) os << ", ";
      os << rec.locus;
      first = false;
    }
  }
  os << "\n\n";
}

void TDemeCollection::write_group_section_to_Korvanel_file(std::ostream& os) {
  os << "\n[[Structure]]\n";
  os << "\n\tStructureName=\"Simulated data\"";
  os << "\n\tNbGroups=1";
  os << "\n\tGroup={";
  for (int d = 0; d < numDemes; ++d)
    if (demes[d].sampleSize > 0) os << "\n\t   \"Sample " << d + 1 << "\"";
  os << "\n\t}\n";
}

// ---------------------------------------------------------------------------
// Genotype table

namespace {

short storedState(TDeme const& deme, int c, int i, int j) {
  TLocusAsShortIntArray const* locus = deme.loci.data[c];
  if (locus == nullptr || i >= locus->numGenes || j >= locus->numSites) return 0;
  return locus->genes[i][j];
}

}  // namespace

void TDemeCollection::writeGenotypeTable(std::ostream& os, int const& genotypic,
                                         TSimSettings const&) {
  int numChroms = numPolSitesInfo;
  if (numChroms == 0) return;  // no chromosome: no table
  for (int d = 0; d < numDemes; ++d)
    if (demes[d].sampleSize > 0 && demes[d].loci.count < numChroms) numChroms = demes[d].loci.count;
  const int cap = TSimSettings::maxNumSNPs;
  long global = 0;
  bool done = false;
  for (int c = 0; c < numChroms && !done; ++c) {
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = polSitesInfo[c];
    for (int j = 0; j < sites.count && !done; ++j, ++global) {
      TPolymSiteInfo const& site = sites.data[j];
      if (site.dataType != DNA) continue;
      char const* row = kDNALetterTable + 4 * (site.baseOrder % kNumLetterRows);
      short derived = 0;
      for (int d = 0; d < numDemes && derived == 0; ++d)
        for (int i = 0; i < demes[d].sampleSize && derived == 0; ++i)
          derived = storedState(demes[d], c, i, j);
      os << c + 1 << "\t" << site.position + 1 << "\t" << row[0] << "\t" << row[derived & 3]
         << "\t";
      for (int d = 0; d < numDemes; ++d) {
        TDeme const& deme = demes[d];
        const int n = deme.sampleSize;
        if (n <= 0) continue;
        if (genotypic && n % 2 != 0)
          std::cerr << "\nTDemeCollection::writeGenotypeTable  Attempting to write genotypic data "
                       "with odd sample size i deme "
                    << d << std::endl;
        if (genotypic && n % 2 == 0) {
          for (int i = 0; i < n; i += 2) {
            const short a = storedState(deme, c, i, j), b = storedState(deme, c, i + 1, j);
            os << (a != b ? "1\t" : (a != 0 ? "2\t" : "0\t"));
          }
        } else {
          for (int i = 0; i < n; ++i) os << (storedState(deme, c, i, j) != 0 ? "1\t" : "0\t");
        }
      }
      os << "\n";
      if (cap != 0 && global + 1 >= cap) done = true;
    }
  }
  os << "\n";
  os.flush();
}

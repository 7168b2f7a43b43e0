// Writers of the Korvanel project file and of the genotype table.
//
// The sample rows come either from the loci kept in memory or, when sites
// were spilled, from the temporary site files; both sources go through the
// same row writers, so that the rows (the -s cap, the ascertainment filter,
// the all-sites fill of -S) do not depend on where the states were kept.
#include "recombination/korvanel.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "coalescent/deme.h"
#include "core/pieceWriter.h"
#include "core/threadPool.h"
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

// One name per column of the rows: an individual of a genotypic sample, a
// gene copy otherwise, and of a genotypic sample of odd size too, whose rows
// are written per gene copy.
void writeGenotypeTableHeader(std::ostream& os, TDemeCollection const& dc, int const& genotypic) {
  os << "Chrom\tPos\tAnc_all\tDer_all";
  for (int d = 0; d < dc.numDemes; ++d) {
    const int s = dc.demes[d].sampleSize;
    if (genotypic && s % 2 == 0)
      for (int k = 1; k <= s / 2; ++k) os << "\tG_" << d + 1 << "_" << k;
    else
      for (int k = 1; k <= s; ++k) os << "\tA_" << d + 1 << "_" << k;
  }
  os << "\n";
}

namespace {

// Threads of the run for an output part of `codes` codes in `tasks` tasks:
// at most one per task and one per 2^16 codes. A small data set is written
// on one thread: a team costs more than its rows.
int outputThreads(int tasks, int64_t codes) {
  constexpr int64_t kCodesPerThread = int64_t{1} << 16;
  const int64_t byCodes = codes / kCodesPerThread;
  return teamSize(TSimSettings::numThreads, byCodes < tasks ? static_cast<int>(byCodes) : tasks);
}

void appendNumber(std::string& out, long v) {
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The lines of chromosome c (from 0) in the polymorphic-site block: its
// number of sites and, when it has any, their positions from 1.
void appendPositionLines(std::string& out, int c, MY_TArrayAsVector<TPolymSiteInfo> const& sites) {
  out += "# ";
  appendNumber(out, sites.count);
  out += " polymorphic positions on chromosome ";
  appendNumber(out, c + 1);
  out += "\n";
  if (sites.count == 0) return;
  out += "#";
  for (int j = 0; j < sites.count; ++j) {
    if (j > 0) out += ", ";
    appendNumber(out, static_cast<long>(sites.data[j].position + 1));
  }
  out += "\n";
}

// The letters of the four states of each site of a chromosome, from the
// site's row of the letter table, n sites after `to`: state k of site j at
// to[k n + j].
void fillSiteLetters(char* to, TPolymSiteInfo const* sites, size_t n) {
  for (size_t j = 0; j < n; ++j) {
    char const* row = kDNALetterTable + 4 * (sites[j].baseOrder % kNumLetterRows);
    for (size_t k = 0; k < 4; ++k) to[k * n + j] = row[k];
  }
}

// The letters of one chromosome's sites: those of the data set's tables
// when they hold the chromosome, else its own, built here.
struct SiteLetters {
  char const* of = nullptr;
  size_t n = 0;
  std::vector<char> own;

  void take(TLetterTables const& tables, int c) {
    if (tables.holds(c)) {
      of = tables.of(c);
      n = tables.sites(c);
      return;
    }
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = TDemeCollection::polSitesInfo[c];
    n = static_cast<size_t>(sites.count);
    own.resize(4 * n);
    fillSiteLetters(own.data(), sites.data, n);
    of = own.data();
  }
};

}  // namespace

bool TLetterTables::build(int first, int last) {
  clear();
  if (first >= last || last > TDemeCollection::numPolSitesInfo) return false;
  try {
    offsets_.resize(static_cast<size_t>(last - first) + 1);
    size_t total = 0;
    for (int c = first; c < last; ++c) {
      offsets_[static_cast<size_t>(c - first)] = total;
      total += static_cast<size_t>(TDemeCollection::polSitesInfo[c].count);
    }
    offsets_.back() = total;
    letters_.resize(4 * total);
    allDNA_.assign(static_cast<size_t>(last - first), 1);
  } catch (std::bad_alloc const&) {
    clear();
    return false;
  }
  for (int c = first; c < last; ++c) {
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = TDemeCollection::polSitesInfo[c];
    fillSiteLetters(letters_.data() + 4 * offsets_[static_cast<size_t>(c - first)], sites.data,
                    static_cast<size_t>(sites.count));
    for (int j = 0; j < sites.count; ++j)
      if (sites.data[j].dataType != DNA) allDNA_[static_cast<size_t>(c - first)] = 0;
  }
  first_ = first;
  count_ = last - first;
  return true;
}

void TLetterTables::clear() {
  std::vector<char>().swap(letters_);
  std::vector<size_t>().swap(offsets_);
  std::vector<char>().swap(allDNA_);
  first_ = 0;
  count_ = 0;
}

namespace {

// ---------------------------------------------------------------------------
// Plans of the rows
//
// What the row of a gene copy holds for one chromosome depends on the sites
// only (the -s cap, the ascertainment filter, the all-sites fill of -S), not
// on the gene copy: it is worked out once per chromosome as a plan, and
// every row of the chromosome is then built by running the plan over its
// states.

// One step of a plan: the code of site `site` (written, only read, or read
// and replaced by `filler`), or `repeat` copies of `filler`.
struct PlanStep {
  int site;            // index in the chromosome's site list; -1 for a filler run
  bool write;          // the site's code goes to the row
  char const* filler;  // replaces an unwritten site's code, or the run's text
  int64_t repeat;      // copies of the filler of a run
};

// Builds the plans of the chromosomes in order (the filters carry over from
// one chromosome to the next).
struct PlanBuilder {
  TDemeCollection const& dc;
  TSimSettings const& s;
  bool allSites;
  bool asc = TSimSettings::SNPascertainment;
  int cap = TSimSettings::maxNumSNPs;
  int ascNext = 0;  // next entry of the ascertained list
  bool capReached = false;
  long global = 0;  // global index of the chromosome's first site
  std::vector<PlanStep> steps;
  // The plan writes the letter of every site, all DNA, and has no steps:
  // the rows take the letters straight from the letter table, at the
  // offset of each site's row.
  bool allLetters = false;
  SiteLetters letters;

  PlanBuilder(TDemeCollection const& d, TSimSettings const& settings, bool all)
      : dc(d), s(settings), allSites(all) {}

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
  void site(int j, bool write, char const* filler = nullptr) {
    steps.push_back(PlanStep{j, write, filler, 0});
  }
  void fill(char const* filler) {
    if (!steps.empty() && steps.back().site < 0 && steps.back().filler == filler) {
      ++steps.back().repeat;
      return;
    }
    steps.push_back(PlanStep{-1, false, filler, 1});
  }

  // The plan of chromosome c; chromosomes are taken in order.
  void build(int c) {
    steps.clear();
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = TDemeCollection::polSitesInfo[c];
    allLetters = writesEveryLetter(c, sites);
    if (allLetters) {
      letters.take(dc.letterTables, c);
      global += sites.count;
      return;
    }
    steps.reserve(static_cast<size_t>(sites.count));
    if (allSites)
      buildAllSites(c, sites);
    else
      buildPolymorphic(sites);
    global += sites.count;
  }

  // Whether the polymorphic plan of these sites would write every site as
  // its DNA letter and leave the filters as they are: no ascertainment, no
  // cap reached within them, DNA sites only, written as letters.
  bool writesEveryLetter(int c, MY_TArrayAsVector<TPolymSiteInfo> const& sites) const {
    if (allSites || asc || capReached || OUTPUT_DNA_AS_SNP) return false;
    if (cap != 0 && global + sites.count >= cap) return false;
    if (dc.letterTables.holds(c)) return dc.letterTables.allDNA(c);
    for (int j = 0; j < sites.count; ++j)
      if (sites.data[j].dataType != DNA) return false;
    return true;
  }

  void buildPolymorphic(MY_TArrayAsVector<TPolymSiteInfo> const& sites) {
    for (int j = 0; j < sites.count; ++j) {
      const long g = global + j;
      const bool dna = sites.data[j].dataType == DNA;
      if (capReached || (dna && asc && !ascertained(g))) {
        site(j, false);  // the rest is still read from a file
        continue;
      }
      site(j, true);
      if (dna) countWritten(g);
    }
  }

  // Monomorphic positions get their data type's filler, and so do DNA sites
  // left out by the ascertainment filter or beyond the -s cap.
  void buildAllSites(int c, MY_TArrayAsVector<TPolymSiteInfo> const& sites) {
    const int structure = s.differentChromStructures ? c : 0;
    const int64_t nSites = s.numSitesPerStructure ? s.numSitesPerStructure[structure] : 0;
    int j = 0;
    for (int64_t p = 0; p < nSites; ++p) {
      if (j >= sites.count || sites.data[j].position != p) {
        fill(monomorphicFiller(s.getDataType(static_cast<int>(p), c)));
        continue;
      }
      const int type = sites.data[j].dataType;
      const bool dna = type == DNA;
      const long g = global + j;
      const int first = j++;
      const bool keep = !capReached && !(dna && asc && !ascertained(g));
      site(first, keep, keep ? nullptr : monomorphicFiller(type));
      if (keep && dna) countWritten(g);
      // Further sites at the same position (infinite sites) share its column.
      while (j < sites.count && sites.data[j].position == p) site(j++, false);
    }
    for (; j < sites.count; ++j) site(j, false);  // beyond the chromosome's length
  }
};

// The number of site records of the first numChroms chromosomes.
long countSites(int numChroms) {
  long n = 0;
  for (int c = 0; c < numChroms; ++c) n += TDemeCollection::polSitesInfo[c].count;
  return n;
}

// The number of positions of the first numChroms chromosomes (-S).
int64_t countPositions(int numChroms, TSimSettings const& s) {
  int64_t n = 0;
  for (int c = 0; c < numChroms && s.numSitesPerStructure; ++c)
    n += s.numSitesPerStructure[s.differentChromStructures ? c : 0];
  return n;
}

// ---------------------------------------------------------------------------
// Rows

// The code of one state; DNA letters are appended directly.
inline void appendCode(std::string& out, TPolymSiteInfo const* sites, int j, short state) {
  TPolymSiteInfo const& site = sites[j];
  if (site.dataType == DNA && !OUTPUT_DNA_AS_SNP) {
    out += kDNALetterTable[4 * (site.baseOrder % kNumLetterRows) + (state & 3)];
    return;
  }
  appendSiteCode(out, site, state, j > 0 && sites[j - 1].dataType != SNP);
}

void appendFillers(std::string& out, PlanStep const& step) {
  for (int64_t r = 0; r < step.repeat; ++r) out += step.filler;
}

// Runs the plan of a chromosome over the states of one row (null: all 0).
template <class State>
void runPlanOnStates(std::string& out, std::vector<PlanStep> const& plan,
                     TPolymSiteInfo const* sites, State const* states, int numStates) {
  for (PlanStep const& step : plan) {
    if (step.site < 0) {
      appendFillers(out, step);
    } else if (step.write) {
      const short state = states && step.site < numStates ? states[step.site] : 0;
      appendCode(out, sites, step.site, state);
    } else if (step.filler) {
      out += step.filler;
    }
  }
}

// The letters of one row's states of a chromosome whose plan writes every
// site's letter, from the offsets of the sites' rows of the letter table
// (null states: all 0), to out[used ...]: the text grows to its capacity at
// most once per row, not by a call per chromosome.
template <class State>
void writeLetters(char* text, SiteLetters const& letters, State const* states, int numStates) {
  const size_t n = letters.n;
  char const* of = letters.of;
  const size_t stored = states ? std::min(n, static_cast<size_t>(numStates)) : 0;
  for (size_t j = 0; j < stored; ++j) text[j] = of[static_cast<size_t>(states[j] & 3) * n + j];
  if (n > stored) std::memcpy(text + stored, of + stored, n - stored);  // state 0
}

#ifdef __SSE2__
// The letters of sixteen sites from the masks of their states 1, 2 and 3
// (state 0 where none is set): `of` the first site's letter of state 0,
// n the sites of the chromosome.
inline void sixteenLetters(char* text, char const* of, size_t n, __m128i const (&is)[3]) {
  auto at = [](char const* p) { return _mm_loadu_si128(reinterpret_cast<__m128i const*>(p)); };
  __m128i letter = at(of);
  for (size_t r = 1; r < 4; ++r)
    letter =
        _mm_or_si128(_mm_andnot_si128(is[r - 1], letter), _mm_and_si128(is[r - 1], at(of + r * n)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text), letter);
}
#endif

// The 8-bit rows take their letters sixteen sites at a time: each letter is
// chosen from the site's four by masks of the state.
template <>
void writeLetters(char* text, SiteLetters const& letters, signed char const* states,
                  int numStates) {
  const size_t n = letters.n;
  char const* of = letters.of;
  const size_t stored = states ? std::min(n, static_cast<size_t>(numStates)) : 0;
  size_t j = 0;
#ifdef __SSE2__
  const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2), three = _mm_set1_epi8(3);
  auto sixteen = [&](size_t from) {
    const __m128i state =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<__m128i const*>(states + from)), three);
    const __m128i is[3] = {_mm_cmpeq_epi8(state, one), _mm_cmpeq_epi8(state, two),
                           _mm_cmpeq_epi8(state, three)};
    sixteenLetters(text + from, of + from, n, is);
  };
  for (; j + 16 <= stored; j += 16) sixteen(j);
  // The last sites of a row of 16 or more: the sixteen that end with them,
  // the first of which are written twice with the same letters.
  if (j < stored && stored >= 16) {
    sixteen(stored - 16);
    j = stored;
  }
#endif
  for (; j < stored; ++j) text[j] = of[static_cast<size_t>(states[j] & 3) * n + j];
  if (n > stored) std::memcpy(text + stored, of + stored, n - stored);  // state 0
}

// The 2-bit rows take theirs sixteen sites (four bytes) at a time too: each
// byte is copied to four lanes, and lane k of the four keeps the bits of
// cell k, which are compared with states 1, 2 and 3 shifted to that cell.
template <>
void writeLetters(char* text, SiteLetters const& letters, unsigned char const* states,
                  int numStates) {
  const size_t n = letters.n;
  char const* of = letters.of;
  const size_t stored = states ? std::min(n, static_cast<size_t>(numStates)) : 0;
  size_t j = 0;
#ifdef __SSE2__
  // Lane k of every four: 3, 1 and 2 shifted by 2 k bits.
  const __m128i cell = _mm_set1_epi32(static_cast<int>(0xC0300C03u));
  const __m128i one = _mm_set1_epi32(0x40100401),
                two = _mm_set1_epi32(static_cast<int>(0x80200802u));
  for (; j + 16 <= stored; j += 16) {
    int word;
    std::memcpy(&word, states + j / 4, sizeof word);
    __m128i bytes = _mm_cvtsi32_si128(word);
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    bytes = _mm_unpacklo_epi16(bytes, bytes);
    const __m128i bits = _mm_and_si128(bytes, cell);
    const __m128i is[3] = {_mm_cmpeq_epi8(bits, one), _mm_cmpeq_epi8(bits, two),
                           _mm_cmpeq_epi8(bits, cell)};
    sixteenLetters(text + j, of + j, n, is);
  }
#endif
  for (; j < stored; ++j)
    text[j] = of[static_cast<size_t>(packedState(states, static_cast<int>(j))) * n + j];
  if (n > stored) std::memcpy(text + stored, of + stored, n - stored);  // state 0
}

template <class State>
void appendLetters(std::string& out, size_t& used, SiteLetters const& letters, State const* states,
                   int numStates) {
  const size_t n = letters.n;
  if (out.size() < used + n) out.resize(std::max(used + n, out.capacity()));
  char* text = &out[used];
  used += n;
  writeLetters(text, letters, states, numStates);
}

// The states of row i of a chromosome's matrix, in whichever form it keeps
// them; no row (null states, read as 0) when the matrix has none for i.
struct RowStates {
  signed char const* narrow = nullptr;
  short const* wide = nullptr;
  unsigned char const* packed = nullptr;
  int numStates = 0;

  RowStates(TLocusAsShortIntArray const* locus, int i) {
    if (locus == nullptr || i >= locus->numGenes) return;
    numStates = locus->numSites;
    if (locus->narrowGenes) narrow = locus->narrowGenes[i];
    if (locus->genes) wide = locus->genes[i];
    if (locus->packedGenes) packed = locus->packedGenes[i];
  }
};

// Status of a built row.
enum RowStatus { kRowBuilt, kRowUnreadable, kRowShort, kRowLong };

// A row being built: its text and, with the file source, the file's codes.
struct RowBuild {
  std::string text;
  RowStatus status = kRowBuilt;
  std::string path;   // temporary site file
  int readError = 0;  // errno of a file that could not be read
  std::string codes;
  size_t pos = 0;

  // Takes the code of site j (its length by the site's data type) from the
  // file; false when the file does not hold it.
  bool takeCode(TPolymSiteInfo const* sites, int j, bool write) {
    const int type = sites[j].dataType;
    const bool prevNonSNP = j > 0 && sites[j - 1].dataType != SNP;
    size_t n = 0;
    switch (type) {
      case DNA:
        n = 1;
        break;
      case SNP:
        n = prevNonSNP ? 2 : 1;
        break;
      case MICROSAT:
      case STANDARD:
      case RFLP: {
        // A blank, the number, a blank.
        if (pos >= codes.size() || codes[pos] != ' ') return false;
        const size_t end = codes.find(' ', pos + 1);
        if (end == std::string::npos || end == pos + 1) return false;
        n = end + 1 - pos;
        break;
      }
      default:
        return true;  // written without code
    }
    if (pos + n > codes.size()) return false;
    if (write) text.append(codes, pos, n);
    pos += n;
    return true;
  }

  // The next n codes of the file, one letter each, to the row; false when
  // the file ends too early.
  bool takeLetters(size_t n) {
    if (pos > codes.size() || codes.size() - pos < n) return false;
    text.append(codes, pos, n);
    pos += n;
    return true;
  }

  // Runs the plan of a chromosome over the file's codes; false when the
  // file ends too early.
  bool runPlanOnFile(std::vector<PlanStep> const& plan, TPolymSiteInfo const* sites) {
    for (PlanStep const& step : plan) {
      if (step.site < 0) {
        appendFillers(text, step);
        continue;
      }
      if (!takeCode(sites, step.site, step.write)) return false;
      if (!step.write && step.filler) text += step.filler;
    }
    return true;
  }
};

bool readRowFile(RowBuild& row) {
  errno = 0;
  std::ifstream in(row.path, std::ios::binary);
  if (!in) {
    row.readError = errno != 0 ? errno : EIO;
    return false;
  }
  // Read in pieces into the row's text: a shortage of memory reaches the
  // caller as such (a stream insertion would take it for a bad file).
  row.codes.clear();
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    row.codes.append(buffer, static_cast<size_t>(in.gcount()));
  if (in.bad()) {
    row.readError = EIO;
    return false;
  }
  return true;
}

int numChromosomesOf(TDeme const& deme, bool fromFile) {
  const int lists = TDemeCollection::numPolSitesInfo;
  if (fromFile) return lists;
  return deme.loci.count < lists ? deme.loci.count : lists;
}

struct RowJob {
  TDeme const& deme;
  TDemeCollection const& dc;
  TSimSettings const& s;
  bool allSites;
  bool fromFile;
  int numChroms;
  char const* emptyRow;  // the text of a polymorphic row without any site, or null
};

// Rows first .. last - 1 of the deme from memory: chromosome after
// chromosome, each chromosome's block read once, row after row.
void buildRowsFromMemory(RowJob const& job, std::vector<RowBuild>& rows, int first, int last,
                         int wave) {
  PlanBuilder plan(job.dc, job.s, job.allSites);
  // The text in use of each row: the letters go straight to the text, which
  // is cut to what is in use before a plan of steps appends to it.
  std::vector<size_t> used(static_cast<size_t>(last - first));
  for (int i = first; i < last; ++i) used[i - first] = rows[i - wave].text.size();
  std::vector<signed char> unpacked;  // a 2-bit row, one state a byte, for a plan of steps
  for (int c = 0; c < job.numChroms; ++c) {
    plan.build(c);
    TPolymSiteInfo const* sites = TDemeCollection::polSitesInfo[c].data;
    TLocusAsShortIntArray const* locus = job.deme.loci.data[c];
    for (int i = first; i < last; ++i) {
      const RowStates row(locus, i);
      const int numStates = row.numStates;
      signed char const* narrow = row.narrow;
      short const* wide = row.wide;
      std::string& text = rows[i - wave].text;
      size_t& u = used[i - first];
      if (plan.allLetters) {
        if (row.packed)
          appendLetters(text, u, plan.letters, row.packed, numStates);
        else if (narrow)
          appendLetters(text, u, plan.letters, narrow, numStates);
        else
          appendLetters(text, u, plan.letters, wide, numStates);
        continue;
      }
      text.resize(u);
      if (row.packed) {
        unpacked.resize(static_cast<size_t>(numStates));
        unpackStates(row.packed, 0, unpacked.size(), unpacked.data());
        narrow = unpacked.data();
      }
      if (narrow)
        runPlanOnStates(text, plan.steps, sites, narrow, numStates);
      else
        runPlanOnStates(text, plan.steps, sites, wide, numStates);
      u = text.size();
    }
  }
  for (int i = first; i < last; ++i) {
    std::string& text = rows[i - wave].text;
    text.resize(used[i - first]);
    if (job.emptyRow) text += job.emptyRow;
  }
}

// Row i of the deme from its temporary site file.
void buildRowFromFile(RowJob const& job, RowBuild& row, int i) {
  row.path = TDemeCollection::tempSiteFileName(job.dc.tempSiteDirectory(), job.deme.id + 1, i + 1);
  if (!readRowFile(row)) {
    row.status = kRowUnreadable;
    return;
  }
  PlanBuilder plan(job.dc, job.s, job.allSites);
  for (int c = 0; c < job.numChroms; ++c) {
    plan.build(c);
    const bool read =
        plan.allLetters
            ? row.takeLetters(static_cast<size_t>(TDemeCollection::polSitesInfo[c].count))
            : row.runPlanOnFile(plan.steps, TDemeCollection::polSitesInfo[c].data);
    if (!read) {
      row.status = kRowShort;
      return;
    }
  }
  if (job.emptyRow) row.text += job.emptyRow;
  if (row.pos != row.codes.size()) row.status = kRowLong;
  std::string().swap(row.codes);
}

void writeRowHead(TPieceWriter& out, int sampleNumber, int i, int genotypic) {
  std::string head;
  if (!genotypic || i % 2 == 0) {
    appendNumber(head, sampleNumber);
    head += "_";
    appendNumber(head, genotypic ? i / 2 + 1 : i + 1);
    head += "\t1\t";
  } else {
    head = "\t\t";
  }
  out.copy(head);
}

void reportCorruptFile(std::string const& path) {
  std::cerr << "The temporary site file " << path
            << " does not hold one code for every polymorphic site of the data set" << std::endl;
}

// Writes the built rows of a wave in order; false after a message at the
// first row whose file failed.
bool writeWave(std::ostream& os, std::vector<RowBuild>& rows, int first, int last, int deme,
               int genotypic) {
  TPieceWriter out(os);
  for (int i = first; i < last; ++i) {
    RowBuild& row = rows[i - first];
    if (row.status == kRowUnreadable) {
      std::cerr << "Unable to read the temporary site file " << row.path << ": "
                << std::strerror(row.readError) << std::endl;
      return false;
    }
    writeRowHead(out, deme + 1, i, genotypic);
    if (row.status == kRowShort) {
      reportCorruptFile(row.path);
      return false;
    }
    out.write(row.text);
    if (row.status == kRowLong) {
      reportCorruptFile(row.path);
      return false;
    }
    out.write("\n", 1);
  }
  return true;
}

// Rows of a deme from the parts the batches built, batch after batch.
void writeBatchRows(std::ostream& os, TDeme const& deme, int genotypic, TDemeCollection const& dc,
                    TSimSettings const& s) {
  const int numChroms = numChromosomesOf(deme, false);
  const char* emptyRow =
      countSites(numChroms) == 0 ? monomorphicFiller(s.getDataType(0, 0)) : nullptr;
  TPieceWriter out(os);
  for (int i = 0; i < deme.sampleSize; ++i) {
    writeRowHead(out, deme.id + 1, i, genotypic);
    for (auto const& batch : dc.batchRowTexts) {
      TBatchRowText::DemeRows const& part = batch->demes[deme.id];
      assert(part.rows == deme.sampleSize && "a batch builds every row of a sampled deme");
      out.write(part.letters.get() + static_cast<size_t>(i) * part.width, part.width);
    }
    if (emptyRow) out.write(emptyRow);
    out.write("\n", 1);
  }
}

// Rows of a deme from memory (fromFile false) or from its temporary site
// files; false after a message when a file cannot be read. The rows are
// built in waves, the rows of a wave split among the run's threads, and
// written in order.
bool writeDemeRows(std::ostream& os, TDeme const& deme, int genotypic, bool allSites, bool fromFile,
                   TDemeCollection const& dc, TSimSettings const& s) {
  if (!fromFile && deme.loci.count == 0) return true;  // nothing stored
  if (!fromFile && !allSites && dc.rowTextsReady) {
    writeBatchRows(os, deme, genotypic, dc, s);
    return true;
  }
  const int numChroms = numChromosomesOf(deme, fromFile);
  const char* emptyRow =
      !allSites && countSites(numChroms) == 0 ? monomorphicFiller(s.getDataType(0, 0)) : nullptr;
  const RowJob job{deme, dc, s, allSites, fromFile, numChroms, emptyRow};
  const int n = deme.sampleSize;
  // One code per site at least: the rows' buffers are reserved once and
  // reused by every wave.
  const size_t rowSize =
      static_cast<size_t>(allSites ? countPositions(numChroms, s) : countSites(numChroms)) + 1;
  const int threads = outputThreads(n, static_cast<int64_t>(rowSize) * n);
  // A wave of rows from memory shares the reading of each chromosome's
  // block; rows from files hold a whole file each, one per thread.
  int wave = fromFile ? threads : std::min(n, std::max(16, 8 * threads));
  // At most about 64 MB of row text per wave (a thread's row at least).
  const size_t budgetRows = (size_t{64} << 20) / rowSize;
  if (static_cast<size_t>(wave) > budgetRows)
    wave = std::max(threads, static_cast<int>(budgetRows));
  std::vector<RowBuild> rows(static_cast<size_t>(std::min(n, wave)));
  for (int first = 0; first < n; first += wave) {
    const int last = std::min(n, first + wave);
    for (RowBuild& row : rows) {
      row.text.clear();
      if (!fromFile) row.text.reserve(rowSize);
      row.status = kRowBuilt;
      row.pos = 0;
    }
    const int parts = std::min(threads, last - first);
    runOnThreads(parts, parts, TItemOrder::Cyclic, [&](int t) {
      const int a = first + (last - first) * t / parts;
      const int b = first + (last - first) * (t + 1) / parts;
      if (fromFile) {
        for (int i = a; i < b; ++i) buildRowFromFile(job, rows[i - first], i);
      } else {
        buildRowsFromMemory(job, rows, a, b, first);
      }
    });
    if (!writeWave(os, rows, first, last, deme.id, genotypic)) return false;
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
  // The rows of every deme are built from the same letters of each
  // chromosome's sites: they are made once, unless the batches built the
  // rows already.
  if (!rowTextsReady && !TSimSettings::printAllSites) letterTables.build(0, numPolSitesInfo);
  writeSampleBlocks(os, genotypic, s);
  letterTables.clear();
}

void TDemeCollection::writeSampleBlocks(std::ostream& os, int const& genotypic,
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
// Text of a batch

namespace {

bool allDNASites(MY_TArrayAsVector<TPolymSiteInfo> const& sites) {
  for (int j = 0; j < sites.count; ++j)
    if (sites.data[j].dataType != DNA) return false;
  return true;
}

// Room for the letters of every row of a deme. Every letter is written by
// the rows' builders: the room is not filled first, and it is kept with an
// eighth to spare for the next data set, whose batches hold about as many
// sites.
void reserveDemeRowLetters(TDeme const& deme, TBatchRowText::DemeRows& part) {
  const size_t n = static_cast<size_t>(deme.sampleSize);
  if (part.room < n * part.width) {
    part.letters.reset();
    part.room = 0;
    const size_t room = n * part.width + n * part.width / 8;
    part.letters.reset(new char[room]);
    part.room = room;
  }
  part.rows = deme.sampleSize;
}

// The letters of the batch's chromosomes for rows `from` to `to` - 1 of a
// deme, the chromosomes side by side in each row.
void buildDemeRowLetters(TDeme const& deme, int first, int last, TBatchRowText::DemeRows& part,
                         TLetterTables const& tables, size_t from, size_t to) {
  size_t column = 0;
  SiteLetters letters;
  for (int c = first; c < last; ++c) {
    letters.take(tables, c);
    TLocusAsShortIntArray const* locus = deme.loci.data[c - first];
    for (size_t i = from; i < to; ++i) {
      char* text = part.letters.get() + i * part.width + column;
      const RowStates row(locus, static_cast<int>(i));
      if (row.packed)
        writeLetters(text, letters, row.packed, row.numStates);
      else if (row.narrow)
        writeLetters(text, letters, row.narrow, row.numStates);
      else
        writeLetters(text, letters, row.wide, row.numStates);
    }
    column += letters.n;
  }
  assert(column == part.width && "the rows hold one letter per site of the batch");
}

}  // namespace

bool TDemeCollection::prepareBatchRowText(int first, int last) {
  TBatchRowText& text = *rowText;
  text.ready = false;
  if (tempFilesExist || last > numPolSitesInfo) return false;
  size_t width = 0;
  for (int c = first; c < last; ++c) {
    if (!allDNASites(polSitesInfo[c])) return false;
    width += static_cast<size_t>(polSitesInfo[c].count);
  }
  size_t letters = 0;
  for (int d = 0; d < numDemes; ++d) {
    if (demes[d].sampleSize <= 0) continue;
    if (demes[d].loci.count != last - first) return false;  // not every chromosome is kept
    letters += static_cast<size_t>(demes[d].sampleSize) * width;
  }
  if (letters > text.budget) return false;
  // Each chromosome's letters once, for every row of every deme; the rows'
  // builders make their own when they cannot be had.
  letterTables.build(first, last);
  // Without the room, the writer builds the rows itself, in waves.
  try {
    text.demes.resize(static_cast<size_t>(numDemes));
    text.positions.clear();
    for (int c = first; c < last; ++c) appendPositionLines(text.positions, c, polSitesInfo[c]);
    for (int d = 0; d < numDemes; ++d) {
      TBatchRowText::DemeRows& part = text.demes[d];
      part.rows = 0;
      part.width = width;
      if (demes[d].sampleSize > 0) reserveDemeRowLetters(demes[d], part);
    }
  } catch (std::bad_alloc const&) {
    return false;
  }
  return true;
}

bool TDemeCollection::buildBatchRowTextRows(int deme, int from, int to, int first, int last) {
  assert(deme < numDemes && from <= to && to <= demes[deme].sampleSize &&
         "the rows of a text piece are rows of a sampled deme");
  try {
    buildDemeRowLetters(demes[deme], first, last, rowText->demes[deme], letterTables,
                        static_cast<size_t>(from), static_cast<size_t>(to));
  } catch (std::bad_alloc const&) {
    return false;
  }
  return true;
}

void TDemeCollection::buildBatchRowText(int first, int last) {
  if (!prepareBatchRowText(first, last)) return;
  for (int d = 0; d < numDemes; ++d)
    if (demes[d].sampleSize > 0 && !buildBatchRowTextRows(d, 0, demes[d].sampleSize, first, last))
      return;
  rowText->ready = true;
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
  const bool fromBatches = rowTextsReady && !asc && numChromosomes == this->numChromosomes;
  if (fromBatches) {
    TPieceWriter out(os);
    for (auto const& batch : batchRowTexts) out.write(batch->positions);
  }
  std::string lines;
  for (int c = fromBatches ? numChromosomes : 0; c < numChromosomes; ++c) {
    if (c >= numPolSitesInfo) {  // no site list: no site
      os << "# 0 polymorphic positions on chromosome " << c + 1 << "\n";
      if (asc)
        os << "#Ascertained polymorphic positions on chromosome " << c + 1
           << "\n#No ascertained polym. sites\n";
      continue;
    }
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = polSitesInfo[c];
    lines.clear();
    appendPositionLines(lines, c, sites);
    os << lines;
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

// The stored rows of chromosome c of a deme: null rows read as state 0.
struct StoredChromosome {
  TLocusAsShortIntArray const* locus = nullptr;
  int numGenes = 0;
  int numSites = 0;

  StoredChromosome(TDeme const& deme, int c) {
    // A deme without sample (a ghost deme) stores no chromosome.
    if (deme.sampleSize <= 0 || c < 0 || c >= deme.loci.count) return;
    locus = deme.loci.data[c];
    if (locus == nullptr) return;
    numGenes = locus->numGenes;
    numSites = locus->numSites;
  }
  short state(int i, int j) const { return i < numGenes && j < numSites ? locus->state(i, j) : 0; }
};

// A piece of the table: sites first .. last - 1 of chromosome c, its text
// and the number of its rows.
struct TablePiece {
  int c = 0;
  int first = 0;
  int last = 0;
  std::string text;
  long rows = 0;
};

// The rows of the DNA sites of a piece, cells deme after deme.
void buildTablePiece(TDemeCollection const& dc, TablePiece& piece, int genotypic) {
  MY_TArrayAsVector<TPolymSiteInfo> const& sites = TDemeCollection::polSitesInfo[piece.c];
  std::vector<StoredChromosome> stored;
  for (int d = 0; d < dc.numDemes; ++d) stored.emplace_back(dc.demes[d], piece.c);
  for (int j = piece.first; j < piece.last; ++j) {
    TPolymSiteInfo const& site = sites.data[j];
    if (site.dataType != DNA) continue;
    char const* letters = kDNALetterTable + 4 * (site.baseOrder % kNumLetterRows);
    short derived = 0;
    for (int d = 0; d < dc.numDemes && derived == 0; ++d)
      for (int i = 0; i < dc.demes[d].sampleSize && derived == 0; ++i)
        derived = stored[static_cast<size_t>(d)].state(i, j);
    std::string& out = piece.text;
    appendNumber(out, piece.c + 1);
    out += '\t';
    appendNumber(out, static_cast<long>(site.position + 1));
    out += '\t';
    out += letters[0];
    out += '\t';
    out += letters[derived & 3];
    // Every cell after a tab, none after the last: a row has the fields of
    // the header line.
    for (int d = 0; d < dc.numDemes; ++d) {
      const int n = dc.demes[d].sampleSize;
      StoredChromosome const& rows = stored[static_cast<size_t>(d)];
      if (n <= 0) continue;
      if (genotypic && n % 2 == 0) {
        for (int i = 0; i < n; i += 2) {
          const short a = rows.state(i, j), b = rows.state(i + 1, j);
          out += a != b ? "\t1" : (a != 0 ? "\t2" : "\t0");
        }
      } else {
        for (int i = 0; i < n; ++i) out += rows.state(i, j) != 0 ? "\t1" : "\t0";
      }
    }
    out += '\n';
    ++piece.rows;
  }
}

// The pieces of the table: every chromosome's sites up to the one that
// reaches the -s cap (the first DNA site of global index cap - 1 or more),
// in pieces of a bounded number of sites.
std::vector<TablePiece> tablePieces(int numChroms) {
  constexpr int kPieceSites = 2048;
  const int cap = TSimSettings::maxNumSNPs;
  std::vector<TablePiece> pieces;
  long global = 0;
  for (int c = 0; c < numChroms; ++c) {
    MY_TArrayAsVector<TPolymSiteInfo> const& sites = TDemeCollection::polSitesInfo[c];
    int end = sites.count;
    bool done = false;
    if (cap != 0) {
      for (int j = 0; j < sites.count; ++j)
        if (sites.data[j].dataType == DNA && global + j + 1 >= cap) {
          end = j + 1;
          done = true;
          break;
        }
    }
    for (int first = 0; first < end; first += kPieceSites) {
      TablePiece piece;
      piece.c = c;
      piece.first = first;
      piece.last = std::min(end, first + kPieceSites);
      pieces.push_back(std::move(piece));
    }
    if (done) break;
    global += sites.count;
  }
  return pieces;
}

}  // namespace

// The rows are built in pieces of sites on the run's threads and written in
// order.
void TDemeCollection::writeGenotypeTable(std::ostream& os, int const& genotypic,
                                         TSimSettings const&) {
  int numChroms = numPolSitesInfo;
  if (numChroms == 0) return;  // no chromosome: no table
  for (int d = 0; d < numDemes; ++d)
    if (demes[d].sampleSize > 0 && demes[d].loci.count < numChroms) numChroms = demes[d].loci.count;
  std::vector<TablePiece> pieces = tablePieces(numChroms);
  const int numPieces = static_cast<int>(pieces.size());
  int64_t cells = 0;
  for (int d = 0; d < numDemes; ++d) cells += demes[d].sampleSize > 0 ? demes[d].sampleSize : 0;
  int64_t sites = 0;
  for (TablePiece const& piece : pieces) sites += piece.last - piece.first;
  const int threads = outputThreads(numPieces, sites * (cells + 4));
  const int wave = 8 * threads;
  for (int first = 0; first < numPieces; first += wave) {
    const int last = std::min(numPieces, first + wave);
    const int parts = std::min(threads, last - first);
    runOnThreads(parts, last - first, TItemOrder::Dynamic,
                 [&](int p) { buildTablePiece(*this, pieces[first + p], genotypic); });
    for (int p = first; p < last; ++p) {
      TablePiece& piece = pieces[p];
      for (long r = 0; r < piece.rows; ++r)
        for (int d = 0; d < numDemes; ++d)
          if (genotypic && demes[d].sampleSize > 0 && demes[d].sampleSize % 2 != 0)
            std::cerr << "\nWarning: genotypic data are written for an odd sample size in deme "
                      << d << std::endl;
      os << piece.text;
      std::string().swap(piece.text);
    }
  }
  os << "\n";
  os.flush();
}

/*
 * Reads an observed spectrum file through a cursor over its lines. open loads the whole file at
 * once, within a size bound, and nextLine hands out one line at a time with its comment cut.
 * token, lineDone and numberLeftOnLine walk the current line through pos_, and the count readers
 * turn its tokens into finite, non-negative doubles. Every failure goes through fail, which names
 * the file and the current line. The cell checks either fail at once (folded cells) or hold
 * warnings in heldWarnings_, which finish writes only once nothing but blanks follows the last
 * record.
 */
#include "sfs/obsFile.h"

#include "core/outputFile.h"
#include "core/public.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace {

// Blanks are the word separators of every input file, so tokens here split as they do in the other
// input files.
bool isBlank(char c) { return isWordSeparator(c); }

// The token as a double, when the whole token is a number.
bool parseNumber(std::string const& t, double& v) {
  // Needed because strtod on an empty string leaves end at its start, which equals start plus size
  // 0, so an empty token would otherwise pass as 0.
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(t.c_str(), &end);
  // Only a token read to its last character counts: "12x" stops strtod one character early and is
  // refused. errno is cleared but not tested, so "1e999" passes here as infinity, and readCount's
  // finiteness check refuses it.
  return end == t.c_str() + t.size();
}

}  // namespace

std::string obsNumberText(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

bool TObsFileCursor::open(std::string const& fileName) {
  name = fileName;
  lineNumber = 0;
  text_.clear();
  pos_ = 0;
  // Read whole, with a bound: a device such as /dev/zero is refused instead
  // of being read without end.
  std::string text;
  const FileRead r = readBoundedFile(fileName.c_str(), text);
  if (r == FileRead::CANNOT_OPEN) return false;
  if (r != FileRead::OK) {
    std::cerr << "\n" << fileReadMessage(r, pathFromStart(fileName).c_str()) << "\n";
    return false;
  }
  // Kept for fileSize, which lets a header's announced record count be checked against the bytes
  // the file really has.
  size_ = static_cast<long long>(text.size());
  lines_ = TInputLines(std::move(text));
  heldWarnings_.clear();
  warnedMonomorphic_ = warnedFixed_ = false;
  return true;
}

bool TObsFileCursor::nextLine() {
  pos_ = 0;
  if (!lines_.next(text_)) return false;
  lineNumber = lines_.lineNumber();
  const std::size_t cut = commentStart(text_);
  // Cutting the comment here means no later token, lineDone or numberLeftOnLine call ever sees
  // comment text.
  if (cut != std::string::npos) text_.erase(cut);
  return true;
}

bool TObsFileCursor::finish(std::string const& why) {
  while (nextLine())
    if (!lineDone()) {
      heldWarnings_.clear();
      return fail(why);
    }
  // Warnings reach the user only here, after the whole file has been accepted.
  std::cerr << heldWarnings_;
  heldWarnings_.clear();
  return true;
}

bool TObsFileCursor::nextNonBlankLine() {
  while (nextLine())
    if (!lineDone()) return true;
  return false;
}

bool TObsFileCursor::token(std::string& t) {
  t.clear();
  while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return false;
  const size_t start = pos_;
  while (pos_ < text_.size() && !isBlank(text_[pos_])) ++pos_;
  t.assign(text_, start, pos_ - start);
  return true;
}

bool TObsFileCursor::lineDone() {
  while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  return pos_ >= text_.size();
}

bool TObsFileCursor::numberLeftOnLine() {
  std::string t;
  double v;
  while (token(t))
    if (parseNumber(t, v)) return true;
  return false;
}

bool TObsFileCursor::fail(std::string const& why) const {
  std::cerr << "\nUnable to read observed SFS file \"" << pathFromStart(name) << "\", line " << lineNumber << ": "
            << why << "\n";
  return false;
}

void TObsFileCursor::expectFoldedCells(long sampledGenes, std::string const& hint) {
  foldedGenes_ = sampledGenes;
  foldedHint_ = hint;
}

bool TObsFileCursor::checkFoldedCell(long copies, double value, std::string const& what) const {
  // Zero cells and an unset foldedGenes_ (-1) always pass. With 10 sampled genes, a cell of 6
  // copies holding sites fails because 12 > 10, while 5 copies passes because 10 <= 10.
  if (foldedGenes_ < 0 || value == 0 || 2 * copies <= foldedGenes_) return true;
  return fail(what + " holds " + obsNumberText(value) + " sites, but it stands for " +
              std::to_string(copies) + " copies of the minor allele, which is carried by at most " +
              std::to_string(foldedGenes_ / 2) + " of the " + std::to_string(foldedGenes_) +
              " sampled genes: the file looks like an unfolded spectrum; " + foldedHint_);
}

void TObsFileCursor::checkMonomorphicCell(double value, std::string const& what) {
  // Only the first empty monomorphic cell of a file is warned of; later observations in the same
  // file stay silent.
  if (!watchMonomorphic_ || warnedMonomorphic_ || value != 0) return;
  warnedMonomorphic_ = true;
  std::ostringstream w;
  w << "\nWarning: observed SFS file \"" << pathFromStart(name) << "\", line " << lineNumber
    << ": the monomorphic " << what
    << " holds no sites, so the likelihood leaves out the number of sites and sizes "
       "and times are estimated only up to a common scale. Fill the cell with the "
       "number of monomorphic sites, or give -0 to leave monomorphic sites out of the "
       "likelihood on purpose.\n";
  heldWarnings_ += w.str();
}

void TObsFileCursor::checkFixedCell(double value, std::string const& what) {
  // Written as !(value > 0), so a NaN value is skipped along with 0.
  if (!watchFixed_ || warnedFixed_ || !(value > 0)) return;
  warnedFixed_ = true;
  std::ostringstream w;
  w << "\nWarning: observed SFS file \"" << pathFromStart(name) << "\", line " << lineNumber
    << ": the last " << what << ", the derived allele carried by every "
    << "sampled gene, holds " << obsNumberText(value)
    << " sites. The model gives that cell no site, so each of them scores log10(1e-8) "
       "= -8 in the likelihood and, counted among the polymorphic sites, moves the "
       "estimates. Such sites are most often sites whose ancestral state is "
       "misoriented: see \"The observed spectra\" in docs/models.md.\n";
  heldWarnings_ += w.str();
}

bool TObsFileCursor::readObservationCount(int& n) {
  n = 0;
  if (!nextLine()) return fail("the file is empty");
  std::string t;
  if (!token(t)) return fail("the line does not start with the number of observations");
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  // strtol may return a long beyond the int range without setting errno, so the explicit bounds
  // refuse such counts before the cast.
  if (end != t.c_str() + t.size() || errno == ERANGE || v > INT_MAX || v < INT_MIN)
    return fail("\"" + t.substr(0, 40) + "\" is not a number of observations");
  n = static_cast<int>(v);
  return true;
}

bool TObsFileCursor::readCount(double& value, const char* what) {
  std::string t;
  if (!token(t)) return fail(std::string("too few cells: ") + what + " is missing");
  if (!parseNumber(t, value))
    return fail(std::string("\"") + t.substr(0, 40) + "\" is not a count (" + what + ")");
  // strtod accepts "inf" and "nan", so this check is what keeps them out of the cells.
  if (!std::isfinite(value) || value < 0)
    return fail(std::string("the count ") + t.substr(0, 40) + " of " + what +
                " is negative or not finite");
  return true;
}

bool TObsFileCursor::readCountAcrossLines(double& value, const char* what) {
  // Blank and comment-only lines are passed over, so the cells of one record may be spread across
  // several lines.
  while (lineDone())
    if (!nextLine()) return fail(std::string("the record is cut short: ") + what + " is missing");
  return readCount(value, what);
}

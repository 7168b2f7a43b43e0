// Parameter records, the estimation-file reader, draws from the priors and
// the writers of parameter names and values.
#include "inference/parameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "coalescent/deme.h"
#include "core/TException.h"
#include "core/UniqueRandom.h"
#include "core/nearWord.h"
#include "core/public.h"
#include "inference/paramText.h"
#include "settings/simSettings.h"

using paramText::fromStd;
using paramText::lowerCase;
using paramText::toStd;
using paramText::withoutBlanks;

namespace {

// exp(y · kLn10) equals 10^y, so generateRandomValue can turn a point drawn between two log10
// bounds back into a value on the original scale.
constexpr double kLn10 = 2.302585092994046;

// Every reader here throws through this error-level TException; readEstimationFile catches them,
// prints the message and returns 0.
TException readError(std::string const& message) {
  return TException(fromStd(message), EXCEPTION::ERROR);
}

// The text is copied into a local buffer because convert_string_to_double takes a writable char
// pointer; message names the term being read, as TRules::read builds it.
double toNumber(std::string const& text, char const* message) {
  std::string buffer = text;
  return convert_string_to_double(buffer.data(), my_string(message));
}

// A numeric bound of a prior, read whole as a decimal number ("1e5",
// "0.25", "-3"), refused at its line otherwise: read by its leading part,
// "100000abc", "1e5,5", "1..2" or "0x186a0" would give a bound nobody
// wrote, and "nan" or "inf" no range at all.
double readBound(std::string const& text, char const* which, my_string const& name,
                 int lineNumber) {
  // v is returned only when readDecimal reports a whole decimal number; any other outcome prints
  // the line and the bound's name, then throws.
  double v = 0;
  if (readDecimal(text, v) == DecimalText::NUMBER) return v;
  std::cerr << "The " << which << " \"" << text << "\" of parameter " << name
            << " in est file on line " << lineNumber
            << " is neither a finite decimal number (as 1000, 0.5 or 1e5) nor the name of a "
               "parameter defined on an earlier line"
            << std::endl;
  throw readError(std::string("Incorrect value for ") + which + " in est file ");
}

// printf-style formatting of one number into a text of any length.
std::string printNumber(char const* format, double v) {
  // Measuring pass: with a null buffer and size 0, snprintf writes nothing and returns the length
  // the text needs, without its terminating null.
  int n = std::snprintf(nullptr, 0, format, v);
  // One more char holds the terminating null; a negative length from a bad format gives a one-char
  // buffer and so an empty result.
  std::vector<char> buffer(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
  std::snprintf(buffer.data(), buffer.size(), format, v);
  return std::string(buffer.data());
}

// The keywords a simple-parameter line may carry after its bounds, and a
// complex-parameter line beside its equation. The reader takes a keyword
// wherever a word holds it.
std::vector<std::string> const kSimpleParamKeywords = {"output", "hide", "reference", "bounded",
                                                       "paraminrange"};
// A complex line allows only output and hide; the other simple-parameter keywords have no meaning
// beside an equation.
std::vector<std::string> const kComplexParamKeywords = {"output", "hide"};

// A substring test, not equality: "outputs" or "hidden" count as keywords, just as
// readSimpleParameter finds keywords with find over the whole lower-cased line.
bool holdsKeyword(std::string const& lowerWord, std::vector<std::string> const& keywords) {
  for (std::string const& k : keywords)
    if (lowerWord.find(k) != std::string::npos) return true;
  return false;
}

// A word within two letters of a keyword that holds none of them is a
// misspelt keyword: ignored, it would leave a parameter unbounded or
// unwritten without a word. It is refused with the line and the words
// allowed there; any other word is free text (a comment) and stays. Two
// letters are half of a short keyword: a word near "hide" counts only when
// it starts with its letter, so that "site", "size" or "side" in a comment
// stay free text while "hid" or "hdie" are refused.
void refuseMisspeltKeyword(std::string const& word, std::vector<std::string> const& keywords,
                           int lineNumber, char const* place) {
  std::string const lower = lowerCase(word);
  // A word that already holds a keyword is accepted, so a keyword with extra letters never counts
  // as misspelt.
  if (holdsKeyword(lower, keywords)) return;
  // An empty result means no keyword is near enough, so the word is free text and stays.
  std::string const meant = misspeltKeyword(lower, keywords);
  if (meant.empty()) return;
  // Of these keywords only "hide" has four letters or fewer. "side" against "hide": 's' differs
  // from 'h', so the word is kept. "hdie" starts with 'h' and is refused. Tokens are never empty,
  // so lower[0] exists.
  if (meant.size() <= 4 && lower[0] != meant[0]) return;
  std::cerr << "Misspelt keyword \"" << word << "\" (for \"" << meant << "\") in est file on line "
            << lineNumber << ": the words allowed " << place << " are " << keywordList(keywords)
            << std::endl;
  throw readError("Misspelt keyword in est file ");
}

// True only for a non-empty word of ASCII letters; readComplexParameter tests only such words as
// keywords, so operands like "TCHANGE/1000" or numbers are never taken for misspelt keywords.
bool isLettersOnly(std::string const& word) {
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return !word.empty();
}

bool isZeroOrOne(std::string const& token, int& out) {
  // isInteger screens the whole token before strtol, so "1.0" or "1x" are refused rather than read
  // by their leading digit; out is left untouched on failure.
  if (!isInteger(token)) return false;
  long v = std::strtol(token.c_str(), nullptr, 10);
  if (v != 0 && v != 1) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- TParameter

TParameter::TParameter()
    : id(-1),
      leftParamIndex(-1),
      rightParamIndex(-1),
      leftConstant(0),
      rightConstant(0),
      distribution(0),
      min(0),
      max(1),
      minIsParam(false),
      maxIsParam(false),
      minParamIndex(-1),
      maxParamIndex(-1),
      simpleParamIndex(-1),
      twinParamIndex(-1),
      searchMin(0),
      searchMax(1),
      relativePosition(-1),
      condIsLess(false),
      condIsNotEqual(false),
      trueValueIndex(-1),
      falseValueIndex(-1),
      trueValueConstant(0),
      falseValueConstant(0),
      value(0),
      drawWidth(0),
      searchWidth(0),
      isInt(0),
      isOutput(false),
      isReference(false),
      isBounded(false),
      isComplex(false),
      isParamInRange(false),
      isDissected(false),
      involvesParameter(false),
      equationOperator(-1),
      hasRuleLowerBound(false),
      hasRuleUpperBound(false),
      ruleLowerBound(0),
      ruleUpperBound(0) {}

// Fills this record from one line. It returns 0 for a line of comments or blanks, -1 for a
// paraminrange parameter whose two bounds are both numbers, and 1 on success; any other fault
// throws. sp supplies the parameters read on earlier lines, so a bound can name one of them.
int TParameter::readSimpleParameter(my_string const& line, int lineNumber, TSampleParameters* sp) {
  std::string const text = toStd(line);
  {
    // The test works on a copy, so line keeps its comments for the token reading below.
    my_string probe = line;
    probe.remove_comments();
    probe.remove_blanks();
    if (probe.len == 0) return 0;
  }

  // Keywords, anywhere in the lower-cased line (names included).
  std::string const lower = lowerCase(text);
  // The keywords are searched in the whole line, name included: a parameter named "BOUNDED_T" is
  // bounded.
  isReference = isBounded = isParamInRange = false;
  // "output" wins when both words appear; a line with neither is written out.
  if (lower.find("output") != std::string::npos)
    isOutput = true;
  else if (lower.find("hide") != std::string::npos)
    isOutput = false;
  else
    isOutput = true;
  if (lower.find("reference") != std::string::npos) {
    isReference = true;
    // A global setting: from then on writeParameters adds the Rescaling_Factor column.
    TSimSettings::isReferenceParameters = true;
  }
  if (lower.find("bounded") != std::string::npos) isBounded = true;
  // paraminrange implies bounded.
  if (lower.find("paraminrange") != std::string::npos) isParamInRange = isBounded = true;

  std::vector<paramText::Token> const cols = paramText::tokens(text);
  // column(k) gives an empty text past the last token, so a short line fails the isInt or prior
  // check with a message instead of being read out of range.
  auto column = [&](std::size_t k) { return k < cols.size() ? cols[k].text : std::string(); };

  if (!isZeroOrOne(column(0), isInt)) {
    std::cerr << "Incorrect value for isInt in est file on line " << lineNumber << std::endl;
    throw readError("Incorrect value for parameter isInt");
  }
  name = fromStd(column(1));

  // The prior is one of the two words: another word holding "unif"
  // (log10unif) would otherwise be drawn as a uniform prior.
  std::string const prior = lowerCase(column(2));
  // Exact match after lower-casing: "LogUnif" is accepted and "log10unif" refused.
  if (prior == "logunif")
    distribution = 1;
  else if (prior == "unif")
    distribution = 0;
  else {
    std::cerr << "Incorrect value for distribution type in est file on line " << lineNumber
              << ": \"" << column(2) << "\" is no prior; the words allowed are unif and logunif"
              << std::endl;
    throw readError("Incorrect value for distribution type in est file ");
  }
  // Without its max, a prior would collapse onto its min (or onto the
  // default bound 1).
  if (cols.size() < 5) {
    std::cerr << "The prior of parameter " << name << " has no "
              << (cols.size() < 4 ? "minimum and no maximum" : "maximum")
              << " in est file on line " << lineNumber
              << ": a simple parameter is written isInt, name, prior, min and max" << std::endl;
    throw readError("Missing bound in est file ");
  }
  // Words from the sixth on are free text or keywords, and each one is screened for a misspelt
  // keyword.
  for (std::size_t k = 5; k < cols.size(); ++k) {
    // A prior has two bounds: a number right after them is a third one,
    // read by nothing (numbers in the free text after a keyword are text).
    char* end = nullptr;
    const std::string& word = cols[k].text;
    (void)std::strtod(word.c_str(), &end);
    // Only the sixth token is tested as a number. strtod using up the whole word, as in "1e3",
    // makes it a third bound. A number further on, like the 5 in "output 5 demes", is free text.
    if (k == 5 && !word.empty() && end == word.c_str() + word.size()) {
      std::cerr << "The prior of parameter " << name << " has a third bound, \"" << word
                << "\", in est file on line " << lineNumber
                << ": a simple parameter is written isInt, name, prior, min and max, then "
                   "keywords only"
                << std::endl;
      throw readError("Third bound in est file ");
    }
    refuseMisspeltKeyword(word, kSimpleParamKeywords, lineNumber,
                          "after the bounds of a parameter");
  }

  MY_TArrayAsVector<TParameter> const& known = sp->params;
  bool const hasMin = cols.size() > 3, hasMax = cols.size() > 4;
  if (hasMin) {
    // A bound is first looked up as the name of a parameter read earlier; only when no name
    // matches is it read as a number. The left and right fields mirror the bounds because
    // addComplexParamsAssociatedToIsBetweenParameters copies them into the twin.
    int idx = getParamId(fromStd(cols[3].text), known);
    if (idx >= 0) {
      minIsParam = true;
      minParamIndex = leftParamIndex = idx;
    } else {
      min = readBound(cols[3].text, "min", name, lineNumber);
      if (isParamInRange) leftConstant = min;
    }
  }
  if (hasMax) {
    int idx = getParamId(fromStd(cols[4].text), known);
    if (idx >= 0) {
      maxIsParam = true;
      maxParamIndex = rightParamIndex = idx;
    } else {
      max = readBound(cols[4].text, "max", name, lineNumber);
      if (isParamInRange) rightConstant = max;
    }
  }

  // A paraminrange parameter needs at least one bound that names a parameter. readEstimationFile
  // turns the -1 into a return of 0 at once.
  if (isParamInRange && !minIsParam && !maxIsParam) {
    std::cerr << "\nBoundary parameter for simple parameter \"" << name
              << "\" not defined yet. Impossible to estimate it. Check your est file. \n"
              << std::endl;
    return -1;
  }
  // A bound naming a parameter only works for a paraminrange parameter; on
  // any other the prior would collapse onto its default bound.
  if ((minIsParam || maxIsParam) && !isParamInRange) {
    std::cerr << "Bound of parameter " << name
              << " names another parameter, but only a paraminrange parameter can have such a"
                 " bound, in est file on line "
              << lineNumber << std::endl;
    throw readError(
        "Bound given by a parameter for a parameter that is not paraminrange in est file ");
  }
  // A log-uniform prior needs positive numeric bounds.
  if (distribution == 1 && ((!minIsParam && min <= 0) || (!maxIsParam && max <= 0))) {
    std::cerr << "Bound not above 0 for the log-uniform prior of parameter " << name
              << " in est file on line " << lineNumber << std::endl;
    throw readError("Incorrect bound for a log-uniform prior in est file ");
  }

  // Checked only when both bounds are numbers; bounds that name parameters are resolved at each
  // draw.
  if (hasMax && !minIsParam && !maxIsParam) {
    // A range whose bounds are swapped is most likely a typing error: it is
    // refused rather than guessed.
    if (max < min) {
      std::cerr << "The minimum (" << cols[3].text << ") of parameter " << name
                << " is above its maximum (" << cols[4].text << ") in est file on line "
                << lineNumber << std::endl;
      throw readError("Minimum above maximum in est file ");
    }
    // A whole-number parameter is given the nearest whole number of its
    // draw: with no whole number between the bounds of a range, every
    // value would lie outside them. A fixed value (min = max) is the
    // whole number nearest to it.
    if (isInt && min < max && std::ceil(min) > std::floor(max)) {
      std::cerr << "Parameter " << name << " is a whole number (isInt 1), but no whole number "
                << "lies between its minimum (" << cols[3].text << ") and its maximum ("
                << cols[4].text << ") in est file on line " << lineNumber << std::endl;
      throw readError("No whole number within the bounds of a whole-number parameter in est file ");
    }
    // For logunif the width is in log10 units: min 10 and max 1000 give 2. For unif it is max −
    // min. A parameter whose bound names another parameter keeps 0 here until generateRandomValue
    // sets it.
    drawWidth = distribution == 1 ? std::log10(max) - std::log10(min) : max - min;
  }
  return 1;
}

// Returns 0 for a blank line and 1 on success, and throws on any fault. line is modified: the
// output or hide keyword is cut out of it. params holds the parameters read so far, used to
// resolve names in the equation.
int TParameter::readComplexParameter(my_string& line, MY_TArrayAsVector<TParameter> const& params,
                                     int lineNumber) {
  if (withoutBlanks(toStd(line)).empty()) return 0;

  // The output/hide keyword is cut out of the line before it is split.
  {
    std::string const lower = lowerCase(toStd(line));
    std::size_t p;
    // Positions found in the lower-cased copy match line, since lower-casing keeps the length.
    // Only the first occurrence is cut, 6 or 4 characters long.
    if ((p = lower.find("output")) != std::string::npos) {
      isOutput = true;
      line.remove(static_cast<int>(p), 6);
    } else if ((p = lower.find("hide")) != std::string::npos) {
      isOutput = false;
      line.remove(static_cast<int>(p), 4);
    } else {
      isOutput = true;
    }
  }

  std::string const text = toStd(line);
  std::vector<paramText::Token> const cols = paramText::tokens(text);
  // The first token must be 0 or 1, as on a simple line.
  if (!isZeroOrOne(cols.empty() ? std::string() : cols[0].text, isInt)) {
    std::cerr << "Incorrect value for isInt in parameter definition on line " << lineNumber
              << std::endl;
    throw readError("Incorrect value for isInt in parameter definition file ");
  }
  name = fromStd(cols.size() > 1 ? cols[1].text : std::string());
  // The "=" stands apart: glued to the name or to the equation, the
  // equation would be read as empty or the name would hold it.
  {
    // "RES= TCHANGE" glues "=" to the name. "RES =TCHANGE/1000" makes the third token
    // "=TCHANGE/1000", which holds '=' but is not "=" alone. Both are refused; the message prints
    // the name only up to its '='.
    bool const gluedToName = cols.size() > 1 && cols[1].text.find('=') != std::string::npos;
    bool const gluedToEquation =
        cols.size() > 2 && cols[2].text != "=" && cols[2].text.find('=') != std::string::npos;
    if (gluedToName || gluedToEquation) {
      std::cerr << "The \"=\" of complex parameter "
                << toStd(name).substr(0, toStd(name).find('='))
                << " on line " << lineNumber
                << " needs a blank on each side (as in \"0 RES = TCHANGE/1000\")" << std::endl;
      throw readError("Missing blank around \"=\" of complex parameter ");
    }
  }
  if (cols.size() > 2) {
    // The third token has no '=' at all, so the line is not an assignment.
    if (cols[2].text.find('=') == std::string::npos) {
      std::cerr << "Missing \"=\" assignement of complex parameter on line " << lineNumber
                << std::endl;
      throw readError("Missing \"=\" assignement of complex parameter  ");
    }
    // The equation is everything after the "=" token with blanks removed: "0 RES = TCHANGE / 1000"
    // gives "TCHANGE/1000".
    equation = fromStd(withoutBlanks(text.substr(cols[2].end)));
    // Words beside the equation that name no parameter: operands and
    // operators hold other characters.
    for (std::size_t k = 3; k < cols.size(); ++k)
      if (isLettersOnly(cols[k].text) && getParamId(fromStd(cols[k].text), params) < 0)
        refuseMisspeltKeyword(cols[k].text, kComplexParamKeywords, lineNumber,
                              "on a complex-parameter line");
  } else {
    equation = "";
  }
  isComplex = true;
  // dissectEquation parses the equation against params. Its error on an empty equation passes
  // through unchanged, since there is no equation to quote.
  try {
    dissectEquation(params);
  } catch (TException& e) {
    // The parser says what is wrong; the reader adds where.
    if (equation.len == 0) throw;
    throw readError("Equation " + toStd(equation) + " of complex parameter " + toStd(name) +
                    " on line " + std::to_string(lineNumber) + ": " + toStd(e.message));
  }
  // Checked after dissection: an equation of constants alone, such as "2*3", is refused.
  if (!involvesParameter)
    throw readError("Equation " + toStd(equation) +
                    " does not involve any previously defined parameter. Aborting computations\n");
  return 1;
}

// For paraminrange, the current values of the bound parameters set the range. Their indexes come
// from names read on earlier lines, so a pass through the array in order has already drawn them.
double TParameter::generateRandomValue(GlobalRandom* ranGen, TSampleParameters* sp) {
  if (isParamInRange) {
    double const u = ranGen->uniform();
    // relativePosition keeps u, the place of the value within its range, from 0 to 1.
    relativePosition = u;
    if (minIsParam && minParamIndex >= 0) min = sp->params.data[minParamIndex].value;
    if (maxIsParam && maxParamIndex >= 0) max = sp->params.data[maxParamIndex].value;
    // Bound values 5 (min) and 2 (max) become the range 2 to 5; u = 0.5 then gives 3.5. Indexes
    // and flags swap together so each end keeps its own parameter.
    if (min > max) {
      // The flags travel with the indexes, so that a numeric bound never
      // becomes a reference to parameter -1.
      std::swap(min, max);
      std::swap(minParamIndex, maxParamIndex);
      std::swap(minIsParam, maxIsParam);
    }
    drawWidth = max - min;
    value = min + (max - min) * u;
    return value;
  }
  // A fixed value or a NaN bound yields min without a draw, so the generator is not advanced.
  if (min == max || std::isnan(min) || std::isnan(max)) {
    value = min;
    return value;
  }
  double const u = ranGen->uniform();
  if (distribution == 1) {
    // min 10, max 1000 and u = 0.5 give lo 1 and hi 3, an exponent of 2 and a value of 100:
    // uniform in log10, not in the value.
    double const lo = std::log10(min), hi = std::log10(max);
    value = std::exp((lo + (hi - lo) * u) * kLn10);
  } else {
    // drawWidth comes from readSimpleParameter, so the uniform draw keeps the read-time range.
    value = min + drawWidth * u;
  }
  return value;
}

double TParameter::generateRandomValue(TDemeCollection* demes, TSampleParameters* sp) {
  // Without demes or a generator the current value is returned unchanged.
  if (!demes || !demes->ranGen) return value;
  return generateRandomValue(demes->ranGen, sp);
}

// Takes the bound parameters' current values, then makes the whole range the search range. The
// index test keeps an unresolved bound (-1) from being read. Always returns 1.
int TParameter::updateInBetweenParamBoundaries(TSampleParameters& sp) {
  if (minIsParam && minParamIndex >= 0 && minParamIndex < sp.params.count)
    min = sp.params.data[minParamIndex].value;
  if (maxIsParam && maxParamIndex >= 0 && maxParamIndex < sp.params.count)
    max = sp.params.data[maxParamIndex].value;
  searchMin = min;
  searchMax = max;
  searchWidth = max - min;
  return 1;
}

my_string TParameter::printedValue() const {
  // "%.0f" rounds to the nearest whole number (2.6 prints "3"); other values keep 15 digits after
  // the point in scientific notation.
  return fromStd(printNumber(isInt ? "%.0f" : "%.15e", value));
}

void TParameter::write(std::ostream& os) {
  os << isInt << "\t" << name << "\t";
  if (isComplex) {
    // The complex form prints "=" and the equation; the simple form prints the prior and bounds.
    // Both end with the output or hide keyword.
    os << "=\t" << equation << (isOutput ? "\toutput" : "\thide") << "\t(complex parameter)";
  } else {
    os << (distribution == 1 ? "log10unif" : "unif") << "\t" << min << "\t" << max
       << (isOutput ? "\toutput" : "\thide") << "\t(simple parameter)";
  }
}

std::ostream& operator<<(std::ostream& os, TParameter const& p) {
  if (p.isInt) return os << printNumber("%.0f", p.value);
  // The flags are saved and restored, so std::scientific does not carry over to later output on
  // os; the precision is left as it is.
  std::ios_base::fmtflags const flags = os.flags();
  os << std::scientific << p.value;
  os.flags(flags);
  return os;
}

// -------------------------------------------------------------------- TRules

TRules::TRules() : leftIndex(-1), rightIndex(-1), leftConstant(0), rightConstant(0), op(0) {}

int TRules::read(my_string const& line, int lineNumber,
                 MY_TArrayAsVector<TParameter> const& params) {
  // Blanks are removed first, so "A >= 3" becomes "A>=3".
  std::string const text = withoutBlanks(toStd(line));
  if (text.empty()) return 0;
  std::string const lineText = std::to_string(lineNumber);

  // Two-character comparisons first, so that ">=" is not read as ">".
  static char const* const kOps[4] = {">", ">=", "<", "<="};
  // ">=" and "<=" are searched before ">" and "<": in "A>=3", looking for ">" first would find
  // position 1 and leave "=3" as the right term. The index found is op, which isOkay maps 0 to >,
  // 1 to >=, 2 to < and 3 to <=.
  static int const kSearchOrder[4] = {1, 3, 0, 2};
  std::size_t pos = std::string::npos;
  for (int k : kSearchOrder) {
    pos = text.find(kOps[k]);
    if (pos != std::string::npos) {
      op = k;
      break;
    }
  }
  if (pos == std::string::npos)
    throw readError("Parameter definition rule ill-defined on line " + lineText);
  opText = kOps[op];
  std::string const left = text.substr(0, pos);
  // The right term starts after the whole operator, one or two characters long.
  std::string const right = text.substr(pos + std::string(kOps[op]).size());
  if (left.empty())
    throw readError("Problem reading left term of parameter definition rule listed on line " +
                    lineText);
  if (right.empty())
    throw readError("Problem reading right term of parameter definition rule listed on line " +
                    lineText);
  leftTerm = fromStd(left);
  rightTerm = fromStd(right);
  // Each side is a parameter name or, failing that, a number; a side that is neither fails in
  // toNumber with the message built here.
  leftIndex = getParamId(leftTerm, params);
  if (leftIndex < 0) {
    std::string m =
        "Problem reading left term of parameter definition rule listed on line " + lineText;
    leftConstant = toNumber(left, m.c_str());
  }
  rightIndex = getParamId(rightTerm, params);
  if (rightIndex < 0) {
    std::string m =
        "Problem reading right term of parameter definition rule listed on line " + lineText;
    rightConstant = toNumber(right, m.c_str());
  }
  // A rule between two numbers constrains nothing and is refused.
  if (leftIndex < 0 && rightIndex < 0)
    throw readError("Rule \"" + text + "\" does not contain any previously defined parameter");
  return 1;
}

bool TRules::isOkay(MY_TArrayAsVector<TParameter> const& params) const {
  // An index outside params falls back to the side's constant, which is also the case of a side
  // read as a number.
  double const a =
      leftIndex >= 0 && leftIndex < params.count ? params.data[leftIndex].value : leftConstant;
  double const b =
      rightIndex >= 0 && rightIndex < params.count ? params.data[rightIndex].value : rightConstant;
  switch (op) {
    case 0:
      return a > b;
    case 1:
      return a >= b;
    case 2:
      return a < b;
    case 3:
      return a <= b;
    // An op outside 0 to 3 throws; drawParameterValues catches this and stops.
    default:
      throw readError("No condition defined for current rule ");
  }
}

// --------------------------------------------------------- TSampleParameters

TSampleParameters::TSampleParameters()
    : params(10, 10), numSimpleParams(0), rules(3, 3), rescalingFactor(1.0), pASM(0) {}

// Delegating to the default constructor first sizes both arrays, so the assignment below has
// arrays to copy into.
TSampleParameters::TSampleParameters(TSampleParameters const& other) : TSampleParameters() {
  *this = other;
}

TSampleParameters::~TSampleParameters() = default;

namespace {

// Element-by-element copy of a parameter or rule array into another one.
template <class T>
void copyElements(MY_TArrayAsVector<T>& to, MY_TArrayAsVector<T> const& from) {
  // Grows only when capacity falls short. Slots between the new and old counts are reset to T() so
  // no stale element lies beyond count.
  if (to.lim < from.count) to.ResizeCarefully(from.count);
  for (int i = 0; i < from.count; ++i) to.data[i] = from.data[i];
  for (int i = from.count; i < to.count; ++i) to.data[i] = T();
  to.count = from.count;
}

}  // namespace

TSampleParameters& TSampleParameters::operator=(TSampleParameters const& other) {
  // Only params, numSimpleParams and rules are copied; rescalingFactor and pASM keep this object's
  // values.
  if (this == &other) return *this;
  copyElements(params, other.params);
  numSimpleParams = other.numSimpleParams;
  copyElements(rules, other.rules);
  return *this;
}

int TSampleParameters::appendParameter(TParameter const& p) {
  // Geometric growth: an estimation file of many parameters reads in linear
  // time.
  if (params.count >= params.lim) {
    // Grows by the current count once it exceeds the step, else by the step. With delta 10: a full
    // array of 10 grows to 20, then 20 to 40.
    const int step = params.delta > 0 ? params.delta : 10;
    params.ResizeCarefully(params.count + (params.count > step ? params.count : step));
  }
  int const index = params.count;
  params.data[index] = p;
  // id is set to the index, so each record knows its position in params.
  params.data[index].id = index;
  params.count = index + 1;
  return index;
}

namespace {

// One cleaned line of the estimation file: blanks collapsed, comments cut,
// trailing blanks removed. False at the end of the file when nothing was
// left to read; a last line without a line end is returned like any other.
bool readCleanLine(std::istream& is, my_string& line, int& lineNumber, my_string& raw) {
  // read_line reports whether a line end was met; no end and nothing read means the file is done.
  // raw keeps the line before comments are cut, for commentGluedToEquation.
  if (!is.good()) return false;
  bool const ended = line.read_line(is);
  if (!ended && line.len == 0) return false;
  ++lineNumber;
  raw = line;
  // Repeated separators are collapsed before comments are cut; trailing blanks left by the cut are
  // removed last.
  line.remove_repeated_seperators();
  line.remove_comments();
  line.remove_trailing_blanks();
  return true;
}

// "//" glued to the text before it on a complex-parameter line (as in
// TCHANGE//1000) most likely meant an operator, but starts a comment: said
// beside the error that the cut equation gives.
std::string commentGluedToEquation(std::string const& raw) {
  std::size_t const eq = raw.find('=');
  std::size_t const cut = raw.find("//");
  // Silent when there is no '=' or no "//", when "//" comes before the '=', or when it is the
  // line's first character. That last test also keeps raw[cut - 1] in range.
  if (eq == std::string::npos || cut == std::string::npos || cut < eq || cut == 0) return "";
  char const before = raw[cut - 1];
  // "//" after a blank or right after "=" is taken as a comment written on purpose.
  if (before == ' ' || before == '\t' || before == '=') return "";
  std::size_t end = raw.find_first_of(" \t", cut);
  // For "0 RES = TCHANGE//1000" the word runs from the last blank, tab or '=' before "//" to the
  // next blank: "TCHANGE//1000" is quoted.
  std::size_t begin = raw.find_last_of(" \t=", cut);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return " (\"//\" starts a comment, so the equation \"" +
         raw.substr(begin, end == std::string::npos ? std::string::npos : end - begin) +
         "\" ends before it: a division is written with one \"/\")";
}

}  // namespace

// Returns 1 on success and 0 on any failure, after printing why. The whole file is read into
// memory by readBoundedFile, then read line by line through a section state that header lines
// switch.
int TSampleParameters::readEstimationFile(my_string const& fileName) {
  if (consoleOutput)
    std::cout << "Reading parameter settings file " << fileName << "..."
              << "\n";

  std::string text;
  const FileRead read = readBoundedFile(fileName.str, text);
  if (read == FileRead::CANNOT_OPEN) {
    std::cerr << "Parameter settings file \"" << fileName
              << "\" cannot be found. Aborting procedure." << std::endl;
    return 0;
  }
  if (read != FileRead::OK) {
    std::cerr << fileReadMessage(read, fileName.str) << std::endl;
    return 0;
  }
  std::istringstream is(std::move(text));

  // BEFORE covers lines before any header; like lines in RULES they are read and ignored.
  enum Section { BEFORE, SIMPLE, RULES, COMPLEX } section = BEFORE;
  bool simpleSectionSeen = false;
  my_string line, raw;
  int lineNumber = 0;
  // The line of every parameter read; a twin takes its simple parameter's.
  std::vector<int> lineOfParam;
  // Adds line numbers for parameters appended since the last call, so lineOfParam[k] matches
  // params.data[k]. It must run after each append. A twin points back to an earlier simple
  // parameter and takes that one's line, where its name was written.
  auto noteLines = [&]() {
    for (int k = static_cast<int>(lineOfParam.size()); k < params.count; ++k) {
      int const simple = params.data[k].simpleParamIndex;
      lineOfParam.push_back(simple >= 0 && simple < k ? lineOfParam[simple] : lineNumber);
    }
  };
  // The twins are added before any complex line is read, so equations can use the names of
  // paraminrange parameters, which the twins carry.
  auto startComplexSection = [&]() {
    if (!simpleSectionSeen) {
      std::cerr << "The [COMPLEX PARAMETERS] section on line " << lineNumber
                << " of est file comes before any [PARAMETERS] section: a complex parameter "
                   "is computed from the simple parameters listed under [PARAMETERS] first"
                << std::endl;
      throw readError("Complex parameters before the [PARAMETERS] section in est file ");
    }
    addComplexParamsAssociatedToIsBetweenParameters();
    noteLines();
    section = COMPLEX;
  };
  try {
    while (readCleanLine(is, line, lineNumber, raw)) {
      std::string const text = toStd(line);
      std::size_t const first = text.find_first_not_of(" \t");
      // A line whose first non-blank character is '[' is meant as a header.
      bool const headerLike = first != std::string::npos && text[first] == '[';
      // Header tests look anywhere in the cleaned line, and take the three known headers in this
      // order.
      if (line.contains("[RULES]")) {
        // Rules are not read: the section is skipped wherever it stands.
        std::cout
            << "\nWARNING: The [RULES] section is not supported (or read) since version 2.7.\n"
            << "         All rules defined in this section will be ignored\n"
            << std::endl;
        // The RULES section lasts until the next known header; header-like lines inside it are not
        // checked.
        section = RULES;
        continue;
      }
      if (line.contains("[COMPLEX PARAMETERS]")) {
        // A second complex header is refused here; a [PARAMETERS] after it fails the
        // simpleSectionSeen test.
        if (section == COMPLEX) {
          std::cerr << "A second [COMPLEX PARAMETERS] section header on line " << lineNumber
                    << " of est file" << std::endl;
          throw readError("Section given twice in est file ");
        }
        startComplexSection();
        continue;
      }
      if (line.contains("[PARAMETERS]")) {
        if (simpleSectionSeen) {
          std::cerr << "A second [PARAMETERS] section header on line " << lineNumber
                    << " of est file: the simple parameters are listed in one section, before "
                       "[COMPLEX PARAMETERS]"
                    << std::endl;
          throw readError("Section given twice in est file ");
        }
        simpleSectionSeen = true;
        section = SIMPLE;
        continue;
      }
      // Known headers were handled above, so this catches lines such as "[Parameters]" or
      // "[PARAMETER]".
      if (headerLike && section != RULES) {
        // A misspelt header would be read as a parameter line, or make
        // the lines that follow it unread.
        std::cerr << "\"" << text.substr(first) << "\" on line " << lineNumber
                  << " of est file is no section header: the headers are [PARAMETERS], "
                     "[RULES] and [COMPLEX PARAMETERS], in capitals"
                  << std::endl;
        throw readError("Misspelt section header in est file ");
      }
      switch (section) {
        case BEFORE:
        case RULES:
          break;
        case SIMPLE: {
          TParameter p;
          int const r = p.readSimpleParameter(line, lineNumber, this);
          // The reader has already printed the fault, so no error is thrown.
          if (r < 0) return 0;
          if (r > 0) {
            appendParameter(p);
            // Twins are added only once the simple section is over, so simple parameters fill
            // indexes 0 to numSimpleParams − 1.
            ++numSimpleParams;
            noteLines();
          }
          break;
        }
        case COMPLEX: {
          TParameter p;
          // A copy, because readComplexParameter cuts the keyword out of the line it is given.
          my_string work = line;
          try {
            if (p.readComplexParameter(work, params, lineNumber) > 0) appendParameter(p);
          } catch (TException& e) {
            // The note on a glued "//" is added to the error, which the outer catch prints.
            throw readError(toStd(e.message) + commentGluedToEquation(toStd(raw)));
          }
          noteLines();
          break;
        }
      }
    }
    // Without the header, no line would be read as a parameter at all.
    if (!simpleSectionSeen) {
      std::cerr << "The est file has no [PARAMETERS] section header (a line holding "
                   "[PARAMETERS], in capitals, before the lines of the simple parameters): "
                   "without it no parameter is read"
                << std::endl;
      throw readError("Missing [PARAMETERS] section header in est file ");
    }
  } catch (TException& e) {
    std::cerr << "\nProblem reading the parameter settings file \"" << fileName << "\"\n"
              << "Error message : " << e.message << "\n"
              << "...exiting" << std::endl;
    return 0;
  }
  // Without a complex-parameter section, paraminrange parameters still get
  // their twins, which every later use of the set expects.
  addComplexParamsAssociatedToIsBetweenParameters();
  noteLines();

  if (consoleOutput)
    std::cout << "done reading parameter settings file!"
              << "\n";
  // The checks run in this order; each prints every offending name, and the first one that fails
  // ends the read with 0.
  if (!refuseDuplicateNames(fileName, lineOfParam)) return 0;
  if (!refuseNamesThatNumbersHold(fileName, lineOfParam)) return 0;
  return checkParameterCompatibility(fileName, lineOfParam) ? 1 : 0;
}

// A name made only of digits, '.', '+', '-', 'e' and 'E', such as "E" or "10", is refused.
// Generated isBetweenParam_ names are skipped, since their twins carry the user's names and are
// checked themselves.
bool TSampleParameters::refuseNamesThatNumbersHold(my_string const& fileName,
                                                   std::vector<int> const& lineOfParam) const {
  bool ok = true;
  for (int i = 0; i < params.count; ++i) {
    if (i < numSimpleParams && params.data[i].twinParamIndex >= 0) continue;  // generated name
    my_string const& name = params.data[i].name;
    // An empty name is never reported.
    if (name.len <= 0) continue;
    const std::string text(name.str, static_cast<size_t>(name.len));
    if (text.find_first_not_of("0123456789.+-eE") != std::string::npos) continue;
    std::cerr << "\nERROR: Parameter name \"" << text << "\" on line " << lineOfParam[i]
              << " of estimation file \"" << fileName
              << "\" is made of the characters of a number (digits, a point, a sign, e or E): "
                 "the template would have it replaced inside its numbers (\"1e-7\", a sample "
                 "of 10). Give the parameter a name with another letter."
              << std::endl;
    ok = false;
  }
  return ok;
}

bool TSampleParameters::refuseDuplicateNames(my_string const& fileName,
                                             std::vector<int> const& lineOfParam) const {
  bool ok = true;
  for (int i = 0; i < params.count; ++i) {
    if (i < numSimpleParams && params.data[i].twinParamIndex >= 0) continue;  // generated name
    // Each pair is compared once, earlier index first, so both lines appear in the message in file
    // order.
    for (int j = 0; j < i; ++j) {
      if (j < numSimpleParams && params.data[j].twinParamIndex >= 0) continue;
      if (params.data[i].name != params.data[j].name) continue;
      std::cerr << "\nERROR: Parameter " << params.data[i].name
                << " is defined twice in estimation file \"" << fileName << "\", on lines "
                << lineOfParam[j] << " and " << lineOfParam[i] << std::endl;
      ok = false;
    }
  }
  return ok;
}

// A paraminrange parameter at index 2 named "T1" is renamed "isBetweenParam_2" and hidden. A twin
// named "T1", with the equation "%compBetween%", is appended and takes over output; it copies the
// bounds as parameter indexes or constants and points back by simpleParamIndex.
void TSampleParameters::addComplexParamsAssociatedToIsBetweenParameters() {
  for (int i = 0; i < numSimpleParams; ++i) {
    if (!params.data[i].isParamInRange || params.data[i].twinParamIndex >= 0) continue;
    TParameter twin;
    {
      TParameter& s = params.data[i];
      twin.name = s.name;
      s.name = fromStd("isBetweenParam_" + std::to_string(i));
      twin.isInt = s.isInt;
      twin.isComplex = true;
      twin.isOutput = s.isOutput;
      s.isOutput = false;
      twin.equation = "%compBetween%";
      if (s.minIsParam)
        twin.leftParamIndex = s.minParamIndex;
      else
        twin.leftConstant = s.leftConstant;
      if (s.maxIsParam)
        twin.rightParamIndex = s.maxParamIndex;
      else
        twin.rightConstant = s.rightConstant;
      twin.simpleParamIndex = i;
    }
    // appendParameter may reallocate params.data, so the reference s is closed in the block above
    // and index i is looked up again.
    int const index = appendParameter(twin);  // may move the array
    params.data[i].twinParamIndex = index;
  }
}

// Names where one holds the other, as "T" and "T1", are refused. Exact duplicates were refused
// earlier. Twins are compared under the user's names.
bool TSampleParameters::checkParameterCompatibility(my_string const& fileName,
                                                    std::vector<int> const& lineOfParam) {
  // The generated names of paraminrange parameters ("isBetweenParam_N") are
  // not the user's: their names are carried by the twins, which are checked.
  auto generated = [&](int k) {
    return k < numSimpleParams && params.data[k].isParamInRange &&
           params.data[k].twinParamIndex >= 0;
  };
  bool ok = true;
  for (int i = 0; i < params.count; ++i) {
    if (generated(i)) continue;
    for (int j = 0; j < i; ++j) {
      if (generated(j)) continue;
      my_string const& a = params.data[i].name;
      my_string const& b = params.data[j].name;
      // A pair is reported once, with both lines, in file order.
      if (a.contains(b) || b.contains(a)) {
        std::cerr << "\nERROR: Parameters " << a << " and " << b << " are incompatible\n"
                  << "\tas one is a subset of the other, which can lead to errors during parameter"
                     " estimations\n"
                  << "\tPlease rename one of them in the est file \"" << fileName
                  << "\" (lines " << lineOfParam[j] << " and " << lineOfParam[i]
                  << ") and in the tpl file" << std::endl;
        ok = false;
      }
    }
  }
  return ok;
}

bool TSampleParameters::drawParameterValues(TDemeCollection* demes) {
  return drawParameterValues(demes ? demes->ranGen : nullptr);
}

// Up to 100 passes. Each pass draws the simple parameters and computes the complex ones in array
// order, so each equation uses values from the same pass. With no rules the first pass is kept;
// otherwise a pass is kept only if every rule holds.
bool TSampleParameters::drawParameterValues(GlobalRandom* ranGen) {
  if (!ranGen) {
    std::cerr << "No random generator to draw parameter values from" << std::endl;
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (int i = 0; i < params.count; ++i) {
      TParameter& p = params.data[i];
      if (!p.isComplex)
        p.generateRandomValue(ranGen, this);
      else if (p.equation.len > 0)
        p.calcEquation(params, nullptr);
      else
        std::cerr << "Equation for parameter " << p.name << " is empty " << std::endl;
      // A division by zero in an equation ends the draw at once, whatever the rules.
      if (p.isComplex && p.divisionByZero) return false;
    }
    if (rules.count == 0) return true;
    bool obeyed = true;
    try {
      // Stops at the first rule that fails.
      for (int r = 0; r < rules.count && obeyed; ++r) obeyed = rules.data[r].isOkay(params);
    } catch (TException&) {
      std::cerr << "A rule cannot be obeyed, exiting" << std::endl;
      return false;
    }
    if (obeyed) return true;
  }
  std::cerr << "Impossible to obey rules after 100 attempts,  stopping computations" << std::endl;
  return false;
}

// Recomputes every parameter from numSimpleParams on, twins included, with demes passed to
// calcEquation. A division by zero makes the result false, but the later parameters are still
// computed.
bool TSampleParameters::computeComplexParameters(TDemeCollection* demes) {
  bool ok = true;
  for (int i = numSimpleParams; i < params.count; ++i) {
    TParameter& p = params.data[i];
    if (p.equation.len == 0) {
      std::cerr << "Equation for parameter " << p.name << " is empty " << std::endl;
    } else if (p.isComplex) {
      p.calcEquation(params, demes);
      if (p.divisionByZero) ok = false;
    } else {
      std::cerr << "Equation cannot be computed for the simple parameter " << p.name << std::endl;
    }
  }
  return ok;
}

void TSampleParameters::defineSearchRangesBoundariesAccordingToRules() {
  // Rules are never read, so there is nothing to narrow.
}

// A logunif range of 10 to 1000 with factor 0.5 gives a width of 1 in log10 units. Other
// parameters scale drawWidth, which for a bound naming a parameter stays 0 until a draw sets it.
void TSampleParameters::setInitialParameterRanges(double const& factor) {
  for (int i = 0; i < params.count; ++i) {
    TParameter& p = params.data[i];
    if (p.distribution == 1)
      p.searchWidth = (std::log10(p.max) - std::log10(p.min)) * factor;
    else
      p.searchWidth = p.drawWidth * factor;
  }
}

void TSampleParameters::resetParamValues(TSampleParameters const& other) {
  // Copies values by position, up to the shorter array; bounds and names are left as they are.
  for (int i = 0; i < params.count && i < other.params.count; ++i)
    params.data[i].value = other.params.data[i].value;
}

// Mean over the simple parameters of |v − w| divided by their mean. v = 2 and w = 4 give 2 / 3.
// Pairs with mean 0 are skipped; with no terms the result is 0.
double TSampleParameters::relativeDifference(TSampleParameters const& other) const {
  double sum = 0;
  int terms = 0;
  for (int i = 0; i < numSimpleParams && i < other.params.count; ++i) {
    double const v = params.data[i].value, w = other.params.data[i].value;
    double const mean = (v + w) / 2;
    if (mean == 0) continue;
    sum += std::fabs(v - w) / mean;
    ++terms;
  }
  return terms ? sum / terms : 0;
}

// ------------------------------------------------------------------ writers

void TSampleParameters::write(std::ostream& os) {
  if (params.count == 0) {
    os << "No parameters defined\n";
    return;
  }
  os << "[PARAMETERS]\n";
  for (int i = 0; i < params.count; ++i) {
    // Parameters are numbered from 1.
    os << "Par. " << (i + 1) << ":\t";
    params.data[i].write(os);
    os << "\n";
  }
}

void TSampleParameters::writeOneValue(std::ostream& os, TParameter const& p) {
  if (p.isInt) {
    // Whole numbers are rounded to the nearest integer, not cut.
    os << printNumber("%.0f", p.value);
    return;
  }
  double const v = p.value;
  // Values above 10000 or below 0.001 take scientific notation with 5 decimals, negatives and NaN
  // included, since !(v >= 0.001) holds for them. Others take fixed notation with 7. The stream
  // keeps that notation afterwards.
  if (v > 10000 || !(v >= 0.001))
    os << std::scientific << std::setprecision(5) << v;
  else
    os << std::fixed << std::setprecision(7) << v;
}

void TSampleParameters::writeParameters(int index, std::ostream& os, bool header,
                                        bool withLikelihoods) {
  // A negative index writes no leading column; the header row writes "Param#" there.
  if (index >= 0) {
    if (header)
      os << "Param#\t";
    else
      os << index << "\t";
  }
  bool first = true;
  for (int i = 0; i < params.count; ++i) {
    TParameter const& p = params.data[i];
    // Only parameters marked output appear, so header and value rows skip the same ones.
    if (!p.isOutput) continue;
    if (!first) os << "\t";
    first = false;
    if (header)
      os << p.name;
    else
      writeOneValue(os, p);
  }
  // Both settings are read once, so that for the same settings a header row and a value row have
  // the same columns.
  bool const asmOn = TSimSettings::ASM, reference = TSimSettings::isReferenceParameters;
  if (header) {
    if (asmOn) os << "\tp(ASM)";
    if (reference) os << "\tRescaling_Factor";
    // Only the header names the likelihood columns; their values are not written here.
    if (withLikelihoods)
      os << "\tMaxEstLhood"
         << "\tMaxObsLhood";
  } else {
    if (asmOn) os << "\t" << pASM;
    if (reference) os << "\t" << rescalingFactor;
  }
}

// Writes every parameter, hidden ones and isBetweenParam_ names included. There is no index column
// or Rescaling_Factor column.
void TSampleParameters::writeAllParameters(std::ostream& os, bool header, bool withLikelihoods) {
  bool first = true;
  for (int i = 0; i < params.count; ++i) {
    TParameter const& p = params.data[i];
    if (!first) os << "\t";
    first = false;
    if (header)
      os << p.name;
    else
      writeOneValue(os, p);
  }
  if (header) {
    if (TSimSettings::ASM) os << "\tp(ASM)";
    if (withLikelihoods)
      os << "\tMaxEstLhood"
         << "\tMaxObsLhood";
  } else if (TSimSettings::ASM) {
    os << "\t" << pASM;
  }
}

namespace {

// A value of the parameter-values file: fixed notation with 10 decimals, but
// values so small that 10 decimals would lose their digits are written in
// scientific notation with 10 significant digits.
void writeFileValue(std::ostream& os, double v, bool isInt) {
  // 5e-5 is written as 5.000000000e-05, 10 significant digits; 0.5 as 0.5000000000. Zero stays in
  // fixed notation.
  if (isInt)
    os << printNumber("%.0f", v);
  else if (v != 0 && std::fabs(v) < 1e-4)
    os << std::scientific << std::setprecision(9) << v;
  else
    os << std::fixed << std::setprecision(10) << v;
}

}  // namespace

// Writes one column per simple parameter. A paraminrange parameter is written through its twin, so
// the column has the user's name and the twin's value.
void TSampleParameters::writeAllSimpleParameters(std::ostream& os, bool header) {
  for (int i = 0; i < numSimpleParams; ++i) {
    TParameter const* p = &params.data[i];
    if (p->isParamInRange && p->twinParamIndex >= 0 && p->twinParamIndex < params.count)
      p = &params.data[p->twinParamIndex];
    if (i > 0) os << "\t";
    if (header)
      os << p->name;
    else
      writeFileValue(os, p->value, p->isInt != 0);
  }
  if (TSimSettings::ASM) {
    if (header) {
      os << "\tp(ASM)";
    } else {
      os << "\t";
      writeFileValue(os, pASM, false);
    }
  }
}

// -------------------------------------------------------------- TParamValues

TParamValues::TParamValues(int numValues) : values(numValues > 0 ? numValues : 0, 10) {
  // A negative count gives an empty array; otherwise count is set at once, so every slot can be
  // read.
  values.count = numValues > 0 ? numValues : 0;
}

TParamValues::TParamValues(MY_TArrayAsVector<TParameter> const& params) : values(params.count, 10) {
  // Each value is kept as the text printedValue gives, in the order of params.
  for (int i = 0; i < params.count; ++i) values.data[i] = params.data[i].printedValue();
  values.count = params.count;
}

// Starts from an empty array, then takes other's values by array assignment.
TParamValues::TParamValues(TParamValues const& other) : values(0, 10) { values = other.values; }

TParamValues& TParamValues::operator=(TParamValues const& other) {
  if (this != &other) values = other.values;
  return *this;
}

void TParamValues::setValue(int i, my_string const& text) {
  // A negative index is ignored.
  if (i < 0) return;
  if (i >= values.lim) {
    const int step = values.delta > 0 ? values.delta : 10;
    // Grows past i: with delta 10, i = 25 gives a capacity of 25 + 1 + 25 = 51.
    values.Resize(i + 1 + (i > step ? i : step));
  }
  values.data[i] = text;
  // count reaches i + 1, so a write past the end takes in any slots skipped in between.
  if (i >= values.count) values.count = i + 1;
}

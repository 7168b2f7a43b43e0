// Template mode: names substituted into a template file, value sets drawn
// from the priors of an estimation file or read from definition and
// parameter-values files, and the parameter files written from them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/inputText.h"
#include "core/outputFile.h"
#include "core/public.h"
#include "settings/parFileKeywords.h"
#include "settings/simSettings.h"

namespace {

// Leading number of a text; a text that is not a number reads as 0.
double readNumber(char const* text) { return std::strtod(text, nullptr); }

// Whether the whole text is one number.
bool isNumberText(char const* text) {
  char* end = nullptr;
  std::strtod(text, &end);
  return *text != '\0' && end != text && *end == '\0';
}

bool readWholeFile(char const* name, std::string& text) {
  const FileRead r = readBoundedFile(name, text);
  if (r != FileRead::OK && r != FileRead::CANNOT_OPEN)
    std::cerr << fileReadMessage(r, name) << std::endl;
  return r == FileRead::OK;
}

// Writes the text; a failure is reported by the output file.
bool writeWholeFile(char const* name, std::string const& text) { return writeTextFile(name, text); }

bool writeFileWhole(char const* name, std::string const& text) {
  // Renamed over the target once whole: another run writing the same name
  // replaces the file at once, never mixes its text into this one, and a
  // run killed half-way leaves only its own part file.
  return replaceFileWhole(name, text);
}

// Name under which a parameter is known in template, definition and
// parameter-values files: a paraminrange parameter under the name of its
// isBetween twin, which is the name written in the estimation file.
my_string fileNameOfParameter(MY_TArrayAsVector<TParameter> const& params, int k) {
  TParameter const& p = params.data[k];
  if (p.isParamInRange && p.twinParamIndex >= 0 && p.twinParamIndex < params.count)
    return params.data[p.twinParamIndex].name;
  return p.name;
}

// Position of a paraminrange parameter's value between its two boundaries,
// measured from the lower one whichever boundary parameter holds it: the twin
// puts the value back from the lower boundary.
double relativePositionBetween(TParameter const& p) {
  double lo = p.min < p.max ? p.min : p.max;
  double hi = p.min < p.max ? p.max : p.min;
  return (p.value - lo) / (hi - lo);
}

// Relative positions of the paraminrange parameters between their current
// boundaries, from the values of the simple parameters. Fails with the name of
// the first parameter whose value lies outside its range.
bool setRelativePositions(TSampleParameters& sp, my_string& badName) {
  for (int j = 0; j < sp.numSimpleParams && j < sp.params.count; ++j) {
    TParameter& p = sp.params.data[j];
    if (!p.isParamInRange) continue;
    p.updateInBetweenParamBoundaries(sp);
    if (p.min != p.max) {
      double pos = relativePositionBetween(p);
      if (pos < 0.0 || pos > 1.0) {
        badName = fileNameOfParameter(sp.params, j);
        return false;
      }
      p.relativePosition = pos;
    } else {
      p.relativePosition = 1.0;
    }
  }
  return true;
}

// The value texts of the simple parameters become their values; then the
// relative positions and the complex parameters follow. Fails with the name
// of a value outside its range, or with no name when an equation divided by
// 0 (said by the equation).
bool putSimpleValues(TSampleParameters& sp, TParamValues const& set, TDemeCollection* demes,
                     my_string& badName) {
  for (int j = 0; j < sp.numSimpleParams && j < sp.params.count; ++j) {
    char const* text = j < set.values.count ? set.values.data[j].str : "";
    sp.params.data[j].value = readNumber(text);
  }
  if (!setRelativePositions(sp, badName)) return false;
  badName = my_string();
  return sp.computeComplexParameters(demes);
}

// A full list grows by at least its size on the next append, so that a
// file of many rows is read in linear time.
template <class List>
void growGeometrically(List& list) {
  if (list.count >= list.lim && list.delta < list.count) list.delta = list.count;
}

bool isAbsolutePath(my_string const& name) { return name.len > 0 && name.str[0] == '/'; }

my_string absolutePath(my_string const& name) {
  if (isAbsolutePath(name)) return name;
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return name;
    buf.resize(buf.size() * 2);
  }
  my_string path(buf.data());
  path += "/";
  path += name;
  return path;
}

}  // namespace

// --- Names and value sets ------------------------------------------------------

void TSimSettings::appendParamName(my_string const& name) {
  // Geometric growth: a header of many names is read in linear time.
  if (paramNames.count >= paramNames.lim) {
    const int step = paramNames.delta > 0 ? paramNames.delta : 1;
    paramNames.Resize(paramNames.count + std::max(step, paramNames.count));
  }
  paramNames.data[paramNames.count] = name;
  ++paramNames.count;
}

int TSimSettings::readEstimationFile(my_string const& fileName) {
  if (!sampleParameters.readEstimationFile(fileName)) return 0;
  sampleParameters.defineSearchRangesBoundariesAccordingToRules();
  for (int k = 0; k < sampleParameters.params.count; ++k) {
    appendParamName(fileNameOfParameter(sampleParameters.params, k));
    ++numParamNames;
  }
  paramValueSets.Reallocate(numParamValueSets > 0 ? numParamValueSets : 0);
  paramValueSets.ownsItems = 1;
  return 1;
}

bool TSimSettings::drawParametersFromDistributions() {
  if (numParamNames == 0) return false;
  if (!sampleParameters.drawParameterValues(demes.ranGen)) return false;
  paramValueSets.Add(new TParamValues(sampleParameters.params));
  return true;
}

bool TSimSettings::readParametersFromFile() { return readInitValues(); }

bool TSimSettings::readInitValues() {
  std::string text;
  const FileRead r = readBoundedFile(initValuesFileName.str, text);
  if (r != FileRead::OK) {
    if (r != FileRead::CANNOT_OPEN) std::cerr << fileReadMessage(r, initValuesFileName.str) << "\n";
    if (initValuesRequired)
      std::cerr << "Unable to read initial parameter values in file " << initValuesFileName
                << ": the file cannot be opened\n";
    else
      std::cerr << "Unable to read initial parameter values in file " << initValuesFileName
                << ". Using random initial parameter values instead ...\n";
    return false;
  }
  // The names, then the values: the first two lines that hold words, which
  // blanks or tabs separate, however many.
  TInputLines lines(std::move(text));
  std::vector<std::string> names, values;
  lines.nextWords(names);
  const bool valuesGiven = lines.nextWords(values);
  const long valuesLine = valuesGiven ? lines.lineNumber() : lines.lineNumber() + 1;

  MY_TArrayAsVector<TParameter>& params = sampleParameters.params;
  int numSimple = sampleParameters.numSimpleParams;

  for (int j = 0; j < numSimple; ++j) {
    std::string token = j < static_cast<int>(names.size()) ? names[j] : std::string();
    char const* expected = j < paramNames.count ? paramNames.data[j].str : "";
    if (token != expected) {
      std::cerr << "List of parameters in .est file does not match that in initial parameter "
                   "values file ("
                << initValuesFileName << ")\n"
                << "Parameter #" << (j + 1) << " in est file is " << expected;
      if (token.empty() && initValuesRequired)
        std::cerr << ", but the pv file names no parameter in its place\n";
      else
        std::cerr << ", but that in pv file is " << token << "\n";
      return false;
    }
  }
  bool withASM = ASM && std::find(names.begin(), names.end(), "p(ASM)") != names.end();

  for (int j = 0; j < numSimple && j < params.count; ++j) {
    char const* text = j < static_cast<int>(values.size()) ? values[j].c_str() : "";
    TParameter& p = params.data[j];
    if (initValuesRequired && !isNumberText(text)) {
      std::cerr << "The parameter-values file " << initValuesFileName << " gives "
                << (*text ? std::string("\"") + text + "\", not a number," : std::string("no value"))
                << " for parameter " << fileNameOfParameter(params, j) << " on its line " << valuesLine
                << "\n";
      return false;
    }
    p.value = readNumber(text);
    // "nan" and "inf" are read as numbers but are values of no parameter.
    if (!std::isfinite(p.value)) {
      std::cerr << "The parameter-values file " << initValuesFileName << " gives \"" << text
                << "\", not a finite number, for parameter " << fileNameOfParameter(params, j)
                << " on its line 2\n";
      return false;
    }
    // A whole-number parameter given a fraction would be rounded to another
    // value than the one written.
    if (p.isInt && p.value != std::floor(p.value)) {
      std::cerr << "The parameter-values file " << initValuesFileName << " gives " << text
                << " for parameter " << fileNameOfParameter(params, j)
                << " on its line 2, but the parameter is a whole number (isInt 1 in the est "
                   "file)\n";
      return false;
    }
    if (!p.isParamInRange) {
      // A value outside its range would start the estimation outside the
      // interval it searches. An estimate may lie above the maximum of a
      // parameter that is not bounded (its search goes on past it), so
      // only a bounded one is held to its maximum.
      if (!(p.value >= p.min) || (p.isBounded && !(p.value <= p.max))) {
        std::cerr << "Parameter " << fileNameOfParameter(params, j)
                  << " has a value that is outside the range of values defined in est file\n"
                  << "Check .pv and .est files \n"
                  << std::endl;
        return false;
      }
      continue;
    }
    p.updateInBetweenParamBoundaries(sampleParameters);
    if (p.min != p.max) {
      p.relativePosition = relativePositionBetween(p);
      if (p.relativePosition < 0.0 || p.relativePosition > 1.0) {
        std::cerr << "Parameter " << fileNameOfParameter(params, j)
                  << " has a value that is outside the range of values defined in est file\n"
                  << "Check .pv and .est files \n"
                  << std::endl;
        return false;
      }
    } else {
      p.relativePosition = 1.0;
    }
  }
  if (withASM) {
    char const* text = numSimple < static_cast<int>(values.size()) ? values[numSimple].c_str() : "";
    sampleParameters.pASM = readNumber(text);
    pASM = sampleParameters.pASM;
  }
  if (!sampleParameters.computeComplexParameters(&demes)) return false;
  paramValueSets.Add(new TParamValues(params));
  return true;
}

bool TSimSettings::readDefinitionFile(my_string const& defFileName, my_string const& tplFile,
                                      bool const& simpleValuesOnly) {
  paramNames.count = 0;
  std::string text;
  const FileRead r = readBoundedFile(defFileName.str, text);
  if (r != FileRead::OK) {
    if (r != FileRead::CANNOT_OPEN) std::cerr << fileReadMessage(r, defFileName.str) << std::endl;
    return false;
  }
  // The header is the first line that holds words; lines of comments or
  // blanks before it are skipped, as between the rows.
  TInputLines in(std::move(text));
  std::vector<std::string> header;
  in.nextWords(header);
  if (!headerNamesEachParameterOnce(header, defFileName, in.lineNumber())) return false;
  const int room = static_cast<int>(header.size()) + sampleParameters.params.count;
  if (paramNames.lim < room) paramNames.Resize(room);
  for (std::string const& name : header) appendParamName(my_string(name.c_str()));

  if (simpleValuesOnly && !simpleValuesHeaderMatches(defFileName)) return false;

  // The rows are value sets 0, 1, ...: start from an empty list.
  paramValueSets.deleteArray();
  paramValueSets.ownsItems = 1;
  // Rows of the plain form hold the values of the header's names only; the
  // complex parameters' names appended below are not substituted from them.
  const int numSimple = sampleParameters.numSimpleParams;
  MY_TArrayAsVector<TParameter> const& params = sampleParameters.params;
  int const numHeaderNames = paramNames.count;
  if (paramNames.count == numSimple) {
    for (int k = numSimple; k < params.count; ++k) appendParamName(params.data[k].name);
  }

  TSampleParameters copy;
  if (simpleValuesOnly) copy = sampleParameters;
  numParamNames = simpleValuesOnly ? copy.params.count : numHeaderNames;
  numParamValueSets = 0;
  // Every row is checked against the template before the first one runs.
  std::string tplUsed;
  if (tplFile.len > 0 && readBoundedFile(tplFile.str, tplUsed) != FileRead::OK) tplUsed.clear();
  if (!readDefinitionRows(in, defFileName, simpleValuesOnly, copy, tplUsed, tplFile)) return false;

  if (simpleValuesOnly) sampleParameters = copy;
  defFileSimpleValues = simpleValuesOnly;
  if (consoleOutput) echoDefinitionFile(copy);
  return true;
}

bool TSimSettings::simpleValuesHeaderMatches(my_string const& defFileName) const {
  // The rows hold the simple parameters of the estimation file, in its
  // order: refuse a header that names others, or the values would be taken
  // for the wrong parameters.
  const int numSimple = sampleParameters.numSimpleParams;
  if (paramNames.count != numSimple) {
    std::cerr << "Definition file \"" << defFileName << "\" lists " << paramNames.count
              << " parameters on its first line, but the estimation file defines " << numSimple
              << " simple parameters" << std::endl;
    return false;
  }
  for (int j = 0; j < numSimple; ++j) {
    my_string expected = fileNameOfParameter(sampleParameters.params, j);
    if (paramNames.data[j] != expected) {
      std::cerr << "List of parameters in .est file does not match that in definition file ("
                << defFileName << ")\n"
                << "Parameter #" << (j + 1) << " in est file is " << expected
                << ", but that in def file is " << paramNames.data[j] << std::endl;
      return false;
    }
  }
  return true;
}

bool TSimSettings::headerNamesEachParameterOnce(std::vector<std::string> const& header,
                                                my_string const& defFileName, long line) const {
  // A name given twice would take the value of one of its columns and drop
  // the other: which one the user meant is unknown.
  std::unordered_map<std::string, std::size_t> firstAt;
  firstAt.reserve(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) {
    const auto placed = firstAt.emplace(header[i], i);
    if (placed.second) continue;
    std::cerr << "\nERROR: Parameter " << header[i] << " is named twice in definition file \""
              << defFileName << "\", line " << line << " (names " << (placed.first->second + 1)
              << " and " << (i + 1) << "): each column of values belongs to one parameter"
              << std::endl;
    return false;
  }
  return true;
}

bool TSimSettings::readDefinitionRows(TInputLines& in, my_string const& defFileName,
                                      bool simpleValuesOnly, TSampleParameters& copy,
                                      std::string const& tplUsed, my_string const& tplFile) {
  const int numSimple = sampleParameters.numSimpleParams;
  std::vector<std::string> tokens;
  while (in.nextWords(tokens)) {
    const long lineNumber = in.lineNumber();
    // A value past the names of the first line belongs to no parameter: the
    // row is most likely shifted or holds a stray word.
    const int numNamed = simpleValuesOnly ? numSimple : numParamNames;
    if (static_cast<int>(tokens.size()) > numNamed) {
      std::cerr << "Definition file \"" << defFileName << "\", line " << lineNumber << ": "
                << tokens.size() << " values for the " << numNamed
                << " names of its first line" << std::endl;
      paramValueSets.deleteArray();
      numParamValueSets = 0;
      return false;
    }
    TParamValues* set = new TParamValues(numParamNames);
    if (!simpleValuesOnly) {
      for (int k = 0; k < numParamNames; ++k)
        set->setValue(k, my_string(k < static_cast<int>(tokens.size()) ? tokens[k].c_str() : ""));
    } else {
      for (int j = 0; j < numSimple; ++j)
        set->setValue(j, my_string(j < static_cast<int>(tokens.size()) ? tokens[j].c_str() : ""));
      my_string badName;
      if (!putSimpleValues(copy, *set, &demes, badName)) {
        if (badName.len > 0)
          std::cerr << "Parameter " << badName << " on line " << lineNumber
                    << " of definition file \"" << defFileName
                    << "\" has a value that is outside the range of values defined in est file"
                    << std::endl;
        else
          std::cerr << "The values on line " << lineNumber << " of definition file \""
                    << defFileName << "\" make an equation divide by zero" << std::endl;
        delete set;
        paramValueSets.deleteArray();
        numParamValueSets = 0;
        return false;
      }
      for (int k = numSimple; k < copy.params.count; ++k)
        set->setValue(k, copy.params.data[k].printedValue());
    }
    const std::string where = "Parameter set #" + std::to_string(numParamValueSets + 1) +
                              " (line " + std::to_string(lineNumber) + " of the definition file \"" +
                              defFileName.str + "\")";
    if (!tplUsed.empty() && !everyUsedNameHasAValue(tplUsed, tplFile, *set, where)) {
      delete set;
      paramValueSets.deleteArray();
      numParamValueSets = 0;
      return false;
    }
    growGeometrically(paramValueSets);
    paramValueSets.Add(set);
    ++numParamValueSets;
  }
  // Each row is one iteration: without rows the run would do nothing.
  if (numParamValueSets == 0) {
    std::cerr << "Definition file \"" << defFileName
              << "\" holds no parameter set: below its first line of names, each line is the "
                 "values of one iteration"
              << std::endl;
    return false;
  }
  return true;
}

void TSimSettings::echoDefinitionFile(TSampleParameters& copy) const {
  std::cout << "\n\nDefinition file contains...\n";
  for (int k = 0; k < numParamNames && k < paramNames.count; ++k)
    std::cout << paramNames.data[k] << "\t";
  std::cout << "\n";
  for (int i = 0; i < paramValueSets.count; ++i) {
    TParamValues const* set = paramValueSets.data[i];
    for (int k = 0; set && k < numParamNames && k < set->values.count; ++k)
      std::cout << set->values.data[k] << "\t";
    std::cout << "\n";
  }
  std::cout << "\n";
  copy.write(std::cout);
}

bool TSimSettings::setParameterValuesFromValueSet(int index) {
  if (index < 0 || index >= paramValueSets.count || paramValueSets.data[index] == nullptr)
    return false;
  my_string badName;
  if (!putSimpleValues(sampleParameters, *paramValueSets.data[index], &demes, badName)) {
    if (badName.len > 0)
      std::cerr << "Parameter " << badName
                << " has a value that is outside the range of values defined in est file"
                << std::endl;
    return false;
  }
  return true;
}

void TSimSettings::scanTplFile(char const* fileName) {
  std::istringstream in;
  if (!readBoundedStream(fileName, in)) return;
  my_string name(fileName);
  tplFilePath = absolutePath(name);
  tplFilePathOf = name;
  std::string line;
  while (std::getline(in, line)) {
    // Only what the parameter-file reader reads counts: comments are cut.
    if (withoutComment(line).find("FREQ") != std::string::npos) {
      TDemeCollection::isFreqDataType = true;
      return;
    }
  }
}

// --- Parameter names and the reader's keywords ----------------------------

namespace {

// What the parameter-file reader reads of a template line: comments ("//"
// or "#" to the end of the line) are cut.
std::string readPartOfLine(std::string const& line) { return withoutComment(line); }

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether an occurrence of `name` in `line` overlaps [from, to) without
// holding all of it: substituting it would cut the keyword there.
bool nameCutsKeyword(std::string const& line, std::string const& name, size_t from, size_t to) {
  for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
    const size_t end = at + name.size();
    const bool overlaps = at < to && end > from;
    const bool holdsAll = at <= from && end >= to;
    if (overlaps && !holdsAll) return true;
  }
  return false;
}

}  // namespace

bool TSimSettings::checkNamesLeaveKeywordsWhole(char const* fileName) const {
  std::string text;
  if (!readWholeFile(fileName, text)) return true;  // reported where it is read
  std::istringstream lines(text);
  std::string line;
  for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
    const std::string read = readPartOfLine(line);
    const std::string lower = lowerCase(read);
    for (TParFileKeyword const& keyword : PAR_FILE_KEYWORDS) {
      const std::string word = keyword.text;
      std::string const& where = keyword.anyCase ? lower : read;
      for (size_t at = where.find(word); at != std::string::npos; at = where.find(word, at + 1))
        for (int k = 0; k < numParamNames && k < paramNames.count; ++k) {
          const std::string name = paramNames.data[k].str ? paramNames.data[k].str : "";
          if (name.empty() || !nameCutsKeyword(read, name, at, at + word.size())) continue;
          std::cerr << "Template file \"" << fileName << "\", line " << lineNumber
                    << ": the parameter name " << name << " occurs inside the keyword "
                    << read.substr(at, word.size())
                    << ", which substituting its value would break; rename the parameter. "
                       "Aborting computations"
                    << std::endl;
          return false;
        }
    }
  }
  return true;
}

// --- Substitution ------------------------------------------------------------------

std::string TSimSettings::substituteParamValues(std::string const& text,
                                                MY_TArrayAsVector<my_string> const& names,
                                                TParamValues const& values, int n) {
  if (n > names.count) n = names.count;
  if (n > values.values.count) n = values.values.count;
  // The text as pieces of the template and of inserted values; only the
  // template's own pieces are searched for names.
  struct Piece {
    std::string text;
    bool inserted;
  };
  std::vector<Piece> pieces;
  pieces.push_back({text, false});
  std::vector<Piece> next;
  for (int k = n - 1; k >= 0; --k) {
    my_string const& name = names.data[k];
    if (name.len <= 0) continue;
    size_t nameLen = static_cast<size_t>(name.len);
    std::string value(values.values.data[k].str, static_cast<size_t>(values.values.data[k].len));
    next.clear();
    for (Piece& p : pieces) {
      if (p.inserted) {
        next.push_back(std::move(p));
        continue;
      }
      size_t start = 0, pos;
      while ((pos = p.text.find(name.str, start, nameLen)) != std::string::npos) {
        if (pos > start) next.push_back({p.text.substr(start, pos - start), false});
        next.push_back({value, true});
        start = pos + nameLen;
      }
      if (start == 0)
        next.push_back(std::move(p));
      else if (start < p.text.size())
        next.push_back({p.text.substr(start), false});
    }
    pieces.swap(next);
  }
  std::string result;
  size_t total = 0;
  for (Piece const& p : pieces) total += p.text.size();
  result.reserve(total);
  for (Piece const& p : pieces) result += p.text;
  return result;
}

// --- Files written from the template ---------------------------------------------

bool TSimSettings::everyUsedNameHasAValue(std::string const& text, my_string const& tplFile,
                                          TParamValues const& set, std::string const& where) const {
  for (int k = 0; k < numParamNames && k < paramNames.count; ++k) {
    my_string const& name = paramNames.data[k];
    if (name.len <= 0) continue;
    const bool hasValue = k < set.values.count && set.values.data[k].len > 0;
    if (hasValue || text.find(name.str, 0, static_cast<size_t>(name.len)) == std::string::npos)
      continue;
    std::cerr << where << " gives no value for parameter \"" << name
              << "\", which the template \"" << tplFile << "\" uses. Exiting program." << std::endl;
    return false;
  }
  return true;
}

my_string TSimSettings::templatePathFromOutputDir() const {
  if (!tplFilePath.is_null() && tplFilePathOf == tplFileName) return tplFilePath;
  if (isAbsolutePath(tplFileName)) return tplFileName;
  return my_string("../") + tplFileName;
}

my_string TSimSettings::outputDirFileName(my_string const& leaf) const {
  // From the starting directory the output directory is workingDirectory;
  // inside it, that name does not lead anywhere and the file goes here.
  if (!workingDirectory.is_null() && checkDirExist(workingDirectory.str))
    return workingDirectory + leaf;
  return leaf;
}

my_string TSimSettings::maxLikelihoodParFileName() const {
  return outputDirFileName(generatedBaseName() + "_maxL.par");
}

my_string TSimSettings::generatedBaseName() const {
  my_string base = generatedParFileName;
  base.remove_path();
  base.remove_extension();
  return base;
}

bool TSimSettings::createParFileFromTemplateFile(my_string const& tplFile, my_string const& outFile,
                                                 int index) {
  std::string result;
  if (fillTemplate(tplFile, index, result) != FileRead::OK) return false;
  return writeFileWhole(outFile.str, result);
}

bool TSimSettings::writeGeneratedParFile(my_string const& path, std::string const& text) {
  return writeFileWhole(path.str, text);
}

my_string TSimSettings::generatedParFilePath(int run) const {
  if (TDemeCollection::isFreqDataType) return parFileName;
  my_string path = workingDirectory + genericName;
  path += ("_" + std::to_string(run + 1) + ".par").c_str();
  return path;
}

FileRead TSimSettings::fillTemplate(my_string const& tplFile, int index, std::string& result) {
  std::string text;
  const FileRead r = readBoundedFile(tplFile.str, text);
  if (r != FileRead::OK) {
    if (r != FileRead::CANNOT_OPEN) std::cerr << fileReadMessage(r, tplFile.str) << std::endl;
    return r;
  }
  // Later forms (a maximisation, random parameter sets, the maximum-
  // likelihood file) substitute into this text instead of opening the
  // template again: a named pipe gives its text once.
  tplText = text;
  // Called from the starting directory: remember where the template lies
  // for the forms that run inside the output directory.
  if (tplFilePath.is_null() || tplFilePathOf != tplFile) {
    tplFilePath = absolutePath(tplFile);
    tplFilePathOf = tplFile;
  }
  if (index < 0 || index >= paramValueSets.count || paramValueSets.data[index] == nullptr) {
    std::cerr << "No parameter values available for parameter set #" << (index + 1) << std::endl;
    return FileRead::READ_ERROR;
  }
  if (defFileSimpleValues && !setParameterValuesFromValueSet(index)) return FileRead::READ_ERROR;
  if (!everyUsedNameHasAValue(text, tplFile, *paramValueSets.data[index],
                              "Parameter set #" + std::to_string(index + 1) + " (row " +
                                  std::to_string(index + 1) + " of the definition file)"))
    return FileRead::READ_ERROR;
  result = substituteParamValues(text, paramNames, *paramValueSets.data[index], numParamNames);
  return FileRead::OK;
}

bool TSimSettings::createParFileFromTemplateFile(TParamValues& values, bool maxL) {
  std::string text = tplText;
  if (text.empty()) {
    my_string path = templatePathFromOutputDir();
    if (!readWholeFile(path.str, text)) {
      std::cerr << "Unable to read template file \"" << path << "\"" << std::endl;
      return false;
    }
  }
  std::string result = substituteParamValues(text, paramNames, values, numParamNames);
  my_string outName =
      maxL ? maxLikelihoodParFileName() : generatedParFileName;
  return writeWholeFile(outName.str, result);
}

bool TSimSettings::createParFileFromTemplateFileNew(TParamValues& values, bool maxL) {
  if (tplText.empty()) {
    my_string path = templatePathFromOutputDir();
    if (!readWholeFile(path.str, tplText)) {
      std::cerr << "Unable to read template file \"" << path << "\"" << std::endl;
      return false;
    }
  }
  parText = substituteParamValues(tplText, paramNames, values, numParamNames);
  if (maxL) {
    my_string outName = maxLikelihoodParFileName();
    if (!writeWholeFile(outName.str, parText)) return false;
  }
  return true;
}

void TSimSettings::takeBestValues(TSampleParameters& current, TSampleParameters const& best,
                                  TParamValues& values) {
  current = best;
  MY_TArrayAsVector<TParameter> const& params = current.params;
  for (int k = 0; k < params.count; ++k) values.setValue(k, params.data[k].printedValue());
  // The twins put their simple parameter back between its boundaries; the
  // other complex parameters follow from the best simple values.
  current.computeComplexParameters(&demes);
  for (int k = current.numSimpleParams; k < params.count; ++k)
    values.setValue(k, params.data[k].printedValue());
}

int TSimSettings::createParFileFromTemplateFile(TSampleParameters& current,
                                                TSampleParameters const& best,
                                                TParamValues& values) {
  takeBestValues(current, best, values);
  return createParFileFromTemplateFile(values, true) ? 1 : 0;
}

int TSimSettings::createParFileFromTemplateFileNew(TSampleParameters& current,
                                                   TSampleParameters const& best,
                                                   TParamValues& values) {
  takeBestValues(current, best, values);
  return createParFileFromTemplateFileNew(values, true) ? 1 : 0;
}

void TSimSettings::writeParametersFromDef(std::ostream& os, int index) {
  if (index < 0) {
    for (int k = 0; k < numParamNames && k < paramNames.count; ++k) {
      if (k) os << "\t";
      os << paramNames.data[k];
    }
    return;
  }
  if (index >= paramValueSets.count || paramValueSets.data[index] == nullptr) return;
  TParamValues const& set = *paramValueSets.data[index];
  for (int k = 0; k < numParamNames && k < set.values.count; ++k) {
    if (k) os << "\t";
    os << set.values.data[k];
  }
}

bool TSimSettings::write_bad_param_file() {
  my_string name = outputDirFileName(generatedBaseName() + "_bad.par");
  std::cerr << "Bad parameters leading to non-convergent coalescent are written in file " << name
            << std::endl;
  TOutputFile out(name.str, std::ios::out | std::ios::trunc);
  if (!out.is_open()) return false;
  std::istringstream in(parText);
  std::string line;
  while (std::getline(in, line)) out << line << "\n";
  return out.close();
}

// Names of a template that stand where the parameter-file reader needs a
// number but that no estimation or definition file defines. Left in the
// template, such a name reaches the generated parameter file unsubstituted
// and the run fails there, in its first iteration, about a file the user did
// not write; it is refused before the run starts, naming the template line.
//
// The template is walked along the positions the parameter-file reader
// reads: the number of demes, one line per deme for sizes, samples and
// growth rates, the migration matrices, the historical events, the loci and
// the linkage blocks of each chromosome structure. Header lines are skipped
// whatever they hold, as the reader does. Where the walk cannot tell what
// comes next (a count that is itself a parameter, a line it does not
// expect, the end of the text), it stops: the reader judges the rest once
// the values are in.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/inputText.h"
#include "core/nearWord.h"
#include "core/public.h"
#include "settings/simSettings.h"

namespace {

// What a field of the template holds where the reader needs a number.
enum class FieldKind {
  Number,     // a number as written
  Parameter,  // a defined name, alone or within a number ("-TGROW", "NPOPe3")
  Unknown,    // a word that looks like a parameter name but is not defined
  Other       // anything else: left to the reader
};

bool readsAsNumber(std::string const& text, double& x) {
  if (text.empty()) return false;
  char* end = nullptr;
  x = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool startsLikeAName(std::string const& text) {
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i >= text.size()) return false;
  const unsigned char c = static_cast<unsigned char>(text[i]);
  return std::isalpha(c) || c == '_';
}

class TplNumberWalk {
 public:
  TplNumberWalk(std::string const& text, std::vector<std::string> const& names) : names(names) {
    TInputLines in(text);
    for (std::string line; in.next(line);) lines.push_back(line);
  }

  // True when a word that looks like a parameter stands where a number
  // must; `word` and `lineNumber` (1-based) tell which and where.
  bool findUndefinedName(std::string& word, int& lineNumber) {
    walkModel();
    if (found.empty()) return false;
    word = found;
    lineNumber = foundLine + 1;
    return true;
  }

 private:
  std::vector<std::string> const& names;
  std::vector<std::string> lines;
  std::size_t next = 0;  // index of the next line to read
  bool stopped = false;
  std::string found;
  std::size_t foundLine = 0;

  FieldKind kindOf(std::string const& text) const {
    double x = 0;
    if (readsAsNumber(text, x)) return FieldKind::Number;
    // Every defined name within the field stands for a number.
    std::string filled = text;
    for (std::string const& name : names) {
      if (name.empty()) continue;
      for (std::size_t at = filled.find(name); at != std::string::npos;
           at = filled.find(name, at + 1))
        filled.replace(at, name.size(), "1");
    }
    if (filled != text && readsAsNumber(filled, x)) return FieldKind::Parameter;
    return startsLikeAName(text) ? FieldKind::Unknown : FieldKind::Other;
  }

  // One field where a number must stand. False when the walk ends here.
  bool checkNumber(std::vector<std::string> const& fields, std::size_t k, std::size_t lineIndex) {
    if (k >= fields.size()) return true;
    FieldKind const kind = kindOf(fields[k]);
    if (kind == FieldKind::Unknown) {
      found = fields[k];
      foundLine = lineIndex;
      stopped = true;
    } else if (kind == FieldKind::Other) {
      stopped = true;
    }
    return !stopped;
  }

  // A count the walk follows: a whole number of 0 or more written as a
  // number. A count that is a parameter, or that cannot be a count, ends
  // the walk (after reporting an undefined name).
  bool readCount(std::vector<std::string> const& fields, std::size_t k, std::size_t lineIndex,
                 long long& count) {
    if (!checkNumber(fields, k, lineIndex) || k >= fields.size()) {
      stopped = true;
      return false;
    }
    double x = 0;
    if (!readsAsNumber(fields[k], x) || !(x >= 0) || x != std::floor(x) || x > 1e12) {
      stopped = true;
      return false;
    }
    count = static_cast<long long>(x);
    return true;
  }

  // The next line, comments cut; false (and the walk stops) at the end.
  bool nextLine(std::vector<std::string>& fields, std::size_t& lineIndex) {
    if (stopped || next >= lines.size()) {
      stopped = true;
      return false;
    }
    lineIndex = next++;
    fields = wordsOfLine(lines[lineIndex]);
    return true;
  }

  bool skipHeader() {
    if (stopped || next >= lines.size()) {
      stopped = true;
      return false;
    }
    ++next;
    return true;
  }

  // The first `width` fields of each of `count` lines are numbers, of which
  // the first `required` must be there. A line that lacks one is the
  // reader's to refuse: the walk would lose its place.
  bool numberLines(long long count, std::size_t width, std::size_t required) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (long long i = 0; i < count; ++i) {
      if (!nextLine(fields, at) || fields.size() < required) return stop();
      for (std::size_t k = 0; k < width && k < fields.size(); ++k)
        if (!checkNumber(fields, k, at)) return false;
    }
    return true;
  }

  // A header and a count on the line after it.
  bool headedCount(long long& count) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    return skipHeader() && nextLine(fields, at) && readCount(fields, 0, at, count);
  }

  void walkModel() {
    std::vector<std::string> fields;
    std::size_t at = 0;
    long long demes = 0;
    // The title, then the number of demes (the rest of its line is free).
    if (!skipHeader() || !nextLine(fields, at) || !readCount(fields, 0, at, demes)) return;
    if (!skipHeader() || !demeSizes(demes)) return;
    if (!skipHeader() || !numberLines(demes, 3, 1)) return;  // sample, age, inbreeding
    if (!skipHeader() || !numberLines(demes, 1, 1)) return;  // growth rates
    long long matrices = 0;
    if (!headedCount(matrices)) return;
    for (long long m = 0; m < matrices; ++m)
      if (!skipHeader() || !numberLines(demes, static_cast<std::size_t>(demes),
                                        static_cast<std::size_t>(demes)))
        return;
    long long events = 0;
    if (!headedCount(events) || !eventLines(events)) return;
    long long loci = 0, own = 0;
    if (!skipHeader() || !nextLine(fields, at) || !readCount(fields, 0, at, loci)) return;
    if (fields.size() > 1 && !readCount(fields, 1, at, own)) return;
    const long long structures = own != 0 ? loci : 1;
    for (long long st = 0; st < structures; ++st)
      if (!structure()) return;
  }

  // The size of each deme, and its SFS pool after the word "sfspool".
  bool demeSizes(long long demes) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (long long i = 0; i < demes; ++i) {
      if (!nextLine(fields, at) || fields.empty()) return stop();
      if (!checkNumber(fields, 0, at)) return false;
      for (std::size_t k = 1; k + 1 < fields.size(); ++k)
        if (lowerCase(fields[k]).find("sfspool") != std::string::npos &&
            !checkNumber(fields, k + 1, at))
          return false;
    }
    return true;
  }

  // The seven fields of an event; the last two may be the event's words.
  bool eventLines(long long events) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (long long j = 0; j < events; ++j) {
      if (!nextLine(fields, at) || fields.empty()) return stop();
      for (std::size_t k = 0; k < 7 && k < fields.size(); ++k) {
        std::string const lower = lowerCase(fields[k]);
        const bool word = lower.find("keep") != std::string::npos ||
                          lower.find("nomig") != std::string::npos ||
                          lower.find("instbot") != std::string::npos ||
                          lower.find("absoluteresize") != std::string::npos;
        if (k >= 5 && word) continue;
        if (!checkNumber(fields, k, at)) return false;
      }
    }
    return true;
  }

  // A header, the number of blocks, a header and one line per block: the
  // data type, then its numbers.
  bool structure() {
    long long blocks = 0;
    if (!headedCount(blocks) || !skipHeader()) return false;
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (long long b = 0; b < blocks; ++b) {
      if (!nextLine(fields, at) || fields.empty()) return stop();
      std::string type = fields[0];
      for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::size_t numbers = 0;
      if (type == "MICROSAT")
        numbers = 5;
      else if (type == "DNA")
        numbers = 4;
      else if (type == "RFLP" || type == "STANDARD" || type == "FREQ")
        numbers = 3;
      else
        return stop();
      for (std::size_t k = 1; k <= numbers && k < fields.size(); ++k)
        if (!checkNumber(fields, k, at)) return false;
    }
    return true;
  }

  bool stop() {
    stopped = true;
    return false;
  }
};

}  // namespace

bool TSimSettings::checkTplNumbersAreDefined(char const* fileName, my_string const& estFile,
                                             my_string const& defFile) const {
  std::string text;
  // A template that cannot be read is reported where it is read for the run.
  if (readBoundedFile(fileName, text) != FileRead::OK) return true;
  std::vector<std::string> names;
  for (int k = 0; k < numParamNames && k < paramNames.count; ++k)
    if (paramNames.data[k].len > 0) names.push_back(paramNames.data[k].str);
  std::string word;
  int lineNumber = 0;
  if (!TplNumberWalk(text, names).findUndefinedName(word, lineNumber)) return true;

  std::cerr << "ERROR in template file: " << fileName << ", line " << lineNumber << ": \""
            << word << "\" stands where a number must, but ";
  const bool est = estFile.len > 0, def = defFile.len > 0;
  if (est && def)
    std::cerr << "neither the estimation file \"" << estFile << "\" nor the definition file \""
              << defFile << "\" defines it";
  else
    std::cerr << "the " << (est ? "estimation" : "definition") << " file \""
              << (est ? estFile : defFile) << "\" does not define it";
  const std::string meant = misspeltKeyword(word, names);
  if (!meant.empty()) std::cerr << " (did you mean \"" << meant << "\"?)";
  std::cerr << ". Exiting program." << std::endl;
  return false;
}

// Small text helpers shared by the parameter and equation readers.
#ifndef BRM_INFERENCE_PARAMTEXT_H
#define BRM_INFERENCE_PARAMTEXT_H

#include <string>
#include <vector>

#include "core/cstring.h"

namespace paramText {

inline std::string toStd(my_string const& s) { return std::string(s.str, s.len); }

inline my_string fromStd(std::string const& s) { return my_string(s.c_str()); }

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string withoutBlanks(std::string const& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (!isBlank(c)) out += c;
  return out;
}

inline std::string lowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// One blank-separated token and the position just past its end in the line.
struct Token {
  std::string text;
  std::size_t end;
};

// Blank-separated tokens of a line, empty tokens skipped.
inline std::vector<Token> tokens(std::string const& line) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

}  // namespace paramText

#endif

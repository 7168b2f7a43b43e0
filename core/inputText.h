// How every input file of the program is cut into lines and words: the
// parameter file, the template, the estimation, definition and
// parameter-values files, the observed spectra and the run file all read
// their text through these few rules, so that a file that one reader takes
// is taken by the others alike:
//
// - a UTF-8 byte-order mark at the start of a file (spreadsheets write one)
//   is no part of its text;
// - a line ends at '\n', and a '\r' before it (CR-LF line ends) is no part
//   of the line;
// - "//" or "#" starts a comment that runs to the end of the line;
// - words are separated by runs of blanks and tabs (a '\r', '\v' or '\f'
//   separates words too).
//
// Numbers are read from words by readDecimal and readWholeDecimal
// (core/public.h).
#ifndef BRM_CORE_INPUTTEXT_H
#define BRM_CORE_INPUTTEXT_H

#include <cstddef>
#include <string>
#include <vector>

// Removes a UTF-8 byte-order mark from the start of the text; true when
// there was one.
bool dropByteOrderMark(std::string& text);

// Characters that separate words.
inline bool isWordSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// Where the comment of a line starts (its first "//" or "#"); npos when it
// holds none.
std::size_t commentStart(char const* line, std::size_t length);
inline std::size_t commentStart(std::string const& line) {
  return commentStart(line.data(), line.size());
}

// The line without its comment.
std::string withoutComment(std::string const& line);

// The words of a line, its comment left out.
std::vector<std::string> wordsOfLine(std::string const& line);

// True when the line holds no word outside its comment.
bool holdsNoWord(std::string const& line);

// The lines of a whole text, one after the other, numbered from 1.
class TInputLines {
 public:
  TInputLines() = default;
  // The text of a file as read whole; a byte-order mark at its start is
  // dropped.
  explicit TInputLines(std::string text);

  // The next line, without its line end; false after the last line. A last
  // line without a line end is a line like the others.
  bool next(std::string& line);
  // The next line that holds a word outside its comment, and its words;
  // false when no such line is left.
  bool nextWords(std::vector<std::string>& words);
  // Number of the line returned last (0 before the first).
  long lineNumber() const { return lineNumber_; }
  // Size of the text in bytes.
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
  std::size_t pos_ = 0;
  long lineNumber_ = 0;
};

#endif  // BRM_CORE_INPUTTEXT_H

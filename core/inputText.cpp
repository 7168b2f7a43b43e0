/*
 * Cuts whole file texts into lines and words. TInputLines drops a leading byte-order mark once,
 * then next moves pos_ past each line end in turn and counts lineNumber_. nextWords skips lines
 * whose every word lies in a comment. commentStart decides where a comment begins for
 * withoutComment, wordsOfLine and holdsNoWord alike.
 */
#include "core/inputText.h"

#include <algorithm>
#include <utility>

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = 3;

}  // namespace

bool dropByteOrderMark(std::string& text) {
  // A text shorter than three bytes compares unequal, so an empty text is left alone.
  if (text.compare(0, kByteOrderMarkSize, kByteOrderMark) != 0) return false;
  text.erase(0, kByteOrderMarkSize);
  return true;
}

std::size_t commentStart(char const* line, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (line[i] == '#') return i;
    // Whichever of '#' or "//" comes first wins: "a/b # c" is cut at 4, and a lone '/' counts as
    // text.
    if (line[i] == '/' && i + 1 < length && line[i + 1] == '/') return i;
  }
  return std::string::npos;
}

std::string withoutComment(std::string const& line) {
  const std::size_t cut = commentStart(line);
  return cut == std::string::npos ? line : line.substr(0, cut);
}

std::vector<std::string> wordsOfLine(std::string const& line) {
  std::vector<std::string> words;
  const std::size_t end = std::min(commentStart(line), line.size());
  std::size_t i = 0;
  while (i < end) {
    while (i < end && isWordSeparator(line[i])) ++i;
    const std::size_t start = i;
    while (i < end && !isWordSeparator(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool holdsNoWord(std::string const& line) {
  const std::size_t end = std::min(commentStart(line), line.size());
  for (std::size_t i = 0; i < end; ++i)
    if (!isWordSeparator(line[i])) return false;
  return true;
}

TInputLines::TInputLines(std::string text) : text_(std::move(text)) { dropByteOrderMark(text_); }

bool TInputLines::next(std::string& line) {
  line.clear();
  if (pos_ >= text_.size()) return false;
  std::size_t end = text_.find('\n', pos_);
  if (end == std::string::npos) end = text_.size();
  std::size_t last = end;
  while (last > pos_ && text_[last - 1] == '\r') --last;
  line.assign(text_, pos_, last - pos_);
  // A final '\n' leaves pos_ at the size, so no empty line follows it.
  pos_ = end < text_.size() ? end + 1 : end;
  ++lineNumber_;
  return true;
}

bool TInputLines::nextWords(std::vector<std::string>& words) {
  std::string line;
  while (next(line)) {
    words = wordsOfLine(line);
    if (!words.empty()) return true;
  }
  words.clear();
  return false;
}

/*
 * Implements my_string on a bare char array with three growth rules: assignment and appending size
 * the array exactly to the new text plus two, the character readers grow it by growStep, and the
 * constructors size it to the source. Assignment, appending and concatenation check
 * MAX_STRING_LENGTH before touching the array and leave the text as it was when over. Readers
 * clear the text, then take one character at a time through pushReadChar, which applies the cap.
 * read_token is the exception and goes through storeReadChar uncapped. Editing compacts in place
 * and rewrites the terminator, and extraction copies a range out through fromBytes.
 */
#include "core/cstring.h"

#include "core/inputText.h"

#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

namespace {

// A freshly built text, and one reset by replaceByDefaultArray, starts with a 10-byte array. A
// reader that fills it grows by 100 characters at a time.
constexpr int kDefaultBufSize = 10;
constexpr int kDefaultGrowStep = 100;

inline bool isBlank(int c) { return c == ' ' || c == '\t'; }
// '\r' counts as a separator, so field readers and the editing helpers stop at it. Leading-blank
// skipping and trailing-blank removal treat it as text.
inline bool isSeparator(int c) { return c == ' ' || c == '\t' || c == '\r'; }
// Characters that end a line for the line readers: newline, NUL, byte 0xFF.
inline bool endsLine(int c) { return c == '\n' || c == '\0' || c == 0xFF; }

// First position of `needle` (length m) inside the first n bytes of `hay`,
// or -1.
int findBytes(char const* hay, int n, char const* needle, int m) {
  // An empty needle yields -1, so contains("") is false. A needle longer than the range also
  // yields -1.
  if (m <= 0 || m > n) return -1;
  for (int i = 0; i + m <= n; ++i) {
    // The first byte is compared before memcmp to skip most positions cheaply.
    if (hay[i] == needle[0] && std::memcmp(hay + i, needle, static_cast<size_t>(m)) == 0) return i;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and release

my_string my_string::fromBytes(char const* s, int n) {
  my_string r;
  // With n <= 0 the result is the default empty text.
  if (n > 0) r.assignChars(s, n);
  return r;
}

my_string::my_string()
    : str(new char[kDefaultBufSize]),
      growStep(kDefaultGrowStep),
      len(0),
      bufSize(kDefaultBufSize),
      scratch(nullptr) {
  str[0] = '\0';
}

// A null source gives the empty text in a 2-byte array. "abc" gets a 5-byte array with len 3.
my_string::my_string(char const* s)
    : str(nullptr), growStep(kDefaultGrowStep), len(0), bufSize(0), scratch(nullptr) {
  size_t n = s ? std::strlen(s) : 0;
  len = static_cast<int>(n);
  bufSize = len + 2;
  str = new char[static_cast<size_t>(bufSize)];
  if (n) std::memcpy(str, s, n);
  str[len] = '\0';
}

my_string::my_string(char* s) : my_string(static_cast<char const*>(s)) {}

my_string::my_string(my_string const& other) : my_string() {
  // Going through operator= means a source over the cap leaves the copy empty.
  if (&other != this) *this = other;
}

my_string::~my_string() {
  delete[] str;
  delete[] scratch;
}

// ---------------------------------------------------------------------------
// Growth policies

void my_string::assignChars(char const* s, int n) {
  // The array is kept only while n + 1 < bufSize. With bufSize 10, n = 8 stays in place, while n =
  // 9 moves to an 11-byte array.
  if (n + 1 >= bufSize) {
    char* fresh = new char[static_cast<size_t>(n) + 2];
    if (n) std::memcpy(fresh, s, static_cast<size_t>(n));
    fresh[n] = '\0';
    delete[] str;
    str = fresh;
    bufSize = n + 2;
  } else {
    // memmove, since `s` may lie inside this array.
    if (n) std::memmove(str, s, static_cast<size_t>(n));
    str[n] = '\0';
  }
  len = n;
}

void my_string::appendChars(char const* s, int n) {
  int cur = static_cast<int>(std::strlen(str));
  int total = cur + n;
  if (total + 1 >= bufSize) {
    char* fresh = new char[static_cast<size_t>(total) + 2];
    std::memcpy(fresh, str, static_cast<size_t>(cur));
    // `s` may point into our own text, so copy it before releasing the array.
    if (n) std::memcpy(fresh + cur, s, static_cast<size_t>(n));
    fresh[total] = '\0';
    delete[] str;
    str = fresh;
    bufSize = total + 2;
  } else {
    if (n) std::memmove(str + cur, s, static_cast<size_t>(n));
    str[total] = '\0';
  }
  len = total;
}

void my_string::clearForReading() {
  // An array too small for the terminator and one character is replaced. Otherwise the existing
  // capacity is reused, so repeated reads into one text do not reallocate.
  if (bufSize < 2) {
    replaceByDefaultArray();
    return;
  }
  str[0] = '\0';
  len = 0;
}

// The empty text in a fresh 10-byte array, as a newly built text has.
void my_string::replaceByDefaultArray() {
  char* fresh = new char[kDefaultBufSize];
  delete[] str;
  str = fresh;
  bufSize = kDefaultBufSize;
  str[0] = '\0';
  len = 0;
}

// Stores one character read from a stream; characters past the cap are
// dropped. Returns false when the character was dropped.
bool my_string::pushReadChar(char c) {
  // Once len reaches the cap, further characters are dropped but the caller goes on reading, so
  // the stream still ends up past the line.
  if (len >= MAX_STRING_LENGTH) return false;
  storeReadChar(c);
  return true;
}

// Reader growth policy: a full array moves into one of growStep + len + 2
// bytes (bufSize one less), then the character is stored.
void my_string::storeReadChar(char c) {
  // Example: len 8 and bufSize 10 give 8 + 2 >= 10, so a 110-byte array is made with bufSize 109,
  // and the character goes to index 8.
  if (len + 2 >= bufSize) {
    char* fresh = new char[static_cast<size_t>(growStep) + static_cast<size_t>(len) + 2];
    std::memcpy(fresh, str, static_cast<size_t>(len));
    delete[] str;
    str = fresh;
    bufSize = growStep + len + 1;
  }
  str[len++] = c;
  str[len] = '\0';
}

void my_string::setLength(int n) {
  // Only shortens: a negative n is read as 0, and an n past len changes nothing.
  if (n < 0) n = 0;
  if (n > len) return;
  str[n] = '\0';
  len = n;
}

// ---------------------------------------------------------------------------
// Assignment, appending, comparison

my_string& my_string::operator=(my_string const& other) {
  if (&other == this) return *this;
  size_t n = std::strlen(other.str);
  if (n > static_cast<size_t>(MAX_STRING_LENGTH)) return *this;
  assignChars(other.str, static_cast<int>(n));
  return *this;
}

my_string& my_string::operator=(char const* s) {
  if (!s) s = "";
  size_t n = std::strlen(s);
  if (n > static_cast<size_t>(MAX_STRING_LENGTH)) return *this;
  assignChars(s, static_cast<int>(n));
  return *this;
}

my_string& my_string::operator=(char const& c) {
  char buf[2] = {c, '\0'};
  // Assigning '\0' gives the empty text.
  assignChars(buf, c ? 1 : 0);
  return *this;
}

my_string& my_string::operator=(int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d", v);
  return *this = static_cast<char const*>(buf);
}

my_string& my_string::operator=(double v) {
  // "%f" of a huge double needs over 300 characters.
  int n = std::snprintf(nullptr, 0, "%f", v);
  // If snprintf reports an encoding failure, the text is left unchanged.
  if (n < 0) return *this;
  char* buf = new char[static_cast<size_t>(n) + 1];
  std::snprintf(buf, static_cast<size_t>(n) + 1, "%f", v);
  // The temporary buffer is freed even when the assignment throws std::bad_alloc.
  try {
    *this = static_cast<char const*>(buf);
  } catch (...) {
    delete[] buf;
    throw;
  }
  delete[] buf;
  return *this;
}

my_string& my_string::operator+=(my_string const& other) {
  size_t a = std::strlen(str), b = std::strlen(other.str);
  // The cap applies to the sum. For example, 209990 + 20 characters exceeds 210000 and appends
  // nothing.
  if (a + b > static_cast<size_t>(MAX_STRING_LENGTH)) return *this;
  appendChars(other.str, static_cast<int>(b));
  return *this;
}

my_string& my_string::operator+=(char const* s) {
  if (!s) return *this;
  size_t a = std::strlen(str), b = std::strlen(s);
  if (a + b > static_cast<size_t>(MAX_STRING_LENGTH)) return *this;
  appendChars(s, static_cast<int>(b));
  return *this;
}

my_string& my_string::operator+=(int const& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%i", v);
  return *this += static_cast<char const*>(buf);
}

my_string& my_string::operator+=(char c) {
  // A single character goes through the reader rule, so a growing text gains growStep bytes at a
  // time and a text at the cap drops the character.
  pushReadChar(c);
  return *this;
}

bool my_string::operator==(my_string const& other) const {
  // Lengths are compared first, so texts of different length never reach memcmp.
  return len == other.len && std::memcmp(str, other.str, static_cast<size_t>(len)) == 0;
}

bool my_string::operator==(char const* s) const {
  if (!s) s = "";
  size_t n = std::strlen(s);
  return n == static_cast<size_t>(len) && std::memcmp(str, s, n) == 0;
}

my_string operator+(my_string const& a, my_string const& b) {
  // b's text is taken up to its first NUL.
  return a + static_cast<char const*>(b.str);
}

my_string operator+(my_string const& a, char const* b) {
  if (!b) b = "";
  size_t la = std::strlen(a.str), lb = std::strlen(b);
  my_string r;
  // Over the cap the result is an empty text, not a copy of `a`.
  if (la + lb > static_cast<size_t>(MAX_STRING_LENGTH)) return r;
  r = a;
  r += b;
  return r;
}

std::ostream& operator<<(std::ostream& os, my_string const& s) { return os << s.str; }

// ---------------------------------------------------------------------------
// Readers

bool my_string::read_line(std::istream& is) {
  clearForReading();
  int c;
  do {
    c = is.get();
    // End of stream while skipping blanks returns false with an empty text.
    if (c == std::char_traits<char>::eof()) return false;
  } while (isBlank(c));
  for (;;) {
    if (endsLine(c)) return true;
    pushReadChar(static_cast<char>(c));
    c = is.get();
    // End of stream inside the line returns false, but the characters read so far stay in the
    // text.
    if (c == std::char_traits<char>::eof()) return false;
  }
}

void my_string::read_to_delim(std::istream& is) {
  clearForReading();
  for (;;) {
    int c = is.get();
    // End of stream and an ending character both simply stop the read, and nothing tells them
    // apart. The caller tests the stream.
    if (c == std::char_traits<char>::eof() || endsLine(c)) return;
    pushReadChar(static_cast<char>(c));
  }
}

void my_string::read_to_delim(std::istream& is, char delim) {
  clearForReading();
  for (;;) {
    int c = is.get();
    if (c == std::char_traits<char>::eof() || endsLine(c)) return;
    // The delimiter is tested after the line ends, so a '\n' delimiter behaves like the plain
    // form.
    if (static_cast<char>(c) == delim) return;
    pushReadChar(static_cast<char>(c));
  }
}

void my_string::read_to_separator(std::istream& is, bool skipLeadingBlanks) {
  clearForReading();
  int c = is.get();
  if (skipLeadingBlanks) {
    while (c != std::char_traits<char>::eof() && isBlank(c)) c = is.get();
  }
  for (;;) {
    if (c == std::char_traits<char>::eof()) return;
    if (isSeparator(c) || endsLine(c)) return;
    pushReadChar(static_cast<char>(c));
    c = is.get();
  }
}

void my_string::read_line_and_remove_comments(std::istream& is) {
  read_line(is);
  // Separators are collapsed before the comment cut, and trailing blanks go last, so blanks left
  // in front of a removed comment are trimmed too.
  remove_repeated_seperators();
  remove_comments();
  remove_trailing_blanks();
}

void my_string::read_token(std::istream& is) {
  // Every call starts from a fresh 10-byte array, whatever the text held before.
  replaceByDefaultArray();
  // A stream that is not good leaves the text empty without reading.
  if (!is.good()) return;
  int c;
  do {
    c = is.get();
    if (c == std::char_traits<char>::eof()) return;
  } while (c == ' ' || c == '\t' || c == '\n');
  for (;;) {
    if (c == ' ' || c == '\t') return;
    if (c == '\n') {
      // The newline is put back so that a line-based caller still sees the end of the line.
      is.unget();
      return;
    }
    storeReadChar(static_cast<char>(c));  // no cap for tokens
    c = is.get();
    if (c == std::char_traits<char>::eof()) return;
  }
}

// A token ends at a space (consumed), a newline (put back) or 0xFF
// (consumed); tabs inside a token are kept.
std::istream& operator>>(std::istream& is, my_string& s) {
  // Leading newlines are not skipped. On "\nabc" the newline is put back at once and the text
  // stays empty.
  s.clearForReading();
  typedef std::char_traits<char> traits;
  int c;
  do {
    c = is.get();
    if (c == traits::eof()) return is;
  } while (isBlank(c));
  for (;;) {
    // A tab after the first character is kept inside the token.
    if (c == ' ' || c == 0xFF) return is;
    if (c == '\n') {
      is.unget();
      return is;
    }
    s.pushReadChar(static_cast<char>(c));
    c = is.get();
    if (c == traits::eof()) return is;
  }
}

// ---------------------------------------------------------------------------
// Search

bool my_string::contains(char const* needle) const {
  // A null needle is false. An empty needle is false through findBytes.
  if (!needle) return false;
  int m = static_cast<int>(std::strlen(needle));
  return findBytes(str, len, needle, m) >= 0;
}

bool my_string::contains(my_string const& needle) const {
  return findBytes(str, len, needle.str, needle.len) >= 0;
}

bool my_string::contains(char c) const {
  // Only the first len bytes are searched, so '\0' is never found at the terminator.
  return std::memchr(str, c, static_cast<size_t>(len)) != nullptr;
}

int my_string::rfind(my_string const& needle) const {
  return findBytes(str, len, needle.str, needle.len);
}

int my_string::find_first_of(char const& c) const {
  void const* p = std::memchr(str, c, static_cast<size_t>(len));
  return p ? static_cast<int>(static_cast<char const*>(p) - str) : -1;
}

int my_string::find_first_of(char const& c, int from) const {
  if (from > len) return -1;
  return find_first_of(c);
}

// ---------------------------------------------------------------------------
// Editing

void my_string::remove_blanks() {
  // The write index never passes the read index, so compacting in place cannot overwrite unread
  // characters.
  int w = 0;
  for (int r = 0; r < len; ++r) {
    if (!isSeparator(static_cast<unsigned char>(str[r]))) str[w++] = str[r];
  }
  str[w] = '\0';
  len = w;
}

void my_string::remove_repeated_seperators() {
  int w = 0, r = 0;
  while (r < len) {
    char c = str[r];
    str[w++] = c;
    // Example: "a  \t b" writes 'a', writes the first blank, skips the blank, tab and blank after
    // it, then writes 'b', giving "a b". A single separator is kept as it is.
    if (isSeparator(static_cast<unsigned char>(c)) && r + 1 < len &&
        isSeparator(static_cast<unsigned char>(str[r + 1]))) {
      r += 2;
      while (r < len && isSeparator(static_cast<unsigned char>(str[r]))) ++r;
    } else {
      ++r;
    }
  }
  str[w] = '\0';
  len = w;
}

void my_string::remove_trailing_blanks() {
  int n = len;
  while (n > 0 && isBlank(static_cast<unsigned char>(str[n - 1]))) --n;
  setLength(n);
}

void my_string::remove_comments() {
  // The comment rule of every input file (core/inputText.h).
  const std::size_t p = commentStart(str, static_cast<std::size_t>(len));
  // With no comment, npos leaves the text unchanged.
  if (p != std::string::npos) setLength(static_cast<int>(p));
}

void my_string::remove_path() {
  int last = -1;
  for (int i = 0; i < len; ++i) {
    if (str[i] == '/' || str[i] == '\\') last = i;
  }
  // Without '/' or '\' the text is unchanged. A text ending in a separator becomes empty.
  if (last < 0) return;
  int n = len - last - 1;
  std::memmove(str, str + last + 1, static_cast<size_t>(n));
  str[n] = '\0';
  len = n;
}

void my_string::remove_extension() {
  int lastDot = -1;
  for (int i = 0; i < len; ++i) {
    if (str[i] == '.') lastDot = i;
  }
  // With no '.' the text is unchanged.
  if (lastDot < 0) return;
  // The extension runs from the last '.' to the end; the text is cut where
  // that extension first occurs, which may lie before the last '.'.
  int p = findBytes(str, len, str + lastDot, len - lastDot);
  // The search always finds at least the extension at lastDot itself. For example, "a.b.b" takes
  // ".b" from position 3 but finds it at 1 and becomes "a".
  setLength(p);
}

void my_string::remove(int pos, int n) {
  if (pos < 0 || n <= 0 || pos >= len) return;
  // A range reaching the end or beyond just cuts the text at pos.
  if (pos + n >= len) {
    setLength(pos);
    return;
  }
  int rest = len - pos - n;
  // Example: "abcdef" with pos 1 and n 2 moves the 3 characters "def" to position 1, giving
  // "adef".
  std::memmove(str + pos, str + pos + n, static_cast<size_t>(rest));
  len = pos + rest;
  str[len] = '\0';
}

my_string& my_string::to_lower() {
  for (int i = 0; i < len; ++i) {
    // Only ASCII letters change. Other bytes are left as they are.
    if (str[i] >= 'A' && str[i] <= 'Z') str[i] = static_cast<char>(str[i] - 'A' + 'a');
  }
  return *this;
}

my_string& my_string::to_upper() {
  for (int i = 0; i < len; ++i) {
    if (str[i] >= 'a' && str[i] <= 'z') str[i] = static_cast<char>(str[i] - 'a' + 'A');
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Extraction

my_string my_string::extract_after(char c) const {
  int p = find_first_of(c);
  // An absent character returns a copy of the whole text. A character in the last position gives
  // an empty text.
  if (p < 0) return *this;
  return fromBytes(str + p + 1, len - p - 1);
}

my_string my_string::extract_after(int k) const {
  // The character at k belongs to neither extract_after(k) nor extract_before(k). An out-of-range
  // k returns the whole text.
  if (k < 0 || k >= len) return *this;
  return fromBytes(str + k + 1, len - k - 1);
}

my_string my_string::extract_before(char c) const {
  int p = find_first_of(c);
  if (p < 0) return *this;
  return fromBytes(str, p);
}

my_string my_string::extract_before(int k) const {
  if (k < 0 || k >= len) return *this;
  return fromBytes(str, k);
}

my_string my_string::extract_before_doubleSlash() const {
  int p = findBytes(str, len, "//", 2);
  if (p < 0) return *this;
  return fromBytes(str, p);
}

my_string my_string::extract_before_hashtag() const {
  int p = find_first_of('#');
  if (p < 0) return *this;
  return fromBytes(str, p);
}

my_string my_string::extract_between(int a, int b) const {
  // A negative start counts as 0 and an end past len counts as len. An empty range gives an empty
  // text.
  if (a < 0) a = 0;
  if (a >= b || a >= len) return my_string();
  if (b > len) b = len;
  return fromBytes(str + a, b - a);
}

my_string my_string::extract_sub_str(char c) {
  int start = 0;
  while (start < len && str[start] == c) ++start;
  int end = start;
  while (end < len && str[end] != c) ++end;
  // Example: on ",,ab,cd" with ',' the start is 2 and the end is 4, so "ab" is returned and the
  // text becomes ",cd". The separator at the end is kept.
  my_string r = fromBytes(str + start, end - start);
  int rest = len - end;
  std::memmove(str, str + end, static_cast<size_t>(rest));
  len = rest;
  str[len] = '\0';
  return r;
}

void my_strrev(char* s) {
  if (!s) return;
  size_t n = std::strlen(s);
  // The ends are swapped pairwise toward the middle. For "abc", i = 0 and j = 3 swap 'a' and 'c',
  // then i = 1 and j = 2 stop.
  for (size_t i = 0, j = n; i + 1 < j; ++i, --j) {
    char t = s[i];
    s[i] = s[j - 1];
    s[j - 1] = t;
  }
}

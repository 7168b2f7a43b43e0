// my_string: the program's own owning text type, with the line, token and
// field readers that every input file is parsed with and the editing helpers
// that clean those lines.
//
// The fields are public: other code reads `str` and `len` directly.
// Invariant after every operation: `str` is NUL-terminated, `len` is the
// number of characters before the terminator and len + 2 <= bufSize.
#ifndef BRM_CORE_CSTRING_H
#define BRM_CORE_CSTRING_H

#include <iosfwd>

// Longest text that assignment, appending, concatenation and the readers let
// a my_string reach. Constructors from a C text do not apply it.
constexpr int MAX_STRING_LENGTH = 210000;

class my_string {
 public:
  char* str;      // the text, owned, always NUL-terminated
  int growStep;   // extra characters a character-by-character reader adds when it grows
  int len;        // characters before the terminator
  int bufSize;    // capacity of `str` in bytes, terminator included
  char* scratch;  // temporary copy while the array is replaced; null otherwise

  my_string();
  my_string(char* s);
  my_string(char const* s);
  my_string(my_string const& other);
  ~my_string();

  // Assignment: a source longer than MAX_STRING_LENGTH leaves the target unchanged.
  my_string& operator=(my_string const& other);
  my_string& operator=(char const* s);
  my_string& operator=(char const& c);  // one-character text
  my_string& operator=(int v);          // printed "%d"
  my_string& operator=(double v);       // printed "%f"

  // Appending: a sum longer than MAX_STRING_LENGTH leaves the target unchanged.
  my_string& operator+=(my_string const& other);
  my_string& operator+=(char const* s);
  my_string& operator+=(int const& v);  // appends the number printed "%i"
  my_string& operator+=(char c);        // unchanged when already at the cap

  // Byte-by-byte, case-sensitive comparison of the texts.
  bool operator==(my_string const& other) const;
  bool operator==(char const* s) const;
  bool operator!=(my_string const& other) const { return !(*this == other); }
  bool operator!=(char const* s) const { return !(*this == s); }

  // Readers. Each clears the text first. Characters beyond the cap are read
  // and dropped; reading goes on to the ending character.
  // read_line: skips leading spaces and tabs, ends at '\n', NUL or 0xFF
  // (consumed); returns false when the stream failed before an ending character.
  bool read_line(std::istream& is);
  // Ends at '\n', NUL or 0xFF (consumed), or at the failure of the stream.
  void read_to_delim(std::istream& is);
  // As above, ending also at `delim` (consumed).
  void read_to_delim(std::istream& is, char delim);
  // Optionally skips leading spaces and tabs; ends at a space, tab, '\r',
  // '\n', NUL or 0xFF (consumed).
  void read_to_separator(std::istream& is, bool skipLeadingBlanks);
  // read_line, then remove_repeated_seperators, remove_comments and
  // remove_trailing_blanks. Callers test the stream.
  void read_line_and_remove_comments(std::istream& is);
  // Skips spaces, tabs and newlines, then reads up to a space, tab or newline
  // (a newline is put back) or the end of the stream. Not capped.
  void read_token(std::istream& is);

  // Searches over the first `len` characters.
  bool contains(char const* needle) const;
  bool contains(my_string const& needle) const;
  bool contains(char c) const;
  // Position of the FIRST occurrence of the needle; -1 when absent or empty.
  int rfind(my_string const& needle) const;
  int find_first_of(char const& c) const;
  // -1 when from > len; otherwise the same as the one-argument form.
  int find_first_of(char const& c, int from) const;
  bool is_null() const { return len == 0; }

  // Editing in place.
  void remove_blanks();               // removes spaces, tabs and '\r'
  void remove_repeated_seperators();  // each run of 2+ separators -> its first character
  void remove_trailing_blanks();      // trailing spaces and tabs ('\r' stops it)
  void remove_comments();             // cut at the first "//", then at the first '#'
  void remove_path();                 // keeps what follows the last '/' or '\'
  void rm_path() { remove_path(); }
  void remove_extension();  // cut at the first occurrence of the text from the last '.'
  void remove(int pos, int n);
  my_string& to_lower();
  my_string& to_upper();
  my_string& Lower() { return to_lower(); }
  my_string& Upper() { return to_upper(); }

  // Extraction: new texts; the source is unchanged (except extract_sub_str).
  my_string extract_after(char c) const;
  my_string extract_after(int k) const;
  my_string extract_before(char c) const;
  my_string extract_before(int k) const;
  my_string extract_before_doubleSlash() const;
  my_string extract_before_hashtag() const;
  my_string extract_between(int a, int b) const;
  // Skips leading `c`s, returns the text up to the next `c` (excluded) or the
  // end, and removes the skipped and returned characters from this text.
  my_string extract_sub_str(char c);

  friend std::istream& operator>>(std::istream& is, my_string& s);

 private:
  static my_string fromBytes(char const* s, int n);
  void assignChars(char const* s, int n);  // assignment growth policy
  void appendChars(char const* s, int n);  // appending growth policy
  void clearForReading();
  void replaceByDefaultArray();
  bool pushReadChar(char c);   // reader growth policy and cap
  void storeReadChar(char c);  // reader growth policy, no cap
  void setLength(int n);       // cut the text at n
};

my_string operator+(my_string const& a, my_string const& b);
my_string operator+(my_string const& a, char const* b);

std::ostream& operator<<(std::ostream& os, my_string const& s);
std::istream& operator>>(std::istream& is, my_string& s);

// Reverses a C text in place.
void my_strrev(char* s);

#endif

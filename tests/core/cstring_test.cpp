/*
 * Tests for my_string, a growable C string that keeps a length, an array size and a grow step.
 * Each test builds strings from literals or std::istringstream input and applies one family of
 * operations: assignment and append under the MAX_STRING_LENGTH cap, growth of the array, line and
 * token reads, search, editing and extraction. It then compares the text through text() and calls
 * expectConsistent. The read tests also check what the stream has left for the next read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "core/cstring.h"

namespace {

// The invariant every operation must keep.
void expectConsistent(my_string const& s) {
  // Checked as: str is never null, strlen equals len, so the text is NUL-terminated at len,
  // bufSize is at least len + 2, and scratch is back to null after the operation.
  ASSERT_NE(s.str, nullptr);
  EXPECT_EQ(static_cast<int>(std::strlen(s.str)), s.len);
  EXPECT_LE(s.len + 2, s.bufSize);
  EXPECT_EQ(s.scratch, nullptr);
}

// Builds the text from len rather than from the NUL, so a len that disagrees with the array shows
// up as a wrong string.
std::string text(my_string const& s) { return std::string(s.str, static_cast<size_t>(s.len)); }

}  // namespace

// A default string starts with an array of 10 and a grow step of 100; one built from a literal
// gets an array of exactly len + 2, so 5 + 2 = 7 for "hello".
TEST(MyString, DefaultAndCopyConstruction) {
  my_string d;
  EXPECT_EQ(d.len, 0);
  EXPECT_EQ(d.bufSize, 10);
  EXPECT_EQ(d.growStep, 100);
  expectConsistent(d);

  my_string c("hello");
  EXPECT_EQ(c.len, 5);
  EXPECT_EQ(c.bufSize, 7);
  my_string copy(c);
  EXPECT_EQ(text(copy), "hello");
  EXPECT_NE(copy.str, c.str);  // owns its own array
  expectConsistent(copy);
}

// An assignment that would pass MAX_STRING_LENGTH leaves the old text in place. A += of a string
// that would pass it is refused whole, while + gives an empty result.
TEST(MyString, CapOnAssignmentAppendAndConcatenation) {
  std::string atCap(MAX_STRING_LENGTH, 'a');
  std::string overCap(MAX_STRING_LENGTH + 1, 'b');

  my_string s("keep");
  s = overCap.c_str();
  EXPECT_EQ(text(s), "keep");
  s = my_string(overCap.c_str());  // constructor has no cap; assignment does
  EXPECT_EQ(text(s), "keep");
  s = atCap.c_str();
  EXPECT_EQ(s.len, MAX_STRING_LENGTH);
  EXPECT_EQ(s.bufSize, MAX_STRING_LENGTH + 2);
  expectConsistent(s);

  // A copy of an over-long text is empty.
  my_string big(overCap.c_str());
  // The copy constructor applies the cap: copying a text one past it gives an empty string.
  my_string bigCopy(big);
  EXPECT_EQ(bigCopy.len, 0);

  my_string left(std::string(MAX_STRING_LENGTH - 1, 'x').c_str());
  my_string two("yz");
  left += two;  // would reach cap + 1
  EXPECT_EQ(left.len, MAX_STRING_LENGTH - 1);
  left += "y";  // reaches the cap exactly
  EXPECT_EQ(left.len, MAX_STRING_LENGTH);
  EXPECT_EQ(left.str[MAX_STRING_LENGTH - 1], 'y');
  left += 'z';  // char append refused at the cap
  EXPECT_EQ(left.len, MAX_STRING_LENGTH);
  expectConsistent(left);

  my_string a(std::string(MAX_STRING_LENGTH - 1, 'x').c_str());
  // Concatenation past the cap yields an empty string rather than a cut one; reaching the cap
  // exactly, MAX - 1 + 1, succeeds.
  EXPECT_EQ((a + two).len, 0);
  EXPECT_EQ((a + "y").len, MAX_STRING_LENGTH);
  EXPECT_EQ(text(my_string("ab") + my_string("cd")), "abcd");
}

// Assignment keeps the array while n + 1 < bufSize and otherwise takes exactly n + 2. Appending
// "234567890" to "1" gives length 10 and an array of 12.
TEST(MyString, GrowthPolicies) {
  my_string s;
  s = "12345678";  // n + 1 = 9 < 10: stays in the default array
  EXPECT_EQ(s.bufSize, 10);
  s = "123456789";  // n + 1 = 10 >= 10: array of exactly n + 2
  EXPECT_EQ(s.bufSize, 11);
  s = "1";  // arrays never shrink
  EXPECT_EQ(s.bufSize, 11);
  s += "234567890";
  EXPECT_EQ(text(s), "1234567890");
  EXPECT_EQ(s.bufSize, 12);
  expectConsistent(s);

  // Character appends grow by growStep characters at a time.
  my_string c;
  // Eight appends fit: before the eighth, L = 7 and L + 2 = 9 < 10, so bufSize stays 10.
  for (int i = 0; i < 8; ++i) c += 'a';
  EXPECT_EQ(c.bufSize, 10);
  c += 'a';  // L = 8, L + 2 >= 10: growStep + L + 1
  EXPECT_EQ(c.bufSize, 100 + 8 + 1);
  expectConsistent(c);
}

// Appending a string to itself, or its own str pointer, must give the doubled text, 3 to 6 to 12
// characters, and self-assignment leaves it unchanged.
TEST(MyString, AppendingItsOwnText) {
  my_string s("abc");
  s += s;
  EXPECT_EQ(text(s), "abcabc");
  s += s.str;
  EXPECT_EQ(text(s), "abcabcabcabc");
  s = s;
  EXPECT_EQ(text(s), "abcabcabcabc");
  expectConsistent(s);
}

// Ints are written in decimal and doubles in fixed notation with six decimals. For 1e300 that is
// 301 digits plus ".000000", 308 characters, far beyond the default array.
TEST(MyString, NumberAndCharacterAssignment) {
  my_string s;
  s = 42;
  EXPECT_EQ(text(s), "42");
  s = -7;
  EXPECT_EQ(text(s), "-7");
  s = 1.5;
  EXPECT_EQ(text(s), "1.500000");
  s = 1e300;  // "%f" of a huge value: over 300 characters
  EXPECT_EQ(s.len, 301 + 7);
  expectConsistent(s);
  char c = 'q';
  s = c;
  EXPECT_EQ(text(s), "q");
  int n = 12;
  s += n;
  EXPECT_EQ(text(s), "q12");
}

// Each case starts from "old text", so a read that finds nothing must still clear it. The result
// is true only when a newline ended the line and false when the stream ended first, even if text
// was read.
TEST(MyString, ReadLineCases) {
  struct Case {
    std::string input;
    const char* expected;
    bool result;
  };
  const Case cases[] = {
      {"abc", "abc", false},                   // end of stream before a newline
      {"\nrest", "", true},                    // empty line
      {"abc\r\nx", "abc\r", true},             // carriage return kept
      {"   x\n", "x", true},                   // leading blanks skipped
      {" \t a b \n", "a b ", true},            // inner and trailing blanks kept
      {std::string("ab\0cd", 5), "ab", true},  // NUL ends the line
      {"ab\xff"
       "cd",
       "ab", true},        // 0xFF ends the line
      {"", "", false},     // nothing at all
      {"   ", "", false},  // only blanks
  };
  for (auto const& c : cases) {
    std::string const& in = c.input;
    std::istringstream is(in);
    my_string s("old text");
    bool r = s.read_line(is);
    EXPECT_EQ(text(s), c.expected) << "input " << in;
    EXPECT_EQ(r, c.result) << "input " << in;
    expectConsistent(s);
  }
}

// Each read stops at its newline; the last line has none, so it returns its text with false.
TEST(MyString, ReadLineConsumesOnlyOneLine) {
  std::istringstream is("first\nsecond\n\nthird");
  my_string s;
  EXPECT_TRUE(s.read_line(is));
  EXPECT_EQ(text(s), "first");
  EXPECT_TRUE(s.read_line(is));
  EXPECT_EQ(text(s), "second");
  EXPECT_TRUE(s.read_line(is));
  EXPECT_EQ(text(s), "");
  EXPECT_FALSE(s.read_line(is));
  EXPECT_EQ(text(s), "third");
}

// The first MAX_STRING_LENGTH characters are kept, A at index 0 and Z at the last kept index. The
// rest is consumed up to the newline, so the next read starts at "next".
TEST(MyString, ReadLineOverTheCapKeepsTheFirstPartAndConsumesTheLine) {
  std::string longLine(250000, 'x');
  longLine[0] = 'A';
  longLine[MAX_STRING_LENGTH - 1] = 'Z';
  std::istringstream is(longLine + "\nnext\n");
  my_string s;
  EXPECT_TRUE(s.read_line(is));
  EXPECT_EQ(s.len, MAX_STRING_LENGTH);
  EXPECT_EQ(s.str[0], 'A');
  EXPECT_EQ(s.str[MAX_STRING_LENGTH - 1], 'Z');
  expectConsistent(s);
  EXPECT_TRUE(s.read_line(is));
  EXPECT_EQ(text(s), "next");
}

// operator>> skips leading blanks and ends a token at a space or newline but not at a tab, so
// "12\tx" is one token. A newline is left in the stream, and later extractions give empty text
// until read_line consumes it. The byte 0xFF splits tokens as a blank does.
TEST(MyString, TokenExtraction) {
  std::istringstream is("  12\tx 5\nnext");
  my_string s;
  is >> s;
  EXPECT_EQ(text(s), "12\tx");
  is >> s;
  EXPECT_EQ(text(s), "5");
  EXPECT_EQ(is.peek(), '\n');  // the newline is put back
  is >> s;
  EXPECT_EQ(text(s), "");
  is >> s;
  EXPECT_EQ(text(s), "");  // still stuck on the newline
  EXPECT_EQ(is.peek(), '\n');
  my_string line;
  line.read_line(is);  // consumes the newline
  EXPECT_EQ(text(line), "");
  is >> s;
  EXPECT_EQ(text(s), "next");

  std::istringstream ff(
      "ab\xff"
      "cd");
  ff >> s;
  EXPECT_EQ(text(s), "ab");
  ff >> s;
  EXPECT_EQ(text(s), "cd");
}

// With true, read_to_separator skips leading blanks and tabs and consumes the one separator after
// the word. With false, a leading space ends the read at once and stays in the stream. A carriage
// return also ends the word. read_to_delim skips nothing and keeps the CR.
TEST(MyString, ReadToSeparatorAndDelimiter) {
  {
    std::istringstream is("  a b");
    my_string s;
    s.read_to_separator(is, true);
    EXPECT_EQ(text(s), "a");
    EXPECT_EQ(is.peek(), 'b');  // the space after it was consumed
  }
  {
    std::istringstream is(" \t ");
    my_string s("x");
    s.read_to_separator(is, true);
    EXPECT_EQ(text(s), "");
  }
  {
    std::istringstream is(" a");
    my_string s("x");
    s.read_to_separator(is, false);
    EXPECT_EQ(text(s), "");
    EXPECT_EQ(is.peek(), 'a');
  }
  {
    std::istringstream is("ab\rcd");
    my_string s;
    s.read_to_separator(is, false);
    EXPECT_EQ(text(s), "ab");
  }
  {
    std::istringstream is("  a b\r\nnext");
    my_string s;
    s.read_to_delim(is);
    EXPECT_EQ(text(s), "  a b\r");  // nothing skipped, CR kept
    s.read_to_delim(is);
    EXPECT_EQ(text(s), "next");
  }
  {
    std::istringstream is("key=value\n");
    my_string s;
    s.read_to_delim(is, '=');
    EXPECT_EQ(text(s), "key");
    s.read_to_delim(is, '=');
    EXPECT_EQ(text(s), "value");
  }
}

// The line is cut at the first "//" or "#". A run of the same separator shrinks to one, and
// leading and trailing blanks go, so "1  2\t\t3 // ..." becomes "1 2\t3".
TEST(MyString, ReadLineAndRemoveComments) {
  std::istringstream is("1  2\t\t3 // note # x  \n  4 # c\n");
  my_string s;
  s.read_line_and_remove_comments(is);
  EXPECT_EQ(text(s), "1 2\t3");
  s.read_line_and_remove_comments(is);
  EXPECT_EQ(text(s), "4");
  expectConsistent(s);
}

// read_token skips all whitespace, newlines included, and stops before the whitespace after the
// token. Once the stream fails, it leaves an empty string with an array of 10. Tokens are not
// capped.
TEST(MyString, ReadToken) {
  std::istringstream is(" \n\t abc def\nxyz");
  my_string s("old");
  s.read_token(is);
  EXPECT_EQ(text(s), "abc");
  s.read_token(is);
  EXPECT_EQ(text(s), "def");
  EXPECT_EQ(is.peek(), '\n');
  s.read_token(is);
  EXPECT_EQ(text(s), "xyz");
  s.read_token(is);  // stream has failed
  EXPECT_EQ(text(s), "");
  EXPECT_EQ(s.bufSize, 10);

  std::string longTok(MAX_STRING_LENGTH + 500, 'k');  // tokens are not capped
  std::istringstream lt(longTok);
  s.read_token(lt);
  EXPECT_EQ(s.len, MAX_STRING_LENGTH + 500);
  expectConsistent(s);
}

// rfind returns the first match and -1 for an absent or empty pattern, and contains is false for
// an empty pattern. find_first_of searches from index 0 even when given a start inside the text,
// but a start of 5, past the four characters, gives -1.
TEST(MyString, Search) {
  my_string s("abab");
  EXPECT_EQ(s.rfind(my_string("ab")), 0);  // first occurrence
  EXPECT_EQ(s.rfind(my_string("ba")), 1);
  EXPECT_EQ(s.rfind(my_string("x")), -1);
  EXPECT_EQ(s.rfind(my_string("")), -1);
  EXPECT_TRUE(s.contains("bab"));
  EXPECT_FALSE(s.contains(""));
  EXPECT_FALSE(s.contains("ababa"));
  EXPECT_TRUE(s.contains(my_string("abab")));
  EXPECT_TRUE(s.contains('b'));
  EXPECT_FALSE(s.contains('c'));
  EXPECT_EQ(s.find_first_of('b'), 1);
  EXPECT_EQ(s.find_first_of('z'), -1);
  EXPECT_EQ(s.find_first_of('b', 3), 1);  // searches from the start
  EXPECT_EQ(s.find_first_of('b', 5), -1);

  my_string t("x  ");
  t.remove_trailing_blanks();
  EXPECT_FALSE(t.contains(" "));
  EXPECT_TRUE(my_string("").is_null());
}

// Comparison is by exact bytes and length: a case difference or a longer text is unequal.
TEST(MyString, Comparison) {
  EXPECT_TRUE(my_string("abc") == my_string("abc"));
  EXPECT_TRUE(my_string("abc") == "abc");
  EXPECT_TRUE(my_string("abc") != "ABC");
  EXPECT_TRUE(my_string("abc") != my_string("abcd"));
}

// Each case calls one member through a pointer to member. remove_extension cuts at the first dot
// anywhere, even in a folder name. remove_path keeps what follows the last slash or backslash.
// remove_trailing_blanks keeps a trailing CR. remove_repeated_seperators keeps one blank of a
// leading or trailing run.
TEST(MyString, EditingCases) {
  struct Case {
    const char* input;
    void (my_string::*op)();
    const char* expected;
  };
  const Case cases[] = {
      {" a\tb\r c ", &my_string::remove_blanks, "abc"},
      {"a  b\t\t\tc d\r\n", &my_string::remove_repeated_seperators, "a b\tc d\r\n"},
      {"  x", &my_string::remove_repeated_seperators, " x"},
      {"x  ", &my_string::remove_repeated_seperators, "x "},
      {"a b \t ", &my_string::remove_trailing_blanks, "a b"},
      {"a\r  ", &my_string::remove_trailing_blanks, "a\r"},
      {"x # y // z", &my_string::remove_comments, "x "},
      {"a/b", &my_string::remove_comments, "a/b"},
      {"dir/", &my_string::remove_path, ""},
      {"a\\b/c", &my_string::remove_path, "c"},
      {"plain", &my_string::remove_path, "plain"},
      {"/x/y/file.par", &my_string::rm_path, "file.par"},
      {"model.par", &my_string::remove_extension, "model"},
      {"a.txt.txt", &my_string::remove_extension, "a"},
      {"x.c.c", &my_string::remove_extension, "x"},
      {"name.", &my_string::remove_extension, "name"},
      {"a.b.", &my_string::remove_extension, "a"},
      {"dir.old/model", &my_string::remove_extension, "dir"},
      {"noext", &my_string::remove_extension, "noext"},
      {"", &my_string::remove_extension, ""},
  };
  for (auto const& c : cases) {
    my_string s(c.input);
    (s.*c.op)();
    EXPECT_EQ(text(s), c.expected) << "input '" << c.input << "'";
    expectConsistent(s);
  }
}

// Bases up to MAX_STRING_LENGTH - 4, so that base plus ".obs" still fits the cap, must lose the
// extension. With the name twice, the cut is still at the first dot, leaving one base.
TEST(MyString, RemoveExtensionOnLongNames) {
  // Names of any length give the same result as short ones.
  for (int n : {10, 511, 512, 5000, MAX_STRING_LENGTH - 4}) {
    std::string base(static_cast<size_t>(n), 'n');
    my_string s((base + ".obs").c_str());
    s.remove_extension();
    EXPECT_EQ(s.len, n);
    EXPECT_EQ(text(s), base);
    std::string twice = base + ".obs" + base + ".obs";
    my_string t(twice.c_str());
    t.remove_extension();
    EXPECT_EQ(text(t), base);
  }
  // An extension of more than 511 characters.
  std::string ext = "." + std::string(2000, 'e');
  my_string u(("root" + ext).c_str());
  u.remove_extension();
  EXPECT_EQ(text(u), "root");
}

// remove(pos, n) deletes n characters from pos and clips n at the end, so (3, 10) gives "abc". A
// negative pos or n, an n of zero, or a pos past the end leaves the text as it was.
TEST(MyString, RemoveCharacters) {
  struct Case {
    int pos, n;
    const char* expected;
  };
  const Case cases[] = {
      {1, 2, "adef"},    {0, 1, "bcdef"},  {4, 2, "abcd"},    {3, 10, "abc"},
      {-1, 2, "abcdef"}, {2, 0, "abcdef"}, {2, -1, "abcdef"}, {9, 1, "abcdef"},
  };
  for (auto const& c : cases) {
    my_string s("abcdef");
    s.remove(c.pos, c.n);
    EXPECT_EQ(text(s), c.expected) << c.pos << "," << c.n;
    expectConsistent(s);
  }
}

// Only ASCII letters change case: the byte 0xE9 is left alone by both to_upper and Lower.
TEST(MyString, CaseChange) {
  my_string s("aB1\xe9z");
  s.to_upper();
  EXPECT_EQ(text(s), "AB1\xe9Z");
  s.Lower();
  EXPECT_EQ(text(s), "ab1\xe9z");
}

// extract_between(a, b) gives indices a up to but not including b, clipped at the end, and is
// empty when b <= a or a is past the end. extract_after and extract_before take a first-found
// character or an index, and a missing character or an out-of-range index gives the whole text.
TEST(MyString, ExtractionCases) {
  my_string s("abcdefg");
  struct Case {
    my_string result;
    const char* expected;
  };
  const Case cases[] = {
      {s.extract_between(2, 5), "cde"},
      {s.extract_between(5, 2), ""},
      {s.extract_between(3, 3), ""},
      {s.extract_between(7, 9), ""},
      {s.extract_between(4, 100), "efg"},
      {s.extract_after('x'), "abcdefg"},
      {s.extract_after('c'), "defg"},
      {s.extract_after('g'), ""},
      {s.extract_after(2), "defg"},
      {s.extract_after(-1), "abcdefg"},
      {s.extract_after(7), "abcdefg"},
      {s.extract_after(6), ""},
      {s.extract_before('d'), "abc"},
      {s.extract_before('x'), "abcdefg"},
      {s.extract_before(3), "abc"},
      {s.extract_before(0), ""},
      {s.extract_before(-2), "abcdefg"},
      {s.extract_before(7), "abcdefg"},
      {my_string("a//b#c").extract_before_doubleSlash(), "a"},
      {my_string("a//b#c").extract_before_hashtag(), "a//b"},
      {my_string("plain").extract_before_hashtag(), "plain"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(text(c.result), c.expected);
    expectConsistent(c.result);
  }
  EXPECT_EQ(text(s), "abcdefg");  // source unchanged
}

// extract_sub_str skips leading separators, returns the text up to the next one and leaves the
// rest, that separator included, in the source. A source of separators only leaves both empty.
TEST(MyString, ExtractSubStr) {
  my_string s(",,ab,cd,");
  my_string a = s.extract_sub_str(',');
  EXPECT_EQ(text(a), "ab");
  EXPECT_EQ(text(s), ",cd,");
  my_string b = s.extract_sub_str(',');
  EXPECT_EQ(text(b), "cd");
  EXPECT_EQ(text(s), ",");
  my_string c = s.extract_sub_str(',');
  EXPECT_EQ(text(c), "");
  EXPECT_EQ(text(s), "");
  expectConsistent(s);
}

// operator<< writes the text as it is, blanks included. my_strrev reverses in place, and the
// middle character of an odd length stays put.
TEST(MyString, OutputAndReverse) {
  std::ostringstream os;
  os << my_string("x y") << '|';
  EXPECT_EQ(os.str(), "x y|");
  char buf[] = "abcd";
  my_strrev(buf);
  EXPECT_STREQ(buf, "dcba");
  char odd[] = "abc";
  my_strrev(odd);
  EXPECT_STREQ(odd, "cba");
}

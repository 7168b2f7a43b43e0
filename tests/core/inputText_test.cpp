#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/inputText.h"
#include "core/public.h"
#include "../support.h"

namespace {

using Words = std::vector<std::string>;

struct WordsRow {
  const char* line;
  Words words;
};

}  // namespace

// The words of a line as every reader takes them: runs of blanks and tabs
// separate them, a comment ("//" or "#") ends the line wherever it stands,
// glued to a word or not.
TEST(InputText, WordsOfLines) {
  const WordsRow rows[] = {
      {"NPOP MUT", {"NPOP", "MUT"}},
      {"NPOP\t\tMUT", {"NPOP", "MUT"}},
      {"  NPOP   \t  MUT  \t", {"NPOP", "MUT"}},
      {"NPOP\tMUT\r", {"NPOP", "MUT"}},
      {"NPOP // size", {"NPOP"}},
      {"NPOP//size", {"NPOP"}},
      {"3#note", {"3"}},
      {"3 # note", {"3"}},
      {"1000 1e-7 # first row // still comment", {"1000", "1e-7"}},
      {"# all comment", {}},
      {"// all comment", {}},
      {"", {}},
      {" \t \r", {}},
      // One slash is no comment: it may stand in a word.
      {"a/b 1/2", {"a/b", "1/2"}},
      {"x\vy\fz", {"x", "y", "z"}},
  };
  for (WordsRow const& r : rows) {
    EXPECT_EQ(wordsOfLine(r.line), r.words) << "\"" << r.line << "\"";
    EXPECT_EQ(holdsNoWord(r.line), r.words.empty()) << "\"" << r.line << "\"";
  }
}

TEST(InputText, CommentStartAndLineWithoutComment) {
  struct Row {
    const char* line;
    const char* kept;
  } const rows[] = {
      {"10 // x", "10 "}, {"10#x//y", "10"}, {"10//x#y", "10"}, {"no comment", "no comment"},
      {"/", "/"},         {"a/", "a/"},      {"#", ""},
  };
  for (Row const& r : rows) EXPECT_EQ(withoutComment(r.line), r.kept) << r.line;
}

TEST(InputText, ByteOrderMarkIsDroppedOnlyAtTheStart) {
  struct Row {
    std::string text;
    std::string kept;
    bool dropped;
  } const rows[] = {
      {"\xEF\xBB\xBFNPOP", "NPOP", true},
      {"NPOP", "NPOP", false},
      {"N\xEF\xBB\xBFPOP", "N\xEF\xBB\xBFPOP", false},
      {"\xEF\xBB", "\xEF\xBB", false},
      {"\xEF\xBB\xBF", "", true},
      // One mark only: a second one is text (and refused where read).
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx", true},
  };
  for (Row const& r : rows) {
    std::string t = r.text;
    EXPECT_EQ(dropByteOrderMark(t), r.dropped);
    EXPECT_EQ(t, r.kept);
  }
}

// Lines are numbered as an editor numbers them, with CR-LF or LF ends, and
// a last line without its end; the byte-order mark is no part of line 1.
TEST(InputText, LinesAreNumberedFromOne) {
  TInputLines in("\xEF\xBB\xBFNPOP MUT\r\n\r\n// c\n1000 1e-7\n2000 2e-7");
  std::string line;
  ASSERT_TRUE(in.next(line));
  EXPECT_EQ(line, "NPOP MUT");
  EXPECT_EQ(in.lineNumber(), 1);
  std::vector<std::string> words;
  ASSERT_TRUE(in.nextWords(words));
  EXPECT_EQ(words, (Words{"1000", "1e-7"}));
  EXPECT_EQ(in.lineNumber(), 4);
  ASSERT_TRUE(in.nextWords(words));
  EXPECT_EQ(words, (Words{"2000", "2e-7"}));
  EXPECT_EQ(in.lineNumber(), 5);
  EXPECT_FALSE(in.next(line));
  EXPECT_FALSE(in.nextWords(words));
  EXPECT_TRUE(words.empty());
}

// Every input file is read through readBoundedFile: the mark is gone from
// the text every reader gets.
TEST(InputText, FilesAreReadWithoutTheirByteOrderMark) {
  brmtest::ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  std::ofstream("m.def", std::ios::binary) << "\xEF\xBB\xBFNPOP\n1000\n";
  std::string text;
  ASSERT_EQ(readBoundedFile("m.def", text), FileRead::OK);
  EXPECT_EQ(text, "NPOP\n1000\n");
}

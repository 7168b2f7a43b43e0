/*
 * Tests for keyword suggestions. editDistance counts single-character insertions, deletions and
 * substitutions, and must give the same count both ways round. misspeltKeyword names a keyword
 * near the word given, and nothing for an exact keyword or an unrelated word; with a third
 * argument of true it compares case exactly.
 */
#include "core/nearWord.h"

#include <gtest/gtest.h>

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  struct Case { const char* a; const char* b; int distance; };
  const Case cases[] = {
      {"bounded", "bounded", 0}, {"bounde", "bounded", 1}, {"ouput", "output", 1},
      {"hid", "hide", 1},        {"sfspol", "sfspool", 1}, {"OUTXEP", "OUTEXP", 2},
      {"", "ab", 2},             {"abc", "xyz", 3},        {"output", "bounded", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(MisspeltKeyword, NamesTheNearKeywordButNotAnExactOrFarWord) {
  const std::vector<std::string> words = {"bounded", "unbounded", "output", "hide"};
  EXPECT_EQ(misspeltKeyword("bounde", words), "bounded");
  EXPECT_EQ(misspeltKeyword("ouput", words), "output");
  EXPECT_EQ(misspeltKeyword("hid", words), "hide");
  EXPECT_EQ(misspeltKeyword("unbounded", words), "");  // a keyword itself
  EXPECT_EQ(misspeltKeyword("comment", words), "");    // free text
  EXPECT_EQ(misspeltKeyword("Output", words), "output");
  EXPECT_EQ(misspeltKeyword("Output", words, true), "");
  // With case kept, two swapped letters cost two edits and are still near enough to be named.
  EXPECT_EQ(misspeltKeyword("OUTXEP", {"OUTEXP"}, true), "OUTEXP");
}

TEST(KeywordList, JoinsWithCommasAndOr) {
  EXPECT_EQ(keywordList({"a"}), "\"a\"");
  EXPECT_EQ(keywordList({"a", "b"}), "\"a\" or \"b\"");
  EXPECT_EQ(keywordList({"a", "b", "c"}), "\"a\", \"b\" or \"c\"");
}

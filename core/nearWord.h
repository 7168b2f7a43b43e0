// Misspelt keywords: a word read where the program expects one of a few
// keywords is taken for a misspelling of the nearest one when it is within
// two letters of it (edit distance), so that a typo is refused instead of
// being read as free text and silently ignored.
#ifndef BRM_CORE_NEARWORD_H
#define BRM_CORE_NEARWORD_H

#include <string>
#include <vector>

// Levenshtein distance between two words (insertions, deletions and
// substitutions of one character each cost 1), compared letter for letter.
// Stops counting at limit + 1: a larger distance is returned as limit + 1.
int editDistance(std::string const& a, std::string const& b, int limit = 2);

// The keyword of the list that the word is a misspelling of: the first one
// within two letters of it that it does not equal. Empty when the word is
// one of the keywords or is far from all of them. caseInsensitive compares
// the letters without their case, for keywords that the reader takes in any
// case.
std::string misspeltKeyword(std::string const& word,
                            std::vector<std::string> const& keywords,
                            bool caseInsensitive = false);

// The keywords written one after the other as "a", "b" or "c", for the
// messages that say which words are allowed at a place.
std::string keywordList(std::vector<std::string> const& keywords);

#endif

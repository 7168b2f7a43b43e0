/*
 * Finds keywords that a word is a near miss of. editDistance fills the Levenshtein table one row
 * at a time and gives up once a whole row passes the limit. misspeltKeyword first rules out exact
 * matches, then takes the first keyword within distance two.
 */
#include "core/nearWord.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

int editDistance(std::string const& a, std::string const& b, int limit) {
  int const n = static_cast<int>(a.size());
  int const m = static_cast<int>(b.size());
  // The length gap alone is a lower bound on the distance, so "ab" against "abcde" with limit 2
  // returns 3 at once.
  if (std::abs(n - m) > limit) return limit + 1;
  // One row of the dynamic-programming table at a time.
  std::vector<int> row(m + 1), next(m + 1);
  for (int j = 0; j <= m; ++j) row[j] = j;
  for (int i = 1; i <= n; ++i) {
    next[0] = i;
    int rowMin = next[0];
    for (int j = 1; j <= m; ++j) {
      int const substitution = row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, substitution});
      rowMin = std::min(rowMin, next[j]);
    }
    // The smallest value of a row never falls in later rows, so once every cell exceeds the limit
    // the final distance does too.
    if (rowMin > limit) return limit + 1;
    row.swap(next);
  }
  return std::min(row[m], limit + 1);
}

namespace {
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
}  // namespace

std::string misspeltKeyword(std::string const& word,
                            std::vector<std::string> const& keywords,
                            bool caseInsensitive) {
  std::string const w = caseInsensitive ? lowered(word) : word;
  for (std::string const& k : keywords)
    if (w == (caseInsensitive ? lowered(k) : k)) return std::string();
  for (std::string const& k : keywords)
    if (editDistance(w, caseInsensitive ? lowered(k) : k) <= 2) return k;
  return std::string();
}

std::string keywordList(std::vector<std::string> const& keywords) {
  std::string list;
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) list += (i + 1 == keywords.size()) ? " or " : ", ";
    list += "\"" + keywords[i] + "\"";
  }
  return list;
}

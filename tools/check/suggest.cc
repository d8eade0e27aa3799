/*
 * Helps find the known key closest to a misspelt one, by an edit distance that ignores the case of
 * the key name and counts a swap of neighbours as one edit.
 */
#include "tools/check/suggest.h"

#include <ctype.h>

#include "config/key_table.h"

namespace check {

std::string Lower(std::string s) {
  // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
  // accept.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only b is lowered here, so a must come in lower case. Any result above limit is given as limit +
// 1.
size_t Distance(const std::string& a, std::string_view b, size_t limit) {
  const size_t n = b.size();
  // A row needs n + 1 entries, so n must stay below kMaxName.
  if (n >= kMaxName) return limit + 1;
  char lower_b[kMaxName];
  for (size_t j = 0; j < n; ++j)
    lower_b[j] = static_cast<char>(tolower(static_cast<unsigned char>(b[j])));
  size_t rows[3][kMaxName];
  size_t* two_up = rows[0];
  size_t* up = rows[1];
  size_t* row = rows[2];
  for (size_t j = 0; j <= n; ++j) up[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    size_t smallest = i;
    for (size_t j = 1; j <= n; ++j) {
      size_t d = up[j - 1] + (a[i - 1] == lower_b[j - 1] ? 0 : 1);
      if (up[j] + 1 < d) d = up[j] + 1;
      if (row[j - 1] + 1 < d) d = row[j - 1] + 1;
      // For "vek" against "vke" the last step finds the swap: two_up[1] is 0, so d becomes 1
      // instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == lower_b[j - 2] && a[i - 2] == lower_b[j - 1] &&
          two_up[j - 2] + 1 < d)
        d = two_up[j - 2] + 1;
      row[j] = d;
      if (d < smallest) smallest = d;
    }
    // No later row can fall below this one's smallest value, even through a swap, so the search
    // can end.
    if (smallest > limit) return limit + 1;
    // The oldest row's storage is reused for the next; after the loop, up is the last row filled.
    size_t* done = two_up;
    two_up = up;
    up = row;
    row = done;
  }
  return std::min(up[n], limit + 1);
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const hixutil::KeyInfo& key : hixutil::KeyTable()) names.push_back(key.name);
  return names;
}

}  // namespace check

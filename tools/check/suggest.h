// "Did you mean": the name among a set that a mistyped word is closest to.
#ifndef HIXUTIL_TOOLS_CHECK_SUGGEST_H_
#define HIXUTIL_TOOLS_CHECK_SUGGEST_H_

#include <stddef.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// `s` in lower case.
std::string Lower(std::string s);

// Names longer than this are never candidates of a guess.
constexpr size_t kMaxName = 64;

// Edit distance with adjacent transpositions between `a` and `b`, case
// ignored in `b` (`a` is in lower case), for "did you mean". A distance above
// `limit` comes back as limit + 1: the smallest value of a row never falls
// from one row to the next, so the walk stops at the first row above it.
size_t Distance(const std::string& a, std::string_view b, size_t limit);

// The candidate closest to `word`, ignoring case, when it is close enough to
// be a slip of the keyboard; else empty.
template <typename Names>
std::string Nearest(const std::string& word, const Names& names) {
  std::string best;
  size_t best_distance = 0;
  const size_t limit = std::min<size_t>(3, std::max<size_t>(1, word.size() / 4));
  const std::string lower = Lower(word);
  for (const auto& name : names) {
    const std::string_view candidate(name);
    // The lengths alone bound the distance from below.
    size_t gap = lower.size() > candidate.size() ? lower.size() - candidate.size()
                                                 : candidate.size() - lower.size();
    if (gap > limit) continue;
    size_t d = Distance(lower, candidate, limit);
    if (best.empty() || d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return !best.empty() && best_distance <= limit ? best : "";
}

// The names of the library's key table, in its order.
std::vector<std::string> KeyNames();

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_SUGGEST_H_

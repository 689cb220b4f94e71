/*
 * Computes the Jaro similarity of two strings as a value from 0 to 1. It first counts characters
 * that match within a sliding window, then counts matched pairs that appear out of order, and
 * finally averages three ratios built from those counts.
 */
#include <algorithm>
#include <vector>

#include "quvar/cli/parser.hpp"

namespace quvar::cli {

// Over bytes: the names compared are ASCII option, command and value names.
double jaro_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // The match window is half the longer length minus one, kept at zero for short inputs, so
  // lengths 5 and 3 give a window of 1.
  const std::size_t window = std::max(a.size(), b.size()) / 2 == 0
                                 ? 0
                                 : std::max(a.size(), b.size()) / 2 - 1;
  std::vector<bool> a_match(a.size(), false);
  std::vector<bool> b_match(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each byte of b is claimed by at most one byte of a.
      if (b_match[j] || a[i] != b[j]) continue;
      a_match[i] = b_match[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_match[i]) continue;
    while (!b_match[k]) ++k;
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace quvar::cli

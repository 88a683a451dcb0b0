#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// Open-quickly style fuzzy scoring: every character of each query word must occur in order in the text; matches at
// the start, after a separator and in runs score higher, and shorter texts are preferred. Higher is better.
namespace FuzzyMatch {

// Absent when some query word does not match; 0 for a query without words.
std::optional<double> score(std::string_view query, std::string_view text);

// The query's words prepared once, for scoring many texts against the same query (the same scores as score()).
// Not thread-safe: one matcher per thread.
class Matcher {
 public:
  explicit Matcher(std::string_view query);
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  std::optional<double> score(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One term (not split into words): 0 when empty, absent when not a subsequence, else the word score.
std::optional<double> termScore(std::string_view term, std::string_view text);

// Indices of the best candidates, best first (equal totals keep the lower index first), at most `limit`.
std::vector<std::size_t> rank(std::string_view query, const std::vector<std::string>& candidates, std::ptrdiff_t limit);

bool isSubsequence(std::string_view pattern, std::string_view text);

// Best-alignment score of a non-empty word in a text; both already lower-cased, the word a subsequence of the text.
double wordScore(std::string_view word, std::string_view text);

}  // namespace FuzzyMatch
}  // namespace orvek

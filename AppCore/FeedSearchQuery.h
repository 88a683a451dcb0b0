#pragma once

// The home feed's search text: plain words plus "vm:" words that restrict rows to VMs whose name contains them.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek {

struct FeedSearchQuery {
  std::vector<std::string> tokens;    // plain words, lower-cased, in typed order
  std::vector<std::string> vmTokens;  // what follows "vm:" in each VM word, lower-cased

  FeedSearchQuery() = default;
  explicit FeedSearchQuery(std::string_view text);
  static FeedSearchQuery parse(std::string_view text) { return FeedSearchQuery(text); }

  // Some plain token has more than one character.
  bool isActive() const;
  bool matchesVM(std::string_view vmName) const;
  // Every plain token occurs in the text (compared unchanged).
  bool containsAllTokens(std::string_view text) const;
  // Absent: no match; false: every token is in the search name; true: only the search key holds them all.
  std::optional<bool> match(std::string_view vmName, std::string_view searchName, std::string_view searchKey) const;
  // The same answer as a rank for sorting: 0 (in the name), 1 (elsewhere) or absent.
  std::optional<int> score(std::string_view vmName, std::string_view searchName, std::string_view searchKey) const;
  // The text of a server-side conversation search on one VM, or absent when there is nothing worth searching.
  std::optional<std::string> serverQuery(std::string_view vmName) const;

  friend bool operator==(const FeedSearchQuery&, const FeedSearchQuery&) = default;
};

// Turns "vm:" words of the search text into VM filter chips.
namespace VMFilterWords {

// The remaining text and the matched VM names (in order of first match), or nothing when no word resolved. Unless
// `final`, a last word still being typed (no white space after it) is left alone.
std::optional<std::pair<std::string, std::vector<std::string>>> split(std::string_view text,
                                                                      const std::vector<std::string>& knownVMNames,
                                                                      bool final);

// Exact (case-insensitive) name, else the only name beginning with the fragment, else the only one containing it.
std::optional<std::string> resolve(std::string_view fragment, const std::vector<std::string>& names);

std::string joinRemaining(const std::vector<std::string>& words, std::string_view typedText);

std::vector<std::string> suggestions(std::string_view text, const std::vector<std::string>& knownVMNames,
                                     const std::set<std::string>& excluding, std::int64_t limit);

std::string removeWords(std::string_view matching, std::string_view text);

}  // namespace VMFilterWords
}  // namespace orvek

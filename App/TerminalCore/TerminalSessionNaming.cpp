/*
 * Makes numbered session names and reads the number back from a name, so that a counter can be
 * moved past adopted names.
 */
#include "App/TerminalCore/TerminalSessionNaming.h"

#include <charconv>
#include <limits>

namespace orvek::TerminalSessionNaming {

std::string sessionName(bool agentSessions, std::int64_t index) {
  return std::string(agentSessions ? kAgentPrefix : kHostPrefix) + std::to_string(index);
}

// "drevan-new-12" gives 12 and "mac-+7" gives 7, while "mac-" and "build-3b" give none. A name
// without a hyphen is read whole, so "42" gives 42.
std::optional<std::int64_t> numericSuffix(std::string_view name) {
  const auto hyphen = name.rfind('-');
  std::string_view piece = hyphen == std::string_view::npos ? name : name.substr(hyphen + 1);
  // A minus sign cannot reach here (the name is cut at its last hyphen), so only "+" is left to skip.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // A number too large for 64 bits is reported as an error here, so it yields no suffix instead of
  // a wrapped one.
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::int64_t incremented(std::int64_t index) {
  return index == std::numeric_limits<std::int64_t>::max() ? index : index + 1;
}

// With a next index of 3, adopting "mac-7" gives 8; with 12 it stays 12.
std::int64_t nextIndexAfterAdopting(std::int64_t nextIndex, std::string_view name) {
  const auto suffix = numericSuffix(name);
  if (!suffix) return nextIndex;
  const std::int64_t wanted = incremented(*suffix);
  return nextIndex < wanted ? wanted : nextIndex;
}

}  // namespace orvek::TerminalSessionNaming

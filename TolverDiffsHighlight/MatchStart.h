#pragma once

// Which bytes a match of a grammar pattern can start on, worked out from the pattern's text, so that a scanner tries
// a pattern only at the positions where it could match instead of running the regex engine at every position.

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffsHighlight {

// Symbols 0-255 are the byte at a match's start; kEndOfText stands for a match that starts at the end of the text.
inline constexpr std::size_t kEndOfText = 256;
using StartSymbols = std::bitset<257>;

// The symbols on which a match of `pattern` (Oniguruma syntax, UTF-8) can start. The set is never smaller than the
// true one: a pattern that can match at a position always has that position's symbol in it. nullopt when the
// pattern uses a construct that is not worked out here (the caller then tries it at every position), or is not
// well-formed UTF-8 (which the regex library refuses too).
std::optional<StartSymbols> matchStartSymbols(std::string_view pattern);

// What a pattern's text says about its matches. `starts` is as above. Each set of `needs` holds bytes of which every
// match reads at least one (taking it or looking ahead at it) at or after the position where the match is tried: a
// text whose rest holds no byte of one of the sets cannot have a match there. No sets when nothing is known; never
// more than a few, the narrowest found.
struct MatchFacts {
  StartSymbols starts;
  std::vector<StartSymbols> needs;
};
std::optional<MatchFacts> matchFacts(std::string_view pattern);

// Runs of ASCII word characters (letters, digits, "_") of which every match of `pattern` takes one, at or after where
// the match is tried: a text whose rest holds none of them cannot have a match there. Empty when none is known. Only
// what the pattern plainly spells is read (runs of word characters in groups that no quantifier may leave out, and
// alternatives that each spell one); a pattern with options has none.
std::vector<std::string> requiredWords(std::string_view pattern);

}  // namespace TolverDiffsHighlight

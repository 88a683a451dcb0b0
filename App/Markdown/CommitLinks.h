#pragma once

// Commit hashes in message text: finding them and turning them into links of the app's own "orvek-commit" scheme,
// which open the commit in the diff viewer.
//
// A commit hash is a maximal run of the characters 0-9, a-z, A-Z and "_" that is 7 to 12 or exactly 40 long, holds
// only 0-9 and a-f, and has at least one digit and one letter.

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

inline constexpr std::string_view kCommitLinkScheme = "orvek-commit";

bool textContainsCommitHash(std::string_view text);

// Judges the run of hash characters that holds the digit at `digit` and starts at or after `from` (a position that
// is not inside a run): returns the end of the run and sets isHash when the run is a commit hash. Lets a scan that
// looks at every digit anyway find hashes without a pass of its own.
std::size_t judgeHashRunAt(std::string_view text, std::size_t from, std::size_t digit, bool& isHash);

// The Markdown text with each commit hash written as "[hash](orvek-commit:hash)", except hashes that stand in a
// path, a range end with one dot, a fragment, an issue reference or a longer word (see the .cpp for the exact rules).
std::string linkifyCommitHashes(std::string_view markdown);
// The same, appended to `out`.
void appendLinkingCommitHashes(std::string& out, std::string_view markdown);

// The whole text is a commit hash.
bool isCommitHash(std::string_view text);
// The hash of a commit link: "orvek-commit:" (scheme as written, no case folding) followed directly by a hash.
std::optional<std::string> commitHash(std::string_view commitLinkURL);

}  // namespace orvek

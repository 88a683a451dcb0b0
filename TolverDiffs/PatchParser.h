#pragma once

// Reads git patch text (unified diffs with git's extended headers, plain unified diffs, several mailed
// patches in one text) into the diff model.
//
// Only a line feed (with an optional carriage return before it) ends a line of patch text. Mailed patches are split
// at mbox "From <full object id> <date>" lines, files at "diff --git" lines (or, in a patch without them, at "---"
// lines), and never inside a hunk body: each body is read as far as its header's line counts reach, so lines after
// it (the signature of a mailed patch) are not part of it. Names in git's C-style quoting are decoded.
//
// Each operation takes throwOnError: true raises DiffParseError for the parser's own inconsistencies (an unreadable
// hunk header or count, a hunk body shorter than its header says, a piece after a file header that is no hunk, an
// unknown file blob, a malformed quoted name); false skips what cannot be read and marks the file isDamaged.
//
// Text that is not valid UTF-8 is read as its repaired form (each ill-formed sequence becomes U+FFFD).

#include "TolverDiffs/DiffModel.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Regex;
}

namespace TolverDiffs {

// One ParsedPatch per mailed patch. With a prefix, the files of the k-th successfully parsed patch are keyed
// "<prefix>-<k>-<file index>".
std::vector<ParsedPatch> parsePatchFiles(std::string_view text, const std::optional<std::string>& cacheKeyPrefix = std::nullopt,
                                         bool throwOnError = false);

// One patch: its metadata (the text before the first file) and its files, keyed "<prefix>-<file index>".
ParsedPatch parsePatchContent(std::string_view text, const std::optional<std::string>& cacheKeyPrefix = std::nullopt,
                              bool throwOnError = false);

// One file blob; absent only when no piece of the blob started a file diff.
std::optional<FileDiffMetadata> parseFileDiff(std::string_view blob, const std::optional<std::string>& cacheKey = std::nullopt,
                                              std::optional<bool> isGitDiff = std::nullopt, bool throwOnError = false);

// Splits text at every match of the pattern; the matched text belongs to no piece. Empty pieces at the front are
// dropped, empty pieces between adjacent matches kept, and the rest after the last match is always appended.
std::vector<std::string> splitText(std::string_view text, const platform::Regex& pattern);

// Entry 0 the whole first match, entry n group n (absent when it took no part); nothing when there is no match.
std::optional<std::vector<std::optional<std::string>>> captureGroups(const platform::Regex& pattern, std::string_view text);

// One hunk body line by its first character; nothing for an empty line or an unknown first character.
std::optional<ParsedLine> parseDiffLine(std::string_view line);

// Splits after every "\n", each piece keeping it; a last piece without "\n" is kept when not empty.
std::vector<std::string> splitLinesKeepingTerminators(std::string_view text);

// Removes a final "\n" and then a "\r" that ends what is left; text not ending in "\n" comes back unchanged.
std::string trimTrailingNewline(std::string_view text);

}  // namespace TolverDiffs

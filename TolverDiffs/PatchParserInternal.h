#pragma once

// Helpers shared inside the module (patch parser, patch tools, text diff); not part of its interface.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Text.h"

namespace platform {
class Regex;
}

namespace TolverDiffs::detail {

// splitText over views of the (valid UTF-8) text.
std::vector<std::string_view> splitViews(std::string_view text, const platform::Regex& pattern);
// The pieces of splitting by "(?<=\n)": after every "\n", plus the rest (possibly empty).
std::vector<std::string_view> splitLineViews(std::string_view text);
// The text itself when it is valid UTF-8; otherwise its repaired form, held in `storage`.
inline std::string_view validUtf8(std::string_view text, std::string& storage) {
  if (platform::isValidUtf8(text)) return text;
  storage = platform::repairedUtf8(text);
  return storage;
}
// A signed decimal of ASCII digits that fits in 64 bits.
std::optional<std::int64_t> parseDecimalInt64(std::string_view s);

// The pieces of a text cut after every "\n" (each keeping it), the last piece without one when not empty, one at a
// time: `while (cursor.next(line))`. In patch text only a line feed ends a line: a carriage return, form feed or
// Unicode line separator inside a line is content.
class PatchLineCursor {
 public:
  explicit PatchLineCursor(std::string_view text) noexcept : text_(text) {}
  bool next(std::string_view& line) noexcept {
    if (at_ >= text_.size()) return false;
    const char* begin = text_.data() + at_;
    const std::size_t left = text_.size() - at_;
    const void* nl = std::memchr(begin, '\n', left);
    const std::size_t size = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - begin) + 1 : left;
    line = std::string_view(begin, size);
    at_ += size;
    return true;
  }
  // The offset of the next line (the text's size after the last one).
  std::size_t offset() const noexcept { return at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};
// The line without its "\n" and a "\r" before it.
std::string_view withoutTerminator(std::string_view line);

// The fields of a hunk header "@@ -a[,b] +c[,d] @@[ section]" that begins the line; absent groups are absent.
// The section text runs to the end of the line (without its terminator).
struct HunkHeaderFields {
  std::string_view oldStart;
  std::optional<std::string_view> oldCount;
  std::string_view newStart;
  std::optional<std::string_view> newCount;
  std::optional<std::string_view> section;
};
std::optional<HunkHeaderFields> readHunkHeader(std::string_view line);
// Most lines are told apart from a header by their first byte, here, without a call.
inline std::optional<HunkHeaderFields> matchHunkHeader(std::string_view line) {
  if (line.size() < 4 || line[0] != '@' || line[1] != '@' || line[2] != ' ' || line[3] != '-') return std::nullopt;
  return readHunkHeader(line);
}

// True for the mbox "From <object id> <date>" line that starts a mailed patch.
bool isMboxFromLine(std::string_view line);

// The header lines' patterns, matched by hand where the line's bytes leave no doubt about what the pattern makes of
// them (the common ASCII forms) and by the pattern otherwise; the results are the pattern's groups.
//
// "diff --git" names of the trimmed line: groups 1 and 3 quoted (the text between the quotes, after "a/" or "b/"),
// 2 and 4 plain, as offsets into the line.
struct GitDiffHeaderGroups {
  std::optional<std::pair<std::size_t, std::size_t>> oldQuoted, oldPlain, newQuoted, newPlain;  // [begin, end)
};
std::optional<GitDiffHeaderGroups> matchGitDiffHeader(std::string_view trimmedLine);
// A "---" or "+++" line (with its terminator): the marker and the name, of the git pattern (a name after "a/" or
// "b/") or the plain one.
struct FileHeaderGroups {
  std::string_view kind, name;
};
std::optional<FileHeaderGroups> matchFileHeader(std::string_view line, bool isGit);
// The trimmed "index <old>..<new>[ <mode>]" line.
struct IndexLineGroups {
  std::string_view prevObjectId, newObjectId;
  std::optional<std::string_view> mode;
};
std::optional<IndexLineGroups> matchIndexLine(std::string_view trimmedLine);

// Follows a hunk body line by line against the line counts of its header. Context lines take one line of each
// side, "-" lines one old and "+" lines one new line; a "\" marker line takes none. The body ends once both
// counts are used up (a marker right after the last line still belongs to it), at a line that begins a hunk, a
// file or a mailed patch, and at a counted line that no longer fits the counts. Blank lines and lines with any
// other first character inside the body are skipped. Without readable counts the body runs until a line that
// begins a hunk, a file or a mailed patch.
class HunkBodyReader {
 public:
  enum class Line { context, deletion, addition, marker, skipped, outside };

  // Counts that could not be read are given as nullopt.
  HunkBodyReader(std::optional<std::int64_t> oldCount, std::optional<std::int64_t> newCount);

  // Classifies the next line (with or without its terminator). After `outside` the body has ended before the line.
  // A counted line that fits the counts is told here; every other line by the full rules.
  Line next(std::string_view line) {
    if (!ended_ && bounded_ && !line.empty()) {
      switch (line[0]) {
        case ' ':
          if (oldLeft_ > 0 && newLeft_ > 0) {
            --oldLeft_;
            --newLeft_;
            afterCounted_ = true;
            return Line::context;
          }
          break;
        case '-':
          if (oldLeft_ > 0) {
            --oldLeft_;
            afterCounted_ = true;
            return Line::deletion;
          }
          break;
        case '+':
          if (newLeft_ > 0) {
            --newLeft_;
            afterCounted_ = true;
            return Line::addition;
          }
          break;
        default: break;
      }
    }
    return nextByRules(line);
  }
  // True when the body ended (or ends now) before its counts were used up.
  bool truncated() const noexcept { return bounded_ && (oldLeft_ > 0 || newLeft_ > 0); }

 private:
  Line nextByRules(std::string_view line);

  bool bounded_;
  std::int64_t oldLeft_;
  std::int64_t newLeft_;
  bool ended_ = false;
  bool afterCounted_ = false;
};

}  // namespace TolverDiffs::detail

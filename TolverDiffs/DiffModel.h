#pragma once

// The diff model shared by the patch parser, the patch tools, the row iteration and the highlighter:
// a parsed patch, the diff of one file, its hunks and their context and change blocks.
//
// Units: line numbers are 1-based (0 for an empty side); line indexes are 0-based positions in
// FileDiffMetadata::deletionLines (old side) and ::additionLines (new side); rows are counted in the unified
// layout (a change block of D deletions and A additions takes D + A rows) and in the split layout (max(D, A)).
//
// Every type compares field by field and hashes every field (std::hash specialisations at the end).
// JSON forms are in "TolverDiffs/DiffJson.h".

#include "Platform/Numeric.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace TolverDiffs {

// The kind of change of one file.
enum class ChangeType {
  change,         // "change"
  renamePure,     // "rename-pure"
  renameChanged,  // "rename-changed"
  new_,           // "new"  (a created file; `new` is reserved in C++)
  deleted,        // "deleted"
  copyPure,       // "copy-pure": a copy of another file (prevName), content unchanged; the source stays
  copyChanged,    // "copy-changed": a copy of another file (prevName) with changes; the source stays
};

std::string_view rawValue(ChangeType type) noexcept;
std::optional<ChangeType> changeTypeFromRaw(std::string_view raw) noexcept;

// One hunk body line.
struct ParsedLine {
  enum class Kind {
    addition,   // "+"
    deletion,   // "-"
    context,    // " "
    noNewline,  // "\"
  };
  Kind type = Kind::context;
  std::string content;  // the line without its prefix character, line terminator included

  friend bool operator==(const ParsedLine&, const ParsedLine&) = default;
};

std::string_view rawValue(ParsedLine::Kind kind) noexcept;
std::optional<ParsedLine::Kind> parsedLineKindFromRaw(std::string_view raw) noexcept;

// A file's name and text.
struct FileContents {
  std::string name;
  std::string contents;
  std::optional<std::string> lang;
  std::optional<std::string> header;
  std::optional<std::string> cacheKey;

  friend bool operator==(const FileContents&, const FileContents&) = default;
};

// A run of consecutive unchanged lines inside a hunk.
struct ContextContent {
  std::int64_t lines = 0;
  std::int64_t additionLineIndex = 0;
  std::int64_t deletionLineIndex = 0;

  friend bool operator==(const ContextContent&, const ContextContent&) = default;
};

// A run of consecutive changed lines inside a hunk.
struct ChangeContent {
  std::int64_t deletions = 0;
  std::int64_t deletionLineIndex = 0;
  std::int64_t additions = 0;
  std::int64_t additionLineIndex = 0;

  friend bool operator==(const ChangeContent&, const ChangeContent&) = default;
};

// One block of a hunk: context or change.
using HunkContent = std::variant<ContextContent, ChangeContent>;

enum class HunkContentTag { context, change };
std::string_view rawValue(HunkContentTag tag) noexcept;
inline HunkContentTag tagOf(const HunkContent& c) noexcept {
  return std::holds_alternative<ContextContent>(c) ? HunkContentTag::context : HunkContentTag::change;
}

struct Hunk {
  std::int64_t collapsedBefore = 0;
  std::int64_t splitLineCount = 0;
  std::int64_t splitLineStart = 0;
  std::int64_t unifiedLineCount = 0;
  std::int64_t unifiedLineStart = 0;
  std::int64_t additionCount = 0;
  std::int64_t additionStart = 0;
  std::int64_t additionLines = 0;
  std::int64_t deletionCount = 0;
  std::int64_t deletionStart = 0;
  std::int64_t deletionLines = 0;
  std::int64_t deletionLineIndex = 0;
  std::int64_t additionLineIndex = 0;
  std::vector<HunkContent> hunkContent;
  std::optional<std::string> hunkContext;
  std::string hunkSpecs;
  bool noEOFCRAdditions = false;
  bool noEOFCRDeletions = false;

  friend bool operator==(const Hunk&, const Hunk&) = default;
};

struct FileDiffMetadata {
  std::string name;
  std::optional<std::string> prevName;
  std::optional<std::string> lang;
  std::optional<std::string> newObjectId;
  std::optional<std::string> prevObjectId;
  std::optional<std::string> mode;
  std::optional<std::string> prevMode;
  ChangeType type = ChangeType::change;
  std::vector<Hunk> hunks;
  std::int64_t splitLineCount = 0;
  std::int64_t unifiedLineCount = 0;
  bool isPartial = true;
  std::vector<std::string> deletionLines;
  std::vector<std::string> additionLines;
  std::optional<std::string> cacheKey;
  // The patch carries binary content for this file ("GIT binary patch" or "Binary files ... differ"), which
  // no hunk shows.
  bool isBinary = false;
  // The lenient parse dropped or cut short part of this file's patch (a hunk shorter than its header says, an
  // unreadable hunk header, a malformed quoted name): what the hunks show is not the whole change.
  bool isDamaged = false;

  friend bool operator==(const FileDiffMetadata&, const FileDiffMetadata&) = default;

  // The empty record for a file whose patch yields no file diff.
  static FileDiffMetadata empty(std::string name) {
    FileDiffMetadata f;
    f.name = std::move(name);
    return f;
  }
};

struct ParsedPatch {
  std::optional<std::string> patchMetadata;
  std::vector<FileDiffMetadata> files;

  friend bool operator==(const ParsedPatch&, const ParsedPatch&) = default;
};

// The error of the patch parser and the patch tools.
class DiffParseError : public std::exception {
 public:
  enum class Kind { malformedHunkHeader, unexpectedLine, truncatedPatch, invalidEncoding, other };

  static DiffParseError malformedHunkHeader(std::string header) { return {Kind::malformedHunkHeader, std::move(header), {}}; }
  static DiffParseError unexpectedLine(std::string a, std::string b) { return {Kind::unexpectedLine, std::move(a), std::move(b)}; }
  static DiffParseError truncatedPatch(std::string text) { return {Kind::truncatedPatch, std::move(text), {}}; }
  static DiffParseError invalidEncoding() { return {Kind::invalidEncoding, {}, {}}; }
  static DiffParseError other(std::string message) { return {Kind::other, std::move(message), {}}; }

  Kind kind() const noexcept { return kind_; }
  // The payload: the header line, the message, or the first of two strings.
  const std::string& payload() const noexcept { return first_; }
  const std::string& secondPayload() const noexcept { return second_; }
  const char* what() const noexcept override { return first_.empty() ? "DiffParseError" : first_.c_str(); }

  friend bool operator==(const DiffParseError& a, const DiffParseError& b) {
    return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_;
  }

 private:
  DiffParseError(Kind kind, std::string first, std::string second)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
};

// Hashes combining every field.
std::size_t hashValue(const ParsedLine& v) noexcept;
std::size_t hashValue(const FileContents& v) noexcept;
std::size_t hashValue(const ContextContent& v) noexcept;
std::size_t hashValue(const ChangeContent& v) noexcept;
std::size_t hashValue(const HunkContent& v) noexcept;
std::size_t hashValue(const Hunk& v) noexcept;
std::size_t hashValue(const FileDiffMetadata& v) noexcept;
std::size_t hashValue(const ParsedPatch& v) noexcept;
std::size_t hashValue(const DiffParseError& v) noexcept;

using platform::hashCombine;

}  // namespace TolverDiffs

#define TOLVERDIFFS_STD_HASH(T)                                                                 \
  template <>                                                                                   \
  struct std::hash<T> {                                                                         \
    std::size_t operator()(const T& v) const noexcept { return ::TolverDiffs::hashValue(v); } \
  };

TOLVERDIFFS_STD_HASH(TolverDiffs::ParsedLine)
TOLVERDIFFS_STD_HASH(TolverDiffs::FileContents)
TOLVERDIFFS_STD_HASH(TolverDiffs::ContextContent)
TOLVERDIFFS_STD_HASH(TolverDiffs::ChangeContent)
TOLVERDIFFS_STD_HASH(TolverDiffs::Hunk)
TOLVERDIFFS_STD_HASH(TolverDiffs::FileDiffMetadata)
TOLVERDIFFS_STD_HASH(TolverDiffs::ParsedPatch)
TOLVERDIFFS_STD_HASH(TolverDiffs::DiffParseError)

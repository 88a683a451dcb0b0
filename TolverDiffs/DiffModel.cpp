/*
 * Supplies the text names of the model's enumerations and the hashes of its types. Each hashValue
 * starts from a seed and folds in the remaining fields one by one; larger types call the hashes of
 * the types they contain, from patch to file to hunk to block. The comparisons are defaulted and
 * pick up new fields by themselves, but the hashes list fields by hand and must be extended with
 * the struct. The results build on std::hash, so they are meant for use within one run and not for
 * storage.
 */
#include "TolverDiffs/DiffModel.h"

#include <functional>

namespace TolverDiffs {

namespace {

// Callers holding a std::string convert it to a view explicitly: it would convert equally well to
// the optional overload, and the call would be ambiguous.
std::size_t h(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }
std::size_t h(std::int64_t v) noexcept { return std::hash<std::int64_t>{}(v); }
std::size_t h(bool v) noexcept { return v ? 0x51ed27 : 0x2f0b3c; }
// The added 1 keeps a present text whose hash is 0 apart from an absent one, which gives 0;
// overflow simply wraps.
std::size_t h(const std::optional<std::string>& v) noexcept { return v ? h(std::string_view(*v)) * 31 + 1 : 0; }
std::size_t h(const std::vector<std::string>& v) noexcept {
  // Starting from the length makes the number of lines count as well as their text.
  std::size_t seed = v.size();
  for (const auto& s : v) hashCombine(seed, h(std::string_view(s)));
  return seed;
}

}  // namespace

std::string_view rawValue(ChangeType type) noexcept {
  switch (type) {
    case ChangeType::change: return "change";
    case ChangeType::renamePure: return "rename-pure";
    case ChangeType::renameChanged: return "rename-changed";
    case ChangeType::new_: return "new";
    case ChangeType::deleted: return "deleted";
    case ChangeType::copyPure: return "copy-pure";
    case ChangeType::copyChanged: return "copy-changed";
  }
  // Reached for a value outside the enumerators. The switch has no default, which lets compilers
  // warn when a new enumerator is not handled.
  return "change";
}

// The match is exact and case-sensitive, so "Change" gives nullopt. These spellings are also the
// JSON form, and altering one makes stored records unreadable.
std::optional<ChangeType> changeTypeFromRaw(std::string_view raw) noexcept {
  if (raw == "change") return ChangeType::change;
  if (raw == "rename-pure") return ChangeType::renamePure;
  if (raw == "rename-changed") return ChangeType::renameChanged;
  if (raw == "new") return ChangeType::new_;
  if (raw == "deleted") return ChangeType::deleted;
  if (raw == "copy-pure") return ChangeType::copyPure;
  if (raw == "copy-changed") return ChangeType::copyChanged;
  return std::nullopt;
}

std::string_view rawValue(ParsedLine::Kind kind) noexcept {
  switch (kind) {
    case ParsedLine::Kind::addition: return "addition";
    case ParsedLine::Kind::deletion: return "deletion";
    case ParsedLine::Kind::context: return "context";
    case ParsedLine::Kind::noNewline: return "noNewline";
  }
  return "context";
}

std::optional<ParsedLine::Kind> parsedLineKindFromRaw(std::string_view raw) noexcept {
  if (raw == "addition") return ParsedLine::Kind::addition;
  if (raw == "deletion") return ParsedLine::Kind::deletion;
  if (raw == "context") return ParsedLine::Kind::context;
  if (raw == "noNewline") return ParsedLine::Kind::noNewline;
  return std::nullopt;
}

// The JSON conversion of HunkContent spells the same two words itself, so a change here must be
// repeated there.
std::string_view rawValue(HunkContentTag tag) noexcept { return tag == HunkContentTag::context ? "context" : "change"; }

std::size_t hashValue(const ParsedLine& v) noexcept {
  std::size_t seed = static_cast<std::size_t>(v.type);
  hashCombine(seed, h(std::string_view(v.content)));
  return seed;
}

std::size_t hashValue(const FileContents& v) noexcept {
  std::size_t seed = h(std::string_view(v.name));
  hashCombine(seed, h(std::string_view(v.contents)));
  hashCombine(seed, h(v.lang));
  hashCombine(seed, h(v.header));
  hashCombine(seed, h(v.cacheKey));
  return seed;
}

std::size_t hashValue(const ContextContent& v) noexcept {
  std::size_t seed = h(v.lines);
  hashCombine(seed, h(v.additionLineIndex));
  hashCombine(seed, h(v.deletionLineIndex));
  return seed;
}

std::size_t hashValue(const ChangeContent& v) noexcept {
  std::size_t seed = h(v.deletions);
  hashCombine(seed, h(v.deletionLineIndex));
  hashCombine(seed, h(v.additions));
  hashCombine(seed, h(v.additionLineIndex));
  return seed;
}

// The alternative's index is the seed, 0 for context and 1 for change, so the kind of block counts
// as well as its numbers. The variant must hold a value: std::get would otherwise throw inside a
// noexcept function and end the program.
std::size_t hashValue(const HunkContent& v) noexcept {
  std::size_t seed = v.index();
  hashCombine(seed, std::holds_alternative<ContextContent>(v) ? hashValue(std::get<ContextContent>(v))
                                                              : hashValue(std::get<ChangeContent>(v)));
  return seed;
}

std::size_t hashValue(const Hunk& v) noexcept {
  std::size_t seed = h(v.collapsedBefore);
  for (std::int64_t x : {v.splitLineCount, v.splitLineStart, v.unifiedLineCount, v.unifiedLineStart, v.additionCount,
                         v.additionStart, v.additionLines, v.deletionCount, v.deletionStart, v.deletionLines,
                         v.deletionLineIndex, v.additionLineIndex})
    hashCombine(seed, h(x));
  // The block count goes in before the blocks, marking where the list ends and the following
  // fields begin.
  hashCombine(seed, v.hunkContent.size());
  for (const auto& c : v.hunkContent) hashCombine(seed, hashValue(c));
  hashCombine(seed, h(v.hunkContext));
  hashCombine(seed, h(std::string_view(v.hunkSpecs)));
  hashCombine(seed, h(v.noEOFCRAdditions));
  hashCombine(seed, h(v.noEOFCRDeletions));
  return seed;
}

std::size_t hashValue(const FileDiffMetadata& v) noexcept {
  std::size_t seed = h(std::string_view(v.name));
  // Loops over pointers, so the optional strings are hashed without being copied.
  for (const auto* o : {&v.prevName, &v.lang, &v.newObjectId, &v.prevObjectId, &v.mode, &v.prevMode})
    hashCombine(seed, h(*o));
  hashCombine(seed, static_cast<std::size_t>(v.type));
  hashCombine(seed, v.hunks.size());
  for (const auto& hk : v.hunks) hashCombine(seed, hashValue(hk));
  hashCombine(seed, h(v.splitLineCount));
  hashCombine(seed, h(v.unifiedLineCount));
  hashCombine(seed, h(v.isPartial));
  hashCombine(seed, h(v.deletionLines));
  hashCombine(seed, h(v.additionLines));
  hashCombine(seed, h(v.cacheKey));
  hashCombine(seed, h(v.isBinary));
  hashCombine(seed, h(v.isDamaged));
  return seed;
}

// Hashes every line of every file, so the cost grows with the whole patch.
std::size_t hashValue(const ParsedPatch& v) noexcept {
  std::size_t seed = h(v.patchMetadata);
  hashCombine(seed, v.files.size());
  for (const auto& f : v.files) hashCombine(seed, hashValue(f));
  return seed;
}

// Both payloads are folded in for every kind; kinds that don't use one leave it empty.
std::size_t hashValue(const DiffParseError& v) noexcept {
  std::size_t seed = static_cast<std::size_t>(v.kind());
  hashCombine(seed, h(std::string_view(v.payload())));
  hashCombine(seed, h(std::string_view(v.secondPayload())));
  return seed;
}

}  // namespace TolverDiffs

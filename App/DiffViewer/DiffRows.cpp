/*
 * Builds the display rows of one file's diff and caches them. `makeFileDiffMetadata` diffs two
 * texts, writes the result as a unified patch, has the patch parser turn it into hunks, then puts
 * the full texts in and points the hunks at them. Highlighted events become rows in
 * `rowsFromEvents`, and `annotateChunks` marks the runs of changes. Finished lists go into
 * `RowCache`, whose keys carry a `MetaFingerprint` that can reuse the lines hash left in the
 * metadata's cache key.
 */
#include "App/DiffViewer/DiffRows.h"

#include <charconv>
#include <cstdio>

#include <algorithm>
#include <functional>
#include <string_view>

#include "TolverDiffs/Language.h"
#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchTools.h"
#include "TolverDiffs/TextDiff.h"

namespace orvek {

using TolverDiffs::ParsedLine;

namespace {

bool isKind(const std::optional<StyledLine>& line, ParsedLine::Kind kind) { return line && line->kind == kind; }

// FNV-1a over bytes, continued from `h`.
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
  // Read as unsigned, since a signed byte of 0x80 or more would be sign-extended and flip the
  // upper bits of `h` too.
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

void hashCombine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

// Cleans a path for the patch's header lines, where a line break would end the header early and a
// tab would end the name.
std::string diffHeaderName(std::string_view path) {
  std::string name(path);
  for (auto& c : name) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return name.empty() ? std::string("file") : name;
}

// One line of the patch body: its mark and its text with the line ending it had.
// A line of the diff's changes, in the change's own text.
struct PatchLine {
  char mark;
  std::string_view text;
};

}  // namespace

bool AnnotatedRow::isChanged() const {
  if (const auto* l = line()) return l->kind == ParsedLine::Kind::addition || l->kind == ParsedLine::Kind::deletion;
  if (const auto* p = pair()) return isKind(p->left, ParsedLine::Kind::deletion) || isKind(p->right, ParsedLine::Kind::addition);
  return false;
}

// Anchor, label and chunk stay empty until `annotateChunks`. An event of another kind adds no row,
// so row indexes need not match event indexes.
AnnotatedRows rowsFromEvents(const std::vector<TolverDiffsHighlight::HighlightedDiffEvent>& events) {
  AnnotatedRows rows;
  rows.reserve(events.size());
  for (const auto& event : events) {
    if (const auto* sep = std::get_if<TolverDiffsHighlight::HunkSeparatorEvent>(&event.kind)) {
      rows.push_back({AnnotatedRow::Separator{sep->index, sep->collapsedCount}, {}, {}, {}});
    } else if (const auto* line = std::get_if<StyledLine>(&event.kind)) {
      rows.push_back({*line, {}, {}, {}});
    }
  }
  return rows;
}

AnnotatedRows rowsFromEvents(const std::vector<TolverDiffsHighlight::HighlightedDiffSplitEvent>& events) {
  AnnotatedRows rows;
  rows.reserve(events.size());
  for (const auto& event : events) {
    if (const auto* sep = std::get_if<TolverDiffsHighlight::HunkSeparatorEvent>(&event.kind)) {
      rows.push_back({AnnotatedRow::Separator{sep->index, sep->collapsedCount}, {}, {}, {}});
    } else if (const auto* pair = std::get_if<TolverDiffsHighlight::StyledDiffPair>(&event.kind)) {
      rows.push_back({AnnotatedRow::Pair{pair->left, pair->right}, {}, {}, {}});
    }
  }
  return rows;
}

// Numbers the runs of changed rows first, then places the anchors, since each depends on the one
// before. Chunks starting at rows 3, 5 and 20 get anchors on rows 0, 1 and 14.
AnnotatedRows annotateChunks(AnnotatedRows rows, const std::string& entryID) {
  std::vector<std::int64_t> starts;
  bool previousChanged = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool changed = rows[i].isChanged();
    if (changed) {
      if (!previousChanged) starts.push_back(static_cast<std::int64_t>(i));
      rows[i].chunk = static_cast<std::int64_t>(starts.size()) - 1;
    }
    previousChanged = changed;
  }
  std::int64_t prev = -1;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::int64_t start = starts[k];
    std::int64_t anchor;
    if (start - 6 >= 0 && start - 6 > prev) {
      anchor = start - 6;
    } else if (start - 6 < 0 && prev == -1) {
      anchor = 0;
    } else {
      // Six rows up is taken or above the top, so the anchor goes right below the previous one.
      // Sharing a row would overwrite the earlier chunk's id.
      anchor = std::min(prev + 1, start);
    }
    rows[static_cast<std::size_t>(anchor)].chunkAnchorID = entryID + "#chunk-" + std::to_string(k);
    rows[static_cast<std::size_t>(start)].chunkLabel = static_cast<std::int64_t>(k) + 1;
    prev = anchor;
  }
  return rows;
}

int lineNumberDigits(const AnnotatedRows& rows) {
  std::optional<std::int64_t> oldNumber;
  std::optional<std::int64_t> newNumber;
  for (auto it = rows.rbegin(); it != rows.rend() && !(oldNumber && newNumber); ++it) {
    const auto* p = it->pair();
    if (!p) continue;
    if (!oldNumber && p->left && p->left->oldLineNumber) oldNumber = p->left->oldLineNumber;
    if (!newNumber && p->right && p->right->newLineNumber) newNumber = p->right->newLineNumber;
  }
  return static_cast<int>(std::to_string(std::max(oldNumber.value_or(0), newNumber.value_or(0))).size());
}

// Settled as soon as both sides have appeared, or at the first unified row. Right sides alone, as
// for an added file, give `oldEmpty`; no pairs give `even`.
SplitShare splitShareForRows(const AnnotatedRows& rows) {
  bool left = false;
  bool right = false;
  for (const auto& row : rows) {
    if (row.line()) return SplitShare::even;
    const auto* p = row.pair();
    if (!p) continue;
    left = left || p->left.has_value();
    right = right || p->right.has_value();
    if (left && right) return SplitShare::even;
  }
  if (right && !left) return SplitShare::oldEmpty;
  if (left && !right) return SplitShare::newEmpty;
  return SplitShare::even;
}

std::string rowID(const AnnotatedRow& row, const std::string& entryID, std::size_t index) {
  if (row.chunkAnchorID) return *row.chunkAnchorID;
  return entryID + "#row-" + std::to_string(index);
}

TolverDiffs::FileDiffMetadata makeFileDiffMetadata(const std::string& path, std::string_view oldText,
                                                   std::string_view newText) {
  constexpr std::size_t kContext = 4;
  const std::string name = diffHeaderName(path);
  auto empty = TolverDiffs::FileDiffMetadata::empty(path);
  if (oldText == newText) return empty;

  // The body as marked lines, then hunks of the changes with four lines of context around them.
  std::vector<PatchLine> lines;
  const auto changes = TolverDiffs::lineDiff(oldText, newText);
  for (const auto& change : changes) {
    const char mark = change.added ? '+' : change.removed ? '-' : ' ';
    // Each line keeps its "\n"; a last piece without one is a line too.
    const std::string_view value = change.value;
    for (std::size_t at = 0; at < value.size();) {
      const std::size_t nl = value.find('\n', at);
      const std::size_t end = nl == std::string_view::npos ? value.size() : nl + 1;
      lines.push_back({mark, value.substr(at, end - at)});
      at = end;
    }
  }
  std::string patch = "diff --git a/" + name + " b/" + name + "\n--- a/" + name + "\n+++ b/" + name + "\n";
  patch.reserve(patch.size() + oldText.size() + newText.size() + 2 * lines.size());
  std::size_t i = 0;
  std::int64_t oldLine = 1;
  std::int64_t newLine = 1;
  // Line numbers, from 1, that each side has reached at each marked line. Marks ' ', '-', '+', ' '
  // give 1, 2, 3, 3, 4 for old and 1, 2, 2, 3, 4 for new; the extra slot is the position past the
  // end.
  std::vector<std::int64_t> oldAt(lines.size() + 1);
  std::vector<std::int64_t> newAt(lines.size() + 1);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    oldAt[k] = oldLine;
    newAt[k] = newLine;
    if (lines[k].mark != '+') ++oldLine;
    if (lines[k].mark != '-') ++newLine;
  }
  oldAt[lines.size()] = oldLine;
  newAt[lines.size()] = newLine;
  while (i < lines.size()) {
    while (i < lines.size() && lines[i].mark == ' ') ++i;
    if (i == lines.size()) break;
    const std::size_t begin = i >= kContext ? i - kContext : 0;
    std::size_t end = i;
    // Extend over changes whose gap of context is at most twice the context.
    while (end < lines.size()) {
      while (end < lines.size() && lines[end].mark != ' ') ++end;
      std::size_t gap = end;
      while (gap < lines.size() && lines[gap].mark == ' ') ++gap;
      // With a gap of 8 the trailing and leading context would touch, so the hunk runs on; with 9
      // it ends and one line stays out. Context that reaches the end of the file has no change
      // after it to join.
      if (gap < lines.size() && gap - end <= 2 * kContext) {
        end = gap;
        continue;
      }
      end = std::min(lines.size(), end + kContext);
      break;
    }
    std::int64_t oldCount = 0;
    std::int64_t newCount = 0;
    for (std::size_t k = begin; k < end; ++k) {
      if (lines[k].mark != '+') ++oldCount;
      if (lines[k].mark != '-') ++newCount;
    }
    const auto range = [](std::int64_t start, std::int64_t count) {
      // A unified diff names the line before the hunk when a side has no lines: an empty old text
      // and three new lines give "-0,0 +1,3".
      return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
    };
    patch += "@@ -" + range(oldAt[begin], oldCount) + " +" + range(newAt[begin], newCount) + " @@\n";
    for (std::size_t k = begin; k < end; ++k) {
      patch += lines[k].mark;
      patch += lines[k].text;
      // The patch needs a line break even after a text that has none; the marker line tells the
      // parser that the break is not part of the text.
      if (lines[k].text.empty() || lines[k].text.back() != '\n') patch += "\n\\ No newline at end of file\n";
    }
    i = end;
  }

  TolverDiffs::FileDiffMetadata file;
  try {
    file = TolverDiffs::parseSingleFileDiff(patch);
  } catch (const std::exception&) {
    return empty;
  }
  if (file.hunks.empty()) return empty;
  file.name = path;
  file.lang = TolverDiffs::languageFromFileName(name);
  // The patch held just the hunks' lines. With the complete texts in place, indexes have to count
  // from the start of each file, so the loop below sets them anew.
  file.deletionLines = TolverDiffs::splitLinesKeepingTerminators(oldText);
  file.additionLines = TolverDiffs::splitLinesKeepingTerminators(newText);
  file.isPartial = false;
  for (auto& h : file.hunks) {
    std::int64_t di = h.deletionCount == 0 ? h.deletionStart : h.deletionStart - 1;
    std::int64_t ai = h.additionCount == 0 ? h.additionStart : h.additionStart - 1;
    h.deletionLineIndex = di;
    h.additionLineIndex = ai;
    for (auto& c : h.hunkContent) {
      if (auto* ctx = std::get_if<TolverDiffs::ContextContent>(&c)) {
        ctx->deletionLineIndex = di;
        ctx->additionLineIndex = ai;
        // Context moves both sides alike, a change moves each by its own count. From index 4 on
        // both sides, 4 context lines, 2 deletions and 1 addition end at 10 and 9.
        di += ctx->lines;
        ai += ctx->lines;
      } else {
        auto& ch = std::get<TolverDiffs::ChangeContent>(c);
        ch.deletionLineIndex = di;
        ch.additionLineIndex = ai;
        di += ch.deletions;
        ai += ch.additions;
      }
    }
  }
  // The hash of every line rides with the metadata, made here off the main thread, so forming row-cache keys on
  // the main thread never walks the lines.
  char hex[32];
  // Has to come after the full lines are in place, as the hash covers them.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(linesHashOf(file)));
  file.cacheKey = std::string(kLinesHashPrefix) + hex;
  return file;
}

// Takes the hash from the cache key when everything after the prefix is valid hex, else hashes the
// lines here. Code that alters the lines of a record with such a key has to renew the key, or the
// fingerprint describes the earlier lines.
MetaFingerprint MetaFingerprint::of(const TolverDiffs::FileDiffMetadata& meta) {
  MetaFingerprint f;
  f.name = meta.name;
  f.additionCount = static_cast<std::int64_t>(meta.additionLines.size());
  f.deletionCount = static_cast<std::int64_t>(meta.deletionLines.size());
  f.hunkCount = static_cast<std::int64_t>(meta.hunks.size());
  const auto edges = [&f](const std::vector<std::string>& lines) {
    // Short sides repeat lines: "a", "b", "c" give a, b, b, c.
    for (std::size_t i = 0; i < std::min<std::size_t>(2, lines.size()); ++i) f.edges.push_back(lines[i]);
    for (std::size_t i = lines.size() >= 2 ? lines.size() - 2 : 0; i < lines.size(); ++i) f.edges.push_back(lines[i]);
  };
  edges(meta.additionLines);
  edges(meta.deletionLines);
  if (meta.cacheKey && meta.cacheKey->starts_with(kLinesHashPrefix)) {
    const std::string_view digits = std::string_view(*meta.cacheKey).substr(std::string_view(kLinesHashPrefix).size());
    std::uint64_t h = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), h, 16);
    // `from_chars` stops at the first character that is no digit, so `end` has to be checked to
    // turn down a key with other text behind the number.
    if (error == std::errc() && end == digits.data() + digits.size()) {
      f.linesHash = h;
      return f;
    }
  }
  f.linesHash = linesHashOf(meta);
  return f;
}

// A 0 byte closes each line and a 1 byte each side, so "ab", "c" and "a", "bc" feed different
// bytes, as does a line that moves to the other side.
std::uint64_t linesHashOf(const TolverDiffs::FileDiffMetadata& meta) {
  std::uint64_t h = 14695981039346656037ull;
  for (const auto* side : {&meta.additionLines, &meta.deletionLines}) {
    for (const auto& line : *side) {
      h = fnv(h, line);
      h = fnv(h, std::string_view("\0", 1));
    }
    h = fnv(h, std::string_view("\x01", 1));
  }
  return h;
}

// Mixes in the same fields that the defaulted `==` compares, so equal keys hash alike. A new input
// that shapes rows must become a field, or different rows would share a key. The theme counts by
// address, so two instances with equal contents are different keys.
std::size_t RowCacheKey::hash() const {
  std::hash<std::string> text;
  std::size_t seed = text(entryID);
  hashCombine(seed, static_cast<std::size_t>(layout));
  hashCombine(seed, text(fingerprint.name));
  hashCombine(seed, static_cast<std::size_t>(fingerprint.additionCount));
  hashCombine(seed, static_cast<std::size_t>(fingerprint.deletionCount));
  hashCombine(seed, static_cast<std::size_t>(fingerprint.hunkCount));
  for (const auto& edge : fingerprint.edges) hashCombine(seed, text(edge));
  hashCombine(seed, static_cast<std::size_t>(fingerprint.linesHash));
  hashCombine(seed, expandUnchanged ? 1u : 0u);
  hashCombine(seed, text(expansion));
  hashCombine(seed, std::hash<const void*>()(themeKey));
  return seed;
}

// The shared pointer handed out keeps the rows alive after an eviction or `clear`.
SharedRows RowCache::lookup(const RowCacheKey& key) const {
  std::lock_guard lock(mutex_);
  const auto it = store_.find(key);
  return it == store_.end() ? nullptr : it->second;
}

void RowCache::store(SharedRows rows, const RowCacheKey& key) {
  // Must stay declared above the guard: locals are destroyed in reverse order, so a long evicted
  // list is freed without holding up other threads.
  SharedRows evicted;  // released after the lock
  std::lock_guard lock(mutex_);
  const auto [it, inserted] = store_.insert_or_assign(key, std::move(rows));
  (void)it;
  // A replaced key is already queued, and a second entry would make the queue longer than the map.
  // One call adds at most one key, so dropping one is enough: the 25th key pushes out the first.
  if (inserted) order_.push_back(key);
  if (order_.size() > limit) {
    const auto oldest = store_.find(order_.front());
    if (oldest != store_.end()) {
      evicted = std::move(oldest->second);
      store_.erase(oldest);
    }
    order_.pop_front();
  }
}

std::size_t RowCache::size() const {
  std::lock_guard lock(mutex_);
  return store_.size();
}

void RowCache::clear() {
  std::lock_guard lock(mutex_);
  store_.clear();
  // Keys left in the queue would still count towards the limit.
  order_.clear();
}

}  // namespace orvek

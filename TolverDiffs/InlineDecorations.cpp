/*
 * Compares a deleted and an added line and returns the changed parts of each as character spans.
 * The diff's change list is split into two entry lists, one per line, with unchanged text going to
 * both; decorationSpans() then turns each list into offsets. In word mode neighbouring entries may
 * be joined on the way, so a highlight can cover unchanged single characters.
 */
#include "TolverDiffs/InlineDecorations.h"

#include "Platform/Text.h"
#include "TolverDiffs/DiffModel.h"
#include "TolverDiffs/PatchParserInternal.h"
#include "TolverDiffs/TextDiff.h"

namespace TolverDiffs {

std::string_view rawValue(DecorationMode mode) noexcept { return mode == DecorationMode::word ? "word" : "char"; }

std::optional<DecorationMode> decorationModeFromRaw(std::string_view raw) noexcept {
  if (raw == "word") return DecorationMode::word;
  if (raw == "char") return DecorationMode::char_;
  return std::nullopt;
}

DiffDecorations inlineLineDiff(std::string_view oldInput, std::string_view newInput, DecorationMode mode) {
  std::string oldRepaired, newRepaired;
  // Both modes diff the text that validUtf8 returns, so offsets count characters of that text.
  oldInput = detail::validUtf8(oldInput, oldRepaired);
  newInput = detail::validUtf8(newInput, newRepaired);

  const bool word = mode == DecorationMode::word;
  std::vector<Change> changes;
  if (word) {
    changes = wordsWithSpaceDiff(oldInput, newInput, DiffOptions::standard());
  } else {
    const auto& cd = sharedCharacterDiff();
    auto oldTokens = cd.droppingEmptyTokens(cd.tokens(oldInput, DiffOptions::standard()));
    auto newTokens = cd.droppingEmptyTokens(cd.tokens(newInput, DiffOptions::standard()));
    changes = cd.diffTokens(oldTokens, newTokens, DiffOptions::standard());
  }

  std::vector<SpanEntry> oldSide, newSide;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    const bool isLast = i + 1 == changes.size();
    // The last change is never joined, so it starts an entry of its own even after a highlight.
    auto mayMerge = [&](const std::vector<SpanEntry>& side) { return word && !side.empty() && !isLast; };
    if (!c.added && !c.removed) {
      const bool oneCharacter = platform::graphemeCount(c.value) == 1;
      // For the changes -a +c " " -b +d in word mode, the one-character space joins the highlight
      // before it on both sides. The old side becomes "a b" with span {0, 3}; the new side becomes
      // "c " and "d" with spans {0, 2} and {2, 1}, as d comes last.
      for (auto* side : {&oldSide, &newSide}) {
        if (mayMerge(*side) && (oneCharacter || side->back().kind == SpanKind::neutral)) side->back().value += c.value;
        else side->push_back({SpanKind::neutral, c.value});
      }
    } else {
      auto& side = c.removed ? oldSide : newSide;
      if (mayMerge(side) && side.back().kind == SpanKind::highlight) side.back().value += c.value;
      else side.push_back({SpanKind::highlight, c.value});
    }
  }
  return DiffDecorations{decorationSpans(oldSide), decorationSpans(newSide)};
}

std::vector<DecorationSpan> decorationSpans(const std::vector<SpanEntry>& entries) {
  std::vector<DecorationSpan> out;
  std::int64_t offset = 0;
  for (const auto& e : entries) {
    // Neutral entries yield no span but still move the offset.
    auto length = static_cast<std::int64_t>(platform::graphemeCount(e.value));
    if (e.kind == SpanKind::highlight) out.push_back({offset, length});
    offset += length;
  }
  return out;
}

std::size_t hashValue(const DecorationSpan& v) noexcept {
  std::size_t seed = std::hash<std::int64_t>{}(v.start);
  hashCombine(seed, std::hash<std::int64_t>{}(v.length));
  return seed;
}

std::size_t hashValue(const DiffDecorations& v) noexcept {
  std::size_t seed = v.deletions.size();
  for (const auto& s : v.deletions) hashCombine(seed, hashValue(s));
  // The two sizes mark where each list ends, so a span moved between the lists changes what is
  // hashed.
  hashCombine(seed, v.additions.size());
  for (const auto& s : v.additions) hashCombine(seed, hashValue(s));
  return seed;
}

}  // namespace TolverDiffs

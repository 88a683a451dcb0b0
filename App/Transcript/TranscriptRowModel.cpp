/*
 * Turns the derived transcript rows into a flat list of items framed by a header and a footer,
 * gives each row item a hash of its content as its version, and works out which positions change
 * between two lists. Ids decide whether an item is the same one, versions whether it must be drawn
 * again. The list is first built whole by assign; update then edits it in place and returns the
 * index changes, or returns nothing and leaves the list untouched, so that assign can rebuild it.
 * Both keep items, rowIndices and indexByID in step, and update relies on that.
 */
#include "App/Transcript/TranscriptRowModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "ChatModel/Hashing.h"

namespace orvek {

namespace {

// The versions are compared within one process only and every row of a transcript is hashed on each update, so the
// mixing is one multiply a value and the strong mix is left to the end.
class VersionHasher {
 public:
  void combine(std::uint64_t value) noexcept {
    state_ = (state_ ^ value) * 0x9E3779B97F4A7C15ull;
    state_ ^= state_ >> 29;
  }
  void combine(std::int64_t value) noexcept { combine(static_cast<std::uint64_t>(value)); }
  void combine(bool value) noexcept { combine(static_cast<std::uint64_t>(value ? 1 : 2)); }
  // The length goes in first, so an empty text still leaves a mark and neighbouring texts keep
  // their borders. Pass a std::string_view explicitly: a plain character pointer would convert to
  // bool and pick that overload.
  void combine(std::string_view text) noexcept {
    combine(static_cast<std::uint64_t>(text.size()));
    if (!text.empty()) combine(static_cast<std::uint64_t>(std::hash<std::string_view>{}(text)));
  }
  std::int64_t finalize() const noexcept {
    Hasher h;
    h.combine(state_);
    return h.finalize();
  }

 private:
  std::uint64_t state_ = 0x6A09E667F3BCC909ull;
};

// The order of the fields is part of the hash. A field left out here can change without the row's
// version changing, and the row would then keep its old view.
void feedFingerprint(VersionHasher& h, const MessageContentFingerprint& f) {
  h.combine(std::string_view(f.messageID));
  h.combine(f.sequenceID);
  h.combine(f.endOfTurn);
  h.combine(f.displayTextCount);
  h.combine(f.displayTextHash);
  h.combine(f.thinkingTextCount);
  h.combine(f.thinkingTextHash);
  h.combine(f.toolResultTextCount);
  h.combine(f.toolResultTextHash);
  h.combine(std::string_view(f.screenshotPath));
  h.combine(f.screenshotWidth);
  h.combine(f.screenshotHeight);
  h.combine(f.outputIframeHash);
  h.combine(f.isToolUse);
  h.combine(std::string_view(f.toolName));
  h.combine(std::string_view(f.toolInputSummary));
  h.combine(f.errorRetryable);
  h.combine(f.userDataHash);
}

// Keeps a missing text apart from an empty one: missing feeds only the false flag, empty feeds the
// true flag and then length 0.
void feedPresence(VersionHasher& h, const std::optional<std::string>& text) {
  h.combine(text.has_value());
  if (text) h.combine(std::string_view(*text));
}

void feedGroupContent(VersionHasher& h, const ChannelMessageGroup& group,
                      const TranscriptItem::Fingerprints& fingerprints) {
  h.combine(static_cast<std::uint64_t>(group.fingerprints.size()));
  for (const auto& f : group.fingerprints) feedFingerprint(h, f);
  if (!fingerprints.empty()) {
    for (const auto& message : group.messages) {
      const auto it = fingerprints.find(message.messageID());
      // The flag is fed for a message without an entry too, so a result that arrives later changes
      // the version of the group holding its message.
      h.combine(it != fingerprints.end());
      if (it != fingerprints.end()) feedFingerprint(h, it->second);
    }
  }
  h.combine(static_cast<std::uint64_t>(group.reactions.size()));
  for (const auto& reaction : group.reactions) {
    h.combine(std::string_view(reaction.emoji));
    h.combine(reaction.count);
  }
  if (group.messageUserCall) {
    const auto& call = *group.messageUserCall;
    h.combine(call.hasResult);
    h.combine(call.toolError);
    feedPresence(h, call.targetMessageID);
    feedPresence(h, call.display.targetExcerpt);
  }
}

}  // namespace

// Feeds only what the row's kind depends on, so a change of shared facts does not reload rows that
// do not use them.
std::int64_t TranscriptItem::versionOf(const ChannelMessageRow& row, const Fingerprints& fingerprints,
                                     const TranscriptFacts& facts) {
  VersionHasher h;
  switch (row.kind()) {
    case ChannelMessageRow::Kind::daySeparator:
    case ChannelMessageRow::Kind::timestamp: {
      const double date = row.date()->secondsSinceReference;
      std::uint64_t bits = 0;
      static_assert(sizeof bits == sizeof date);
      // The date is hashed by its bit pattern, so even a fraction of a second makes a different
      // version.
      std::memcpy(&bits, &date, sizeof bits);
      h.combine(bits);
      break;
    }
    case ChannelMessageRow::Kind::group: {
      const ChannelMessageGroup& group = *row.group();
      feedGroupContent(h, group, fingerprints);
      // Only groups with a Slack event take in the names version; a change of names leaves the
      // other groups' versions alone.
      if (group.slackEvent) h.combine(facts.slackNamesVersion);
      if (!group.approvalTokens.empty()) {
        const auto owned = facts.ownedApprovalTokens(group);
        h.combine(static_cast<std::uint64_t>(owned.size()));
        for (const auto& token : owned) h.combine(std::string_view(token));
      }
      break;
    }
    case ChannelMessageRow::Kind::workBlock: {
      const WorkBlock& block = *row.workBlock();
      h.combine(block.isOpen);
      // The activity line counts only while the block is open, so a change to it does not reload a
      // closed block.
      if (block.isOpen) h.combine(std::string_view(block.activityLine()));
      for (const auto& group : block.groups) feedGroupContent(h, group, fingerprints);
      break;
    }
  }
  return h.finalize();
}

std::vector<TranscriptItem> TranscriptItem::items(const std::vector<ChannelMessageRow>& rows,
                                                  const Fingerprints& fingerprints, const TranscriptFacts& facts,
                                                  std::size_t* duplicates, std::vector<std::size_t>* rowIndices) {
  std::vector<TranscriptItem> out;
  out.reserve(rows.size() + 2);
  out.push_back({headerID, Kind::header, 0});
  // The later of two rows with one id wins; find the rows that a later one repeats.
  std::vector<bool> skip;
  std::size_t dropped = 0;
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows.size());
    skip.assign(rows.size(), false);
    // Walking from the end means the first sighting of an id is its last row. For ids a, b, a the
    // first a is skipped: the items are header, b, a, footer, rowIndices holds noRow, 1, 2, noRow,
    // and dropped is 1. The set only views the ids, which stay in rows.
    for (std::size_t i = rows.size(); i-- > 0;) {
      if (!seen.insert(rows[i].id).second) {
        skip[i] = true;
        ++dropped;
      }
    }
  }
  if (rowIndices) {
    rowIndices->clear();
    rowIndices->reserve(rows.size() + 2);
    rowIndices->push_back(noRow);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (skip[i]) continue;
    out.push_back({rows[i].id, Kind::row, versionOf(rows[i], fingerprints, facts)});
    if (rowIndices) rowIndices->push_back(i);
  }
  out.push_back({footerID, Kind::footer, 0});
  if (rowIndices) rowIndices->push_back(noRow);
  if (duplicates) *duplicates = dropped;
  return out;
}

// Rounds the character count up to whole lines of 20 plus 24 around them. At width 600 a line
// holds 80 characters, so 200 characters give 3 lines and a height of 84. No text counts as one
// line (44), and the result is capped at 1200, reached at 59 lines.
double TranscriptItem::estimatedHeight(std::size_t count, double width) {
  const long perLine = std::max(20L, static_cast<long>(std::max(width, 100.0) / 7.5));
  long lines = count == 0 ? 0 : static_cast<long>((count + static_cast<std::size_t>(perLine) - 1) / perLine);
  lines = std::max(lines, 1L);
  return std::min(static_cast<double>(lines) * 20 + 24, 1200.0);
}

TranscriptDiff::TranscriptDiff(const std::vector<TranscriptItem>& old, const std::vector<TranscriptItem>& next)
    : TranscriptDiff(std::span<const TranscriptItem>(old), std::span<const TranscriptItem>(next)) {}

// Describes the change as one removed or one inserted run between a common prefix and suffix of
// ids. Inserting b into header, a, footer gives prefix 2, suffix 1 and inserted {2, 3}. If items
// were both removed and inserted between the two, as when b is replaced by c, it asks for a full
// reload.
TranscriptDiff::TranscriptDiff(std::span<const TranscriptItem> old, std::span<const TranscriptItem> next) {
  if (old.empty() || next.empty()) {
    // With one side empty there is nothing to match, so it is a full reload unless both are empty.
    isFullReload = !std::equal(old.begin(), old.end(), next.begin(), next.end());
    return;
  }
  const long oldCount = static_cast<long>(old.size());
  const long newCount = static_cast<long>(next.size());
  long p = 0;
  const long shorter = std::min(oldCount, newCount);
  while (p < shorter && old[p].id == next[p].id) ++p;
  long s = 0;
  // The suffix may not reach into the prefix, or an item could be counted on both sides.
  const long suffixLimit = std::min(oldCount - p, newCount - p);
  while (s < suffixLimit && old[oldCount - 1 - s].id == next[newCount - 1 - s].id) ++s;
  if (p == oldCount - s || p == newCount - s) {
    // The removed range counts in old positions, the inserted range and the reloaded indices in
    // new ones.
    removed = {p, oldCount - s};
    inserted = {p, newCount - s};
    if (removed.empty()) removed = {};
    if (inserted.empty()) inserted = {};
    for (long i = 0; i < p; ++i) {
      if (old[i].version != next[i].version) reloaded.push_back(i);
    }
    std::vector<long> tail;
    for (long k = 0; k < s; ++k) {
      if (old[oldCount - 1 - k].version != next[newCount - 1 - k].version) tail.push_back(newCount - 1 - k);
    }
    // The suffix was walked from the end, so it is appended reversed to keep the reloaded indices
    // ascending.
    reloaded.insert(reloaded.end(), tail.rbegin(), tail.rend());
    return;
  }
  isFullReload = true;
}

std::size_t TranscriptItemList::assign(const std::vector<ChannelMessageRow>& rows,
                                       const TranscriptItem::Fingerprints& fingerprints, const TranscriptFacts& facts) {
  std::size_t duplicates = 0;
  items = TranscriptItem::items(rows, fingerprints, facts, &duplicates, &rowIndices);
  indexByID.clear();
  indexByID.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) indexByID[items[i].id] = static_cast<long>(i);
  return duplicates;
}

// The caller vouches that the first `unchanged` rows kept their ids and content: their versions
// are not computed again. Each refusal comes before the first write, so an empty result leaves the
// list as it was.
std::optional<TranscriptDiff> TranscriptItemList::update(const std::vector<ChannelMessageRow>& rows,
                                                         const TranscriptItem::Fingerprints& fingerprints,
                                                         const TranscriptFacts& facts, std::size_t unchanged) {
  const std::size_t oldCount = items.size();
  if (oldCount < 2 || rowIndices.size() != oldCount || items.front().kind != TranscriptItem::Kind::header ||
      items.back().kind != TranscriptItem::Kind::footer) {
    return std::nullopt;
  }
  // Header and footer are not rows. When nothing was dropped, row i sits at item i + 1, which the
  // code below depends on.
  const std::size_t oldRows = oldCount - 2;
  // The last row is never the one dropped for a repeat: it shows row n - 1 exactly when no row was dropped.
  if (oldRows > 0 && rowIndices[oldCount - 2] != oldRows - 1) return std::nullopt;

  // The rows that kept their place: the same id at the same position.
  const std::size_t count = rows.size();
  const std::size_t shorter = std::min(count, oldRows);
  // Rows known to be unchanged are trusted as far as the last of them still names its item.
  std::size_t trusted = std::min(unchanged, shorter);
  // Only the last trusted row is checked. If its id does not match, no row is trusted and the
  // comparison starts from the first one.
  if (trusted > 0 && rows[trusted - 1].id != items[trusted].id) trusted = 0;
  std::size_t kept = trusted;
  while (kept < shorter && rows[kept].id == items[kept + 1].id) ++kept;
  // The rest must not repeat an id: neither one of the kept rows (or the header's) nor one of each other.
  {
    std::unordered_set<std::string_view> tail;
    tail.reserve(count - kept);
    for (std::size_t i = kept; i < count; ++i) {
      const auto found = indexByID.find(rows[i].id);
      // Positions 0 to kept are the header and the kept rows. An id found further back belongs to
      // the old tail, which is replaced, so it may appear again.
      if (found != indexByID.end() && found->second <= static_cast<long>(kept)) return std::nullopt;
      if (!tail.insert(rows[i].id).second) return std::nullopt;
    }
  }

  // Kept rows whose content changed are reloaded in place.
  std::vector<long> reloaded;
  for (std::size_t i = trusted; i < kept; ++i) {
    const std::int64_t version = TranscriptItem::versionOf(rows[i], fingerprints, facts);
    if (version != items[i + 1].version) {
      items[i + 1].version = version;
      reloaded.push_back(static_cast<long>(i + 1));
    }
  }

  // The tail: the old items after the kept ones give way to the new rows and the footer.
  const auto base = static_cast<std::ptrdiff_t>(kept + 1);
  // Kept is at most the old row count, so the old tail holds at least the footer and the diff
  // below never compares an empty list.
  std::vector<TranscriptItem> oldTail(std::make_move_iterator(items.begin() + base),
                                      std::make_move_iterator(items.end()));
  items.erase(items.begin() + base, items.end());
  rowIndices.resize(kept + 1);
  // The old ids must leave the index before the new tail is entered; erasing afterwards would also
  // remove ids that occur in both tails.
  for (const auto& item : oldTail) indexByID.erase(item.id);
  for (std::size_t i = kept; i < count; ++i) {
    items.push_back({rows[i].id, TranscriptItem::Kind::row, TranscriptItem::versionOf(rows[i], fingerprints, facts)});
    rowIndices.push_back(i);
  }
  items.push_back({TranscriptItem::footerID, TranscriptItem::Kind::footer, 0});
  rowIndices.push_back(TranscriptItem::noRow);
  for (std::size_t i = kept + 1; i < items.size(); ++i) indexByID[items[i].id] = static_cast<long>(i);

  // Only the tails are compared, which keeps the cost of a row added at the end independent of the
  // rows before it. With rows a, b growing to a, b, c the tails are footer against c, footer:
  // inserted {0, 1}, which the offset of 3 turns into {3, 4}.
  const TranscriptDiff tail(std::span<const TranscriptItem>(oldTail),
                            std::span<const TranscriptItem>(items).subspan(kept + 1));
  TranscriptDiff diff;
  // The list already holds the new items here; only the description of the change falls back to a
  // full reload, which also covers the kept rows that changed.
  if (tail.isFullReload) {
    diff.isFullReload = true;
    return diff;
  }
  const long offset = static_cast<long>(base);
  if (!tail.removed.empty()) diff.removed = {tail.removed.lower + offset, tail.removed.upper + offset};
  if (!tail.inserted.empty()) diff.inserted = {tail.inserted.lower + offset, tail.inserted.upper + offset};
  diff.reloaded = std::move(reloaded);
  // Kept rows lie before the offset and tail rows at or after it, so the combined indices stay
  // ascending without a sort.
  for (const long i : tail.reloaded) diff.reloaded.push_back(i + offset);
  return diff;
}

}  // namespace orvek

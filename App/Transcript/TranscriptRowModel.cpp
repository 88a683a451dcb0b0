#include "App/Transcript/TranscriptRowModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "ChatModel/Hashing.h"

namespace orvek {

namespace {

void feedPresence(Hasher& h, const std::optional<std::string>& text) {
  h.combine(text.has_value());
  if (text) h.combine(std::string_view(*text));
}

void feedGroupContent(Hasher& h, const ChannelMessageGroup& group, const TranscriptItem::Fingerprints& fingerprints) {
  h.combine(static_cast<std::uint64_t>(group.fingerprints.size()));
  for (const auto& f : group.fingerprints) h.combine(static_cast<std::uint64_t>(f.hashValue()));
  if (!fingerprints.empty()) {
    for (const auto& message : group.messages) {
      const auto it = fingerprints.find(message.messageID());
      if (it != fingerprints.end()) h.combine(static_cast<std::uint64_t>(it->second.hashValue()));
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

std::int64_t TranscriptItem::versionOf(const ChannelMessageRow& row, const Fingerprints& fingerprints,
                                     const TranscriptFacts& facts) {
  Hasher h;
  switch (row.kind()) {
    case ChannelMessageRow::Kind::daySeparator:
    case ChannelMessageRow::Kind::timestamp: {
      const double date = row.date()->secondsSinceReference;
      std::uint64_t bits = 0;
      static_assert(sizeof bits == sizeof date);
      std::memcpy(&bits, &date, sizeof bits);
      h.combine(bits);
      break;
    }
    case ChannelMessageRow::Kind::group: {
      const ChannelMessageGroup& group = *row.group();
      feedGroupContent(h, group, fingerprints);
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

double TranscriptItem::estimatedHeight(std::size_t count, double width) {
  const long perLine = std::max(20L, static_cast<long>(std::max(width, 100.0) / 7.5));
  long lines = count == 0 ? 0 : static_cast<long>((count + static_cast<std::size_t>(perLine) - 1) / perLine);
  lines = std::max(lines, 1L);
  return std::min(static_cast<double>(lines) * 20 + 24, 1200.0);
}

TranscriptDiff::TranscriptDiff(const std::vector<TranscriptItem>& old, const std::vector<TranscriptItem>& next) {
  if (old.empty() || next.empty()) {
    isFullReload = old != next;
    return;
  }
  const long oldCount = static_cast<long>(old.size());
  const long newCount = static_cast<long>(next.size());
  long p = 0;
  const long shorter = std::min(oldCount, newCount);
  while (p < shorter && old[p].id == next[p].id) ++p;
  long s = 0;
  const long suffixLimit = std::min(oldCount - p, newCount - p);
  while (s < suffixLimit && old[oldCount - 1 - s].id == next[newCount - 1 - s].id) ++s;
  if (p == oldCount - s || p == newCount - s) {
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
    reloaded.insert(reloaded.end(), tail.rbegin(), tail.rend());
    return;
  }
  isFullReload = true;
}

}  // namespace orvek

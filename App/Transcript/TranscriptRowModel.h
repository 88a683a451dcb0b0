#pragma once

// The values the virtual transcript list keeps per table row: items with a version that changes whenever the row
// must be drawn again, the diff from one item list to the next, the store of measured heights, the text-length
// height estimate, and the stamp of the rows input last applied. Pure and deterministic within one process.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ChatModel/MessageContentFingerprint.h"
#include "Transcript/TranscriptFacts.h"
#include "Transcript/TranscriptRowLayout.h"

namespace orvek {

struct TranscriptItem {
  enum class Kind { header, row, footer };

  static constexpr const char* headerID = "transcript-header";
  static constexpr const char* footerID = "transcript-footer";

  std::string id;
  Kind kind = Kind::row;
  // A fingerprint of everything the row shows; 0 for header and footer. Never stored across runs.
  std::int64_t version = 0;

  friend bool operator==(const TranscriptItem&, const TranscriptItem&) = default;

  using Fingerprints = std::unordered_map<std::string, MessageContentFingerprint>;

  // Header, one item per row id, footer. Rows that repeat an id give one item, at the place of the later row; the
  // number of rows dropped that way is written to `duplicates`, and the index of each item's row (none for header
  // and footer) to `rowIndices`, when given.
  static std::vector<TranscriptItem> items(const std::vector<ChannelMessageRow>& rows, const Fingerprints& fingerprints,
                                           const TranscriptFacts& facts, std::size_t* duplicates = nullptr,
                                           std::vector<std::size_t>* rowIndices = nullptr);
  static constexpr std::size_t noRow = static_cast<std::size_t>(-1);
  static std::int64_t versionOf(const ChannelMessageRow& row, const Fingerprints& fingerprints,
                              const TranscriptFacts& facts);
  // Height of a text row from its UTF-8 length and the width available to its text.
  static double estimatedHeight(std::size_t count, double width);
};

// The identity of one rows input the list has applied.
struct TranscriptRowsStamp {
  const void* source = nullptr;
  std::optional<std::string> conversationID;
  std::int64_t generation = 0;
  friend bool operator==(const TranscriptRowsStamp&, const TranscriptRowsStamp&) = default;
};

// A scroll position relative to an item: the top of the visible area lies `offset` below the item's top.
struct TranscriptAnchor {
  std::string id;
  double offset = 0;
  friend bool operator==(const TranscriptAnchor&, const TranscriptAnchor&) = default;
};

struct TranscriptHeights {
  struct Entry {
    std::int64_t version = 0;
    double height = 0;
    double width = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::unordered_map<std::string, Entry> entries;

  void set(const std::string& id, std::int64_t version, double height, double width) {
    entries[id] = Entry{version, height, width};
  }
  const Entry* find(const std::string& id) const {
    const auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
  }
};

// Half-open index range.
struct TranscriptRange {
  long lower = 0;
  long upper = 0;
  bool empty() const { return upper <= lower; }
  long size() const { return upper - lower; }
  friend bool operator==(const TranscriptRange&, const TranscriptRange&) = default;
};

// How to turn the current item list into a new one: one contiguous removal or insertion plus reloads in place, or
// a full reload when both lists changed in the middle.
struct TranscriptDiff {
  TranscriptRange removed;
  TranscriptRange inserted;
  std::vector<long> reloaded;
  bool isFullReload = false;

  TranscriptDiff() = default;
  TranscriptDiff(const std::vector<TranscriptItem>& old, const std::vector<TranscriptItem>& next);
  TranscriptDiff(std::span<const TranscriptItem> old, std::span<const TranscriptItem> next);
  bool isEmpty() const { return !isFullReload && removed.empty() && inserted.empty() && reloaded.empty(); }
  friend bool operator==(const TranscriptDiff&, const TranscriptDiff&) = default;
};

// The items of the rows last applied, with the index of each id and the row of each item, brought up to date by
// changing only what follows the rows that kept their place: a streamed append or a change at the end costs the
// compare of the kept rows plus the work on the tail, whatever the length.
struct TranscriptItemList {
  std::vector<TranscriptItem> items;
  std::unordered_map<std::string, long> indexByID;  // the later item of a repeated id
  std::vector<std::size_t> rowIndices;              // TranscriptItem::noRow for header and footer

  // Replaces everything with the items of `rows`; answers the number of rows dropped as repeated ids.
  std::size_t assign(const std::vector<ChannelMessageRow>& rows, const TranscriptItem::Fingerprints& fingerprints,
                     const TranscriptFacts& facts);
  // Brings the list to `rows` in place and answers the diff from the old items to the new, the same diff
  // TranscriptDiff(old, new) gives. None, with the list unchanged, when the tail cannot be updated alone: no items yet, or
  // a repeated id in the old or the new rows; the caller then assigns. The first `unchanged` rows are known to be the
  // rows the items were last built from, with the same fingerprints and facts: they are neither compared nor hashed
  // again, so that a change at the end costs the work on the tail alone.
  std::optional<TranscriptDiff> update(const std::vector<ChannelMessageRow>& rows,
                                       const TranscriptItem::Fingerprints& fingerprints, const TranscriptFacts& facts,
                                       std::size_t unchanged = 0);
};

}  // namespace orvek

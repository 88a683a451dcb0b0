#pragma once

// Ranking of the open-quickly palette: which items a query lists and in what order. Runs off the main thread and
// touches only its arguments; the palette builds the entries and applies the result on the main thread.
//
//   auto entries = PaletteRanker::entries(items);
//   auto order = PaletteRanker::rank(entries, query, PaletteRanker::kLimit, &token);   // empty when cancelled
//   auto shown = PaletteRanker::apply(items, order);                                   // hits of listed chats go
//
// An empty query lists the items not marked "only when searching", in the order given. A query of one or two
// characters groups the matches (tabs, commands, chats, subagents, VMs, text hits, archived), each group by score;
// from three characters on the order is by score alone, ties by group and then by the order given. Text hits that do
// not fuzzy-match stay with the score -1. Matched spans of a subtitle are marked with U+0002 ... U+0003; the marks
// take no part in matching.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "App/Workspace/Palette.h"

namespace platform {
class CancellationToken;
}

namespace orvek::PaletteRanker {

inline constexpr std::size_t kLimit = 300;
inline constexpr std::size_t kCancelCheckInterval = 512;

struct Entry {
  std::string target;
  PaletteItem::Group group = PaletteItem::Group::action;
  bool onlyWhenSearching = false;
  bool textHit = false;
};

// The text an item is matched on: its title, with the subtitle (marks removed) after a space.
std::string rankTarget(const PaletteItem& item);
// Text without the U+0002 and U+0003 marks.
std::string removeMarks(std::string_view text);
// The query trimmed of leading and trailing spaces and tabs.
std::string trimmedQuery(std::string_view query);

std::vector<Entry> entries(const std::vector<PaletteItem>& items);

// Positions in `entries`, best first, at most `limit`; empty when `cancel` fires (checked every 512 entries).
std::vector<std::size_t> rank(const std::vector<Entry>& entries, std::string_view query, std::size_t limit,
                              const platform::CancellationToken* cancel = nullptr);

// The items at `order`, dropping a text hit whose conversation is already listed above it.
std::vector<PaletteItem> apply(const std::vector<PaletteItem>& items, const std::vector<std::size_t>& order);

}  // namespace orvek::PaletteRanker

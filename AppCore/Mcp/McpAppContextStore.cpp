/*
 * Holds the waiting notes in pending_ and, in updates_, the number of each view's last write,
 * drawn from one counter for all conversations. take() empties a conversation's notes but leaves
 * its numbers behind, and restoreUnaccepted() compares against them to tell whether a note it is
 * handed back is still its view's latest. The two calls must therefore use the same conversation
 * string as the update() that wrote the note.
 */
#include "AppCore/Mcp/McpAppContextStore.h"

#include <algorithm>
#include <charconv>

namespace orvek {

std::string appContextConversationKey(std::string_view agentURL, std::string_view conversationID) {
  std::string key;
  key.reserve(agentURL.size() + 1 + conversationID.size());
  key.append(agentURL);
  key.push_back('|');
  key.append(conversationID);
  return key;
}

std::set<std::int64_t> acceptedAppContextPositions(std::optional<std::string_view> header) {
  std::set<std::int64_t> out;
  const std::string_view text = header.value_or("");
  auto isTrimmed = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing comma yields one last empty piece, which is
  // skipped: "0,2," gives {0, 2}.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && isTrimmed(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isTrimmed(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) {
      std::string_view digits = piece;
      bool negative = false;
      if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
      }
      const bool allDigits =
          !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      std::int64_t value = 0;
      // from_chars reads a minus but no plus, so only the minus is put back: "+7" is read as "7".
      // A number too large for 64 bits sets res.ec and the piece is dropped.
      if (allDigits) {
        // Read with the sign so that the most negative number reads too.
        const std::string signedText = (negative ? "-" : "") + std::string(digits);
        const auto res = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
        if (res.ec == std::errc() && res.ptr == signedText.data() + signedText.size()) out.insert(value);
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<McpAppContext> McpAppContextStore::Taken::contexts() const {
  std::vector<McpAppContext> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.context);
  return out;
}

void McpAppContextStore::update(const std::string& conversation, const std::string& view,
                                std::optional<McpAppContext> context) {
  // A clear draws a number as well. If note 5 is in flight and the view clears with update 6, the
  // mismatch keeps 5 from coming back.
  const std::int64_t n = ++lastUpdate_;
  updates_[conversation][view] = n;
  if (!context) {
    const auto it = pending_.find(conversation);
    if (it != pending_.end()) {
      it->second.erase(view);
      // hasPending() looks only for the conversation's key, so an empty inner map must not stay
      // behind.
      if (it->second.empty()) pending_.erase(it);
    }
    return;
  }
  pending_[conversation][view] = Pending{std::move(*context), n};
}

std::vector<McpAppContextStore::Entry> McpAppContextStore::ordered(const std::map<std::string, Pending>& views) const {
  std::vector<Entry> entries;
  entries.reserve(views.size());
  for (const auto& [view, p] : views) entries.push_back(Entry{view, p.context, p.update});
  // The map is sorted by view id, not by age. Update numbers are unique, so the order has no ties.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.update < b.update; });
  return entries;
}

McpAppContextStore::Taken McpAppContextStore::take(const std::string& conversation) {
  Taken taken;
  const auto it = pending_.find(conversation);
  if (it == pending_.end()) return taken;
  taken.entries = ordered(it->second);
  pending_.erase(it);
  return taken;
}

std::vector<McpAppContext> McpAppContextStore::contexts(const std::string& conversation) const {
  const auto it = pending_.find(conversation);
  if (it == pending_.end()) return {};
  Taken t;
  t.entries = ordered(it->second);
  return t.contexts();
}

void McpAppContextStore::restoreUnaccepted(const std::string& conversation, const Taken& taken,
                                           std::optional<std::string_view> accepted) {
  const auto positions = acceptedAppContextPositions(accepted);
  const auto updates = updates_.find(conversation);
  for (std::size_t i = 0; i < taken.entries.size(); ++i) {
    // Positions are indexes into taken.entries, so the notes must be sent in that order. With no
    // header the set is empty and all entries are candidates for return.
    if (positions.count(static_cast<std::int64_t>(i)) != 0) continue;
    const Entry& e = taken.entries[i];
    if (updates == updates_.end()) continue;
    const auto latest = updates->second.find(e.view);
    if (latest == updates->second.end() || latest->second != e.update) continue;
    // The note keeps its old number, so it sorts ahead of notes written later and passes the same
    // check if it is taken and restored again.
    pending_[conversation][e.view] = Pending{e.context, e.update};
  }
}

}  // namespace orvek

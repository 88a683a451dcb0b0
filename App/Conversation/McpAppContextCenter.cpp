#include "App/Conversation/McpAppContextCenter.h"

#include <algorithm>
#include <charconv>

namespace orvek {

namespace {

std::string_view trimmedHeaderEntry(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::set<std::size_t> acceptedAppContextIndexes(std::optional<std::string_view> header, std::size_t count) {
  std::set<std::size_t> accepted;
  if (!header) return accepted;
  std::string_view rest = *header;
  while (true) {
    const auto comma = rest.find(',');
    const auto entry = trimmedHeaderEntry(rest.substr(0, comma));
    const bool digitsOnly =
        !entry.empty() && std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digitsOnly) {
      std::size_t index = 0;
      const auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), index);
      if (error == std::errc() && end == entry.data() + entry.size() && index < count) accepted.insert(index);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return accepted;
}

std::string appContextConversationKey(std::string_view agentURL, std::string_view conversationID) {
  std::string key(agentURL);
  key += '|';
  key.append(conversationID);
  return key;
}

std::vector<DrevanWire::McpAppContext> McpAppContextCenter::Taken::contexts() const {
  std::vector<DrevanWire::McpAppContext> out;
  out.reserve(notes.size());
  for (const auto& note : notes) out.push_back(note.context);
  return out;
}

void McpAppContextCenter::add(const std::string& conversationKey, DrevanWire::McpAppContext context) {
  std::lock_guard lock(mutex_);
  auto& notes = pending_[conversationKey];
  std::erase_if(notes, [&](const Note& note) { return note.context.source == context.source; });
  notes.push_back(Note{std::move(context), nextArrival_++});
}

McpAppContextCenter::Taken McpAppContextCenter::take(const std::string& conversationKey) {
  std::lock_guard lock(mutex_);
  Taken taken;
  auto found = pending_.find(conversationKey);
  if (found == pending_.end()) return taken;
  taken.notes = std::move(found->second);
  pending_.erase(found);
  return taken;
}

void McpAppContextCenter::restoreUnaccepted(const std::string& conversationKey, const Taken& taken,
                                            std::optional<std::string_view> acceptedHeader) {
  if (taken.notes.empty()) return;
  const auto accepted = acceptedAppContextIndexes(acceptedHeader, taken.notes.size());
  std::lock_guard lock(mutex_);
  auto& current = pending_[conversationKey];
  std::vector<Note> restored;
  for (std::size_t i = 0; i < taken.notes.size(); ++i) {
    if (accepted.contains(i)) continue;
    const auto& note = taken.notes[i];
    const bool newerOfSameSource = std::any_of(current.begin(), current.end(), [&](const Note& pendingNote) {
      return pendingNote.context.source == note.context.source && pendingNote.arrival > note.arrival;
    });
    if (!newerOfSameSource) restored.push_back(note);
  }
  current.insert(current.begin(), restored.begin(), restored.end());
  std::stable_sort(current.begin(), current.end(), [](const Note& a, const Note& b) { return a.arrival < b.arrival; });
  if (current.empty()) pending_.erase(conversationKey);
}

std::vector<DrevanWire::McpAppContext> McpAppContextCenter::pending(const std::string& conversationKey) const {
  std::lock_guard lock(mutex_);
  std::vector<DrevanWire::McpAppContext> out;
  auto found = pending_.find(conversationKey);
  if (found == pending_.end()) return out;
  for (const auto& note : found->second) out.push_back(note.context);
  return out;
}

}  // namespace orvek

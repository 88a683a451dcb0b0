/*
 * Maps the activity filter to its stored word, label, symbol and search token, and decides which
 * conversations it lets through. The functions depend on their arguments alone. rawValue is the
 * base for both fromRawValue and searchToken, so changing a word there changes what can be read
 * back and what is searched for. A separate helper picks distinct strings.
 */
#include "AppCore/ConversationActivityFilter.h"

#include <unordered_set>

namespace orvek {
namespace ConversationActivityFilters {

std::optional<ConversationActivityFilter> fromRawValue(std::string_view raw) {
  // Searches allCases by exact word, so a new filter must be added to that array before its word
  // can be read back.
  for (auto filter : allCases) {
    if (rawValue(filter) == raw) return filter;
  }
  return std::nullopt;
}

std::string_view rawValue(ConversationActivityFilter filter) {
  switch (filter) {
    case ConversationActivityFilter::any: return "any";
    case ConversationActivityFilter::running: return "running";
    case ConversationActivityFilter::idle: return "idle";
    case ConversationActivityFilter::unread: return "unread";
  }
  // Reached only for a value outside the enumerators, which is treated as no filtering.
  return "any";
}

std::string_view label(ConversationActivityFilter filter) {
  switch (filter) {
    case ConversationActivityFilter::any: return "Any";
    case ConversationActivityFilter::running: return "Running";
    case ConversationActivityFilter::idle: return "Idle";
    case ConversationActivityFilter::unread: return "Unread";
  }
  return "Any";
}

std::string_view symbolName(ConversationActivityFilter filter) {
  switch (filter) {
    case ConversationActivityFilter::any: return "circle.dashed";
    case ConversationActivityFilter::running: return "play.circle";
    case ConversationActivityFilter::idle: return "pause.circle";
    case ConversationActivityFilter::unread: return "circle.inset.filled";
  }
  return "circle.dashed";
}

std::optional<std::string> searchToken(ConversationActivityFilter filter) {
  // No restriction means no token; unread, by contrast, gives is:unread.
  if (filter == ConversationActivityFilter::any) return std::nullopt;
  return "is:" + std::string(rawValue(filter));
}

bool matches(ConversationActivityFilter filter, bool isWorking, bool hasBackgroundActivity, bool isUnread) {
  switch (filter) {
    case ConversationActivityFilter::any: return true;
    case ConversationActivityFilter::running: return isWorking || hasBackgroundActivity;
    case ConversationActivityFilter::idle: return !isWorking && !hasBackgroundActivity;
    // A working conversation passes as unread even when read, so it matches both running and
    // unread. Background activity alone does not have that effect.
    case ConversationActivityFilter::unread: return isUnread || isWorking;
  }
  return true;
}

}  // namespace ConversationActivityFilters

std::vector<std::string> firstDistinctNonEmpty(const std::vector<std::string>& values, std::ptrdiff_t limit) {
  std::vector<std::string> result;
  std::unordered_set<std::string> taken;
  for (const auto& value : values) {
    if (value.empty() || taken.contains(value)) continue;
    result.push_back(value);
    taken.insert(value);
    // The limit is tested after adding, so a, empty, a, b, c with limit 2 stops at a and b.
    if (static_cast<std::ptrdiff_t>(result.size()) >= limit) break;
  }
  return result;
}

}  // namespace orvek

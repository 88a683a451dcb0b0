#pragma once

// Decision rules of the conversation screen's model: what a store-save notification means for the conversation on
// screen, whether to merge changes or reload the window, merging fetched messages by id, and the refresh throttle.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Instant.h"

namespace orvek {

struct ConversationSaveNotificationPlan {
  enum class Kind { delta, fullReload, newerConversationAvailable };
  Kind kind = Kind::fullReload;
  std::vector<std::string> messageIDs;  // delta only
  std::optional<bool> working;          // delta only

  static ConversationSaveNotificationPlan delta(std::vector<std::string> ids, std::optional<bool> working) {
    return {Kind::delta, std::move(ids), working};
  }
  static ConversationSaveNotificationPlan fullReload() { return {Kind::fullReload, {}, std::nullopt}; }
  static ConversationSaveNotificationPlan newerConversationAvailable() {
    return {Kind::newerConversationAvailable, {}, std::nullopt};
  }
  friend bool operator==(const ConversationSaveNotificationPlan&, const ConversationSaveNotificationPlan&) = default;
};

enum class ConversationFetchPlan { mergeDelta, replaceWindow };

enum class ConversationRefreshReason { appBecameActive, chatBecameVisible };

struct ConversationRefreshState {
  std::optional<platform::Instant> lastAttemptAt;
  std::optional<platform::Instant> lastSuccessAt;
  std::optional<platform::Instant> lastFailureAt;
  friend bool operator==(const ConversationRefreshState&, const ConversationRefreshState&) = default;
};

namespace ConversationFetchPlanning {

std::optional<ConversationSaveNotificationPlan> saveNotificationPlan(const std::optional<std::string>& kind,
                                                                     const std::string& conversationID,
                                                                     const std::optional<std::string>& changedConversationID,
                                                                     const std::optional<std::vector<std::string>>& messageIDs,
                                                                     std::optional<bool> working);

// Changes of this many messages or more reload the window instead of fetching them by id.
inline constexpr std::int64_t kReplaceWindowThreshold = 25;

ConversationFetchPlan planForChanges(bool hasLoadedMessages, std::int64_t changedCount);
ConversationFetchPlan planAfterFetch(std::int64_t requestedCount, std::int64_t fetchedCount);
bool reachesLimit(std::int64_t count, std::int64_t limit);

}  // namespace ConversationFetchPlanning

namespace ConversationDeltaReducer {

// Merges `incoming` into `existing` by id: a later element with a known id replaces the earlier one in place, new
// ids are appended and the result sorted. The result is sorted only when something new arrived or the order broke.
template <typename Element, typename IdOf, typename Less>
std::vector<Element> merge(const std::vector<Element>& existing, const std::vector<Element>& incoming, IdOf id,
                           Less areInIncreasingOrder) {
  if (incoming.empty()) return existing;
  using Id = std::decay_t<decltype(id(existing.front()))>;
  std::vector<Element> result;
  result.reserve(existing.size() + incoming.size());
  std::unordered_map<Id, std::size_t> positions;
  positions.reserve(existing.size() + incoming.size());

  auto place = [&](const Element& element) {
    auto [it, inserted] = positions.try_emplace(id(element), result.size());
    if (inserted) {
      result.push_back(element);
    } else {
      result[it->second] = element;
    }
    return inserted;
  };
  for (const auto& element : existing) place(element);
  bool appended = false;
  for (const auto& element : incoming) appended = place(element) || appended;

  if (!appended) {
    bool ordered = true;
    for (std::size_t i = 1; i < result.size(); ++i) {
      if (areInIncreasingOrder(result[i], result[i - 1])) {
        ordered = false;
        break;
      }
    }
    if (ordered) return result;
  }
  std::sort(result.begin(), result.end(), areInIncreasingOrder);
  return result;
}

}  // namespace ConversationDeltaReducer

namespace ConversationRefreshPolicy {

// Minimum spacing of refreshes when a chat becomes visible again.
inline constexpr double kVisibleRefreshInterval = 2.0;

bool shouldRefresh(ConversationRefreshReason reason, bool hasConversation, const ConversationRefreshState& state,
                   platform::Instant now);

}  // namespace ConversationRefreshPolicy
}  // namespace orvek

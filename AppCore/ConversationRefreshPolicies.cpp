/*
 * Decides how much of the conversation on screen to fetch again, and when. saveNotificationPlan
 * turns a save notification into a plan, planForChanges chooses between merging and reloading by
 * size, and planAfterFetch revises that choice once the fetched count is known. Where details are
 * missing, the choice falls to a full reload.
 */
#include "AppCore/ConversationRefreshPolicies.h"

namespace orvek {
namespace ConversationFetchPlanning {

std::optional<ConversationSaveNotificationPlan> saveNotificationPlan(const std::optional<std::string>& kind,
                                                                     const std::string& conversationID,
                                                                     const std::optional<std::string>& changedConversationID,
                                                                     const std::optional<std::vector<std::string>>& messageIDs,
                                                                     std::optional<bool> working) {
  using Plan = ConversationSaveNotificationPlan;
  if (!kind) return Plan::fullReload();
  // No plan means that the notification needs no action here, unlike a full reload.
  if (*kind == "vms" || *kind == "streamConnection") return std::nullopt;
  if (*kind == "conversation") {
    if (!changedConversationID) return Plan::fullReload();
    if (*changedConversationID != conversationID) return std::nullopt;
    // Without message ids there is nothing to fetch selectively.
    if (!messageIDs) return Plan::fullReload();
    return Plan::delta(*messageIDs, working);
  }
  if (*kind == "conversationListChanged") return Plan::newerConversationAvailable();
  // Unrecognized kinds reload.
  return Plan::fullReload();
}

ConversationFetchPlan planForChanges(bool hasLoadedMessages, std::int64_t changedCount) {
  // With messages loaded, 24 changes merge and 25 reload.
  if (changedCount >= kReplaceWindowThreshold || !hasLoadedMessages) return ConversationFetchPlan::replaceWindow;
  return ConversationFetchPlan::mergeDelta;
}

ConversationFetchPlan planAfterFetch(std::int64_t requestedCount, std::int64_t fetchedCount) {
  // Differing counts mean the fetch did not match the request one for one, so merging could leave
  // the window out of step.
  return requestedCount != fetchedCount ? ConversationFetchPlan::replaceWindow : ConversationFetchPlan::mergeDelta;
}

// A limit of zero or less is never reached.
bool reachesLimit(std::int64_t count, std::int64_t limit) { return count >= limit && limit > 0; }

}  // namespace ConversationFetchPlanning

namespace ConversationRefreshPolicy {

bool shouldRefresh(ConversationRefreshReason reason, bool hasConversation, const ConversationRefreshState& state,
                   platform::Instant now) {
  if (reason == ConversationRefreshReason::chatBecameVisible && hasConversation) {
    if (!state.lastAttemptAt) return true;
    // Timed from the last attempt, not the last success, so failures are spaced out too: 1.9
    // seconds waits, 2.0 refreshes.
    return now.timeIntervalSince(*state.lastAttemptAt) >= kVisibleRefreshInterval;
  }
  return true;
}

}  // namespace ConversationRefreshPolicy
}  // namespace orvek

// The stream mirror's reset, scroll anchors, the message-to-user view mode and the recent working directories.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"

#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

namespace {

// Twice the keep limit below: of 16 directories read, 8 may fail their check and the list still
// fills.
constexpr std::int64_t kRecentCwdReadLimit = 16;
constexpr std::size_t kRecentCwdKeepLimit = 8;

}  // namespace

// Everything up to the open-conversation check runs in one go and needs no conversation. The
// message count is first cleared and then looked up again in a task. The dismissed reply's id is
// left alone, so a reply that was dismissed stays hidden after a reset.
void ChannelViewModel::resetStreamState() {
  loading_.pushRefreshTask.peek().cancel();
  loading_.pushRefreshTask.set(Task());
  stream_.streamLoadingBytes.set(0);
  stream_.streamLoadingMessages.set(0);
  setStreamingText({});
  // Zero stands for no stored reply on screen: catchUpStreamedReply then matches no shown reply,
  // and streamingCacheKey leaves the reply id out of its scope.
  stream_.streamedReplyID_ = 0;
  loading_.lastKnownMessageCount.set(std::nullopt);
  loading_.cacheMessageCount.set(std::nullopt);
  loading_.cacheMinSequenceID.set(std::nullopt);
  loading_.cacheMaxSequenceID.set(std::nullopt);
  loading_.lastHydrateSummary.set(std::nullopt);
  stream_.isStreamConnected.set(false);
  stream_.streamDisconnectedSince.set(appContext.scheduler().nowWall());
  stream_.streamAttempt.set(1);
  stream_.streamErrorKind.set(std::nullopt);
  auto open = selection_.conversationID().peek();
  if (!open) return;
  auto client = syncEngine->client();
  // The id and vmName are copied into the task because the selection can change while the lookup
  // is awaited.
  tasks_.start([this, client, id = *open, vm = selection_.vmName]() -> QCoro::Task<void> {
    std::optional<std::int64_t> count;
    try {
      count = co_await tasks_.guard(client->lastKnownMessageCount(id, vm));
    } catch (const std::exception&) {
      // Comes before the logging so that a cancelled task ends here and is not recorded as a
      // failed lookup.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "lastKnownMessageCount");
      count.reset();
    }
    // A count of zero or less is treated as unknown: 0 becomes empty, 12 stays 12.
    if (count && *count <= 0) count.reset();
    // Another conversation may have been opened during the await; a late count must not be stored
    // against it.
    if (selection_.conversationID().peek() != id) co_return;
    loading_.lastKnownMessageCount.set(count);
  });
}

std::optional<ChannelSelectionState::ScrollAnchor> ChannelSelectionState::scrollAnchorForCurrentConversation() const {
  const auto& open = conversationID().get();
  const auto& anchors = scrollAnchors.get();
  if (!open) return std::nullopt;
  auto it = anchors.find(*open);
  if (it == anchors.end()) return std::nullopt;
  return it->second;
}

void ChannelViewModel::saveScrollAnchor(const std::optional<std::string>& messageID, bool pinnedToBottom) {
  const auto& open = selection_.conversationID().peek();
  if (!open) return;
  const auto& anchors = selection_.scrollAnchors.peek();
  // An unchanged anchor returns before the row search and the write. The sequence takes no part in
  // the comparison, so a repeated save keeps the one found first.
  if (auto it = anchors.find(*open);
      it != anchors.end() && it->second.messageID == messageID && it->second.pinnedToBottom == pinnedToBottom) {
    return;
  }
  std::optional<std::int64_t> sequence;
  // Only an unpinned anchor gets a sequence; one pinned to the bottom is described fully by its
  // flag.
  if (messageID && !pinnedToBottom) sequence = transcript_.sequenceIDForRow(*messageID);
  selection_.setScrollAnchor(*open, ScrollAnchor{messageID, pinnedToBottom, sequence});
}

// Looks for the row from the end, then walks forward to the first row that holds a message. With
// rows A (sequence 10), B (no messages) and C (sequence 14), asking for B gives 14. An unknown id
// leaves the index at the row count, so the second loop never runs and the result is empty.
std::optional<std::int64_t> ChannelTranscriptState::sequenceIDForRow(const std::string& rowID) const {
  const auto& rows = derivation_.rows();
  std::size_t index = rows.size();
  // Testing before decrementing lets the unsigned index stop at zero without wrapping: three rows
  // are visited as 2, 1, 0, and an empty list not at all.
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (rows[i].id == rowID) {
      index = i;
      break;
    }
  }
  for (std::size_t i = index; i < rows.size(); ++i) {
    if (const auto* group = rows[i].group()) {
      if (!group->messages.empty()) return group->messages.front().sequenceID();
    } else if (const auto* block = rows[i].workBlock()) {
      // Both levels are checked because front() on an empty vector is undefined. A block whose
      // first group is empty is passed over for the next row.
      if (!block->groups.empty() && !block->groups.front().messages.empty()) {
        return block->groups.front().messages.front().sequenceID();
      }
    }
  }
  return std::nullopt;
}

// Brief applies only when it is chosen and the message-to-user feature is enabled; every other
// combination shows all.
MessageUserViewMode ChannelTranscriptState::effectiveMessageUserViewMode() const {
  if (messageUserEnabled.get() && messageUserViewMode.get() == MessageUserViewMode::brief) {
    return MessageUserViewMode::brief;
  }
  return MessageUserViewMode::all;
}

void ChannelViewModel::syncMessageUserViewMode() {
  auto stored = MessageUserViewModeSetting::current(appContext.standardDefaults());
  if (stored == transcript_.messageUserViewMode.peek()) return;
  transcript_.messageUserViewMode.set(stored);
  // The derivation parameters carry the view mode only while messageUser is set, so otherwise the
  // new mode is just remembered.
  if (transcript_.messageUserEnabled.peek()) refreshDerivationParams();
}

// Keeps whether messageUser is present and takes the view mode, working flag and calendar afresh.
// Equal parameters stop here, which makes repeated calls cheap.
void ChannelViewModel::refreshDerivationParams() {
  auto params = makeDerivationParams(transcript_.derivation_.params().messageUser.has_value());
  if (params == transcript_.derivation_.params()) return;
  auto rebuilt = transcript_.mutateDerivation([&](TranscriptDerivation& d) { return d.setParams(params); });
  if (rebuilt) rebuildGroupedMessages(*rebuilt);
}

QCoro::Task<void> ChannelViewModel::loadRecentConversationCwds() {
  // Members are used after each await, so the coroutine holds a shared reference to the view model
  // until it ends.
  auto keepAlive = shared_from_this();
  auto client = syncEngine->client();
  std::vector<std::string> recents;
  try {
    recents = co_await client->recentCwds(selection_.vmName, kRecentCwdReadLimit);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "loadRecentConversationCwds");
    co_return;
  }
  auto agentURL = drevanURL.peek();
  if (!agentURL) co_return;
  // Every directory is checked at once; an unanswered check keeps the directory.
  std::vector<QCoro::Task<std::optional<bool>>> checks;
  checks.reserve(recents.size());
  for (const auto& path : recents) checks.push_back(api->validateWorkingDirectory(*agentURL, path));
  std::vector<std::string> kept;
  // Results are awaited in list order, so the kept directories keep the order they were read in,
  // whichever check finishes first.
  for (std::size_t i = 0; i < recents.size(); ++i) {
    std::optional<bool> valid;
    try {
      valid = co_await std::move(checks[i]);
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "loadRecentConversationCwds");
      valid.reset();
    }
    // Only an explicit false drops a directory. Past the eighth kept one the loop still awaits the
    // remaining checks but adds nothing.
    if (valid.value_or(true) && kept.size() < kRecentCwdKeepLimit) kept.push_back(recents[i]);
  }
  // The checks were made against the earlier agent URL; if it changed meanwhile, their results are
  // dropped and the current list stays.
  if (drevanURL.peek() != agentURL) co_return;
  settings_.recentConversationCwds.set(std::move(kept));
}

}  // namespace orvek

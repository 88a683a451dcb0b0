// The conversation's side data: queue, record, draft state, background jobs, subagents, archived state, and the
// automatic choice of the conversation to show when nobody picked one.

#include "App/Conversation/ChannelViewModel.h"

#include <set>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ConversationSettings.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/Store.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {

constexpr double kSubagentRefreshDelaySeconds = 0.3;
constexpr double kArchivedRefreshDelaySeconds = 0.25;
constexpr std::int64_t kSubagentSummaryLimit = 100;

}  // namespace

std::vector<SubagentEntry> mergeSubagentEntries(const std::vector<SubagentRosterRow>& mentioned,
                                                const std::vector<SubagentRosterRow>& stored) {
  // Mentioned subagents first (newest mention first), each completed from the stored row when there is one; then
  // the stored children the transcript does not mention, newest first.
  std::map<std::string, const SubagentRosterRow*> storedByID;
  for (const auto& row : stored) storedByID.emplace(row.conversationID, &row);
  std::vector<SubagentEntry> entries;
  std::set<std::string> seen;
  for (const auto& m : mentioned) {
    if (!seen.insert(m.conversationID).second) continue;
    auto it = storedByID.find(m.conversationID);
    const SubagentRosterRow& source = it == storedByID.end() ? m : *it->second;
    entries.push_back(SubagentEntry{m.conversationID, source.slug ? source.slug : m.slug, source.working,
                                    source.updatedAt});
  }
  for (const auto& row : stored) {
    if (!seen.insert(row.conversationID).second) continue;
    entries.push_back(SubagentEntry{row.conversationID, row.slug, row.working, row.updatedAt});
  }
  return entries;
}

QCoro::Task<void> ChannelViewModel::reloadQueueState() {
  auto keepAlive = shared_from_this();
  auto open = conversationID_.peek();
  if (!open) co_return;
  std::vector<QueuedGhostMessage> ghosts;
  std::int64_t jobs = 0;
  std::optional<NextPromptSuggestion> suggestion;
  // The three reads go to the store together.
  auto ghostRead = syncEngine->queuedMessages(vmName, *open);
  auto jobsRead = syncEngine->client()->runningBackgroundJobs(*open, vmName);
  auto suggestionRead = syncEngine->nextPromptSuggestion(vmName, *open);
  try {
    ghosts = co_await std::move(ghostRead);
  } catch (const std::exception&) {
    ghosts.clear();
  }
  try {
    jobs = (co_await std::move(jobsRead)).value_or(0);
  } catch (const std::exception&) {
    jobs = 0;
  }
  try {
    suggestion = co_await std::move(suggestionRead);
  } catch (const std::exception&) {
    suggestion.reset();
  }
  if (conversationID_.peek() != open) co_return;
  if (ghosts != queuedGhosts_.peek()) setQueuedGhosts(std::move(ghosts));
  runningBackgroundJobs.set(jobs);
  if (suggestion != nextPromptSuggestion_.peek()) setNextPromptSuggestion(std::move(suggestion));
}

QCoro::Task<void> ChannelViewModel::reloadConversationRecord() {
  auto keepAlive = shared_from_this();
  auto open = conversationID_.peek();
  if (!open) co_return;
  DrevanKit::ConversationHeader row;
  try {
    row = co_await syncEngine->client()->conversation(vmName, *open);
  } catch (const std::exception&) {
    co_return;
  }
  if (conversationID_.peek() != open) co_return;
  conversationSlug.set(row.slug);
  isArchived.set(row.archived);
  activeCwd.set(row.cwd);
  activeModel.set(row.model);
  auto settings = parseConversationSettings(
      row.conversationOptionsJSON.empty() ? std::nullopt : std::optional<std::string>(row.conversationOptionsJSON));
  activeThinkingLevel.set(settings.thinkingLevel);
  activeProfile.set(settings.profile);
  activeProfileEdited.set(settings.settingsEdited);
  compactInPlaceEnabled.set(settings.compactInPlace);
}

QCoro::Task<void> ChannelViewModel::reloadDraftState(std::string id) {
  auto keepAlive = shared_from_this();
  const QUuid session = composerSessionID.peek();
  const std::int64_t tick = sendTick.peek();
  auto client = syncEngine->client();
  DrevanKit::DraftState state;
  try {
    state = co_await client->draftState(vmName, id);
  } catch (const std::exception&) {
    state = {};
  }
  auto current = [&] {
    return conversationID_.peek() == id && composerSessionID.peek() == session && sendTick.peek() == tick;
  };
  if (!current() || pendingFirstMessage.peek()) co_return;
  isViewingDraft.set(state.isDraft);
  if (!state.isDraft) co_return;
  openDraftID.set(id);
  if (!state.draftText.empty()) prefillComposer(state.draftText);
  setIsLoading(false);
  DrevanKit::ConversationHeader row;
  try {
    row = co_await client->conversation(vmName, id);
  } catch (const std::exception&) {
    co_return;
  }
  if (!current()) co_return;
  if (row.model && !row.model->empty()) selectedModel.set(row.model);
  if (row.cwd && !row.cwd->empty()) selectedCwd.set(row.cwd);
}

QCoro::Task<std::vector<BackgroundJobInfo>> ChannelViewModel::loadBackgroundJobs() {
  auto agentURL = drevanURL.peek();
  auto open = conversationID_.peek();
  if (!agentURL || !open) co_return std::vector<BackgroundJobInfo>{};
  try {
    co_return co_await api->fetchBackgroundJobs(*agentURL, *open);
  } catch (const std::exception&) {
    co_return std::vector<BackgroundJobInfo>{};
  }
}

QCoro::Task<void> ChannelViewModel::killBackgroundJob(std::string jobID) {
  auto agentURL = drevanURL.peek();
  auto open = conversationID_.peek();
  if (!agentURL || !open) co_return;
  try {
    co_await api->killBackgroundJob(*agentURL, *open, std::move(jobID));
  } catch (const std::exception&) {
  }
}

QCoro::Task<void> ChannelViewModel::cancelQueuedMessage(std::string queuedID) {
  auto keepAlive = shared_from_this();
  auto agentURL = drevanURL.peek();
  auto open = conversationID_.peek();
  if (!agentURL || !open) co_return;
  auto ghosts = queuedGhosts_.peek();
  std::erase_if(ghosts, [&](const QueuedGhostMessage& g) { return g.id == queuedID; });
  queuedGhosts_.setAlways(std::move(ghosts));
  refreshComposerSuggestions();
  bool failed = false;
  try {
    co_await api->cancelQueuedMessage(*agentURL, *open, queuedID);
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) co_await reloadQueueState();
}

QCoro::Task<void> ChannelViewModel::refreshSubagentsNow() {
  auto keepAlive = shared_from_this();
  auto open = conversationID_.peek();
  if (!open) {
    subagentEntries.set({});
    pendingSubagentRefresh.cancel();
    pendingSubagentRefresh = Task();
    co_return;
  }
  auto messages = derivation_.transcriptMessages().messages;
  auto scan = [messages = std::move(messages)] {
    std::vector<SubagentRosterRow> rows;
    std::set<std::string> seen;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      auto sub = it->subagentConversation();
      if (!sub || !seen.insert(sub->first).second) continue;
      rows.push_back(SubagentRosterRow{sub->first, sub->second.empty() ? std::nullopt : std::optional(sub->second),
                                       false, std::nullopt});
    }
    return rows;
  };
  auto mentioned = co_await platform::runOn(backgroundExecutor(), std::move(scan));
  if (conversationID_.peek() != open) co_return;
  std::vector<SubagentRosterRow> stored;
  try {
    for (const auto& s : co_await syncEngine->subagentSummaries(vmName, *open, kSubagentSummaryLimit)) {
      stored.push_back(SubagentRosterRow{s.conversationID, s.slug, s.working, s.updatedAt});
    }
  } catch (const std::exception&) {
    stored.clear();
  }
  if (conversationID_.peek() != open) co_return;
  subagentEntries.set(mergeSubagentEntries(mentioned, stored));
}

void ChannelViewModel::refreshSubagents() {
  std::weak_ptr<ChannelViewModel> weak = weak_from_this();
  Task::startOn(platform::mainExecutor(), [weak]() -> QCoro::Task<void> {
    if (auto self = weak.lock()) co_await self->refreshSubagentsNow();
  });
}

void ChannelViewModel::scheduleSubagentRefresh() {
  restartAfterDelay(pendingSubagentRefresh, kSubagentRefreshDelaySeconds, &ChannelViewModel::refreshSubagentsNow);
}

void ChannelViewModel::scheduleArchivedRefresh() {
  restartAfterDelay(pendingArchivedRefresh, kArchivedRefreshDelaySeconds, &ChannelViewModel::refreshArchivedState);
}

// Cancels the waiting run of a debounced refresh and starts a new wait; the refresh runs only if the model is still
// alive when the wait ends.
void ChannelViewModel::restartAfterDelay(Task& pending, double seconds, QCoro::Task<void> (ChannelViewModel::*refresh)()) {
  pending.cancel();
  std::weak_ptr<ChannelViewModel> weak = weak_from_this();
  pending = Task::startOn(platform::mainExecutor(),
                          [weak, seconds, refresh](platform::CancellationToken token) -> QCoro::Task<void> {
                            try {
                              co_await platform::sleep(platform::seconds(seconds), token);
                            } catch (const platform::CancellationError&) {
                              co_return;
                            }
                            if (auto self = weak.lock()) co_await ((*self).*refresh)();
                          });
}

QCoro::Task<void> ChannelViewModel::refreshArchivedState() {
  auto keepAlive = shared_from_this();
  auto open = conversationID_.peek();
  if (!open) co_return;
  ++archivedStateReadCountForTesting;
  DrevanKit::ConversationHeader row;
  try {
    row = co_await syncEngine->client()->conversation(vmName, *open);
  } catch (const std::exception&) {
    co_return;
  }
  if (conversationID_.peek() != open) co_return;
  isArchived.set(row.archived);
}

void ChannelViewModel::publishShareTarget(const std::string& conversation) {
  const auto now = appContext.scheduler().nowWall();
  const std::string vm = vmName;
  SharedConversationTarget::update(
      [&](SharedConversationTarget::Map& map) { map[vm] = SharedConversationTarget{conversation, false, now}; });
}

void ChannelViewModel::clearActiveSettings() {
  activeCwd.set(std::nullopt);
  activeModel.set(std::nullopt);
  activeThinkingLevel.set(std::nullopt);
  activeProfile.set(std::nullopt);
  activeProfileEdited.set(false);
  compactInPlaceEnabled.set(false);
}

void ChannelViewModel::clearConversationSideData() {
  setQueuedGhosts({});
  runningBackgroundJobs.set(0);
  setNextPromptSuggestion(std::nullopt);
}

QCoro::Task<void> ChannelViewModel::followLatestCachedConversation() {
  auto keepAlive = shared_from_this();
  const QUuid session = composerSessionID.peek();
  const std::uint64_t selection = conversationSelectionGeneration.peek();
  std::optional<std::string> latest;
  try {
    latest = co_await syncEngine->client()->latestConversationID(vmName);
  } catch (const std::exception&) {
    latest.reset();
  }
  if (!latest) co_return;
  if (composerSessionID.peek() != session || hasManualSelection.peek() ||
      conversationSelectionGeneration.peek() != selection) {
    co_return;
  }
  if (conversationID_.peek() == latest) {
    if (!lastKnownMessageCount.peek()) resetStreamState();
  } else {
    resetComposerSession();
    setConversationID(latest);
    restoreTranscript(KeptTranscript{});
    clearConversationSideData();
    clearActiveSettings();
    resetStreamState();
  }
  publishShareTarget(*latest);
  setIsLoading(false);
  scheduleFetchMessages(FetchMode::initial);
  streamGeneration.increment();
  co_await loadConversationViaREST(*latest, std::nullopt, false);
}

QCoro::Task<void> ChannelViewModel::followNewestConversation(std::string agentURL) {
  auto keepAlive = shared_from_this();
  auto list = co_await api->fetchConversationList(agentURL);
  if (hasManualSelection.peek()) co_return;
  const DrevanWire::ConversationWithState* newest = nullptr;
  for (const auto& entry : list) {
    if (!newest || entry.updatedAt > newest->updatedAt ||
        (entry.updatedAt == newest->updatedAt && entry.conversationID > newest->conversationID)) {
      newest = &entry;
    }
  }
  auto clearTranscript = [&] {
    auto params = makeDerivationParams(false);
    messagesDidSet([params](TranscriptDerivation& d) { return d.replaceMessages(std::vector<MessageSnapshot>{}, params); });
  };
  if (!newest) {
    if (conversationID_.peek()) {
      resetComposerSession();
      setConversationID(std::nullopt);
    }
    clearTranscript();
    clearConversationSideData();
    setWorking(false, "noConversation");
    setIsLoading(false);
    co_return;
  }
  const std::string id = newest->conversationID;
  if (conversationID_.peek() != id) {
    const bool working = newest->working.value_or(false);
    resetComposerSession();
    setConversationID(id);
    clearTranscript();
    clearConversationSideData();
    setWorking(working, "listRefresh");
    resetStreamState();
  }
  publishShareTarget(id);
  const std::uint64_t selection = conversationSelectionGeneration.peek();
  co_await syncEngine->client()->markConversationOpened(id, vmName);
  if (conversationSelectionGeneration.peek() != selection) co_return;
  setIsLoading(false);
  streamGeneration.increment();
  co_await loadConversationViaREST(id, selection, false);
}

}  // namespace orvek

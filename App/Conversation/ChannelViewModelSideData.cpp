// The conversation's side data: queue, record, draft state, background jobs, subagents, archived state, and the
// automatic choice of the conversation to show when nobody picked one.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ConversationSettings.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/Store.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

namespace {

// restartAfterDelay begins the wait anew on each call, so calls at 0, 0.1 and 0.2 seconds lead to
// one refresh at about 0.5 seconds.
constexpr double kSubagentRefreshDelaySeconds = 0.3;
constexpr double kArchivedRefreshDelaySeconds = 0.25;
constexpr std::int64_t kSubagentSummaryLimit = 100;

std::string trimmedSlug(const std::optional<std::string>& slug) {
  if (!slug) return {};
  // The parameter is unsigned char because std::isspace is undefined for negative values, which a
  // plain char of non-ASCII text can have.
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(slug->begin(), slug->end(), isSpace);
  // The backward search stops at begin, so a slug of nothing but blanks gives an empty range and
  // thus an empty string.
  auto end = std::find_if_not(slug->rbegin(), std::reverse_iterator(begin), isSpace).base();
  return std::string(begin, end);
}

}  // namespace

// Joins what the transcript mentions with what the store holds. The caller passes the mentions
// newest first, since the position in that list serves as the recency when sorting.
std::vector<SubagentEntry> mergeSubagentEntries(const std::vector<SubagentRosterRow>& mentioned,
                                                const std::vector<SubagentRosterRow>& stored) {
  // Where each id was first mentioned (0 = most recent) and its first non-blank mentioned slug.
  std::unordered_map<std::string, std::size_t> mentionIndex;
  std::unordered_map<std::string, std::string> mentionSlug;
  for (std::size_t i = 0; i < mentioned.size(); ++i) {
    const std::string& id = mentioned[i].conversationID;
    // try_emplace keeps the first position of an ID, so a repeated mention does not lower its
    // rank.
    mentionIndex.try_emplace(id, i);
    // Blank slugs are skipped, so an older mention can still supply the name. Mentions of one ID
    // with slugs "" and then "tests" give index 0 and the name "tests".
    if (std::string slug = trimmedSlug(mentioned[i].slug); !slug.empty()) mentionSlug.try_emplace(id, std::move(slug));
  }
  // One entry per stored row (a later row of the same id replaces an earlier one), then placeholders for the
  // mentioned subagents the store does not hold yet.
  std::vector<SubagentEntry> entries;
  std::unordered_map<std::string, std::size_t> entryOf;
  for (const auto& row : stored) {
    std::string slug;
    // The name from the transcript goes before the stored one, and "subagent" stands in when both
    // are blank.
    if (auto it = mentionSlug.find(row.conversationID); it != mentionSlug.end()) slug = it->second;
    else slug = trimmedSlug(row.slug);
    if (slug.empty()) slug = "subagent";
    SubagentEntry entry{row.conversationID, std::move(slug), row.working, row.updatedAt};
    // Replaced in place, so the indexes held in entryOf stay right.
    if (auto it = entryOf.find(row.conversationID); it != entryOf.end()) entries[it->second] = std::move(entry);
    else {
      entryOf.emplace(row.conversationID, entries.size());
      entries.push_back(std::move(entry));
    }
  }
  for (const auto& m : mentioned) {
    // Placeholders are entered in entryOf too, so a second mention of the same ID adds no second
    // entry. They count as idle and undated.
    if (entryOf.contains(m.conversationID)) continue;
    auto it = mentionSlug.find(m.conversationID);
    entryOf.emplace(m.conversationID, entries.size());
    entries.push_back(SubagentEntry{m.conversationID, it != mentionSlug.end() ? it->second : std::string("subagent"),
                                    false, std::nullopt});
  }
  const auto indexOf = [&](const SubagentEntry& e) {
    auto it = mentionIndex.find(e.conversationID);
    // An entry that is not mentioned gets an index one past the last mention and so sorts behind
    // the mentioned ones when the earlier criteria tie.
    return it == mentionIndex.end() ? mentioned.size() : it->second;
  };
  // Working first; then the newer update, a dated entry before an undated one; then the more recent mention; then
  // the id.
  std::stable_sort(entries.begin(), entries.end(), [&](const SubagentEntry& a, const SubagentEntry& b) {
    if (a.working != b.working) return a.working;
    // Equal dates, or two missing ones, fall through to the mention order. An undated entry that
    // is working still comes before an idle one updated a moment ago, because the working flag was
    // compared first.
    if (a.updatedAt && b.updatedAt && *a.updatedAt != *b.updatedAt) return *a.updatedAt > *b.updatedAt;
    if (a.updatedAt.has_value() != b.updatedAt.has_value()) return a.updatedAt.has_value();
    if (indexOf(a) != indexOf(b)) return indexOf(a) < indexOf(b);
    // IDs are unique among the entries, so this last comparison leaves no ties and the order does
    // not depend on the input order.
    return a.conversationID < b.conversationID;
  });
  return entries;
}

QCoro::Task<void> ChannelViewModel::reloadQueueState() {
  auto keepAlive = shared_from_this();
  // A copy of the ID, compared again after the reads to see whether they still concern the open
  // conversation.
  auto open = selection_.conversationID().peek();
  if (!open) co_return;
  std::vector<QueuedGhostMessage> ghosts;
  std::int64_t jobs = 0;
  std::optional<NextPromptSuggestion> suggestion;
  // The three reads go to the store together.
  auto ghostRead = syncEngine->queuedMessages(selection_.vmName, *open);
  auto jobsRead = syncEngine->client()->runningBackgroundJobs(*open, selection_.vmName);
  auto suggestionRead = syncEngine->nextPromptSuggestion(selection_.vmName, *open);
  // Each read has its own handler, so a failed one falls back to its empty value and the other two
  // results are still used.
  try {
    ghosts = co_await std::move(ghostRead);
  } catch (const std::exception&) {
    // A cancellation is passed on here and is not logged as a failure or turned into an empty
    // result.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "reloadQueueState");
    ghosts.clear();
  }
  try {
    jobs = (co_await std::move(jobsRead)).value_or(0);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "reloadQueueState");
    jobs = 0;
  }
  try {
    suggestion = co_await std::move(suggestionRead);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "reloadQueueState");
    suggestion.reset();
  }
  // The user may have switched during the reads, and the values would then appear under the wrong
  // conversation.
  if (selection_.conversationID().peek() != open) co_return;
  if (ghosts != delivery_.queuedGhosts_.peek()) setQueuedGhosts(std::move(ghosts));
  sideData_.runningBackgroundJobs.set(jobs);
  if (suggestion != sideData_.nextPromptSuggestion_.peek()) setNextPromptSuggestion(std::move(suggestion));
}

QCoro::Task<void> ChannelViewModel::reloadConversationRecord() {
  auto keepAlive = shared_from_this();
  auto open = selection_.conversationID().peek();
  if (!open) co_return;
  DrevanKit::ConversationHeader row;
  try {
    row = co_await syncEngine->client()->conversation(selection_.vmName, *open);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "reloadConversationRecord");
    // A failed read leaves the values on screen as they were, unlike reloadQueueState, which falls
    // back to empty ones.
    co_return;
  }
  if (selection_.conversationID().peek() != open) co_return;
  selection_.conversationSlug.set(row.slug);
  selection_.isArchived.set(row.archived);
  settings_.activeCwd.set(row.cwd);
  settings_.activeModel.set(row.model);
  // An empty column is handed over as no settings and not as an empty JSON text.
  auto settings = parseConversationSettings(
      row.conversationOptionsJSON.empty() ? std::nullopt : std::optional<std::string>(row.conversationOptionsJSON));
  settings_.activeThinkingLevel.set(settings.thinkingLevel);
  settings_.activeProfile.set(settings.profile);
  settings_.activeProfileEdited.set(settings.settingsEdited);
  settings_.compactInPlaceEnabled.set(settings.compactInPlace);
}

QCoro::Task<void> ChannelViewModel::reloadDraftState(std::string id) {
  auto keepAlive = shared_from_this();
  const QUuid session = composer_.composerSessionID.peek();
  // Together with the ID and the session this decides whether the answer still applies. A send
  // that starts during the read raises the tick, and the conversation is then no longer shown as a
  // draft.
  const std::int64_t tick = delivery_.sendTick.peek();
  auto client = syncEngine->client();
  DrevanKit::DraftState state;
  try {
    state = co_await client->draftState(selection_.vmName, id);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "reloadDraftState");
    // The read's failure is treated like a default state and goes through the same checks below.
    state = {};
  }
  auto current = [&] {
    return selection_.conversationID().peek() == id && composer_.composerSessionID.peek() == session && delivery_.sendTick.peek() == tick;
  };
  // A pending first message means the draft's text is being sent, so it must not be put back into
  // the composer.
  if (!current() || composer_.pendingFirstMessage.peek()) co_return;
  composer_.isViewingDraft.set(state.isDraft);
  if (!state.isDraft) co_return;
  composer_.openDraftID.set(id);
  // An empty draft text does not trigger a prefill.
  if (!state.draftText.empty()) prefillComposer(state.draftText);
  setIsLoading(false);
  DrevanKit::ConversationHeader row;
  try {
    row = co_await client->conversation(selection_.vmName, id);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "reloadDraftState");
    co_return;
  }
  // Checked a second time because the record read suspends as well.
  if (!current()) co_return;
  // A blank model or directory in the record keeps the current selection instead of clearing it.
  if (row.model && !row.model->empty()) settings_.selectedModel.set(row.model);
  if (row.cwd && !row.cwd->empty()) settings_.selectedCwd.set(row.cwd);
}

QCoro::Task<std::vector<BackgroundJobInfo>> ChannelViewModel::loadBackgroundJobs() {
  auto agentURL = drevanURL.peek();
  auto open = selection_.conversationID().peek();
  // A missing URL, no open conversation and a failed request all give an empty list, so the caller
  // cannot tell them from a conversation without jobs.
  if (!agentURL || !open) co_return std::vector<BackgroundJobInfo>{};
  try {
    co_return co_await api->fetchBackgroundJobs(*agentURL, *open);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "loadBackgroundJobs");
    co_return std::vector<BackgroundJobInfo>{};
  }
}

QCoro::Task<void> ChannelViewModel::killBackgroundJob(std::string jobID) {
  auto agentURL = drevanURL.peek();
  auto open = selection_.conversationID().peek();
  if (!agentURL || !open) co_return;
  try {
    co_await api->killBackgroundJob(*agentURL, *open, std::move(jobID));
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    // The failure is logged and not reported to the caller, which therefore cannot take a normal
    // return as proof that the job has ended.
    platform::logCaughtFailure(conversationLog(), "killBackgroundJob");
  }
}

QCoro::Task<void> ChannelViewModel::cancelQueuedMessage(std::string queuedID) {
  auto keepAlive = shared_from_this();
  auto agentURL = drevanURL.peek();
  auto open = selection_.conversationID().peek();
  if (!agentURL || !open) co_return;
  // The message disappears from the list before the agent has answered. This works on a copy,
  // which is then stored as the new list.
  auto ghosts = delivery_.queuedGhosts_.peek();
  std::erase_if(ghosts, [&](const QueuedGhostMessage& g) { return g.id == queuedID; });
  delivery_.queuedGhosts_.setAlways(std::move(ghosts));
  refreshComposerSuggestions();
  bool failed = false;
  try {
    co_await api->cancelQueuedMessage(*agentURL, *open, queuedID);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "cancelQueuedMessage");
    failed = true;
  }
  // On failure the stored queue is read again, which brings the message back if it is still there.
  // It happens here and not in the handler because C++ does not allow co_await inside a catch
  // block.
  if (failed) co_await reloadQueueState();
}

QCoro::Task<void> ChannelViewModel::refreshSubagentsNow() {
  auto keepAlive = shared_from_this();
  auto open = selection_.conversationID().peek();
  if (!open) {
    sideData_.subagentEntries.set({});
    // With no conversation open a waiting refresh has nothing to do, so it is called off as well.
    d_->pendingSubagentRefresh.cancel();
    d_->pendingSubagentRefresh = Task();
    co_return;
  }
  // The scan runs on the background executor, so it gets its own copy of the messages and does not
  // read the live transcript from another thread.
  auto messages = transcript_.derivation_.transcriptMessages().messages;
  auto scan = [messages = std::move(messages)] {
    std::vector<SubagentRosterRow> rows;
    std::set<std::string> seen;
    // Walked from the newest message to the oldest, which gives mergeSubagentEntries its order. Of
    // several mentions of one ID just the newest is kept.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      auto sub = it->subagentConversation();
      if (!sub || !seen.insert(sub->first).second) continue;
      rows.push_back(SubagentRosterRow{sub->first, sub->second.empty() ? std::nullopt : std::optional(sub->second),
                                       false, std::nullopt});
    }
    return rows;
  };
  auto mentioned = co_await platform::runOn(backgroundExecutor(), std::move(scan));
  // The scan and the store read both suspend, so the open conversation is compared after each of
  // them.
  if (selection_.conversationID().peek() != open) co_return;
  std::vector<SubagentRosterRow> stored;
  try {
    for (const auto& s : co_await syncEngine->subagentSummaries(selection_.vmName, *open, kSubagentSummaryLimit)) {
      stored.push_back(SubagentRosterRow{s.conversationID, s.slug, s.working, s.updatedAt});
    }
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "refreshSubagentsNow");
    // Without the stored rows the list still shows the mentioned subagents, as idle placeholders.
    // Rows collected before the failure are dropped.
    stored.clear();
  }
  if (selection_.conversationID().peek() != open) co_return;
  sideData_.subagentEntries.set(mergeSubagentEntries(mentioned, stored));
}

void ChannelViewModel::refreshSubagents() {
  tasks_.start([this]() -> QCoro::Task<void> { co_await refreshSubagentsNow(); });
}

void ChannelViewModel::scheduleSubagentRefresh() {
  restartAfterDelay(d_->pendingSubagentRefresh, kSubagentRefreshDelaySeconds, &ChannelViewModel::refreshSubagentsNow);
}

void ChannelViewModel::scheduleArchivedRefresh() {
  restartAfterDelay(sideData_.pendingArchivedRefresh, kArchivedRefreshDelaySeconds, &ChannelViewModel::refreshArchivedState);
}

// Cancels the waiting run of a debounced refresh and starts a new wait; the wait ends with the model's task scope, so
// the refresh runs only while the model lives.
void ChannelViewModel::restartAfterDelay(Task& pending, double seconds, QCoro::Task<void> (ChannelViewModel::*refresh)()) {
  pending.cancel();
  pending = tasks_.start([this, seconds, refresh](platform::CancellationToken token) -> QCoro::Task<void> {
    try {
      // The sleep gets the task's token, so cancelling the task ends the wait with a
      // CancellationError and the refresh is not run.
      co_await platform::sleep(platform::seconds(seconds), token);
    } catch (const platform::CancellationError&) {
      co_return;
    }
    // Outside the try block, so that a cancellation during the refresh itself is not swallowed by
    // the handler for the wait.
    co_await (this->*refresh)();
  });
}

// Reads the same record as reloadConversationRecord but takes over just the archived flag and a
// non-empty slug. The active model, directory and options are not touched.
QCoro::Task<void> ChannelViewModel::refreshArchivedState() {
  auto keepAlive = shared_from_this();
  auto open = selection_.conversationID().peek();
  if (!open) co_return;
  ++sideData_.archivedStateReadCountForTesting;
  DrevanKit::ConversationHeader row;
  try {
    row = co_await syncEngine->client()->conversation(selection_.vmName, *open);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "refreshArchivedState");
    co_return;
  }
  if (selection_.conversationID().peek() != open) co_return;
  selection_.isArchived.set(row.archived);
  // A rename reaches the cache as a change of the list: the header and the window title follow it from here.
  if (row.slug && !row.slug->empty()) selection_.conversationSlug.set(row.slug);
}

void ChannelViewModel::publishShareTarget(const std::string& conversation) {
  const auto now = appContext.scheduler().nowWall();
  const std::string vm = selection_.vmName;
  // The map holds one target per VM name, so this replaces the previous conversation of this VM
  // and leaves the other VMs alone.
  SharedConversationTarget::update(
      [&](SharedConversationTarget::Map& map) { map[vm] = SharedConversationTarget{conversation, false, now}; });
}

// Clears what belongs to the open conversation. The selected model, directory and thinking level
// are separate fields and stay, so the composer's choices for a new conversation survive a switch.
void ChannelViewModel::clearActiveSettings() {
  settings_.activeCwd.set(std::nullopt);
  settings_.activeModel.set(std::nullopt);
  settings_.activeThinkingLevel.set(std::nullopt);
  settings_.activeProfile.set(std::nullopt);
  settings_.activeProfileEdited.set(false);
  settings_.compactInPlaceEnabled.set(false);
}

// The subagent entries are not cleared here; selectConversation empties them itself.
void ChannelViewModel::clearConversationSideData() {
  setQueuedGhosts({});
  sideData_.runningBackgroundJobs.set(0);
  setNextPromptSuggestion(std::nullopt);
}

QCoro::Task<void> ChannelViewModel::followLatestCachedConversation() {
  auto keepAlive = shared_from_this();
  // The session and the generation are noted before the read. If either has changed afterwards,
  // something else has decided what is shown and this choice is dropped.
  const QUuid session = composer_.composerSessionID.peek();
  const std::uint64_t selection = selection_.conversationSelectionGeneration.peek();
  std::optional<std::string> latest;
  try {
    latest = co_await syncEngine->client()->latestConversationID(selection_.vmName);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "followLatestCachedConversation");
    latest.reset();
  }
  if (!latest) co_return;
  if (composer_.composerSessionID.peek() != session || selection_.hasManualSelection.peek() ||
      selection_.conversationSelectionGeneration.peek() != selection) {
    co_return;
  }
  // The latest conversation is already open, so the composer and transcript are kept. The stream
  // state is reset just when no message count is known yet.
  if (selection_.conversationID().peek() == latest) {
    if (!loading_.lastKnownMessageCount.peek()) resetStreamState();
  } else {
    // The session is reset before the ID changes, as in selectConversation, so work begun for the
    // old conversation finds a new session. The transcript and the side data are then emptied
    // under the new ID.
    resetComposerSession();
    selection_.setConversationID(latest);
    restoreTranscript(KeptTranscript{});
    clearConversationSideData();
    clearActiveSettings();
    resetStreamState();
  }
  publishShareTarget(*latest);
  setIsLoading(false);
  scheduleFetchMessages(FetchMode::initial);
  d_->streamGeneration.increment();
  co_await loadConversationViaREST(*latest, std::nullopt, false);
}

QCoro::Task<void> ChannelViewModel::followNewestConversation(std::string agentURL) {
  auto keepAlive = shared_from_this();
  // There is no handler here, so a failed list request reaches the caller and the screen stays
  // unchanged.
  auto list = co_await api->fetchConversationList(agentURL);
  // Asked after the wait, so a conversation the user picked in the meantime is kept.
  if (selection_.hasManualSelection.peek()) co_return;
  const DrevanWire::ConversationWithState* newest = nullptr;
  for (const auto& entry : list) {
    // Ties are broken by the greater ID. Entries "a" and "b" with the same update time give "b" in
    // whatever order the list arrives, so repeated refreshes do not alternate between them.
    if (!newest || entry.updatedAt > newest->updatedAt ||
        (entry.updatedAt == newest->updatedAt && entry.conversationID > newest->conversationID)) {
      newest = &entry;
    }
  }
  auto clearTranscript = [&] {
    auto params = makeDerivationParams(false);
    messagesDidSet([params](TranscriptDerivation& d) { return d.replaceMessages(std::vector<MessageSnapshot>{}, params); });
  };
  // An empty list closes the open conversation, if there is one, and leaves an empty transcript
  // that is neither working nor loading.
  if (!newest) {
    if (selection_.conversationID().peek()) {
      resetComposerSession();
      selection_.setConversationID(std::nullopt);
    }
    clearTranscript();
    clearConversationSideData();
    setWorking(false, "noConversation");
    setIsLoading(false);
    co_return;
  }
  const std::string id = newest->conversationID;
  if (selection_.conversationID().peek() != id) {
    // The list entry supplies the first working state, and a missing value counts as idle.
    const bool working = newest->working.value_or(false);
    resetComposerSession();
    selection_.setConversationID(id);
    clearTranscript();
    clearConversationSideData();
    setWorking(working, "listRefresh");
    resetStreamState();
  }
  publishShareTarget(id);
  // Read after the possible switch above and compared once the mark has been sent. If another
  // selection was made during that wait, neither the loading flag nor the load below belongs to
  // it.
  const std::uint64_t selection = selection_.conversationSelectionGeneration.peek();
  co_await syncEngine->client()->markConversationOpened(id, selection_.vmName);
  if (selection_.conversationSelectionGeneration.peek() != selection) co_return;
  setIsLoading(false);
  d_->streamGeneration.increment();
  co_await loadConversationViaREST(id, selection, false);
}

}  // namespace orvek

// Switching conversations, the composer session and the first send's confirmation, the working flag, the
// composer prefill and the draft conversation behind a new conversation.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"

#include <algorithm>
#include <set>

#include "App/Services/AppServices.h"

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Networking/SyncTiming.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/APIError.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

namespace {

// Whether a transcript message confirms a send of `text` into `conversationID` made after `afterSequenceID`.
bool confirmsSend(const MessageSnapshot& message, const std::optional<std::string>& openConversation,
                  const std::optional<std::string>& conversationID, const std::string& text,
                  std::int64_t afterSequenceID) {
  // Both IDs must be present and equal. A send that started without a conversation therefore
  // matches nothing until attachConversationToFirstSend or attachConversationToPendingSend fills
  // in its ID.
  if (!conversationID || !openConversation || *openConversation != *conversationID) return false;
  // The mark is the sequence ID of the last message shown when the send was made, so an older
  // message with the same words cannot confirm it. sendMessage uses -1 for an empty transcript,
  // which lets a message with sequence 0 pass.
  if (message.sequenceID() <= afterSequenceID) return false;
  if (message.type() != "user" || message.toolResultText() || message.toolUseID()) return false;
  if (message.distilledMessageInfo()) return false;
  // The comparison is exact, so the text kept with a send must be the text that was posted,
  // surrounding spaces included.
  return message.displayText() == text;
}

// The callers ask with "g-" plus a message ID. A message that is in the transcript but has no such
// row yet does not count as shown.
bool hasRow(const TranscriptDerivation& derivation, const std::string& rowID) {
  for (const auto& row : derivation.rows()) {
    if (row.id == rowID) return true;
  }
  return false;
}

}  // namespace

void ChannelViewModel::selectConversation(const std::string& id, bool isDraft) {
  // Picking the conversation that is already open just marks it as the user's choice, which keeps
  // the automatic followers from replacing it. The composer session, the transcript and the
  // running loads stay as they are.
  if (selection_.conversationID().peek() == id) {
    selection_.hasManualSelection.set(true);
    return;
  }
  // Without an agent URL the call ends before any state has changed, the manual selection flag
  // included.
  if (!drevanURL.peek()) return;
  selection_.hasManualSelection.set(true);
  services.diagnostics.chatOpenTimer->begin(id, "select");
  loading_.olderMessagesTask.cancel();
  loading_.olderMessagesTask = Task();
  // This has to come before setConversationID below: the outgoing transcript is filed under the ID
  // that is still current here.
  if (selection_.conversationID().peek()) {
    const auto& inTabs = services.shell.conversationIDsInTabs;
    transcript_.recentTranscripts.keep(makeKeptTranscript(), *selection_.conversationID().peek(), inTabs ? inTabs() : std::set<std::string>{});
  }
  // The change mark is copied out now because the restored value is moved into restoreTranscript
  // further down.
  auto restored = transcript_.recentTranscripts.take(id);
  if (restored && restored->changeMark) {
    loading_.heldChangeMark = HeldChangeMark{id, *restored->changeMark};
  } else {
    loading_.heldChangeMark.reset();
  }
  loading_.lastCatchUp.set(std::nullopt);
  // The new session ID is what stops coroutines begun for the old conversation: sendMessage,
  // ensureDraftConversation and reloadDraftState compare it after their awaits. reloadDraftState
  // is started below this line so that it captures the new one.
  resetComposerSession();
  setIsLoading(false);
  selection_.setConversationID(id);
  // Read after the switch, so the load started at the end carries the generation that belongs to
  // this selection.
  const std::uint64_t selection = selection_.conversationSelectionGeneration.peek();
  const auto now = appContext.scheduler().nowWall();
  const std::string vm = selection_.vmName;
  SharedConversationTarget::update([&](SharedConversationTarget::Map& map) {
    map[vm] = SharedConversationTarget{id, false, now};
  });
  resetStreamState();
  {
    auto client = syncEngine->client();
    // This task is not started through tasks_, so it captures copies and not this.
    Task::startOn(platform::mainExecutor(), [client, id, vm]() -> QCoro::Task<void> {
      co_await client->markConversationOpened(id, vm);
    });
  }
  composer_.openDraftID.set(std::nullopt);
  composer_.lazyDraftID.set(std::nullopt);
  // The caller's flag is a first answer. reloadDraftState replaces it with the stored state,
  // unless the selection, the session or the send tick has moved on by then or a first message is
  // pending.
  composer_.isViewingDraft.set(isDraft);
  draftAutosave().cancel();
  tasks_.start([this, id]() -> QCoro::Task<void> { co_await reloadDraftState(id); });
  // With nothing kept for this ID an empty transcript is restored, which removes the previous
  // conversation's rows.
  restoreTranscript(restored ? std::move(*restored) : KeptTranscript{});
  setQueuedGhosts({});
  sideData_.runningBackgroundJobs.set(0);
  setNextPromptSuggestion(std::nullopt);
  setWorking(false, "selectConversation");
  selection_.conversationSlug.set(std::nullopt);
  selection_.isArchived.set(false);
  clearActiveSettings();
  selection_.setError(std::nullopt);
  sideData_.subagentEntries.set({});
  scheduleFetchMessages(FetchMode::initial);
  platform::postToMain(tasks_.bind([this] { refreshSubagents(); }));
  tasks_.start([this, id, selection]() -> QCoro::Task<void> {
    d_->streamGeneration.increment();
    co_await loadConversationViaREST(id, selection, false);
  });
}

void ChannelViewModel::restoreTranscript(KeptTranscript kept) {
  const double start = appContext.scheduler().mediaTime();
  d_->contextTokensPendingKey.reset();
  // The parameters are rebuilt from the present state, and the kept transcript contributes just
  // whether it had a message user. That has to be read before the transcript is moved from below.
  auto params = makeDerivationParams(kept.transcript.params().messageUser.has_value());
  transcript_.mutateDerivation([&](TranscriptDerivation& d) {
    d = std::move(kept.transcript);
    d.setParams(params);
  });
  // Just the transcript member was moved out of kept, so the token count can still be read.
  transcriptDidChange(0, kept.contextTokensUsed, start);
}

void ChannelViewModel::resetComposerSession() {
  // Set before draftCreateTask is cancelled, so code that wakes from that cancellation already
  // compares against the new ID.
  composer_.composerSessionID.set(QUuid::createUuid());
  composer_.composerPrefillText.set(std::nullopt);
  composer_.composerPrefillSessionID.set(std::nullopt);
  composer_.pendingFirstMessage.set(std::nullopt);
  delivery_.pendingSends.set({});
  delivery_.ownSendScrollRequest.set(std::nullopt);
  delivery_.sendDeliveryWatchdogTask.peek().cancel();
  delivery_.sendDeliveryWatchdogTask.set(Task());
  draftAutosave().cancel();
  // The creation of a draft the user no longer sees is stopped; whoever awaits it learns of the new session.
  composer_.draftCreateTask.peek().cancel();
  composer_.draftCreateTask.set(DraftCreateTask());
}

void ChannelViewModel::resolvePendingFirstMessage() {
  const auto& pending = composer_.pendingFirstMessage.peek();
  // A first message that belongs to an ended composer session is left alone here.
  if (!pending || pending->sessionID != composer_.composerSessionID.peek()) return;
  const auto& c = pending->correlation;
  for (const auto& message : transcript_.derivation_.transcriptMessages().messages) {
    if (!confirmsSend(message, selection_.conversationID().peek(), c.conversationID, c.text, c.afterSequenceID)) continue;
    // While the real message has no row the pending presentation stays up, so the text does not
    // vanish between the two.
    if (!hasRow(transcript_.derivation_, "g-" + message.messageID())) continue;
    composer_.pendingFirstMessage.set(std::nullopt);
    return;
  }
}

void ChannelViewModel::attachConversationToFirstSend(const std::string& id, std::int64_t tick) {
  const auto& pending = composer_.pendingFirstMessage.peek();
  // The tick identifies the send. A late reply to send 4 must not attach its conversation to the
  // pending message of send 5.
  if (!pending || pending->correlation.tick != tick) return;
  composer_.pendingFirstMessage.mutate([&](std::optional<FirstSendPresentation>& p) {
    p->correlation.conversationID = id;
    p->isAccepted = true;
  });
  // The message may have reached the transcript before the reply named the conversation. It could
  // not match without the ID, so the check is repeated now.
  resolvePendingFirstMessage();
}

void ChannelViewModel::resolvePendingSends() {
  const auto& sends = delivery_.pendingSends.peek();
  if (sends.empty()) return;
  const auto& messages = transcript_.derivation_.transcriptMessages().messages;
  // Each shown message confirms at most one send, so two sends of the same text wait for two messages.
  std::set<std::string> used;
  // Sends are tried in the order they were made. With two sends of "ok" after sequence 10, message
  // 11 goes to the first and is put in used; the second stays in waiting until another "ok"
  // arrives.
  auto confirmed = [&](const FirstSendPresentation& p) {
    if (p.sessionID != composer_.composerSessionID.peek()) return false;
    const auto& c = p.correlation;
    for (const auto& message : messages) {
      if (used.contains(message.messageID())) continue;
      if (!confirmsSend(message, selection_.conversationID().peek(), c.conversationID, c.text, c.afterSequenceID)) continue;
      if (!hasRow(transcript_.derivation_, "g-" + message.messageID())) continue;
      used.insert(message.messageID());
      return true;
    }
    return false;
  };
  std::vector<FirstSendPresentation> waiting;
  for (const auto& p : sends) {
    if (!confirmed(p)) waiting.push_back(p);
  }
  // Equal sizes mean nothing was confirmed, and the state is then not written at all.
  if (waiting.size() != sends.size()) delivery_.pendingSends.set(std::move(waiting));
}

void ChannelViewModel::attachConversationToPendingSend(const std::string& id, std::int64_t tick) {
  const auto& sends = delivery_.pendingSends.peek();
  if (std::none_of(sends.begin(), sends.end(), [&](const auto& p) { return p.correlation.tick == tick; })) return;
  delivery_.pendingSends.mutate([&](std::vector<FirstSendPresentation>& all) {
    for (auto& p : all) {
      if (p.correlation.tick != tick) continue;
      p.correlation.conversationID = id;
      p.isAccepted = true;
    }
  });
  resolvePendingSends();
}

void ChannelViewModel::resolveOwnSendScrollRequest() {
  const auto& request = delivery_.ownSendScrollRequest.peek();
  // Once a row has been found the request is settled, and later transcript changes do not move it
  // to another row.
  if (!request || request->rowID) return;
  if (request->conversationID != selection_.conversationID().peek()) return;
  for (const auto& message : transcript_.derivation_.transcriptMessages().messages) {
    if (!confirmsSend(message, selection_.conversationID().peek(), request->conversationID, request->text,
                      request->afterSequenceID)) {
      continue;
    }
    const std::string rowID = "g-" + message.messageID();
    if (hasRow(transcript_.derivation_, rowID)) {
      auto updated = *request;
      updated.rowID = rowID;
      delivery_.ownSendScrollRequest.set(std::move(updated));
    }
    // The search ends at the first matching message even when its row is missing. The request then
    // stays unresolved for a later call and does not jump to a newer message with the same text.
    return;
  }
}

void ChannelViewModel::setWorking(bool working, const std::string& reason) {
  // Just a change of the flag is recorded, while setIsWorking below runs on every call.
  if (working != stream_.isWorking_.peek()) {
    diag.record("working", std::string(working ? "true" : "false") + " \u2190 " + reason);
  }
  setIsWorking(working);
}

void ChannelViewModel::prefillComposer(const std::string& text) {
  composer_.composerPrefillSessionID.set(composer_.composerSessionID.peek());
  composer_.composerPrefillText.set(text);
  // The tick changes even when the same text is prefilled twice, so the second prefill can be told
  // from the first.
  composer_.composerPrefillTick.increment();
}

bool ChannelViewModel::isOnOpenDraft() const {
  // The first test matters: with no draft and no conversation both sides are empty and would
  // compare equal.
  return composer_.openDraftID.peek() && composer_.openDraftID.peek() == selection_.conversationID().peek();
}

void ChannelViewModel::autosaveDraftText(const std::string& text) {
  if (composer_.pendingFirstMessage.peek()) return;
  // Text is saved when no conversation is open or when the open one is the draft itself. Text
  // typed into an ordinary conversation is not stored as a draft.
  if (selection_.conversationID().peek() && !isOnOpenDraft()) return;
  draftAutosave().schedule(text);
}

ChannelSettingsState::NewConversationOptions ChannelSettingsState::newConversationOptions() const {
  NewConversationOptions options;
  const auto& catalog = availableModels.peek();
  // The selected model counts if the catalog has it ready, then the catalog's default is tried.
  // With neither, the model stays empty.
  options.model = readyModelID(selectedModel.peek(), catalog);
  if (!options.model) {
    if (auto fallback = defaultModelID(catalog)) options.model = fallback->id;
  }
  options.cwd = selectedCwd.peek();
  if (hostSupportsThinkingLevels.peek()) {
    if (auto level = selectedThinkingLevel.peek()) options.thinkingLevel = std::string(DrevanWire::rawValue(*level));
  }
  return options;
}

QCoro::Task<std::optional<std::string>> ChannelViewModel::ensureDraftConversation() {
  auto keepAlive = shared_from_this();
  auto agentURL = drevanURL.peek();
  if (!agentURL) throw DrevanKit::APIError::serverMessage("This VM's Drevan isn't reachable yet.");
  if (auto open = selection_.conversationID().peek()) co_return open;
  const QUuid session = composer_.composerSessionID.peek();
  // False as soon as the session was reset or a conversation was opened during an await. The draft
  // is then not put on screen.
  auto stillHere = [&] { return composer_.composerSessionID.peek() == session && !selection_.conversationID().peek(); };
  if (!composer_.lazyDraftID.peek()) {
    // The handle is copied because resetComposerSession replaces the member while this coroutine
    // may be waiting on it.
    if (auto running = composer_.draftCreateTask.peek(); running.isValid()) {
      std::optional<std::string> id;
      try {
        id = co_await running;
      } catch (const platform::CancellationError&) {
        id.reset();  // the creation was called off: there is no draft yet
      } catch (...) {
        platform::logCaughtFailure(conversationLog(), "ensureDraftConversation");
        id.reset();
      }
      if (id && stillHere()) composer_.lazyDraftID.set(id);
    }
  }
  // Read again because the wait above may have filled it. It is a copy, which selectConversation
  // needs: that call clears lazyDraftID. If the awaited creation failed, this is empty and a new
  // draft is created below.
  if (auto lazy = composer_.lazyDraftID.peek()) {
    if (!stillHere()) co_return std::nullopt;
    draftAutosave().cancel();
    selectConversation(*lazy, true);
    co_return lazy;
  }
  auto client = syncEngine->client();
  platform::CancellationToken token;
  auto model = settings_.newConversationOptions().model;
  auto created = co_await client->createDraft(*agentURL, selection_.vmName, std::string(), model, settings_.selectedCwd.peek(),
                                              std::nullopt, token);
  // A draft made for a composer session that has ended is not handed out: nothing may be posted into a
  // conversation the user no longer sees.
  if (!stillHere()) co_return std::nullopt;
  draftAutosave().cancel();
  selectConversation(created.id(), true);
  co_return created.id();
}

}  // namespace orvek

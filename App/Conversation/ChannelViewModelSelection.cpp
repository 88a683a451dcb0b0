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
  if (!conversationID || !openConversation || *openConversation != *conversationID) return false;
  if (message.sequenceID() <= afterSequenceID) return false;
  if (message.type() != "user" || message.toolResultText() || message.toolUseID()) return false;
  if (message.distilledMessageInfo()) return false;
  return message.displayText() == text;
}

bool hasRow(const TranscriptDerivation& derivation, const std::string& rowID) {
  for (const auto& row : derivation.rows()) {
    if (row.id == rowID) return true;
  }
  return false;
}

}  // namespace

void ChannelViewModel::selectConversation(const std::string& id, bool isDraft) {
  if (conversationID().peek() == id) {
    hasManualSelection.set(true);
    return;
  }
  if (!drevanURL.peek()) return;
  hasManualSelection.set(true);
  services.diagnostics.chatOpenTimer->begin(id, "select");
  olderMessagesTask.cancel();
  olderMessagesTask = Task();
  if (conversationID().peek()) {
    const auto& inTabs = services.shell.conversationIDsInTabs;
    recentTranscripts.keep(makeKeptTranscript(), *conversationID().peek(), inTabs ? inTabs() : std::set<std::string>{});
  }
  auto restored = recentTranscripts.take(id);
  if (restored && restored->changeMark) {
    heldChangeMark = HeldChangeMark{id, *restored->changeMark};
  } else {
    heldChangeMark.reset();
  }
  lastCatchUp.set(std::nullopt);
  resetComposerSession();
  setIsLoading(false);
  setConversationID(id);
  const std::uint64_t selection = conversationSelectionGeneration.peek();
  const auto now = appContext.scheduler().nowWall();
  const std::string vm = vmName;
  SharedConversationTarget::update([&](SharedConversationTarget::Map& map) {
    map[vm] = SharedConversationTarget{id, false, now};
  });
  resetStreamState();
  {
    auto client = syncEngine->client();
    Task::startOn(platform::mainExecutor(), [client, id, vm]() -> QCoro::Task<void> {
      co_await client->markConversationOpened(id, vm);
    });
  }
  openDraftID.set(std::nullopt);
  lazyDraftID.set(std::nullopt);
  isViewingDraft.set(isDraft);
  draftAutosave().cancel();
  tasks_.start([this, id]() -> QCoro::Task<void> { co_await reloadDraftState(id); });
  restoreTranscript(restored ? std::move(*restored) : KeptTranscript{});
  setQueuedGhosts({});
  runningBackgroundJobs.set(0);
  setNextPromptSuggestion(std::nullopt);
  setWorking(false, "selectConversation");
  conversationSlug.set(std::nullopt);
  isArchived.set(false);
  clearActiveSettings();
  setError(std::nullopt);
  subagentEntries.set({});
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
  auto params = makeDerivationParams(kept.transcript.params().messageUser.has_value());
  mutateDerivation([&](TranscriptDerivation& d) {
    d = std::move(kept.transcript);
    d.setParams(params);
  });
  transcriptDidChange(0, kept.contextTokensUsed, start);
}

void ChannelViewModel::resetComposerSession() {
  composerSessionID.set(QUuid::createUuid());
  composerPrefillText.set(std::nullopt);
  composerPrefillSessionID.set(std::nullopt);
  pendingFirstMessage.set(std::nullopt);
  pendingSends.set({});
  ownSendScrollRequest.set(std::nullopt);
  sendDeliveryWatchdogTask.peek().cancel();
  sendDeliveryWatchdogTask.set(Task());
  draftAutosave().cancel();
  // The creation of a draft the user no longer sees is stopped; whoever awaits it learns of the new session.
  draftCreateTask.peek().cancel();
  draftCreateTask.set(DraftCreateTask());
}

void ChannelViewModel::resolvePendingFirstMessage() {
  const auto& pending = pendingFirstMessage.peek();
  if (!pending || pending->sessionID != composerSessionID.peek()) return;
  const auto& c = pending->correlation;
  for (const auto& message : derivation_.transcriptMessages().messages) {
    if (!confirmsSend(message, conversationID().peek(), c.conversationID, c.text, c.afterSequenceID)) continue;
    if (!hasRow(derivation_, "g-" + message.messageID())) continue;
    pendingFirstMessage.set(std::nullopt);
    return;
  }
}

void ChannelViewModel::attachConversationToFirstSend(const std::string& id, std::int64_t tick) {
  const auto& pending = pendingFirstMessage.peek();
  if (!pending || pending->correlation.tick != tick) return;
  pendingFirstMessage.mutate([&](std::optional<FirstSendPresentation>& p) {
    p->correlation.conversationID = id;
    p->isAccepted = true;
  });
  resolvePendingFirstMessage();
}

void ChannelViewModel::resolvePendingSends() {
  const auto& sends = pendingSends.peek();
  if (sends.empty()) return;
  const auto& messages = derivation_.transcriptMessages().messages;
  // Each shown message confirms at most one send, so two sends of the same text wait for two messages.
  std::set<std::string> used;
  auto confirmed = [&](const FirstSendPresentation& p) {
    if (p.sessionID != composerSessionID.peek()) return false;
    const auto& c = p.correlation;
    for (const auto& message : messages) {
      if (used.contains(message.messageID())) continue;
      if (!confirmsSend(message, conversationID().peek(), c.conversationID, c.text, c.afterSequenceID)) continue;
      if (!hasRow(derivation_, "g-" + message.messageID())) continue;
      used.insert(message.messageID());
      return true;
    }
    return false;
  };
  std::vector<FirstSendPresentation> waiting;
  for (const auto& p : sends) {
    if (!confirmed(p)) waiting.push_back(p);
  }
  if (waiting.size() != sends.size()) pendingSends.set(std::move(waiting));
}

void ChannelViewModel::attachConversationToPendingSend(const std::string& id, std::int64_t tick) {
  const auto& sends = pendingSends.peek();
  if (std::none_of(sends.begin(), sends.end(), [&](const auto& p) { return p.correlation.tick == tick; })) return;
  pendingSends.mutate([&](std::vector<FirstSendPresentation>& all) {
    for (auto& p : all) {
      if (p.correlation.tick != tick) continue;
      p.correlation.conversationID = id;
      p.isAccepted = true;
    }
  });
  resolvePendingSends();
}

void ChannelViewModel::resolveOwnSendScrollRequest() {
  const auto& request = ownSendScrollRequest.peek();
  if (!request || request->rowID) return;
  if (request->conversationID != conversationID().peek()) return;
  for (const auto& message : derivation_.transcriptMessages().messages) {
    if (!confirmsSend(message, conversationID().peek(), request->conversationID, request->text,
                      request->afterSequenceID)) {
      continue;
    }
    const std::string rowID = "g-" + message.messageID();
    if (hasRow(derivation_, rowID)) {
      auto updated = *request;
      updated.rowID = rowID;
      ownSendScrollRequest.set(std::move(updated));
    }
    return;
  }
}

void ChannelViewModel::setWorking(bool working, const std::string& reason) {
  if (working != isWorking_.peek()) {
    diag.record("working", std::string(working ? "true" : "false") + " \u2190 " + reason);
  }
  setIsWorking(working);
}

void ChannelViewModel::prefillComposer(const std::string& text) {
  composerPrefillSessionID.set(composerSessionID.peek());
  composerPrefillText.set(text);
  composerPrefillTick.increment();
}

bool ChannelViewModel::isOnOpenDraft() const {
  return openDraftID.peek() && openDraftID.peek() == conversationID().peek();
}

void ChannelViewModel::autosaveDraftText(const std::string& text) {
  if (pendingFirstMessage.peek()) return;
  if (conversationID().peek() && !isOnOpenDraft()) return;
  draftAutosave().schedule(text);
}

ChannelSettingsState::NewConversationOptions ChannelSettingsState::newConversationOptions() const {
  NewConversationOptions options;
  const auto& catalog = availableModels.peek();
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
  if (auto open = conversationID().peek()) co_return open;
  const QUuid session = composerSessionID.peek();
  auto stillHere = [&] { return composerSessionID.peek() == session && !conversationID().peek(); };
  if (!lazyDraftID.peek()) {
    if (auto running = draftCreateTask.peek(); running.isValid()) {
      std::optional<std::string> id;
      try {
        id = co_await running;
      } catch (const platform::CancellationError&) {
        id.reset();  // the creation was called off: there is no draft yet
      } catch (...) {
        platform::logCaughtFailure(conversationLog(), "ensureDraftConversation");
        id.reset();
      }
      if (id && stillHere()) lazyDraftID.set(id);
    }
  }
  if (auto lazy = lazyDraftID.peek()) {
    if (!stillHere()) co_return std::nullopt;
    draftAutosave().cancel();
    selectConversation(*lazy, true);
    co_return lazy;
  }
  auto client = syncEngine->client();
  platform::CancellationToken token;
  auto model = newConversationOptions().model;
  auto created = co_await client->createDraft(*agentURL, vmName, std::string(), model, selectedCwd.peek(),
                                              std::nullopt, token);
  // A draft made for a composer session that has ended is not handed out: nothing may be posted into a
  // conversation the user no longer sees.
  if (!stillHere()) co_return std::nullopt;
  draftAutosave().cancel();
  selectConversation(created.id(), true);
  co_return created.id();
}

}  // namespace orvek

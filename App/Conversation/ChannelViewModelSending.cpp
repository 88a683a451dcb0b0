// Sending a message: the client-side slash commands, the optimistic state, the chat and new-conversation requests
// with their app-context notes, and the outcome of the send (completion or failure).

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"

#include <algorithm>
#include <set>

#include "App/Conversation/AgentChatPost.h"
#include "App/Services/AppServices.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/API/ReplyRecords.h"
#include "App/Networking/RemoteLog.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanKit/StreamCoordinator.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

namespace {

constexpr std::string_view kUnreachableText = "This VM isn’t reachable yet — try again in a moment.";

// The command's argument text when `trimmed` is the command alone or the command, one space and more.
std::optional<std::string_view> slashCommandArgument(std::string_view trimmed, std::string_view command) {
  // "/compact" alone gives an empty argument, "/compact  keep names" gives "keep names", and
  // "/compacted" gives nothing because a space must follow the command. An empty result and no
  // result therefore mean different things to the caller.
  if (trimmed == command) return std::string_view();
  if (trimmed.size() > command.size() && trimmed.substr(0, command.size()) == command &&
      trimmed[command.size()] == ' ') {
    return platform::trimmed(trimmed.substr(command.size()));
  }
  return std::nullopt;
}

}  // namespace

void rememberLastUsedNewChatVM(platform::UserDefaults& defaults, const std::string& vmName) {
  if (vmName.empty()) return;
  if (defaults.stringForKey("newChat.lastUsedVM") == vmName) return;
  defaults.set("newChat.lastUsedVM", vmName);
}

// Commands are recognised on the trimmed text, so " /distill tests " becomes a compact command
// with "tests". A model command keeps its whole text because sendMessage posts it as a chat
// message. An ordinary message is returned untrimmed, which keeps it equal to what confirmsSend
// compares later.
ChannelDeliveryState::ParsedSendCommand ChannelDeliveryState::parseSendCommand(std::string_view text) {
  const auto trimmed = platform::trimmed(text);
  for (std::string_view command : {std::string_view("/compact"), std::string_view("/distill")}) {
    if (auto argument = slashCommandArgument(trimmed, command)) {
      return {SendCommandKind::compact, std::string(*argument)};
    }
  }
  if (slashCommandArgument(trimmed, "/model")) return {SendCommandKind::model, std::string(trimmed)};
  return {SendCommandKind::message, std::string(text)};
}

DrevanWire::ConversationOptionsPayload ChannelSettingsState::conversationOptionsPayload() const {
  DrevanWire::ConversationOptionsPayload payload;
  // A level chosen earlier is left out when the host does not support thinking levels.
  if (hostSupportsThinkingLevels.peek() && selectedThinkingLevel.peek()) {
    payload.thinkingLevel = std::string(DrevanWire::rawValue(*selectedThinkingLevel.peek()));
  }
  // The namespace is spelled out because the member selectedProfile hides the free function of the
  // same name.
  if (auto profile = orvek::selectedProfile(selectedProfile.peek(), availableProfiles.peek())) {
    payload.profile = profile->name;
  }
  return payload;
}

std::optional<DrevanWire::ConversationOptionsPayload> ChannelSettingsState::nonEmptyConversationOptions() const {
  auto payload = conversationOptionsPayload();
  if (payload.isEmpty()) return std::nullopt;
  return payload;
}

// The order matches newConversationOptions: the selected model if it is ready, else the catalog's
// default, else nothing. With an empty result the request carries no model of the user's choosing.
std::optional<std::string> ChannelSettingsState::chosenModelForSend() const {
  const auto& catalog = availableModels.peek();
  if (auto ready = readyModelID(selectedModel.peek(), catalog)) return ready;
  if (auto fallback = defaultModelID(catalog)) return fallback->id;
  return std::nullopt;
}

// The arguments are taken by value because the coroutine suspends and a reference could outlive
// what it refers to. Messages into an existing conversation, the model command and recordings all
// pass through here.
QCoro::Task<DrevanKit::ChatResponse> ChannelViewModel::postChat(std::string conversationID, std::string message,
                                                                std::optional<std::string> model,
                                                                std::optional<std::string> cwd,
                                                                std::optional<DrevanWire::ConversationOptionsPayload> options,
                                                                bool queue) {
  const auto url = drevanURL.peek();
  if (!url) throw DrevanKit::APIError::serverMessage(std::string(kUnreachableText));
  auto client = api;  // kept alive across the post
  DrevanWire::ChatRequest body;
  body.message = std::move(message);
  body.model = std::move(model);
  body.cwd = std::move(cwd);
  // Empty options are left out of the body instead of being sent as an empty object.
  if (options && !options->isEmpty()) body.conversationOptions = std::move(options);
  body.queue = queue;
  auto reply = co_await postChatWithAppContext(
      *client, *services.web.appContextNotes, *url, std::move(conversationID),
      std::move(body));
  co_return co_await APIClient::decodeResponse<DrevanKit::ChatResponse>(std::move(reply));
}

QCoro::Task<void> ChannelViewModel::postCompact(std::string conversationID, std::optional<std::string> model,
                                                std::optional<std::string> cwd, std::string instructions) {
  const auto url = drevanURL.peek();
  if (!url) throw DrevanKit::APIError::serverMessage(std::string(kUnreachableText));
  auto client = api;
  auto request =
      client->makeRequest(APIClient::agentURL(*url, "/api/conversations/distill-new-generation"), "POST");
  DistillNewGenerationBody body{std::move(conversationID), std::move(model), std::move(cwd), "compact",
                                std::move(instructions)};
  APIClient::setJSONBody(request, encodeDistillNewGenerationBody(body));
  auto reply = co_await client->send(request);
  // The status is checked before the body is moved into the decoder. The decoded value itself is
  // not needed.
  APIClient::checkStatus(reply.response);
  (void)co_await APIClient::decodeResponse<DistillNewGenerationResponse>(std::move(reply.data));
}

QCoro::Task<void> ChannelViewModel::sendMessage(std::string text, bool queue) {
  // Checked before the optimistic state is set up, so this failure leaves nothing to put back.
  if (!drevanURL.peek()) {
    RemoteLog::warn("[Send] no drevanURL", RemoteLog::Attributes{{"vm", selection_.vmName}});
    throw DrevanKit::APIError::serverMessage(std::string(kUnreachableText));
  }
  markReadIfActive(true);
  const auto command = delivery_.parseSendCommand(text);
  if (command.kind == SendCommandKind::compact) {
    const auto conversation = selection_.conversationID().peek();
    if (!conversation) throw DrevanKit::APIError::serverMessage("Nothing to compact yet — send a message first.");
    // A conversation whose own directory is not known yet falls back to the one selected in the
    // composer.
    const auto cwd = settings_.activeCwd.peek() ? settings_.activeCwd.peek() : settings_.selectedCwd.peek();
    co_await postCompact(*conversation, settings_.activeModel.peek(), cwd, command.text);
    co_return;
  }
  if (command.kind == SendCommandKind::model) {
    const auto conversation = selection_.conversationID().peek();
    if (!conversation) throw DrevanKit::APIError::serverMessage("Start a conversation before switching its model.");
    (void)co_await postChat(*conversation, command.text, settings_.activeModel.peek(), std::nullopt, std::nullopt, false);
    co_return;
  }

  // An ordinary message: shown at once.
  rememberLastUsedNewChatVM(appContext.standardDefaults(), selection_.vmName);
  // From here to sendInFlight nothing suspends, so the optimistic state is complete before other
  // code on this thread can run. SendContext keeps what is needed afterwards: the session and tick
  // tell whether the screen still belongs to this send, and the saved draft lets sendFailed undo
  // the change.
  SendContext send;
  send.session = composer_.composerSessionID.peek();
  composer_.composerPrefillText.set(std::nullopt);
  composer_.composerPrefillSessionID.set(std::nullopt);
  // Has to be read before openDraftID is cleared below.
  send.savedOpenDraft = composer_.openDraftID.peek();
  send.wasOnOpenDraft = send.savedOpenDraft && selection_.conversationID().peek() && *send.savedOpenDraft == *selection_.conversationID().peek();
  // Sending counts as choosing, so followLatestCachedConversation and followNewestConversation
  // will not switch away from here.
  selection_.hasManualSelection.set(true);
  draftAutosave().cancel();
  composer_.openDraftID.set(std::nullopt);
  composer_.isViewingDraft.set(false);
  loading_.pushRefreshTask.peek().cancel();
  loading_.pushRefreshTask.set(Task());
  // The tick numbers the sends and also outdates draft reads. If it goes from 4 to 5, a
  // reloadDraftState that started at 4 drops its answer and does not bring the draft back.
  delivery_.sendTick.increment();
  send.tick = delivery_.sendTick.peek();
  const auto& shown = transcript_.derivation().transcriptMessages().messages;
  // The conversation ID may be empty here; sendSucceeded fills it in the scroll request once the
  // reply names it.
  send.request = OwnSendScrollRequest{send.tick, selection_.conversationID().peek(), text,
                                      shown.empty() ? -1 : shown.back().sequenceID(), std::nullopt};
  delivery_.ownSendScrollRequest.set(queue ? std::nullopt : std::optional<OwnSendScrollRequest>(send.request));
  // The first message of an empty transcript gets its own presentation, and later ones join
  // pendingSends. A queued message goes into neither and asks for no scroll.
  if (!queue && shown.empty() && (!selection_.conversationID().peek() || send.wasOnOpenDraft)) {
    composer_.pendingFirstMessage.set(FirstSendPresentation{send.session, send.request, false});
  } else if (!queue) {
    delivery_.pendingSends.mutate([&](std::vector<FirstSendPresentation>& sends) {
      sends.push_back(FirstSendPresentation{send.session, send.request, false});
    });
  }
  setWorking(true, "sendOptimistic");
  delivery_.sendInFlight.set(SendInFlight{send.tick, send.session});

  // The failure of a send reaches its caller even when the model has gone meanwhile.
  const auto scope = tasks_.ref();
  std::exception_ptr failure;
  std::optional<DrevanKit::ChatResponse> reply;
  try {
    // A draft already being created is waited for and used as the target, so that this send does
    // not open a second conversation beside it.
    if (!selection_.conversationID().peek() && !composer_.lazyDraftID.peek() && composer_.draftCreateTask.peek().isValid()) {
      // A copy of the handle, because a session reset replaces the member during the wait.
      const auto creation = composer_.draftCreateTask.peek();
      const auto created = co_await creation;
      // The scope is tested first, since the members read after it may be gone once the model is.
      // The same order is kept after the catalog refresh below.
      if (!scope.isActive() || creation.isCancelled() || composer_.composerSessionID.peek() != send.session) {
        throw platform::CancellationError();
      }
      if (created) composer_.lazyDraftID.set(created);
    }
    send.target = selection_.conversationID().peek() ? selection_.conversationID().peek() : composer_.lazyDraftID.peek();
    // True when the target is a draft created in the background that is not open on screen. It
    // differs from wasOnOpenDraft, where the draft is the open conversation; intoDraft covers
    // both.
    const bool draftTarget = !selection_.conversationID().peek() && composer_.lazyDraftID.peek();
    send.intoDraft = send.wasOnOpenDraft || draftTarget;
    // A cached or empty catalog is refreshed first, because chosenModelForSend below decides from
    // it which model is ready.
    if (settings_.availableModels.peek().empty() || settings_.availableModelsAreCached.peek()) {
      co_await refreshModelCatalog();
    }
    if (!scope.isActive() || composer_.composerSessionID.peek() != send.session) throw platform::CancellationError();
    const auto chosen = settings_.chosenModelForSend();
    if (!send.target) {
      auto client = api;
      reply = co_await client->startConversation(*drevanURL.peek(), text, chosen, settings_.selectedCwd.peek(),
                                                 settings_.nonEmptyConversationOptions());
    } else {
      std::optional<std::string> model = chosen;
      const auto& active = settings_.activeModel.peek();
      // The open conversation's own model goes before the composer's choice. With active "a" and
      // chosen "b", an open conversation gets "a" and a background draft gets "b", since the
      // active settings do not describe that draft.
      if (!draftTarget && active && !active->empty()) model = active;
      std::optional<DrevanWire::ConversationOptionsPayload> options;
      std::optional<std::string> cwd;
      // Options and directory go along just for a draft, which is about to become a conversation.
      // For an existing conversation both stay empty.
      if (send.intoDraft) {
        options = settings_.nonEmptyConversationOptions();
        cwd = settings_.selectedCwd.peek();
      }
      reply = co_await postChat(*send.target, text, model, cwd, options, queue);
    }
  } catch (...) {
    // Kept: sendFailed below puts the composer back and rethrows it (cancellation included).
    if (!platform::isCancellation()) platform::logCaughtFailure(conversationLog(), "send");
    failure = std::current_exception();
  }
  // The model has ended, so no member may be touched any more; this comes before sendFailed for
  // that reason.
  if (!scope.isActive()) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  // sendFailed does not return, so reply holds a value on the lines below.
  if (failure) sendFailed(send, failure);  // rethrows
  if (!send.target) {
    // Without an ID there is nothing to attach the message to, so a reply that lacks one takes the
    // failure path and the optimistic state is rolled back.
    if (!reply->conversationID || reply->conversationID->empty()) {
      sendFailed(send, std::make_exception_ptr(DrevanKit::APIError::serverMessage(
                           "The server did not return a conversation ID. Your draft has been kept.")));
    }
    sendSucceeded(send, *reply->conversationID);
  } else {
    sendSucceeded(send, *send.target);
  }
}

QCoro::Task<void> ChannelViewModel::transcribeRecording(std::string mediaPath, std::string context) {
  if (!drevanURL.peek()) throw DrevanKit::APIError::serverMessage(std::string(kUnreachableText));
  auto keepAlive = shared_from_this();
  const auto shownAtStart = selection_.conversationID().peek();
  // Decided before ensureDraftConversation, which may itself open a draft. Asked afterwards, a
  // draft made for this recording would have a conversation ID that was not shown at the start.
  const bool intoDraft = !shownAtStart || (composer_.openDraftID.peek() && *composer_.openDraftID.peek() == *shownAtStart);
  const auto target = co_await ensureDraftConversation();
  // The draft belongs to a composer session that ended meanwhile: nothing is posted into a conversation the user
  // no longer sees, and the caller keeps the recording.
  if (!target) {
    throw DrevanKit::APIError::serverMessage("The conversation changed before the recording was sent. Try again.");
  }
  if (settings_.availableModels.peek().empty() || settings_.availableModelsAreCached.peek()) co_await refreshModelCatalog();
  std::optional<std::string> model = settings_.chosenModelForSend();
  // As in sendMessage, the active model applies to an existing conversation, but here any draft
  // uses the chosen model.
  if (const auto& active = settings_.activeModel.peek(); !intoDraft && active && !active->empty()) model = active;
  std::optional<DrevanWire::ConversationOptionsPayload> options;
  std::optional<std::string> cwd;
  if (intoDraft) {
    options = settings_.nonEmptyConversationOptions();
    cwd = settings_.selectedCwd.peek();
  }
  std::string message = "/transcription " + mediaPath;
  // With path "/tmp/a.m4a" and context " standup " the message is "/transcription /tmp/a.m4a", a
  // line break and "standup". A blank context adds no second line.
  if (const auto note = platform::trimmed(context); !note.empty()) message += "\n" + std::string(note);
  // Watched like a typed message once the agent takes it: a message no stream brings is fetched.
  OwnSendScrollRequest delivery{delivery_.sendTick.peek(), *target, message, -1, std::nullopt};
  // The mark is taken before the post, so a message that arrives while the post is running still
  // counts as newer.
  if (const auto& shown = transcript_.derivation().transcriptMessages().messages; !shown.empty()) {
    delivery.afterSequenceID = shown.back().sequenceID();
  }
  try {
    (void)co_await postChat(*target, std::move(message), std::move(model), std::move(cwd), std::move(options), false);
  } catch (const DrevanKit::APIError& e) {
    const auto& details = e.details();
    // A failure that carries a body but no server message is reworded when the body yields a short
    // plain text. Otherwise the original error goes on unchanged.
    if (e.kind() == DrevanKit::APIError::Kind::httpFailure && !details.serverMessage && details.bodySnippet) {
      if (auto text = delivery_.shortPlainReplyText(*details.bodySnippet)) {
        throw DrevanKit::APIError::serverMessage("Drevan says: " + *text);
      }
    }
    throw;
  }

  rememberLastUsedNewChatVM(appContext.standardDefaults(), selection_.vmName);
  {
    auto client = api;
    const std::string url = *drevanURL.peek();
    const std::string conversation = *target;
    // Runs on its own with copies, so the registration neither delays this coroutine nor depends
    // on the model.
    Task::start([client, url, conversation]() -> QCoro::Task<void> {
      co_await registerConversationHook(client, url, conversation);
    });
  }
  // The recording has already been accepted at this point. A switch of conversation therefore ends
  // the call quietly and is not reported as an error, which would invite a second send.
  if (selection_.conversationID().peek() != target) co_return;
  if (intoDraft) {
    draftAutosave().cancel();
    // Like a send, this turns the draft into a conversation: a draft-state read still in flight (started when the
    // draft was made) would otherwise put the draft back on screen when it answers.
    delivery_.sendTick.increment();
    composer_.openDraftID.set(std::nullopt);
    composer_.isViewingDraft.set(false);
    auto client = syncEngine->client();
    co_await client->setDraft(*target, selection_.vmName, false, std::string());
    // Asked again because the user can switch during setDraft, and the watchdog and fetch below
    // belong to this conversation.
    if (selection_.conversationID().peek() != target) co_return;
  }
  armDeliveryWatchdog(*target, std::move(delivery));
  scheduleFetchMessages(FetchMode::appendSinceLatest);
}

void ChannelDeliveryState::clearSendInFlight(std::int64_t tick) {
  const auto& current = sendInFlight.peek();
  // The tick must match, so the end of send 5 does not clear the mark of send 6.
  if (current && current->tick == tick) sendInFlight.set(std::nullopt);
}

void ChannelViewModel::sendSucceeded(const SendContext& send, const std::string& conversation) {
  {
    auto client = api;
    const std::string url = *drevanURL.peek();
    Task::start([client, url, conversation]() -> QCoro::Task<void> {
      co_await registerConversationHook(client, url, conversation);
    });
  }
  // The composer has moved to another session. The hook is still registered, but nothing of this
  // send may change what is on screen now.
  if (composer_.composerSessionID.peek() != send.session) {
    delivery_.clearSendInFlight(send.tick);
    return;
  }
  // Kept in a variable because setConversationID below changes the answer, and it is needed again
  // for the refresh.
  const bool hadNoConversation = !selection_.conversationID().peek();
  if (hadNoConversation) {
    selection_.setConversationID(conversation);
    // The background draft, if there was one, is now the open conversation.
    composer_.lazyDraftID.set(std::nullopt);
    setIsLoading(false);
    const SharedConversationTarget target{conversation, false, appContext.scheduler().nowWall()};
    SharedConversationTarget::update([&](SharedConversationTarget::Map& map) { map[selection_.vmName] = target; });
    d_->streamGeneration.increment();
  }
  if (const auto& scroll = delivery_.ownSendScrollRequest.peek(); scroll && scroll->tick == send.tick) {
    // The stream may have delivered the message before the reply, so once the ID is known the row
    // is looked for straight away.
    auto updated = *scroll;
    updated.conversationID = conversation;
    delivery_.ownSendScrollRequest.set(updated);
    resolveOwnSendScrollRequest();
  }
  // A send sits in at most one of the two places. The call that finds no entry with this tick
  // returns without effect, and for a queued message both do.
  attachConversationToFirstSend(conversation, send.tick);
  attachConversationToPendingSend(conversation, send.tick);
  armDeliveryWatchdog(conversation, send.request);
  if (hadNoConversation || send.wasOnOpenDraft) {
    scheduleFetchMessages(FetchMode::appendSinceLatest);
    // The fields are captured by value because send refers to the caller's frame, which is gone
    // when the task resumes.
    tasks_.start([this, session = send.session, intoDraft = send.intoDraft, conversation]() -> QCoro::Task<void> {
      co_await refreshAfterSend(session, intoDraft, conversation);
    });
  }
  delivery_.clearSendInFlight(send.tick);
}

void ChannelViewModel::sendFailed(const SendContext& send, std::exception_ptr error) {
  // The optimistic state is undone just while its composer session is current. After a switch the
  // reset has already cleared it, and restoring the old draft would disturb the new conversation.
  // The log entry and the rethrow happen either way.
  if (composer_.composerSessionID.peek() == send.session) {
    // A newer send of this session still in flight keeps the working state it set.
    const auto& inFlight = delivery_.sendInFlight.peek();
    // If send 5 fails while send 6 of the same session is in flight, the tick differs and the
    // working flag stays on for 6.
    const bool newerSendInFlight = inFlight && inFlight->tick != send.tick && inFlight->session == send.session;
    if (!newerSendInFlight) setWorking(false, "sendFailed");
    // Matching the tick keeps a newer send's scroll request in place; the two pending
    // presentations below are treated the same way.
    if (const auto& scroll = delivery_.ownSendScrollRequest.peek(); scroll && scroll->tick == send.tick) {
      delivery_.ownSendScrollRequest.set(std::nullopt);
    }
    if (const auto& first = composer_.pendingFirstMessage.peek(); first && first->correlation.tick == send.tick) {
      composer_.pendingFirstMessage.set(std::nullopt);
    }
    const auto& sends = delivery_.pendingSends.peek();
    if (std::any_of(sends.begin(), sends.end(), [&](const auto& p) { return p.correlation.tick == send.tick; })) {
      delivery_.pendingSends.mutate([&](std::vector<FirstSendPresentation>& all) {
        std::erase_if(all, [&](const FirstSendPresentation& p) { return p.correlation.tick == send.tick; });
      });
    }
    // Puts back the draft state that sendMessage saved before clearing it.
    composer_.openDraftID.set(send.savedOpenDraft);
    composer_.isViewingDraft.set(send.wasOnOpenDraft);
  }
  const std::string kind = DrevanKit::StreamCoordinator::errorKind(error);
  RemoteLog::warn("[Send] failed " + kind, RemoteLog::Attributes{{"vm", selection_.vmName},
                                                                 {"conversation_id", send.target.value_or("new")},
                                                                 {"error_kind", kind}});
  delivery_.clearSendInFlight(send.tick);
  std::rethrow_exception(error);
}

QCoro::Task<void> ChannelViewModel::refreshAfterSend(QUuid session, bool intoDraft, std::string conversation) {
  // The session is compared at the start and after each await, because this runs later than the
  // send and the user may have moved on.
  if (composer_.composerSessionID.peek() != session) co_return;
  if (intoDraft) {
    auto client = syncEngine->client();
    const std::string vm = selection_.vmName;
    // The draft mark is removed before the conversation is loaded. Afterwards the messages that
    // came since the latest one are fetched.
    co_await tasks_.guard(client->setDraft(conversation, vm, false, std::string()));
    if (composer_.composerSessionID.peek() != session) co_return;
  }
  co_await tasks_.guard(loadConversationViaREST(conversation, std::nullopt, false));
  if (composer_.composerSessionID.peek() == session) scheduleFetchMessages(FetchMode::appendSinceLatest);
}

}  // namespace orvek

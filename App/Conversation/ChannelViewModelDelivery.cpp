// After a send: the delivery watchdog that reloads the conversation when the sent message does not show up, read
// marks of the conversation on screen, the queued messages' actions and recordings sent for transcription.

#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Services/AppServices.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/RemoteLog.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/StreamCoordinator.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

namespace {

// The waits add up: the first check comes 4 seconds after the send, the second 9 seconds after the
// first round has ended, so at 13 seconds or later.
constexpr double kWatchdogFirstCheckSeconds = 4;
constexpr double kWatchdogSecondCheckSeconds = 9;

}  // namespace

// ---- Delivery watchdog ----

bool ChannelViewModel::sentMessageDelivered(const OwnSendScrollRequest& request,
                                            const std::string& conversation) const {
  // Looks for a plain user message with exactly the sent text that came after the send began. Tool
  // results and distilled messages do not count, even when their type is user.
  for (const auto& message : transcript_.derivation().transcriptMessages().messages) {
    if (message.type() != "user" || message.toolResultText() || message.toolUseID()) continue;
    if (message.distilledMessageInfo()) continue;
    if (request.conversationID != conversation) continue;
    // Keeps an earlier message with the same text from passing as the new one: with an
    // afterSequenceID of 12, an "ok" at 10 is ignored and one at 13 counts.
    if (message.sequenceID() <= request.afterSequenceID) continue;
    if (message.displayText() == request.text) return true;
  }
  return false;
}

// One watchdog runs at a time, so a new send replaces the watch on the previous one. The request
// takes on the given conversation, which sentMessageDelivered compares against.
void ChannelViewModel::armDeliveryWatchdog(const std::string& conversation, OwnSendScrollRequest request) {
  request.conversationID = conversation;
  const auto generation = selection_.conversationSelectionGeneration.peek();
  delivery_.sendDeliveryWatchdogTask.peek().cancel();
  auto shared = std::make_shared<const OwnSendScrollRequest>(std::move(request));
  delivery_.sendDeliveryWatchdogTask.set(
      tasks_.start([this, conversation, generation, shared](platform::CancellationToken token) -> QCoro::Task<void> {
        co_await runDeliveryWatchdog(conversation, generation, shared, token);
      }));
}

// Runs as a task of the model's scope (whose end cancels `token`): each round checks the token before it touches the
// model.
QCoro::Task<void> ChannelViewModel::runDeliveryWatchdog(std::string conversation, std::uint64_t generation,
                                                        std::shared_ptr<const OwnSendScrollRequest> request,
                                                        platform::CancellationToken token) {
  // At most two rounds and so at most two reloads. After the second there is no further check.
  for (double delay : {kWatchdogFirstCheckSeconds, kWatchdogSecondCheckSeconds}) {
    try {
      co_await platform::sleep(platform::seconds(delay), token);
    } catch (const platform::CancellationError&) {
      // The check below sees the cancellation.
    }
    // The generation matters as well as the ID: a user who left the conversation and came back has
    // loaded it anew, and this watch no longer applies.
    if (token.isCancelled() || selection_.conversationID().peek() != conversation ||
        selection_.conversationSelectionGeneration.peek() != generation) {
      co_return;
    }
    if (sentMessageDelivered(*request, conversation)) co_return;
    RemoteLog::warn("[Send] delivery watchdog re-hydrating",
                    RemoteLog::Attributes{{"vm", selection_.vmName}, {"conversation_id", conversation}});
    ++delivery_.deliveryWatchdogReloadsForTesting;
    // The reload is awaited, so the next wait begins only when it has finished.
    co_await tasks_.guard(loadConversationViaREST(conversation, generation, false));
  }
}

// ---- Read marks ----

void ChannelViewModel::markReadIfActive(bool force) {
  const auto conversation = selection_.conversationID().peek();
  // A draft on screen has no read mark to send, even if a conversation is still selected.
  if (!conversation || composer_.isViewingDraft.peek()) return;
  const auto url = drevanURL.peek();
  if (!url) return;
  const auto target = services.conversations.activeConversation->target();
  // A model can keep a conversation selected without being the one on screen. Only the tracker's
  // current target, matched by VM and conversation, is marked as read.
  if (!target || target->vmName != selection_.vmName || target->conversationID != *conversation) return;
  auto client = syncEngine->client();
  // Captures values and the shared client but not the model, so the request can finish after the
  // model is gone.
  Task::start([client, url = *url, vm = selection_.vmName, conversation = *conversation, force]() -> QCoro::Task<void> {
    (void)co_await client->markRead(url, vm, conversation, force);
  });
}

// ---- Queued messages ----

std::optional<std::string> ChannelDeliveryState::shortPlainReplyText(std::string_view reply) {
  // Decides whether a server's reply can be shown to the user as it is. Empty replies and those
  // starting with an angle bracket, as an HTML error page does, are turned down.
  const auto text = platform::trimmed(reply);
  if (text.empty() || text.front() == '<') return std::nullopt;
  // The length is counted in UTF-16 units and not bytes, so an accented letter that takes two
  // bytes counts once. 299 units pass and 300 do not.
  if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size() > 299) return std::nullopt;
  return std::string(text);
}

// Rethrows the stored exception to sort it by type: a missing endpoint gets the upgrade advice,
// another HTTP failure with a short plain reply shows that reply, and anything else gets the
// general description.
std::string ChannelDeliveryState::sendNowErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DrevanKit::APIError& e) {
    if (e.kind() == DrevanKit::APIError::Kind::httpFailure) {
      const int status = e.details().statusCode;
      // These statuses are read as a Drevan that does not offer the send-now call.
      if (status == 404 || status == 405) {
        return "This VM’s Drevan can’t send a queued message now. Upgrade Drevan to use Send now.";
      }
      const auto& details = e.details();
      // The server's own message goes before the body snippet. If it is present but unsuitable,
      // the snippet is not tried and the general text is used.
      const std::string_view reply = details.serverMessage ? std::string_view(*details.serverMessage)
                                     : details.bodySnippet ? std::string_view(*details.bodySnippet)
                                                           : std::string_view();
      if (auto text = shortPlainReplyText(reply)) return "Couldn’t send now: " + *text;
    }
  } catch (...) {
    // Any other failure is described below.
  }
  return "Couldn’t send now: " + ChannelViewModel::errorDescription(error);
}

// The stored ID also acts as a lock for the whole queue: while one message is being sent, a call
// for any other returns without doing anything.
QCoro::Task<void> ChannelViewModel::sendQueuedNow(std::string queuedID) {
  const auto url = drevanURL.peek();
  const auto conversation = selection_.conversationID().peek();
  if (!url || !conversation || delivery_.sendingQueuedNowID.peek()) co_return;
  delivery_.sendingQueuedNowID.set(queuedID);
  auto client = api;
  std::exception_ptr failure;
  try {
    co_await tasks_.guard(client->sendQueuedMessage(*url, *conversation, queuedID));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "sendQueuedNow");
    // The error is kept for later because C++ does not allow co_await inside a catch handler, and
    // the queue reload below needs it.
    failure = std::current_exception();
  }
  if (failure) {
    RemoteLog::warn("[Queue] send now failed " + DrevanKit::StreamCoordinator::errorKind(failure),
                    RemoteLog::Attributes{{"vm", selection_.vmName}, {"conversation_id", *conversation}});
    // The user may have switched conversations during the request, and an error about the old one
    // should not appear in the new one.
    if (selection_.conversationID().peek() == conversation) {
      selection_.setError(delivery_.sendNowErrorText(failure));
      co_await tasks_.guard(reloadQueueState());
    }
  }
  // Released only after the reload, so after a failure no second send starts from an outdated
  // queue.
  delivery_.sendingQueuedNowID.set(std::nullopt);
}

// A failure is logged but not shown to the user. The queue is reloaded either way, so the list
// reflects the outcome.
QCoro::Task<void> ChannelViewModel::retryQueued(std::string queuedID) {
  const auto url = drevanURL.peek();
  const auto conversation = selection_.conversationID().peek();
  if (!url || !conversation) co_return;
  auto client = api;
  const std::string vm = selection_.vmName;
  try {
    co_await tasks_.guard(client->retryQueuedMessage(*url, *conversation, queuedID));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "retryQueued");
    RemoteLog::warn("[Queue] retry failed " + DrevanKit::StreamCoordinator::errorKind(std::current_exception()),
                    RemoteLog::Attributes{{"vm", vm}, {"conversation_id", *conversation}});
  }
  co_await reloadQueueState();
}

QCoro::Task<void> ChannelViewModel::cancelAllQueuedMessages() {
  const auto url = drevanURL.peek();
  const auto conversation = selection_.conversationID().peek();
  if (!url || !conversation) co_return;
  // The queued messages vanish from view before the server has answered. If the request fails, the
  // reload below brings back those still queued.
  setQueuedGhosts({});
  auto client = api;
  bool failed = false;
  try {
    // Passing no queued ID asks for the whole queue to be cancelled, not a single message.
    co_await tasks_.guard(client->cancelQueuedMessage(*url, *conversation, std::nullopt));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "cancelAllQueuedMessages");
    failed = true;
  }
  if (!failed) co_return;
  co_await reloadQueueState();
}

// ---- Recordings ----

QCoro::Task<std::optional<std::string>> ChannelViewModel::transcriptionUnavailableReason() {
  // Returns a text for the user when recordings cannot be transcribed, or nothing when sending may
  // go ahead.
  const auto url = drevanURL.peek();
  if (!url) co_return std::string("This VM isn’t reachable yet — try again in a moment.");
  auto client = api;
  const auto availability = co_await client->probeTranscription(*url);
  // A probe without a clear answer does not block the user; the recording may still be sent.
  if (!availability) co_return std::nullopt;
  switch (*availability) {
    case DrevanWire::DrevanInitData::Transcription::available:
      co_return std::nullopt;
    case DrevanWire::DrevanInitData::Transcription::notConfigured:
      co_return std::string(
          "Drevan on this VM can't transcribe. Set OPENAI_API_KEY or connect an Orvek LLM integration, then restart "
          "Drevan.");
    case DrevanWire::DrevanInitData::Transcription::unsupported:
      co_return std::string("This VM's Drevan can't transcribe recordings. Upgrade Drevan to send them.");
  }
  co_return std::nullopt;
}

}  // namespace orvek

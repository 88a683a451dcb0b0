/*
 * Picks the text an expanded feed card shows and sends the reply typed into it. prepareBody reads
 * message snapshots, hydrates if they hold no agent text or are stale, reads them again, then lets
 * bodyText choose and warms the Markdown caches under the key from cacheKey. ExpandedReplyModel
 * works apart from that: start wraps send in a task, and send posts through postCompaction and
 * postChat and reports progress through the observed fields. The sending flag admits one send at a
 * time, which relies on the model being used on the main thread.
 */
#include "App/Conversation/ExpandedCard.h"
#include "App/Conversation/AgentChatPost.h"

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ConversationCompaction.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/API/ReplyRecords.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Conversation/ConversationLog.h"
#include "DrevanKit/APIError.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanWire/ChatRequest.h"
#include "Platform/ErrorText.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"
#include "Platform/Failure.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"

namespace orvek {

namespace ExpandedCard {

std::optional<std::string> latestAgentText(const std::vector<MessageSnapshot>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->type() != "agent") continue;
    const std::string_view trimmed = platform::trimmed(it->displayText());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The list must run from oldest to newest, since only the last entry is checked, whatever its
// type. With updatedAt at 100.0, a last message from 99.0 is fresh and one from 98.9 is not.
bool messagesAreFresh(const std::vector<MessageSnapshot>& messages, platform::Instant updatedAt) {
  if (messages.empty()) return false;
  return messages.back().createdAt().secondsSinceReference >= updatedAt.secondsSinceReference - 1.0;
}

// The snippet outranks a stale reply: with stale reply "A" and snippet "B" the card shows "B", and
// "A" appears only when the snippet is missing or empty.
std::string bodyText(const std::optional<std::string>& agentText, bool fresh, const std::optional<std::string>& snippet) {
  const bool hasReply = agentText && !agentText->empty();
  if (hasReply && fresh) return *agentText;
  if (snippet && !snippet->empty()) return *snippet;
  if (hasReply) return *agentText;
  return {};
}

// std::hash promises equal results only within one run of the program, so the key must not be
// stored. The cast to a signed type means the last part can be negative.
std::string cacheKey(const std::string& conversationID, const std::string& text) {
  const auto hash = static_cast<std::int64_t>(std::hash<std::string>{}(text));
  return "feed-expanded:" + conversationID + ":" + std::to_string(platform::graphemeCount(text)) + ":" +
         std::to_string(hash);
}

std::string title(const RecentConversation& conv) {
  if (conv.title && !conv.title->empty()) return *conv.title;
  return conv.isDraft ? "New draft" : "Untitled";
}

bool showsUnread(const RecentConversation& conv, bool isShowingOnScreen) {
  if (!conv.unread || isShowingOnScreen || conv.working || conv.isArchived) return false;
  // An interrupted turn hides the dot only without a parent; an unread child conversation with an
  // interrupted turn still shows it.
  return !(!conv.parentConversationID && conv.turnInterrupted);
}

// The parameters are taken by value because the coroutine still uses them after suspending. The
// caches pointer is not owned and must stay valid until the parse ends. An empty text still
// returns a body; nullopt stands for cancellation alone.
QCoro::Task<std::optional<PreparedBody>> prepareBody(RecentConversation conv, std::shared_ptr<DrevanKitEngine> engine,
                                                     MarkdownCaches* caches, platform::CancellationToken token) {
  if (token.isCancelled()) co_return std::nullopt;
  auto messages = co_await engine->latestMessageSnapshots(conv.vmName, conv.conversationID, kMessageLimit);
  if (token.isCancelled()) co_return std::nullopt;
  auto agentText = latestAgentText(messages);
  bool fresh = messagesAreFresh(messages, conv.updatedAt);
  if (!agentText || !fresh) {
    try {
      auto hydrated = co_await engine->client()->hydrate(conv.conversationID, conv.vmName);
      (void)hydrated;
    } catch (...) {
      // Runs before the logging so that a cancellation leaves this function instead of being
      // treated as a failed hydration.
      platform::rethrowIfCancelled();
      // The card falls back to the snippet or a stale reply.
      platform::logCaughtFailure(conversationLog(), "hydrateExpandedCard");
    }
    if (token.isCancelled()) co_return std::nullopt;
    // The hydration result is dropped, so new messages reach the card only through this second
    // read. It also runs after a failed hydration, and the text and freshness are then both
    // recomputed from the same list.
    auto again = co_await engine->latestMessageSnapshots(conv.vmName, conv.conversationID, kMessageLimit);
    messages = std::move(again);
    agentText = latestAgentText(messages);
    fresh = messagesAreFresh(messages, conv.updatedAt);
  }
  std::string text = bodyText(agentText, fresh, conv.snippet);
  std::string key = cacheKey(conv.conversationID, text);
  if (!text.empty() && caches) {
    // Parsed off the main thread before the body is shown, so the first render finds it in the caches. The awaiter
    // is a named local and the work owns copies: nothing of this frame is touched from the other thread.
    auto parse = platform::runOn(ChannelViewModel::backgroundExecutor(),
                                 [caches, parsedText = text, parsedKey = key] { caches->prewarm(parsedText, parsedKey); });
    co_await parse;
  }
  if (token.isCancelled()) co_return std::nullopt;
  co_return PreparedBody{std::move(text), std::move(key), caches};
}

}  // namespace ExpandedCard

// The context notes are held by reference and must outlive the model, including a send that
// continues after the sheet closed. Either callback may be empty.
ExpandedReplyModel::ExpandedReplyModel(RecentConversation conv, std::shared_ptr<APIClient> api,
                                       McpAppContextCenter& contextNotes, std::function<void()> onSent,
                                       std::function<void()> dismiss)
    : conv_(std::move(conv)),
      api_(std::move(api)),
      contextNotes_(contextNotes),
      onSent_(std::move(onSent)),
      dismiss_(std::move(dismiss)) {}

std::string ExpandedReplyModel::title() const { return ExpandedCard::title(conv_); }

std::string ExpandedReplyModel::trimmedText() const { return std::string(platform::trimmed(text.get())); }

bool ExpandedReplyModel::canSend() const { return !sending.get() && !trimmedText().empty(); }
// Only the button state depends on the conversation working; send does not repeat this check and
// posts whatever queue value it is given.
bool ExpandedReplyModel::canQueue() const { return canSend() && conv_.working; }
bool ExpandedReplyModel::canCompact() const { return canSend() && !compacting.get(); }

void ExpandedReplyModel::start(bool queue, bool compact) {
  platform::assertMainThread();
  // Capturing shared_from_this keeps the model alive for the task, so the model must already be
  // owned by a shared_ptr; otherwise this throws std::bad_weak_ptr.
  platform::TaskHandle<>::start([self = shared_from_this(), queue, compact]() -> QCoro::Task<void> {
    co_await self->send(queue, compact);
  });
}

QCoro::Task<void> ExpandedReplyModel::send(bool queue, bool compact) {
  platform::assertMainThread();
  const std::string message = trimmedText();
  // Nothing suspends between this check and setting the flag below, so a second call on the main
  // thread cannot slip in between. The message was copied above, so edits made during the send do
  // not alter what is posted.
  if (message.empty() || sending.peek()) co_return;
  if (!conv_.drevanURL || conv_.drevanURL->empty()) {
    sendError.set(std::string(kUnreachableText));
    co_return;
  }
  const std::string agent = *conv_.drevanURL;
  sending.set(true);
  sendError.set(std::nullopt);
  // The desktop has no haptic to play here.
  std::optional<std::string> failure;
  try {
    if (compact) {
      compacting.set(true);
      co_await postCompaction(agent);
      // Reached only if the compaction succeeded, since an exception skips it. The chat is queued
      // whatever the queue argument says. If this post fails, the compaction has already been
      // done, and another compacting send requests it again.
      co_await postChat(agent, message, true);
    } else {
      co_await postChat(agent, message, queue);
    }
  } catch (...) {
    platform::rethrowIfCancelled();
    failure = platform::currentErrorText();
  }
  if (failure) {
    // The error is set before the flags drop, so an observer that sees sending become false
    // already finds the message. The text is left alone for another try.
    sendError.set(std::move(failure));
    sending.set(false);
    compacting.set(false);
    co_return;
  }
  // The callbacks run while sending is still true, so a send started from inside them returns at
  // once.
  if (onSent_) onSent_();
  if (dismiss_) dismiss_();
  sending.set(false);
  compacting.set(false);
}

QCoro::Task<void> ExpandedReplyModel::postCompaction(std::string agent) {
  co_await compactConversation(*api_, std::move(agent), conv_.conversationID);
}

// Errors from the post itself travel up to send and become its failure text. Only decoding errors
// are swallowed here, because reporting one would invite the user to send an accepted message
// twice.
QCoro::Task<void> ExpandedReplyModel::postChat(std::string agent, std::string message, bool queue) {
  DrevanWire::ChatRequest body;
  body.message = std::move(message);
  body.queue = queue;
  auto reply = co_await postChatWithAppContext(*api_, contextNotes_, agent, conv_.conversationID, std::move(body));
  // The agent accepted the message: a reply body that does not decode still counts as sent.
  try {
    auto decoded = co_await APIClient::decodeResponse<DrevanKit::ChatResponse>(std::move(reply));
    (void)decoded;
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "decodeExpandedReply");
  }
}

}  // namespace orvek

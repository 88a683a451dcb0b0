#pragma once

// The expanded conversation card of the home feed, without widgets: the body loader and the reply sheet's model.
//
//   auto body = co_await ExpandedCard::prepareBody(conv, *engine, caches, token);   // cache first, then hydrate
//   auto reply = std::make_shared<ExpandedReplyModel>(conv, api, contextNotes, onSent, dismiss);
//   reply->text.set("Looks good");
//   reply->start(false, false);                          // or queue after the agent's turn, or compact first
//
// The body is the newest agent reply from the account's cache; the VM is asked (hydration) only when the cache has no
// agent reply or its newest message is more than a second older than the conversation's update. The text is parsed
// into the Markdown caches off the main thread before it is handed back.
//
// The reply model talks to the VM's agent itself: the compaction and chat requests, with the conversation's pending
// MCP app context notes, putting back the notes the agent did not accept. A failure keeps the text and sets
// sendError; a 2xx chat reply whose body does not decode counts as sent. A send keeps going after the sheet closed:
// a later success still calls onSent.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Cancellation.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"

namespace orvek {

class APIClient;
class DrevanKitEngine;
class MarkdownCaches;
class McpAppContextCenter;

// The card's prepared body: its text, its key in the parse caches and the caches it was parsed into.
struct PreparedBody {
  std::string text;
  std::string cacheKey;
  MarkdownCaches* caches = nullptr;
  friend bool operator==(const PreparedBody& a, const PreparedBody& b) {
    return a.text == b.text && a.cacheKey == b.cacheKey && a.caches == b.caches;
  }
};

class ExpandedReplyModel : public std::enable_shared_from_this<ExpandedReplyModel> {
 public:
  static constexpr const char* kUnreachableText = "This VM isn\u2019t reachable yet.";

  ExpandedReplyModel(RecentConversation conv, std::shared_ptr<APIClient> api, McpAppContextCenter& contextNotes,
                     std::function<void()> onSent, std::function<void()> dismiss);

  platform::Observed<std::string> text;
  platform::Observed<bool> sending{false};
  platform::Observed<std::optional<std::string>> sendError;
  platform::Observed<bool> compacting{false};

  const RecentConversation& conversation() const { return conv_; }
  std::string title() const;
  std::string trimmedText() const;
  bool canSend() const;
  bool canQueue() const;
  bool canCompact() const;

  // The one send: plain, queued after the agent's turn (`queue`), or compaction first, then queued (`compact`).
  QCoro::Task<void> send(bool queue, bool compact);
  // Starts send() as its own task, which keeps the model alive until it ends. Main thread.
  void start(bool queue, bool compact);

 private:
  QCoro::Task<void> postCompaction(std::string agent);
  QCoro::Task<void> postChat(std::string agent, std::string message, bool queue);

  RecentConversation conv_;
  std::shared_ptr<APIClient> api_;
  McpAppContextCenter& contextNotes_;
  std::function<void()> onSent_;
  std::function<void()> dismiss_;
};

namespace ExpandedCard {

// What makes a card load again: VM, conversation, update time and snippet (not title, tags or flags).
struct LoadKey {
  std::string vmName;
  std::string id;
  platform::Instant updatedAt;
  std::optional<std::string> snippet;
  friend bool operator==(const LoadKey&, const LoadKey&) = default;
  static LoadKey of(const RecentConversation& conv) {
    return {conv.vmName, conv.conversationID, conv.updatedAt, conv.snippet};
  }
};

inline constexpr std::int64_t kMessageLimit = 30;

// The newest agent message's text, trimmed, skipping agent messages that are only white space.
std::optional<std::string> latestAgentText(const std::vector<MessageSnapshot>& messages);
// The newest message was created at most one second before the conversation's update.
bool messagesAreFresh(const std::vector<MessageSnapshot>& messages, platform::Instant updatedAt);
// A fresh reply, else the snippet, else a stale reply, else "".
std::string bodyText(const std::optional<std::string>& agentText, bool fresh, const std::optional<std::string>& snippet);
// "feed-expanded:" + id + ":" + character count + ":" + the text's hash.
std::string cacheKey(const std::string& conversationID, const std::string& text);
// The title shown: the conversation's, else "New draft" for a draft, else "Untitled".
std::string title(const RecentConversation& conv);
// The dot shows for an unread conversation unless it is on screen, working, archived, or a top-level conversation
// whose last turn was interrupted.
bool showsUnread(const RecentConversation& conv, bool isShowingOnScreen);

// Reads the cache (and hydrates once when it is stale or has no reply), chooses the text and pre-parses it. None
// when the token was cancelled on the way.
QCoro::Task<std::optional<PreparedBody>> prepareBody(RecentConversation conv, std::shared_ptr<DrevanKitEngine> engine,
                                                     MarkdownCaches* caches, platform::CancellationToken token = {});

}  // namespace ExpandedCard

}  // namespace orvek

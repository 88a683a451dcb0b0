#pragma once

// How review comments of a diff reach a conversation: the draft target a viewer is handed (title, the stored draft,
// appending a comment block, opening the chat and asking it to send), the delivery of one block to the composer that
// keeps the draft (falling back to the stored draft), and the requests that make a chat's composer send its draft.
//
//   if (auto target = DiffDraftTarget::forChannel(model->selection(), center, drafts, sends, [=] { closeViewer(); })) {
//     if (!target->append(block)) showError("...");   // the draft is held by a send in flight: keep the comment
//   }
//
// Main thread only; both hand-overs are synchronous notifications observed by the composer.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class NotificationCenter;
}

namespace orvek {

class ChannelSelectionState;
class LocalDraftStore;

inline constexpr const char* kDiffCommentDeliveryNotification = "DiffCommentDelivery";
inline constexpr const char* kDiffDraftSendNotification = "DiffDraftSend";

// Posted (as the notification's object) to offer a review block to the open composer of a chat. The composer that
// keeps the draft under `draftKey` takes the block and sets `delivered`.
struct DiffCommentDelivery {
  std::string draftKey;
  std::string block;
  bool delivered = false;
};

// The chats asked to send their drafts ("<vm>|<conversation id>"), one set for the app (made by its composition,
// AppServices::conversations.diffDraftSends). The chat's composer takes its own entry when it is ready; an entry
// nobody takes lapses after `lifetime`, so a request never waits for the life of the process.
class DiffDraftSendRequests {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds lifetime{60};

  void insert(const std::string& key);
  bool contains(const std::string& key);
  // 1 when the key was waiting (and is now taken), else 0.
  std::size_t erase(const std::string& key);
  void clear();
  std::size_t size();
  // Tests move time by hand; null restores the steady clock.
  void setClock(Clock clock);

 private:
  void prune();
  std::chrono::steady_clock::time_point now() const;

  std::map<std::string, std::chrono::steady_clock::time_point> entries_;
  Clock clock_;
};

// Where the review comments of a diff go: the composer draft of one conversation.
struct DiffDraftTarget {
  std::string title;
  std::string draftKey;
  // The stored draft (empty when none).
  std::function<std::string()> read;
  // Offers the block to an open composer, else appends it to the stored draft after a blank line. False when the
  // block could not be kept (the draft is held by a send in flight), so the caller can keep the comment.
  std::function<bool(const std::string& block)> append;
  // Opens the chat; may be empty.
  std::function<void()> open;
  // Marks the chat as wanting a send of its draft, announces it, then opens the chat.
  std::function<void()> send;

  // The target of a conversation's selection; none while it shows no saved conversation. Titled by the slug, else
  // "this chat". Its drafts are those of `drafts` (the app's); none: only an open composer takes a block. Its send
  // requests go into `sends` (the app's); none: into a set of the target's own, which no composer takes.
  static std::optional<DiffDraftTarget> forChannel(const ChannelSelectionState& channel,
                                                   platform::NotificationCenter& center,
                                                   std::shared_ptr<LocalDraftStore> drafts,
                                                   std::shared_ptr<DiffDraftSendRequests> sends,
                                                   std::function<void()> open);
  // The target of a draft key with the given title and actions (the home feed's diff tabs).
  static DiffDraftTarget make(std::string title, const std::string& vmName, const std::string& conversationID,
                              platform::NotificationCenter& center, std::shared_ptr<LocalDraftStore> drafts,
                              std::shared_ptr<DiffDraftSendRequests> sends, std::function<void()> open);

  // The stored draft of the key (empty when none or without a store).
  static std::string readDraft(const LocalDraftStore* drafts, const std::string& key);
  // True when a composer or the stored draft took the block.
  static bool deliver(platform::NotificationCenter& center, LocalDraftStore* drafts, const std::string& block,
                      const std::string& key);
  static void requestSend(platform::NotificationCenter& center, DiffDraftSendRequests& sends,
                          const std::string& vmName, const std::optional<std::string>& conversationID,
                          const std::function<void()>& open);
};

}  // namespace orvek

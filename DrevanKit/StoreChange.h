#pragma once

// The values of the store's change feed and of the change-journal read, and the feed itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <deque>

namespace DrevanKit {

struct StoreChange {
  enum class Kind { vms, conversation, conversationListChanged, streamConnection, streamDelta };

  Kind kind = Kind::vms;
  std::optional<std::string> conversationID;
  std::optional<std::string> vmName;
  std::vector<std::string> messageIDs;
  std::optional<bool> working;
  std::optional<std::string> newerConversationID;
  std::optional<bool> streamConnected;
  std::optional<std::int64_t> streamAttempt;
  std::optional<std::string> streamErrorKind;
  std::optional<std::string> streamDeltaText;

  // The one shared change of kind vms, every other field absent.
  static const StoreChange& vms();
  static StoreChange conversation(std::string conversationID, std::string vmName,
                                  std::vector<std::string> messageIDs = {}, std::optional<bool> working = std::nullopt);
  static StoreChange conversationListChanged(std::optional<std::string> newerConversationID);
  static StoreChange streamConnection(std::string conversationID, std::string vmName, bool connected,
                                      std::optional<std::int64_t> attempt, std::optional<std::string> errorKind);
  static StoreChange streamDelta(std::string conversationID, std::string vmName, std::string text);

  static std::string_view rawValue(Kind kind);
  // The kind named by a raw text; absent for any other text (case-sensitive).
  static std::optional<Kind> kindFromRawValue(std::string_view raw);

  friend bool operator==(const StoreChange&, const StoreChange&) = default;
};

// Answer of the change-journal cursor read.
struct MessageChanges {
  enum class Case { from, none, unknown };
  Case kind = Case::unknown;
  std::int64_t fromSequenceID = 0;  // meaningful for Case::from only

  static MessageChanges from(std::int64_t sequenceID) { return {Case::from, sequenceID}; }
  static MessageChanges none() { return {Case::none, 0}; }
  static MessageChanges unknown() { return {Case::unknown, 0}; }

  friend bool operator==(const MessageChanges& a, const MessageChanges& b) {
    return a.kind == b.kind && (a.kind != Case::from || a.fromSequenceID == b.fromSequenceID);
  }
};

class StoreChangeFeed;

// The consuming end of one subscription: an unbounded queue of changes, filled by the feed in
// publish order. Ending it (finish() or destruction) removes the subscription from the feed.
class StoreChangeStream {
 public:
  StoreChangeStream(StoreChangeStream&&) noexcept = default;
  StoreChangeStream& operator=(StoreChangeStream&&) noexcept = default;
  StoreChangeStream(const StoreChangeStream&) = delete;
  StoreChangeStream& operator=(const StoreChangeStream&) = delete;
  ~StoreChangeStream();

  std::optional<StoreChange> tryNext();
  std::vector<StoreChange> drain();
  std::size_t pendingCount() const;
  // Called on the publishing thread after each change was queued (within the store's serial context,
  // outside the stream's own lock).
  void setOnChange(std::function<void()> onChange);
  void finish();
  bool isFinished() const;
  std::int64_t token() const { return token_; }

  struct Buffer {
    mutable std::mutex mutex;
    std::deque<StoreChange> queue;
    std::function<void()> onChange;
    // When set, changes go to the sink instead of the queue (an asynchronous channel's producer).
    std::function<void(const StoreChange&)> sink;
    bool finished = false;
  };

 private:
  friend class StoreChangeFeed;
  StoreChangeStream(std::shared_ptr<Buffer> buffer, std::weak_ptr<StoreChangeFeed> feed, std::int64_t token)
      : buffer_(std::move(buffer)), feed_(std::move(feed)), token_(token) {}
  std::shared_ptr<Buffer> buffer_;
  std::weak_ptr<StoreChangeFeed> feed_;
  std::int64_t token_ = 0;
};

// The subscribers of one store (changeContinuations) and the next token.
class StoreChangeFeed : public std::enable_shared_from_this<StoreChangeFeed> {
 public:
  StoreChangeStream subscribe();
  // Registers a sink that receives every later change; returns its token.
  std::int64_t subscribeSink(std::function<void(const StoreChange&)> sink);
  void publish(const StoreChange& change);
  void removeSubscriber(std::int64_t token);
  std::size_t subscriberCount() const;
  std::int64_t nextToken() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<StoreChangeStream::Buffer>> continuations_;
  std::int64_t nextContinuationToken_ = 0;
};

}  // namespace DrevanKit

/*
 * Fans store changes out to subscribers, each of which owns a buffer with its own mutex. A publish
 * copies the list of buffers under the feed's mutex, then visits them one by one, either queueing
 * the change for a stream to pull or handing it to a sink. Stream and feed share the buffer, but
 * the stream holds the feed only weakly, so either may be destroyed first. The feed has to be
 * owned by a shared_ptr before subscribe() is called, or the stream gets an empty weak reference
 * and cannot unregister itself.
 */
#include "DrevanKit/StoreChange.h"

#include <limits>

namespace DrevanKit {

const StoreChange& StoreChange::vms() {
  // Initialised once, on first use and thread-safely, so the returned reference stays valid and
  // can be compared or copied freely.
  static const StoreChange shared{};
  return shared;
}

StoreChange StoreChange::conversation(std::string conversationID, std::string vmName,
                                      std::vector<std::string> messageIDs, std::optional<bool> working) {
  StoreChange c;
  c.kind = Kind::conversation;
  c.conversationID = std::move(conversationID);
  c.vmName = std::move(vmName);
  c.messageIDs = std::move(messageIDs);
  // An absent value stays absent, which readers can tell apart from an explicit false.
  c.working = working;
  return c;
}

StoreChange StoreChange::conversationListChanged(std::optional<std::string> newerConversationID) {
  StoreChange c;
  c.kind = Kind::conversationListChanged;
  c.newerConversationID = std::move(newerConversationID);
  return c;
}

StoreChange StoreChange::streamConnection(std::string conversationID, std::string vmName, bool connected,
                                          std::optional<std::int64_t> attempt, std::optional<std::string> errorKind) {
  StoreChange c;
  c.kind = Kind::streamConnection;
  c.conversationID = std::move(conversationID);
  c.vmName = std::move(vmName);
  c.streamConnected = connected;
  c.streamAttempt = attempt;
  c.streamErrorKind = std::move(errorKind);
  return c;
}

StoreChange StoreChange::streamDelta(std::string conversationID, std::string vmName, std::string text) {
  StoreChange c;
  c.kind = Kind::streamDelta;
  c.conversationID = std::move(conversationID);
  c.vmName = std::move(vmName);
  c.streamDeltaText = std::move(text);
  return c;
}

std::string_view StoreChange::rawValue(Kind kind) {
  switch (kind) {
    case Kind::vms: return "vms";
    case Kind::conversation: return "conversation";
    case Kind::conversationListChanged: return "conversationListChanged";
    case Kind::streamConnection: return "streamConnection";
    case Kind::streamDelta: return "streamDelta";
  }
  // Reached only by a value outside the enumerators; it keeps the return defined.
  return "vms";
}

// Goes through rawValue, so the texts are spelled in one place. A new kind must join this list as
// well as the switch, or its text will not parse.
std::optional<StoreChange::Kind> StoreChange::kindFromRawValue(std::string_view raw) {
  for (Kind k : {Kind::vms, Kind::conversation, Kind::conversationListChanged, Kind::streamConnection,
                 Kind::streamDelta}) {
    if (rawValue(k) == raw) return k;
  }
  return std::nullopt;
}

// MARK: - Stream

StoreChangeStream::~StoreChangeStream() { finish(); }

// Does not wait. Changes queued before finish() can still be taken afterwards, because ending a
// stream leaves its queue alone.
std::optional<StoreChange> StoreChangeStream::tryNext() {
  if (!buffer_) return std::nullopt;
  std::lock_guard lock(buffer_->mutex);
  if (buffer_->queue.empty()) return std::nullopt;
  StoreChange c = std::move(buffer_->queue.front());
  buffer_->queue.pop_front();
  return c;
}

std::vector<StoreChange> StoreChangeStream::drain() {
  std::vector<StoreChange> out;
  if (!buffer_) return out;
  std::lock_guard lock(buffer_->mutex);
  out.assign(std::make_move_iterator(buffer_->queue.begin()), std::make_move_iterator(buffer_->queue.end()));
  // The elements are moved-from by now; left in place they would be delivered again as hollow
  // changes.
  buffer_->queue.clear();
  return out;
}

std::size_t StoreChangeStream::pendingCount() const {
  if (!buffer_) return 0;
  std::lock_guard lock(buffer_->mutex);
  return buffer_->queue.size();
}

// Changes already queued do not trigger the new callback, so a caller that sets it late should
// drain once. A publish in progress may still run the callback it copied earlier.
void StoreChangeStream::setOnChange(std::function<void()> onChange) {
  if (!buffer_) return;
  std::lock_guard lock(buffer_->mutex);
  buffer_->onChange = std::move(onChange);
}

// May be called repeatedly, and the destructor calls it too; a moved-from stream has no buffer and
// does nothing.
void StoreChangeStream::finish() {
  if (!buffer_) return;
  {
    std::lock_guard lock(buffer_->mutex);
    if (buffer_->finished) return;
    buffer_->finished = true;
    buffer_->onChange = nullptr;
  }
  // Runs after the buffer's lock is released, so the buffer and feed mutexes are not held together
  // here.
  if (auto feed = feed_.lock()) feed->removeSubscriber(token_);
}

bool StoreChangeStream::isFinished() const {
  if (!buffer_) return true;
  std::lock_guard lock(buffer_->mutex);
  return buffer_->finished;
}

// MARK: - Feed

namespace {

// Hands out the next subscription token. Tokens are never reused; the counter cannot realistically
// reach its end, and saturating there keeps the program running (the last token would then be shared).
std::int64_t issueToken(std::int64_t& next) {
  const std::int64_t token = next;
  if (next < std::numeric_limits<std::int64_t>::max()) ++next;
  return token;
}

}  // namespace

StoreChangeStream StoreChangeFeed::subscribe() {
  auto buffer = std::make_shared<StoreChangeStream::Buffer>();
  std::lock_guard lock(mutex_);
  const std::int64_t token = issueToken(nextContinuationToken_);
  // The map takes its own reference before the stream takes the local one, so the buffer outlives
  // whichever side lets go first.
  continuations_[token] = buffer;
  return StoreChangeStream(std::move(buffer), weak_from_this(), token);
}

// No stream object stands behind a sink, so the returned token is the handle for ending it through
// removeSubscriber().
std::int64_t StoreChangeFeed::subscribeSink(std::function<void(const StoreChange&)> sink) {
  auto buffer = std::make_shared<StoreChangeStream::Buffer>();
  buffer->sink = std::move(sink);
  std::lock_guard lock(mutex_);
  const std::int64_t token = issueToken(nextContinuationToken_);
  continuations_[token] = std::move(buffer);
  return token;
}

void StoreChangeFeed::publish(const StoreChange& change) {
  // Working on a copy lets a callback subscribe or finish without blocking on the feed's mutex. A
  // subscriber added during delivery misses this change, and a sink removed during it may still
  // receive it.
  std::vector<std::shared_ptr<StoreChangeStream::Buffer>> targets;
  {
    std::lock_guard lock(mutex_);
    targets.reserve(continuations_.size());
    for (auto& [token, buffer] : continuations_) targets.push_back(buffer);
  }
  for (auto& buffer : targets) {
    // Both functions are copied out and called after the buffer's lock is released, so a callback
    // can call tryNext() or drain() on its own stream.
    std::function<void()> notify;
    std::function<void(const StoreChange&)> sink;
    {
      std::lock_guard lock(buffer->mutex);
      if (buffer->finished) continue;  // yielding into an ended stream has no effect
      if (buffer->sink) {
        sink = buffer->sink;
      } else {
        buffer->queue.push_back(change);
        notify = buffer->onChange;
      }
    }
    if (sink) sink(change);
    if (notify) notify();
  }
}

void StoreChangeFeed::removeSubscriber(std::int64_t token) {
  std::lock_guard lock(mutex_);
  // An unknown token is ignored.
  continuations_.erase(token);
}

std::size_t StoreChangeFeed::subscriberCount() const {
  std::lock_guard lock(mutex_);
  return continuations_.size();
}

std::int64_t StoreChangeFeed::nextToken() const {
  std::lock_guard lock(mutex_);
  return nextContinuationToken_;
}

}  // namespace DrevanKit

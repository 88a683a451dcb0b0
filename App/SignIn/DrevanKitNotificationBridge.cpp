/*
 * Turns each change of the client's cache into a save-notification payload and hands it on, from a
 * coroutine loop on a serial executor that all bridges share. A change passes from the feed
 * through the connection filter and convert to the dispatch function. The loop and its owner meet
 * in a shared sink: its lock covers each step and the teardown, so cancel() can empty it without
 * the loop seeing a half-cleared dispatch.
 */
#include "App/SignIn/DrevanKitNotificationBridge.h"

#include <mutex>

#include "DrevanKit/DrevanClient.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

// Allocated once and never deleted, so a loop still winding down at process exit does not meet a
// destroyed executor.
platform::SerialExecutor& bridgeExecutor() {
  static auto* executor = new platform::SerialExecutor("store-notifications");
  return *executor;
}

}  // namespace

SyncEngineSaveNotificationPayload DrevanKitNotificationBridge::convert(const DrevanKit::StoreChange& change) {
  using Kind = DrevanKit::StoreChange::Kind;
  // An absent conversation id becomes an empty string in the payload, while an absent VM name is
  // passed on as absent.
  const std::string conversationID = change.conversationID.value_or("");
  switch (change.kind) {
    case Kind::vms: return SyncEngineSaveNotificationPayload::vms();
    case Kind::conversation:
      return SyncEngineSaveNotificationPayload::conversation(conversationID, change.vmName, change.messageIDs,
                                                            change.working);
    case Kind::conversationListChanged:
      return SyncEngineSaveNotificationPayload::conversationListChanged(change.newerConversationID.value_or(""));
    case Kind::streamConnection: {
      std::optional<int> attempt;
      if (change.streamAttempt) attempt = static_cast<int>(*change.streamAttempt);
      return SyncEngineSaveNotificationPayload::streamConnection(conversationID, change.vmName,
                                                                change.streamConnected.value_or(false), attempt,
                                                                change.streamErrorKind);
    }
    case Kind::streamDelta:
      return SyncEngineSaveNotificationPayload::streamDelta(conversationID, change.vmName,
                                                           change.streamDeltaText.value_or(""));
  }
  // Reached just for a kind value outside the cases above; it is then reported as a change of the
  // VM list.
  return SyncEngineSaveNotificationPayload::vms();
}

bool DrevanKitNotificationBridge::ConnectionFilter::admit(const DrevanKit::StoreChange& change,
                                                           platform::ContinuousInstant now) {
  if (change.kind != DrevanKit::StoreChange::Kind::streamConnection) return true;
  const std::string key = change.vmName.value_or("") + "/" + change.conversationID.value_or("");
  const bool connected = change.streamConnected.value_or(false);
  auto it = last_.find(key);
  if (connected && it != last_.end() && it->second.first &&
      platform::toSeconds(now - it->second.second) < connectedRepeatSeconds) {
    return false;
  }
  // A dropped report does not move the stored time. Connected reports at 0 s, 3 s and 5 s are
  // admitted, dropped and admitted, since 5 is not below 5. A report that is not connected
  // overwrites the entry, so the next connected one passes at once.
  last_[key] = {connected, now};
  return true;
}

// What the loop hands its changes to. Taken under the lock by each step and by cancel(), which empties it.
struct DrevanKitNotificationBridge::Sink {
  std::mutex lock;
  bool ended = false;
  Dispatch dispatch;
  platform::AppContext context;
};

DrevanKitNotificationBridge::DrevanKitNotificationBridge(std::shared_ptr<DrevanKit::DrevanClient> client,
                                                         Dispatch dispatch, platform::AppContext context)
    : sink_(std::make_shared<Sink>()) {
  if (!dispatch) {
    auto dispatcher = std::make_shared<SyncEngineSaveNotificationDispatcher>();
    dispatch = [center = &context.notificationCenter(), dispatcher](const SyncEngineSaveNotificationPayload& p) {
      dispatcher->dispatch(p, *center);
    };
  }
  sink_->dispatch = std::move(dispatch);
  sink_->context = std::move(context);
  // The feed is subscribed here, so no change published after construction is missed.
  auto feed = std::make_shared<platform::AsyncChannel<DrevanKit::StoreChange>>(client->storeChanges());
  // The coroutine captures the feed and the sink but not the bridge, so the bridge may be
  // destroyed while the loop is still suspended in next().
  task_ = platform::TaskHandle<void>::startOn(
      bridgeExecutor(), [feed, sink = sink_](platform::CancellationToken token) -> QCoro::Task<void> {
        ConnectionFilter filter;
        while (true) {
          std::optional<DrevanKit::StoreChange> change;
          try {
            change = co_await feed->next(token);
          } catch (const platform::CancellationError&) {
            co_return;
          }
          if (!change) co_return;
          std::lock_guard guard(sink->lock);
          // Checked again under the lock, because cancel() may have run between next() giving a
          // change and this point; the dispatch would then be empty.
          if (sink->ended || token.isCancelled()) co_return;
          if (!filter.admit(*change, sink->context.scheduler().now())) continue;
          // Runs with the sink's lock held, and the mutex is not recursive: a dispatch must not
          // call cancel() on its own bridge.
          sink->dispatch(convert(*change));
        }
      });
}

DrevanKitNotificationBridge::~DrevanKitNotificationBridge() { cancel(); }

void DrevanKitNotificationBridge::cancel() {
  task_.cancel();
  // Declared outside the locked block, so what the dispatch and context hold is destroyed after
  // the lock is released. A second call, such as the destructor's after an explicit cancel(),
  // finds the dispatch already empty.
  Dispatch dispatch;
  platform::AppContext context;
  {
    // Waits for a dispatch in progress.
    std::lock_guard guard(sink_->lock);
    sink_->ended = true;
    dispatch = std::move(sink_->dispatch);
    sink_->dispatch = nullptr;
    context = std::move(sink_->context);
  }
}

}  // namespace orvek

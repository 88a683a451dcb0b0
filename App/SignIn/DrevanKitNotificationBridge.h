#pragma once

// Hands every change of an account's cache to the app's save-notification dispatcher, which posts "SyncEngineDidSave"
// on the main thread. Repeated stream-connected reports for one VM and conversation within 5 s are dropped.
//
// The listening loop runs off the main thread, one change at a time, in feed order. Cancelling (or destroying) the
// bridge ends it; changes still waiting in the feed are then not dispatched. The loop holds neither the client nor
// the owner's services: once cancel() has returned no dispatch runs (one in progress has ended) and the dispatch and
// the services are let go on the caller's thread, so what they hold ends with the owner, not on the loop's thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "DrevanKit/StoreChange.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Net/AppContext.h"

namespace DrevanKit {
class DrevanClient;
}

namespace orvek {

class DrevanKitNotificationBridge {
 public:
  using Dispatch = std::function<void(const SyncEngineSaveNotificationPayload&)>;
  static constexpr double connectedRepeatSeconds = 5;

  // Starts listening to the client's change feed at once. `dispatch` defaults to a dispatcher of the bridge's own
  // posting to `platform`'s notification centre; `platform` gives the clock too (the app's services; default: the
  // process's own).
  explicit DrevanKitNotificationBridge(std::shared_ptr<DrevanKit::DrevanClient> client, Dispatch dispatch = {},
                                       platform::AppContext platform = {});
  ~DrevanKitNotificationBridge();
  DrevanKitNotificationBridge(const DrevanKitNotificationBridge&) = delete;
  DrevanKitNotificationBridge& operator=(const DrevanKitNotificationBridge&) = delete;

  void cancel();
  const platform::TaskHandle<void>& task() const { return task_; }

  // The payload of a change, before de-duplication.
  static SyncEngineSaveNotificationPayload convert(const DrevanKit::StoreChange& change);

  struct Sink;

  // The connected-report filter of one loop.
  class ConnectionFilter {
   public:
    // False for a connected report within 5 s of the first connected report of the same key.
    bool admit(const DrevanKit::StoreChange& change, platform::ContinuousInstant now);

   private:
    std::map<std::string, std::pair<bool, platform::ContinuousInstant>> last_;
  };

 private:
  std::shared_ptr<Sink> sink_;
  platform::TaskHandle<void> task_;
};

}  // namespace orvek

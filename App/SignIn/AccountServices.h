#pragma once

// The services of one signed-in account, made once per account by the session store (AccountSessionStore) and
// shared by every window and screen that shows the account: its service client, its agent client over the account's
// cache file wrapped in the sync engine, the save-notification bridge, the cache of conversation models and the VM
// stream manager (made on first use).
//
//   auto account = co_await sessions.session(accountID, auth);   // std::optional<AccountServices>
//   account->api->listVMs();                                      // the account's one APIClient
//   account->vmStreamManager()->reconcile(snapshots, latest);     // made now if it was not yet
//
// A value of shared handles: copies reach the same services. Screens that need more about the account (its label,
// the account manager) extend it (HomeAccountContext, HomeFeedInputs).

#include <memory>
#include <string>

#include "Platform/Net/AppContext.h"

namespace orvek {

class APIClient;
class ChannelViewModelCache;
class DrevanKitEngine;
class DrevanKitNotificationBridge;
class RefreshTimer;
class VMStreamManager;

// Makes the account's VM stream manager on the first request and answers the same one afterwards.
class VMStreamManagerBox {
 public:
  // `refreshTimer`: handed to the manager (see VMStreamManager).
  explicit VMStreamManagerBox(std::shared_ptr<DrevanKitEngine> engine, platform::AppContext platform = {},
                              RefreshTimer* refreshTimer = nullptr);
  const std::shared_ptr<VMStreamManager>& manager();
  bool hasManager() const { return manager_ != nullptr; }
  const std::shared_ptr<DrevanKitEngine>& syncEngine() const { return syncEngine_; }

 private:
  std::shared_ptr<VMStreamManager> manager_;
  std::shared_ptr<DrevanKitEngine> syncEngine_;
  platform::AppContext platform_;
  RefreshTimer* refreshTimer_;
};

struct AccountServices {
  std::string accountID;
  // The account's client of the service and of its VMs' agents; built once, by the session store.
  std::shared_ptr<APIClient> api;
  // The agent client over the account's cache file, with the sync engine around it.
  std::shared_ptr<DrevanKitEngine> syncEngine;
  std::shared_ptr<DrevanKitNotificationBridge> notificationBridge;
  std::shared_ptr<ChannelViewModelCache> channelViewModelCache;
  std::shared_ptr<VMStreamManagerBox> vmStreamManagerBox;

  // The account's stream manager, made on first use; none without a box.
  std::shared_ptr<VMStreamManager> vmStreamManager() const;

  friend bool operator==(const AccountServices&, const AccountServices&) = default;
};

}  // namespace orvek

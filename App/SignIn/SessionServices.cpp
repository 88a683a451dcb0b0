#include "App/SignIn/SessionServices.h"

#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/MainQueue.h"

namespace orvek {

void DeletedVMTombstones::record(const std::string& vmName, platform::Instant at) {
  std::lock_guard guard(lock_);
  storage_[vmName] = at;
}

std::set<std::string> DeletedVMTombstones::freshNames(platform::Instant now) {
  std::lock_guard guard(lock_);
  std::set<std::string> names;
  for (auto it = storage_.begin(); it != storage_.end();) {
    if (now.secondsSinceReference - it->second.secondsSinceReference >= lifetimeSeconds) {
      it = storage_.erase(it);
    } else {
      names.insert(it->first);
      ++it;
    }
  }
  return names;
}

void VMStreamManager::connect(const std::string& vmName, const std::string& drevanURL) {
  platform::assertMainThread();
  engine_->client()->runVMStream(vmName, drevanURL);
  connectionStates_[vmName] = ConnectionState::connected;
  connectedVMs_.insert(vmName);
}

void VMStreamManager::disconnectAll() {
  platform::assertMainThread();
  for (const auto& vmName : connectedVMs_) {
    engine_->client()->stopVMStream(vmName);
    connectionStates_[vmName] = ConnectionState::disconnected;
  }
  connectedVMs_.clear();
}

void ChannelViewModelCache::removeAll() {
  platform::assertMainThread();
  for (auto& [vm, slots] : byVMName_) {
    for (auto& [slot, entry] : slots) {
      if (entry.releaseComposerClaim) entry.releaseComposerClaim();
    }
  }
  byVMName_.clear();
  lastInitialConversationIDByVM_.clear();
}

}  // namespace orvek

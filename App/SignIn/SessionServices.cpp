/*
 * Keeps the VM streams in step with the VMs in recent use, and keeps the cached channel view
 * models with the initial conversation recorded for each. For the streams, reconcile works out the
 * wanted VMs and drives connect and disconnect; the client's reports come back through
 * stateCallback to the main thread, where handleStreamState turns them into states and
 * notifications. Membership in connectedVMs decides whether a report still counts, so it is
 * updated before a stream is started or stopped for a single VM.
 */
#include "App/SignIn/SessionServices.h"

#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "App/Networking/SyncTiming.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Scheduler.h"

namespace orvek {

VMStreamManager::VMStreamManager(std::shared_ptr<DrevanKitEngine> engine, WarnSink warn, platform::AppContext platform,
                                 RefreshTimer* refreshTimer)
    : engine_(std::move(engine)), warn_(std::move(warn)), platform_(std::move(platform)), refreshTimer_(refreshTimer) {
  if (!warn_) {
    warn_ = [](std::string message, RemoteLog::Attributes attributes) {
      RemoteLog::warn(std::move(message), std::move(attributes));
    };
  }
}

const std::string& VMStreamManager::didConnectNotificationName() {
  static const std::string name = std::string(SharedAppConfiguration::bundleIdentifier()) + ".vmStreamDidConnect";
  return name;
}

const std::string& VMStreamManager::didResumeNotificationName() {
  static const std::string name = std::string(SharedAppConfiguration::bundleIdentifier()) + ".vmStreamDidResume";
  return name;
}

// Writes without the checks of setState, so connect and disconnect can replace an error that
// setState would keep.
void VMStreamManager::storeState(const std::string& vmName, const ConnectionState& state) {
  connectionStates.mutate([&](auto& states) { states[vmName] = state; });
}

// A VM that is already a member is left alone even when the URL differs; a new URL takes effect
// after a disconnect.
void VMStreamManager::connect(const std::string& vmName, const std::string& drevanURL) {
  platform::assertMainThread();
  if (connectedVMs.peek().contains(vmName)) return;
  connectedVMs.mutate([&](auto& names) { names.insert(vmName); });
  // An agent that did not offer the stream is not asked again, however often the VM comes and goes.
  if (unsupportedAgents_.contains(vmName)) {
    storeState(vmName, ConnectionState::unsupported());
    return;
  }
  storeState(vmName, ConnectionState::connecting());
  // weak_from_this needs the manager to be owned by a shared_ptr; otherwise the weak pointer is
  // empty and every report is dropped.
  engine_->client()->runVMStream(vmName, drevanURL, stateCallback(weak_from_this(), vmName));
}

// Both steps before connect are needed: a remembered unsupported agent would get no stream, and a
// VM that is still a member would make connect return early.
void VMStreamManager::agentUpgraded(const std::string& vmName, const std::string& drevanURL) {
  platform::assertMainThread();
  unsupportedAgents_.erase(vmName);
  disconnect(vmName);
  connect(vmName, drevanURL);
}

DrevanKit::DrevanClient::StateCallback VMStreamManager::stateCallback(std::weak_ptr<VMStreamManager> manager,
                                                                      std::string vmName) {
  // The weak pointer is locked inside the posted block, so a stream does not keep the manager
  // alive and the temporary reference is released on the main thread. As the report is posted, it
  // can arrive after the VM was disconnected.
  return [manager = std::move(manager), vmName = std::move(vmName)](const StreamState& state) {
    platform::postToMain([manager, vmName, state] {
      if (auto self = manager.lock()) self->handleStreamState(vmName, state);
    });
  };
}

void VMStreamManager::disconnect(const std::string& vmName) {
  platform::assertMainThread();
  // Leaving the set first makes handleStreamState ignore reports already waiting on the main
  // queue. The state entry stays in the map as disconnected.
  connectedVMs.mutate([&](auto& names) { names.erase(vmName); });
  engine_->client()->stopVMStream(vmName);
  storeState(vmName, ConnectionState::disconnected());
}

void VMStreamManager::disconnectAll() {
  platform::assertMainThread();
  const auto members = connectedVMs.peek();
  for (const auto& vmName : members) {
    engine_->client()->stopVMStream(vmName);
    storeState(vmName, ConnectionState::disconnected());
  }
  connectedVMs.set({});
}

// Expects the full VM list: a connected VM missing from the snapshots is disconnected, even with
// recent activity.
void VMStreamManager::reconcile(const std::vector<VMSnapshot>& snapshots,
                                const std::map<std::string, platform::Instant>& recentActivity) {
  platform::assertMainThread();
  const platform::Instant cutoff = platform_.scheduler().nowWall().addingSeconds(-recentSeconds);
  // Strictly later: a VM viewed exactly two hours ago is no longer wanted.
  const auto isRecent = [cutoff](const platform::Instant& at) {
    return at.secondsSinceReference > cutoff.secondsSinceReference;
  };
  // Points into the caller's snapshots, so it must not outlive this call. Either sign of use is
  // enough: at 12:00 the cutoff is 10:00, and a VM last viewed at 09:30 but active at 11:15 is
  // wanted.
  std::map<std::string, const VMSnapshot*> wanted;
  for (const auto& snapshot : snapshots) {
    if (!snapshot.hasShellAccess || !snapshot.drevanURL || snapshot.drevanURL->empty()) continue;
    const auto activity = recentActivity.find(snapshot.vmName);
    const bool viewed = snapshot.lastViewedAt && isRecent(*snapshot.lastViewedAt);
    const bool active = activity != recentActivity.end() && isRecent(activity->second);
    if (viewed || active) wanted[snapshot.vmName] = &snapshot;
  }
  // A copy, because disconnect erases from connectedVMs during the loop.
  const auto members = connectedVMs.peek();
  for (const auto& vmName : members) {
    if (!wanted.contains(vmName)) disconnect(vmName);
  }
  for (const auto& [vmName, snapshot] : wanted) {
    // connect leaves members alone and does not ask an agent without the stream again.
    connect(vmName, *snapshot->drevanURL);
  }
}

void VMStreamManager::handleStreamState(const std::string& vmName, const StreamState& state) {
  platform::assertMainThread();
  // A stopped stream may still report.
  if (!connectedVMs.peek().contains(vmName)) return;
  using Kind = StreamState::Kind;
  auto& center = platform_.notificationCenter();
  const auto post = [&](const std::string& name) {
    center.post(name, nullptr, platform::UserInfo{{"vmName", vmName}});
  };
  switch (state.kind) {
    // A drop without an error kind shows as connecting rather than disconnected, the state kept
    // for VMs that were let go.
    case Kind::disconnected:
      setState(vmName, state.errorKind ? ConnectionState::error(*state.errorKind) : ConnectionState::connecting());
      break;
    // The VM stays a member, so a later connect does nothing until a disconnect or agentUpgraded
    // has taken it out.
    case Kind::terminated: {
      const std::string reason = state.errorKind.value_or("terminated");
      warn_("stream2 terminated", RemoteLog::Attributes{{"vm", vmName}, {"err", reason}});
      setState(vmName, ConnectionState::error(reason));
      break;
    }
    case Kind::connecting:
      setState(vmName, ConnectionState::connecting());
      break;
    case Kind::connected:
      if (refreshTimer_) refreshTimer_->noteStream(vmName);
      post(didConnectNotificationName());
      setState(vmName, ConnectionState::connectedStream2());
      break;
    // A resume also counts as a connect, so observers of the connect notification hear of both;
    // the resume notification goes first.
    case Kind::resumed:
      if (refreshTimer_) refreshTimer_->noteStream(vmName);
      post(didResumeNotificationName());
      post(didConnectNotificationName());
      setState(vmName, ConnectionState::connectedStream2());
      break;
    case Kind::unsupported:
      // Remembered beyond disconnect, until agentUpgraded erases it.
      unsupportedAgents_.insert(vmName);
      warn_("stream2 unsupported (Drevan too old)", RemoteLog::Attributes{{"vm", vmName}});
      setState(vmName, ConnectionState::unsupported());
      break;
  }
}

// An error stays in place while the stream retries: after a drop with an error kind, a connecting
// report changes nothing, and a connected one replaces the error. Equal states are not written
// again.
void VMStreamManager::setState(const std::string& vmName, const ConnectionState& state) {
  const auto& states = connectionStates.peek();
  if (auto it = states.find(vmName); it != states.end()) {
    if (it->second == state) return;
    if (it->second.kind == ConnectionState::Kind::error && state.kind == ConnectionState::Kind::connecting) return;
  }
  storeState(vmName, state);
}

// Returns whether the record is new or different. For a fresh key, recording no conversation gives
// true, repeating it gives false, and then recording an id gives true.
bool ChannelViewModelCache::recordInitialConversation(const Key& key,
                                                      const std::optional<std::string>& conversationID) {
  auto [it, inserted] = lastInitialConversationIDByVM_.try_emplace(key, conversationID);
  if (inserted) return true;
  const bool changed = it->second != conversationID;
  it->second = conversationID;
  return changed;
}

// A key never recorded gives false even when asked about no conversation, which differs from a
// recorded absence.
bool ChannelViewModelCache::recordsInitialConversation(const Key& key,
                                                       const std::optional<std::string>& conversationID) const {
  const auto it = lastInitialConversationIDByVM_.find(key);
  return it != lastInitialConversationIDByVM_.end() && it->second == conversationID;
}

void ChannelViewModelCache::forgetInitialConversations(const std::string& vmName) {
  platform::assertMainThread();
  std::erase_if(lastInitialConversationIDByVM_, [&](const auto& entry) { return entry.first.vmName == vmName; });
}

// Forgets the initial conversation even when no model is cached. The entry is handed over with its
// composer claim unreleased, unlike in removeAll, so that is left to the caller.
std::optional<ChannelViewModelCache::Entry> ChannelViewModelCache::removeModel(const Key& key) {
  lastInitialConversationIDByVM_.erase(key);
  const auto vm = byVMName_.find(key.vmName);
  if (vm == byVMName_.end()) return std::nullopt;
  // A key without a slot is looked up under the empty string.
  const auto entry = vm->second.find(key.slot.value_or(std::string()));
  if (entry == vm->second.end()) return std::nullopt;
  Entry removed = std::move(entry->second);
  vm->second.erase(entry);
  // Drops the VM's map with its last slot, so no VM remains listed without models.
  if (vm->second.empty()) byVMName_.erase(vm);
  return removed;
}

void ChannelViewModelCache::removeAll() {
  platform::assertMainThread();
  for (auto& [vm, slots] : byVMName_) {
    for (auto& [slot, entry] : slots) {
      // The release hook is optional, and it must run before the maps are cleared, as clearing
      // destroys it with the entry.
      if (entry.releaseComposerClaim) entry.releaseComposerClaim();
    }
  }
  byVMName_.clear();
  lastInitialConversationIDByVM_.clear();
}

}  // namespace orvek

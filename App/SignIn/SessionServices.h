#pragma once

// The small per-account services a session holds beside its sync engine: the deleted-VM tombstones, the VM stream
// manager and the cache of conversation models. Only what the account sessions use of them lives here; the
// screens that own them grow them.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "DrevanKit/StoreValues.h"
#include "Platform/Instant.h"

namespace DrevanKit {
class DrevanClient;
}

namespace orvek {

class DrevanKitEngine;

// VM names deleted on this device, with the time of deletion. Thread-safe.
class DeletedVMTombstones {
 public:
  static constexpr double lifetimeSeconds = 60;

  void record(const std::string& vmName, platform::Instant at);
  // Drops every entry 60 s old or older, then answers the names left.
  std::set<std::string> freshNames(platform::Instant now);

 private:
  std::mutex lock_;
  std::map<std::string, platform::Instant> storage_;
};

// The per-VM event-stream connections of one account, as the screens see them. Main thread.
class VMStreamManager {
 public:
  enum class ConnectionState { disconnected, connecting, connected };

  // What the manager needs of a VM row: name, agent URL, last viewed time and shell access.
  using VMSnapshot = DrevanKit::VMSnapshot;

  explicit VMStreamManager(std::shared_ptr<DrevanKitEngine> engine) : engine_(std::move(engine)) {}

  const std::shared_ptr<DrevanKitEngine>& engine() const { return engine_; }
  const std::map<std::string, ConnectionState>& connectionStates() const { return connectionStates_; }
  const std::set<std::string>& connectedVMs() const { return connectedVMs_; }

  // Starts the VM's event stream through the engine's client and counts it as connected.
  void connect(const std::string& vmName, const std::string& drevanURL);
  // Stops the event stream of every connected VM, marks each disconnected and forgets them.
  void disconnectAll();

 private:
  std::shared_ptr<DrevanKitEngine> engine_;
  std::map<std::string, ConnectionState> connectionStates_;
  std::set<std::string> connectedVMs_;
};

// One account's cached conversation models, per VM and slot. Main thread.
class ChannelViewModelCache {
 public:
  // What the cache keeps of a conversation model: the model itself (held without naming its type, which lives in
  // a module above this one) and the release of its claim on the shared composer recorder.
  struct Entry {
    std::shared_ptr<void> model;
    std::function<void()> releaseComposerClaim;
  };

  explicit ChannelViewModelCache(std::shared_ptr<DrevanKitEngine> engine) : syncEngine_(std::move(engine)) {}

  const std::shared_ptr<DrevanKitEngine>& syncEngine() const { return syncEngine_; }
  std::map<std::string, std::map<std::string, Entry>>& byVMName() { return byVMName_; }
  std::map<std::string, std::string>& lastInitialConversationIDByVM() { return lastInitialConversationIDByVM_; }

  // Each cached model gives up its composer claim; then both tables are emptied.
  void removeAll();

 private:
  std::shared_ptr<DrevanKitEngine> syncEngine_;
  std::map<std::string, std::map<std::string, Entry>> byVMName_;
  std::map<std::string, std::string> lastInitialConversationIDByVM_;
};

}  // namespace orvek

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
#include <vector>

#include "App/Networking/RemoteLog.h"
#include "App/SignIn/DeletedVMTombstones.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "Platform/Instant.h"

namespace orvek {

class DrevanKitEngine;
class RefreshTimer;
struct AppServices;

// The per-VM event-stream connections of one account: which VMs keep a live agent event stream open, and the
// connection state of each as the screens see it. Main thread.
//
//   auto manager = std::make_shared<VMStreamManager>(engine);
//   manager->reconcile(snapshots, latestActivity);   // streams of recently used VMs run, the others stop
//   manager->connect("dev", "https://dev.example/agent");   // a screen showing the VM keeps its stream open
//   manager->connectionStates().at("dev");            // observed read: connecting, connectedStream2, error, ...
//
// The stream loops report from their own executor; each report reaches the main thread as a task of its own that
// holds the manager weakly, so a released manager is not kept alive and drops what still arrives. A VM whose stream
// ended with an error keeps that error (and its membership) until it is stopped; only an unsupported VM is restarted
// by a later connect or reconcile.
class VMStreamManager : public std::enable_shared_from_this<VMStreamManager> {
 public:
  struct ConnectionState {
    enum class Kind { disconnected, connecting, connectedStream2, unsupported, error };
    Kind kind = Kind::disconnected;
    std::string message;  // the reason of an error; empty otherwise

    static ConnectionState disconnected() { return {Kind::disconnected, {}}; }
    static ConnectionState connecting() { return {Kind::connecting, {}}; }
    static ConnectionState connectedStream2() { return {Kind::connectedStream2, {}}; }
    static ConnectionState unsupported() { return {Kind::unsupported, {}}; }
    static ConnectionState error(std::string message) { return {Kind::error, std::move(message)}; }

    friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
  };

  // What the manager needs of a VM row: name, agent URL, last viewed time and shell access.
  using VMSnapshot = DrevanKit::VMSnapshot;
  using StreamState = DrevanKit::DrevanClient::VMStreamState;
  // Where the manager's warnings go (the shared remote log unless a test listens).
  using WarnSink = std::function<void(std::string message, RemoteLog::Attributes attributes)>;

  // A VM is wanted when it was viewed, or its conversations were active, less than this long ago.
  static constexpr double recentSeconds = 2 * 60 * 60;

  // `platform`: the clock and notification centre (the app's services; default: the process's own).
  // `refreshTimer`: the feed refresh's stopwatch, told of each connected stream (none: no one is told).
  explicit VMStreamManager(std::shared_ptr<DrevanKitEngine> engine, WarnSink warn = {},
                           platform::AppContext platform = {}, RefreshTimer* refreshTimer = nullptr);

  const std::shared_ptr<DrevanKitEngine>& engine() const { return engine_; }

  // VM name -> connection state; entries stay once made (a stopped VM keeps `disconnected`). Observed.
  platform::Observed<std::map<std::string, ConnectionState>> connectionStates;
  // Exactly the VMs whose stream the manager asked the client to run and has not asked it to stop. Observed.
  platform::Observed<std::set<std::string>> connectedVMs;

  // The app bundle identifier + ".vmStreamDidConnect" / ".vmStreamDidResume" (user info "vmName").
  static const std::string& didConnectNotificationName();
  static const std::string& didResumeNotificationName();

  // Makes sure the VM has a running stream. A member VM is left alone (whatever the URL). A VM whose agent answered
  // that it does not offer the stream is not asked again (it becomes a member in the unsupported state) until
  // agentUpgraded is called for it; a new session asks afresh. Returns once the stream is registered with the client.
  void connect(const std::string& vmName, const std::string& drevanURL);
  // The VM's agent was upgraded: its stream is stopped and started again, asked for even if the old agent did not
  // offer it.
  void agentUpgraded(const std::string& vmName, const std::string& drevanURL);
  // Stops the VM's stream and marks it disconnected (also when it was not running).
  void disconnect(const std::string& vmName);
  // Stops the stream of every member VM, marks each disconnected and empties the member set.
  void disconnectAll();
  // Brings the running streams in line with the snapshots: wanted are VMs with shell access and an agent URL that
  // were viewed, or whose conversations were active, strictly less than two hours ago (the later of two snapshots of
  // one name decides). Streams of unwanted members stop; wanted VMs that are not members, or are unsupported, start.
  void reconcile(const std::vector<VMSnapshot>& snapshots,
                 const std::map<std::string, platform::Instant>& recentActivity);

  // The callback handed to the client for one VM: it moves each report to the main thread as a task of its own,
  // holding the manager weakly (a report that finds the manager gone is dropped). Callable from any thread.
  static DrevanKit::DrevanClient::StateCallback stateCallback(std::weak_ptr<VMStreamManager> manager,
                                                              std::string vmName);
  // The main-thread half of the stream callback: applies one report of a member VM's stream loop (a report for a
  // VM that is not a member is ignored).
  void handleStreamState(const std::string& vmName, const StreamState& state);

 private:
  // Stores the state unless it is equal to the stored one, or the stored one is an error and the new one is
  // connecting (the error stays on show while the loop retries).
  void setState(const std::string& vmName, const ConnectionState& state);
  void storeState(const std::string& vmName, const ConnectionState& state);

  // The VMs whose agent answered that it does not offer the event stream, in this session.
  std::set<std::string> unsupportedAgents_;
  std::shared_ptr<DrevanKitEngine> engine_;
  WarnSink warn_;
  platform::AppContext platform_;
  RefreshTimer* refreshTimer_;
};

// One account's cached conversation models, per VM and slot, and the initial conversation last asked for each of
// them. Main thread.
class ChannelViewModelCache {
 public:
  // What the cache keeps of a conversation model: the model itself (held without naming its type, which lives in
  // a module above this one) and the release of its claim on the shared composer recorder.
  struct Entry {
    std::shared_ptr<void> model;
    std::function<void()> releaseComposerClaim;
  };
  // A VM and the place that owns its model (none: the shared pages).
  struct Key {
    std::string vmName;
    std::optional<std::string> slot;
    friend bool operator==(const Key&, const Key&) = default;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  // `services`: the app's services the cached models are made on; it outlives the cache.
  ChannelViewModelCache(std::shared_ptr<DrevanKitEngine> engine, const AppServices& services)
      : syncEngine_(std::move(engine)), services_(&services) {}

  const std::shared_ptr<DrevanKitEngine>& syncEngine() const { return syncEngine_; }
  const AppServices& services() const { return *services_; }
  // The models by VM name, then by slot (the empty string for none).
  std::map<std::string, std::map<std::string, Entry>>& byVMName() { return byVMName_; }
  // Ends when the cache goes: work scheduled for later holds it and stops once it ended.
  platform::TaskScope::Ref lifetime() const { return lifetime_.ref(); }

  // Records the initial conversation asked for under the key (none is a value of its own) and answers whether the
  // request changed: true when nothing was recorded, or the recorded conversation differs.
  bool recordInitialConversation(const Key& key, const std::optional<std::string>& conversationID);
  // Whether the key's record holds exactly this conversation (a later request, a forget or removeAll clears it).
  bool recordsInitialConversation(const Key& key, const std::optional<std::string>& conversationID) const;
  // Forgets the records of every slot of the VM; other VMs keep theirs. The next request for the VM is a change.
  void forgetInitialConversations(const std::string& vmName);
  // Takes the key's model out of the cache (a page that went away) with its record; none when it held none.
  std::optional<Entry> removeModel(const Key& key);

  // Each cached model gives up its composer claim; then both tables are emptied.
  void removeAll();

 private:
  std::shared_ptr<DrevanKitEngine> syncEngine_;
  const AppServices* services_;
  std::map<std::string, std::map<std::string, Entry>> byVMName_;
  std::map<Key, std::optional<std::string>> lastInitialConversationIDByVM_;
  platform::TaskScope lifetime_;
};

}  // namespace orvek

#pragma once

// What the VM screen keeps per VM while it is re-pointed at other VMs, and the per-VM objects that outlive the
// screen's panes: each VM's web location and terminals (which come from the app's keeper of every VM's terminals, so
// they outlive the screen too).
//
//   VMScope scope = VMScope::initial(vm);          // chat with shell access, else web
//   VMScopedObjects objects;                        // the six most recently shown VMs (plus those tabs show)
//   auto own = objects.terminalSessions("dev", std::nullopt, endpoints);

#include <QtCore/QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"
#include "App/Tabs/Tab.h"
#include "App/TerminalCore/DrevanExecConnection.h"

namespace orvek {

class VMTerminalSessions;
class VMTerminals;
class VMWebController;
class TerminalEndpoints;

struct VMScope {
  VMMode selectedMode = VMMode::chat;
  std::optional<QUrl> webOverrideURL;
  std::optional<QUrl> webCurrentURL;
  std::int64_t webReloadToken = 0;
  std::int64_t webHomeToken = 0;
  bool hasEverShownWeb = false;
  bool hasEverShownTerminal = false;
  bool hasEverShownInfo = false;
  bool hasEverShownDiff = false;
  std::optional<std::string> diffModeCommit;
  std::optional<std::string> diffModeConversationID;
  VMListItem currentVM;
  bool drevanShouldNotify = false;
  std::optional<std::string> drevanDismissedTag;
  std::optional<std::string> drevanLatestTag;
  bool didApplyInitialActions = false;
  std::optional<std::string> creationPollingError;
  bool creationStreamDone = false;
  std::vector<std::string> subagentNavStack;
  bool webBeside = false;

  // The scope of a VM seen for the first time.
  static VMScope initial(const VMListItem& vm);
  // The first-show flag of a mode (chat has none and answers true).
  bool hasEverShown(VMMode mode) const;
  void markShown(VMMode mode);

  friend bool operator==(const VMScope&, const VMScope&) = default;
};

// "creating", "pending" and "building", exactly.
bool isCreatingStatus(const std::string& status);

// The per-VM objects, most recently used last. A lookup of a new VM drops the oldest entries down to six, sparing
// the VM asked for and every VM a window's tabs show; a dropped entry's terminals are disconnected.
class VMScopedObjects {
 public:
  struct Entry {
    std::string vmName;
    // The VM's own terminal sessions and those of its conversations' machines.
    std::shared_ptr<VMTerminals> terminals;
    // The VM's web pane state, which every web view built for the VM attaches to.
    std::shared_ptr<VMWebController> webController;
  };

  static constexpr std::size_t kKeptEntries = 6;

  using SessionsSource = std::function<std::shared_ptr<VMTerminals>(const std::string& vmName)>;

  // The VM names no eviction may drop (the app's: the names every window's tabs and tab histories show; none: only
  // the limit counts), and where a new entry's terminals come from (by default new ones).
  explicit VMScopedObjects(std::function<std::set<std::string>()> protectedNames = {}, SessionsSource sessions = {});
  ~VMScopedObjects();
  VMScopedObjects(const VMScopedObjects&) = delete;
  VMScopedObjects& operator=(const VMScopedObjects&) = delete;

  Entry& entry(const std::string& vmName);
  // The VM's own sessions without a machine; with one, the sessions of that conversation's machine (made afresh,
  // the old ones disconnected, when the stored ones run on another VM or agent).
  std::shared_ptr<VMTerminalSessions> terminalSessions(const std::string& vmName,
                                                       const std::optional<TerminalMachine>& machine,
                                                       const TerminalEndpoints* machineAPI);
  std::vector<std::string> vmNames() const;

 private:
  std::function<std::set<std::string>()> protectedNames_;
  SessionsSource sessions_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace orvek

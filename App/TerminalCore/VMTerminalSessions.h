#pragma once

// The terminal tabs of one VM: names new sessions, adds, chooses, closes and replaces tabs, and keeps the local tabs
// in step with the list of sessions the server holds, so that sessions opened elsewhere appear here and sessions
// that ended elsewhere disappear.
//
// Two kinds of list, chosen when the model is made: shell sessions on the VM terminal host (no machine; listed and
// closed through the terminal session directory), or the exec shells that an agent runs for one conversation (a
// machine is set; closing deletes the agent terminal).
//
// One sync pass: take serverBackedTabIDs(), fetch the server list, then reconcile() with both (a failed fetch
// skips the reconcile). One user close: add the names to closedHere, closeTab() each tab, then closeOnServer() each
// name and remove the name from closedHere again when that returns false.
//
// The chip labels come from TerminalSessionTab::labels. Main thread only.

#include "App/TerminalCore/TerminalSessionDirectory.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "Platform/Observation.h"

#include <QCoroTask>
#include <QtCore/QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvek {

class VMTerminalSessions {
 public:
  using TabPtr = std::shared_ptr<TerminalSessionTab>;

  // Terminal-host sessions.
  VMTerminalSessions() = default;
  // The machine's agent exec sessions.
  VMTerminalSessions(TerminalMachine machine, const TerminalEndpoints* machineAPI);
  VMTerminalSessions(const VMTerminalSessions&) = delete;
  VMTerminalSessions& operator=(const VMTerminalSessions&) = delete;

  // ---- Observed state ----
  platform::Observed<std::vector<TabPtr>> tabs;
  platform::Observed<std::optional<QUuid>> activeID;
  // The tab whose terminal takes keyboard focus next; the terminal screen consumes it.
  platform::Observed<std::optional<QUuid>> pendingFocusID;
  platform::Observed<std::int64_t> nextIndex{1};
  // The tabs must be compared with the server list again before they are trusted.
  platform::Observed<bool> needsSync{true};
  // Sessions the user closed here that the server may still list.
  platform::Observed<std::set<std::string>> closedHere;

  const std::optional<TerminalMachine>& machine() const { return machine_; }
  const TerminalEndpoints* machineAPI() const { return machineAPI_; }

  // The next generated name ("mac-N", or "drevan-new-N" for agent sessions); advances nextIndex.
  std::string nextSessionName();
  // A tab and its view model for the name, not added. Agent tabs re-attach to `execTermID` (none: a new shell) and
  // take the agent's terminal id as their name once attached.
  TabPtr makeTab(const std::string& name, std::optional<std::string> execTermID);
  // A new session under a generated name, appended, made active and focused.
  TabPtr addSession();
  // A tab for a session known from elsewhere, appended; raises nextIndex past the name's number. Sets no flag and
  // does not activate it.
  TabPtr addNamedSession(const std::string& name);
  // Disconnects and removes the tab; when it was active, its right-hand neighbour (else the last tab) becomes active.
  void closeTab(const TabPtr& tab);
  // A new session in the old tab's place (active and focused); the old one is disconnected and removed.
  TabPtr replaceWithNewSession(const TabPtr& old);
  // The tab named by activeID, else the first tab, else none.
  TabPtr activeTab() const;
  // The tabs believed to exist on the server: listed once, expected there, or attached (delivered output).
  std::set<QUuid> serverBackedTabIDs() const;
  // Brings the tabs in step with the server's list (`knownIDs` taken before the fetch). Returns the names of the
  // tabs it dropped, in tab order.
  std::vector<std::string> reconcile(const std::vector<std::string>& serverNames, const std::set<QUuid>& knownIDs);
  // Ends the session on the server: the agent terminal's delete, or the terminal host's close through `platform`'s
  // URL session.
  QCoro::Task<bool> closeOnServer(std::string name, std::string vmName, TerminalWebSessionProvider webSession,
                                  platform::AppContext platform = {});

 private:
  std::optional<TerminalMachine> machine_;
  const TerminalEndpoints* machineAPI_ = nullptr;
};

}  // namespace orvek

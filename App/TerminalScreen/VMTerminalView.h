#pragma once

// The terminal mode of a VM screen: every terminal session of one VMTerminalSessions model (the VM's terminal-host
// sessions or one agent machine's exec sessions), a strip of session chips above the panes once there are two or
// more, and one session pane per session that has been shown (hidden panes keep their grid and connection).
//
// While shown, its active session is the directory's viewed session, which posts no status notifications. Hidden
// (another mode, tab or window in front) its sessions stay connected with their screens; a session's connection
// ends when its model goes (closed, or released with the last screen that holds the VM's sessions).
// It keeps the model in step with the server's list (a sync pass when it appears, when it is shown again, when a
// window becomes active, on "terminalSessionsChanged" for its VM, and when the set of failing sessions changes),
// connects the panes it keeps once a pass has run, and closes sessions after a confirmation: in the model, in the
// window's tabs (with tab actions) and on the server, then announces "terminalSessionsChanged".
//
//   VMTerminalScreenInputs in{app, "dev", sessions, webSession, listSessions};
//   auto* screen = new VMTerminalView(std::move(in));
//   screen->setShown(true);
//
// Main thread only.

#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Tabs/TabActions.h"
#include "App/Terminal/TerminalCloseRules.h"
#include "App/Terminal/TerminalViewedTracker.h"
#include "App/TerminalCore/TerminalAppearance.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/AppContext.h"
#include "Platform/NotificationCenter.h"

class QMessageBox;
class QVBoxLayout;
class QFrame;

namespace orvek {

class TerminalSessionPane;
class TerminalSessionStrip;
class TerminalLivenessMonitor;
class TerminalStatusNotifier;
struct TerminalBackendFactories;

struct VMTerminalScreenInputs {
  platform::AppContext app;
  std::string vmName;
  std::shared_ptr<VMTerminalSessions> sessions;
  // The VM's terminal web session, for every pane's connection and every close on the server.
  TerminalWebSessionProvider webSession;
  // The server's session names; none when the list cannot be had.
  std::function<QCoro::Task<std::optional<std::vector<std::string>>>()> listSessions;
  // The window's tab actions; none outside tabbed windows.
  std::optional<TabActions> tabActions;
  // The connections new sessions open (fixture mode); none: the live ones.
  std::shared_ptr<const TerminalBackendFactories> backends;
  // Status notifications of the sessions; none: the sessions do not notify.
  TerminalStatusNotifier* notifier = nullptr;
  // Checks the sessions' connections after a wake, an activation or a network change; none: no such checks.
  TerminalLivenessMonitor* liveness = nullptr;
  // Where the screen marks the session it shows as the one being looked at (so it does not notify); none: nowhere.
  TerminalSessionDirectory* directory = nullptr;
};

class VMTerminalView : public QWidget {
  Q_OBJECT

 public:
  using TabPtr = VMTerminalSessions::TabPtr;

  explicit VMTerminalView(VMTerminalScreenInputs inputs, QWidget* parent = nullptr);
  ~VMTerminalView() override;

  VMTerminalSessions& sessions() const { return *in_.sessions; }
  TerminalSessionStrip* strip() const { return strip_; }
  TerminalSessionPane* pane(const QUuid& id) const;
  // The tabs whose panes are built: shown once, still tabs, in tab order.
  std::vector<TabPtr> mountedTabs() const;
  TerminalAppearance appearance() const { return appearance_; }

  // The host shows this screen or not.
  void setShown(bool shown);

  void openSession(const TabPtr& tab);
  void newSession();
  // Asks for confirmation of what the scope takes (nothing for an empty list).
  void requestClose(const std::string& name, TerminalCloseScope scope);
  const std::optional<std::vector<std::string>>& confirmingClose() const { return confirmingClose_; }
  QMessageBox* closeAlert() const { return alert_; }
  void closeSessions(const std::vector<std::string>& names);

  void startSync();
  QCoro::Task<> syncSessions(platform::CancellationToken token);
  int completedSyncPasses() const { return completedPasses_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void prepare(const TabPtr& tab);
  void appear();
  void updateAppearance();
  std::vector<std::string> names() const;

  VMTerminalScreenInputs in_;
  bool shown_ = false;
  bool appeared_ = false;
  TerminalAppearance appearance_ = TerminalAppearance::dark;
  std::set<QUuid> mountedIDs_;
  std::set<QUuid> prepared_;
  std::map<QUuid, TerminalSessionPane*> panes_;
  std::vector<QUuid> erroring_;
  std::optional<std::vector<std::string>> confirmingClose_;
  QMessageBox* alert_ = nullptr;
  platform::TaskHandle<> syncTask_;
  int completedPasses_ = 0;
  QVBoxLayout* column_ = nullptr;
  TerminalSessionStrip* strip_ = nullptr;
  QFrame* divider_ = nullptr;
  QWidget* deck_ = nullptr;
  std::unique_ptr<TerminalViewedTracker> viewed_;
  platform::ScopedObserver sessionsChanged_;
  platform::ScopedObserver fontChanged_;
};

}  // namespace orvek

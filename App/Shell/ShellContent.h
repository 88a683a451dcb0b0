#pragma once

// What crosses between the window's workspace and its shell on every update, and the small containers of the shell:
//
// - ShellContent: the sidebar, the page builders of the detail pane, the overlay layer, the account menu and the
//   sidebar bar's controls: the window content supplies its side, the workspace the pages from its registry.
// - HostedEnvironment: the values every hosted view receives; its key changes exactly when the text scale, the
//   scene phase, the window, the push manager or the live call changes (never for the open-URL action).
// - ShellHost: a container holding one root view that can be swapped in place.
// - TitleBarBox: the tab-bar box of the toolbar row, showing at most one view.
// - ShellEventMonitors: the one application event filter (platform::AppEventMonitors); monitors register for event
//   types and never consume, filters may.
//
// Main thread only.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Shell/DetailDeck.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/SidebarMode.h"
#include "Platform/Widgets/AppEventMonitors.h"

namespace orvek {

class PushManager;

struct SidebarControls {
  HomeMode mode = HomeMode::vms;
  std::function<void(HomeMode)> setMode;
  std::function<void()> create;
  std::function<void()> voice;
};

struct ShellContent {
  // The sidebar's content; the same widget across updates keeps its state (the shell reparents it once).
  QPointer<QWidget> sidebar;
  // Builds the page of one deck entry.
  std::function<QWidget*(const DetailDeck::Entry&)> detail;
  // The detail pane's overlay layer (the same widget across updates), shown while overlayShown() answers true.
  QPointer<QWidget> overlay;
  std::function<bool()> overlayShown;
  // Builds the view of an overlay tab.
  std::function<QWidget*(const QUuid&)> overlayTab;
  // Builds the account menu of the toolbar; rebuilt when accountMenuKey changes.
  std::function<QWidget*()> accountMenu;
  std::vector<std::string> accountMenuKey;
  SidebarControls sidebarControls;
};

struct HostedEnvironment {
  double appTextScale = 1.0;
  ScenePhase scenePhase = ScenePhase::active;
  MainWindow* window = nullptr;
  std::function<void(const QUrl&)> openURL;
  PushManager* pushManager = nullptr;
  QObject* liveCall = nullptr;

  // "<scale>|<phase>|<window>|<push manager>|<live call>", identities as numbers (0 when absent).
  std::string key() const;
};

const char* scenePhaseName(ScenePhase phase);

// Holds one root view, filling the host. A hidden host takes no clicks (Qt sends none to hidden widgets).
class ShellHost : public QWidget {
  Q_OBJECT
 public:
  explicit ShellHost(QWidget* root = nullptr, QWidget* parent = nullptr);
  QWidget* root() const { return root_; }
  // Replaces the root view; the old one is deleted.
  void setRoot(QWidget* root);
  int rebuilds() const { return rebuilds_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> root_;
  int rebuilds_ = 0;
};

// The toolbar's tab-bar box ("orvek.bar"): 400 × 38 at first, showing at most one view.
class TitleBarBox : public QWidget {
  Q_OBJECT
 public:
  explicit TitleBarBox(QWidget* parent = nullptr);
  QWidget* current() const { return current_; }
  // Shows `view` (none leaves the box empty); the previous view is taken out, not deleted.
  void showView(QWidget* view);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> current_;
};

// The application's one event filter with its registry of monitors (shared with the modules below the shell).
using ShellEventMonitors = platform::AppEventMonitors;

}  // namespace orvek

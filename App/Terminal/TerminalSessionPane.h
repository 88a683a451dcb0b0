#pragma once

// One terminal session inside the VM terminal screen: the grid view while the session is connected, or a
// placeholder while it connects, after a connection error (with Retry) and after its shell ended (with New Session).
// It wires the grid view's input, paste, key, resize and scroll callbacks to the session's TerminalViewModel, starts
// the connection when it first appears if the screen allows it, shows a Jump to bottom button while the view is
// scrolled back, and announces the session's attach and end to every terminal screen of the VM
// ("terminalSessionsChanged" with the VM name).
//
//   auto* pane = new TerminalSessionPane(app, "dev", webSession, tab, [&] { sessions.replaceWithNewSession(tab); });
//   pane->setMayConnect(true);
//
// Main thread only.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>

#include "App/TerminalCore/TerminalAppearance.h"
#include "App/TerminalCore/TerminalSessionDirectory.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "Platform/Net/AppContext.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace orvek {

class TerminalReconnectingBadge;
class TerminalView;

inline constexpr const char* kTerminalSessionsChangedNotification = "terminalSessionsChanged";

class TerminalSessionPane : public QWidget {
  Q_OBJECT

 public:
  enum class Face { connecting, error, terminal, ended };

  TerminalSessionPane(platform::AppContext app, std::string vmName, TerminalWebSessionProvider auth,
                      std::shared_ptr<TerminalSessionTab> tab, std::function<void()> onNewSession,
                      QWidget* parent = nullptr);
  ~TerminalSessionPane() override;

  const std::shared_ptr<TerminalSessionTab>& tab() const { return tab_; }
  TerminalView* terminalView() const { return view_; }
  QPushButton* retryButton() const { return retry_; }
  QToolButton* jumpToBottomButton() const { return jump_; }
  Face face() const { return face_; }

  void setAppearance(TerminalAppearance appearance);
  // Whether the pane may start its connection itself (false until the screen's first sync pass).
  void setMayConnect(bool mayConnect);
  void connectIfAllowed();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void placeOverlays();

  platform::AppContext app_;
  std::string vmName_;
  TerminalWebSessionProvider auth_;
  std::shared_ptr<TerminalSessionTab> tab_;
  std::function<void()> onNewSession_;
  TerminalAppearance appearance_ = TerminalAppearance::dark;
  bool mayConnect_ = false;
  Face face_ = Face::connecting;
  bool announcedAttach_ = false;
  bool announcedEnd_ = false;
  QStackedLayout* stack_ = nullptr;
  TerminalView* view_ = nullptr;
  QWidget* connecting_ = nullptr;
  QLabel* connectingLabel_ = nullptr;
  QWidget* error_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* ended_ = nullptr;
  QWidget* terminalBox_ = nullptr;
  QToolButton* jump_ = nullptr;
  TerminalReconnectingBadge* badge_ = nullptr;
};

}  // namespace orvek

#pragma once

// How views inside a main window open, bind and close tabs without knowing the window's tab model: a value that
// wraps one box of handler closures per window. The window's home feed fills the box with handlers acting on its
// own tab model each time it hands the value out; views copy the handlers from the box when they act.
//
// A click chooses where things open: Alt held opens beside the current tab (the split place), Ctrl held opens in
// a new tab, a plain click opens in the current tab. The wrappers below read that from the mouse event the
// application is handling now (TabActions::currentMouseEvent). Main thread only.

#include "App/Tabs/Tab.h"

#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class AppEventMonitors;
}

namespace orvek {

class TabActions {
 public:
  struct Handlers {
    std::function<void(const std::string& vm, const std::optional<std::string>& conversationID,
                       const std::optional<std::string>& title)>
        bindChat;
    std::function<void(TabKind kind, const std::string& vm, const std::optional<std::string>& accountID,
                       const std::optional<std::string>& conversationID)>
        openKind;
    std::function<void(const std::string& vm, const std::optional<std::string>& accountID,
                       const std::string& conversationID)>
        openChat;
    std::function<void(const std::string& vm)> newChat;
    std::function<void(const ViewedContent& content, const std::string& title)> openViewer;
    std::function<void(TabKind kind, const std::string& vm, const std::optional<std::string>& repoCwd,
                       const std::optional<std::string>& commit, const std::optional<std::string>& to,
                       const std::optional<std::string>& conversationID)>
        openGit;
    std::function<void(const std::string& vm, const std::optional<std::string>& command,
                       const std::optional<std::string>& folder)>
        openTerminal;
    std::function<void(const std::string& vm, const std::string& session)> bindTerminal;
    std::function<bool(const std::string& vm, const std::string& session)> closeTerminal;
    std::function<std::optional<std::string>(const std::string& vm)> takeTerminalCommand;
    std::function<void(const std::string& vm, const std::optional<std::string>& session)> openTerminalSession;
    std::function<void(const std::string& vm, const std::string& session,
                       const std::optional<std::string>& replacement)>
        closeTerminalSession;
    std::function<std::vector<std::string>(const std::string& vm)> terminalSessionsInTabs;
    std::function<void(const std::string& vm, const std::optional<QUrl>& url)> openWeb;
    std::function<std::optional<QUrl>(const std::string& vm)> takeWebURL;
    std::function<void(const std::string& vm, const std::string& conversationID)> archiveChat;
    std::function<void(OpenPlace place, const std::function<void()>& action)> opening;
    std::function<OpenPlace()> openPlace;
  };

  // Owned by one window's home feed; not observed. Handlers are absent only until the first publication.
  struct Box {
    std::optional<Handlers> handlers;
  };

  // The mouse event the application is handling now, as far as choosing a place goes.
  struct MouseEvent {
    bool alt = false;   // opens beside the current tab
    bool ctrl = false;  // opens in a new tab
  };

  TabActions() : box_(std::make_shared<Box>()) {}
  explicit TabActions(std::shared_ptr<Box> box) : box_(std::move(box)) {}

  const std::shared_ptr<Box>& box() const { return box_; }
  // The newest handlers, or an empty set when none were published.
  Handlers handlers() const { return box_ && box_->handlers ? *box_->handlers : Handlers{}; }

  // Equal when both hold the same box, whatever handlers are inside.
  friend bool operator==(const TabActions& a, const TabActions& b) { return a.box_ == b.box_; }

  // The left or middle button press or release being handled now; nothing for any other event (a key press, a
  // right click, a scroll) or outside event handling, and nothing before the tracking is installed.
  static std::optional<MouseEvent> currentMouseEvent();
  // Tracks the events through `events` (the application's one event filter) from now on; a main window does it when
  // it is made, so the first click already counts. Again after the registry it used has gone.
  static void installCurrentEventTracking(platform::AppEventMonitors& events);

  // Runs the action inside `opening` with the place of the current mouse event: Alt gives split, else Ctrl gives
  // newTab, else current.
  void openingFromCurrentEvent(const std::function<void()>& action) const;
  // Runs the action inside `opening` with split when Alt is held in the current mouse event, else newTab.
  void openingInNewTabFromCurrentEvent(const std::function<void()>& action) const;
  // Calls the action directly while an enclosing `opening` runs or without Alt/Ctrl; otherwise inside `opening`
  // with split (Alt) or newTab (Ctrl).
  void runFromCurrentEvent(const std::function<void()>& action) const;

  void openVMFromCurrentEvent(const std::string& vm, const std::function<void(const std::string&)>& action) const {
    runFromCurrentEvent([&] { action(vm); });
  }
  void openTerminalFromCurrentEvent(
      const std::string& vm, const std::optional<std::string>& session,
      const std::function<void(const std::string&, const std::optional<std::string>&)>& action) const {
    runFromCurrentEvent([&] { action(vm, session); });
  }
  void openWebFromCurrentEvent(
      const std::string& vm, const std::optional<QUrl>& url,
      const std::function<void(const std::string&, const std::optional<QUrl>&)>& action) const {
    runFromCurrentEvent([&] { action(vm, url); });
  }
  void openViewerFromCurrentEvent(const ViewedContent& content, const std::string& title,
                                  const std::function<void(const ViewedContent&, const std::string&)>& action) const {
    runFromCurrentEvent([&] { action(content, title); });
  }

  // Place rules, without reading any event (the wrappers above use them).
  static OpenPlace placeFromEvent(const std::optional<MouseEvent>& event);
  static OpenPlace newTabPlaceFromEvent(const std::optional<MouseEvent>& event);

 private:
  void opening(OpenPlace place, const std::function<void()>& action) const;

  std::shared_ptr<Box> box_;
};

}  // namespace orvek

#pragma once

// One browser pane's link between its web view, the page script in every frame of its pages, and the shared
// activity recorder.
//
//   BrowserPageBridge bridge("vm1", recorder, scheduler);   // registers with the recorder for its lifetime
//   bridge.attach(&host);                                 // the pane's web view, seen through BrowserPageHost
//   host: bridge.urlChanged(url); bridge.titleChanged(title);
//   host: auto answer = bridge.receive(messageText, frame); // a page message; a "hello" is answered {"tracking": b}
//
// Frames are numbered by the web view: 0 is the main frame, every greeting sub-frame gets a number of its own and the
// URL its own script saw. Host-to-page calls are the script texts below, run in the bridge's own script world; only the
// wrap-up waits for an answer, at most `wrapUpTimeout` per frame. Main thread only.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "Platform/Clock.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
}

namespace orvek {

struct BrowserFrame {
  int id = 0;                      // 0: the main frame
  std::optional<std::string> url;  // a sub-frame's address, from its greeting
  bool isMain() const { return id == 0; }
  friend bool operator==(const BrowserFrame&, const BrowserFrame&) = default;
};

// What the bridge needs of the pane's web view.
class BrowserPageHost {
 public:
  using Result = std::function<void(std::optional<std::vector<std::string>>)>;
  virtual ~BrowserPageHost() = default;
  virtual std::optional<std::string> currentURL() const = 0;
  virtual std::optional<std::string> currentTitle() const = 0;
  // Runs the script in the frame, in the bridge's own script world. `done`, when given, gets the result's string
  // entries, or none when the result is not an array or the run failed; it may never be called.
  virtual void evaluate(const std::string& script, const BrowserFrame& frame, Result done = nullptr) = 0;
  // Gives the page the keyboard focus.
  virtual void focusPage() = 0;
};

class BrowserPageBridge final : public BrowserPageTracking {
 public:
  static constexpr std::size_t maxFrames = 64;
  static constexpr platform::Duration wrapUpTimeout = std::chrono::seconds(1);
  static constexpr const char* wrapUpScript = "window.__orvekRB ? window.__orvekRB.wrapUp() : []";
  static constexpr const char* editContextTargetScript =
      "window.__orvekRB && window.__orvekRB.editContextTarget()";
  static std::string setTrackingScript(bool on);
  static std::string finishEditingScript(bool cancel);
  static std::string setPageEditableScript(bool on);

  BrowserPageBridge(std::optional<std::string> tab, BrowserActivityRecorder& recorder, platform::Scheduler& scheduler);
  ~BrowserPageBridge() override;
  BrowserPageBridge(const BrowserPageBridge&) = delete;
  BrowserPageBridge& operator=(const BrowserPageBridge&) = delete;

  void attach(BrowserPageHost* host);
  // The web view went away: page calls stop, page messages are still logged (without a page address).
  void detach() { host_ = nullptr; }

  // The web view's address or title changed.
  void urlChanged(const std::optional<std::string>& url);
  void titleChanged(const std::optional<std::string>& title);
  // A page message from a frame; for "hello" the answer is whether to track now, otherwise none.
  std::optional<bool> receive(std::string_view body, const BrowserFrame& frame);

  void setTracking(bool on, bool logPage) override;
  QCoro::Task<void> wrapUp() override;
  // The string entries the script's result holds in the frame, or nothing once `timeout` has passed.
  QCoro::Task<std::vector<std::string>> reports(std::string script, BrowserFrame frame, platform::Duration timeout);

  void finishEditing(bool cancel);
  void setPageEditable(bool on);
  // Starts an edit of the element under the last context menu and gives the page the keyboard.
  void editContextTarget();

  // The web view's context-menu commands, put above the page's own items (then a separator).
  enum class MenuCommand { doneEditing, cancelEditing, editText, makePageEditable, stopEditingPage };
  // For a menu opened in this state; empty: the page's menu stays as it is.
  static std::vector<MenuCommand> menuCommands(bool recording, bool editing, bool pageEditable);
  std::vector<MenuCommand> menuCommands() const {
    return menuCommands(recorder_.isRecording.get(), editingFrame_.has_value(), pageEditable_);
  }
  static const char* menuTitle(MenuCommand command);
  // "recordable-browser-" and the title, lower case, spaces as "-".
  static std::string menuIdentifier(MenuCommand command);
  void run(MenuCommand command);

  const std::optional<std::string>& tab() const { return tab_; }
  const std::vector<BrowserFrame>& frames() const { return frames_; }
  const std::optional<BrowserFrame>& contextFrame() const { return contextFrame_; }
  const std::optional<BrowserFrame>& editingFrame() const { return editingFrame_; }
  bool pageEditable() const { return pageEditable_; }
  const std::optional<std::string>& lastLoggedURL() const { return lastLoggedURL_; }

 private:
  void logViewEvent(const char* type);
  void record(const BrowserPageEvent& page, const std::optional<std::string>& frameURL);

  std::optional<std::string> tab_;
  BrowserActivityRecorder& recorder_;
  platform::Scheduler& scheduler_;
  BrowserPageHost* host_ = nullptr;
  std::vector<BrowserFrame> frames_;
  std::optional<BrowserFrame> contextFrame_;
  std::optional<BrowserFrame> editingFrame_;
  bool pageEditable_ = false;
  std::optional<std::string> lastLoggedURL_;
  platform::TaskScope tasks_;  // last, so it ends first: a wrap-up whose bridge went records nothing
};

}  // namespace orvek

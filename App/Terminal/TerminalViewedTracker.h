#pragma once

// Keeps the session directory's viewed session in step with a VM screen: while the screen shows the terminal of its
// VM, the directory's viewed session is the VM's active session; when the screen stops showing it (or goes), the
// directory's viewed session is cleared, but only while it is still this screen's (another screen may have taken
// over).
//
//   TerminalViewedTracker tracker(directory, "dev", sessions);
//   tracker.update(/*isShowing=*/true);    // again whenever showing or the active session changes

#include <optional>
#include <string>

#include "App/TerminalCore/SharedTerminalSessionDirectory.h"
#include "App/TerminalCore/VMTerminalSessions.h"

namespace orvek {

class TerminalViewedTracker {
 public:
  TerminalViewedTracker(TerminalSessionDirectory& directory, std::string vmName, const VMTerminalSessions& sessions)
      : directory_(directory), vmName_(std::move(vmName)), sessions_(sessions) {}
  ~TerminalViewedTracker() {
    if (key_ && directory_.viewed() == key_) directory_.setViewed(std::nullopt);
  }
  TerminalViewedTracker(const TerminalViewedTracker&) = delete;
  TerminalViewedTracker& operator=(const TerminalViewedTracker&) = delete;

  void update(bool isShowing) {
    std::optional<TerminalSessionDirectory::Key> key;
    if (isShowing) {
      if (auto tab = sessions_.activeTab()) key = TerminalSessionDirectory::Key{vmName_, tab->name.peek()};
    }
    if (key == key_ && started_) return;
    const auto old = std::exchange(key_, key);
    started_ = true;
    if (key_) {
      directory_.setViewed(key_);
    } else if (directory_.viewed() == old) {
      directory_.setViewed(std::nullopt);
    }
  }

 private:
  TerminalSessionDirectory& directory_;
  std::string vmName_;
  const VMTerminalSessions& sessions_;
  std::optional<TerminalSessionDirectory::Key> key_;
  bool started_ = false;
};

}  // namespace orvek

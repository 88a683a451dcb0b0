#pragma once

// Changes to the widget tree that the pointer asks for, made on the next main-queue turn instead of inside the event.
//
//   HoverChange showActions_{[this] { actions_->setVisible(hovered_); }};
//   void enterEvent(QEnterEvent*) override { hovered_ = true; showActions_.request(); }
//
// A widget made, shown, hidden or deleted inside an enter, leave, hover or mouse event of its own parent chain makes Qt
// deliver synthetic enter and leave events while it is still dispatching the first one: a new child shown under the
// pointer enters every widget from the window down again, the handler that made it among them, before it has noted
// what it made. So handlers only note what they want and request the change; every request made before the next turn
// is served by one call of `apply`, which then reads the latest state. Nothing runs once the owner is gone.

#include <functional>

#include "Platform/TaskScope.h"

namespace platform {

class HoverChange {
 public:
  explicit HoverChange(std::function<void()> apply);
  HoverChange(const HoverChange&) = delete;
  HoverChange& operator=(const HoverChange&) = delete;

  // Runs `apply` on the next main-queue turn (once, however often it is asked before then). Main thread.
  void request();
  bool isPending() const { return pending_; }

 private:
  std::function<void()> apply_;
  bool pending_ = false;
  TaskScope tasks_;  // last, so a request still queued does nothing once the owner is gone
};

}  // namespace platform

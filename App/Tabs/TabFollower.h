#pragma once

// Keeps a VM screen and the tab that shows it in step: the mode the tab asks for is applied to the screen (when it
// first appears, when the mode changes, and again when the screen switches VM), and the conversation the screen shows
// is reported back (when its id or slug changes). A screen that comes on screen again (its tab selected again, the
// window shown again) keeps the mode it was left in. The screen calls appeared() each time it comes on screen and
// update() whenever one of the four inputs may have changed. Main thread only.

#include "App/Tabs/Tab.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace orvek {

class TabFollower {
 public:
  struct Inputs {
    std::optional<VMMode> mode;
    std::string vmName;
    std::optional<std::string> conversationID;
    std::optional<std::string> slug;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };

  TabFollower(Inputs inputs, std::function<void(VMMode)> applyMode,
              std::function<void(const std::optional<std::string>&, const std::optional<std::string>&)> report)
      : inputs_(std::move(inputs)), applyMode_(std::move(applyMode)), report_(std::move(report)) {}

  void appeared() {
    if (std::exchange(hasAppeared_, true)) return;
    if (inputs_.mode) applyMode_(*inputs_.mode);
  }

  void update(const Inputs& next) {
    const Inputs previous = inputs_;
    inputs_ = next;
    if (next.mode != previous.mode && next.mode) applyMode_(*next.mode);
    if (next.vmName != previous.vmName && next.mode) applyMode_(*next.mode);
    if (next.conversationID != previous.conversationID) report_(next.conversationID, next.slug);
    if (next.slug != previous.slug) report_(next.conversationID, next.slug);
  }

 private:
  Inputs inputs_;
  bool hasAppeared_ = false;
  std::function<void(VMMode)> applyMode_;
  std::function<void(const std::optional<std::string>&, const std::optional<std::string>&)> report_;
};

}  // namespace orvek

#pragma once

// What a window's detail pane shows, and the keys under which the detail deck keeps the views of tabs.
//
//   openedTargetID(target)          // "acct|dev||0|false|0|-1||": nine fields joined with "|"
//   OpenedVMBox box;  box.value.set(target);   // an equal target is stored without notifying
//   homeDeckKey(tabs, tab)          // tab id / "shared.split|<vm>" / "shared|<vm>"
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "App/Tabs/Tab.h"
#include "Platform/Observation.h"

namespace orvek {

class TabsModel;

// The case number of a mode in the identity string: chat 0, web 1, terminal 2, info 3, diff 4.
int vmModeNumber(VMMode mode);

// The identity string of a target: account, VM, conversation, a hash of the draft (0 without one), the new-chat
// flag, the salt, the mode number (-1 without one), the terminal session and the terminal's conversation, joined
// with "|"; absent texts are empty parts. The draft hash holds for the life of the process only.
std::string openedTargetID(const OpenedVMTarget& target);
// Hash over the nine fields in order.
std::size_t openedTargetHash(const OpenedVMTarget& target);

// The target a window's detail pane shows, and a target waiting for a deferred switch.
class OpenedVMBox {
 public:
  // Observed; `set` of an equal target notifies nobody.
  platform::Observed<std::optional<OpenedVMTarget>> value;
  // Not observed.
  std::optional<OpenedVMTarget> pendingPush;
  std::int64_t generation = 0;
};

// A notification-opened target waiting to be presented.
struct PushPresentationGate {
  std::optional<OpenedVMTarget> pending;
};

// The key under which the deck keeps a mounted view for a tab: a chat tab's own id; "shared.split|<vm>" for the
// right pane of a split whose left pane is a web, terminal or VM-info tab of the same VM; "shared|<vm>" otherwise.
std::string homeDeckKey(const TabsModel& tabs, const Tab& tab);

}  // namespace orvek

template <>
struct std::hash<orvek::OpenedVMTarget> {
  std::size_t operator()(const orvek::OpenedVMTarget& t) const { return orvek::openedTargetHash(t); }
};

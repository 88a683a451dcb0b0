/*
 * Turns an opened target into an identity string and a hash, and a tab into the key of its deck
 * slot. The string and the hash both read the mode through vmModeNumber, so renumbering a mode
 * changes both. The deck key of a tab that is not a chat depends on the split it sits in, so the
 * same tab can get another key when the split changes.
 */
#include "App/HomeFeed/HomeFeedTarget.h"

#include <functional>

#include "App/Tabs/TabsModel.h"
#include "Platform/Numeric.h"

namespace orvek {

int vmModeNumber(VMMode mode) {
  switch (mode) {
    case VMMode::chat: return 0;
    case VMMode::web: return 1;
    case VMMode::terminal: return 2;
    case VMMode::info: return 3;
    case VMMode::diff: return 4;
  }
  return -1;
}

std::string openedTargetID(const OpenedVMTarget& t) {
  const auto draftHash = t.draft ? static_cast<std::int64_t>(std::hash<std::string>{}(*t.draft)) : std::int64_t{0};
  std::string out;
  out += t.accountID.value_or("");
  out += '|';
  out += t.vmName;
  out += '|';
  out += t.conversationID.value_or("");
  out += '|';
  out += std::to_string(draftHash);
  out += '|';
  out += t.forceNewConversation ? "true" : "false";
  out += '|';
  out += std::to_string(t.salt);
  out += '|';
  out += std::to_string(t.mode ? vmModeNumber(*t.mode) : -1);
  out += '|';
  out += t.terminalSession.value_or("");
  out += '|';
  out += t.terminalConversationID.value_or("");
  return out;
}

std::size_t openedTargetHash(const OpenedVMTarget& t) {
  const std::hash<std::string> h;
  std::size_t seed = h(t.vmName);
  auto optional = [&](const std::optional<std::string>& v) {
    // The 0 or 1 mixed in first keeps an absent text apart from one that is present but empty.
    platform::hashCombine(seed, v ? 1 : 0);
    if (v) platform::hashCombine(seed, h(*v));
  };
  optional(t.conversationID);
  optional(t.draft);
  optional(t.accountID);
  platform::hashCombine(seed, t.forceNewConversation ? 1 : 0);
  platform::hashCombine(seed, std::hash<std::int64_t>{}(t.salt));
  // Shifted by one: chat, numbered 0, gives 1, which leaves 0 for a target without a mode.
  platform::hashCombine(seed, static_cast<std::size_t>(t.mode ? vmModeNumber(*t.mode) + 1 : 0));
  optional(t.terminalSession);
  optional(t.terminalConversationID);
  return seed;
}

std::string homeDeckKey(const TabsModel& tabs, const Tab& tab) {
  if (tab.kind == TabKind::chat) return tabIDString(tab.id);
  // Two panes on the VM "dev" would otherwise both ask for "shared|dev"; giving the right one
  // "shared.split|dev" lets both views be mounted.
  if (auto split = tabs.split(tab.id); split && split->right == tab.id) {
    for (const Tab& left : tabs.tabs()) {
      if (left.id != split->left) continue;
      if (left.kind != TabKind::chat && !isToolKind(left.kind) && left.vmName == tab.vmName) {
        return "shared.split|" + tab.vmName;
      }
      break;
    }
  }
  return "shared|" + tab.vmName;
}

}  // namespace orvek

#pragma once

// The VM chooser of a conversation screen as its host lends it: the VMs it offers and what a pick or the new-VM
// action does. The choices are grouped and filtered by VMChooserRules.
//
//   VMChooser chooser{.listCandidates = [&] { return candidates; }, .onSelect = pick, .onNewVM = newVM};

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"
#include "Platform/Instant.h"

namespace orvek {

// One VM the VM chooser offers.
struct VMChoice {
  std::string vmName;
  std::string emoji;
  bool isRunning = false;
  std::string subtitle;  // the first three tags, each after "#", joined with spaces
  VMShareKind shareKind = VMShareKind::own;
  std::optional<platform::Instant> lastActivity;
  friend bool operator==(const VMChoice&, const VMChoice&) = default;
};

// The VM picker of the screen: its candidates, a pick, and the new-VM action.
struct VMChooser {
  std::function<std::vector<VMChoice>()> listCandidates;
  std::function<void(const std::string& vmName)> onSelect;
  std::function<void()> onNewVM;
};

}  // namespace orvek

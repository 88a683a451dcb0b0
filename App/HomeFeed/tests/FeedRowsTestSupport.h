/*
 * Builds feed values with fixed, readable defaults and turns feed items and the shown target into
 * short strings that tests can compare. The item builders go through recentVM and recentConv, so a
 * default changed there reaches every test that uses either form. Times are plain seconds passed
 * through at, which keeps their order and distance easy to read.
 */
#pragma once

// Small builders of feed values for the rows and menus tests.

#include <optional>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/Networking/API/VMValues.h"

namespace orvek::feedrowstest {

// "VM/conversation" of what the detail pane shows ("-" for no conversation), "<none>" when it shows nothing.
inline std::string shownTarget(const HomeFeedModel& model) {
  const auto& shown = model.routing().openedVMBox.value.peek();
  if (!shown) return "<none>";
  return shown->vmName + "/" + shown->conversationID.value_or("-");
}

inline platform::Instant at(double seconds) { return platform::Instant::fromReference(seconds); }

// Without a last activity the field keeps its own default instead of becoming time zero.
inline RecentVM recentVM(std::string name, std::optional<double> lastActivity = std::nullopt,
                         std::string status = "running") {
  RecentVM vm;
  vm.vmName = std::move(name);
  vm.status = std::move(status);
  if (lastActivity) vm.lastActivityAt = at(*lastActivity);
  return vm;
}

// A missing title and an empty one are different inputs: leaving the argument out gives nullopt,
// and passing "" gives a title that is present but empty.
inline RecentConversation recentConv(std::string vm, std::string id, double updated,
                                     std::optional<std::string> title = std::nullopt) {
  RecentConversation c;
  c.vmName = std::move(vm);
  c.conversationID = std::move(id);
  c.updatedAt = at(updated);
  c.title = std::move(title);
  c.vmIsRunning = true;
  return c;
}

inline RecentFeedItem vmItem(std::string name, std::optional<double> lastActivity = std::nullopt) {
  return RecentFeedItem::vm(recentVM(std::move(name), lastActivity));
}

inline RecentFeedItem convItem(std::string vm, std::string id, double updated,
                               std::optional<std::string> title = std::nullopt, bool pinned = false) {
  auto c = recentConv(std::move(vm), std::move(id), updated, std::move(title));
  c.isPinned = pinned;
  // The flag and the "pin" tag are set together, so a pinned item looks the same to code that
  // reads either of them.
  if (pinned) c.parsedTags = {"pin"};
  return RecentFeedItem::conversation(std::move(c));
}

inline VMListItem listedVM(std::string name, std::vector<std::string> tags = {},
                           VMShareKind kind = VMShareKind::own, bool shell = true) {
  VMListItem vm;
  vm.vmName = std::move(name);
  vm.status = "running";
  vm.tags = std::move(tags);
  vm.shareKind = kind;
  vm.hasShellAccess = shell;
  return vm;
}

// "vm:NAME" or "conv:VM/ID": a compact spelling of a feed item's identity for table tests.
inline std::string itemKey(const RecentFeedItem& item) {
  // The conversation is asked for first; an item that is not one is taken to be a VM, and its
  // pointer is used without a check.
  if (const auto* c = item.asConversation()) return "conv:" + c->vmName + "/" + c->conversationID;
  return "vm:" + item.asVM()->vmName;
}

// Keeps order and duplicates, so comparing the result also catches items that are misplaced or
// repeated.
inline std::vector<std::string> itemKeys(const std::vector<RecentFeedItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(itemKey(item));
  return out;
}

}  // namespace orvek::feedrowstest

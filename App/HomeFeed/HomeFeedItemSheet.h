#pragma once

// One sheet per requested item: the presenter behind the VM tags, conversation tags and copy-VM sheets.
//
//   presentItemSheet(model.tasks(), host, model.actions().vmCopying,
//                    [](const VMListItem& vm) { return vm.vmName; },               // which item a sheet is for
//                    [&](const VMListItem& vm, QWidget* parent) { return makeSheet(vm, parent); });
//
// While `request` holds an item a sheet made for it is shown with `host` as its parent; it is made on the next turn
// of the main queue, outside observation, and only while `tasks` (the feed's) is active. A request for another item
// (another key) replaces the sheet, clearing the request closes it (through `dismiss` when given, else QDialog::close),
// and closing the sheet by any means clears the request it was opened for, never a newer one. Lives as long as `host`.

#include <functional>
#include <optional>
#include <string>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QDialog;
class QWidget;

namespace orvek {

struct ItemSheetHooks {
  std::function<void()> observeRequest;                       // reads the request under observation
  std::function<std::optional<std::string>()> requestedKey;   // the key of the requested item, none when none
  std::function<QDialog*(QWidget* parent)> make;              // the sheet for the requested item
  std::function<void(const std::string& key)> clearRequestFor;  // clears the request while it still has this key
  std::function<void(QDialog*)> dismiss;                      // closes a sheet that is no longer wanted
};

void presentItemSheet(platform::TaskScope& tasks, QWidget* host, ItemSheetHooks hooks);

template <typename Item>
void presentItemSheet(platform::TaskScope& tasks, QWidget* host, platform::Observed<std::optional<Item>>& request,
                      std::function<std::string(const Item&)> key, std::function<QDialog*(const Item&, QWidget*)> make,
                      std::function<void(QDialog*)> dismiss = {}) {
  auto* requested = &request;
  ItemSheetHooks hooks;
  hooks.observeRequest = [requested] { (void)requested->get(); };
  hooks.requestedKey = [requested, key]() -> std::optional<std::string> {
    const auto& item = requested->peek();
    if (!item) return std::nullopt;
    return key(*item);
  };
  hooks.make = [requested, make](QWidget* parent) { return make(*requested->peek(), parent); };
  hooks.clearRequestFor = [requested, key](const std::string& shownKey) {
    const auto& item = requested->peek();
    if (item && key(*item) == shownKey) requested->setAlways(std::nullopt);
  };
  hooks.dismiss = std::move(dismiss);
  presentItemSheet(tasks, host, std::move(hooks));
}

}  // namespace orvek

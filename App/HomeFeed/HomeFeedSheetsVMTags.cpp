/*
 * Builds the tag editor for the VM in the request and reports a save back to the feed model,
 * provided the model's task scope is still active.
 */
#include "App/HomeFeed/HomeFeedSheetsVMTags.h"

#include <algorithm>
#include <memory>
#include <string>

#include "App/HomeFeed/HomeFeedItemSheet.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/VM/EditVMTagsSheet.h"

namespace orvek {

namespace {

QDialog* makeVMTagsSheet(HomeFeedModel& model, const VMListItem& vm, QWidget* host) {
  const auto context = model.accountContext(vm.vmName);
  // Sorts a copy, leaving the item itself unchanged. The order is by character code, so "Zeta"
  // comes before "alpha".
  std::vector<std::string> sorted = vm.tags;
  std::sort(sorted.begin(), sorted.end());
  const auto scope = model.tasks().ref();
  auto onSaved = [&model, scope, vm] {
    if (scope.isActive()) model.vmTagsSaved(vm);
  };
  auto* sheet = new EditVMTagsSheet(
      std::make_shared<EditVMTagsModel>(context.api, vm.vmName, std::move(sorted), std::move(onSaved)), host);
  sheet->setMinimumWidth(460);
  // A size hint of 300 opens at 420 high, one of 500 at 500.
  sheet->resize(480, std::max(sheet->sizeHint().height(), 420));
  return sheet;
}

}  // namespace

void presentVMTagsSheet(HomeFeedModel& model, QWidget* host) {
  // Requests with the same VM name count as the same item.
  presentItemSheet<VMListItem>(
      model.tasks(), host, model.actions().vmEditingTags, [](const VMListItem& vm) { return vm.vmName; },
      [&model](const VMListItem& vm, QWidget* parent) { return makeVMTagsSheet(model, vm, parent); });
}

}  // namespace orvek

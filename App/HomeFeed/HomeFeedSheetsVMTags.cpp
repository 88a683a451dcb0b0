#include "App/HomeFeed/HomeFeedSheetsVMTags.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <memory>
#include <string>

#include "App/HomeFeed/HomeFeedModel.h"
#include "App/VM/EditVMTagsSheet.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

struct VMTagsPresenterState {
  QPointer<QDialog> sheet;
  std::string vmName;  // the VM the sheet on screen edits
};

QDialog* makeVMTagsSheet(HomeFeedModel& model, const VMListItem& vm, QWidget* host) {
  const auto context = model.accountContext(vm.vmName);
  std::vector<std::string> sorted = vm.tags;
  std::sort(sorted.begin(), sorted.end());
  std::weak_ptr<bool> alive = model.lifetime();
  auto onSaved = [&model, alive, vm] {
    if (!alive.expired()) model.vmTagsSaved(vm);
  };
  auto* sheet = new EditVMTagsSheet(
      std::make_shared<EditVMTagsModel>(context.api, vm.vmName, std::move(sorted), std::move(onSaved)), host);
  sheet->setMinimumWidth(460);
  sheet->resize(480, std::max(sheet->sizeHint().height(), 420));
  return sheet;
}

void presentVMTagsSheetNow(HomeFeedModel& model, QWidget* host, VMTagsPresenterState& state) {
  const auto& wanted = model.vmEditingTags.peek();
  if (state.sheet && (!wanted || wanted->vmName != state.vmName)) {
    QPointer<QDialog> old = state.sheet;
    state.sheet = nullptr;
    old->close();
  }
  if (!wanted || state.sheet) return;
  QDialog* sheet = makeVMTagsSheet(model, *wanted, host);
  state.sheet = sheet;
  state.vmName = wanted->vmName;
  std::weak_ptr<bool> alive = model.lifetime();
  const std::string vmName = wanted->vmName;
  // Closed by any means: the request goes, unless it already names another VM.
  QObject::connect(sheet, &QDialog::finished, sheet, [&model, alive, vmName](int) {
    if (alive.expired()) return;
    const auto& current = model.vmEditingTags.peek();
    if (current && current->vmName == vmName) model.vmEditingTags.set(std::nullopt);
  });
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

}  // namespace

void presentVMTagsSheet(HomeFeedModel& model, QWidget* host) {
  auto state = std::make_shared<VMTagsPresenterState>();
  std::weak_ptr<bool> alive = model.lifetime();
  QPointer<QWidget> guardedHost = host;
  platform::observeRendering(host, [&model, alive, guardedHost, state] {
    if (alive.expired()) return;
    // Only the request is read under observation; the sheet is made on the next turn, outside it.
    (void)model.vmEditingTags.get();
    platform::postToMain([&model, alive, guardedHost, state] {
      if (!alive.expired() && guardedHost) presentVMTagsSheetNow(model, guardedHost, *state);
    });
  });
}

}  // namespace orvek

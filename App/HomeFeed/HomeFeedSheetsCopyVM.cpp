#include "App/HomeFeed/HomeFeedSheetsCopyVM.h"

#include <QtCore/QPointer>

#include <memory>
#include <optional>
#include <string>

#include "App/HomeFeed/HomeFeedModel.h"
#include "App/VM/CopyVMView.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The sheet on screen and the VM it was made for.
struct CopyVMPresenterState {
  QPointer<CopyVMView> sheet;
  std::string vmName;
};

void presentCopyVMSheetNow(HomeFeedModel& model, QWidget* host, CopyVMPresenterState& state) {
  const std::optional<VMListItem> wanted = model.vmCopying.peek();
  if (state.sheet && (!wanted || wanted->vmName != state.vmName)) {
    // Withdrawn, or asked for another VM: this sheet goes (its closing leaves a newer request alone).
    state.sheet->dismiss();
    state.sheet.clear();
  }
  if (!wanted || state.sheet) return;

  const VMListItem source = *wanted;
  const std::weak_ptr<bool> alive = model.lifetime();
  auto* sheet = new CopyVMView(
      model.accountContext(source.vmName).api, source.vmName,
      [&model, alive, source](std::string name, std::optional<std::string> prompt) {
        if (!alive.expired()) model.vmCopyCreated(source, std::move(name), std::move(prompt));
      },
      host);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(sheet, &QDialog::finished, sheet, [&model, alive, vmName = source.vmName](int) {
    if (alive.expired()) return;
    const auto& current = model.vmCopying.peek();
    if (current && current->vmName == vmName) model.vmCopying.set(std::nullopt);
  });
  state.sheet = sheet;
  state.vmName = source.vmName;
  sheet->open();
}

}  // namespace

void presentCopyVMSheet(HomeFeedModel& model, QWidget* host) {
  auto state = std::make_shared<CopyVMPresenterState>();
  const std::weak_ptr<bool> alive = model.lifetime();
  QPointer<QWidget> guardedHost = host;
  platform::observeRendering(host, [&model, alive, guardedHost, state] {
    if (alive.expired()) return;
    // Only the request is read under observation; the sheet is made on the next turn, outside it.
    (void)model.vmCopying.get();
    platform::postToMain([&model, alive, guardedHost, state] {
      if (!alive.expired() && guardedHost) presentCopyVMSheetNow(model, guardedHost, *state);
    });
  });
}

}  // namespace orvek

#include "App/HomeFeed/HomeFeedItemSheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <memory>

#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

struct ItemSheetState {
  ItemSheetHooks hooks;
  QPointer<QDialog> shown;
  std::string shownKey;  // the key of the item the shown sheet is for
};

void presentItemSheetNow(platform::TaskScope& tasks, QWidget* host, ItemSheetState& state) {
  const std::optional<std::string> wanted = state.hooks.requestedKey();
  if (state.shown && (!wanted || *wanted != state.shownKey)) {
    // Withdrawn, or asked for another item: this sheet goes (its closing leaves a newer request alone).
    QPointer<QDialog> closing = state.shown;
    state.shown = nullptr;
    if (state.hooks.dismiss) {
      state.hooks.dismiss(closing);
    } else {
      closing->close();
    }
  }
  if (!wanted || state.shown) return;
  QDialog* sheet = state.hooks.make(host);
  state.shown = sheet;
  state.shownKey = *wanted;
  const auto scope = tasks.ref();
  auto clear = state.hooks.clearRequestFor;
  QObject::connect(sheet, &QDialog::finished, sheet, [scope, clear, key = *wanted](int) {
    if (scope.isActive()) clear(key);
  });
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

}  // namespace

void presentItemSheet(platform::TaskScope& tasks, QWidget* host, ItemSheetHooks hooks) {
  auto state = std::make_shared<ItemSheetState>();
  state->hooks = std::move(hooks);
  const auto scope = tasks.ref();
  QPointer<QWidget> guardedHost = host;
  platform::observeRendering(host, [&tasks, scope, guardedHost, state] {
    if (!scope.isActive()) return;
    // Only the request is read under observation; the sheet is made on the next turn, outside it.
    state->hooks.observeRequest();
    platform::postToMain([&tasks, scope, guardedHost, state] {
      if (scope.isActive() && guardedHost) presentItemSheetNow(tasks, guardedHost, *state);
    });
  });
}

}  // namespace orvek

/*
 * Builds the copy sheet for the VM in the request and passes the name and prompt of a finished
 * copy back to the feed model.
 */
#include "App/HomeFeed/HomeFeedSheetsCopyVM.h"

#include <memory>
#include <optional>
#include <string>

#include "App/HomeFeed/HomeFeedItemSheet.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/VM/CopyVMView.h"

namespace orvek {

void presentCopyVMSheet(HomeFeedModel& model, QWidget* host) {
  const auto scope = model.tasks().ref();
  auto make = [&model, scope](const VMListItem& source, QWidget* parent) -> QDialog* {
    return new CopyVMView(
        model.accountContext(source.vmName).api, source.vmName,
        [&model, scope, source](std::string name, std::optional<std::string> prompt) {
          // The callback holds the model by reference, so the scope decides whether it may still
          // be used.
          if (scope.isActive()) model.vmCopyCreated(source, std::move(name), std::move(prompt));
        },
        parent);
  };
  // A copy under way refuses a plain close; a withdrawn request still takes the sheet away.
  auto dismiss = [](QDialog* sheet) { static_cast<CopyVMView*>(sheet)->dismiss(); };
  // Requests are told apart by VM name alone. The cast in dismiss holds because make creates
  // nothing but a CopyVMView.
  presentItemSheet<VMListItem>(
      model.tasks(), host, model.actions().vmCopying, [](const VMListItem& vm) { return vm.vmName; }, make, dismiss);
}

}  // namespace orvek

// Opening and closing what the detail pane shows: opening in the selected tab, closing, and the two-step
// replacement (first nothing, then the new target one main-queue turn later) guarded by a generation number.

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "Platform/MainQueue.h"

namespace orvek {

void HomeFeedModel::openInSelectedTab(const OpenedVMTarget& target) {
  openedVMBox.pendingPush.reset();
  // openTarget fills a missing account, maps the target's mode to a tab kind (diff opens as chat) and follows the
  // selected tab; placing with push moves the selected tab to the target unless it is held open.
  nextOpen.set(OpenDisposition::push);
  openTarget(target);
}

void HomeFeedModel::closeOpenedTarget() {
  navStackHealth.cancelWatch();
  openedVMBox.pendingPush.reset();
  if (const std::optional<Tab> selected = d->tabs_->selectedTab()) {
    // A held-open tab refuses to close; the pane then follows the unchanged selection.
    d->tabs_->closeTab(selected->id, true);
    syncOpenedTargetWithSelectedTab(std::nullopt, false);
    return;
  }
  openedVMBox.value.set(std::nullopt);
  presentInDetailDeck(std::nullopt);
}

void HomeFeedModel::deferOpenedTarget(const OpenedVMTarget& target) {
  openedVMBox.pendingPush = target;
  if (openedVMBox.value.peek()) {
    openedVMBox.value.set(std::nullopt);
    presentInDetailDeck(std::nullopt);
  }
  schedulePendingPushCheck(++openedVMBox.generation);
}

void HomeFeedModel::schedulePendingPushCheck(std::int64_t generation) {
  platform::postToMain(tasks_.bind([this, generation] { runPendingPush(generation); }));
}

void HomeFeedModel::runPendingPush(std::int64_t generation) {
  if (openedVMBox.generation != generation || !openedVMBox.pendingPush) return;
  const OpenedVMTarget target = *openedVMBox.pendingPush;
  openedVMBox.pendingPush.reset();
  reopenOpenedTarget(target, false);
}

void HomeFeedModel::openPushedTarget(const OpenedVMTarget& target) {
  nextOpen.set(OpenDisposition::focusOrNewTab);
  openTarget(target);
}

}  // namespace orvek

// The feed's opening calls, routed by its HomeFeedTargetRouter.

#include "App/HomeFeed/HomeFeedModelPrivate.h"

namespace orvek {

void HomeFeedModel::reopenOpenedTarget(const std::optional<OpenedVMTarget>& target, bool immediate) {
  d->router.reopenOpenedTarget(target, immediate);
}

void HomeFeedModel::presentInDetailDeck(const std::optional<OpenedVMTarget>& target) {
  d->router.presentInDetailDeck(target);
}

void HomeFeedModel::updateDeckLayout() { d->router.updateDeckLayout(); }

bool HomeFeedModel::isKnownVM(const std::string& vmName) const { return d->router.isKnownVM(vmName); }

void HomeFeedModel::syncOpenedTargetWithSelectedTab(const std::optional<OpenedVMTarget>& pending, bool force) {
  d->router.syncOpenedTargetWithSelectedTab(pending, force);
}

void HomeFeedModel::followSelectedTabAfterVMListChange() { d->router.followSelectedTabAfterVMListChange(); }

void HomeFeedModel::openTarget(const OpenedVMTarget& requested) { d->router.openTarget(requested); }

std::optional<Tab> HomeFeedModel::overlayTab() const { return d->router.overlayTab(); }

bool HomeFeedModel::isOverlayShown() const { return d->router.isOverlayShown(); }

void HomeFeedModel::tabListChanged() { d->router.tabListChanged(); }

void HomeFeedModel::startFollowingTabs() { d->router.startFollowingTabs(); }

void HomeFeedModel::openInSelectedTab(const OpenedVMTarget& target) { d->router.openInSelectedTab(target); }

void HomeFeedModel::closeOpenedTarget() { d->router.closeOpenedTarget(); }

void HomeFeedModel::deferOpenedTarget(const OpenedVMTarget& target) { d->router.deferOpenedTarget(target); }

void HomeFeedModel::schedulePendingPushCheck(std::int64_t generation) {
  d->router.schedulePendingPushCheck(generation);
}

void HomeFeedModel::runPendingPush(std::int64_t generation) { d->router.runPendingPush(generation); }

void HomeFeedModel::openPushedTarget(const OpenedVMTarget& target) { d->router.openPushedTarget(target); }

const std::string& HomeFeedModel::lastSwitchLine() const { return d->router.lastSwitchLine(); }

}  // namespace orvek

// The feed's opening calls, routed by its HomeFeedTargetRouter.

#include "App/HomeFeed/HomeFeedModelPrivate.h"

namespace orvek {

void HomeFeedModel::reopenOpenedTarget(const std::optional<OpenedVMTarget>& target, bool immediate) {
  d->router.reopenOpenedTarget(target, immediate);
}

void HomeFeedModel::presentInDetailDeck(const std::optional<OpenedVMTarget>& target) {
  d->router.presentInDetailDeck(target);
}

void HomeFeedModel::Private::updateDeckLayout() { router.updateDeckLayout(); }

bool HomeFeedModel::Private::isKnownVM(const std::string& vmName) const { return router.isKnownVM(vmName); }

void HomeFeedModel::syncOpenedTargetWithSelectedTab(const std::optional<OpenedVMTarget>& pending, bool force) {
  d->router.syncOpenedTargetWithSelectedTab(pending, force);
}

void HomeFeedModel::Private::followSelectedTabAfterVMListChange() { router.followSelectedTabAfterVMListChange(); }

void HomeFeedModel::openTarget(const OpenedVMTarget& requested) { d->router.openTarget(requested); }

std::optional<Tab> HomeFeedModel::overlayTab() const { return d->router.overlayTab(); }

bool HomeFeedModel::isOverlayShown() const { return d->router.isOverlayShown(); }

void HomeFeedModel::Private::tabListChanged() { router.tabListChanged(); }

void HomeFeedModel::startFollowingTabs() { d->router.startFollowingTabs(); }

void HomeFeedModel::openInSelectedTab(const OpenedVMTarget& target) { d->router.openInSelectedTab(target); }

void HomeFeedModel::closeOpenedTarget() { d->router.closeOpenedTarget(); }

void HomeFeedModel::deferOpenedTarget(const OpenedVMTarget& target) { d->router.deferOpenedTarget(target); }

void HomeFeedModel::Private::schedulePendingPushCheck(std::int64_t generation) {
  router.schedulePendingPushCheck(generation);
}

void HomeFeedModel::runPendingPush(std::int64_t generation) { d->router.runPendingPush(generation); }

void HomeFeedModel::openPushedTarget(const OpenedVMTarget& target) { d->router.openPushedTarget(target); }

const std::string& HomeFeedModel::lastSwitchLine() const { return d->router.lastSwitchLine(); }

}  // namespace orvek

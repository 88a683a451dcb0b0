// The preparation of the window's subscription store.

#include <QCoroTask>

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Subscriptions/StoreKitManager.h"

namespace orvek {

namespace {

// The store's refreshes after its products: the plan from the service, then the app store's entitlements. Holds the
// store, not the feed, so it may finish after the window went.
QCoro::Task<void> storeRefreshes(std::shared_ptr<StoreKitManager> store, platform::CancellationToken token) {
  co_await store->refreshBillingPlan();
  if (token.isCancelled()) co_return;
  co_await store->refreshEntitlements();
}

}  // namespace

void HomeFeedModel::prepareStore() {
  if (!routing().storeKit.peek()) routing().storeKit.set(std::make_shared<StoreKitManager>(d->api_));
  const auto store = routing().storeKit.peek();
  if (!store) return;
  store->loadProducts();
  if (routing().storePreparation) routing().storePreparation->cancel();
  routing().storePreparation = platform::TaskHandle<void>::start(
      [store](platform::CancellationToken token) { return storeRefreshes(store, std::move(token)); });
}

}  // namespace orvek

// What the home feed opens on behalf of the rest of the app: the fixture launch conversation, a recording tab, a
// VM's conversations, and a conversation a push notification asked for; and the app notifications it observes.

#include <algorithm>

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Networking/Net.h"
#include "App/Networking/SyncTiming.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/OrvekAppLifecycle.h"
#include "App/Shell/OverlayBar.h"
#include "App/Services/AppServices.h"
#include "App/Shell/Windows.h"
#include "App/SignIn/AuthManager.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

// Fixture mode is on only when the in-process fixture backend installed itself at launch; a stale setting left in
// the user defaults alone does not count.
bool notificationsFixtureModeIsOn(const AppServices* app) {
  return app && app->networking.net && Net::fixtureSessionConfiguration(*app->networking.net).has_value();
}

}  // namespace

bool& HomeFeedModel::Private::launchConversationOpened() {
  return app_ && app_->fixture.launchConversationOpened ? *app_->fixture.launchConversationOpened
                                                        : ownLaunchConversationOpened_;
}

void HomeFeedModel::openLaunchConversationIfRequested() {
  if (d->launchConversationOpened() || !notificationsFixtureModeIsOn(d->app_)) return;
  const std::string wanted = d->platform_.standardDefaults().stringForKey("UITest.OpenConversation").value_or("");
  if (wanted.empty()) return;
  for (const RecentFeedItem& item : loading().feed.peek()) {
    const RecentConversation* conversation = item.asConversation();
    if (!conversation || conversation->conversationID != wanted) continue;
    d->launchConversationOpened() = true;
    d->startOpenTiming(conversation->conversationID, "launcharg");
    routing().nextOpen.set(OpenDisposition::push);
    openTarget(OpenedVMTarget{.vmName = conversation->vmName, .conversationID = conversation->conversationID});
    return;
  }
}

bool HomeFeedModel::Private::isInActiveWindow() const {
  MainWindow* window = env_.window ? env_.window() : nullptr;
  if (!window) return true;
  MainWindow* active = window->registry().active.peek();
  return active != nullptr && active == window;
}

void HomeFeedModel::Private::handleShowRecordingTab(const platform::Notification& note) {
  // The tab id travels as a std::string under the user-info key "object", like the shell's other window notices.
  const auto* text = note.value<std::string>("object");
  if (!text) return;
  const auto id = parseTabID(*text);
  if (!id) return;
  const auto& tabs = tabs_->tabs();
  if (std::none_of(tabs.begin(), tabs.end(), [&](const Tab& tab) { return tab.id == *id; })) return;
  tabs_->select(*id);
}

void HomeFeedModel::Private::handleRoutedPushOpen(const platform::Notification& note) {
  if (!isInActiveWindow()) return;
  const auto* request = note.value<PushRouter::Request>("request");
  if (!request) return;
  std::optional<std::string> accountID;
  if (const auto* id = note.value<std::string>("accountID")) accountID = *id;
  feed_.tasks_.start([this, request = *request, accountID]() -> QCoro::Task<void> {
    co_await feed_.openPushRequest(request, accountID);
  });
}

void HomeFeedModel::openPendingRoutedPush() {
  const auto routed = d->app_ && d->app_->push.pushRouter ? d->app_->push.pushRouter->pendingRouted : std::nullopt;
  if (!routed) return;
  tasks_.start([this, routed]() -> QCoro::Task<void> {
    co_await openPushRequest(routed->request, routed->accountID);
  });
}

QCoro::Task<void> HomeFeedModel::openPushRequest(PushRouter::Request request, std::optional<std::string> accountID) {
  const std::string key = accountScopeKey();
  auto isActiveAccount = [this] { return d->auth_ && d->auth_->activeID() == d->accountID_; };
  // Only the window of the active account handles pushes; the request stays for that window.
  if (!isActiveAccount()) co_return;
  if (isViewingAllAccounts()) {
    if (accountID) {
      const std::string id = *accountID;
      auto context = co_await tasks_.guard(resolveAccountContext(id));
      if (!context) {
        // The account is not signed in: no window can open this request.
        if (d->app_ && d->app_->push.pushRouter) d->app_->push.pushRouter->clearRouted(request, accountID);
        co_return;
      }
      if (accountScopeKey() != key || !isActiveAccount()) co_return;
    }
  } else if (accountID && *accountID != d->accountID_) {
    // A push for an account this window does not show is taken and dropped, so it cannot surface later in a
    // window it was never meant for.
    if (d->app_ && d->app_->push.pushRouter) d->app_->push.pushRouter->clearRouted(request, accountID);
    co_return;
  }
  if (d->app_ && d->app_->push.pushRouter) d->app_->push.pushRouter->clearRouted(request, accountID);
  routing().pushGate.pending =
      OpenedVMTarget{.vmName = request.vmName, .conversationID = request.conversationID, .accountID = accountID};
  if (routing().scenePhase.peek() == ScenePhase::active) presentPushedTarget();
}

void HomeFeedModel::presentPushedTarget() {
  if (!routing().pushGate.pending) return;
  const OpenedVMTarget target = *routing().pushGate.pending;
  routing().pushGate.pending.reset();
  if (target.conversationID) d->startOpenTiming(*target.conversationID, "push");
  platform::postToMain(tasks_.bind([this, target] {
    routing().nextOpen.set(OpenDisposition::focusOrNewTab);
    openTarget(target);
  }));
}

void HomeFeedModel::startObservingAppNotifications() {
  if (!d->following.appNotificationObservers_.tokens.empty()) return;
  auto& center = d->platform_.notificationCenter();
  d->following.appNotificationObservers_.tokens.push_back(
      center.addObserver("macShowRecordingTab", nullptr, platform::DeliveryQueue::main,
                         tasks_.bind([this](const platform::Notification& n) { d->handleShowRecordingTab(n); })));
  d->following.appNotificationObservers_.tokens.push_back(
      center.addObserver(kShowVMConversationsNotification, nullptr, platform::DeliveryQueue::main,
                         tasks_.bind([this](const platform::Notification& n) { d->handleShowVMConversations(n); })));
  d->following.appNotificationObservers_.tokens.push_back(
      center.addObserver(ChatWakeResync::didWakeResyncNotification(), nullptr, platform::DeliveryQueue::main,
                         tasks_.bind([this](const platform::Notification&) { d->wakeResync(); })));
  d->following.appNotificationObservers_.tokens.push_back(
      center.addObserver(PushRouter::openRequestRoutedNotification(), nullptr, platform::DeliveryQueue::main,
                         tasks_.bind([this](const platform::Notification& n) { d->handleRoutedPushOpen(n); })));
  // The start intent (active window only; its repeated posts start voice mode once).
  d->following.appNotificationObservers_.tokens.push_back(center.addObserver(
      "startVoiceModeRequested", nullptr, platform::DeliveryQueue::main,
      tasks_.bind([this](const platform::Notification&) {
        if (d->isInActiveWindow() && !actions().voiceProvider.get() && !actions().pendingVoiceProvider.get())
          startVoice();
      })));
}

void HomeFeedModel::stopObservingAppNotifications() { d->following.appNotificationObservers_.removeAll(); }

void HomeFeedModel::Private::AppNotificationObservers::removeAll() {
  if (center) {
    for (auto& token : tokens) center->removeObserver(token);
  }
  tokens.clear();
}

}  // namespace orvek

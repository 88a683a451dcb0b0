// The feed's reactions to the app leaving and regaining the foreground, to the machine waking, to the list mode
// changing and to a request to show one VM's conversations.

#include <utility>

#include "App/Conversation/VMStreamLifecycle.h"
#include "App/HomeFeed/HomeFeedLog.h"
#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Networking/SyncTiming.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "App/Shell/MainWindow.h"
#include "Platform/MainQueue.h"

namespace orvek {

void HomeFeedModel::Private::keepHandlerTask(platform::TaskHandle<void> task) {
  std::erase_if(following.handlerTasks_, [](const auto& t) { return t.isFinished(); });
  following.handlerTasks_.push_back(std::move(task));
}

void HomeFeedModel::sceneChanged(ScenePhase before, ScenePhase now) {
  d->following.handledPhase_ = now;
  routing().scenePhase.set(now);
  if (now == ScenePhase::background) {
    // The conversation-list baselines go to disk, so a relaunch from the background does not list everything anew.
    std::vector<std::shared_ptr<DrevanKitEngine>> engines;
    if (isViewingAllAccounts()) {
      for (const auto& [id, context] : loading().allAccountContexts.peek()) {
        if (context.syncEngine) engines.push_back(context.syncEngine);
      }
    }
    if (engines.empty() && d->syncEngine_) engines.push_back(d->syncEngine_);
    d->keepHandlerTask(platform::TaskHandle<void>::start([engines]() -> QCoro::Task<void> {
      for (const auto& engine : engines) {
        auto client = engine->client();
        if (!client) continue;
        try {
          co_await client->persistListBaselines();
        } catch (...) {
          platform::logCaughtFailure(homeFeedLog(), "persistListBaselines");
        }
      }
    }));
    return;
  }
  if (now != ScenePhase::active) return;
  if (before == ScenePhase::background) {
    // Back within the grace period the streams are still alive, so the refresh is a quick one.
    const bool quick = d->streamGrace_ && d->streamGrace_->hasTimer();
    if (d->streamGrace_) d->streamGrace_->cancel();
    if (d->refreshTimer_) d->refreshTimer_->begin(quick ? "foreground-quick" : "foreground");
    d->keepHandlerTask(tasks_.start([this]() -> QCoro::Task<void> {
      co_await tasks_.guard(reload());
      co_await refreshOnActivation();
    }));
  }
  presentPushedTarget();
}

void HomeFeedModel::Private::wakeResync() {
  if (refreshTimer_) refreshTimer_->begin("wake");
  keepHandlerTask(feed_.tasks_.start([this]() -> QCoro::Task<void> {
    co_await feed_.tasks_.guard(feed_.reload());
    co_await feed_.refreshOnActivation();
  }));
}

void HomeFeedModel::Private::modeChanged() { feed_.runSearchStep(); }

void HomeFeedModel::Private::handleShowVMConversations(const platform::Notification& note) {
  if (!isInActiveWindow()) return;
  const auto* vmName = note.value<std::string>("object");
  if (!vmName) return;
  showVMConversations(*vmName);
  if (env_.revealSidebar) env_.revealSidebar();
}

void HomeFeedModel::startFollowingFeedEvents() {
  stopFollowingFeedEvents();
  const auto scope = tasks_.ref();
  // Each watcher hands its reaction the value before and after every change; the first value is not a change.
  auto watch = [this, scope](auto read, auto react) {
    d->following.feedEventTracking_.push_back(
        platform::followObservedValue([scope] { return scope.isActive(); }, std::move(read), std::move(react)));
  };
  watch([this] { return d->homeMode(); },
        [this](const std::optional<HomeMode>&, const std::optional<HomeMode>&) { d->modeChanged(); });
  // A phase stored from outside (the window) runs the handler once; sceneChanged notes the phases it handled.
  d->following.handledPhase_ = routing().scenePhase.peek();
  watch([this] { return routing().scenePhase.get(); },
        [this](ScenePhase, ScenePhase now) {
          if (now != d->following.handledPhase_) sceneChanged(d->following.handledPhase_, now);
        });
}

void HomeFeedModel::stopFollowingFeedEvents() {
  for (auto& handle : d->following.feedEventTracking_) handle.cancel();
  d->following.feedEventTracking_.clear();
}

}  // namespace orvek

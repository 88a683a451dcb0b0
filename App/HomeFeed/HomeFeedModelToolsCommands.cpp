// The window commands the home feed registers with its window's command router while it is on screen, and the
// handler of a failed VM creation.

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/Services/AppServices.h"
#include "App/Shell/Windows.h"
#include "Platform/Cancellation.h"
#include "App/Shell/MainWindow.h"
#include "Platform/MainQueue.h"

namespace orvek {

namespace {

// Runs `react` one main-queue turn after any value that `read` observes changes, again after every later change,
// while the owner's scope lasts and until the handle is cancelled.
void toolsCommandsFollow(platform::ObservationHandle& handle, platform::TaskScope::Ref scope,
                         std::function<void()> read, std::function<void()> react) {
  // The armed tracking owns the re-arming step (no cycle: the step refers to itself weakly).
  auto rearm = std::make_shared<std::function<void()>>();
  *rearm = [&handle, scope, read, react, weak = std::weak_ptr(rearm)] {
    auto self = weak.lock();
    if (!self) return;
    handle = platform::trackObservation(read, [scope, react, self] {
      platform::postToMain([scope, react, self] {
        if (!scope.isActive()) return;
        react();
        (*self)();
      });
    });
  };
  (*rearm)();
}

}  // namespace

CommandRouter& HomeFeedModel::commandRouter() const {
  if (MainWindow* window = d->env_.window ? d->env_.window() : nullptr) return window->router();
  if (MainWindow* active = d->app_ && d->app_->shell.windows ? d->app_->shell.windows->active.peek() : nullptr)
    return active->router();
  if (d->app_ && d->app_->shell.commands) return *d->app_->shell.commands;
  if (!d->ownCommands_) d->ownCommands_ = std::make_unique<CommandRouter>();
  return *d->ownCommands_;
}

void HomeFeedModel::registerWindowCommands() {
  // Each action is bound to the feed's scope: a router may outlive the feed that filled it.
  auto guarded = [this](void (HomeFeedModel::*action)()) {
    return tasks_.bind([this, action] { (this->*action)(); });
  };
  commandRouter().setSlot(&CommandRouter::findInSidebar, commandOwner, guarded(&HomeFeedModel::openSearch));
  commandRouter().setSlot(&CommandRouter::newChatFallback, commandOwner, guarded(&HomeFeedModel::newChatFallback));
  commandRouter().setSlot(&CommandRouter::newVM, commandOwner, guarded(&HomeFeedModel::createVM));
  commandRouter().setSlot(&CommandRouter::quickOpen, commandOwner, guarded(&HomeFeedModel::toggleQuickOpen));
  commandRouter().setSlot(&CommandRouter::newTab, commandOwner, guarded(&HomeFeedModel::newChatCommand));
  syncNewTerminalCommand();
  trackNewTerminalCommand();
  presentCreateVMAccountPicker();
  trackCreateVMAccountPicker();
}

void HomeFeedModel::unregisterWindowCommands() {
  d->following.newTerminalTracking_.cancel();
  d->following.createVMPickerTracking_.cancel();
  for (auto field : {&CommandRouter::newChatFallback, &CommandRouter::newVM, &CommandRouter::quickOpen,
                     &CommandRouter::findInSidebar, &CommandRouter::newTab, &CommandRouter::newTerminal}) {
    commandRouter().unregister(field, commandOwner);
  }
}

void HomeFeedModel::syncNewTerminalCommand() {
  auto& router = commandRouter();
  if (currentVMName()) {
    const auto& slot = router.newTerminal.peek();
    if (slot && slot->owner == commandOwner) return;
    router.setSlot(&CommandRouter::newTerminal, commandOwner, tasks_.bind([this] { newTerminalCommand(); }));
  } else {
    router.unregister(&CommandRouter::newTerminal, commandOwner);
  }
}

void HomeFeedModel::trackNewTerminalCommand() {
  // Follows whether there is a current VM (the selected tab, else the opened target) while the feed is on screen.
  toolsCommandsFollow(
      d->following.newTerminalTracking_, tasks_.ref(),
      [this] {
        (void)d->tabs_->selectedTab();
        (void)openedVMBox.value.get();
      },
      [this] { syncNewTerminalCommand(); });
}

void HomeFeedModel::trackCreateVMAccountPicker() {
  toolsCommandsFollow(
      d->following.createVMPickerTracking_, tasks_.ref(), [this] { (void)d->workspace_->isPresenting(presentations::createVMAccountPicker); },
      [this] { presentCreateVMAccountPicker(); });
}

void HomeFeedModel::presentCreateVMAccountPicker() {
  const auto& shown = d->workspace_->presentation.peek();
  if (!shown || shown->kind != presentations::createVMAccountPicker) return;
  d->workspace_->dismiss(presentations::createVMAccountPicker);
  accountPickerMenu("Create VM in\u2026", tasks_.bind([this](const std::string& id) {
    std::erase_if(createVMAccountTasks, [](const auto& task) { return task.isFinished(); });
    createVMAccountTasks.push_back(
        tasks_.start([this, id]() -> QCoro::Task<void> { co_await showNewVMSheetForAccount(id); }));
  }));
}

void HomeFeedModel::newChatFallback() {
  const auto vm = defaultNewChatVM();
  if (!vm) {
    createVM();
    return;
  }
  OpenedVMTarget target{*vm};
  target.forceNewConversation = true;
  openTarget(target);
}

void HomeFeedModel::toggleQuickOpen() { d->workspace_->toggle(presentations::quickOpen); }

void HomeFeedModel::handleCreateVMFailure(const platform::Notification& note) {
  // Every window hears the notification; only the active one answers it, so the failure is shown once.
  if (!isInActiveWindow()) return;
  handleCreateVMFailureNotification(note);
}

}  // namespace orvek

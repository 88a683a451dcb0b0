// The window commands the home feed registers with its window's command router while it is on screen, and the
// handler of a failed VM creation.

#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Shell/Windows.h"
#include "Platform/Cancellation.h"
#include "App/Shell/MainWindow.h"
#include "Platform/MainQueue.h"

namespace orvek {

namespace {

// Runs `react` one main-queue turn after any value that `read` observes changes, again after every later change,
// while the owner lives (`alive`) and until the handle is cancelled.
void toolsCommandsFollow(platform::ObservationHandle& handle, std::weak_ptr<bool> alive, std::function<void()> read,
                         std::function<void()> react) {
  // The armed tracking owns the re-arming step (no cycle: the step refers to itself weakly).
  auto rearm = std::make_shared<std::function<void()>>();
  *rearm = [&handle, alive, read, react, weak = std::weak_ptr(rearm)] {
    auto self = weak.lock();
    if (!self) return;
    handle = platform::trackObservation(read, [alive, react, self] {
      platform::postToMain([alive, react, self] {
        if (!alive.lock()) return;
        react();
        (*self)();
      });
    });
  };
  (*rearm)();
}

}  // namespace

CommandRouter& HomeFeedModel::commandRouter() const {
  if (MainWindow* window = env_.window ? env_.window() : nullptr) return window->router();
  if (MainWindow* active = app_ && app_->windows ? app_->windows->active.peek() : nullptr) return active->router();
  if (app_ && app_->commands) return *app_->commands;
  if (!ownCommands_) ownCommands_ = std::make_unique<CommandRouter>();
  return *ownCommands_;
}

void HomeFeedModel::registerWindowCommands() {
  std::weak_ptr<bool> alive = alive_;
  // Each action checks that the feed still lives: a router may outlive the feed that filled it.
  auto guarded = [this, alive](void (HomeFeedModel::*action)()) {
    return [this, alive, action] {
      if (alive.lock()) (this->*action)();
    };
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
  newTerminalTracking_.cancel();
  createVMPickerTracking_.cancel();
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
    std::weak_ptr<bool> alive = alive_;
    router.setSlot(&CommandRouter::newTerminal, commandOwner, [this, alive] {
      if (alive.lock()) newTerminalCommand();
    });
  } else {
    router.unregister(&CommandRouter::newTerminal, commandOwner);
  }
}

void HomeFeedModel::trackNewTerminalCommand() {
  // Follows whether there is a current VM (the selected tab, else the opened target) while the feed is on screen.
  toolsCommandsFollow(
      newTerminalTracking_, alive_,
      [this] {
        (void)tabs_->selectedTab();
        (void)openedVMBox.value.get();
      },
      [this] { syncNewTerminalCommand(); });
}

void HomeFeedModel::trackCreateVMAccountPicker() {
  toolsCommandsFollow(
      createVMPickerTracking_, alive_, [this] { (void)workspace_->isPresenting(PresentationKind::createVMAccountPicker); },
      [this] { presentCreateVMAccountPicker(); });
}

void HomeFeedModel::presentCreateVMAccountPicker() {
  const auto& shown = workspace_->presentation.peek();
  if (!shown || shown->kind != PresentationKind::createVMAccountPicker) return;
  workspace_->dismiss(PresentationKind::createVMAccountPicker);
  std::weak_ptr<bool> alive = alive_;
  accountPickerMenu("Create VM in\u2026", [this, alive](const std::string& id) {
    if (!alive.lock()) return;
    std::erase_if(createVMAccountTasks, [](const auto& task) { return task.isFinished(); });
    createVMAccountTasks.push_back(platform::TaskHandle<void>::start([this, alive, id]() -> QCoro::Task<void> {
      if (!alive.lock()) co_return;
      co_await showNewVMSheetForAccount(id);
    }));
  });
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

void HomeFeedModel::toggleQuickOpen() { workspace_->toggle(PresentationKind::quickOpen); }

void HomeFeedModel::handleCreateVMFailure(const platform::Notification& note) {
  // Every window hears the notification; only the active one answers it, so the failure is shown once.
  if (!isInActiveWindow()) return;
  handleCreateVMFailureNotification(note);
}

}  // namespace orvek

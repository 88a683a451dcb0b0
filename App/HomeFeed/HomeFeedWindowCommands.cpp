#include "App/HomeFeed/HomeFeedWindowCommands.h"

#include <functional>

#include "App/Commands/MenuCommands.h"

#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/Workspace/WindowWorkspace.h"

namespace orvek {

HomeFeedWindowCommands::HomeFeedWindowCommands(HomeFeedWindowCommandsHost& feed) : feed_(feed) {}

HomeFeedWindowCommands::~HomeFeedWindowCommands() = default;

CommandRouter& HomeFeedWindowCommands::router() const {
  const auto& window = feed_.environment().window;
  if (MainWindow* hosting = window ? window() : nullptr) return hosting->router();
  const AppServices* app = feed_.appServices();
  if (MainWindow* active = app && app->shell.windows ? app->shell.windows->active.peek() : nullptr)
    return active->router();
  if (app && app->shell.commands) return *app->shell.commands;
  if (!ownCommands_) ownCommands_ = std::make_unique<CommandRouter>();
  return *ownCommands_;
}

void HomeFeedWindowCommands::registerAll() {
  // Each action is bound to the feed's scope: a router may outlive the feed that filled it.
  using Host = HomeFeedWindowCommandsHost;
  Host& feed = feed_;
  auto guarded = [&feed](void (Host::*action)()) {
    return feed.tasks().bind([&feed, action] { (feed.*action)(); });
  };
  CommandRouter& slots = router();
  slots.setSlot(commands::findInSidebar, feed.routing().commandOwner, guarded(&Host::openSearch));
  slots.setSlot(commands::newChatInWindow, feed.routing().commandOwner, guarded(&Host::newChatInWindow));
  slots.setSlot(commands::newVM, feed.routing().commandOwner, guarded(&Host::createVM));
  slots.setSlot(commands::quickOpen, feed.routing().commandOwner, guarded(&Host::toggleQuickOpen));
  slots.setSlot(commands::newTab, feed.routing().commandOwner, guarded(&Host::newChatCommand));
  syncNewTerminal();
  trackNewTerminal();
  presentCreateVMAccountPicker();
  trackCreateVMAccountPicker();
}

void HomeFeedWindowCommands::unregisterAll() {
  newTerminalTracking_.cancel();
  createVMPickerTracking_.cancel();
  for (CommandID command : {commands::newChatInWindow, commands::newVM, commands::quickOpen, commands::findInSidebar,
                            commands::newTab, commands::newTerminal}) {
    router().unregister(command, feed_.routing().commandOwner);
  }
}

void HomeFeedWindowCommands::syncNewTerminal() {
  auto& slots = router();
  if (feed_.currentVMName()) {
    const auto& slot = slots.peekSlot(commands::newTerminal);
    if (slot && slot->owner == feed_.routing().commandOwner) return;
    slots.setSlot(commands::newTerminal, feed_.routing().commandOwner,
                  feed_.tasks().bind([&feed = feed_] { feed.newTerminalCommand(); }));
  } else {
    slots.unregister(commands::newTerminal, feed_.routing().commandOwner);
  }
}

void HomeFeedWindowCommands::trackNewTerminal() {
  // Follows whether there is a current VM (the selected tab, else the opened target) while the feed is on screen.
  newTerminalTracking_ = platform::followObservation(
      [scope = feed_.tasks().ref()] { return scope.isActive(); },
      [&feed = feed_] {
        (void)feed.workspace().tabs().selectedTab();
        (void)feed.routing().openedVMBox.value.get();
      },
      [this] { syncNewTerminal(); });
}

void HomeFeedWindowCommands::trackCreateVMAccountPicker() {
  createVMPickerTracking_ = platform::followObservation(
      [scope = feed_.tasks().ref()] { return scope.isActive(); },
      [&feed = feed_] { (void)feed.workspace().isPresenting(presentations::createVMAccountPicker); },
      [this] { presentCreateVMAccountPicker(); });
}

void HomeFeedWindowCommands::presentCreateVMAccountPicker() {
  HomeFeedWindowCommandsHost& feed = feed_;
  const auto& shown = feed.workspace().presentation.peek();
  if (!shown || shown->kind != presentations::createVMAccountPicker) return;
  feed.workspace().dismiss(presentations::createVMAccountPicker);
  feed.accountPickerMenu("Create VM in\u2026", feed.tasks().bind([&feed](const std::string& id) {
    std::erase_if(feed.routing().createVMAccountTasks, [](const auto& task) { return task.isFinished(); });
    feed.routing().createVMAccountTasks.push_back(
        feed.tasks().start([&feed, id]() -> QCoro::Task<void> { co_await feed.showNewVMSheetForAccount(id); }));
  }));
}

}  // namespace orvek

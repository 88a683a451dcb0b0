/*
 * Fills a command router with the feed's window commands and answers the workspace's request for
 * the create-VM account picker. registerAll sets the fixed slots, then brings New Terminal and the
 * picker up to date and starts an observation for each, so later changes run the same two methods
 * again. Slots are set and withdrawn under the feed's owner id, and what they run is bound to the
 * feed's task scope.
 */
#include "App/HomeFeed/HomeFeedWindowCommands.h"

#include <functional>

#include "App/Commands/MenuCommands.h"

#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/Workspace/WindowWorkspace.h"

namespace orvek {

HomeFeedWindowCommands::HomeFeedWindowCommands(HomeFeedWindowCommandsHost feed) : feed_(std::move(feed)) {}

HomeFeedWindowCommands::~HomeFeedWindowCommands() = default;

CommandRouter& HomeFeedWindowCommands::router() const {
  if (MainWindow* hosting = feed_.hostingWindow ? feed_.hostingWindow() : nullptr) return hosting->router();
  const AppServices* app = feed_.app;
  if (MainWindow* active = app && app->shell.windows ? app->shell.windows->active.peek() : nullptr)
    return active->router();
  if (app && app->shell.commands) return *app->shell.commands;
  // Made on first use and then kept, so slots set through one call are still there on the next;
  // the member is mutable because this method is const.
  if (!ownCommands_) ownCommands_ = std::make_unique<CommandRouter>();
  return *ownCommands_;
}

void HomeFeedWindowCommands::registerAll() {
  // Each action is bound to the feed's scope: a router may outlive the feed that filled it.
  CommandRouter& slots = router();
  slots.setSlot(commands::findInSidebar, feed_.owner, feed_.tasks.bind(feed_.openSearch));
  slots.setSlot(commands::newChatInWindow, feed_.owner, feed_.tasks.bind(feed_.newChatInWindow));
  slots.setSlot(commands::newVM, feed_.owner, feed_.tasks.bind(feed_.createVM));
  slots.setSlot(commands::quickOpen, feed_.owner, feed_.tasks.bind(feed_.toggleQuickOpen));
  slots.setSlot(commands::newTab, feed_.owner, feed_.tasks.bind(feed_.newChat));
  syncNewTerminal();
  trackNewTerminal();
  presentCreateVMAccountPicker();
  trackCreateVMAccountPicker();
}

// The observations are cancelled first: a tab or target change arriving later would otherwise run
// syncNewTerminal and put the slot back.
void HomeFeedWindowCommands::unregisterAll() {
  newTerminalTracking_.cancel();
  createVMPickerTracking_.cancel();
  for (CommandID command : {commands::newChatInWindow, commands::newVM, commands::quickOpen, commands::findInSidebar,
                            commands::newTab, commands::newTerminal}) {
    router().unregister(command, feed_.owner);
  }
}

std::optional<std::string> HomeFeedWindowCommands::currentVMName() const {
  // A selected tab with an empty VM name doesn't end the search: with such a tab and an opened
  // target on "dev", the result is "dev".
  if (auto tab = feed_.workspace.tabs().selectedTab(); tab && !tab->vmName.empty()) return tab->vmName;
  if (const auto& opened = feed_.openedTarget.peek()) return opened->vmName;
  return std::nullopt;
}

void HomeFeedWindowCommands::syncNewTerminal() {
  auto& slots = router();
  if (currentVMName()) {
    const auto& slot = slots.peekSlot(commands::newTerminal);
    // Moving from one VM to another leaves this feed's slot as it is; a slot held by another owner
    // is taken over.
    if (slot && slot->owner == feed_.owner) return;
    slots.setSlot(commands::newTerminal, feed_.owner, feed_.tasks.bind(feed_.newTerminal));
  } else {
    slots.unregister(commands::newTerminal, feed_.owner);
  }
}

void HomeFeedWindowCommands::trackNewTerminal() {
  // Follows whether there is a current VM (the selected tab, else the opened target) while the feed is on screen.
  newTerminalTracking_ = platform::followObservation(
      [scope = feed_.tasks.ref()] { return scope.isActive(); },
      [&feed = feed_] {
        (void)feed.workspace.tabs().selectedTab();
        (void)feed.openedTarget.get();
      },
      [this] { syncNewTerminal(); });
}

void HomeFeedWindowCommands::trackCreateVMAccountPicker() {
  createVMPickerTracking_ = platform::followObservation(
      [scope = feed_.tasks.ref()] { return scope.isActive(); },
      [&feed = feed_] { (void)feed.workspace.isPresenting(presentations::createVMAccountPicker); },
      [this] { presentCreateVMAccountPicker(); });
}

void HomeFeedWindowCommands::presentCreateVMAccountPicker() {
  const auto& shown = feed_.workspace.presentation.peek();
  if (!shown || shown->kind != presentations::createVMAccountPicker) return;
  // The request is dismissed before the menu opens, so it is answered once. `shown` refers to the
  // workspace's live value and is not read after this.
  feed_.workspace.dismiss(presentations::createVMAccountPicker);
  feed_.accountPickerMenu("Create VM in\u2026", feed_.tasks.bind([this](const std::string& id) {
    // Handles of finished tasks are dropped at each pick, so the list doesn't grow with every VM
    // created.
    std::erase_if(createVMAccountTasks_, [](const auto& task) { return task.isFinished(); });
    createVMAccountTasks_.push_back(
        feed_.tasks.start([this, id]() -> QCoro::Task<void> { co_await feed_.showNewVMSheetForAccount(id); }));
  }));
}

}  // namespace orvek

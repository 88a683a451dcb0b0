// The home feed's window commands (kept by HomeFeedWindowCommands), the new-chat fallback and quick open they run,
// and the handler of a failed VM creation.

#include "App/HomeFeed/HomeFeedModelPrivate.h"

namespace orvek {

CommandRouter& HomeFeedModel::commandRouter() const { return d->commands.router(); }

bool HomeFeedModel::isSceneActive() const { return routing().scenePhase.get() == ScenePhase::active; }

void HomeFeedModel::registerWindowCommands() { d->commands.registerAll(); }

void HomeFeedModel::unregisterWindowCommands() { d->commands.unregisterAll(); }


void HomeFeedModel::Private::presentCreateVMAccountPicker() { commands.presentCreateVMAccountPicker(); }

void HomeFeedModel::newChatInWindow() {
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

void HomeFeedModel::onCreateVMDidFail(const platform::Notification& note) {
  // Every window hears the notification; only the active one answers it, so the failure is shown once.
  if (!d->isInActiveWindow()) return;
  const auto* hostname = note.value<std::string>("hostname");
  const auto* message = note.value<std::string>("message");
  if (!hostname || !message) return;
  showCreateVMFailure(*hostname, *message);
}

}  // namespace orvek

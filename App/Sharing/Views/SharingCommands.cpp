#include "App/Sharing/Views/SharingCommands.h"

#include <cstdio>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>

#include "App/Account/Push.h"
#include "App/Services/AppServices.h"
#include "App/Sharing/DrevanShortcuts.h"
#include "App/Sharing/ShareUploadManager.h"
#include "App/Sharing/Views/AskDrevanSheet.h"
#include "App/Sharing/Views/ShareSheet.h"
#include "App/Voice/VoiceSettings.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

std::optional<std::vector<InstanceMessage>> instanceMessagesFromArguments(const QStringList& arguments,
                                                                          std::string* error) {
  std::vector<InstanceMessage> messages;
  std::string problem;
  if (auto ask = AskDrevanRequest::fromArguments(arguments, &problem)) {
    messages.push_back({InstanceMessage::askDrevan, ask->encode()});
  } else if (!problem.empty()) {
    if (error) *error = problem;
    return std::nullopt;
  }
  if (arguments.contains(QStringLiteral("--voice-mode"))) messages.push_back({InstanceMessage::voiceMode, {}});
  return messages;
}

void handleInstanceMessage(AppServices& services, const InstanceMessage& message,
                           const std::function<QWidget*()>& parentWindow) {
  if (!InstanceMessage::isKnownKind(message.kind) || message.payload.size() > InstanceMessage::maxPayloadBytes) {
    platform::Logger("Shortcuts").error("Ignoring a handed-over message of an unknown kind or too long");
    return;
  }
  if (message.kind == InstanceMessage::sharePass) {
    if (services.sharing.shareUploads) services.sharing.shareUploads->startReschedule();
    return;
  }
  if (message.kind == InstanceMessage::voiceMode) {
    StartVoiceModeIntent(services.notifications()).perform();
    return;
  }
  if (message.kind != InstanceMessage::askDrevan) return;
  const auto request = AskDrevanRequest::decode(message.payload);
  if (!request) {
    platform::Logger("Shortcuts").error("Ignoring an Ask Drevan request that does not decode");
    return;
  }
  auto support = std::make_shared<const DrevanShortcutSupport>(
      DrevanShortcutSupport::Services{.urlSession = services.platform.urlSession()});
  PushRouter* router = services.push.pushRouter;
  auto intent = std::make_shared<const StartDrevanConversationIntent>(
      *support, services.defaults(), [router](const PushRequest& open) {
        if (router) router->open(open);
      });
  auto* sheet = new AskDrevanSheet(support, intent, *request, request->vm && request->prompt,
                                   parentWindow ? parentWindow() : nullptr);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

namespace {

// The VMs that can take shares, read on an executor of their own (as the app reads its accounts) while the main
// thread's event loop turns: the keychain read blocks.
ShareComposer::Offer loadShareOffer(const ShareComposer& composer) {
  std::optional<ShareComposer::Offer> offer;
  QEventLoop loop;
  platform::SerialExecutor keychain("share-keychain");
  keychain.dispatch([&composer, &offer, &loop] {
    ShareComposer::Offer found;
    try {
      found = composer.offer();
    } catch (const std::exception&) {
      platform::logCaughtFailure(platform::Logger("Sharing"), "reading the accounts for the share sheet");
    }
    QMetaObject::invokeMethod(
        &loop,
        [&offer, &loop, found = std::move(found)]() mutable {
          offer = std::move(found);
          loop.quit();
        },
        Qt::QueuedConnection);
  });
  while (!offer) loop.exec();
  return std::move(*offer);
}

}  // namespace

int runShareCommand(const ShareCommandArguments& arguments, SingleInstance& instance,
                    ShareCommandEnvironment environment) {
  ShareComposer composer(std::move(environment.loadAccounts));
  bool queued = false;
  ShareComposer::Offer offer = loadShareOffer(composer);
  if (offer.problem) std::fprintf(stderr, "orvek: %s\n", offer.problem->c_str());
  ShareSheet sheet(composer, arguments, std::move(offer), [&](const PendingShareItem&) { queued = true; });
  sheet.exec();
  if (!queued) return 0;
  if (instance.handOff({InstanceMessage{InstanceMessage::sharePass, {}}})) return 0;
  // No app runs: the app's launch pass delivers the share.
  const bool started = environment.startApp ? environment.startApp()
                                            : QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
  if (!started) {
    std::fprintf(stderr, "orvek: the share is queued; open Orvek to send it\n");
    return 1;
  }
  return 0;
}

}  // namespace orvek

#include "App/Sharing/Views/SharingCommands.h"

#include <cstdio>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>

#include "App/Account/Push.h"
#include "App/Services/AppServices.h"
#include "App/Sharing/DrevanShortcuts.h"
#include "App/Sharing/ShareUploadManager.h"
#include "App/Sharing/Views/AskDrevanSheet.h"
#include "App/Sharing/Views/ShareSheet.h"
#include "App/Voice/VoiceSettings.h"
#include "Platform/Logging.h"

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
  if (message.kind == InstanceMessage::sharePass) {
    if (services.shareUploads) services.shareUploads->startReschedule();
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
  auto support = std::make_shared<const DrevanShortcutSupport>();
  PushRouter* router = services.pushRouter;
  auto intent = std::make_shared<const StartDrevanConversationIntent>(
      *support, services.defaults(), [router](const PushRequest& open) {
        if (router) router->open(open);
      });
  auto* sheet = new AskDrevanSheet(support, intent, *request, request->vm && request->prompt,
                                   parentWindow ? parentWindow() : nullptr);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

int runShareCommand(const ShareCommandArguments& arguments, SingleInstance& instance) {
  ShareComposer composer;
  bool queued = false;
  ShareSheet sheet(composer, arguments, [&](const PendingShareItem&) { queued = true; });
  sheet.exec();
  if (!queued) return 0;
  if (instance.handOff({InstanceMessage{InstanceMessage::sharePass, {}}})) return 0;
  // No app runs: the app's launch pass delivers the share.
  if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {})) {
    std::fprintf(stderr, "orvek: the share is queued; open Orvek to send it\n");
    return 1;
  }
  return 0;
}

}  // namespace orvek

/*
 * Fills the shared voice services and registers the voice debug sheet. The services object is
 * created on the first call and kept on later ones, which only refresh its hooks and links. The
 * sheet factory looks the services up when a sheet is opened.
 */
#include "App/VoiceMode/VoiceModeInstall.h"

#include <QtCore/QUrl>

#include "App/Services/AppServices.h"
#include "App/Look/PulsingDot.h"
#include "App/VoiceMode/VoiceDebugView.h"
#include "App/VoiceMode/VoiceModeModel.h"
#include "App/Workspace/Presentation.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

// The service's site at "/docs/privacy-notice".
QUrl privacyNoticeOf(const std::string& serviceBaseURL) {
  // Just scheme, host and port survive from the base: one with port 8443 and path /v1 keeps the
  // port and loses the path. QUrl reports -1 when no port is given.
  const QUrl base(QString::fromStdString(serviceBaseURL.empty() ? SharedAppConfiguration::serviceBaseURL()
                                                                : serviceBaseURL));
  QUrl url;
  url.setScheme(base.scheme().isEmpty() ? QStringLiteral("https") : base.scheme());
  url.setHost(base.host());
  if (base.port() != -1) url.setPort(base.port());
  url.setPath(QStringLiteral("/docs/privacy-notice"));
  return url;
}

}  // namespace

void installVoiceMode(const platform::AppContext& platform, VoiceServices& voice, const WebContentServices& web,
                      const std::string& serviceBaseURL, WorkspaceRegistry& registry) {
  if (!voice.voiceMode) {
    voice.voiceMode = std::make_shared<VoiceModeServices>(platform.standardDefaults(), platform.notificationCenter(),
                                                          platform.scheduler());
  }
  voice.voiceMode->appContextNotes = web.appContextNotes;
  voice.voiceMode->urlSession = platform.urlSession();
  voice.voiceMode->reduceMotion = reduceMotionRequested;
  // The desktop's sound settings, where the input device is chosen and unmuted (a fixed program, no arguments from
  // outside).
  voice.voiceMode->openMicrophoneSettings = [] {
    platform::Desktop& desktop = platform::Desktop::current();
    const platform::HandOver settings = desktop.start("gnome-control-center", {"sound"});
    // The first program that starts ends the search. When both are refused, the two reasons are
    // joined into a single explanation.
    if (settings) return;
    const platform::HandOver mixer = desktop.start("pavucontrol", {"--tab=4"});
    if (!mixer) {
      platform::explainRefusal("the sound settings", platform::HandOver::refused(settings.why + " " + mixer.why));
    }
  };
  voice.voiceMode->privacyNotice = privacyNoticeOf(serviceBaseURL);
  WorkspaceRegistry::SheetFactory factory;
  // Holds `voice` by reference, so it must outlive the registered factory. With no services set,
  // no sheet is made.
  factory.make = [&voice](WindowWorkspace&, const Presentation&, QWidget* parent) -> QDialog* {
    if (!voice.voiceMode) return nullptr;
    auto* view = new VoiceDebugView(*voice.voiceMode, parent);
    view->setObjectName(presentedSheetObjectName(presentations::voiceDebug));
    return view;
  };
  registry.registerSheet(presentations::voiceDebug, std::move(factory));
}

}  // namespace orvek

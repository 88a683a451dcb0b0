#pragma once

// The voice screen's state and its session lifecycle, without widgets: the microphone permission, the consent to
// stream audio, the credential, the audio engine, the event bridge and the realtime provider of each session, the
// mirrored status, transcript and hint, the assistant's end-call and restart requests, the falling chime on close or
// on a mid-session error, and one usage report per session. Main thread only.
//
//   VoiceModeModel model(services, VoiceProviderKind::openai, context, dismiss);
//   model.appeared();            // bootstrap: microphone, consent, credential, engine, provider
//   model.close();               // the close button: stop with the chime, then dismiss
//   model.disappeared();         // the sheet went away: stop without a chime

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QUrl>

#include "App/Voice/AudioIO.h"
#include "App/Voice/VoiceDebugLog.h"
#include "App/VoiceMode/OpenAIRealtimeProvider.h"
#include "App/VoiceMode/VoiceFade.h"
#include "App/VoiceMode/VoiceProvider.h"
#include "App/VoiceTools/VoiceEventBridge.h"
#include "App/VoiceTools/VoiceEventBus.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QWidget;

namespace platform {
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace orvek {

class McpAppContextCenter;

// What every voice screen of the app shares: the voice debug log with its session recorder, the settings, and the
// layers that stand for the platform (microphone permission, audio engine, the desktop's settings).
struct VoiceModeServices {
  static constexpr const char* consentKey = "voice.openai.consentGranted";
  // The realtime service's base address (wss, or ws to this machine); absent: the provider's public host.
  static constexpr const char* endpointKey = "voice.openai.realtimeBaseURL";
  static constexpr const char* micRefusedMessage =
      "Microphone access is off. Turn it on in Settings to use voice mode.";

  // Each must outlive the services.
  VoiceModeServices(platform::UserDefaults& defaults, platform::NotificationCenter& notifications,
                    platform::Scheduler& scheduler);
  VoiceModeServices(const VoiceModeServices&) = delete;
  VoiceModeServices& operator=(const VoiceModeServices&) = delete;

  VoiceDebugLog log;
  VoiceSessionRecorder recorder{log};
  platform::UserDefaults& defaults;
  platform::NotificationCenter& notifications;
  // The clock and timers of every voice screen and session.
  platform::Scheduler& scheduler;
  McpAppContextCenter* appContextNotes = nullptr;
  // The session documentation pages are fetched through (the app's, without any credential); none: the voice tools
  // answer that the documentation cannot be reached.
  std::shared_ptr<platform::UrlSession> urlSession;
  // The desktop has no per-application microphone permission: granted unless a test puts a refusing layer here.
  std::function<QCoro::Task<bool>()> requestMicrophone;
  // "granted", "denied", "undetermined" (the debug window's row).
  std::function<std::string()> microphonePermission;
  // The audio engine of a session; absent when it cannot be built.
  std::function<std::shared_ptr<AudioIO>()> makeAudio;
  // The provider of a session from its credential; default: OpenAIRealtimeProvider over `sessionServices()`.
  std::function<std::shared_ptr<VoiceProvider>(const std::string& apiKey)> makeProvider;
  // Whether the desktop asks for reduced motion (the screen's fades then jump); none: never.
  std::function<bool()> reduceMotion;
  // Opens the desktop's sound settings (the "Open Settings" button).
  std::function<void()> openMicrophoneSettings;
  // The service's privacy notice.
  QUrl privacyNotice;
  // Where the debug window's "Save as…" writes (the suggested file name given); empty: not saved. Default: the
  // desktop's save dialog.
  std::function<std::string(QWidget* parent, const std::string& suggestedName)> chooseExportPath;
  // The store-save notification bypass of a running session (the app's save dispatcher); none: no bypass.
  std::function<void(bool)> setSaveBypass;
  // Work that outlives a screen: the usage report.
  platform::TaskScope tasks;

  RealtimeSessionServices sessionServices();
  QUrl realtimeEndpoint() const;
};

class VoiceModeModel {
 public:
  static constexpr double disconnectCueWait = 0.8;

  VoiceModeModel(VoiceModeServices& services, VoiceProviderKind kind, VoiceContext context,
                 std::function<void()> dismiss);
  ~VoiceModeModel();
  VoiceModeModel(const VoiceModeModel&) = delete;
  VoiceModeModel& operator=(const VoiceModeModel&) = delete;

  platform::Observed<VoiceStatus> status;
  platform::Observed<std::string> transcript;
  // Takes the provider's whole transcript so far (its transcript callback): what continues the held one is appended.
  void takeTranscript(const std::string& whole);
  platform::Observed<std::optional<std::string>> hint;
  platform::Observed<bool> needsConsent;
  platform::Observed<bool> micGranted;

  // Whether the consent overlay is up; whether "Open Settings" shows.
  bool showsConsent() const { return needsConsent.get() && micGranted.get(); }
  bool offersMicrophoneSettings() const;
  // Whether the hint is shown: present and not empty.
  bool showsHint() const;

  // The hint and the consent overlay enter and leave with a fade (at once with reduce motion on).
  VoiceFade hintFade;
  VoiceFade consentFade;
  // Points the two fades at the hint and the overlay as they are now; the screen calls it inside observation
  // tracking whenever either changes.
  void syncTransitions();

  void appeared();
  void disappeared();
  void grantConsent();
  void cancelConsent();
  void close();
  void openMicrophoneSettings();

  // The assistant's two requests (the session's context carries them).
  void endCall();
  void restart();

  const std::shared_ptr<VoiceEventBus>& eventBus() const { return eventBus_; }
  bool hasSession() const { return provider_ != nullptr; }
  std::uint64_t disconnectCueToken() const { return cue_->token; }
  bool disconnectCuePending() const { return cue_->audio != nullptr; }

 private:
  QCoro::Task<void> bootstrap(std::uint64_t generation);
  QCoro::Task<void> mintAndStart(std::uint64_t generation);
  QCoro::Task<void> start(std::uint64_t generation);
  void stop(bool playCue);
  void playDisconnectCueThenStop(std::shared_ptr<AudioIO> engine);
  void setStatus(VoiceStatus value);
  void handleStatusChange(const VoiceStatus& value);
  void log(std::string_view text, VoiceDebugLog::Level level = VoiceDebugLog::Level::info);
  void runMintAndStart();

  VoiceModeServices& services_;
  VoiceProviderKind kind_;
  VoiceContext context_;
  std::function<void()> dismiss_;
  std::string apiKey_;
  std::shared_ptr<VoiceProvider> provider_;
  std::shared_ptr<AudioIO> audio_;
  std::shared_ptr<AudioIO> startingAudio_;  // an engine still starting, stopped if the session goes first
  std::optional<double> sessionStart_;      // on the scheduler's continuous clock, seconds
  std::optional<std::string> grantRef_;
  std::shared_ptr<VoiceEventBus> eventBus_;
  std::unique_ptr<VoiceEventBridge> eventBridge_;
  // The engine playing the disconnect cue and the cue's generation; shared with the cue's timer, which outlives
  // the screen.
  struct CueState {
    std::uint64_t token = 0;
    std::shared_ptr<AudioIO> audio;
  };
  std::shared_ptr<CueState> cue_ = std::make_shared<CueState>();
  // Bumped by every stop: a start that wakes up under another generation abandons what it made.
  std::uint64_t generation_ = 0;
  platform::TaskScope tasks_;
};

}  // namespace orvek

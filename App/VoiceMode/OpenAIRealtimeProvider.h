#pragma once

// The realtime speech session with OpenAI's "gpt-realtime-2" over one WebSocket: it configures the session (the
// instructions, voice, speed, transcription and the assistant's tools), streams the microphone, plays the model's
// speech, keeps the assistant's transcript, runs the model's tool calls, reconnects once after a drop of a confirmed
// socket, and ends the call when the model asks to. Main thread only, except the microphone frames, which are built
// on the audio engine's executor and go straight to the serialized sender.
//
//   auto provider = OpenAIRealtimeProvider::make(credential.token, services);
//   provider->statusChanged = ...;
//   co_await provider->start(context, audio);
//   provider->stop();

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QUrl>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "App/Voice/AudioIO.h"
#include "App/Voice/VoiceDebugLog.h"
#include "App/VoiceMode/RealtimeEvents.h"
#include "App/VoiceMode/RealtimeWebSocketSender.h"
#include "App/VoiceMode/VoiceProvider.h"
#include "App/VoiceTools/VoiceToolRegistry.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

// What the session needs of the assistant's tools (the tool registry in the app).
class VoiceSessionTools {
 public:
  virtual ~VoiceSessionTools() = default;
  virtual std::vector<std::string> activeToolNames() const = 0;
  virtual boost::json::array toolsJSON() const = 0;
  // Never fails: errors come back as an object with "error".
  virtual QCoro::Task<std::string> call(std::string name, boost::json::object arguments) = 0;
  virtual void setOnToolsChanged(std::function<void()> handler) = 0;
  virtual void setOnSpeedChanged(std::function<void(double)> handler) = 0;
};

// The registry of the session's context as the session's tools.
std::shared_ptr<VoiceSessionTools> registryTools(std::shared_ptr<VoiceToolRegistry> registry);

struct RealtimeSessionServices {
  static constexpr const char* defaultEndpoint = "wss://api.openai.com";

  VoiceDebugLog* log = nullptr;
  VoiceSessionRecorder* recorder = nullptr;
  platform::UserDefaults* defaults = nullptr;  // voice, speed and "voice.firstUse.completed"
  // The clock of the session's timers (the end-call fallback); required, and must outlive the provider.
  platform::Scheduler* scheduler = nullptr;
  // The realtime service's base address: wss, or ws to a loopback host (the credential goes nowhere else).
  QUrl endpoint = QUrl(QString::fromLatin1(defaultEndpoint));
  // The session's tools from its context (whose onEndCall is the session's own end-call request); none: the tool
  // registry over `toolServices`.
  std::function<std::shared_ptr<VoiceSessionTools>(VoiceContext)> makeTools;
  VoiceToolRegistry::Services toolServices;
  // The store-save notification bypass while the session runs (the app's save dispatcher); none: no bypass.
  std::function<void(bool)> setSaveBypass;
};

class OpenAIRealtimeProvider : public VoiceProvider, public std::enable_shared_from_this<OpenAIRealtimeProvider> {
 public:
  static constexpr const char* model = "gpt-realtime-2";
  static constexpr const char* providerTag = "openai";
  static constexpr const char* firstUseKey = "voice.firstUse.completed";
  static constexpr const char* stillWorkingHint = "Still working on it…";
  static constexpr double endCallFallbackSeconds = 3.0;
  // The most one server frame may hold, and the most speech one audio delta may carry: the service streams speech
  // in pieces of a fraction of a second, so anything near these is not speech to play.
  static constexpr std::size_t maxServerFrameBytes = 4 * 1024 * 1024;
  static constexpr double maxDeltaSeconds = 30.0;

  struct PendingCall {
    std::string name;
    std::string callID;
    std::optional<std::string> responseID;
    std::string arguments;
  };
  struct ResponseToolState {
    int outstanding = 0;
    bool doneSeen = false;
  };

  static std::shared_ptr<OpenAIRealtimeProvider> make(std::string apiKey, RealtimeSessionServices services);
  ~OpenAIRealtimeProvider() override;

  QCoro::Task<void> start(VoiceContext context, std::shared_ptr<AudioIO> audio) override;
  void stop() override;
  std::shared_ptr<AudioIO> audio() const override { return audio_.lock(); }

  // The upgrade request of the socket ("/v1/realtime?model=gpt-realtime-2" on the endpoint); none when the
  // endpoint is not wss or loopback ws.
  std::optional<platform::UrlRequest> connectionRequest() const;
  // The "audio.input" object of the session configuration.
  static boost::json::object inputAudioConfig(const std::string& promptHint);
  // The greeting and the first-use tour of the opening turn.
  static const std::string& greetingText();
  static const std::string& firstUseTourText();

  // Client events; also used by the tests.
  void sendJSON(const boost::json::object& event);
  void handleServerText(std::string_view text);
  void requestEndCall();

  const std::string& transcript() const { return transcript_; }
  bool isStopped() const { return stopped_; }
  const std::map<std::string, ResponseToolState>& responseToolState() const { return responseToolState_; }
  // The microphone frame of one chunk queued on the sender (the audio engine's executor runs this).
  static void appendAudio(const std::vector<std::uint8_t>& chunk, RealtimeWebSocketSender& sender);

 private:
  class SocketDelegate;
  OpenAIRealtimeProvider(std::string apiKey, RealtimeSessionServices services);

  void connect();
  void armReceive();
  void handleReceive(platform::WebSocketTask::ReceiveResult result, platform::WebSocketTask* task);
  void handleClose(int code, platform::WebSocketTask* task);
  void reconnectOnce();
  void speedChanged(double speed);
  void toolsChanged();
  void sendSessionUpdate();
  void attachMicrophone();
  void handleServerEvent(const RealtimeServerEvent& event);
  void sessionUpdated(const RealtimeServerEvent& event);
  void responseDone(const RealtimeServerEvent& event);
  void toolCallDone(const RealtimeServerEvent& event);
  QCoro::Task<void> runToolCall(PendingCall call, std::string arguments);
  void finishEndCall();
  void endCallTeardown();
  void reportStatus(const VoiceStatus& status);
  void reportHint(const std::optional<std::string>& hint);
  void endLine();
  void log(std::string_view text, VoiceDebugLog::Level level = VoiceDebugLog::Level::info);
  void runOnEndCall();

  std::string apiKey_;
  RealtimeSessionServices services_;
  std::shared_ptr<RealtimeWebSocketSender> sender_;
  std::shared_ptr<platform::UrlSession> session_;
  std::shared_ptr<platform::WebSocketTask> task_;
  std::weak_ptr<AudioIO> audio_;
  std::string transcript_;
  bool stopped_ = false;
  bool sessionReady_ = false;
  bool greetingSent_ = false;
  bool endCallPending_ = false;
  bool endCallActive_ = false;
  // Whether the response under way has carried speech (reset at each response.done).
  bool responseSpoke_ = false;
  bool attemptedReconnect_ = false;
  bool bypassOn_ = false;
  int toolCallsSinceSpeech_ = 0;
  bool hintShown_ = false;
  std::function<void()> onEndCall_;
  std::shared_ptr<VoiceSessionTools> tools_;
  boost::json::object sessionPayload_;
  std::map<std::string, PendingCall> pendingCalls_;
  std::map<std::string, ResponseToolState> responseToolState_;
  platform::ScopedTimer endCallFallback_;
  // While the end of a call waits for a goodbye in a response of its own: the end without one.
  platform::ScopedTimer goodbyeFallback_;
  std::optional<platform::TaskScope> endCallWait_;  // the pending end-call teardown's
  platform::TaskScope tasks_;
};

}  // namespace orvek

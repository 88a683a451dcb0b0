/*
 * Drives one realtime voice call as a state machine fed by socket events. start() stores the whole
 * session configuration in sessionPayload_, opens the socket and sends it; a received frame is
 * posted to the main thread, decoded, and dispatched by handleServerEvent() to playback,
 * transcript, tool calls or the end-call steps. Callbacks that may outlive the provider hold weak
 * pointers, and socket callbacks also carry their task pointer, so an event from a replaced socket
 * can be told apart. The session.updated reply, not the open socket, marks the session ready and
 * releases the greeting. stop() sets stopped_ first, which makes late socket and tool results
 * return early.
 */
#include "App/VoiceMode/OpenAIRealtimeProvider.h"
#include "Platform/Json.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <stdexcept>

#include <QtCore/QByteArray>

#include <boost/json/parse.hpp>

#include "App/Voice/VoiceSettings.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

using Level = VoiceDebugLog::Level;

// Adapts the shared registry to the interface the session uses. Both setters write straight into
// the registry's single handler slot, so a later call replaces the handler set before it.
class RegistryTools final : public VoiceSessionTools {
 public:
  explicit RegistryTools(std::shared_ptr<VoiceToolRegistry> registry) : registry_(std::move(registry)) {}
  std::vector<std::string> activeToolNames() const override {
    std::vector<std::string> names;
    for (const auto* tool : registry_->activeTools()) names.push_back(tool->name);
    return names;
  }
  boost::json::array toolsJSON() const override { return registry_->toolsJSON(); }
  QCoro::Task<std::string> call(std::string name, boost::json::object arguments) override {
    return registry_->call(std::move(name), std::move(arguments));
  }
  void setOnToolsChanged(std::function<void()> handler) override { registry_->onToolsChanged = std::move(handler); }
  void setOnSpeedChanged(std::function<void(double)> handler) override {
    registry_->onSpeedChanged = std::move(handler);
  }

 private:
  std::shared_ptr<VoiceToolRegistry> registry_;
};

// A host on this machine: "localhost" or a loopback address (platform::isLoopbackAddress).
bool isLoopbackHost(const QString& host) {
  return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || platform::isLoopbackAddress(host);
}

// Takes the names by value, so sorting leaves the caller's order alone. The names "b" and "a" give
// "a,b"; an empty list gives an empty string.
std::string joinedSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ",";
    out += names[i];
  }
  return out;
}

// Gives a pointer into the given object, good only while that object is neither changed nor
// destroyed. A missing key and a value of another type both give null, which the two helpers below
// accept, so lookups can be chained without checks.
const boost::json::object* objectAt(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

std::string textOrQuestion(const boost::json::object* o, std::string_view key) {
  if (!o) return "?";
  const auto* v = o->if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string("?");
}

// JSON numbers may be held as double, signed or unsigned, so each kind is tested; a null object, a
// missing key or a non-number gives "-".
std::string numberOrDash(const boost::json::object* o, std::string_view key) {
  if (!o) return "-";
  const auto* v = o->if_contains(key);
  if (!v) return "-";
  if (v->is_double()) return decimalNumber(v->get_double());
  if (v->is_int64()) return std::to_string(v->get_int64());
  if (v->is_uint64()) return std::to_string(v->get_uint64());
  return "-";
}

}  // namespace

std::shared_ptr<VoiceSessionTools> registryTools(std::shared_ptr<VoiceToolRegistry> registry) {
  return std::make_shared<RegistryTools>(std::move(registry));
}

// Socket events on the main thread (the task's executor), handed to the provider while it lives.
class OpenAIRealtimeProvider::SocketDelegate final : public platform::WebSocketTaskDelegate {
 public:
  explicit SocketDelegate(std::weak_ptr<OpenAIRealtimeProvider> provider) : provider_(std::move(provider)) {}
  // The task is created with its delegate, so its pointer can be filled in only afterwards.
  // connect() does this before resume(), so that a close carries the pointer handleClose()
  // compares.
  void bind(platform::WebSocketTask* task) { task_ = task; }
  void didClose(int closeCode, const QByteArray& reason) override {
    std::string reasonText = reason.toStdString();
    // The peer chooses the reason bytes; text that is not valid UTF-8 is left out of the log line,
    // while the close itself is still handled.
    if (!platform::isValidUtf8(reasonText)) reasonText.clear();
    auto weak = provider_;
    auto* task = task_;
    // Logging is posted separately and first, so a close is logged even when handleClose() then
    // ignores it because the socket was replaced.
    platform::postToMain([weak, closeCode, reasonText] {
      if (auto self = weak.lock()) {
        self->log("WS closed: code=" + std::to_string(closeCode) + " reason=" + reasonText, Level::warn);
      }
    });
    platform::postToMain([weak, closeCode, task] {
      if (auto self = weak.lock()) self->handleClose(closeCode, task);
    });
  }

 private:
  std::weak_ptr<OpenAIRealtimeProvider> provider_;
  platform::WebSocketTask* task_ = nullptr;
};

std::shared_ptr<OpenAIRealtimeProvider> OpenAIRealtimeProvider::make(std::string apiKey,
                                                                     RealtimeSessionServices services) {
  // The constructor is private, which rules out std::make_shared. The object must be owned by a
  // shared_ptr, because weak_from_this() and shared_from_this() are used throughout the session.
  return std::shared_ptr<OpenAIRealtimeProvider>(new OpenAIRealtimeProvider(std::move(apiKey), std::move(services)));
}

OpenAIRealtimeProvider::OpenAIRealtimeProvider(std::string apiKey, RealtimeSessionServices services)
    : apiKey_(std::move(apiKey)), services_(std::move(services)) {
  // The end-call timers use the scheduler without a null check, so a missing one is refused here
  // and not in the middle of a hang-up.
  if (!services_.scheduler) throw std::invalid_argument("OpenAIRealtimeProvider: no scheduler");
  auto* debugLog = services_.log;
  // The sender's callback captures the log pointer and not the provider, so a late send failure
  // does not touch a provider that is gone. The log must therefore outlive the sender.
  sender_ = std::make_shared<RealtimeWebSocketSender>([debugLog](std::string line) {
    if (debugLog) debugLog->log(providerTag, line, Level::warn);
  });
  session_ = platform::UrlSession::create(platform::UrlSessionConfiguration::defaultConfiguration());
}

OpenAIRealtimeProvider::~OpenAIRealtimeProvider() {
  // stopped_ starts out false, so a provider that was never started also goes through stop() here,
  // and a status handler that is still set receives idle during destruction.
  if (!stopped_) stop();
}

void OpenAIRealtimeProvider::log(std::string_view text, Level level) {
  if (services_.log) services_.log->log(providerTag, text, level);
}

// The handler runs synchronously and may call stop(), so callers must expect task_ and session_ to
// be gone when this returns.
void OpenAIRealtimeProvider::reportStatus(const VoiceStatus& status) {
  if (statusChanged) statusChanged(status);
}

void OpenAIRealtimeProvider::reportHint(const std::optional<std::string>& hint) {
  if (hintChanged) hintChanged(hint);
}

std::optional<platform::UrlRequest> OpenAIRealtimeProvider::connectionRequest() const {
  QUrl url = services_.endpoint;
  const auto scheme = url.scheme().toLower();
  if (url.host().isEmpty()) return std::nullopt;
  // The request carries the API key in a header, so unencrypted ws is accepted only when the
  // traffic stays on this machine. The scheme was lowered above, so "WSS" passes too.
  if (scheme != QStringLiteral("wss") && !(scheme == QStringLiteral("ws") && isLoopbackHost(url.host()))) {
    return std::nullopt;
  }
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  // Trailing slashes were removed first, so a base path of "/proxy//" becomes "/proxy/v1/realtime"
  // and an empty one "/v1/realtime". A query or fragment on the endpoint is replaced, not merged.
  url.setPath(path + QStringLiteral("/v1/realtime"));
  url.setQuery(QStringLiteral("model=") + QString::fromLatin1(model));
  url.setFragment(QString());
  platform::UrlRequest request(url, platform::UrlCachePolicy::useProtocolCachePolicy, 60.0);
  request.setHeader("Authorization", "Bearer " + apiKey_);
  return request;
}

// With create_response on, the server starts the reply itself when the user's turn ends. That is
// why the provider sends response.create only for the greeting and after tool outputs, not after
// user speech.
boost::json::object OpenAIRealtimeProvider::inputAudioConfig(const std::string& promptHint) {
  return boost::json::object{
      {"format", boost::json::object{{"type", "audio/pcm"}, {"rate", 24000}}},
      {"noise_reduction", boost::json::object{{"type", "near_field"}}},
      {"transcription", boost::json::object{{"model", "gpt-4o-mini-transcribe"}, {"prompt", promptHint}}},
      {"turn_detection", boost::json::object{{"type", "semantic_vad"},
                                             {"eagerness", "medium"},
                                             {"create_response", true},
                                             {"interrupt_response", true}}},
  };
}

const std::string& OpenAIRealtimeProvider::greetingText() {
  static const std::string text =
      "Say exactly: \"Orvek, at your service.\" Pronounced OR-vek. Nothing before it, nothing after it. Then stop "
      "and wait for the user.";
  return text;
}

const std::string& OpenAIRealtimeProvider::firstUseTourText() {
  static const std::string text =
      "This is the user's first time in Orvek voice mode. Give them a brief, friendly tour — about 25–35 seconds of "
      "speech total. Cover:\n"
      "1. Who you are: Orvek's hands-free voice assistant for checking on their coding agents (Drevan), starting new "
      "work and triaging what needs their attention. Mention that it works best with headphones.\n"
      "2. What you do well: list their VMs, summarise what is waiting for them, read recent agent messages aloud, "
      "start a new Drevan conversation by dictation, and create VMs.\n"
      "3. A couple of example requests they can simply say, such as \"what needs my attention?\" or \"start a "
      "conversation on my web VM\".\n"
      "4. End by inviting them to try something — ask what they would like to do — then stop and wait.\n"
      "Keep it warm but terse. Don't enumerate every capability; don't read this list back verbatim. After this turn, "
      "default to the normal terse style described in your system prompt.";
  return text;
}

void OpenAIRealtimeProvider::sendJSON(const boost::json::object& event) {
  auto text = encodeClientEvent(event);
  // An event that cannot be encoded is dropped without an error to the caller. The label taken
  // from "type" goes along with the text to the sender.
  if (!text) return;
  std::string label = "?";
  if (const auto* type = event.if_contains("type"); type && type->is_string()) label = std::string(type->get_string());
  sender_->send(std::move(*text), std::move(label));
}

// Static because it runs on the audio engine's executor: it must not reach provider state, which
// belongs to the main thread.
void OpenAIRealtimeProvider::appendAudio(const std::vector<std::uint8_t>& chunk, RealtimeWebSocketSender& sender) {
  sender.send(audioAppendFrame(chunk.data(), chunk.size()), "input_audio_buffer.append");
}

void OpenAIRealtimeProvider::attachMicrophone() {
  auto audio = audio_.lock();
  if (!audio) return;
  // The callback holds the sender weakly and not the provider, so the audio engine keeps neither
  // alive and frames need no hop to the main thread. The same sender object serves the socket
  // after a reconnect.
  std::weak_ptr<RealtimeWebSocketSender> sender = sender_;
  audio->setOnMicAudio([sender](std::vector<std::uint8_t> chunk) {
    if (auto s = sender.lock()) appendAudio(chunk, *s);
  });
}

QCoro::Task<void> OpenAIRealtimeProvider::start(VoiceContext context, std::shared_ptr<AudioIO> audio) {
  // Held weakly, so the caller must keep the audio object alive for the call. Once it is gone,
  // playback, cues and microphone setup are skipped and an end of call does not wait for sound.
  audio_ = audio;
  onEndCall_ = context.onEndCall;
  VoiceContext toolContext = context;
  std::weak_ptr<OpenAIRealtimeProvider> weak = weak_from_this();
  // The tools get a replacement end-call handler, so a hang-up asked for by the model first goes
  // through requestEndCall() and the goodbye. The context's own handler, kept in onEndCall_, runs
  // at the very end.
  toolContext.onEndCall = [weak] {
    if (auto self = weak.lock()) self->requestEndCall();
  };
  if (services_.makeTools) {
    tools_ = services_.makeTools(toolContext);
  } else {
    tools_ = registryTools(VoiceToolRegistry::make(toolContext, services_.toolServices));
  }
  // These flags describe one session. attemptedReconnect_ is cleared nowhere else, so a session
  // gets a single reconnect however long it runs.
  stopped_ = false;
  sessionReady_ = false;
  greetingSent_ = false;
  endCallPending_ = false;
  endCallActive_ = false;
  responseSpoke_ = false;
  attemptedReconnect_ = false;
  reportStatus(VoiceStatus::connecting());
  bypassOn_ = true;
  if (services_.setSaveBypass) services_.setSaveBypass(true);
  VoiceSettings settings(*services_.defaults);
  if (services_.recorder) {
    services_.recorder->start(providerTag);
    if (context.userEmail && !context.userEmail->empty()) services_.recorder->system("user=" + *context.userEmail);
    services_.recorder->system(std::string("model=") + model);
    services_.recorder->system("voice=" + settings.voice());
  }
  log(std::string("connecting to ") + model);
  connect();
  // connect() may report an error status, and the status handler may answer it by calling stop().
  if (stopped_) co_return;

  // Kept as a member because later updates resend the whole object: speed and tool changes edit it
  // in place, and a reconnect sends it to the new socket as it then stands.
  sessionPayload_ = boost::json::object{
      {"type", "realtime"},
      {"model", model},
      {"instructions", context.sessionInstructions()},
      {"output_modalities", boost::json::array{"audio"}},
      {"audio",
       boost::json::object{
           {"input", inputAudioConfig(context.transcriptionPromptHint())},
           {"output", boost::json::object{{"format", boost::json::object{{"type", "audio/pcm"}, {"rate", 24000}}},
                                          {"voice", settings.voice()},
                                          {"speed", settings.speed()}}},
       }},
      {"reasoning", boost::json::object{{"effort", "low"}}},
      {"parallel_tool_calls", true},
      {"truncation", boost::json::object{{"type", "retention_ratio"}, {"retention_ratio", 0.75}}},
  };
  // Without active tools both keys are left out; toolsChanged() adds them if tools appear later.
  if (!tools_->activeToolNames().empty()) {
    sessionPayload_["tools"] = tools_->toolsJSON();
    sessionPayload_["tool_choice"] = "auto";
  }
  tools_->setOnSpeedChanged([weak](double speed) {
    if (auto self = weak.lock()) self->speedChanged(speed);
  });
  tools_->setOnToolsChanged([weak] {
    if (auto self = weak.lock()) self->toolsChanged();
  });
  const auto* audioObject = objectAt(sessionPayload_, "audio");
  const auto* input = audioObject ? objectAt(*audioObject, "input") : nullptr;
  const auto* noise = input ? objectAt(*input, "noise_reduction") : nullptr;
  const auto* turn = input ? objectAt(*input, "turn_detection") : nullptr;
  // Logs what the payload really holds. With the input configuration above, the line ends in
  // "nr=near_field vad=semantic_vad threshold=- silence_ms=-", since semantic_vad is sent without
  // those two numbers.
  log("session.update audio.input: nr=" + textOrQuestion(noise, "type") + " vad=" + textOrQuestion(turn, "type") +
      " threshold=" + numberOrDash(turn, "threshold") + " silence_ms=" + numberOrDash(turn, "silence_duration_ms"));
  sendSessionUpdate();
  attachMicrophone();
}

void OpenAIRealtimeProvider::sendSessionUpdate() {
  sendJSON(boost::json::object{{"type", "session.update"}, {"session", sessionPayload_}});
}

void OpenAIRealtimeProvider::connect() {
  // session_ is created in the constructor and released by stop(), so a stopped provider opens no
  // further socket. A new call needs a new provider.
  if (stopped_ || !session_) return;
  auto request = connectionRequest();
  if (!request) {
    log("realtime endpoint refused: only wss (or ws to this machine) carries the credential", Level::error);
    reportStatus(VoiceStatus::error("OpenAI WS: the realtime address must use wss://"));
    return;
  }
  auto delegate = std::make_shared<SocketDelegate>(weak_from_this());
  task_ = session_->webSocketTask(std::move(*request), delegate);
  if (!task_) return;
  delegate->bind(task_.get());
  // The sender and the delegate both know the task before it is resumed, so nothing the running
  // socket does can arrive before they are set up.
  sender_->attach(task_);
  task_->resume();
  armReceive();
}

// One receive() delivers one result, so handleReceive() must arm again after each message or the
// session goes deaf. The raw task pointer is carried along for comparison and is never
// dereferenced in the callback.
void OpenAIRealtimeProvider::armReceive() {
  if (!task_) return;
  std::weak_ptr<OpenAIRealtimeProvider> weak = weak_from_this();
  auto* task = task_.get();
  task_->receive([weak, task](platform::WebSocketTask::ReceiveResult result) {
    platform::postToMain([weak, task, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->handleReceive(std::move(result), task);
    });
  });
}

void OpenAIRealtimeProvider::handleReceive(platform::WebSocketTask::ReceiveResult result,
                                           platform::WebSocketTask* task) {
  if (stopped_) return;
  // After a reconnect, a result from the old socket may still be queued on the main thread. Acting
  // on it would use up or fail the new connection.
  if (!task_ || task_.get() != task) {
    log("dropping stale recv from prior WS", Level::warn);
    return;
  }
  if (const auto* error = std::get_if<platform::UrlError>(&result)) {
    const auto status = task_->responseStatusCode();
    const std::string http = status ? "http=" + std::to_string(*status) : std::string("http=?");
    log("WS recv failure (" + http + "): " + error->description() +
            (error->detail().empty() ? std::string() : " (" + error->detail() + ")"),
        Level::error);
    // Only a session confirmed by session.updated is worth a reconnect; a drop before that, or a
    // second drop, becomes an error status. Receiving is not armed again on the failed task.
    if (sessionReady_ && !attemptedReconnect_) {
      reconnectOnce();
    } else {
      reportStatus(VoiceStatus::error("OpenAI WS: " + error->description()));
    }
    return;
  }
  const auto& message = std::get<platform::WebSocketMessage>(result);
  // An oversized frame is skipped but the socket stays in use. The limit is inclusive: 4,194,304
  // bytes are still handled, one byte more is not.
  if (static_cast<std::size_t>(message.data.size()) > maxServerFrameBytes) {
    log("dropping a server frame of " + std::to_string(message.data.size()) + " bytes (more than " +
            std::to_string(maxServerFrameBytes) + ")",
        Level::warn);
  } else if (message.isText()) {
    handleServerText(message.string());
  } else {
    // Binary frames are read as UTF-8 text; bytes that do not decode are dropped.
    auto text = message.string();
    handleServerText(platform::isValidUtf8(text) ? text : std::string());
  }
  // Checked again because handling the message may have run a handler that stopped the session or
  // replaced the socket.
  if (!stopped_ && task_ && task_.get() == task) armReceive();
}

void OpenAIRealtimeProvider::handleClose(int code, platform::WebSocketTask* task) {
  if (stopped_) return;
  // The close of a socket already replaced (the reconnect began with another) changes nothing.
  if (!task_ || task_.get() != task) return;
  // A single drop can show up both here and as a receive failure. Whichever comes first replaces
  // task_, and the other is then ignored by the pointer check, so one drop does not count as two.
  if (sessionReady_ && !attemptedReconnect_) {
    reconnectOnce();
  } else {
    reportStatus(VoiceStatus::error("OpenAI WS closed: " + std::to_string(code)));
  }
}

void OpenAIRealtimeProvider::runOnEndCall() {
  auto keep = shared_from_this();  // the handler usually stops and releases this session
  // The copy stays callable even if the handler changes the member. shared_from_this() throws when
  // no shared_ptr owns the provider, so this must not be called from the destructor.
  auto handler = onEndCall_;
  if (handler) handler();
}

void OpenAIRealtimeProvider::reconnectOnce() {
  // The user is already leaving, so a new connection would serve nothing; the call ends at once,
  // without goodbye or cue.
  if (endCallPending_) {
    log("WS dropped during end_call; tearing down instead of reconnecting", Level::warn);
    endCallPending_ = false;
    runOnEndCall();
    return;
  }
  attemptedReconnect_ = true;
  sessionReady_ = false;
  // Item and response ids belong to the conversation on the lost socket; the new one will not
  // finish those calls, so the counts would never reach zero.
  pendingCalls_.clear();
  responseToolState_.clear();
  toolCallsSinceSpeech_ = 0;
  hintShown_ = false;
  reportHint(std::nullopt);
  // The new socket also answers with session.updated; with this set, sessionUpdated() plays the
  // ready cue again but does not greet a second time.
  greetingSent_ = true;
  log("attempting one-shot WS reconnect", Level::warn);
  reportStatus(VoiceStatus::connecting());
  attachMicrophone();
  if (task_) {
    // The old task is cancelled and released before connect(), so its late events fail the pointer
    // check.
    task_->cancel(1001, {});
    task_.reset();
  }
  connect();
  // connect() leaves task_ empty when the endpoint is refused or no task is created, and then
  // there is nothing to configure.
  if (!sessionPayload_.empty() && task_) sendSessionUpdate();
}

void OpenAIRealtimeProvider::speedChanged(double speed) {
  log("speed changed; updating audio.output.speed = " + decimalNumber(speed));
  // The new speed is written into the stored payload, so a later tool change or reconnect does not
  // bring back the old one.
  if (auto* audio = sessionPayload_.if_contains("audio"); audio && audio->is_object()) {
    if (auto* output = audio->get_object().if_contains("output"); output && output->is_object()) {
      output->get_object()["speed"] = speed;
    }
  }
  sendSessionUpdate();
}

void OpenAIRealtimeProvider::toolsChanged() {
  const auto names = tools_ ? tools_->activeToolNames() : std::vector<std::string>();
  log("tools changed; re-sending full session.update with " + std::to_string(names.size()) + " tools: [" +
      joinedSorted(names) + "]");
  // The full list is replaced, not patched, so a tool that was switched off disappears. An empty
  // array is sent when none remain.
  sessionPayload_["tools"] = tools_ ? tools_->toolsJSON() : boost::json::array();
  sessionPayload_["tool_choice"] = "auto";
  sendSessionUpdate();
}

void OpenAIRealtimeProvider::stop() {
  // Set before anything is torn down, because cancelling the task can produce further socket
  // events and running tools may still return.
  stopped_ = true;
  if (auto audio = audio_.lock()) audio->setOnMicAudio({});
  if (task_) {
    task_->cancel(1001, {});
    task_.reset();
  }
  sender_->detach();
  if (session_) {
    session_->invalidateAndCancel();
    session_.reset();
  }
  if (services_.recorder) services_.recorder->end();
  // The flag pairs the bypass with start(): a second stop(), or one without a start, does not
  // switch it off again.
  if (bypassOn_) {
    bypassOn_ = false;
    if (services_.setSaveBypass) services_.setSaveBypass(false);
  }
  endCallFallback_.reset();
  goodbyeFallback_.reset();
  reportStatus(VoiceStatus::idle());
}

void OpenAIRealtimeProvider::handleServerText(std::string_view text) {
  // Binary frames that are not valid UTF-8 arrive here as empty text, so this is where they are
  // dropped.
  if (text.empty()) return;
  auto event = decodeServerEvent(text);
  if (!event) return;
  log("recv " + event->type);
  handleServerEvent(*event);
}

// Called for both the end of a transcript and the end of a response, so a spoken response can add
// two newlines to the transcript.
void OpenAIRealtimeProvider::endLine() {
  transcript_ += '\n';
  if (transcriptChanged) transcriptChanged(transcript_);
  if (services_.recorder) services_.recorder->flushAssistant();
}

void OpenAIRealtimeProvider::handleServerEvent(const RealtimeServerEvent& event) {
  using Kind = RealtimeServerEvent::Kind;
  switch (event.kind) {
    case Kind::sessionCreated: log("session.created (awaiting session.updated before greeting)"); break;
    case Kind::sessionUpdated: sessionUpdated(event); break;
    case Kind::audioDelta: {
      if (event.delta) {
        // Strict decoding: a delta with any invalid base64 is dropped whole, since playing a
        // partly decoded piece would produce noise.
        const auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*event.delta),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        // Two bytes per sample, so at a wire rate of 24000 the limit would be 30 × 24000 × 2 =
        // 1,440,000 bytes.
        const auto most = static_cast<qsizetype>(maxDeltaSeconds * AudioIO::wireRate * 2);
        if (bytes && bytes.decoded.size() > most) {
          log("dropping an audio delta of " + std::to_string(bytes.decoded.size() / 2) + " frames (more than " +
                  decimalNumber(maxDeltaSeconds) + " s)",
              Level::warn);
        } else if (bytes) {
          if (auto audio = audio_.lock()) {
            audio->enqueuePlayback(std::vector<std::uint8_t>(bytes.decoded.begin(), bytes.decoded.end()));
          }
        }
      }
      // Speech answers the user's wait, so the count toward the "still working" hint starts over
      // and a hint on display is removed.
      toolCallsSinceSpeech_ = 0;
      responseSpoke_ = true;
      // The goodbye the end of the call waited for is coming: the next response.done ends the call.
      goodbyeFallback_.reset();
      if (hintShown_) {
        hintShown_ = false;
        reportHint(std::nullopt);
      }
      break;
    }
    case Kind::transcriptDelta:
      if (event.delta) {
        transcript_ += *event.delta;
        if (transcriptChanged) transcriptChanged(transcript_);
        if (services_.recorder) services_.recorder->assistantDelta(*event.delta);
      }
      break;
    case Kind::transcriptDone: endLine(); break;
    case Kind::responseDone:
      endLine();
      responseDone(event);
      break;
    case Kind::userTranscript:
      if (event.transcript && services_.recorder) services_.recorder->user(*event.transcript);
      break;
    case Kind::speechStarted:
      // Normally the user's speech cuts off the assistant by flushing the queue. While the call is
      // ending, that would throw away the goodbye and the hang-up cue.
      if (endCallActive_) {
        log("ignoring speech_started during end_call window", Level::warn);
      } else if (auto audio = audio_.lock()) {
        audio->flushPlayback();
      }
      break;
    case Kind::outputItemAdded: {
      if (!event.itemID || !event.toolName || !event.callID) break;
      // Filed under the item id, because the argument events that follow are matched by it. The
      // call id is kept for the output, and the response id for counting the calls still open.
      pendingCalls_[*event.itemID] = PendingCall{*event.toolName, *event.callID, event.responseID, {}};
      if (event.responseID) responseToolState_[*event.responseID].outstanding += 1;
      log("tool start " + *event.toolName + " id=" + *event.itemID + " response=" + event.responseID.value_or("?"));
      break;
    }
    case Kind::argumentsDelta:
      if (event.itemID && event.delta) {
        if (auto it = pendingCalls_.find(*event.itemID); it != pendingCalls_.end()) it->second.arguments += *event.delta;
      }
      break;
    case Kind::argumentsDone: toolCallDone(event); break;
    case Kind::error:
      log("server error: " + event.description, Level::error);
      reportStatus(VoiceStatus::error("OpenAI: " + event.errorMessage));
      break;
    case Kind::other: break;
  }
}

void OpenAIRealtimeProvider::sessionUpdated(const RealtimeServerEvent& event) {
  const bool firstUseDone = services_.defaults && services_.defaults->boolForKey(firstUseKey);
  // session.updated also answers each later speed or tool change, so the cue and the greeting are
  // guarded by separate flags and not repeated.
  if (!sessionReady_) {
    sessionReady_ = true;
    if (auto audio = audio_.lock()) audio->playCue({660, 880}, 0.06, 0.12);
  }
  if (!greetingSent_) {
    greetingSent_ = true;
    const auto& instructions = firstUseDone ? greetingText() : firstUseTourText();
    sendJSON(boost::json::object{
        {"type", "response.create"},
        {"response", boost::json::object{{"output_modalities", boost::json::array{"audio"}},
                                         {"instructions", instructions}}}});
    if (!firstUseDone) {
      // Stored as soon as the tour is requested, not when it has been heard, so a call dropped
      // halfway through does not offer the tour again.
      if (services_.defaults) services_.defaults->set(firstUseKey, true);
      log("first-use tour greeting injected");
    }
  }
  if (event.toolNames) {
    log("session.updated: server tool catalog count=" + std::to_string(event.toolCount) + " [" +
        joinedSorted(*event.toolNames) + "]");
  }
  reportStatus(VoiceStatus::live());
}

void OpenAIRealtimeProvider::responseDone(const RealtimeServerEvent& event) {
  if (event.responseID) {
    // An entry exists only if the response made tool calls; a plain spoken response finds none and
    // asks for nothing more, otherwise the assistant would keep answering itself.
    if (auto it = responseToolState_.find(*event.responseID); it != responseToolState_.end()) {
      // Exactly one side asks for the follow-up. With two calls open, this sets doneSeen, the
      // first output lowers 2 to 1, and the second finds 1 with doneSeen set and sends
      // response.create. If both outputs went out earlier, the count is 0 here and this branch's
      // counterpart sends it.
      if (it->second.outstanding != 0) {
        it->second.doneSeen = true;
        log("response.done seen; awaiting " + std::to_string(it->second.outstanding) + " tool output(s) for " +
            *event.responseID);
      } else {
        responseToolState_.erase(it);
        sendJSON(boost::json::object{{"type", "response.create"}});
      }
    }
  }
  const bool spoke = responseSpoke_;
  responseSpoke_ = false;
  if (endCallPending_) {
    // Speech in the same response as end_call counts as the goodbye, so the call ends now. It also
    // ends now if the audio object is gone, or if a second response finishes without speech while
    // the timer runs.
    if (!spoke && !audio_.expired() && !goodbyeFallback_.isPending()) {
      // end_call came in a response of its own: its output asks for one more, the goodbye, which plays before the
      // cue. A goodbye that does not start in time is not waited for.
      log("end_call: response.done without speech; waiting for the goodbye");
      goodbyeFallback_ = services_.scheduler->schedule(platform::seconds(endCallFallbackSeconds),
                                                       platform::mainExecutor(), [this] {
                                                         if (!endCallPending_ || stopped_) return;
                                                         // Cleared before finishing, so a response.done
                                                         // arriving afterwards does not start the hang-up a
                                                         // second time.
                                                         endCallPending_ = false;
                                                         finishEndCall();
                                                       });
      return;
    }
    goodbyeFallback_.reset();
    endCallPending_ = false;
    finishEndCall();
  }
}

void OpenAIRealtimeProvider::toolCallDone(const RealtimeServerEvent& event) {
  if (!event.itemID) return;
  auto it = pendingCalls_.find(*event.itemID);
  if (it == pendingCalls_.end()) return;
  PendingCall call = std::move(it->second);
  // Removing the entry makes a repeated arguments.done for the same item do nothing, so a tool
  // with side effects runs once.
  pendingCalls_.erase(it);
  // The complete text in the event wins; the pieces gathered from the deltas are used only when
  // the event has none.
  std::string arguments = event.arguments.value_or(call.arguments);
  if (services_.recorder) services_.recorder->toolCall(call.name, arguments);
  tasks_.start([this, call = std::move(call), arguments = std::move(arguments)]() mutable -> QCoro::Task<> {
    co_await runToolCall(std::move(call), std::move(arguments));
  });
}

QCoro::Task<void> OpenAIRealtimeProvider::runToolCall(PendingCall call, std::string arguments) {
  if (!tools_) co_return;
  boost::json::object args;
  boost::system::error_code ec;
  auto parsed = platform::parseJson(arguments, ec);
  // Arguments that do not parse, or are not an object, become an empty object. The tool is still
  // called, so the model gets an output for its call id and the count can fall.
  if (!ec && parsed.is_object()) args = std::move(parsed.get_object());
  auto tools = tools_;
  const std::string result = co_await tasks_.guard(tools->call(call.name, std::move(args)));
  // The session may have been stopped while the tool ran; its result is then neither recorded nor
  // sent.
  if (stopped_) co_return;
  if (services_.recorder) services_.recorder->toolResult(call.name, result);
  // The output must go out before any response.create below, or the model would answer without
  // knowing the result.
  sendJSON(boost::json::object{
      {"type", "conversation.item.create"},
      {"item", boost::json::object{{"type", "function_call_output"}, {"call_id", call.callID}, {"output", result}}}});
  if (call.responseID) {
    auto& state = responseToolState_[*call.responseID];
    const int old = state.outstanding;
    // A reconnect during the call clears the map, so the lookup may create a fresh entry at 0; the
    // clamp keeps it from becoming -1.
    state.outstanding = std::max(0, old - 1);
    if (old <= 1 && state.doneSeen) {
      // This invalidates the state reference, so nothing after it in this branch may read state.
      responseToolState_.erase(*call.responseID);
      sendJSON(boost::json::object{{"type", "response.create"}});
    } else {
      log("tool done; outstanding=" + std::to_string(state.outstanding) +
          " doneSeen=" + (state.doneSeen ? "true" : "false") + " response=" + *call.responseID);
    }
  } else {
    sendJSON(boost::json::object{{"type", "response.create"}});
  }
  toolCallsSinceSpeech_ += 1;
  // The hint appears with the third finished call since the last speech: the count goes 1, 2, 3,
  // and 3 is the first above 2. hintShown_ keeps a fourth from showing it again.
  if (!hintShown_ && toolCallsSinceSpeech_ > 2) {
    hintShown_ = true;
    reportHint(std::string(stillWorkingHint));
  }
}

void OpenAIRealtimeProvider::requestEndCall() {
  // Two flags with different spans: endCallPending_ ends when the hang-up starts, while
  // endCallActive_ lasts until teardown and protects the queued goodbye and cue from being
  // flushed.
  endCallPending_ = true;
  endCallActive_ = true;
  if (auto audio = audio_.lock()) audio->setOnMicAudio({});
  log("end_call requested; muting mic + deferring teardown until response.done");
}

void OpenAIRealtimeProvider::finishEndCall() {
  auto audio = audio_.lock();
  // Without audio there is no cue to play and no drain to wait for.
  if (!audio) {
    runOnEndCall();
    return;
  }
  log("end_call: response.done; queueing hang-up cue inline");
  // Queued behind any speech still waiting, so the goodbye is heard in full before the cue.
  audio->playCue({880, 660, 440}, 0.055, 0.12);
  // The drained cue or the fallback timer, whichever comes first, tears down once; neither does after the provider
  // went.
  auto& wait = endCallWait_.emplace();
  auto teardown = wait.bind([this] {
    // Ending the scope first disarms the other path, so the drain notice and the timer cannot both
    // tear down.
    endCallWait_->end();
    endCallTeardown();
  });
  auto fallback = [this, teardown]() mutable {
    log("end_call: playback did not drain in time", Level::warn);
    teardown();
  };
  // The goodbye may be queued far beyond the fallback's wait (a service sends speech faster than it is spoken): once
  // the engine has said when the cue is due to have been heard, the fallback waits from then.
  audio->notifyWhenPlaybackDrains([teardown] { platform::postToMain(teardown); },
                                  wait.bind([this, fallback](double due) {
                                    // Replaces the plain timer: if the cue is due in 10 seconds,
                                    // the fallback fires after 13 and not after 3, which would
                                    // have cut the goodbye short.
                                    endCallFallback_ = services_.scheduler->schedule(
                                        platform::seconds(due + endCallFallbackSeconds), platform::mainExecutor(),
                                        fallback);
                                  }));
  // Covers the case where the engine never reports a due time or a drain, so the call still ends
  // after the plain wait.
  endCallFallback_ =
      services_.scheduler->schedule(platform::seconds(endCallFallbackSeconds), platform::mainExecutor(), fallback);
}

void OpenAIRealtimeProvider::endCallTeardown() {
  endCallFallback_.reset();
  endCallActive_ = false;
  log("end_call: cue drained; tearing down");
  // Must stay last: the handler usually stops the session, and its owner may let go of the
  // provider.
  runOnEndCall();
}

}  // namespace orvek

/*
 * Takes a voice session from microphone permission through consent, credential, audio engine and
 * provider, and tears it down again. bootstrap(), mintAndStart() and start() run as a chain of
 * coroutines, each carrying the generation it was started in; stop() raises that count, so a step
 * that resumes later drops its result. Provider callbacks feed the observed status, transcript and
 * hint. Ending the call, restarting, closing, leaving the screen and an error in mid-session all
 * go through stop().
 */
#include "App/VoiceMode/VoiceModeModel.h"

#include <cmath>
#include <ctime>

#include "Platform/ErrorText.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ServiceRecords.h"
#include "App/Voice/VoiceSettings.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

using Level = VoiceDebugLog::Level;
constexpr const char* kTag = "system";

// "2026-01-26 10:00:00 +0000".
std::string utcStamp(platform::Instant t) {
  // Floor, not truncation, so that times before 1970 also round down: -0.5 becomes -1.
  const auto seconds = static_cast<std::time_t>(std::floor(t.unixSeconds()));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buffer;
}

// Builds the log text for a failed mint. An upstream failure with status 401 and text "denied"
// reads "VoiceCredentialError.upstream(status=401): denied — " followed by the error's own
// description. Other exceptions give the platform's text.
std::string fullDescription(const std::exception& error) {
  if (const auto* voice = dynamic_cast<const VoiceCredentialError*>(&error)) {
    // Indexed by the numeric value of the kind, so the names must stay in the enum's order and a
    // new kind needs an entry here.
    static constexpr const char* kinds[] = {"upstream", "transport", "decode", "notConfigured"};
    std::string text = std::string("VoiceCredentialError.") + kinds[static_cast<int>(voice->kind())];
    if (voice->kind() == VoiceCredentialError::Kind::upstream) text += "(status=" + std::to_string(voice->status()) + ")";
    if (voice->transportError()) text += "(" + voice->transportError()->description() + ")";
    if (!voice->text().empty()) text += ": " + voice->text();
    return text + " — " + voice->errorDescription();
  }
  return platform::errorText(error);
}

double nowSeconds(const platform::Scheduler& clock) { return static_cast<double>(clock.now().nanoseconds) / 1e9; }

}  // namespace

VoiceModeServices::VoiceModeServices(platform::UserDefaults& defaults, platform::NotificationCenter& notifications,
                                     platform::Scheduler& scheduler)
    : defaults(defaults), notifications(notifications), scheduler(scheduler) {
  // These defaults grant the microphone without asking; a caller that needs a real prompt replaces
  // the hooks.
  requestMicrophone = []() -> QCoro::Task<bool> { co_return true; };
  microphonePermission = [] { return std::string("granted"); };
  // Captures this object, so it must stay at its address for as long as the hook can be called.
  makeAudio = [this] { return AudioIO::make(log, voiceAudioSessionExecutor()); };
  openMicrophoneSettings = [] {};
}

QUrl VoiceModeServices::realtimeEndpoint() const {
  if (auto stored = defaults.stringForKey(endpointKey); stored && !stored->empty()) {
    return QUrl(QString::fromStdString(*stored));
  }
  return QUrl(QString::fromLatin1(RealtimeSessionServices::defaultEndpoint));
}

RealtimeSessionServices VoiceModeServices::sessionServices() {
  RealtimeSessionServices s;
  s.log = &log;
  s.recorder = &recorder;
  s.defaults = &defaults;
  s.scheduler = &scheduler;
  s.endpoint = realtimeEndpoint();
  s.setSaveBypass = setSaveBypass;
  // The tool log keeps a bare pointer to the shared log, so these services must outlive whatever
  // uses the returned struct. Levels other than error and warn are written as info.
  VoiceDebugLog* debugLog = &log;
  s.toolServices.log = VoiceToolLog{[debugLog](std::string_view provider, VoiceLogLevel level, std::string line) {
    const auto l = level == VoiceLogLevel::error ? Level::error : level == VoiceLogLevel::warn ? Level::warn : Level::info;
    debugLog->log(provider, line, l);
  }};
  s.toolServices.appContextNotes = appContextNotes;
  s.toolServices.defaults = &defaults;
  s.toolServices.docsFetch = VoiceToolHandlers::docsFetchOver(urlSession);
  return s;
}

VoiceModeModel::VoiceModeModel(VoiceModeServices& services, VoiceProviderKind kind, VoiceContext context,
                               std::function<void()> dismiss)
    : needsConsent(!services.defaults.boolForKey(VoiceModeServices::consentKey)),
      micGranted(false),
      hintFade(services.scheduler, services.reduceMotion),
      consentFade(services.scheduler, services.reduceMotion),
      services_(services),
      kind_(kind),
      context_(std::move(context)),
      dismiss_(std::move(dismiss)) {
  VoiceDebugLog* debugLog = &services_.log;
  eventBus_ = std::make_shared<VoiceEventBus>(
      VoiceToolLog{[debugLog](std::string_view provider, VoiceLogLevel, std::string line) {
        debugLog->log(provider, line, Level::info);
      }});
}

VoiceModeModel::~VoiceModeModel() { stop(false); }

void VoiceModeModel::log(std::string_view text, Level level) { services_.log.log(kTag, text, level); }

bool VoiceModeModel::showsHint() const {
  const auto& h = hint.get();
  return h && !h->empty();
}

void VoiceModeModel::syncTransitions() {
  hintFade.follow(showsHint());
  consentFade.follow(showsConsent());
}

bool VoiceModeModel::offersMicrophoneSettings() const {
  return status.get().isError() && status.get().message == VoiceModeServices::micRefusedMessage;
}

// The follow-up runs only when set() returns true. The value is stored first, so
// handleStatusChange() works with the status already visible.
void VoiceModeModel::setStatus(VoiceStatus value) {
  if (!status.set(value)) return;
  handleStatusChange(value);
}

void VoiceModeModel::appeared() {
  // Read now and not inside the task, so that a stop() before the task gets to run already makes
  // it stale.
  const auto generation = generation_;
  tasks_.start([this, generation]() -> QCoro::Task<> { co_await bootstrap(generation); });
}

void VoiceModeModel::disappeared() { stop(false); }

QCoro::Task<void> VoiceModeModel::bootstrap(std::uint64_t generation) {
  const bool granted = co_await tasks_.guard(services_.requestMicrophone());
  if (generation != generation_) co_return;  // the screen went away meanwhile
  if (granted) {
    micGranted.set(true);
    // Without consent the chain ends here, with the microphone granted; grantConsent() picks it up
    // again.
    if (!needsConsent.get()) co_await mintAndStart(generation);
    co_return;
  }
  log("mic permission denied", Level::error);
  setStatus(VoiceStatus::error(VoiceModeServices::micRefusedMessage));
}

void VoiceModeModel::grantConsent() {
  // Once only: a second press while the overlay fades out must not start a second session.
  if (!needsConsent.peek()) return;
  services_.defaults.set(VoiceModeServices::consentKey, true);
  needsConsent.set(false);
  runMintAndStart();
}

void VoiceModeModel::cancelConsent() {
  if (dismiss_) dismiss_();
}

void VoiceModeModel::runMintAndStart() {
  const auto generation = generation_;
  tasks_.start([this, generation]() -> QCoro::Task<> { co_await mintAndStart(generation); });
}

QCoro::Task<void> VoiceModeModel::mintAndStart(std::uint64_t generation) {
  setStatus(VoiceStatus::connecting());
  if (!context_.api) {
    setStatus(VoiceStatus::error("Voice mint failed: the account is not signed in"));
    co_return;
  }
  std::optional<VoiceCredential> credential;
  try {
    // Cancellation is passed on, so that leaving the screen is not shown as a failed mint. Other
    // errors end in an error status, unless the generation has moved on.
    credential = co_await tasks_.guard(context_.api->fetchVoiceCredential());
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    if (generation != generation_) co_return;
    log("voice mint failed: " + fullDescription(error), Level::error);
    if (audio_) {
      audio_->stop();
      audio_.reset();
    }
    setStatus(VoiceStatus::error("Voice mint failed: " + platform::errorText(error)));
    co_return;
  }
  if (generation != generation_) {
    // The screen went away (or the session was stopped) while the credential was on its way: it is dropped.
    if (audio_) {
      audio_->stop();
      audio_.reset();
    }
    co_return;
  }
  apiKey_ = credential->token;
  grantRef_ = credential->grantRef;
  log("server-minted openai cred ok (model=" + credential->model + ", exp=" + utcStamp(credential->expiresAt) + ")");
  co_await start(generation);
}

QCoro::Task<void> VoiceModeModel::start(std::uint64_t generation) {
  log("voice mode launching: " + std::string(voiceProviderKindWord(kind_)));
  VoiceContext context = context_;
  context.events = eventBus_;
  // One bridge serves the session; stop() drops it, so a restart builds a new one on the same
  // event bus.
  if (!eventBridge_ && context.syncEngine) {
    eventBridge_ = std::make_unique<VoiceEventBridge>(eventBus_, *context.syncEngine, services_.notifications,
                                                      services_.scheduler);
  }
  context.onEndCall = tasks_.bind([this] { endCall(); });
  context.onRestartRequest = tasks_.bind([this] { restart(); });
  if (!context.settings) context.settings = &services_.defaults;

  if (!audio_) {
    auto engine = services_.makeAudio ? services_.makeAudio() : nullptr;
    if (!engine) {
      setStatus(VoiceStatus::error("Audio init failed (see Voice Debug logs)"));
      co_return;
    }
    // Published before the wait so that stop() can reach an engine that is still starting.
    startingAudio_ = engine;
    try {
      co_await tasks_.guard(engine->startOffMain());
    } catch (const platform::CancellationError&) {
      engine->stop();
      throw;
    } catch (const std::exception& error) {
      // Cleared only if it is still this engine: a restart during the wait may have put another
      // one here.
      if (startingAudio_ == engine) startingAudio_.reset();
      if (generation != generation_) co_return;
      setStatus(VoiceStatus::error("Audio start failed: " + platform::errorText(error)));
      co_return;
    }
    // stop() clears startingAudio_ and raises the generation; either sign means this engine no
    // longer belongs to the session.
    if (startingAudio_ != engine || generation != generation_) {
      // Stopped while the engine was starting: nothing may outlive the screen.
      engine->stop();
      co_return;
    }
    startingAudio_.reset();
    audio_ = engine;
  }

  std::shared_ptr<VoiceProvider> provider;
  if (services_.makeProvider) {
    provider = services_.makeProvider(apiKey_);
  } else {
    provider = OpenAIRealtimeProvider::make(apiKey_, services_.sessionServices());
  }
  // Usage is timed from here, after the audio is running. A session that fails earlier has no
  // start time, so stop() reports nothing for it.
  sessionStart_ = nowSeconds(services_.scheduler);
  // The callbacks and provider_ are set before start(), so that a status sent while the provider
  // starts is not lost and an error then counts as one in mid-session.
  provider->statusChanged = tasks_.bind([this](const VoiceStatus& s) { setStatus(s); });
  provider->transcriptChanged = tasks_.bind([this](const std::string& t) { takeTranscript(t); });
  provider->hintChanged = tasks_.bind([this](const std::optional<std::string>& h) { hint.set(h); });
  provider_ = provider;
  co_await tasks_.guard(provider->start(std::move(context), audio_));
}

void VoiceModeModel::takeTranscript(const std::string& whole) {
  // A session's transcript only grows: the new end is appended, so a delta costs its own length and not the length
  // of everything said before it. The last bytes held are checked against the same place in `whole` so that a
  // transcript that started over is taken whole.
  const std::string& held = transcript.get();
  // With 100 bytes held and 130 arriving, bytes 36 to 99 are compared and bytes 100 to 129
  // appended. A text that is no longer than the one held replaces it, as does the first text of a
  // session.
  constexpr std::size_t kChecked = 64;
  const std::size_t checkFrom = held.size() > kChecked ? held.size() - kChecked : 0;
  const bool grows = whole.size() > held.size() && !held.empty() &&
                     whole.compare(checkFrom, held.size() - checkFrom, held, checkFrom, std::string::npos) == 0;
  if (!grows) {
    transcript.set(whole);
    return;
  }
  const std::size_t from = held.size();
  transcript.mutate([&](std::string& text) { text.append(whole, from, std::string::npos); });
}

void VoiceModeModel::stop(bool playCue) {
  // Raised before anything is torn down, so that coroutines still waiting find themselves stale
  // when they resume.
  ++generation_;
  auto engine = audio_;
  auto provider = provider_;
  if (provider) {
    if (playCue) {
      // The engine keeps running for the cue, so its microphone callback is removed first.
      if (auto streaming = provider->audio()) streaming->setOnMicAudio({});
    }
    provider->stop();
  }
  provider_.reset();
  audio_.reset();
  eventBridge_.reset();
  // An engine still starting has no session to say goodbye to, so it is stopped at once even when
  // a cue was asked for.
  if (startingAudio_) {
    startingAudio_->stop();
    startingAudio_.reset();
  }
  if (playCue && engine) {
    playDisconnectCueThenStop(engine);
  } else if (engine) {
    engine->stop();
  }
  // Needs both the grant and a start time, and clears both afterwards, so a second stop(), such as
  // the destructor's after close(), does not report the session again. The duration is cut to
  // whole milliseconds: 12.3456 s gives 12345.
  if (grantRef_ && sessionStart_) {
    const double elapsed = nowSeconds(services_.scheduler) - *sessionStart_;
    const auto durationMs = static_cast<std::int64_t>(elapsed * 1000.0);
    if (auto* api = context_.api) {
      // Runs on the services' tasks with copies of what it needs, because this object may be in
      // its destructor. The API client must outlive the request.
      services_.tasks.start([api, grant = *grantRef_, durationMs]() -> QCoro::Task<> {
        co_await api->reportVoiceSessionUsage(grant, durationMs);
      });
    }
    grantRef_.reset();
    sessionStart_.reset();
  }
}

void VoiceModeModel::playDisconnectCueThenStop(std::shared_ptr<AudioIO> engine) {
  const auto token = ++cue_->token;
  cue_->audio = engine;
  log("scheduling disconnect cue (token=" + std::to_string(token) + ")");
  engine->playCue({880, 660, 440}, 0.055, 0.12);
  VoiceDebugLog* debugLog = &services_.log;
  // The timer's function holds the cue state and the engine themselves and a pointer to the log,
  // but not this object, so it does not depend on the screen still being there.
  auto cue = cue_;
  services_.scheduler.schedule(
      platform::seconds(disconnectCueWait), platform::mainExecutor(), [cue, engine, token, debugLog] {
        if (cue->token == token) {
          debugLog->log(kTag, "disconnect cue complete; stopping audio engine");
          engine->stop();
          if (cue->audio == engine) cue->audio.reset();
        } else {
          debugLog->log(kTag, "disconnect cue token superseded; skipping stop");
        }
      });
}

// Ends a running session on an error. Errors before a provider exists, such as a failed mint, just
// stay on screen, and while a cue's engine is still held no second cue is started.
void VoiceModeModel::handleStatusChange(const VoiceStatus& value) {
  if (!value.isError()) return;
  if (!provider_ || cue_->audio) return;
  log("voice error mid-session; cueing user: " + value.message, Level::warn);
  stop(true);
  // Set again after the teardown, in case the provider reported another status while stopping. It
  // goes to the field directly, since setStatus() would lead back here.
  status.set(value);
}

// Stops without a cue because a new session follows at once. stop() must come before
// runMintAndStart(), which reads the raised generation; the other way round the new attempt would
// be stale from the start. The consent is not asked for again, but a fresh credential is fetched.
void VoiceModeModel::restart() {
  log("change_voice tool requested restart");
  stop(false);
  transcript.set(std::string());
  hint.set(std::nullopt);
  apiKey_.clear();
  runMintAndStart();
}

void VoiceModeModel::endCall() {
  log("end_call tool invoked; provider already played cue inline");
  stop(false);
  // Last, because dismissing may take the screen and this object with it; no member is touched
  // afterwards.
  if (dismiss_) dismiss_();
}

void VoiceModeModel::close() {
  // The user hung up, so the cue plays on while the screen is already being dismissed; the engine
  // is stopped by the cue's timer.
  stop(true);
  if (dismiss_) dismiss_();
}

void VoiceModeModel::openMicrophoneSettings() {
  if (services_.openMicrophoneSettings) services_.openMicrophoneSettings();
}

}  // namespace orvek

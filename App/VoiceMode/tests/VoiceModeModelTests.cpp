// The voice screen's lifecycle on the virtual clock: microphone and consent, the credential from a loopback service,
// the audio engine on test elements, a scripted provider, the chime, usage reports, restarts and the end of a call.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "App/Networking/API/APIClient.h"
#include "App/VoiceMode/VoiceModeModel.h"
#include "Platform/NotificationCenter.h"
#include "RealtimeSessionTestSupport.h"
#include "TestSupport/LoopbackHttpServer.h"

namespace {

using orvek::VoiceModeModel;
using orvek::VoiceModeServices;
using orvek::VoiceStatus;
using voicemodetest::logged;

// Gives the API client one signed-in account whatever it asks for: the token lookup ignores the
// account it is handed, so requests to the loopback service carry the same test token throughout.
class FixedAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("orvek_test_token");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// A provider the test drives.
class ScriptedProvider final : public orvek::VoiceProvider {
 public:
  explicit ScriptedProvider(std::string key) : key(std::move(key)) {}
  // Reports connecting and nothing more. A test moves the call on itself by invoking
  // statusChanged, usually through live(), which waits for `starts` to reach 1 before it does so.
  QCoro::Task<void> start(orvek::VoiceContext c, std::shared_ptr<orvek::AudioIO> a) override {
    context = std::move(c);
    audio_ = a;
    ++starts;
    if (statusChanged) statusChanged(VoiceStatus::connecting());
    co_return;
  }
  // Reports idle through the same callback, so the model hears a status from inside its own call
  // to stop(). When an error ended the session, the model must not let this idle replace the error
  // text.
  void stop() override {
    ++stops;
    if (statusChanged) statusChanged(VoiceStatus::idle());
  }
  std::shared_ptr<orvek::AudioIO> audio() const override { return audio_.lock(); }

  std::string key;
  orvek::VoiceContext context;
  // Held weakly so that the double does not keep the engine alive: audio() turns null once the
  // other owners let go, and a test that needs the engine for longer takes its own strong pointer.
  std::weak_ptr<orvek::AudioIO> audio_;
  int starts = 0;
  int stops = 0;
};

// Runs the real model against a loopback service, a virtual clock, an engine without a sound
// device and providers that tests drive by hand. Tests change the plain flags (holdCredential,
// failCredential, noEngine) and then call open(); the counters add up over the whole test, also
// across several models.
class VoiceModeModelTest : public ::testing::Test {
 protected:
  VoiceModeModelTest() {
    server.route("POST", "/api/voice/openai/credential", [this](const testsupport::RecordedRequest&) {
      std::unique_lock lock(mutex);
      // Returns at once while holdCredential is false, so only a test that sets the flag has to
      // notify. The wait has no time limit: whoever holds the reply must release it before the
      // test ends.
      held.wait(lock, [&] { return !holdCredential; });
      if (failCredential) return testsupport::HttpReply::json(500, R"({"error":"down"})");
      // Numbers the successful replies only, since the failure above returns first. The second
      // success gives the token voice-key-2 with grant-2, which lets a test tell which mint a
      // provider or a usage report belongs to.
      const auto n = std::to_string(++minted);
      return testsupport::HttpReply::json(200, R"({"token":"voice-key-)" + n +
                                                   R"(","expires_at":1769421600,"model":"gpt-realtime-2",)" +
                                                   R"("grant_ref":"grant-)" + n + "\"}");
    });
    server.route("POST", "/api/voice/session-usage", testsupport::HttpReply::json(200, "{}"));
    services.makeAudio = [this]() -> std::shared_ptr<orvek::AudioIO> {
      // Counted before the null return, so a refused engine still shows up as one attempt.
      ++enginesMade;
      if (noEngine) return nullptr;
      orvek::AudioIO::Elements e;
      // Silence from a live test source into a sink that discards it without waiting for the
      // clock, so the pipeline runs on a machine with no microphone or speaker.
      e.source = "audiotestsrc is-live=true wave=silence";
      e.sink = "fakesink sync=false";
      e.captureDeviceAvailable = nullptr;
      e.voiceProcessing = false;
      return orvek::AudioIO::make(services.log, audioSession, std::move(e));
    };
    services.makeProvider = [this](const std::string& key) {
      // The fixture keeps a strong pointer to each provider, so `stops`, `key` and the callbacks
      // can still be examined after the model has dropped its session.
      providers.push_back(std::make_shared<ScriptedProvider>(key));
      return providers.back();
    };
  }
  ~VoiceModeModelTest() override {
    // The model goes first, while the services, server and clock it uses still exist. The second
    // that follows lets pending timers fire, among them the 0.8 s chime, and only then is the wait
    // for open requests meaningful.
    model.reset();
    vs.advance(1.0);
    vs.runUntilIdle();
    // The session's last usage report ends before the service goes.
    EXPECT_TRUE(vs.runUntil([this] { return server.clientRequestsInFlight().empty(); }));
  }

  void open(bool consented) {
    // Stored before the model exists, so a consented test goes from the microphone straight on to
    // the credential. Without it the model stops at the consent question until grantConsent().
    if (consented) defaults.set(VoiceModeServices::consentKey, true);
    orvek::VoiceContext context;
    context.api = &api;
    model = std::make_unique<VoiceModeModel>(services, orvek::VoiceProviderKind::openai, context, [this] { ++dismissals; });
    model->appeared();
  }
  // Drives the scheduler until the condition holds and tells whether it did. Needed wherever the
  // next step depends on a reply from the loopback service, which does not arrive by virtual time
  // alone.
  bool waitFor(const std::function<bool()>& done) { return vs.runUntil(done); }
  std::size_t requests(const std::string& path) const {
    std::size_t n = 0;
    // Adds 1 for an exact path match and 0 otherwise; the HTTP method is not looked at.
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  std::vector<std::string> usageBodies() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path == "/api/voice/session-usage") out.push_back(r.body);
    }
    return out;
  }
  // The `n`th provider, started and reporting live.
  ScriptedProvider& live(std::size_t n = 1) {
    // Waits for exactly `n` providers, so after a restart live(2) cannot pick up the first one by
    // mistake. The reference returned stays good when the vector grows, because the vector holds
    // pointers to the providers.
    EXPECT_TRUE(waitFor([&] { return providers.size() == n && providers.back()->starts == 1; }));
    providers.back()->statusChanged(VoiceStatus::live());
    return *providers.back();
  }

  platform::VirtualScheduler vs;
  // Has to come before `services`, which asks for the shared scheduler while it is being built and
  // must get the virtual one. Members are destroyed in reverse, so the clock also outlives
  // everything scheduled on it.
  platform::ScopedScheduler installed{vs};
  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  platform::NotificationCenter center;
  testsupport::LoopbackHttpServer server;
  // Reads the server's address in its initializer, so `server` must be declared above it.
  orvek::APIClient api{server.baseUrl(), std::make_shared<FixedAuth>()};
  platform::SerialExecutor audioSession{"voice.audio.session"};
  VoiceModeServices services{defaults, center, platform::Scheduler::shared()};
  std::vector<std::shared_ptr<ScriptedProvider>> providers;
  std::unique_ptr<VoiceModeModel> model;
  // Guards the state the credential handler reads while a request is being served. To release a
  // held reply, change holdCredential under this mutex and then notify `held`.
  std::mutex mutex;
  std::condition_variable held;
  bool holdCredential = false;
  bool failCredential = false;
  bool noEngine = false;
  int minted = 0;
  int enginesMade = 0;
  int dismissals = 0;
};

TEST(VoiceStatusValues, ErrorsAreEqualByTheirText) {
  EXPECT_EQ(VoiceStatus::error("a"), VoiceStatus::error("a"));
  EXPECT_NE(VoiceStatus::error("a"), VoiceStatus::error("b"));
  // An error without text is still an error: equality looks at the kind of status as well as at
  // the message.
  EXPECT_NE(VoiceStatus::error(""), VoiceStatus::idle());
  EXPECT_NE(VoiceStatus::connecting(), VoiceStatus::live());
  EXPECT_EQ(orvek::voiceProviderKindWord(orvek::VoiceProviderKind::openai), "openai");
}

TEST_F(VoiceModeModelTest, FirstUseAsksForConsentBeforeAnything) {
  open(false);
  // The microphone comes first: the consent question is shown once access is granted, not while it
  // is still being asked for.
  ASSERT_TRUE(waitFor([&] { return model->micGranted.get(); }));
  EXPECT_TRUE(model->showsConsent());
  EXPECT_EQ(model->status.get(), VoiceStatus::idle());
  // Runs all work that is ready, so a credential request started too early would have been made by
  // the time the count is read.
  vs.runUntilIdle();
  EXPECT_EQ(requests("/api/voice/openai/credential"), 0u);

  model->grantConsent();
  EXPECT_TRUE(defaults.boolForKey(VoiceModeServices::consentKey));
  EXPECT_FALSE(model->showsConsent());
  ASSERT_TRUE(waitFor([&] { return model->status.get() == VoiceStatus::connecting(); }));
  auto& provider = live();
  EXPECT_EQ(provider.key, "voice-key-1");
  EXPECT_EQ(model->status.get(), VoiceStatus::live());
  // open() fills in only the API client. The event bus and the two callbacks found here were added
  // by the model before it started the provider.
  EXPECT_EQ(provider.context.events, model->eventBus());
  EXPECT_TRUE(provider.context.onEndCall);
  EXPECT_TRUE(provider.context.onRestartRequest);
  EXPECT_NE(provider.audio(), nullptr);
  // Model name and expiry come from the service's reply: expires_at 1769421600 is 2026-01-26
  // 10:00:00 in UTC, and the log line writes it in that zone.
  EXPECT_TRUE(logged(services.log, "system",
                     "server-minted openai cred ok (model=gpt-realtime-2, exp=2026-01-26 10:00:00 +0000)"));
  EXPECT_TRUE(logged(services.log, "system", "voice mode launching: openai"));
  // The credential never reaches the log.
  for (const auto& e : services.log.entries.peek()) EXPECT_EQ(e.text.find("voice-key"), std::string::npos) << e.text;

  // Cancelling consent on another screen just dismisses it.
  model->cancelConsent();
  EXPECT_EQ(dismissals, 1);
}

TEST(VoiceFadeTest, EntersAndLeavesOverAFifthOfASecondOrJumpsWithReducedMotion) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  bool reduce = false;
  // The setting is read through a callback, so flipping `reduce` further down changes how this
  // same object behaves at its next follow().
  orvek::VoiceFade fade(vs, [&] { return reduce; });
  // The first value is set at once: what the screen first draws does not fade in.
  fade.follow(true);
  EXPECT_DOUBLE_EQ(fade.opacity.peek(), 1.0);
  EXPECT_TRUE(fade.present.peek());
  EXPECT_FALSE(fade.animating());

  // Leaving: still drawn (and no longer shown, so it takes no input) until the fade ends.
  fade.follow(false);
  EXPECT_FALSE(fade.shown());
  EXPECT_TRUE(fade.present.peek());
  // Frames come every 1/60 s, so the opacity shown is the curve's at most two frames back.
  const double frame = orvek::VoiceFade::kFrameSeconds;
  // The opacity expected `t` seconds into leaving. With a duration of 0.2 s, t = 0.1 is half-way
  // along the curve and gives about 1 - 0.5 = 0.5.
  const auto leavingAt = [](double t) { return 1 - orvek::VoiceFade::easeInOut(t / orvek::VoiceFade::kDuration); };
  double t = 0;
  for (const double at : {0.05, 0.1, 0.15}) {
    // Advances by the difference only, 0.05 s each round, because `at` counts from the start of
    // the fade.
    vs.advance(at - t);
    t = at;
    EXPECT_GE(fade.opacity.peek(), leavingAt(at) - 1e-9) << at;
    // A fade-out only falls, so a value up to two frames old is the larger one and makes the upper
    // bound. At the first sample the older time is 0.05 - 2/60, about 0.017 s, still after the
    // start of the fade.
    EXPECT_LE(fade.opacity.peek(), leavingAt(at - 2 * frame) + 1e-9) << at;
    EXPECT_TRUE(fade.present.peek());
  }
  // Brings the total to 0.15 + 0.06 = 0.21 s, just past the 0.2 s duration, so the end values can
  // be compared exactly.
  vs.advance(0.06);
  EXPECT_DOUBLE_EQ(fade.opacity.peek(), 0.0);
  EXPECT_FALSE(fade.present.peek());
  EXPECT_FALSE(fade.animating());

  // Entering: drawn at once, from transparent; turned round midway it goes back from where it stood.
  fade.follow(true);
  EXPECT_TRUE(fade.present.peek());
  EXPECT_DOUBLE_EQ(fade.opacity.peek(), 0.0);
  vs.advance(0.1);
  const double midway = fade.opacity.peek();
  // Half-way the curve is at 0.5, but the value drawn may lag by up to two frames, hence the wide
  // range.
  EXPECT_GT(midway, 0.3);
  EXPECT_LT(midway, 0.7);
  fade.follow(false);
  vs.advance(orvek::VoiceFade::kFrameSeconds);
  // One frame after turning round the opacity must be no higher than where it stood and not yet
  // zero. A fade that restarted from fully opaque would fail the first check, one that jumped to
  // its end the second.
  EXPECT_LE(fade.opacity.peek(), midway);
  EXPECT_GT(fade.opacity.peek(), 0.0);
  vs.advance(0.25);
  EXPECT_FALSE(fade.present.peek());
  fade.follow(false);  // no change: nothing moves
  EXPECT_FALSE(fade.animating());

  // Reduced motion: straight to the end, both ways.
  reduce = true;
  fade.follow(true);
  EXPECT_DOUBLE_EQ(fade.opacity.peek(), 1.0);
  EXPECT_TRUE(fade.present.peek());
  EXPECT_FALSE(fade.animating());
  fade.follow(false);
  EXPECT_DOUBLE_EQ(fade.opacity.peek(), 0.0);
  EXPECT_FALSE(fade.present.peek());
  EXPECT_FALSE(fade.animating());

  // The curve itself: ends fixed, symmetric, slow at both ends.
  EXPECT_DOUBLE_EQ(orvek::VoiceFade::easeInOut(0), 0.0);
  EXPECT_DOUBLE_EQ(orvek::VoiceFade::easeInOut(1), 1.0);
  EXPECT_NEAR(orvek::VoiceFade::easeInOut(0.5), 0.5, 1e-3);
  EXPECT_LT(orvek::VoiceFade::easeInOut(0.1), 0.1);
  EXPECT_GT(orvek::VoiceFade::easeInOut(0.9), 0.9);
}

TEST_F(VoiceModeModelTest, TheHintAndTheConsentOverlayFadeWithTheirState) {
  open(false);
  model->syncTransitions();  // the screen's first draw: nothing there yet
  EXPECT_FALSE(model->consentFade.present.peek());
  EXPECT_FALSE(model->hintFade.present.peek());
  ASSERT_TRUE(waitFor([&] { return model->micGranted.get(); }));
  // The fades take up the model's state only when syncTransitions() is called, so each state
  // change in this test is followed by a call to it before the fades are examined.
  model->syncTransitions();
  EXPECT_TRUE(model->consentFade.shown());
  vs.advance(0.1);
  EXPECT_GT(model->consentFade.opacity.peek(), 0.0);
  EXPECT_LT(model->consentFade.opacity.peek(), 1.0);
  // 0.1 + 0.15 = 0.25 s in all, beyond the 0.2 s fade, so the opacity is exactly 1.
  vs.advance(0.15);
  EXPECT_DOUBLE_EQ(model->consentFade.opacity.peek(), 1.0);

  // Agreeing dismisses the overlay at once (it takes no second press) and fades it out; a second press while it
  // fades starts nothing more.
  model->grantConsent();
  model->syncTransitions();
  EXPECT_FALSE(model->consentFade.shown());
  EXPECT_TRUE(model->consentFade.present.peek());
  model->grantConsent();
  vs.advance(0.25);
  EXPECT_FALSE(model->consentFade.present.peek());
  auto& provider = live();
  // Lets a second start, had the extra press caused one, reach the service and the provider list
  // before both are counted.
  vs.runUntilIdle();
  EXPECT_EQ(requests("/api/voice/openai/credential"), 1u);
  EXPECT_EQ(providers.size(), 1u);

  // The hint: an empty one counts as none; a new text while shown keeps it shown without a fade.
  for (const auto& [hint, shown] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::string("Still working on it…"), true}, {std::string("Almost there"), true},
           {std::string(), false}, {std::string("Again"), true}, {std::nullopt, false}}) {
    provider.hintChanged(hint);
    model->syncTransitions();
    EXPECT_EQ(model->hintFade.shown(), shown) << hint.value_or("(none)");
    // Longer than a fade, so each row is checked at rest. The row with the empty string must end
    // like the one with no hint: not present, opacity 0.
    vs.advance(0.25);
    EXPECT_EQ(model->hintFade.present.peek(), shown);
    EXPECT_DOUBLE_EQ(model->hintFade.opacity.peek(), shown ? 1.0 : 0.0);
  }
}

TEST_F(VoiceModeModelTest, WithReducedMotionTheFadesJump) {
  services.reduceMotion = [] { return true; };
  open(false);
  model->syncTransitions();
  ASSERT_TRUE(waitFor([&] { return model->micGranted.get(); }));
  model->syncTransitions();
  // The clock is not advanced between syncTransitions() and these checks, so a value at its end
  // here was set directly and not reached through frames.
  EXPECT_DOUBLE_EQ(model->consentFade.opacity.peek(), 1.0);
  EXPECT_FALSE(model->consentFade.animating());
  model->grantConsent();
  model->syncTransitions();
  EXPECT_FALSE(model->consentFade.present.peek());
  EXPECT_DOUBLE_EQ(model->consentFade.opacity.peek(), 0.0);
  auto& provider = live();
  provider.hintChanged(std::string("Still working on it…"));
  model->syncTransitions();
  EXPECT_TRUE(model->hintFade.present.peek());
  EXPECT_DOUBLE_EQ(model->hintFade.opacity.peek(), 1.0);
  EXPECT_FALSE(model->hintFade.animating());
}

TEST_F(VoiceModeModelTest, WhatTheUserSeesWhenAStepFails) {
  struct Case {
    const char* name;
    bool micRefused = false;
    bool credentialFails = false;
    bool noEngine = false;
    std::string prefix;
    bool offersSettings = false;
  };
  // The rows follow the order of the start: microphone, credential, engine. Each failure must keep
  // the later steps from running, so credential requests and engine attempts come to 0 and 0, then
  // 1 and 0, then 1 and 1.
  for (const Case& c : {Case{"microphone refused", true, false, false, VoiceModeServices::micRefusedMessage, true},
                        Case{"credential fails", false, true, false, "Voice mint failed: ", false},
                        Case{"no engine", false, false, true, "Audio init failed (see Voice Debug logs)", false}}) {
    SCOPED_TRACE(c.name);
    services.requestMicrophone = [refused = c.micRefused]() -> QCoro::Task<bool> { co_return !refused; };
    failCredential = c.credentialFails;
    noEngine = c.noEngine;
    // Both counters run on through the three rows, so each row is judged by its difference from
    // here.
    const auto credentialsBefore = requests("/api/voice/openai/credential");
    const auto enginesBefore = enginesMade;
    open(true);
    ASSERT_TRUE(waitFor([&] { return model->status.get().isError(); }));
    // rfind with position 0 tests for a prefix: the credential error carries details after its
    // fixed beginning.
    EXPECT_EQ(model->status.get().message.rfind(c.prefix, 0), 0u) << model->status.get().message;
    EXPECT_EQ(model->offersMicrophoneSettings(), c.offersSettings);
    EXPECT_EQ(requests("/api/voice/openai/credential") - credentialsBefore, c.micRefused ? 0u : 1u);
    EXPECT_EQ(enginesMade - enginesBefore, c.micRefused || c.credentialFails ? 0 : 1);
    EXPECT_FALSE(model->hasSession());
    // Ends this row's model and its leftover work before the next row changes the services and
    // opens another one.
    model.reset();
    vs.runUntilIdle();
  }
  EXPECT_TRUE(logged(services.log, "system", "mic permission denied"));
  EXPECT_EQ(providers.size(), 0u);
  EXPECT_TRUE(usageBodies().empty());  // no provider ever ran: nothing to report
}

TEST_F(VoiceModeModelTest, AMidSessionErrorChimesOnceAndReportsTheSession) {
  open(true);
  auto& provider = live();
  // Chosen so that rounding would show: 1.2349 s must be reported below as 1234 ms, cut down to
  // whole milliseconds, not as 1235.
  vs.advance(1.2349);
  provider.statusChanged(VoiceStatus::error("OpenAI: boom"));
  // The provider has already been stopped here and reported idle while stopping, yet the error
  // must still stand.
  EXPECT_EQ(model->status.get(), VoiceStatus::error("OpenAI: boom"));
  EXPECT_EQ(provider.stops, 1);
  EXPECT_FALSE(model->hasSession());
  EXPECT_TRUE(model->disconnectCuePending());
  EXPECT_TRUE(logged(services.log, "system", "voice error mid-session; cueing user: OpenAI: boom"));
  EXPECT_TRUE(logged(services.log, "system", "scheduling disconnect cue (token=1)"));
  // A second error while the chime plays: no second chime.
  provider.statusChanged(VoiceStatus::error("OpenAI WS: lost"));
  EXPECT_EQ(model->disconnectCueToken(), 1u);
  ASSERT_TRUE(waitFor([&] { return usageBodies().size() == 1; }));
  // Compared as parsed JSON, so the order of the keys in the body does not matter. The grant is
  // the one that came with this session's credential.
  EXPECT_EQ(boost::json::parse(usageBodies()[0]), boost::json::parse(R"({"grant_ref":"grant-1","duration_ms":1234})"));
  vs.advance(0.8);
  EXPECT_TRUE(logged(services.log, "system", "disconnect cue complete; stopping audio engine"));
  EXPECT_FALSE(model->disconnectCuePending());
  // The error has already ended and reported the session, so the screen's disappearance must not
  // send a second report.
  model->disappeared();
  vs.runUntilIdle();
  EXPECT_EQ(usageBodies().size(), 1u);
}

TEST_F(VoiceModeModelTest, ClosingChimesDismissesAndReportsOnce) {
  open(true);
  auto& provider = live();
  // A strong pointer, since the provider holds only a weak one: the engine can then be asked about
  // its state after the model has gone.
  auto engine = provider.audio();
  model->close();
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(provider.stops, 1);
  model->disappeared();  // the sheet's disappearance that follows finds nothing left
  model->disappeared();
  EXPECT_EQ(provider.stops, 1);
  ASSERT_TRUE(waitFor([&] { return usageBodies().size() == 1; }));
  // counters() is a task, so the scheduler has to be driven until it delivers.
  const auto running = testsupport::runTask(vs, engine->counters());
  EXPECT_TRUE(running.running);  // the chime still plays
  // The screen goes; the chime's timer still stops the engine.
  model.reset();
  vs.advance(0.8);
  vs.runUntilIdle();
  EXPECT_FALSE(testsupport::runTask(vs, engine->counters()).running);
  EXPECT_EQ(usageBodies().size(), 1u);
}

TEST_F(VoiceModeModelTest, TheTranscriptFollowsTheProvidersWholeTranscript) {
  open(true);
  auto& provider = live();
  // Each report is the provider's whole transcript so far; one that does not continue the last is taken whole.
  for (const std::string& text : std::vector<std::string>{"Hello", "Hello there", "Hello there, friend.\n", "Jello there, friend.\n and more",
                                 "Bye", std::string(5000, 'a'), std::string(5000, 'a') + "b", std::string(4999, 'a') + "cc",
                                 ""}) {
    // Aimed at shortcuts in comparing old and new text. "Jello there…" is longer than its
    // predecessor but differs in the first letter; 4999 letters plus "cc" has the same 5001 bytes
    // as 5000 letters plus "b" and differs only at the end; the empty string must clear
    // everything.
    provider.transcriptChanged(text);
    EXPECT_EQ(model->transcript.get(), text);
  }
}

TEST_F(VoiceModeModelTest, TheAssistantEndsTheCallOrRestartsWithAnotherVoice) {
  open(true);
  auto& first = live();
  first.transcriptChanged("Hello");
  first.hintChanged(std::string("Still working on it…"));
  const auto bus = model->eventBus();
  // Called the way a session's tool would, from inside the running session. The first provider is
  // stopped, and transcript and hint are emptied, before the call returns.
  first.context.onRestartRequest();
  EXPECT_EQ(first.stops, 1);
  EXPECT_EQ(model->transcript.get(), "");
  EXPECT_EQ(model->hint.get(), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return usageBodies().size() == 1; }));
  EXPECT_TRUE(logged(services.log, "system", "change_voice tool requested restart"));
  auto& second = live(2);
  // A restart mints a fresh credential instead of using the first one again, and it makes a second
  // engine as well. The event bus is what carries over.
  EXPECT_EQ(second.key, "voice-key-2");
  EXPECT_EQ(model->eventBus(), bus);
  EXPECT_EQ(enginesMade, 2);
  EXPECT_FALSE(model->disconnectCuePending());

  second.context.onEndCall();
  EXPECT_EQ(dismissals, 1);
  EXPECT_EQ(second.stops, 1);
  EXPECT_FALSE(model->disconnectCuePending());  // the session played its own cue
  ASSERT_TRUE(waitFor([&] { return usageBodies().size() == 2; }));
  // Each session is reported under the grant of its own credential, so the second report must name
  // grant-2.
  EXPECT_NE(usageBodies()[1].find("grant-2"), std::string::npos);
  EXPECT_TRUE(logged(services.log, "system", "end_call tool invoked; provider already played cue inline"));
}

TEST_F(VoiceModeModelTest, AScreenThatGoesWhileTheCredentialIsOnItsWayStartsNothing) {
  holdCredential = true;
  open(true);
  // The service has recorded the request while its handler is still waiting, so the screen leaves
  // with the reply outstanding.
  ASSERT_TRUE(waitFor([&] { return requests("/api/voice/openai/credential") == 1; }));
  model->disappeared();
  {
    // The flag changes under the handler's mutex, so the handler cannot miss the change between
    // testing its condition and going to sleep. Notifying after the lock is released lets it wake
    // and take the mutex at once.
    std::lock_guard lock(mutex);
    holdCredential = false;
  }
  held.notify_all();
  vs.runUntilIdle();
  // Gives the late reply, and anything it might set off, time to run before the checks that
  // nothing started.
  vs.advance(0.5);
  vs.runUntilIdle();
  EXPECT_EQ(enginesMade, 0);
  EXPECT_TRUE(providers.empty());
  EXPECT_TRUE(usageBodies().empty());
}

}  // namespace

// A session's provider and tools work on what the voice services were given: their settings suite (where the voice
// settings the tools change live), their clock, and their URL session for the documentation pages.
TEST(VoiceModeServicesTest, SessionsUseTheVoiceServicesOwnSuiteClockAndSession) {
  platform::VirtualScheduler vs;
  testsupport::ScratchDefaults scratch;
  platform::NotificationCenter center;
  // The clock is passed in directly and not installed as the shared one, so the scheduler check
  // below would fail if the services fell back to the shared scheduler.
  orvek::VoiceModeServices services{scratch.defaults(), center, vs};
  const auto bare = services.sessionServices();
  EXPECT_EQ(bare.defaults, &scratch.defaults());
  EXPECT_EQ(bare.toolServices.defaults, &scratch.defaults());
  EXPECT_EQ(bare.scheduler, &vs);
  EXPECT_FALSE(bare.toolServices.docsFetch);  // no session: the tools say the documentation cannot be reached
  // Set after the first sessionServices() call: the next call builds its result from the fields as
  // they are now, so the fetch function appears without new services.
  services.urlSession = platform::UrlSession::shared();
  EXPECT_TRUE(services.sessionServices().toolServices.docsFetch);
}

namespace {

// The screen with a real session against the stand-in service: a server error ends the session from inside the
// session's own report, and the service still sees the socket closed with "going away", never just dropped.
TEST_F(VoiceModeModelTest, AServerErrorInARealSessionClosesTheSocketPolitely) {
  testsupport::FakeRealtimeService service;
  // Replaces the scripted factory, so `providers` stays empty and live() cannot be used here. The
  // test waits on the model's own status instead.
  services.makeProvider = [&](const std::string& key) -> std::shared_ptr<orvek::VoiceProvider> {
    auto s = services.sessionServices();
    s.endpoint = service.server.url("/");
    s.setSaveBypass = [](bool) {};
    s.makeTools = [](orvek::VoiceContext context) {
      return std::make_shared<voicemodetest::FakeTools>(std::move(context), false);
    };
    return orvek::OpenAIRealtimeProvider::make(key, std::move(s));
  };
  open(true);
  ASSERT_TRUE(waitFor([&] { return model->status.get() == VoiceStatus::live(); }));
  service.send(1, R"({"type":"error","error":{"message":"boom"}})");
  // The service's text "boom" reaches the screen with the provider's prefix in front of it.
  ASSERT_TRUE(waitFor([&] { return model->status.get() == VoiceStatus::error("OpenAI: boom"); }));
  EXPECT_FALSE(model->hasSession());
  ASSERT_TRUE(waitFor([&] { return !service.server.closes().empty(); }));
  // 1001 is the WebSocket close code for "going away". It can only be seen if the session sends a
  // close frame before it lets go of the connection.
  EXPECT_EQ(service.server.closes()[0].code, 1001);
}

}  // namespace

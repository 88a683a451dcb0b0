// What the live-call views show, headless on the virtual clock: the strip slot (shown by phase, target and chat;
// morph progress on arrival and departure; reduce motion; a call coming back mid-collapse), the morph rectangle and
// its opacities, the pill and badge predicates, the status table, the meter's level, bars and easing, the timer
// text, the transcript and log rows with their scroll rules, the buttons by phase, retry and dismiss, the toolbar
// wording and the switch confirmation.

#include <gtest/gtest.h>

#include "App/LiveCall/LiveCallViewState.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"
#include "WaitingLiveCallTransport.h"

using namespace orvek;
using platform::seconds;
using Phase = LiveCallController::Phase;
using Status = LiveCallController::Status;

namespace {

struct ViewsHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  platform::NotificationCenter center;
  std::shared_ptr<LiveCallController> call;

  ViewsHarness() {
    LiveCallController::Environment env;
    env.notifications = &center;
    env.log = std::make_unique<LiveCallLog>(std::filesystem::path(dir.path()) / "live-calls", nullptr, vs);
    env.scheduler = &vs;
    env.makeTransport = [] { return std::make_shared<livecalltest::WaitingTransport>(); };
    env.session = [](std::string) -> QCoro::Task<std::optional<LiveCallController::Account>> {
      co_return std::nullopt;
    };
    call = std::make_shared<LiveCallController>(std::move(env));
    call->setAuthorized(true);
  }
  ~ViewsHarness() {
    call->hangUp();
    vs.runUntilIdle();
    call.reset();
    vs.runUntilIdle();
  }
  static LiveCallTarget target(std::string vm = "vm1", std::string conversation = "c1", std::string title = "Fix it") {
    return LiveCallTarget{"acct", std::move(vm), "https://vm1.example", std::move(conversation), std::move(title), ""};
  }
  // The controller's state set directly, as the views read it.
  void state(Phase phase, std::optional<LiveCallTarget> t = target(), std::optional<std::string> error = {}) {
    call->target.set(std::move(t));
    call->error.set(std::move(error));
    call->phase.set(phase);
  }
};

}  // namespace

TEST(LiveCallViewStateTest, IsCallHereFollowsTargetPhaseAndError) {
  ViewsHarness h;
  struct Case {
    Phase phase;
    std::optional<LiveCallTarget> target;
    std::optional<std::string> error;
    std::string vm;
    std::optional<std::string> conversation;
    bool here;
  };
  const Case cases[] = {
      {Phase::live, ViewsHarness::target(), {}, "vm1", "c1", true},
      {Phase::connecting, ViewsHarness::target(), {}, "vm1", "c1", true},
      {Phase::idle, ViewsHarness::target(), {}, "vm1", "c1", false},
      {Phase::idle, ViewsHarness::target(), "boom", "vm1", "c1", true},  // a failed call stays until dismissed
      {Phase::live, ViewsHarness::target(), {}, "vm2", "c1", false},
      {Phase::live, ViewsHarness::target(), {}, "vm1", "c2", false},
      {Phase::live, std::nullopt, {}, "vm1", "c1", false},
      // An absent conversation id matches only a call into the empty one.
      {Phase::live, ViewsHarness::target("vm1", ""), {}, "vm1", std::nullopt, true},
      {Phase::live, ViewsHarness::target("vm1", ""), {}, "vm1", "", true},
      {Phase::live, ViewsHarness::target(), {}, "vm1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    h.state(c.phase, c.target, c.error);
    EXPECT_EQ(liveCallIsHere(h.call.get(), c.vm, c.conversation), c.here) << c.vm << " " << c.conversation.value_or("-");
  }
  EXPECT_FALSE(liveCallIsHere(nullptr, "vm1", "c1"));
}

TEST(LiveCallViewStateTest, TheStripGrowsOutOfTheButtonAndShrinksBackIntoIt) {
  ViewsHarness h;
  LiveCallMorphGeometry geometry;
  LiveCallMorphGeometry::record(QRectF(300, 4, 28, 24), &geometry);
  LiveCallStripSlotModel slot({h.call.get(), "vm1", std::string("c1"), &geometry, [] { return false; }});
  slot.sync();  // first show, no call
  EXPECT_FALSE(slot.stripShown());

  // Arrival: progress jumps to 1 and springs to 0.
  h.state(Phase::connecting);
  slot.sync();
  EXPECT_TRUE(slot.stripShown());
  EXPECT_DOUBLE_EQ(slot.progress.peek(), 1.0);
  h.vs.advance(seconds(0.1));
  const double midway = slot.progress.peek();
  EXPECT_GT(midway, 0.0);
  EXPECT_LT(midway, 1.0);
  EXPECT_EQ(slot.morphState().buttonFrame, QRectF(300, 4, 28, 24));
  h.vs.advance(seconds(0.4));
  EXPECT_DOUBLE_EQ(slot.progress.peek(), 0.0);
  EXPECT_FALSE(slot.animating());
  slot.heightChanged(58);
  EXPECT_EQ(slot.fixedHeight(), std::nullopt);  // no fixed height while the call is here

  // Departure: the strip stays shown, keeps its height and springs to 1, then goes.
  h.state(Phase::idle);
  slot.sync();
  EXPECT_TRUE(slot.stripShown());
  EXPECT_EQ(slot.fixedHeight(), 58.0);
  slot.heightChanged(20);  // content emptied while leaving: the stored height stays
  EXPECT_EQ(slot.fixedHeight(), 58.0);
  h.vs.advance(seconds(0.2));
  EXPECT_GT(slot.progress.peek(), 0.0);
  EXPECT_TRUE(slot.stripShown());
  h.vs.advance(seconds(0.3));
  EXPECT_DOUBLE_EQ(slot.progress.peek(), 1.0);
  EXPECT_FALSE(slot.visible.peek());
  EXPECT_FALSE(slot.stripShown());
}

TEST(LiveCallViewStateTest, FirstShownWithTheCallHereTheStripIsInPlaceAtOnce) {
  ViewsHarness h;
  LiveCallMorphGeometry geometry;
  h.state(Phase::live);
  LiveCallStripSlotModel slot({h.call.get(), "vm1", std::string("c1"), &geometry, {}});
  slot.sync();
  EXPECT_TRUE(slot.stripShown());
  EXPECT_DOUBLE_EQ(slot.morphState().progress, 0.0);
  EXPECT_FALSE(slot.animating());
}

TEST(LiveCallViewStateTest, ACallComingBackMidCollapseGrowsAgainAndIsNotRemoved) {
  ViewsHarness h;
  LiveCallMorphGeometry geometry;
  LiveCallStripSlotModel slot({h.call.get(), "vm1", std::string("c1"), &geometry, {}});
  h.state(Phase::live);
  slot.sync();
  h.state(Phase::idle);
  slot.sync();
  h.vs.advance(seconds(0.2));
  h.state(Phase::live);
  slot.sync();  // the collapse's completion is superseded by the new grow
  h.vs.advance(seconds(1));
  EXPECT_TRUE(slot.visible.peek());
  EXPECT_TRUE(slot.stripShown());
  EXPECT_DOUBLE_EQ(slot.progress.peek(), 0.0);
}

TEST(LiveCallViewStateTest, ReduceMotionOrNoGeometryFadesTheStripInAndOutInPlace) {
  for (const bool reduce : {true, false}) {
    ViewsHarness h;
    LiveCallMorphGeometry geometry;
    LiveCallStripSlotModel slot({h.call.get(), "vm1", std::string("c1"), reduce ? &geometry : nullptr,
                                 [reduce] { return reduce; }});
    slot.sync();
    h.state(Phase::live);
    slot.sync();
    EXPECT_TRUE(slot.stripShown());
    EXPECT_DOUBLE_EQ(slot.morphState().progress, 0.0);
    EXPECT_EQ(slot.morphState().buttonFrame, std::nullopt);
    EXPECT_DOUBLE_EQ(slot.fadeOpacity(), 0.0);  // fades in over 0.2 s
    h.vs.advance(seconds(0.1));
    EXPECT_GT(slot.fadeOpacity(), 0.0);
    h.vs.advance(seconds(0.15));
    EXPECT_DOUBLE_EQ(slot.fadeOpacity(), 1.0);
    h.state(Phase::idle);
    slot.sync();
    EXPECT_TRUE(slot.stripShown());  // fading out, in place
    EXPECT_DOUBLE_EQ(slot.morphState().progress, 0.0);
    EXPECT_FALSE(slot.animating());
    h.vs.advance(seconds(0.1));
    EXPECT_LT(slot.fadeOpacity(), 1.0);
    h.vs.advance(seconds(0.15));
    EXPECT_FALSE(slot.stripShown());
  }
}

TEST(LiveCallViewStateTest, DismissingAFailedCallCollapsesTheStrip) {
  ViewsHarness h;
  LiveCallMorphGeometry geometry;
  LiveCallStripSlotModel slot({h.call.get(), "vm1", std::string("c1"), &geometry, {}});
  h.state(Phase::live);
  slot.sync();
  h.state(Phase::idle, ViewsHarness::target(), "The call lost its connection.");
  slot.sync();
  EXPECT_TRUE(slot.isCallHere());
  liveDismiss(*h.call);
  EXPECT_EQ(h.call->target.peek(), std::nullopt);
  slot.sync();
  h.vs.advance(seconds(0.5));
  EXPECT_FALSE(slot.stripShown());
}

TEST(LiveCallViewStateTest, MorphRectangleCornersAndOpacities) {
  const QRectF strip(10, 40, 400, 60);
  LiveCallStripMorphState state;
  EXPECT_EQ(state.rect(strip), QRectF(0, 0, 400, 60));
  state.progress = 0.5;
  EXPECT_EQ(state.rect(strip), QRectF(0, 0, 400, 60));  // no button frame: in place
  EXPECT_DOUBLE_EQ(state.backgroundOpacity(), 0.5);      // fading in place
  state.buttonFrame = QRectF(300, 4, 28, 24);
  EXPECT_EQ(state.rect(strip), QRectF(145, -18, 214, 42));
  EXPECT_DOUBLE_EQ(state.backgroundOpacity(), 1.0);
  state.progress = 1.0;
  EXPECT_EQ(state.rect(strip), QRectF(290, -36, 28, 24));
  EXPECT_DOUBLE_EQ(state.cornerRadius(state.rect(strip)), 12.0);  // half the height: a capsule
  EXPECT_DOUBLE_EQ(state.backgroundOpacity(), 0.0);
  state.progress = 0.97;
  EXPECT_NEAR(state.backgroundOpacity(), 0.5, 1e-9);
  // Overshoot: never past 1.05 of the way, never a negative size, radius at most 22 and half the height.
  state.progress = 1.4;
  const QRectF over = state.rect(strip);
  EXPECT_NEAR(over.width(), 400 + (28 - 400) * 1.05, 1e-9);
  EXPECT_GE(over.width(), 0);
  EXPECT_GE(over.height(), 0);
  state.buttonFrame = QRectF(300, 4, 0, 0);
  EXPECT_EQ(state.rect(strip).width(), 0);
  EXPECT_LE(state.cornerRadius(QRectF(0, 0, 100, 100)), 22.0);
  state.progress = 0.2;
  EXPECT_NEAR(state.contentOpacity(), 0.4, 1e-9);
  EXPECT_NEAR(state.cornerRadius(QRectF(0, 0, 100, 100)), 18.8, 1e-9);
  EXPECT_FALSE((LiveCallStripMorphState{std::nan(""), {}} == LiveCallStripMorphState{std::nan(""), {}}));
}

TEST(LiveCallViewStateTest, RecordingAnEqualFrameNotifiesNobody) {
  LiveCallMorphGeometry geometry;
  int changes = 0;
  const auto watch = [&] {
    platform::withObservationTracking([&] { (void)geometry.buttonFrame.get(); }, [&] { ++changes; });
  };
  watch();
  LiveCallMorphGeometry::record(QRectF(1, 2, 28, 24), &geometry);
  EXPECT_EQ(changes, 1);
  watch();
  LiveCallMorphGeometry::record(QRectF(1, 2, 28, 24), &geometry);
  EXPECT_EQ(changes, 1);
  LiveCallMorphGeometry::record(QRectF(1, 2, 28, 24), nullptr);  // no geometry: nothing
}

TEST(LiveCallViewStateTest, MorphCurvesEndAtOne) {
  for (const bool reduce : {false, true}) {
    const LiveMorphCurve curve{reduce};
    EXPECT_DOUBLE_EQ(curve.at(0), 0.0);
    EXPECT_DOUBLE_EQ(curve.at(curve.duration()), 1.0);
    EXPECT_GT(curve.at(curve.duration() / 2), 0.3);
    for (double t = 0; t <= 0.5; t += 0.01) EXPECT_LE(curve.at(t), 1.05);
  }
  EXPECT_DOUBLE_EQ(LiveCallMorphAnimation::curve(true).duration(), 0.2);
  EXPECT_DOUBLE_EQ(LiveCallMorphAnimation::curve(false).duration(), 0.4);
}

TEST(LiveCallViewStateTest, TheHostSwapsTheButtonForItsPlaceholderAlongTheMorph) {
  ViewsHarness h;
  LiveCallMorphGeometry geometry;
  LiveCallMorphGeometry::record(QRectF(300, 4, 28, 24), &geometry);
  LiveCallStripSlotModel slot({h.call.get(), "vm1", std::string("c1"), &geometry, [] { return false; }});
  LiveCallMorphAnimation host({h.call.get(), "vm1", std::string("c1"), [] { return false; }});
  slot.sync();
  host.sync();  // first show without a call: the button, at once
  EXPECT_FALSE(host.placeholder());
  EXPECT_DOUBLE_EQ(host.buttonOpacity(), 1.0);

  // Arrival: the placeholder takes the button's place at once (no clicks), the button fades as the strip grows.
  h.state(Phase::connecting);
  slot.sync();
  host.sync();
  EXPECT_TRUE(host.placeholder());
  EXPECT_DOUBLE_EQ(host.buttonOpacity(), 1.0);
  EXPECT_DOUBLE_EQ(slot.progress.peek(), 1.0);
  double peak = 0;
  for (int frame = 0; frame < 12; ++frame) {
    h.vs.advance(seconds(kLiveMorphFrameSeconds));
    peak = std::max(peak, host.swap.peek());
    // The two move together: the button is as far gone as the strip has come out of it.
    EXPECT_NEAR(host.swap.peek(), 1 - slot.progress.peek(), 1e-9);
  }
  EXPECT_GT(host.buttonOpacity(), 0.0);
  EXPECT_LT(host.buttonOpacity(), 0.5);
  h.vs.advance(seconds(0.3));
  EXPECT_DOUBLE_EQ(host.buttonOpacity(), 0.0);
  EXPECT_DOUBLE_EQ(host.swap.peek(), 1.0);
  EXPECT_FALSE(host.animating());
  EXPECT_LE(peak, 1.05);  // the spring's overshoot is capped

  // Departure: the button takes clicks again at once and fades back in as the strip shrinks into it.
  h.state(Phase::idle);
  slot.sync();
  host.sync();
  EXPECT_FALSE(host.placeholder());
  h.vs.advance(seconds(0.1));
  EXPECT_GT(host.buttonOpacity(), 0.0);
  EXPECT_LT(host.buttonOpacity(), 1.0);
  EXPECT_NEAR(host.buttonOpacity(), slot.progress.peek(), 1e-9);
  h.vs.advance(seconds(0.4));
  EXPECT_DOUBLE_EQ(host.buttonOpacity(), 1.0);
  EXPECT_FALSE(host.animating());

  // The call coming back midway turns the swap round from where it stands.
  h.state(Phase::live);
  host.sync();
  h.vs.advance(seconds(0.1));
  const double midway = host.swap.peek();
  h.state(Phase::idle);
  host.sync();
  EXPECT_DOUBLE_EQ(host.swap.peek(), midway);
  h.vs.advance(seconds(0.5));
  EXPECT_DOUBLE_EQ(host.buttonOpacity(), 1.0);

  // A chat that is not the call's, or no chat at all, never holds the placeholder.
  h.state(Phase::live);
  host.setChat(std::string("vm1"), std::string("c2"));
  host.sync();
  EXPECT_FALSE(host.placeholder());
  host.setChat(std::nullopt, std::nullopt);
  host.sync();
  EXPECT_FALSE(host.placeholder());
  h.vs.advance(seconds(0.5));
  EXPECT_DOUBLE_EQ(host.buttonOpacity(), 1.0);
}

TEST(LiveCallViewStateTest, TheHostSwapIsInPlaceAtFirstShowAndAFadeWithReducedMotion) {
  ViewsHarness h;
  h.state(Phase::live);
  {
    // First shown with the call already here: the placeholder, at once.
    LiveCallMorphAnimation host({h.call.get(), "vm1", std::string("c1"), {}});
    host.sync();
    EXPECT_TRUE(host.placeholder());
    EXPECT_DOUBLE_EQ(host.buttonOpacity(), 0.0);
    EXPECT_FALSE(host.animating());
  }
  // Reduced motion: the strip does not move (progress stays 0 and its room is there at once) and the button
  // cross-fades with it over 0.2 s.
  h.state(Phase::idle, std::nullopt);
  LiveCallMorphGeometry geometry;
  LiveCallMorphGeometry::record(QRectF(300, 4, 28, 24), &geometry);
  LiveCallStripSlotModel slot({h.call.get(), "vm1", std::string("c1"), &geometry, [] { return true; }});
  LiveCallMorphAnimation host({h.call.get(), "vm1", std::string("c1"), [] { return true; }});
  slot.sync();
  host.sync();
  h.state(Phase::live);
  slot.sync();
  host.sync();
  EXPECT_TRUE(host.placeholder());
  h.vs.advance(seconds(0.1));
  EXPECT_DOUBLE_EQ(slot.morphState().progress, 0.0);
  EXPECT_NEAR(host.buttonOpacity(), 1 - slot.fadeOpacity(), 1e-9);
  EXPECT_GT(host.buttonOpacity(), 0.2);
  EXPECT_LT(host.buttonOpacity(), 0.8);
  h.vs.advance(seconds(0.11));
  EXPECT_DOUBLE_EQ(host.buttonOpacity(), 0.0);
  EXPECT_FALSE(host.animating());
  h.state(Phase::idle);
  slot.sync();
  host.sync();
  h.vs.advance(seconds(0.21));
  EXPECT_DOUBLE_EQ(host.buttonOpacity(), 1.0);
  EXPECT_FALSE(slot.stripShown());
}

TEST(LiveCallViewStateTest, StatusTable) {
  struct Row {
    Status status;
    const char* label;
    const char* symbol;
    LiveTint tint;
    bool animated;
  };
  const Row rows[] = {
      {Status::connecting, "Connecting\u2026", "antenna.radiowaves.left.and.right", LiveTint::secondary, true},
      {Status::listening, "Listening", "mic.fill", LiveTint::green, false},
      {Status::speaking, "Speaking", "speaker.wave.3.fill", LiveTint::blue, true},
      {Status::working, "Working on it", "gearshape.2.fill", LiveTint::purple, true},
      {Status::muted, "Muted", "mic.slash.fill", LiveTint::orange, false},
      {Status::reconnecting, "Reconnecting\u2026", "antenna.radiowaves.left.and.right", LiveTint::secondary, true},
      {Status::interrupted, "On hold", "pause.circle.fill", LiveTint::orange, false},
  };
  for (const auto& r : rows) {
    const auto& look = liveStatusLook(r.status);
    EXPECT_STREQ(look.label, r.label);
    EXPECT_STREQ(look.symbol, r.symbol);
    EXPECT_EQ(look.tint, r.tint);
    EXPECT_EQ(look.animated, r.animated);
  }
}

TEST(LiveCallViewStateTest, MeterLevelBarsAndEase) {
  struct Case {
    Status status;
    LiveAudioLevels levels;
    double level;
  };
  const Case cases[] = {
      {Status::speaking, {0, 0.12}, 0.36}, {Status::speaking, {0, 0.5}, 1.0},  {Status::speaking, {0, 0.2}, 0.6},
      {Status::listening, {0.2, 0}, 0.6},  {Status::listening, {0.9, 0}, 1.0}, {Status::working, {0.5, 0.5}, 0},
      {Status::muted, {0.5, 0}, 0},        {Status::listening, {std::nan(""), 0}, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(liveMeterLevel(c.status, c.levels), c.level, 1e-9);
  EXPECT_DOUBLE_EQ(liveMeterBarHeight(0, 123.4, 3), 4.0);  // flat stubs
  EXPECT_NEAR(liveMeterBarHeight(1, 0, 0), 18 * 0.55 + 4, 1e-9);
  EXPECT_DOUBLE_EQ(liveMeterBarOpacity(0), 0.35);
  EXPECT_DOUBLE_EQ(liveMeterBarOpacity(0.4), 1.0);
  EXPECT_DOUBLE_EQ(liveReferenceSeconds(platform::Instant::fromReference(42.5)), 42.5);

  platform::VirtualScheduler vs;
  LiveLevelEase ease;
  ease.setTarget(0.36, vs.now());
  EXPECT_DOUBLE_EQ(ease.value(vs.now()), 0.36);  // the first level shows at once
  ease.setTarget(1.0, vs.now());
  EXPECT_DOUBLE_EQ(ease.value(vs.now()), 0.36);
  vs.advance(seconds(0.06));
  EXPECT_GT(ease.value(vs.now()), 0.36 + (1 - 0.36) * 0.5);  // ease-out: past half way at half time
  EXPECT_FALSE(ease.settled(vs.now()));
  vs.advance(seconds(0.06));
  EXPECT_DOUBLE_EQ(ease.value(vs.now()), 1.0);
  EXPECT_TRUE(ease.settled(vs.now()));
}

TEST(LiveCallViewStateTest, TimerText) {
  const std::pair<double, const char*> cases[] = {{0, "0:00"},      {5.9, "0:05"},   {65, "1:05"},
                                                  {754, "12:34"},   {3723, "1:02:03"}, {-4, "0:00"},
                                                  {std::nan(""), "0:00"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(liveTimerText(s), text) << s;
}

TEST(LiveCallViewStateTest, TranscriptRowsAndTheirScrolling) {
  EXPECT_STREQ(liveTranscriptPrefix(true), "You: ");
  EXPECT_STREQ(liveTranscriptPrefix(false), "Live: ");
  EXPECT_EQ(liveTranscriptText(" \tHello\nthere \t"), "Hello\nthere");
  EXPECT_EQ(liveTranscriptText("   "), "");

  LiveTranscriptFollow follow;
  std::vector<LiveTranscriptTurn> turns;
  EXPECT_FALSE(follow.update(turns));  // empty: never scrolls
  turns.push_back({1, false, "Hi"});
  EXPECT_TRUE(follow.update(turns));
  EXPECT_FALSE(follow.update(turns));  // a redraw without a change
  turns.back().text += " there";
  EXPECT_TRUE(follow.update(turns));  // the last turn grows
  turns.push_back({2, true, "Hi there"});
  EXPECT_FALSE(follow.update(turns));  // identical text: nothing moves

  // Sixty turns with the controller's own and agent turns: the list first shown does not scroll.
  std::vector<LiveTranscriptTurn> sixty;
  for (int i = 1; i <= 60; ++i) sixty.push_back({i, i % 2 == 0, "turn " + std::to_string(i)});
  LiveTranscriptFollow fresh;
  EXPECT_FALSE(fresh.update(sixty));
  sixty.back().text += "!";
  EXPECT_TRUE(fresh.update(sixty));

  std::vector<std::string> lines;
  LiveLogFollow log;
  EXPECT_FALSE(log.update(lines));  // an empty log: no row to scroll to
  for (int i = 0; i < 400; ++i) lines.push_back("line " + std::to_string(i));
  EXPECT_TRUE(log.update(lines));
  EXPECT_FALSE(log.update(lines));
  lines.push_back("line 400");
  EXPECT_TRUE(log.update(lines));
  lines.erase(lines.begin());  // full: the count stays, the newest line is new
  lines.push_back("line 401");
  EXPECT_TRUE(log.update(lines));
  LiveLogFollow shown;
  EXPECT_TRUE(shown.update(lines));  // scrolls to the end when it comes on screen
}

TEST(LiveCallViewStateTest, ButtonsByPhase) {
  EXPECT_EQ(liveStripEndButton(Phase::connecting).symbol, "xmark");
  EXPECT_EQ(liveStripEndButton(Phase::connecting).label, "Cancel call");
  EXPECT_EQ(liveStripEndButton(Phase::live).symbol, "phone.down.fill");
  EXPECT_EQ(liveStripEndButton(Phase::live).label, "End call");
  const auto muted = liveMuteButton(true, "live-call-mute");
  EXPECT_EQ(muted.symbol, "mic.slash.fill");
  EXPECT_EQ(muted.tint, LiveTint::orange);
  EXPECT_EQ(muted.label, "Unmute");
  EXPECT_EQ(liveMuteButton(false, "x").label, "Mute");

  const auto ids = [](Phase phase) {
    std::vector<std::string> out;
    for (const auto& b : livePillButtons(phase, false)) out.push_back(b.identifier);
    return out;
  };
  EXPECT_EQ(ids(Phase::live), (std::vector<std::string>{"live-call-pill-mute", "live-call-pill-end"}));
  EXPECT_EQ(ids(Phase::connecting), (std::vector<std::string>{"live-call-pill-end"}));
  EXPECT_EQ(ids(Phase::idle), (std::vector<std::string>{"live-call-pill-retry", "live-call-pill-dismiss"}));
  EXPECT_STREQ(liveExpandHint(true), "Hides the transcript");
  EXPECT_STREQ(liveExpandHint(false), "Shows the transcript and call log");
  EXPECT_STREQ(liveExpandSymbol(true), "chevron.up");
  EXPECT_STREQ(liveExpandSymbol(false), "text.bubble");
}

TEST(LiveCallViewStateTest, RetryAndDismissReadThePhaseWhenTheyRun) {
  ViewsHarness h;
  EXPECT_FALSE(liveRetry(*h.call));  // no last request: nothing
  h.call->start(LiveCallRequest{ViewsHarness::target(), std::nullopt, {}});
  EXPECT_EQ(h.call->phase.peek(), Phase::connecting);
  const auto id = h.call->callID();
  EXPECT_FALSE(liveRetry(*h.call));  // not idle: nothing
  EXPECT_EQ(h.call->callID(), id);
  h.call->error.set("agent error");
  liveDismiss(*h.call);  // the error always goes; the target only while idle
  EXPECT_EQ(h.call->error.peek(), std::nullopt);
  EXPECT_TRUE(h.call->target.peek().has_value());
  h.call->hangUp();
  h.call->error.set("boom");
  h.call->target.set(ViewsHarness::target());
  const auto before = h.call->callID();
  EXPECT_TRUE(liveRetry(*h.call));
  EXPECT_GT(h.call->callID(), before);
  EXPECT_EQ(h.call->phase.peek(), Phase::connecting);
  h.call->hangUp();
  h.state(Phase::idle, ViewsHarness::target(), "boom");
  liveDismiss(*h.call);
  EXPECT_EQ(h.call->target.peek(), std::nullopt);
}

TEST(LiveCallViewStateTest, PillTextsAndPredicate) {
  ViewsHarness h;
  EXPECT_FALSE(livePillShown(nullptr));
  h.state(Phase::idle, ViewsHarness::target("vm1", "c1", ""), std::nullopt);
  EXPECT_FALSE(livePillShown(h.call.get()));
  h.call->error.set("");
  EXPECT_TRUE(livePillShown(h.call.get()));  // failed in a chat not on screen
  EXPECT_EQ(livePillTitle(*h.call->target.peek()), "vm1");
  EXPECT_EQ(livePillAccessibilityLabel(*h.call, *h.call->target.peek()), "Call in chat on vm1 failed: ");
  EXPECT_EQ(livePillStatusLine(*h.call), (LivePillStatusLine{"", false, true}));

  h.state(Phase::connecting, ViewsHarness::target());
  h.call->startedAt.set(h.vs.now());
  EXPECT_EQ(livePillStatusLine(*h.call), (LivePillStatusLine{"Connecting\u2026", false, false}));
  h.call->phase.set(Phase::live);
  EXPECT_EQ(livePillStatusLine(*h.call), (LivePillStatusLine{"Listening", true, false}));
  EXPECT_EQ(livePillAccessibilityLabel(*h.call, *h.call->target.peek()), "Call in Fix it on vm1, Listening");
  h.call->visibleChat.set(LiveVisibleChat{"vm1", "c1"});
  EXPECT_FALSE(livePillShown(h.call.get()));  // the call's chat is on screen
  h.call->visibleChat.set(LiveVisibleChat{"vm1", "c2"});
  EXPECT_TRUE(livePillShown(h.call.get()));
}

TEST(LiveCallViewStateTest, BadgesFollowThePhaseNotTheError) {
  ViewsHarness h;
  EXPECT_FALSE(liveChatBadgeShown(nullptr, "vm1", "c1"));
  EXPECT_FALSE(liveVMBadgeShown(nullptr, "vm1"));
  h.state(Phase::live);
  EXPECT_TRUE(liveChatBadgeShown(h.call.get(), "vm1", "c1"));
  EXPECT_FALSE(liveChatBadgeShown(h.call.get(), "vm1", "c2"));
  EXPECT_TRUE(liveVMBadgeShown(h.call.get(), "vm1"));
  EXPECT_FALSE(liveVMBadgeShown(h.call.get(), "vm2"));
  h.state(Phase::idle, ViewsHarness::target(), "failed");  // the pill still shows the error; the badges go
  EXPECT_FALSE(liveChatBadgeShown(h.call.get(), "vm1", "c1"));
  EXPECT_FALSE(liveVMBadgeShown(h.call.get(), "vm1"));
  EXPECT_EQ(liveChatBadgeIdentifier("c1"), "live-call-badge-c1");
  EXPECT_EQ(liveVMBadgeIdentifier("vm1"), "live-call-vm-badge-vm1");
}

TEST(LiveCallViewStateTest, ToolbarWordingAndClick) {
  ViewsHarness h;
  EXPECT_EQ(liveToolbarWording(Phase::idle).tooltip, "Start Voice Call (\u2303\u2318L)");
  EXPECT_EQ(liveToolbarWording(Phase::idle).accessibilityLabel, "Start voice call");
  EXPECT_EQ(liveToolbarWording(Phase::live).tooltip, "Move Call Here (\u2303\u2318L)");
  EXPECT_EQ(liveToolbarWording(Phase::connecting).accessibilityLabel, "Move call here");

  const LiveCallRequest here{ViewsHarness::target("vm1", "c1"), std::nullopt, {}};
  liveToolbarClick(*h.call, here);  // no call: starts at once
  EXPECT_EQ(h.call->phase.peek(), Phase::connecting);
  EXPECT_FALSE(h.call->switchRequest.peek().has_value());
  const auto id = h.call->callID();
  const LiveCallRequest other{ViewsHarness::target("vm2", "c9", "Other"), std::nullopt, {}};
  liveToolbarClick(*h.call, other);  // a call runs: asks first
  EXPECT_EQ(h.call->callID(), id);
  ASSERT_TRUE(h.call->switchRequest.peek().has_value());
  EXPECT_EQ(h.call->switchRequest.peek()->target.vmName, "vm2");
}

TEST(LiveCallViewStateTest, SwitchConfirmationStartsTheHeldRequestOrClearsIt) {
  ViewsHarness h;
  EXPECT_EQ(liveSwitchMessage(ViewsHarness::target()), "You're on a call in Fix it. Only one call runs at a time.");
  EXPECT_EQ(liveSwitchMessage(ViewsHarness::target("vm1", "c1", "")),
            "You're on a call in another chat. Only one call runs at a time.");
  EXPECT_EQ(liveSwitchMessage(std::nullopt), "You're on a call in another chat. Only one call runs at a time.");

  h.call->start(LiveCallRequest{ViewsHarness::target(), std::nullopt, {}});
  const auto id = h.call->callID();
  h.call->switchRequest.setAlways(LiveCallRequest{ViewsHarness::target("vm2", "c9", "Other"), std::nullopt, {}});
  liveSwitchCancel(*h.call);
  EXPECT_FALSE(h.call->switchRequest.peek().has_value());
  EXPECT_EQ(h.call->callID(), id);  // the running call is untouched
  EXPECT_EQ(h.call->target.peek()->vmName, "vm1");

  h.call->switchRequest.setAlways(LiveCallRequest{ViewsHarness::target("vm2", "c9", "Other"), std::nullopt, {}});
  liveSwitchConfirm(*h.call);
  EXPECT_FALSE(h.call->switchRequest.peek().has_value());
  EXPECT_GT(h.call->callID(), id);  // hung up, then started the held request
  EXPECT_EQ(h.call->target.peek()->vmName, "vm2");
  EXPECT_EQ(h.call->phase.peek(), Phase::connecting);
}

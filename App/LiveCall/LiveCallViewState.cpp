/*
 * Derives what the call's views show from the controller's state, and carries out the few actions
 * their buttons trigger. Functions that work out an appearance mostly read observed values with
 * get(), so a view follows later changes, while actions use peek(). The strip model and the
 * toolbar button's animation each turn "is the call in this chat" into motion: sync() compares the
 * answer with the last one and starts a LiveTween, which steps on the controller's scheduler and
 * writes the observed progress. sync() has to run after the call's state changes, or nothing
 * moves.
 */
#include "App/LiveCall/LiveCallViewState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "Platform/MainQueue.h"

namespace orvek {

using Phase = LiveCallController::Phase;
using Status = LiveCallController::Status;

// ---- Status, level meter, timer ----

const LiveStatusLook& liveStatusLook(Status status) {
  // Rows are picked by the status's numeric value, so their order must match the enum's. A value
  // past the last row makes at() throw.
  static const std::array<LiveStatusLook, 7> table = {{
      {"Connecting\u2026", "antenna.radiowaves.left.and.right", LiveTint::secondary, true},
      {"Listening", "mic.fill", LiveTint::green, false},
      {"Speaking", "speaker.wave.3.fill", LiveTint::blue, true},
      {"Working on it", "gearshape.2.fill", LiveTint::purple, true},
      {"Muted", "mic.slash.fill", LiveTint::orange, false},
      {"Reconnecting\u2026", "antenna.radiowaves.left.and.right", LiveTint::secondary, true},
      {"On hold", "pause.circle.fill", LiveTint::orange, false},
  }};
  return table.at(static_cast<std::size_t>(status));
}

double liveMeterLevel(Status status, const LiveAudioLevels& levels) {
  // std::clamp would let NaN through, so a level that is not finite counts as silence.
  const auto clamp = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  switch (status) {
    case Status::listening: return clamp(levels.input * 3);
    // The floor of 0.36 is 0.12 * 3, so the meter meets the scaled level without a jump and the
    // bars keep moving through soft speech. An output of 0.2 gives 0.6.
    case Status::speaking: return levels.output <= 0.12 ? 0.36 : clamp(levels.output * 3);
    default: return 0;
  }
}

double liveMeterBarHeight(double level, double t, int index) {
  // The sine factor runs from 0.10 to 1.00, so a bar swings between 5.8 and 22 at full level and
  // rests at 4 at level 0. The index shifts the phase, so neighbouring bars do not move together.
  return level * 18 * (0.55 + 0.45 * std::sin(9 * t + 1.7 * index)) + 4;
}

double liveReferenceSeconds(platform::Instant wall) { return wall.secondsSinceReference; }

void LiveLevelEase::setTarget(double level, platform::ContinuousInstant now) {
  // Repeating the same target must not restart the ease, or frequent updates would keep it from
  // finishing.
  if (level == to_ && start_) return;
  // Starts from the value showing now, so a new target in mid-ease causes no jump. It must come
  // before to_ and start_ are overwritten, since value() reads both. The first target has nothing
  // to ease from and applies at once.
  from_ = start_ ? value(now) : level;
  to_ = level;
  start_ = now;
}

double LiveLevelEase::value(platform::ContinuousInstant now) const {
  if (!start_) return to_;
  const double f = std::clamp(platform::toSeconds(now - *start_) / kLiveMeterEaseSeconds, 0.0, 1.0);
  // Half the time covers three quarters of the way: 1 - 0.5 * 0.5 = 0.75.
  const double eased = 1 - (1 - f) * (1 - f);  // ease-out
  return from_ + (to_ - from_) * eased;
}

bool LiveLevelEase::settled(platform::ContinuousInstant now) const {
  return !start_ || from_ == to_ || platform::toSeconds(now - *start_) >= kLiveMeterEaseSeconds;
}

std::string liveTimerText(double seconds) {
  // Negative, NaN and infinite input all show as 0:00. Fractions are cut, not rounded: 59.9 gives
  // 0:59, and 3725 gives 1:02:05.
  const auto total = static_cast<long long>(std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0);
  const long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
  char buffer[48];
  if (h > 0) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s);
  }
  return buffer;
}

double liveElapsedSeconds(platform::ContinuousInstant startedAt, platform::ContinuousInstant now) {
  return std::max(0.0, platform::toSeconds(now - startedAt));
}

// ---- Transcript and log ----

const char* liveTranscriptPrefix(bool fromUser) { return fromUser ? "You: " : "Live: "; }

std::string liveTranscriptText(const std::string& text) {
  // Only spaces and tabs are trimmed, so line breaks at either end stay. Text of nothing else
  // becomes empty.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool LiveTranscriptFollow::update(const std::vector<LiveTranscriptTurn>& turns) {
  std::optional<std::string> last;
  if (!turns.empty()) last = turns.back().text;
  const bool first = !seen_;
  seen_ = true;
  const bool changed = last != lastText_;
  lastText_ = std::move(last);
  // The first call only records what is there. Later, a last turn that grows counts as a change
  // even when the number of turns stays the same, and a list that was emptied does not.
  return !first && changed && lastText_.has_value();
}

bool LiveLogFollow::update(const std::vector<std::string>& lines) {
  const std::string last = lines.empty() ? std::string() : lines.back();
  // Both are compared because at the log's line limit the count stands still and only the last
  // line differs. Unlike the transcript, the first call with lines already reports a change.
  const bool changed = !count_ || *count_ != lines.size() || last != last_;
  count_ = lines.size();
  last_ = last;
  return changed && !lines.empty();
}

// ---- Buttons, strip and pill ----

LiveRoundButtonLook liveMuteButton(bool muted, const std::string& identifier) {
  return LiveRoundButtonLook{muted ? "mic.slash.fill" : "mic.fill", muted ? LiveTint::orange : LiveTint::primary,
                             LiveTint::primary, 0.08, muted ? "Unmute" : "Mute", identifier};
}

LiveRoundButtonLook liveStripEndButton(Phase phase) {
  const bool connecting = phase == Phase::connecting;
  return LiveRoundButtonLook{connecting ? "xmark" : "phone.down.fill", LiveTint::white, LiveTint::red, 1,
                             connecting ? "Cancel call" : "End call", "live-call-end"};
}

LiveRoundButtonLook liveDismissButton(const std::string& identifier) {
  return LiveRoundButtonLook{"xmark", LiveTint::secondary, LiveTint::primary, 0.08, "Dismiss", identifier};
}

// Muting is offered only while live, and ending in every phase but idle. An idle pill stands for a
// call that is over, so it offers retry and dismiss instead.
std::vector<LiveRoundButtonLook> livePillButtons(Phase phase, bool muted) {
  std::vector<LiveRoundButtonLook> out;
  if (phase == Phase::live) out.push_back(liveMuteButton(muted, "live-call-pill-mute"));
  if (phase != Phase::idle) {
    out.push_back(LiveRoundButtonLook{"phone.down.fill", LiveTint::white, LiveTint::red, 1, "End call",
                                      "live-call-pill-end"});
  } else {
    out.push_back(LiveRoundButtonLook{"arrow.clockwise", LiveTint::primary, LiveTint::primary, 0.08, "Retry call",
                                      "live-call-pill-retry"});
    out.push_back(liveDismissButton("live-call-pill-dismiss"));
  }
  return out;
}

const char* liveExpandHint(bool expanded) {
  return expanded ? "Hides the transcript" : "Shows the transcript and call log";
}

const char* liveExpandSymbol(bool expanded) { return expanded ? "chevron.up" : "text.bubble"; }

bool liveRetry(LiveCallController& call) {
  // Returns false, with nothing started, while a call is under way or when there is no earlier
  // request to repeat.
  if (call.phase.peek() != Phase::idle || !call.lastRequest()) return false;
  call.start(*call.lastRequest());
  return true;
}

void liveDismiss(LiveCallController& call) {
  call.error.set(std::nullopt);
  // Clearing the target is what hides the pill, so it stays while a call is running and only the
  // error goes.
  if (call.phase.peek() == Phase::idle) call.target.set(std::nullopt);
}

std::string livePillTitle(const LiveCallTarget& target) {
  return target.title.empty() ? target.vmName : target.title;
}

LivePillStatusLine livePillStatusLine(const LiveCallController& call) {
  // In the idle phase the line carries the error text, empty when there is none, and no timer.
  if (call.phase.get() == Phase::idle) return {call.error.get().value_or(""), false, true};
  const Status status = call.status();
  // The timer needs a start time and a status other than connecting.
  return {liveStatusLook(status).label, call.startedAt.get().has_value() && status != Status::connecting, false};
}

std::string livePillAccessibilityLabel(const LiveCallController& call, const LiveCallTarget& target) {
  const std::string title = target.title.empty() ? "chat" : target.title;
  const std::string head = "Call in " + title + " on " + target.vmName;
  if (call.phase.get() == Phase::idle) return head + " failed: " + call.error.get().value_or("");
  return head + ", " + liveStatusLook(call.status()).label;
}

bool livePillShown(const LiveCallController* call) {
  return call && call->showsPill() && call->target.get().has_value();
}

// ---- Toolbar button, switch confirmation, badges ----

LiveToolbarWording liveToolbarWording(Phase phase) {
  const std::string hint = std::string(" (") + kLiveCallShortcutLabel + ")";
  if (phase == Phase::idle) return {"Start Voice Call" + hint, "Start voice call"};
  return {"Move Call Here" + hint, "Move call here"};
}

void liveToolbarClick(LiveCallController& call, const LiveCallRequest& request) {
  if (call.phase.peek() != Phase::idle) {
    // A running call is not replaced straight away: the request waits here until
    // liveSwitchConfirm() starts it or liveSwitchCancel() drops it.
    call.switchRequest.setAlways(request);
  } else {
    call.start(request);
  }
}

std::string liveSwitchMessage(const std::optional<LiveCallTarget>& running) {
  const std::string title = running && !running->title.empty() ? running->title : "another chat";
  return "You're on a call in " + title + ". Only one call runs at a time.";
}

void liveSwitchConfirm(LiveCallController& call) {
  // A copy, because the observed value is emptied before the call starts. A second confirm then
  // finds nothing and starts no second call.
  auto request = call.switchRequest.peek();
  if (!request) return;
  call.switchRequest.setAlways(std::nullopt);
  call.start(std::move(*request));
}

void liveSwitchCancel(LiveCallController& call) {
  if (call.switchRequest.peek()) call.switchRequest.setAlways(std::nullopt);
}

bool liveChatBadgeShown(const LiveCallController* call, const std::string& vmName, const std::string& conversationID) {
  return call && call->isInCall(vmName, conversationID);
}

bool liveVMBadgeShown(const LiveCallController* call, const std::string& vmName) {
  return call && call->isInCall(vmName);
}

std::string liveChatBadgeIdentifier(const std::string& conversationID) { return "live-call-badge-" + conversationID; }
std::string liveVMBadgeIdentifier(const std::string& vmName) { return "live-call-vm-badge-" + vmName; }

// ---- Morph ----

void LiveCallMorphGeometry::record(const QRectF& frame, LiveCallMorphGeometry* geometry) {
  if (!geometry) return;
  // An unchanged frame is not written again, so repeated layout passes do not wake observers.
  if (const auto& current = geometry->buttonFrame.peek(); current && *current == frame) return;
  geometry->buttonFrame.set(frame);
}

// Works in the strip's own coordinates, moving from its full bounds to the button's frame. For a
// 600 by 40 strip at (100, 50) and a 30 by 30 button at (660, 10), progress 0.5 gives x 280, y
// -20, width 315 and height 35.
QRectF LiveCallStripMorphState::rect(const QRectF& f) const {
  const QRectF start(0, 0, f.width(), f.height());
  if (!buttonFrame || !(progress > 0)) return start;
  const double t = std::min(progress, 1.05);
  const QRectF& b = *buttonFrame;
  const QRectF target(b.left() - f.left(), b.top() - f.top(), b.width(), b.height());
  const double x = start.left() + (target.left() - start.left()) * t;
  const double y = start.top() + (target.top() - start.top()) * t;
  // Past progress 1 the size runs beyond the button's, so it is held at zero or more.
  const double w = std::max(0.0, start.width() + (target.width() - start.width()) * t);
  const double h = std::max(0.0, start.height() + (target.height() - start.height()) * t);
  return QRectF(x, y, w, h);
}

double LiveCallStripMorphState::cornerRadius(const QRectF& background) const {
  // The radius grows from 18 to 22 but never beyond half the height, so a background 30 high gets
  // 15.
  return std::min(std::min(progress, 1.0) * 4 + 18, background.height() * 0.5);
}

double LiveCallStripMorphState::backgroundOpacity() const {
  // With no button to shrink into, the background fades evenly over the whole way. With one, it
  // stays solid up to 0.94 and fades over the rest: 0.97 gives one half.
  if (!buttonFrame) return std::clamp(1 - progress, 0.0, 1.0);
  if (progress < 0.94) return 1;
  return std::clamp((1 - progress) / 0.06, 0.0, 1.0);
}

// The content is gone after a third of the way, well before the background has closed in on the
// button.
double LiveCallStripMorphState::contentOpacity() const { return std::clamp(1 - 3 * progress, 0.0, 1.0); }

bool liveCallIsHere(const LiveCallController* call, const std::string& vmName,
                    const std::optional<std::string>& conversationID) {
  if (!call) return false;
  // All three are read, so an observer hears of any of them changing.
  const auto& target = call->target.get();
  const bool running = call->phase.get() != Phase::idle;
  const bool failed = call->error.get().has_value();
  // A chat that has no conversation id yet compares as the empty id, so it matches a target whose
  // id is empty.
  if (!target || target->vmName != vmName || target->conversationID != conversationID.value_or("")) return false;
  return running || failed;
}

double LiveMorphCurve::at(double t) const {
  const double d = duration();
  // Written as a negation so that NaN also gives 0.
  if (!(t > 0)) return 0;
  if (t >= d) return 1;
  if (reduceMotion) {
    const double f = t / d;
    // Two parabolas that meet at one half: a quarter of the time gives 0.125, three quarters give
    // 0.875.
    return f < 0.5 ? 2 * f * f : 1 - 2 * (1 - f) * (1 - f);
  }
  // A damped spring (angular frequency 2π / response, damping 0.88), scaled so that it ends exactly at 1.
  constexpr double zeta = 0.88;
  const double omega = 2 * std::numbers::pi / 0.4;
  const double damped = omega * std::sqrt(1 - zeta * zeta);
  const auto spring = [&](double s) {
    return 1 - std::exp(-zeta * omega * s) * (std::cos(damped * s) + zeta * omega / damped * std::sin(damped * s));
  };
  // The spring may run past its end value, by no more than 5 percent, so users of the value must
  // accept a little over 1.
  return std::min(spring(t) / spring(d), 1.05);
}

LiveCallStripSlotModel::LiveCallStripSlotModel(Inputs inputs) : inputs_(std::move(inputs)) {}

LiveCallStripSlotModel::~LiveCallStripSlotModel() = default;

void LiveCallStripSlotModel::setChat(std::string vmName, std::optional<std::string> conversationID) {
  inputs_.vmName = std::move(vmName);
  inputs_.conversationID = std::move(conversationID);
  sync();
}

bool LiveCallStripSlotModel::isCallHere() const {
  return liveCallIsHere(inputs_.call, inputs_.vmName, inputs_.conversationID);
}

bool LiveCallStripSlotModel::stripShown() const {
  if (!inputs_.call) return false;
  // The strip outlives the call's stay here until the morph, or the plain fade, has finished
  // taking it away.
  return isCallHere() || (morphs() && visible.get()) || (!morphs() && fadingOut_.get());
}

LiveCallStripMorphState LiveCallStripSlotModel::morphState() const {
  LiveCallStripMorphState state;
  const bool m = morphs();
  // Before the first change is handled, progress says nothing about this strip, so it is drawn at
  // rest.
  state.progress = m && appeared_ ? progress.get() : 0;
  if (m && inputs_.morph) state.buttonFrame = inputs_.morph->buttonFrame.get();
  return state;
}

void LiveCallStripSlotModel::heightChanged(double height) {
  // Heights reported while the strip is leaving are ignored, which keeps the last one measured
  // with the call here.
  if (isCallHere()) height_ = height;
}

void LiveCallStripSlotModel::sync() {
  const bool here = isCallHere();
  if (!last_) {
    last_ = here;
    // Equal old and new values mark the first answer, so a strip that opens on a running call
    // stands there without animation.
    changed(here, here);
    return;
  }
  if (*last_ == here) return;
  const bool old = *last_;
  last_ = here;
  changed(old, here);
}

void LiveCallStripSlotModel::changed(bool oldValue, bool newValue) {
  if (!morphs()) {
    // Without the morph the strip simply fades in when it comes and out when it goes.
    if (oldValue != newValue) fade(newValue ? 1.0 : 0.0);
    return;
  }
  const bool appearedBefore = appeared_;
  appeared_ = true;
  if (newValue) {
    visible.set(true);
    // A first appearance is placed at rest; only a strip that was already set up grows out of the
    // button.
    if (!appearedBefore || oldValue) {
      animation_.stop();
      progress.set(0);
    } else {
      // The call just arrived here: the strip grows out of the button.
      progress.set(1);
      animate(0, nullptr);
    }
    return;
  }
  if (visible.peek()) {
    animate(1, [this] {
      // The call may have come back while the strip was shrinking, so this is asked again before
      // hiding it.
      if (!isCallHere()) visible.set(false);
    });
  }
}

void LiveCallStripSlotModel::animate(double to, std::function<void()> completion) {
  // Without a controller there is no scheduler to animate on, so the value jumps to its end. The
  // completion still runs, since hiding the strip depends on it.
  if (!inputs_.call) {
    progress.set(to);
    if (completion) completion();
    return;
  }
  animation_.run(inputs_.call->scheduler(), progress.peek(), to, LiveMorphCurve{false}, [this](double value) { progress.set(value); },
                 std::move(completion));
}

void LiveCallStripSlotModel::fade(double to) {
  // Set before the tween starts, because stripShown() relies on it to keep the strip up while it
  // fades out.
  fadingOut_.set(to == 0);
  if (!inputs_.call) {
    fade_.set(to);
    fadingOut_.set(false);
    return;
  }
  // Fading in begins at 0 whatever was showing, while fading out begins at the current value.
  fadeTween_.run(inputs_.call->scheduler(), to > 0 ? 0.0 : fade_.peek(), to, LiveMorphCurve{true}, [this](double value) { fade_.set(value); },
                 [this] { fadingOut_.set(false); });
}

LiveCallMorphAnimation::LiveCallMorphAnimation(Inputs inputs) : inputs_(std::move(inputs)) {}

void LiveCallMorphAnimation::setChat(std::optional<std::string> vmName, std::optional<std::string> conversationID) {
  // Kept apart because a missing VM name is stored as an empty string below. Nothing moves until
  // the next sync().
  hasChat_ = vmName.has_value();
  inputs_.vmName = std::move(vmName).value_or(std::string());
  inputs_.conversationID = std::move(conversationID);
}

bool LiveCallMorphAnimation::isCallHere() const {
  return hasChat_ && liveCallIsHere(inputs_.call, inputs_.vmName, inputs_.conversationID);
}

// The clamp absorbs the spring's overshoot, where swap can reach 1.05.
double LiveCallMorphAnimation::buttonOpacity() const { return std::clamp(1 - swap.get(), 0.0, 1.0); }

void LiveCallMorphAnimation::sync() {
  const bool here = isCallHere();
  const bool first = !here_.has_value();
  if (!first && *here_ == here) return;
  here_ = here;
  const double to = here ? 1.0 : 0.0;
  // The first answer is applied without motion, and any running tween is stopped so that it cannot
  // overwrite the value.
  if (first || !inputs_.call) {
    tween_.stop();
    swap.set(to);
    return;
  }
  // Starting from the current swap lets a change of direction in mid-way carry on without a jump.
  tween_.run(inputs_.call->scheduler(), swap.peek(), to, curve(reduceMotion()),
             [this](double value) { swap.set(value); });
}

void LiveTween::run(platform::Scheduler& clock, double from, double to, LiveMorphCurve curve, Frame frame,
                    std::function<void()> done) {
  from_ = from;
  to_ = to;
  curve_ = curve;
  // Only the address is kept, so the scheduler must outlive the running tween.
  clock_ = &clock;
  start_ = clock.now();
  frame_ = std::move(frame);
  // Replaces the completion of a run still under way, which is then never called.
  done_ = std::move(done);
  // The first frame is delivered at once, before run() returns, so the old value does not linger
  // until the first tick.
  if (frame_) frame_(from_);
  timer_ = clock.schedule(platform::seconds(kLiveMorphFrameSeconds), platform::mainExecutor(),
                                                  [this] { tick(); });
}

void LiveTween::stop() {
  timer_.reset();
  // The value stays where the last frame left it, and the completion is dropped without being
  // called.
  done_ = nullptr;
}

void LiveTween::tick() {
  // Measured from the start rather than counted in ticks, so a late tick skips ahead and the
  // duration holds.
  const double elapsed = platform::toSeconds(clock_->now() - start_);
  const bool end = elapsed >= curve_.duration();
  const double value = end ? to_ : from_ + (to_ - from_) * curve_.at(elapsed);
  if (!end) {
    // Scheduled before the frame callback runs, so a callback that calls stop() also cancels the
    // next tick.
    timer_ = clock_->schedule(platform::seconds(kLiveMorphFrameSeconds), platform::mainExecutor(), [this] { tick(); });
  } else {
    timer_.reset();
  }
  if (frame_) frame_(value);
  if (end) {
    // Moved out before it is called, so a completion may start a new run() on this tween without
    // its own done_ being cleared afterwards.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done();
  }
}

}  // namespace orvek

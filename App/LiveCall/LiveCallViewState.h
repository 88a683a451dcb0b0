#pragma once

// What the live-call views show, as values and small models without widgets: the status table, the level meter's
// level and bars, the timer text, the transcript and log rows with their scroll rules, the round buttons of the strip
// and the pill, the pill's texts, the toolbar button's wording, the switch confirmation, the badges' predicates and
// the strip's morph out of (and back into) the toolbar call button.
//
//   LiveCallMorphGeometry geometry;                                 // one per VM screen
//   LiveCallMorphGeometry::record(buttonFrame, &geometry);          // whenever the call button moves
//   LiveCallStripSlotModel slot({call, "vm1", conversationID, &geometry, reduceMotion});
//   slot.sync();                                                    // after the call or the chat changed
//   if (slot.stripShown()) draw(slot.morphState());
//
// Every timer runs on the call's scheduler (LiveCallController::scheduler()), so tests drive it on a virtual clock.
// Main thread only.

#include <QtCore/QRectF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/LiveCall/LiveCallController.h"
#include "Platform/Observation.h"
#include "Platform/Scheduler.h"

namespace orvek {

// ---- Status, level meter, timer ----

// The named colours the live-call views draw with; the views resolve them for their palette.
enum class LiveTint { primary, secondary, green, blue, purple, orange, red, white };

struct LiveStatusLook {
  const char* label;
  const char* symbol;
  LiveTint tint;
  bool animated;  // the symbol's variable-colour effect runs (its layers light up one after another)
};

// One row of the status table per status.
const LiveStatusLook& liveStatusLook(LiveCallController::Status status);

// The meter's level L in 0...1: listening min(input × 3, 1); speaking 0.36 up to an output of 0.12, else
// min(output × 3, 1); otherwise 0.
double liveMeterLevel(LiveCallController::Status status, const LiveAudioLevels& levels);
// Height in points of bar `index` at level L and time t (seconds since 1 January 2001, UTC):
// L × 18 × (0.55 + 0.45 × sin(9t + 1.7 × index)) + 4.
double liveMeterBarHeight(double level, double t, int index);
// The opacity of the bars: 1 while there is sound, 0.35 for the flat stubs.
inline double liveMeterBarOpacity(double level) { return level != 0 ? 1.0 : 0.35; }
// Seconds since 1 January 2001, UTC, of a wall-clock instant.
double liveReferenceSeconds(platform::Instant wall);
inline constexpr double kLiveMeterFrameSeconds = 0.08;
inline constexpr double kLiveMeterEaseSeconds = 0.12;
inline constexpr double kLiveMeterHeight = 24;

// Changes of the meter's level eased out over 0.12 s on the scheduler's clock.
class LiveLevelEase {
 public:
  // A new target level from `now`, starting from the value shown at `now`.
  void setTarget(double level, platform::ContinuousInstant now);
  double value(platform::ContinuousInstant now) const;
  double target() const { return to_; }
  // True once the shown value has reached the target.
  bool settled(platform::ContinuousInstant now) const;

 private:
  double from_ = 0;
  double to_ = 0;
  std::optional<platform::ContinuousInstant> start_;
};

// The elapsed time of a call as a timer reads: "0:05", "12:34", "1:02:03" (negative counts as 0).
std::string liveTimerText(double seconds);
// The seconds from `startedAt` to `now` (0 when `now` is earlier).
double liveElapsedSeconds(platform::ContinuousInstant startedAt, platform::ContinuousInstant now);

// ---- Transcript and log ----

// "You: " for the user's turns, "Live: " for the agent's.
const char* liveTranscriptPrefix(bool fromUser);
// A turn's text with spaces and tabs trimmed from both ends (line breaks stay).
std::string liveTranscriptText(const std::string& text);
inline constexpr const char* kLiveTranscriptPlaceholder = "The conversation will appear here.";
inline constexpr double kLiveListMaxHeight = 160;

// When the transcript list scrolls to its last turn: whenever the last turn's text changes, never on first show.
class LiveTranscriptFollow {
 public:
  // The transcript now; true when the list should scroll to its last row.
  bool update(const std::vector<LiveTranscriptTurn>& turns);

 private:
  bool seen_ = false;
  std::optional<std::string> lastText_;
};

// When the log list scrolls to its last line: on first show and whenever the number of lines or the newest line
// changes (a full log keeps its count while its lines roll on); never for an empty log: no row to scroll to.
class LiveLogFollow {
 public:
  bool update(const std::vector<std::string>& lines);

 private:
  std::optional<std::size_t> count_;
  std::string last_;
};

// ---- Buttons, strip and pill ----

struct LiveRoundButtonLook {
  std::string symbol;
  LiveTint tint = LiveTint::primary;
  LiveTint background = LiveTint::primary;
  double backgroundOpacity = 1;
  std::string label;
  std::string identifier;
  friend bool operator==(const LiveRoundButtonLook&, const LiveRoundButtonLook&) = default;
};

// The mute button: "mic.fill", primary, "Mute"; muted: "mic.slash.fill", orange, "Unmute"; on primary at 8 %.
LiveRoundButtonLook liveMuteButton(bool muted, const std::string& identifier);
// The strip's end button: "xmark" and "Cancel call" while connecting, else "phone.down.fill" and "End call"; white
// on red.
LiveRoundButtonLook liveStripEndButton(LiveCallController::Phase phase);
// The pill's buttons for a phase, in order: mute (live), end (not idle), retry and dismiss (idle).
std::vector<LiveRoundButtonLook> livePillButtons(LiveCallController::Phase phase, bool muted);
// The error row's Dismiss button.
LiveRoundButtonLook liveDismissButton(const std::string& identifier);

// The accessibility hint of the strip's status button.
const char* liveExpandHint(bool expanded);
// The status button's icon: "chevron.up" while expanded, else "text.bubble".
const char* liveExpandSymbol(bool expanded);

// Retry: starts the last request again, only while the call is idle and has one. True when it started.
bool liveRetry(LiveCallController& call);
// Dismiss: clears the error, then (while idle) the target.
void liveDismiss(LiveCallController& call);

// The pill's title line: the target's title, else its VM name.
std::string livePillTitle(const LiveCallTarget& target);
// The pill's status line: the status label (with " · " and the timer once started and past connecting), or the
// error text while idle.
struct LivePillStatusLine {
  std::string text;       // the label, or the error
  bool showsTimer = false;
  bool isError = false;
  friend bool operator==(const LivePillStatusLine&, const LivePillStatusLine&) = default;
};
LivePillStatusLine livePillStatusLine(const LiveCallController& call);
// "Call in <title or chat> on <vm>, <status>" / "... failed: <error>".
std::string livePillAccessibilityLabel(const LiveCallController& call, const LiveCallTarget& target);
// Whether the pill slot draws a pill.
bool livePillShown(const LiveCallController* call);

// ---- Toolbar button, switch confirmation, badges ----

inline constexpr const char* kLiveCallShortcutLabel = "\u2303\u2318L";
struct LiveToolbarWording {
  std::string tooltip;
  std::string accessibilityLabel;
};
LiveToolbarWording liveToolbarWording(LiveCallController::Phase phase);
// A click: asks first (sets the switch request) while a call runs, else starts at once.
void liveToolbarClick(LiveCallController& call, const LiveCallRequest& request);

inline constexpr const char* kLiveSwitchTitle = "End the current call?";
inline constexpr const char* kLiveSwitchConfirm = "End Call and Start New One";
std::string liveSwitchMessage(const std::optional<LiveCallTarget>& running);
// "End Call and Start New One": clears the request, then starts it (which hangs up the running call first).
void liveSwitchConfirm(LiveCallController& call);
// Cancel, or any other dismissal: clears the request.
void liveSwitchCancel(LiveCallController& call);

bool liveChatBadgeShown(const LiveCallController* call, const std::string& vmName, const std::string& conversationID);
bool liveVMBadgeShown(const LiveCallController* call, const std::string& vmName);
inline constexpr const char* kLiveChatBadgeLabel = "On call";
inline constexpr const char* kLiveVMBadgeLabel = "A chat on this VM is on a call";
std::string liveChatBadgeIdentifier(const std::string& conversationID);
std::string liveVMBadgeIdentifier(const std::string& vmName);

// ---- Morph ----

// The toolbar call button's frame in the host's morph space; none until the host first reports it.
class LiveCallMorphGeometry {
 public:
  platform::Observed<std::optional<QRectF>> buttonFrame;
  // Stores the frame unless `geometry` is absent or already holds an equal one (equal frames notify nobody).
  static void record(const QRectF& frame, LiveCallMorphGeometry* geometry);
};

struct LiveCallStripMorphState {
  double progress = 0;  // 0: the strip in its place, 1: collapsed onto the button; may overshoot
  std::optional<QRectF> buttonFrame;

  // The strip background's rectangle in the strip's own coordinates, for the strip's frame F in the morph space.
  QRectF rect(const QRectF& stripFrame) const;
  // The corner radius for a background rectangle: min(min(progress, 1) × 4 + 18, height / 2).
  double cornerRadius(const QRectF& background) const;
  // The background's opacity: 1 − progress without a button frame; else 1 until 94 %, then fading to 0 at 100 %.
  double backgroundOpacity() const;
  // The content's (and the backdrop's) opacity: max(0, 1 − 3 × progress).
  double contentOpacity() const;

  friend bool operator==(const LiveCallStripMorphState& a, const LiveCallStripMorphState& b) {
    return a.progress == b.progress && a.buttonFrame == b.buttonFrame;
  }
};

// Whether the call belongs to the chat of (vmName, conversationID): its target names them (an absent id counting as
// empty) and it runs, or it ended with an error not yet dismissed.
bool liveCallIsHere(const LiveCallController* call, const std::string& vmName,
                    const std::optional<std::string>& conversationID);

// The morph's timing curve: a spring of response 0.4 s and damping 0.88 over 0.4 s, ending at 1; `reduceMotion`
// gives an ease-in-out of 0.2 s instead.
struct LiveMorphCurve {
  bool reduceMotion = false;
  double duration() const { return reduceMotion ? 0.2 : 0.4; }
  // The eased fraction at `t` seconds into the animation (1 from the duration on).
  double at(double t) const;
};

// A number moved along a curve, one frame every 1/60 s on `clock` (which must outlive the move). Starting again
// replaces the running move, whose `done` then never runs.
class LiveTween {
 public:
  using Frame = std::function<void(double value)>;
  void run(platform::Scheduler& clock, double from, double to, LiveMorphCurve curve, Frame frame,
           std::function<void()> done = {});
  void stop();
  bool running() const { return timer_.isPending(); }

 private:
  void tick();

  double from_ = 0, to_ = 0;
  LiveMorphCurve curve_;
  platform::Scheduler* clock_ = nullptr;
  platform::ContinuousInstant start_{};
  Frame frame_;
  std::function<void()> done_;
  platform::ScopedTimer timer_;
};

// The strip's slot in one chat: when the strip is shown and at which morph progress.
class LiveCallStripSlotModel {
 public:
  struct Inputs {
    LiveCallController* call = nullptr;
    std::string vmName;
    std::optional<std::string> conversationID;
    LiveCallMorphGeometry* morph = nullptr;
    std::function<bool()> reduceMotion;
  };
  explicit LiveCallStripSlotModel(Inputs inputs);
  ~LiveCallStripSlotModel();
  LiveCallStripSlotModel(const LiveCallStripSlotModel&) = delete;
  LiveCallStripSlotModel& operator=(const LiveCallStripSlotModel&) = delete;

  // The chat the slot stands in changed.
  void setChat(std::string vmName, std::optional<std::string> conversationID);

  bool isCallHere() const;
  bool reduceMotion() const { return inputs_.reduceMotion && inputs_.reduceMotion(); }
  // Morphs with motion allowed and a geometry present.
  bool morphs() const { return !reduceMotion() && inputs_.morph != nullptr; }
  bool stripShown() const;
  // The state the strip draws with: the slot's progress while it morphs (after its first show), else 0.
  LiveCallStripMorphState morphState() const;
  // The strip's fixed height: none while the call is here, else the last height measured while it was.
  std::optional<double> fixedHeight() const { return isCallHere() ? std::nullopt : height_; }
  void heightChanged(double height);
  // The strip's opacity while it fades in or out (reduce motion or no geometry): over 0.2 s.
  double fadeOpacity() const { return fade_.get(); }

  // Runs the change handler when isCallHere changed since the last sync; the first sync stands for the slot's
  // first show (old and new value both the current one). The widget calls it inside observation tracking.
  void sync();

  platform::Observed<double> progress{1.0};
  platform::Observed<bool> visible{false};
  bool appeared() const { return appeared_; }
  bool animating() const { return animation_.running(); }

 private:
  void changed(bool oldValue, bool newValue);
  void animate(double to, std::function<void()> completion);
  void fade(double to);

  Inputs inputs_;
  std::optional<bool> last_;
  bool appeared_ = false;
  std::optional<double> height_;
  platform::Observed<double> fade_{1.0};
  platform::Observed<bool> fadingOut_{false};
  LiveTween animation_;
  LiveTween fadeTween_;
};

// The host's own changes that come with the call arriving in its chat or leaving it move with the strip: the
// toolbar call button gives way to its placeholder as the strip grows out of it, and comes back as the strip
// shrinks into it. `swap` is 0 with the button drawn and 1 with the placeholder in its place, moved along the
// morph's curve (the 0.4 s spring; with reduce motion on, a 0.2 s ease-in-out: a fade, since nothing moves). The
// first sync stands for the host's first show and jumps.
//
//   LiveCallMorphAnimation host({call, "vm1", conversationID, reduceMotion});
//   host.sync();                                     // inside the host's observation tracking
//   button->setOpacity(host.buttonOpacity());
class LiveCallMorphAnimation {
 public:
  struct Inputs {
    LiveCallController* call = nullptr;
    std::string vmName;
    std::optional<std::string> conversationID;
    std::function<bool()> reduceMotion;
  };
  static LiveMorphCurve curve(bool reduceMotion) { return LiveMorphCurve{reduceMotion}; }

  explicit LiveCallMorphAnimation(Inputs inputs);
  LiveCallMorphAnimation(const LiveCallMorphAnimation&) = delete;
  LiveCallMorphAnimation& operator=(const LiveCallMorphAnimation&) = delete;

  // The chat the host shows changed (none: no chat, the call is never here).
  void setChat(std::optional<std::string> vmName, std::optional<std::string> conversationID);
  bool isCallHere() const;
  bool reduceMotion() const { return inputs_.reduceMotion && inputs_.reduceMotion(); }
  // Starts the swap when isCallHere changed since the last sync.
  void sync();

  platform::Observed<double> swap{0.0};
  // The button's opacity, 1 − swap within 0...1.
  double buttonOpacity() const;
  // The placeholder holds the button's place (and takes no clicks) from the moment the call arrives until it has
  // left; the button takes clicks again as soon as the call has gone.
  bool placeholder() const { return here_.value_or(false); }
  bool animating() const { return tween_.running(); }

 private:
  Inputs inputs_;
  bool hasChat_ = true;
  std::optional<bool> here_;
  LiveTween tween_;
};

inline constexpr double kLiveMorphFrameSeconds = 1.0 / 60.0;

}  // namespace orvek

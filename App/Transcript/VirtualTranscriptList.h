#pragma once

// The virtual transcript list: one scroll area that keeps every item's height in arrays, hosts real row widgets
// only for the rows in (and just around) the visible area, measures other rows in one hidden sizer, and paints
// nothing else. It follows the end while the reader is at the bottom, keeps the reader's place through row updates,
// height changes and width changes, runs the scroll commands (animated or as a jump), tells the reader's scrolling
// from its own, and records moves nobody asked for in the jump log.
//
//   VirtualTranscriptList list(services, place, content);
//   list.applyRows(input);                 // every time the rows may have changed; a repeated input costs a compare
//   list.state().scroll(TranscriptScrollCommand::pageDown);
//
// Main thread only. Deferred work (height flushes, at-bottom publication, follow and jump undo, the width settle,
// premeasurement and smooth scrolling) runs on the services' scheduler, so tests drive it on the virtual clock.
//
// The list is one stop of its window's Tab walk (the rows' own controls are not): Tab and Shift+Tab come in and go
// on. With the keyboard in it, a mark in the accent colour stands on one message, kept by the row's id whichever
// widget shows the row: Up and Down, Page Up and Page Down, Home and End move it from message to message and scroll
// it into view; Right and Left move it along the message's controls (its links and buttons, in reading order) and
// back onto the message; Return and Space press the marked control or open the marked link; Escape hands the
// keyboard back (`onEscape`).

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/Transcript/TranscriptKeyboardMark.h"
#include "App/Transcript/TranscriptListRules.h"
#include "App/Transcript/TranscriptRowReport.h"
#include "App/Transcript/TranscriptRowHosts.h"
#include "App/Transcript/TranscriptRowModel.h"
#include "App/Transcript/TextSelectionSpan.h"
#include "App/Transcript/TranscriptScrollAnimator.h"
#include "Transcript/TranscriptRowChanges.h"
#include "AppCore/TranscriptPlaceKeeping.h"
#include "Platform/Observation.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"

namespace orvek {

class CommittedRowHeightCache;
class FormattedTextLandingBudget;
class ReevalCounters;
class TranscriptJumpLog;
class TranscriptRowHost;

// What the list's views use to ask it to scroll and to learn whether it shows the bottom.
class VirtualTranscriptState {
 public:
  platform::Observed<bool> isAtBottom{true};
  std::function<void()> scrollToBottom = [] {};
  std::function<void(const std::string&)> scrollToRow = [](const std::string&) {};
  std::function<void()> followIfTailing = [] {};
  std::function<void(TranscriptScrollCommand)> scroll = [](TranscriptScrollCommand) {};
};

// The services every transcript list of the process shares.
struct VirtualTranscriptServices {
  platform::Scheduler* scheduler = nullptr;
  CommittedRowHeightCache* heightCache = nullptr;
  // None: jumps are only logged.
  TranscriptJumpLog* jumpLog = nullptr;
  // Where the list watches clicks while it is in a window; none: it does not.
  platform::AppEventMonitors* monitors = nullptr;
  // Counts each evaluation of the message list's rows input; none: not counted.
  ReevalCounters* counters = nullptr;
  // Told, with the conversation id, when a conversation's opening place has been applied (the stopwatch of
  // conversation openings takes its "transcript" time from it).
  std::function<void(const std::optional<std::string>& conversationID)> openShown;
};

// Where the list keeps the reading place of the conversation it shows.
struct TranscriptPlaceStore {
  struct Saved {
    std::optional<std::string> rowID;
    bool pinnedToBottom = false;
  };
  // The place saved for the open conversation; none when nothing was saved.
  std::function<std::optional<Saved>()> saved;
  std::function<void(const std::optional<std::string>& rowID, bool pinnedToBottom)> save;
};

// The overlay scroll bar: while the user drags its knob the knob stays exactly under the pointer and keeps its size,
// whatever the list does to the document height underneath; the list maps the knob to a row on frozen row tops.
class TranscriptScrollBar : public QScrollBar {
  Q_OBJECT
 public:
  explicit TranscriptScrollBar(QWidget* parent = nullptr);

  std::function<void()> onKnobBegan;
  std::function<void(double)> onKnobMoved;
  std::function<void()> onKnobEnded;
  // A press on the bar outside the knob, and its release.
  std::function<void()> onPressBegan;
  std::function<void()> onPressEnded;

  bool isTrackingKnob() const { return tracking_; }
  // Sets range, page step and value unless a knob drag runs (then the knob keeps what the drag gave it).
  void reflect(int maximum, int pageStep, int value);
  // The knob and the slot it travels in, in the bar's coordinates.
  QRect knobRect() const;
  QRect slotRect() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // A change that leaves the bar drawn as it was asks for no paint: in a long transcript a new message moves the
  // knob by less than a pixel.
  void sliderChange(SliderChange change) override;

 private:
  // What a paint of the bar draws, as far as its range and value decide it.
  struct Drawn {
    QRect knob;
    bool atStart = false;
    bool atEnd = false;
    bool operator==(const Drawn&) const = default;
  };
  Drawn drawn() const;

  std::optional<Drawn> asked_;  // what the last paint the bar asked for draws
  bool checkPosted_ = false;
  bool tracking_ = false;
  bool pressed_ = false;
  double trackedValue_ = 0;
  double grabOffset_ = 0;
};

class VirtualTranscriptList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // The rows and their tables are borrowed from their owner (the conversation model's derivation): they must stay
  // alive, and stay the list's source, until the next input or the list's end. A change of their content is
  // announced by a new generation.
  struct Input {
    std::optional<std::string> conversationID;
    const std::vector<ChannelMessageRow>* rows = nullptr;
    std::int64_t rowsGeneration = 0;
    const void* source = nullptr;
    const TranscriptToolResults* toolResults = nullptr;
    const TranscriptToolResultFingerprints* fingerprints = nullptr;
    const TranscriptFacts* facts = nullptr;
    double textScale = 1;
    // The record of how the rows changed, kept with them by their owner (none: every update compares all rows).
    const TranscriptRowChanges* changes = nullptr;
  };

  // `header` and `footer` become the first and last rows (none: empty rows of their estimated heights).
  VirtualTranscriptList(VirtualTranscriptServices services, TranscriptPlaceStore place, TranscriptRowContent content,
                        QWidget* header = nullptr, QWidget* footer = nullptr, QWidget* parent = nullptr);
  ~VirtualTranscriptList() override;

  VirtualTranscriptState& state() { return state_; }
  void applyRows(Input input);
  // Re-renders the visible rows (a change of colours or fonts).
  void refreshVisibleRows();

  // Commands and requests (also reachable through state()).
  void scrollToBottom();
  void scrollToRow(const std::string& id);
  void followIfTailing();
  void perform(TranscriptScrollCommand command);

  // Run by Escape while the list has the keyboard (the screen gives it back to its composer); none: the keyboard goes
  // on to the next stop.
  std::function<void()> onEscape;

  // ---- Inspection (tests, benchmarks, the UI driver) ----
  // The message the keyboard mark is on (kept while the list is without the keyboard), and its marked control (-1:
  // the message itself) among keyboardControls().
  const std::optional<std::string>& keyboardRow() const { return keyboardRow_; }
  int keyboardControl() const { return keyboardControl_; }
  std::vector<TranscriptRowControl> keyboardControls() const;
  TranscriptKeyboardMarkView* keyboardMark() const { return mark_; }
  const std::vector<TranscriptItem>& items() const { return items_; }
  double scrollY() const { return scrollY_; }
  double documentHeight() const { return tops_.empty() ? 0 : tops_.back(); }
  double viewportHeight() const;
  double tableWidth() const;
  double bottomOffset() const;
  bool isTailing() const;
  bool isOpenWaiting() const { return openGate_.isWaiting; }
  bool isLiveScrolling() const { return isLiveScrolling_; }
  bool isTrackingKnob() const { return isTrackingKnob_; }
  std::optional<TranscriptAnchor> topAnchor() const;
  std::optional<TranscriptAnchor> requestedAnchor() const { return requestedAnchor_; }
  const std::vector<double>& tableHeights() const { return tableHeights_; }
  const TranscriptHeights& heights() const { return heights_; }
  // Index of the item with this id, or -1.
  long indexOf(const std::string& id) const;
  // Top of an item's row in document coordinates.
  double rowTop(long index) const;
  // Number of live row widgets (hosts in use plus the pool) and of those showing a row now.
  int liveRowWidgets() const;
  int visibleRowWidgets() const;
  // The host showing an item, when one does.
  QWidget* rowWidget(const std::string& id) const;
  TranscriptScrollBar* transcriptScrollBar() const { return bar_; }
  TranscriptScrollAnimator& animator() { return keyScroll_; }
  int tableMutations() const { return tableMutations_; }
  // Measured rows reported so far (live and premeasured).
  int reports() const { return reports_; }
  bool premeasureRunning() const { return premeasureTask_.isPending(); }
  // Whether a width change is still settling (rows are re-measured in view only, and no height is committed).
  bool isSettlingWidth() const { return widthSettleTask_.isPending(); }
  // Whether the click monitor is registered (while the list is in a shown window, given monitors).
  bool watchesClicks() const { return webClickMonitor_.isActive(); }
  // Whether the scroll bar is held visible through a width change (classic, always-visible scroll bars only).
  bool holdsScrollBar() const { return holdsScrollBar_; }
  // The main-thread time an idle round gives the row it builds ahead (a few milliseconds; tests give none, so each
  // round does the least it can), and at most the time a frame and a reveal round give the rows brought into view
  // before they were complete; the render that the landing of a row's parse causes keeps to it too (the row is then
  // finished as one brought into view unfinished, or as the row built ahead).
  void setAheadBudget(std::chrono::nanoseconds budget) { aheadBudget_ = budget; }
  // The rows shown with pieces of their text still to make (the rest of each blank at its measured height).
  const std::set<std::string>& rowsRevealing() const { return revealing_; }
  // The row an idle round built and has not shown yet (empty: none).
  const std::string& rowBuildingAhead() const { return builtAhead_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Keyboard.
  // Messages (groups and work blocks) are the mark's stops; day lines, times, header and footer are passed over.
  bool isKeyboardStop(long index) const;
  // The stop `steps` stops after (negative: before) `from`, or the last one found on the way; none without stops.
  std::optional<long> keyboardStopFrom(long from, long steps) const;
  // The stop the mark comes onto when the keyboard enters: the kept message while it is in view, else the last
  // message in view (coming back with Shift+Tab) or the first one.
  std::optional<long> enteringStop(bool backward) const;
  void moveKeyboardMark(long index);
  void moveKeyboardControl(int control);
  // Scrolls the marked message (or its marked control) into view.
  void revealKeyboardMark();
  // Draws the mark where the marked row's widget stands; the row's parts are told on the next turn.
  void updateKeyboardMark();
  // The host of the marked row while the list has the keyboard.
  TranscriptRowHost* markedRowHost() const;
  // Tells the parts of the marked row's host that the mark is on them (and those of the host told before that it
  // left).
  void tellMarkedRow();
  bool takesKey(const QKeyEvent& event) const;

  // Rows and index.
  // Resolves heights after the items changed: all of them, or after a diff only those of new and reloaded items.
  void resolveChangedHeights(const TranscriptDiff* diff = nullptr, std::size_t oldCount = 0);
  void resolveHeights();
  double resolveHeight(std::size_t index) const;
  // Row tops from an item on (the ones above it are unchanged).
  void rebuildTops(std::size_t from = 0);
  void apply(const TranscriptDiff& diff);
  // Following the end: gives the rows that will fill the viewport at the end a row widget and applies their measured
  // heights, before the follow scrolls there.
  void measureTailRows();
  void openIfReady();
  const ChannelMessageRow* rowFor(const std::string& id) const;

  // Geometry.
  long rowAt(double y) const;
  std::pair<long, long> visibleRows() const;
  void layoutRows();
  // Applies the heights that shown rows reported since the last placement, unless a placement or flush runs.
  void placeMeasuredRowsNow();
  void placeRows();
  // The rows in view and within half a screen of it.
  std::pair<long, long> aheadRows() const;
  // The rows from `reach` pixels above the viewport to `reach` below it, as [first, end).
  std::pair<long, long> rowsWithin(double reach) const;
  // An idle round, for about the work-ahead budget of main-thread time: goes on with the row built ahead before, or
  // else builds the widget of one row near the viewport that has none. A long text in it makes the pieces the budget
  // lets and leaves stand-ins for the rest; the row stays hidden and unmeasured while the next rounds make the rest
  // and then measure its pieces' natural sizes, each as far as its budget goes; the round that finishes shows it off
  // the visible area, and the round that builds a row never shows it. A scroll that brings the row into view first
  // makes what is left of it at once.
  void prebuildRound();
  // The pieces the texts of a row host left as stand-ins.
  static int unbuiltPiecesOf(QWidget* host);
  // Makes the stand-ins of the row built ahead for about `budget` (each text at least one piece); whether none is
  // left.
  bool buildBuiltAheadPieces(QWidget* host, std::chrono::nanoseconds budget);
  // Shows the row built ahead off the visible area, placed where it belongs; whether it was (not when it is in view).
  bool showBuiltAhead(TranscriptRowHost* host);
  // Makes every stand-in of a row host's texts (its row must show now), and lists the pieces of the row built ahead
  // again when it made any.
  // `whole`: all of them, whatever deadline is in force; otherwise as many as the deadline in force lets.
  void completeBuiltAhead(QWidget* host, bool whole = true);
  // Rows brought into view with pieces still to make (shown at their measured height, the rest blank): a round each
  // frame makes more of them for about the in-view budget, and measures and places each that is complete.
  void scheduleRevealRound();
  void revealRound();
  // Whether a host is a row shown with pieces still to make (forgotten once it has none).
  bool isRevealing(TranscriptRowHost* host);
  // Measures the natural sizes of the next pieces of the row built ahead, for about `budget` of main-thread time
  // (at least one piece); whether all of them are measured.
  bool measureBuiltAheadPieces(std::chrono::nanoseconds budget);
  // Asks the row content to prepare the rows within about two screens above and below the viewport (once a version).
  void prepareRowsAhead();
  void schedulePrebuildRound();
  void syncScrollBar();
  void setScrollY(double y);

  // Hosting.
  TranscriptRowHost* makeHost(QWidget* fixed);
  // Gives the row texts a host shows the budget of a render that a landing causes.
  void setLandingBudget(QWidget* host) const;
  // What such a render may take: what the frame's work left of the in-view budget; what it took counts in the frame.
  FormattedTextLandingBudget* landingBudget_ = nullptr;
  // A host for a row: a new one while few hosts are parked (a parked host still holds the content of the row it
  // showed, which the idle round deletes), else the last parked one.
  // Gives the item at `index` its host (the header's, the footer's or a row host) and shows its row in it.
  TranscriptRowHost* hostFor(long index);
  TranscriptRowHost* takeHost();
  // Makes the next spare row host in an idle round, unless there is one.
  void scheduleSpareHost();
  void configure(TranscriptRowHost* host, long index);
  // Parks a row's host (hidden) and schedules the idle round that deletes the parked hosts.
  void releaseHost(TranscriptRowHost* host);
  // Discards the last text pieces of `host` until about `limit` widgets went (each deleted later); how many went.
  static std::size_t discardPieces(QWidget* host, std::size_t limit);
  // An idle round: deletes a few parked hosts with what they showed, and schedules the next while some are left;
  // while rows near the viewport are still being made it waits for them (unless more hosts are parked than are kept).
  void releaseParkedRound();
  void scheduleReleaseRound();
  void measureHost(TranscriptRowHost* host);
  double measure(QWidget* host, double width) const;

  // Heights.
  void rowDidReport(const TranscriptRowReport& report);
  void noteHeightsChanged(const std::vector<long>& rows);
  void scheduleFlush();
  void flushHeights();
  void flushPendingHeights();
  void applyHeightBatch(const std::vector<long>& rows);
  void restoreAfterHeightBatch(const std::optional<TranscriptAnchor>& anchor);
  void flushDeferredAbove();

  // Scrolling.
  void scrollTo(double y);
  void scrollToBottomNow();
  void restore(const std::optional<TranscriptAnchor>& anchor, std::optional<long> changeStart,
               std::optional<long> anchorIndex);
  std::optional<TranscriptAnchor> anchorAtY(double y) const;
  void animateScroll(const std::optional<std::string>& id, double offset);
  double scrollTarget(const std::optional<std::string>& id, double offset) const;
  void finishAnimatedScroll(const std::optional<std::string>& id, double offset);
  void logScrollLanding(TranscriptScrollCommand command, const std::string& conversation);

  // Tracking.
  void boundsChanged();
  void liveScrollStarted();
  void liveScrollEnded();
  void publishAtBottom();
  // Runs an action once on the next main-queue turn, coalescing requests while one is queued under `flag`.
  void postOnce(bool VirtualTranscriptList::*flag, void (VirtualTranscriptList::*action)());
  bool atBottom() const;

  // Knob.
  void knobBegan();
  void knobMoved(double value);
  void knobEnded();
  void scrollToKnob();

  // Clicks in web views that rows host: watched while the list is in a window.
  void installWebClickMonitor();
  void removeWebClickMonitor();
  void webClick(QObject* watched, QEvent* event);

  // Width.
  void widthChanged();
  void holdScrollBar(bool hold);
  void captureResizeAnchor();
  void settleResize();
  void reflow();
  void reflowVisibleRows(const std::optional<TranscriptAnchor>& anchor);
  std::vector<long> remeasureVisibleRows();
  void schedulePremeasure(platform::Duration delay = platform::seconds(0.3));
  // An idle round that measures rows away from the viewport in the hidden sizer, the nearest first, for about the
  // work-ahead budget (at least one row, or one piece of a long text; the next round goes on with it); it waits while
  // rows near the viewport are being built ahead and while a scroll command animates.
  void premeasureRound();
  std::vector<long> premeasureCandidates(long limit) const;

  // Runs `body` with scrollCause set to `cause`, putting the previous cause back afterwards.
  template <typename F>
  void withCause(const char* cause, F&& body);

  VirtualTranscriptServices services_;
  platform::Scheduler& scheduler_;
  TranscriptPlaceStore placeStore_;
  TranscriptRowContent content_;
  VirtualTranscriptState state_;
  TranscriptScrollBar* bar_;
  QWidget* header_;
  QWidget* footer_;
  QWidget* sizerHost_ = nullptr;
  TranscriptRowHost* headerHost_ = nullptr;
  TranscriptRowHost* footerHost_ = nullptr;
  TranscriptRowView* sizer_ = nullptr;

  // The items with their id index and rows, changed in place from the first item that moved.
  TranscriptItemList itemList_;
  std::vector<TranscriptItem>& items_ = itemList_.items;
  std::unordered_map<std::string, long>& indexByID_ = itemList_.indexByID;
  std::vector<std::size_t>& itemRows_ = itemList_.rowIndices;  // the row index of each item
  const std::vector<ChannelMessageRow>* rows_ = nullptr;
  const TranscriptToolResults* toolResults_ = nullptr;
  const TranscriptToolResultFingerprints* fingerprints_ = nullptr;
  const TranscriptFacts* facts_ = nullptr;
  double textScale_ = 1;
  std::optional<std::string> conversationID_;
  TranscriptHeights heights_;
  std::unique_ptr<TranscriptPlaceSaver> place_;
  TranscriptPlaceSaver& place();
  bool isScrollingProgrammatically_ = false;
  std::optional<TranscriptAnchor> requestedAnchor_;
  std::set<long> pendingHeightChanges_;
  bool heightFlushScheduled_ = false;
  // Set while layoutRows applies the heights its newly shown rows measured.
  bool placingMeasuredRows_ = false;
  // Set while flushHeights runs (a row's layout request inside it waits for the flush to place it).
  bool flushingHeights_ = false;
  bool isLiveScrolling_ = false;
  std::set<long> deferredAbove_;
  bool isTrackingKnob_ = false;
  std::optional<TranscriptAnchor> resizeAnchor_;
  platform::ScopedTimer premeasureTask_;
  platform::ScopedTimer prebuildTask_;
  // The row an idle round built off the visible area and left hidden: the next round lays it out and shows it
  // (or a placement that brings it into view does).
  std::string builtAhead_;
  // Its pieces (widgets without a layout of their own) whose natural sizes are still to be measured, the last first.
  std::vector<QPointer<QWidget>> piecesToMeasure_;
  bool builtAheadListed_ = false;
  // The rows shown with pieces still to make, and the round that goes on with them.
  std::set<std::string> revealing_;
  platform::ScopedTimer revealTask_;
  // The main-thread time that making rows took in the frame under way (work within a scroll step of the first of
  // it, on the scheduler's clock and on the steady one alike: a clock that stands still, as a test's does, does not
  // make every later placement part of one endless frame): rows brought into view, reveal rounds and idle rounds
  // share one frame, so an idle round gives the row it builds ahead only what the others left of its budget, and
  // rows brought into view make what the rounds left (other placements in the frame do not take from theirs).
  struct FrameWork {
    std::int64_t fromNs = 0;
    std::int64_t steadyFromNs = 0;
    std::chrono::nanoseconds spent{0};
    std::chrono::nanoseconds roundsSpent{0};
  };
  FrameWork frameWork_;
  // All of the frame's work, or only its idle and reveal rounds' (`rounds`).
  std::chrono::nanoseconds frameWorkSpent(bool rounds = false) const;
  void noteFrameWork(std::chrono::nanoseconds spent, bool round);
  bool inTimedRound_ = false;
  std::chrono::nanoseconds aheadBudget_{0};  // set by the constructor
  // The last change of the scroll position (its sign: the side rows come in from).
  double lastMove_ = 0;
  platform::ScopedTimer widthSettleTask_;
  platform::ScopedTimer liveScrollIdle_;
  bool isReflowing_ = false;
  bool reflowDeferred_ = false;
  bool isMutatingTable_ = false;
  std::set<std::string> premeasureTried_;
  // The row whose text a premeasurement round left unfinished in the sizer (empty: none).
  std::string premeasuring_;
  // The version each row was last prepared at.
  std::unordered_map<std::string, std::int64_t> prepared_;
  double lastVisibleTop_ = 0;
  double lastDocumentHeight_ = 0;
  double lastViewportHeight_ = 0;
  TranscriptOpenGate openGate_{false};
  double resolvedTableWidth_ = 0;
  std::optional<TranscriptAnchor> settledAnchor_;
  std::optional<std::string> scrollCause_;
  std::vector<double> resolvedHeights_;
  std::vector<double> tableHeights_;
  std::vector<double> tops_;
  std::optional<TranscriptRowsStamp> appliedRows_;
  // The change record and its revision the items were last brought to; identity 0: none.
  std::uint64_t appliedChangesIdentity_ = 0;
  std::uint64_t appliedChangesRevision_ = 0;
  std::vector<double> knobTops_;
  double knobViewport_ = 0;
  double knobValue_ = 0;
  TranscriptScrollAnimator keyScroll_;
  bool atBottomPublishScheduled_ = false;
  bool duplicateLogged_ = false;
  bool holdsScrollBar_ = false;
  platform::AppEventMonitorRegistration webClickMonitor_;
  QWidget* webClickWindow_ = nullptr;

  double scrollY_ = 0;
  int userInputDepth_ = 0;
  double lastUserScroll_ = -1e9;
  bool syncingBar_ = false;
  int tableMutations_ = 0;
  int reports_ = 0;
  std::unordered_map<std::string, TranscriptRowHost*> hostsByID_;
  // Hosts of rows that left the area kept built, hidden, until an idle round deletes them.
  std::vector<TranscriptRowHost*> pool_;
  // The parked host being taken apart by the release rounds (no longer reused).
  TranscriptRowHost* dismantling_ = nullptr;
  platform::ScopedTimer releaseTask_;
  // An empty row host made in an idle round for the next row that needs one (hidden, a child of the viewport).
  TranscriptRowHost* spare_ = nullptr;
  platform::ScopedTimer spareTask_;
  std::unique_ptr<TextSelectionSpan> textSpan_;
  std::optional<std::string> keyboardRow_;
  // Where the marked row stood, for a mark whose row went away.
  long keyboardIndex_ = -1;
  int keyboardControl_ = -1;
  TranscriptKeyboardMarkView* mark_ = nullptr;
  // The row host told that the mark is on its row, and the version it showed then.
  QPointer<QWidget> markedHost_;
  std::int64_t markedVersion_ = -1;
  bool markTellPosted_ = false;
  std::shared_ptr<VirtualTranscriptList*> self_;
};

}  // namespace orvek

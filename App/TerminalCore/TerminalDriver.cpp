/*
 * Runs a terminal emulator on a serial executor. Each TerminalDriver coroutine packs its arguments
 * and a reference to the shared Core into a closure and awaits the result, so the Core is used by
 * one operation at a time and needs no lock. Operations that change the picture end in
 * Core::snapshot(), which decides whether the caller gets a new one: it holds pictures back during
 * a synchronized update and remembers a full redraw that is still owed. Replies, title and status
 * events gathered by the emulator are drained into the outcome of the call that caused them.
 */
#include "App/TerminalCore/TerminalDriver.h"

#include "App/TerminalCore/TerminalScrollGesture.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"


namespace orvek {

namespace {

// Lives as long as the process: drivers may still hand it work while statics are being destroyed.
platform::SerialExecutor& sharedDriverExecutor() {
  static auto* executor = new platform::SerialExecutor("terminal-driver");
  return *executor;
}

constexpr int kSynchronizedOutputMode = 2026;

}  // namespace

TerminalScreenState TerminalDriver::initialScreenState() {
  TerminalScreenState state;
  state.cursor = TerminalCursor{0, 0, true};
  // The same 80 by 24 that the Core constructor gives its emulator; the two have to agree until
  // the first resize.
  state.cols = 80;
  state.rows = 24;
  state.bgColor = TerminalColor{0, 0, 0};
  state.fgColor = TerminalColor{255, 255, 255};
  state.needsFullRedraw = true;
  return state;
}

TerminalDriver::Core::Core(platform::AppContext platform)
    : platform_(std::move(platform)), emulator_(80, 24), latest_(initialScreenState()) {}

// Returns nothing both when the picture is held back and when it has not changed, so callers keep
// showing the last one they got.
std::optional<TerminalScreenState> TerminalDriver::Core::snapshot(bool forceFullRedraw) {
  // Accumulated, not replaced: a full redraw asked for during a hold is still owed when the hold
  // ends, even if later calls pass false.
  pendingFullRedraw_ = pendingFullRedraw_ || forceFullRedraw;
  if (emulator_.mode(kSynchronizedOutputMode).value_or(false)) {
    // Set only by the first snapshot of a held update, so a program that keeps writing cannot push
    // the deadline back.
    if (!syncDeadline_) syncDeadline_ = platform_.now() + kSynchronizedOutputHold;
    return std::nullopt;
  }
  syncDeadline_.reset();
  // The newest picture is brought up to date where it stands; the caller gets a copy of it.
  if (!emulator_.updateSnapshot(latest_, pendingFullRedraw_)) return std::nullopt;
  // Cleared only once a picture is really handed out; the early returns above leave the request
  // standing.
  pendingFullRedraw_ = false;
  return latest_;
}

TerminalDriver::OutputOutcome TerminalDriver::Core::processOutput(std::string_view bytes) {
  emulator_.feed(bytes);
  OutputOutcome outcome;
  // Taken before syncDeadline_ is read below, because snapshot() is what sets or clears it for
  // these bytes.
  outcome.snapshot = snapshot(false);
  outcome.ptyBytes = std::move(emulator_.responses());
  // responses() gives access to the emulator's own buffer, and a moved-from one has no promised
  // content, so it is emptied explicitly. Otherwise old replies could be sent to the program
  // twice.
  emulator_.responses().clear();
  outcome.synchronizedOutputDeadline = syncDeadline_;
  if (emulator_.titleChanged()) {
    // Lowered through the reference, so each title change is reported by one outcome only.
    emulator_.titleChanged() = false;
    outcome.title = emulator_.title();
  }
  outcome.statusEvents = std::move(emulator_.statusEvents());
  emulator_.statusEvents().clear();
  return outcome;
}

std::optional<TerminalScreenState> TerminalDriver::Core::expireSynchronizedOutput(platform::ContinuousInstant deadline,
                                                                                  platform::ContinuousInstant now) {
  // The deadline also identifies the update. If a timer was set for 100 and that update ended and
  // a new one is due at 250, the timer finds 250 and does nothing, leaving the new update its full
  // time.
  if (!syncDeadline_ || *syncDeadline_ != deadline || now < deadline) return std::nullopt;
  // Show the program's unfinished update as it stands.
  emulator_.setMode(kSynchronizedOutputMode, false);
  // The mode is off now, so this call clears the deadline and is not held back.
  return snapshot(false);
}

std::optional<std::string> TerminalDriver::Core::encodeKey(TerminalKey key, TerminalKeyAction action,
                                                           std::uint16_t mods, const std::optional<std::string>& text,
                                                           std::uint32_t unshiftedCodepoint) {
  return emulator_.encodeKey(key, action, mods, text, unshiftedCodepoint);
}

// Fills at most one half of the outcome: a picture when the local view moves, or bytes for the
// program when it handles the wheel itself.
TerminalDriver::ScrollOutcome TerminalDriver::Core::scroll(int lines, int col, int row) {
  const bool applicationCursor = emulator_.mode(1).value_or(false);
  const auto gesture =
      TerminalScrollGesturePolicy::gesture(lines, emulator_.isAlternateScreen(), emulator_.isMouseTracking(),
                                           emulator_.mode(1007).value_or(false), applicationCursor);
  switch (gesture.kind) {
    case TerminalScrollGesture::Kind::viewport:
      // The view takes the signed line count as given, while the other two cases use the gesture's
      // separate count and direction.
      return {scrollViewport(lines), std::nullopt};
    case TerminalScrollGesture::Kind::mouseWheel:
      return {std::nullopt, emulator_.encodeMouseWheel(gesture.up, col, row, static_cast<int>(gesture.lines))};
    case TerminalScrollGesture::Kind::cursorKeys: {
      // Alternate scroll: the wheel becomes cursor keys for full-screen programs.
      auto bytes = TerminalScrollGesture::arrowKeySequence(gesture.lines, gesture.up, gesture.applicationCursor);
      // An empty sequence becomes none, so the caller has no empty write to deal with.
      return {std::nullopt, bytes.empty() ? std::nullopt : std::optional<std::string>(std::move(bytes))};
    }
    case TerminalScrollGesture::Kind::none:
      break;
  }
  return {};
}

std::optional<TerminalScreenState> TerminalDriver::Core::scrollViewport(int delta) {
  if (delta == 0) return std::nullopt;
  const auto before = emulator_.scrollbar();
  emulator_.scrollViewport(delta);
  // A full redraw is forced only if the view really moved. Scrolling further up at the top leaves
  // the scrollbar equal, and a picture then comes back only if something else changed.
  return snapshot(emulator_.scrollbar() != before);
}

std::optional<TerminalScreenState> TerminalDriver::Core::scrollToBottom() {
  const auto before = emulator_.scrollbar();
  emulator_.scrollViewportToBottom();
  // Already being at the bottom forces nothing, as in scrollViewport().
  return snapshot(emulator_.scrollbar() != before);
}

TerminalDriver::OutputOutcome TerminalDriver::Core::resize(std::uint16_t cols, std::uint16_t rows, std::uint32_t,
                                                           std::uint32_t) {
  OutputOutcome outcome;
  // Columns are compared after gridColumns(), the form the emulator holds them in; comparing the
  // raw number could make an unchanged size look new on each call.
  if (TerminalEmulator::gridColumns(cols) != emulator_.cols() || rows != emulator_.rows()) {
    // A zero size, as from a collapsed window, leaves the emulator's grid as it is.
    if (cols != 0 && rows != 0) emulator_.resize(cols, rows);
    outcome.snapshot = snapshot(false);
  }
  // Drained even when the size is unchanged, so replies left waiting go out with this outcome.
  outcome.ptyBytes = std::move(emulator_.responses());
  emulator_.responses().clear();
  outcome.synchronizedOutputDeadline = syncDeadline_;
  return outcome;
}

bool TerminalDriver::Core::isBracketedPasteEnabled() const {
  return emulator_.mode(2004).value_or(false);
}

// The size the emulator really has, which can differ from the one last asked for, as resize()
// ignores zeros and columns pass through gridColumns().
std::pair<std::uint16_t, std::uint16_t> TerminalDriver::Core::gridSize() const {
  return {emulator_.cols(), emulator_.rows()};
}

std::optional<TerminalScreenState> TerminalDriver::Core::feedAndSnapshot(std::string_view bytes) {
  emulator_.feed(bytes);
  // Replies, events and the title change caused by these bytes are thrown away, so the program is
  // not answered and the next processOutput() does not report them.
  emulator_.responses().clear();
  emulator_.statusEvents().clear();
  emulator_.titleChanged() = false;
  return snapshot(false);
}

// An executor passed in is not owned and must outlive the driver, whose destructor still uses it;
// null selects the one shared by all such drivers.
TerminalDriver::TerminalDriver(platform::SerialExecutor* executor, platform::AppContext platform)
    : executor_(executor ? executor : &sharedDriverExecutor()), core_(std::make_shared<Core>(std::move(platform))) {}

TerminalDriver::~TerminalDriver() {
  // Operations still queued keep the core alive through their own reference; release ours on the executor so the
  // core is destroyed there, after them.
  auto core = std::move(core_);
  // Reset inside the body, so the reference is given up while running on the executor and not
  // whenever the closure happens to be destroyed.
  executor_->dispatch([core = std::move(core)]() mutable { core.reset(); });
}

QCoro::Task<TerminalDriver::OutputOutcome> TerminalDriver::processOutput(std::string bytes) {
  // The closure holds the Core itself and not the driver, so work already queued survives the
  // driver. It also owns the bytes, which the Core only views.
  auto fn = [core = core_, bytes = std::move(bytes)] { return core->processOutput(bytes); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<std::optional<TerminalScreenState>> TerminalDriver::expireSynchronizedOutput(
    platform::ContinuousInstant deadline, platform::ContinuousInstant now) {
  // Both times are fixed by the caller, so time spent waiting in the queue does not count towards
  // the deadline.
  auto fn = [core = core_, deadline, now] { return core->expireSynchronizedOutput(deadline, now); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<std::optional<std::string>> TerminalDriver::encodeKey(TerminalKey key, TerminalKeyAction action,
                                                                  std::uint16_t mods, std::optional<std::string> text,
                                                                  std::uint32_t unshiftedCodepoint) {
  // The text is moved into the closure because the Core takes it by reference when the work runs.
  auto fn = [core = core_, key, action, mods, text = std::move(text), unshiftedCodepoint] {
    return core->encodeKey(key, action, mods, text, unshiftedCodepoint);
  };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<TerminalDriver::ScrollOutcome> TerminalDriver::scroll(int lines, int col, int row) {
  auto fn = [core = core_, lines, col, row] { return core->scroll(lines, col, row); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<std::optional<TerminalScreenState>> TerminalDriver::scrollViewport(int delta) {
  auto fn = [core = core_, delta] { return core->scrollViewport(delta); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<std::optional<TerminalScreenState>> TerminalDriver::scrollToBottom() {
  auto fn = [core = core_] { return core->scrollToBottom(); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<std::optional<TerminalScreenState>> TerminalDriver::snapshot(bool forceFullRedraw) {
  // Runs after everything queued before it, so the picture includes output passed in earlier.
  auto fn = [core = core_, forceFullRedraw] { return core->snapshot(forceFullRedraw); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<TerminalDriver::OutputOutcome> TerminalDriver::resize(std::uint16_t cols, std::uint16_t rows,
                                                                  std::uint32_t cellWidthPx,
                                                                  std::uint32_t cellHeightPx) {
  auto fn = [core = core_, cols, rows, cellWidthPx, cellHeightPx] {
    return core->resize(cols, rows, cellWidthPx, cellHeightPx);
  };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<bool> TerminalDriver::isBracketedPasteEnabled() {
  auto fn = [core = core_] { return core->isBracketedPasteEnabled(); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<std::pair<std::uint16_t, std::uint16_t>> TerminalDriver::gridSize() {
  auto fn = [core = core_] { return core->gridSize(); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<std::optional<TerminalScreenState>> TerminalDriver::feedAndSnapshot(std::string bytes) {
  auto fn = [core = core_, bytes = std::move(bytes)] { return core->feedAndSnapshot(bytes); };
  co_return co_await executor_->run(std::move(fn));
}

QCoro::Task<TerminalScreenState> TerminalDriver::viewportContents() {
  // The result is not optional, unlike that of snapshot(), so the caller gets a screen even when
  // nothing has changed.
  auto fn = [core = core_] { return core->viewportContents(); };
  co_return co_await executor_->run(std::move(fn));
}

}  // namespace orvek

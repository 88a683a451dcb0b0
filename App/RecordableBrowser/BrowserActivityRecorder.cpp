/*
 * Collects browser activity in memory between begin and finish, then writes it out as a JSON
 * sidecar. Bridges feed entries in through append, while begin, setTrackingEnabled and reset send
 * the tracking state back to them through tellBridges. The log is bounded: append calls cut once
 * it is over the limit, and the entries cut wait in released_ to be freed in small batches. finish
 * empties the recorder before it waits for the write, so wrapUpPages must have completed first for
 * late page entries to be included. uploadBrowserActivityLog works from the file on disk, not from
 * the recorder's state.
 */
#include "App/RecordableBrowser/BrowserActivityRecorder.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "App/Networking/RemoteLog.h"
#include "AppCore/ComposerRecordingStore.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace fs = std::filesystem;

BrowserActivityRecorder::BrowserActivityRecorder(platform::Executor& io) : io_(io) {}

void BrowserActivityRecorder::begin(fs::path mediaFile, platform::Instant startedAt) {
  clock_ = RecordingClock(startedAt);
  file_ = std::move(mediaFile);
  releaseLater(std::move(events_));
  events_.clear();
  major_.clear();
  // One above the limit, because append adds the new entry before it cuts; the log then grows to
  // that size without reallocating.
  events_.reserve(maxEvents + 1);
  eventCount.set(0);
  isPaused.set(false);
  isRecording.set(true);
  isTrackingEnabled.set(true);
  // Has to come last: a bridge logs its current page during this call, and that entry is dropped
  // unless the clock and both flags are already set.
  tellBridges(true, true);
}

void BrowserActivityRecorder::pause(platform::Instant at) {
  if (clock_) clock_->pause(at);
  // Read back from the clock rather than assumed, so without a recording the flag stays false.
  isPaused.set(clock_ && clock_->hasOpenPause());
}

void BrowserActivityRecorder::resume(platform::Instant at) {
  if (clock_) clock_->resume(at);
  isPaused.set(clock_ && clock_->hasOpenPause());
}

void BrowserActivityRecorder::setTrackingEnabled(bool on) {
  if (!isRecording.get() || on == isTrackingEnabled.get()) return;
  isTrackingEnabled.set(on);
  // Turning tracking on also logs each pane's current page, so the log shows where the user is
  // after the gap; turning it off logs nothing.
  tellBridges(on, on);
}

std::vector<BrowserActivityEvent> BrowserActivityRecorder::events() const {
  std::vector<BrowserActivityEvent> out;
  out.reserve(events_.size());
  for (const auto& e : events_) out.push_back(*e);
  return out;
}

void BrowserActivityRecorder::append(BrowserActivityEvent event) {
  const bool wasFull = events_.size() >= maxEvents;
  // The kind is read before the next line moves the event away. major_ and events_ must grow
  // together, since cut matches them by index.
  major_.push_back(BrowserActivityLog::isMajorKind(event.type));
  events_.push_back(std::make_unique<BrowserActivityEvent>(std::move(event)));
  // With 8000 entries held, the 8001st triggers the cut and the log drops to 4000. The 4001
  // entries cut are then freed 64 per append, so they are gone after 63 calls, this one included.
  if (wasFull) cut();
  eventCount.set(events_.size());
  for (std::size_t i = 0; i < releasedPerEntry && !released_.empty(); ++i) released_.pop_back();
}

// Needs more than keptEvents entries, or the unsigned excess would wrap around. Example with 8001
// entries, so an excess of 4001: if 5000 are minor, the oldest 4001 of them go and 999 minor plus
// 3001 major ones stay. If only 3000 are minor, all of those go, and the oldest 1001 of the 5001
// major ones follow.
void BrowserActivityRecorder::cut() {
  // BrowserActivityLog::trimEvents's rule, on pointers and kind flags (the entries themselves are not touched): the
  // oldest entries of minor kinds go until the excess is used up, then only the newest `keptEvents` stay. Freeing
  // thousands of entries at once would hold up the main thread for milliseconds: the dropped ones are freed a few
  // with each later entry (the next cut is thousands of entries away).
  std::size_t excess = events_.size() - keptEvents;
  std::vector<std::unique_ptr<BrowserActivityEvent>>& dropped = released_;
  dropped.reserve(dropped.size() + excess);
  std::vector<std::unique_ptr<BrowserActivityEvent>> kept;
  std::vector<bool> keptMajor;
  kept.reserve(maxEvents + 1);
  keptMajor.reserve(maxEvents + 1);
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (excess > 0 && !major_[i]) {
      --excess;
      dropped.push_back(std::move(events_[i]));
    } else {
      kept.push_back(std::move(events_[i]));
      keptMajor.push_back(major_[i]);
    }
  }
  // Reached when there were fewer minor entries than the excess. Both lists lose the same number
  // from the front, which keeps flags and entries aligned.
  if (kept.size() > keptEvents) {
    const auto surplus = static_cast<std::ptrdiff_t>(kept.size() - keptEvents);
    for (auto it = kept.begin(); it != kept.begin() + surplus; ++it) dropped.push_back(std::move(*it));
    kept.erase(kept.begin(), kept.begin() + surplus);
    keptMajor.erase(keptMajor.begin(), keptMajor.begin() + surplus);
  }
  events_ = std::move(kept);
  major_ = std::move(keptMajor);
}

void BrowserActivityRecorder::releaseLater(std::vector<std::unique_ptr<BrowserActivityEvent>> entries) {
  if (entries.empty()) return;
  // The shared pointer makes the closure copyable, which a captured vector of unique pointers
  // would not be. Moving it into the closure leaves no reference on the calling side.
  auto gone = std::make_shared<std::vector<std::unique_ptr<BrowserActivityEvent>>>(std::move(entries));
  io_.dispatch([gone = std::move(gone)]() mutable { gone.reset(); });
}

QCoro::Task<void> BrowserActivityRecorder::wrapUpPages() {
  if (!isRecording.get()) co_return;
  // A bridge may go away while an earlier one is being waited for.
  const std::vector<BrowserPageTracking*> bridges = bridges_;
  for (BrowserPageTracking* bridge : bridges) {
    if (isRegistered(bridge)) co_await bridge->wrapUp();
  }
}

QCoro::Task<std::optional<fs::path>> BrowserActivityRecorder::finish(std::optional<double> mediaDuration,
                                                                     platform::Instant stoppedAt) {
  if (!clock_ || !file_) co_return std::nullopt;
  std::vector<BrowserActivityEvent> events;
  events.reserve(events_.size());
  for (auto& e : events_) events.push_back(std::move(*e));
  // The log may hold up to maxEvents entries here, since append cuts only above that.
  events = BrowserActivityLog::trimEvents(std::move(events), keptEvents);
  const RecordingClock clock = *clock_;
  const fs::path media = *file_;
  // Clock and path were copied because this clears them. Resetting before the wait lets a new
  // recording begin while the old log is being written, and makes a second finish return none.
  reset();
  if (events.empty()) co_return std::nullopt;

  BrowserActivityLog log(media.filename().string(), clock.startedAt, std::nullopt, std::nullopt, std::move(events));
  if (mediaDuration) log.applyClockCorrection(*mediaDuration, clock.elapsed(stoppedAt));
  const fs::path target = BrowserActivityLog::fileURL(media);
  // The references captured point into this coroutine's frame, which stays alive while it is
  // suspended here. An exception is carried back as text, so it becomes a warning and an empty
  // result.
  std::optional<std::string> failure = co_await platform::runOn(io_, [&log, &target]() -> std::optional<std::string> {
    try {
      ComposerRecordingStore::writeAtomically(target, log.encodeJSON());
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  if (failure) {
    RemoteLog::warn(saveFailedMessage, RemoteLog::Attributes{{"error", *failure}});
    co_return std::nullopt;
  }
  co_return target;
}

void BrowserActivityRecorder::reset() {
  clock_.reset();
  file_.reset();
  releaseLater(std::move(events_));
  releaseLater(std::move(released_));
  events_.clear();
  released_.clear();
  major_.clear();
  eventCount.set(0);
  isPaused.set(false);
  isRecording.set(false);
  // Back to the default so that the next recording starts with tracking on; tracksNow is still
  // false because isRecording is.
  isTrackingEnabled.set(true);
  tellBridges(false, false);
}

// For example, "a/b/clip.mp4" gives "clip.mp4.browser.json", while "a/b/" has an empty last
// component and gives none. A component with a backslash or a NUL character gives none too.
std::optional<std::string> BrowserActivityRecorder::uploadName(const std::string& uploadedMediaPath) {
  const auto slash = uploadedMediaPath.find_last_of('/');
  std::string last = slash == std::string::npos ? uploadedMediaPath : uploadedMediaPath.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last.find('\\') != std::string::npos ||
      last.find('\0') != std::string::npos)
    return std::nullopt;
  return last + ".browser.json";
}

QCoro::Task<std::optional<std::string>> BrowserActivityRecorder::uploadBrowserActivityLog(
    fs::path mediaFile, std::string uploadedMediaPath, Upload upload) {
  const fs::path sidecar = BrowserActivityLog::fileURL(mediaFile);
  std::optional<BrowserActivityLog> log =
      co_await platform::runOn(io_, [&sidecar] { return BrowserActivityLog::load(sidecar); });
  if (!log || !log->hasPageActivity()) co_return std::nullopt;
  const std::optional<std::string> name = uploadName(uploadedMediaPath);
  if (!name) {
    RemoteLog::warn("[Browser] skipped the browser log: the media's path names no file",
                    RemoteLog::Attributes{{"path", uploadedMediaPath}});
    co_return std::nullopt;
  }
  // The summary must point to the path the upload returns, which may differ from the name asked
  // for.
  const std::string stored = co_await upload(*name, "application/json", sidecar);
  co_return log->chatSummary(stored);
}

std::string BrowserActivityRecorder::recordingMessageText(const std::string& text,
                                                          const std::vector<std::optional<std::string>>& parts) {
  return joinRecordingMessage(text, parts);
}

void BrowserActivityRecorder::registerBridge(BrowserPageTracking* bridge) {
  if (bridge && !isRegistered(bridge)) bridges_.push_back(bridge);
}

void BrowserActivityRecorder::unregisterBridge(BrowserPageTracking* bridge) {
  bridges_.erase(std::remove(bridges_.begin(), bridges_.end(), bridge), bridges_.end());
}

bool BrowserActivityRecorder::isRegistered(BrowserPageTracking* bridge) const {
  return std::find(bridges_.begin(), bridges_.end(), bridge) != bridges_.end();
}

// Walks a copy, so that a bridge registering or unregistering during setTracking cannot invalidate
// the loop; the check skips those that left meanwhile.
void BrowserActivityRecorder::tellBridges(bool on, bool logPage) {
  const std::vector<BrowserPageTracking*> bridges = bridges_;
  for (BrowserPageTracking* bridge : bridges) {
    if (isRegistered(bridge)) bridge->setTracking(on, logPage);
  }
}

}  // namespace orvek

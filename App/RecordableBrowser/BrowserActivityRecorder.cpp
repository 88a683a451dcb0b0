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
  events_.clear();
  eventCount.set(0);
  isPaused.set(false);
  isRecording.set(true);
  isTrackingEnabled.set(true);
  tellBridges(true, true);
}

void BrowserActivityRecorder::pause(platform::Instant at) {
  if (clock_) clock_->pause(at);
  isPaused.set(clock_ && clock_->hasOpenPause());
}

void BrowserActivityRecorder::resume(platform::Instant at) {
  if (clock_) clock_->resume(at);
  isPaused.set(clock_ && clock_->hasOpenPause());
}

void BrowserActivityRecorder::setTrackingEnabled(bool on) {
  if (!isRecording.get() || on == isTrackingEnabled.get()) return;
  isTrackingEnabled.set(on);
  tellBridges(on, on);
}

void BrowserActivityRecorder::append(BrowserActivityEvent event) {
  const bool wasFull = events_.size() >= maxEvents;
  events_.push_back(std::move(event));
  if (wasFull) events_ = BrowserActivityLog::trimEvents(std::move(events_), keptEvents);
  eventCount.set(events_.size());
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
  std::vector<BrowserActivityEvent> events = BrowserActivityLog::trimEvents(std::move(events_), keptEvents);
  const RecordingClock clock = *clock_;
  const fs::path media = *file_;
  reset();
  if (events.empty()) co_return std::nullopt;

  BrowserActivityLog log(media.filename().string(), clock.startedAt, std::nullopt, std::nullopt, std::move(events));
  if (mediaDuration) log.applyClockCorrection(*mediaDuration, clock.elapsed(stoppedAt));
  const fs::path target = BrowserActivityLog::fileURL(media);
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
  events_.clear();
  eventCount.set(0);
  isPaused.set(false);
  isRecording.set(false);
  isTrackingEnabled.set(true);
  tellBridges(false, false);
}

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
  const std::string stored = co_await upload(*name, "application/json", sidecar);
  co_return log->chatSummary(stored);
}

std::string BrowserActivityRecorder::recordingMessageText(const std::string& text,
                                                          const std::vector<std::optional<std::string>>& parts) {
  std::string out;
  auto add = [&out](const std::string& piece) {
    if (piece.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += piece;
  };
  add(text);
  for (const auto& part : parts) {
    if (part) add(*part);
  }
  return out;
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

void BrowserActivityRecorder::tellBridges(bool on, bool logPage) {
  const std::vector<BrowserPageTracking*> bridges = bridges_;
  for (BrowserPageTracking* bridge : bridges) {
    if (isRegistered(bridge)) bridge->setTracking(on, logPage);
  }
}

}  // namespace orvek

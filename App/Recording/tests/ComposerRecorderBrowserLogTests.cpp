// The recorder drives the app's browser activity log: a recording begins it on its own clock, pauses and resumes
// it, has its pages wrapped up and its sidecar written beside the media with the media's length when it stops, and
// drops it unwritten when it is discarded. A scripted page stands in for the web view, on the virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/RecordableBrowser/BrowserPageBridge.h"
#include "App/Recording/ComposerRecorder.h"
#include "AppCore/BrowserActivityLog.h"
#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;

// A capture that writes a few bytes and reports the media length it was told.
class LengthCapture final : public MicrophoneSource {
 public:
  explicit LengthCapture(std::shared_ptr<std::optional<double>> seconds) : seconds_(std::move(seconds)) {}
  QCoro::Task<void> start(std::filesystem::path file) override {
    std::ofstream(file) << "audio";
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }
  std::optional<double> recordedSeconds() const override { return *seconds_; }

 private:
  std::shared_ptr<std::optional<double>> seconds_;
};

// A microphone slow to start: the capture runs only `delay` after it was asked to.
class SlowStartCapture final : public MicrophoneSource {
 public:
  explicit SlowStartCapture(double delay) : delay_(delay) {}
  QCoro::Task<void> start(std::filesystem::path file) override {
    co_await platform::sleep(platform::seconds(delay_));
    std::ofstream(file) << "audio";
  }
  QCoro::Task<void> stop() override { co_return; }

 private:
  double delay_;
};

// One open page: its address and title, the scripts it was asked to run, and what it still holds at a wrap-up.
class OpenPage final : public BrowserPageHost {
 public:
  std::vector<std::string> scripts;
  std::vector<std::string> unposted;
  std::optional<std::string> currentURL() const override { return "https://vm1.example/app"; }
  std::optional<std::string> currentTitle() const override { return "App"; }
  void evaluate(const std::string& script, const BrowserFrame&, Result done) override {
    scripts.push_back(script);
    if (done) done(std::exchange(unposted, {}));
  }
  void focusPage() override {}
};

class RecorderBrowserLogTest : public ::testing::Test {
 protected:
  RecorderBrowserLogTest() {
    recorder.hostClock = [this] { return std::chrono::nanoseconds(vs.now().nanoseconds); };
    recorder.browserActivity = &browser;
    bridge.attach(&page);
    bridge.receive(pageMessage("hello"), BrowserFrame{0});
  }
  template <typename T>
  T run(QCoro::Task<T>&& task) {
    return testsupport::runTask(vs, std::move(task));
  }
  void run(QCoro::Task<void>&& task) { testsupport::runTask(vs, std::move(task)); }
  std::string pageMessage(const std::string& type) const {
    return "{\"type\":\"" + type + "\",\"ts\":" + std::to_string(vs.nowWall().unixSeconds() * 1000.0) + "}";
  }
  bool wrappedUp() const {
    return std::find(page.scripts.begin(), page.scripts.end(), BrowserPageBridge::wrapUpScript) != page.scripts.end();
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  std::shared_ptr<std::optional<double>> mediaSeconds = std::make_shared<std::optional<double>>();
  BrowserActivityRecorder browser{platform::mainExecutor()};
  OpenPage page;
  BrowserPageBridge bridge{"vm1", browser, vs};
  ComposerRecorder recorder{std::filesystem::path(dir.path()) / "Recordings",
                            [seconds = mediaSeconds] { return std::make_unique<LengthCapture>(seconds); }, vs};
  int owner = 0;
};

TEST_F(RecorderBrowserLogTest, ARecordingsBeginPausesAndStopReachItsBrowserLog) {
  EXPECT_FALSE(browser.isRecording.get());
  run(recorder.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1"));
  const std::filesystem::path media = recorder.recording.peek()->file;
  // Begun with the recording, on its clock: the open page is logged at 0 and told to track.
  EXPECT_TRUE(browser.isRecording.get());
  EXPECT_EQ(browser.file(), media);
  ASSERT_TRUE(browser.clock());
  EXPECT_EQ(browser.clock()->startedAt, vs.nowWall());
  EXPECT_EQ(page.scripts.back(), BrowserPageBridge::setTrackingScript(true));

  vs.advance(2.0);
  bridge.receive(pageMessage("click"), BrowserFrame{0});
  recorder.pause();
  EXPECT_TRUE(browser.isPaused.get());
  vs.advance(3.0);
  bridge.receive(pageMessage("click"), BrowserFrame{0});  // during the pause: kept, marked, at the frozen time
  recorder.resume();
  EXPECT_FALSE(browser.isPaused.get());
  vs.advance(1.0);
  page.unposted = {pageMessage("selection")};  // handed over only by the wrap-up of the stop

  // The media runs 1.2 s longer than the recording's clock (3 s without the pause): the log is shifted by it.
  *mediaSeconds = 4.2;
  run(recorder.stopRecording());
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::stopped);
  EXPECT_TRUE(wrappedUp());
  EXPECT_FALSE(browser.isRecording.get()) << "the log is finished with the recording";
  EXPECT_EQ(page.scripts.back(), BrowserPageBridge::setTrackingScript(false));
  const std::filesystem::path sidecar = media.string() + ".browser.json";
  const std::optional<BrowserActivityLog> log = BrowserActivityLog::load(sidecar);
  ASSERT_TRUE(log) << sidecar;
  EXPECT_EQ(log->recording, media.filename().string());
  EXPECT_EQ(log->duration, 4.2);
  EXPECT_EQ(log->clockCorrection, 1.2);
  struct Expected {
    std::string type;
    double t;
    std::optional<bool> paused;
  };
  const std::vector<Expected> expected = {
      {"page", 1.2, std::nullopt}, {"click", 3.2, std::nullopt}, {"click", 3.2, true}, {"selection", 4.2, std::nullopt}};
  ASSERT_EQ(log->events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log->events[i].type, expected[i].type);
    EXPECT_NEAR(log->events[i].t, expected[i].t, 1e-9);
    EXPECT_EQ(log->events[i].paused, expected[i].paused);
    EXPECT_EQ(log->events[i].url, "https://vm1.example/app");
    EXPECT_EQ(log->events[i].tab, "vm1");
  }

  // A page message after the stop belongs to no recording.
  bridge.receive(pageMessage("click"), BrowserFrame{0});
  EXPECT_EQ(browser.eventCount.get(), 0u);
}

TEST_F(RecorderBrowserLogTest, ADiscardedRecordingLeavesNoBrowserLogAndAnUnknownLengthNoCorrection) {
  run(recorder.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1"));
  const std::filesystem::path media = recorder.recording.peek()->file;
  vs.advance(1.0);
  bridge.receive(pageMessage("click"), BrowserFrame{0});
  run(recorder.discardCurrent());
  EXPECT_TRUE(wrappedUp());
  EXPECT_FALSE(browser.isRecording.get());
  EXPECT_EQ(browser.eventCount.get(), 0u);
  EXPECT_FALSE(std::filesystem::exists(media.string() + ".browser.json"));

  // The next recording starts a fresh log; a capture that cannot tell its length leaves the times as they are.
  page.scripts.clear();
  run(recorder.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1"));
  const std::filesystem::path next = recorder.recording.peek()->file;
  EXPECT_EQ(browser.eventCount.get(), 1u);
  vs.advance(2.0);
  run(recorder.stopRecording());
  const std::optional<BrowserActivityLog> log = BrowserActivityLog::load(next.string() + ".browser.json");
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->duration);
  EXPECT_FALSE(log->clockCorrection);
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].t, 0);
}

// A microphone that takes 3 s to start: the information file and the browser log start at the same instant, the one
// the capture began at, not the one the start was asked at.
TEST(RecorderClock, EveryTrackStartsWhenTheCaptureDoes) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  BrowserActivityRecorder browser{platform::mainExecutor()};
  ComposerRecorder recorder{std::filesystem::path(dir.path()) / "Recordings",
                            [] { return std::make_unique<SlowStartCapture>(3.0); }, vs};
  recorder.hostClock = [&vs] { return std::chrono::nanoseconds(vs.now().nanoseconds); };
  recorder.browserActivity = &browser;
  int owner = 0;
  const platform::Instant asked = vs.nowWall();
  auto starting = recorder.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1");
  vs.runUntil([] { return false; }, std::chrono::milliseconds(200));  // the start reaches the capture
  vs.advance(3.5);
  ASSERT_TRUE(vs.runUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::recording; }));
  ASSERT_TRUE(browser.clock());
  const platform::Instant began = browser.clock()->startedAt;
  EXPECT_GE(began.secondsSinceReference - asked.secondsSinceReference, 3.0);
  const auto made = *recorder.recording.peek();
  EXPECT_LT(std::abs(made.info.startedAt.secondsSinceReference - began.secondsSinceReference), 1.0);
  // The file on disk says the same.
  const auto listed = ComposerRecordingStore::list(made.file.parent_path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_LT(std::abs(listed[0].info.startedAt.secondsSinceReference - began.secondsSinceReference), 1.0);
  auto discarding = recorder.discardCurrent();
  EXPECT_TRUE(vs.runUntil([&] { return recorder.phase.peek() == ComposerRecorder::Phase::idle; }));
}

}  // namespace

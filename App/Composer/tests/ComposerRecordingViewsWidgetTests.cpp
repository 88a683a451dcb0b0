// The composer's recording controls on screen, with a scripted microphone on the virtual clock.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <filesystem>
#include <fstream>

#include "App/Composer/ComposerRecordingViews.h"
#include "App/Look/AppStyle.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;
using Phase = ComposerRecorder::Phase;

class SilentMicrophone final : public MicrophoneSource {
 public:
  QCoro::Task<void> start(std::filesystem::path file) override {
    std::ofstream(file) << "";
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }
};

void saveRecordingPicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

class RecordingViewsTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  ComposerRecorder recorder{std::filesystem::path(dir.path()) / "recordings",
                            [] { return std::make_unique<SilentMicrophone>(); }, vs};
  int owner = 0;
};

TEST(RecordingDurationText, MinutesAndPaddedSeconds) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0:00"}, {4.9, "0:04"}, {65, "1:05"}, {3600, "60:00"}, {-3, "0:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(recordingDurationText(seconds), text) << seconds;
}

TEST_F(RecordingViewsTest, TheRecordButtonAsksFirstAndStartsAVoiceRecording) {
  std::optional<std::string> reason = "This VM’s Drevan can’t transcribe recordings.";
  ComposerRecordingTarget target{&owner, "tab-1", "vm1", "c1",
                                 [&]() -> QCoro::Task<std::optional<std::string>> { co_return std::optional<std::string>(reason); }};
  ComposerRecordButtons buttons(recorder, target, 26);
  buttons.show();
  QTest::mouseClick(buttons.voiceButton(), Qt::LeftButton);
  ASSERT_TRUE(vs.runUntil([&] { return recorder.startError.peek().has_value(); }));
  EXPECT_EQ(recorder.startError.peek()->message, *reason);
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);

  reason.reset();
  recorder.startError.set(std::nullopt);
  QTest::mouseClick(buttons.voiceButton(), Qt::LeftButton);
  ASSERT_TRUE(vs.runUntil([&] { return recorder.phase.peek() == Phase::recording; }));
  EXPECT_TRUE(recorder.isRecording(&owner));
  ASSERT_TRUE(vs.runUntil([&] { return !buttons.voiceButton()->isEnabled(); }));
}

TEST_F(RecordingViewsTest, TheBarShowsTheRunningTimeThenTheStoppedRecordingAndItsError) {
  int sends = 0;
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    const bool dark = scheme == ColorScheme::dark;
    testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1"));
    QWidget host;
    host.resize(360, 80);
    auto* layout = new QVBoxLayout(&host);
    auto* bar = new ComposerRecordingBar(recorder, [&] { ++sends; }, 26, &host);
    layout->addWidget(bar);
    host.show();
    vs.advance(platform::seconds(65));
    ASSERT_TRUE(vs.runUntil([&] { return bar->statusLabel()->text() == "Recording 1:05"; }));
    EXPECT_TRUE(host.findChild<QToolButton*>("composer-recording-stop")->isVisibleTo(&host));
    saveRecordingPicture(&host, dark ? "composer-recording-bar-dark" : "composer-recording-bar-light");

    QTest::mouseClick(host.findChild<QToolButton*>("composer-recording-stop"), Qt::LeftButton);
    ASSERT_TRUE(vs.runUntil([&] { return bar->statusLabel()->text() == "Recorded 1:05"; }));
    recorder.sendError.set("This VM isn’t reachable yet — try again in a moment.");
    ASSERT_TRUE(vs.runUntil([&] { return host.findChild<QLabel*>("composer-recording-send-error")->isVisibleTo(&host); }));
    saveRecordingPicture(&host, dark ? "composer-recording-failed-dark" : "composer-recording-failed-light");
    QTest::mouseClick(host.findChild<QToolButton*>("composer-recording-send"), Qt::LeftButton);
    QTest::mouseClick(host.findChild<QToolButton*>("composer-recording-discard"), Qt::LeftButton);
    EXPECT_EQ(recorder.phase.peek(), Phase::idle);
  }
  EXPECT_EQ(sends, 2);
  QApplication::setPalette(lightPalette());
}

TEST_F(RecordingViewsTest, StartErrorsOfferDismissAndNoSettingsPage) {
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
  QWidget host;
  host.resize(420, 40);
  auto* layout = new QVBoxLayout(&host);
  auto* row = new RecordingStartErrorRow(recorder, &host);
  layout->addWidget(row);
  host.show();
  ASSERT_TRUE(vs.runUntil([&] {
    return host.findChild<QLabel*>("composer-recording-error")->text() == ComposerRecorder::kScreenUnavailableMessage;
  }));
  EXPECT_FALSE(host.findChild<QPushButton*>("composer-recording-open-settings")->isVisibleTo(&host));
  saveRecordingPicture(&host, "composer-recording-start-error");
  QTest::mouseClick(host.findChild<QPushButton*>("composer-recording-dismiss"), Qt::LeftButton);
  EXPECT_FALSE(recorder.startError.peek());
}

TEST_F(RecordingViewsTest, AnUnsentRecordingOpensUnlessBusyAndIsDiscardedOnlyWhenConfirmed) {
  ComposerRecording left;
  left.file = std::filesystem::path(dir.path()) / "left.m4a";
  left.info.duration = 12;
  std::ofstream(left.file) << "audio";
  recorder.unsent.set({left});
  std::vector<ComposerRecording> opened;
  UnsentRecordingRow busyRow(recorder, left, true, [&](const ComposerRecording& r) { opened.push_back(r); });
  EXPECT_FALSE(busyRow.findChild<QPushButton*>("composer-unsent-recording-open")->isEnabled());
  UnsentRecordingRow row(recorder, left, false, [&](const ComposerRecording& r) { opened.push_back(r); });
  row.show();
  QTest::mouseClick(row.findChild<QPushButton*>("composer-unsent-recording-open"), Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<ComposerRecording>{left});
  bool answer = false;
  row.confirmDiscard = [&] { return answer; };
  QTest::mouseClick(row.findChild<QPushButton*>("composer-unsent-recording-discard"), Qt::LeftButton);
  EXPECT_EQ(recorder.unsent.peek().size(), 1u);
  answer = true;
  QTest::mouseClick(row.findChild<QPushButton*>("composer-unsent-recording-discard"), Qt::LeftButton);
  EXPECT_TRUE(recorder.unsent.peek().empty());
  EXPECT_FALSE(std::filesystem::exists(left.file));
}

}  // namespace

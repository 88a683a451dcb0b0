// The composer's recording controls on screen, with a scripted microphone on the virtual clock.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <thread>

#include "App/Composer/ComposerRecordingViews.h"
#include "App/Look/AppStyle.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;
using Phase = ComposerRecorder::Phase;

// Starts and stops without suspending, so a recording is running as soon as the start task has
// run. It creates an empty file so the recording has something on disk.
class SilentMicrophone final : public MicrophoneSource {
 public:
  QCoro::Task<void> start(std::filesystem::path file) override {
    std::ofstream(file) << "";
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }
};

// Saves a picture of the widget for people to look at; nothing compares it. The folder comes from
// ORVEK_BINARY_DIR, or the working directory when that is unset, and is created if needed.
void saveRecordingPicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// Member order matters: the scheduler exists before it is installed and before the recorder that
// uses it, and is destroyed after both. With it installed, platform::sleep in the scripted sources
// waits for vs.advance instead of real time.
class RecordingViewsTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  ComposerRecorder recorder{std::filesystem::path(dir.path()) / "recordings",
                            [] { return std::make_unique<SilentMicrophone>(); }, vs};
  // Only the address is used, as the identity of the chat that owns a recording.
  int owner = 0;
};

// Part seconds are cut off, not rounded: 4.9 shows 0:04. Minutes run on past an hour, so 3600
// shows 60:00, and a negative time shows as 0:00.
TEST(RecordingDurationText, MinutesAndPaddedSeconds) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0:00"}, {4.9, "0:04"}, {65, "1:05"}, {3600, "60:00"}, {-3, "0:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(recordingDurationText(seconds), text) << seconds;
}

TEST_F(RecordingViewsTest, TheRecordButtonAsksFirstAndStartsAVoiceRecording) {
  // The target's check captures this variable by reference and returns a copy of it. Setting or
  // clearing it switches between a refusal with that text and permission to record.
  std::optional<std::string> reason = "This VM’s Drevan can’t transcribe recordings.";
  ComposerRecordingTarget target{&owner, "tab-1", "vm1", "c1",
                                 [&]() -> QCoro::Task<std::optional<std::string>> { co_return std::optional<std::string>(reason); }};
  ComposerRecordButtons buttons(recorder, target, 26);
  buttons.show();
  QTest::mouseClick(buttons.voiceButton(), Qt::LeftButton);
  // The click only sets the asynchronous check going, so the scheduler has to run until its answer
  // shows up as a start error. A refusal must leave the recorder idle.
  ASSERT_TRUE(vs.runUntil([&] { return recorder.startError.peek().has_value(); }));
  EXPECT_EQ(recorder.startError.peek()->message, *reason);
  EXPECT_EQ(recorder.phase.peek(), Phase::idle);

  reason.reset();
  recorder.startError.set(std::nullopt);
  QTest::mouseClick(buttons.voiceButton(), Qt::LeftButton);
  ASSERT_TRUE(vs.runUntil([&] { return recorder.phase.peek() == Phase::recording; }));
  EXPECT_TRUE(recorder.isRecording(&owner));
  // The phase changes before the button has caught up, so this waits for the button separately. It
  // is disabled in the recording chat as well, not only in others.
  ASSERT_TRUE(vs.runUntil([&] { return !buttons.voiceButton()->isEnabled(); }));
}

// Here the length is rounded, unlike the running time: 41.6 seconds reads 0:42. A recording
// without a duration reads "cut off", and a failure reason replaces "yet" with a colon and the
// text.
TEST(RecordingStoppedSummary, KindRoundedTimeAndTail) {
  ComposerRecording voice;
  voice.info.duration = 41.6;
  EXPECT_EQ(recordingStoppedSummary(voice, std::nullopt), "Voice recording (0:42) not sent yet");
  ComposerRecording screen;
  screen.info.mode = ComposerRecordingMode::screen;
  EXPECT_EQ(recordingStoppedSummary(screen, std::nullopt), "Screen recording (cut off) not sent yet");
  EXPECT_EQ(recordingStoppedSummary(screen, std::string("The VM went away.")),
            "Screen recording (cut off) not sent: The VM went away.");
}

// A microphone that reports levels and takes a second to start and to stop, so every phase can be seen.
class SlowMicrophone final : public MicrophoneSource {
 public:
  QCoro::Task<void> start(std::filesystem::path file) override {
    co_await platform::sleep(platform::seconds(1));
    std::ofstream(file) << "audio";
  }
  QCoro::Task<void> stop() override { co_await platform::sleep(platform::seconds(1)); }
  // Writes the callback into the shared slot rather than into a plain member. A test holding the
  // same slot can then send levels after the microphone has been moved into the recorder.
  void setWaveform(std::function<void(std::vector<float>)> fn) override { *waveform = std::move(fn); }
  std::shared_ptr<std::function<void(std::vector<float>)>> waveform =
      std::make_shared<std::function<void(std::vector<float>)>>();
};

TEST_F(RecordingViewsTest, BothRecordButtonsGiveWayWhileAnotherChatRecords) {
  int other = 0;
  // The target's last field, the check before recording, is left empty here, so no question stands
  // between a click and the start.
  ComposerRecordButtons buttons(recorder, ComposerRecordingTarget{&owner, "tab-1", "vm1", "c1", {}}, 26);
  buttons.show();
  EXPECT_TRUE(buttons.voiceButton()->isEnabled());
  EXPECT_TRUE(buttons.screenButton()->isEnabled());
  EXPECT_EQ(buttons.screenButton()->toolTip(),
            "Record your voice and screen — Drevan transcribes it and sees the screen");
  EXPECT_EQ(buttons.screenButton()->objectName(), "composer-record-screen");
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::voice, &other, std::nullopt, "vm2", "c2"));
  vs.runUntilIdle();
  for (QToolButton* button : {buttons.voiceButton(), buttons.screenButton()}) {
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Recording in another chat");
  }
  // The other chat's recording has to be gone first, since both buttons are disabled while it runs
  // and the click below would do nothing.
  testsupport::runTask(vs, recorder.discardCurrent());
  vs.runUntilIdle();
  // Without a screen capture on this system the screen button ends in the owner's start error.
  QTest::mouseClick(buttons.screenButton(), Qt::LeftButton);
  ASSERT_TRUE(vs.runUntil([&] { return recorder.startError.peek().has_value(); }));
  EXPECT_EQ(recorder.startError.peek()->message, ComposerRecorder::kScreenUnavailableMessage);
  EXPECT_EQ(recorder.owner.peek(), &owner);

  // A composer's send registration lives as long as the composer.
  int sends = 0;
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1"));
  {
    // The registration is an object with a scope: while it lives, sendThroughOwner() calls its
    // function and returns true. After the block it returns false, and sends stays at 1.
    RecordingSenderRegistration sender(recorder, &owner, [&] { ++sends; });
    EXPECT_TRUE(recorder.sendThroughOwner());
  }
  EXPECT_FALSE(recorder.sendThroughOwner());
  EXPECT_EQ(sends, 1);
}

// Walks one recorder through starting, recording, paused, resumed, stopping, stopped and
// discarded, once in each colour scheme. Each pass must end idle, because the next one starts a
// new recording on the same recorder.
TEST_F(RecordingViewsTest, TheBarFollowsEveryPhaseWithItsCommands) {
  auto levels = std::make_shared<std::function<void(std::vector<float>)>>();
  ComposerRecorder slow{std::filesystem::path(dir.path()) / "slow", [levels] {
                          auto mic = std::make_unique<SlowMicrophone>();
                          // Swaps the microphone's own slot for the test's before the recorder
                          // gets it, so the callback the recorder installs lands where the test
                          // can call it.
                          mic->waveform = levels;
                          return mic;
                        },
                        vs};
  int sends = 0;
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    const QString suffix = scheme == ColorScheme::dark ? "-dark" : "-light";
    QWidget host;
    host.resize(460, 44);
    auto* layout = new QVBoxLayout(&host);
    auto* bar = new ComposerRecordingBar(slow, [&] { ++sends; }, 26, &host);
    layout->addWidget(bar);
    host.show();
    // Looks a control up by object name and asks whether it would show within the host. A control
    // that does not exist counts as not visible.
    auto visible = [&](const char* id) {
      auto* w = host.findChild<QWidget*>(QString::fromLatin1(id));
      return w && w->isVisibleTo(&host);
    };

    // The task is kept rather than run to its end: the microphone sleeps one second in start(),
    // which holds the bar in its starting phase until the clock is advanced.
    auto starting = slow.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1");
    vs.runUntilIdle();
    EXPECT_EQ(bar->statusLabel()->text(), "Starting…");
    EXPECT_TRUE(visible("composer-recording-cancel"));
    EXPECT_FALSE(visible("composer-recording-send"));
    saveRecordingPicture(&host, "composer-recording-bar-starting" + suffix);
    vs.advance(1.0);
    testsupport::runTask(vs, std::move(starting));

    // Calling an empty function would throw, so the recorder must have installed its level
    // callback by now.
    ASSERT_TRUE(*levels);
    (*levels)({0.2f, 0.5f, 0.9f, 0.4f, 0.7f, 0.3f, 0.6f, 1.0f, 0.5f, 0.2f, 0.4f, 0.8f, 0.3f, 0.5f, 0.6f, 0.2f});
    vs.advance(65.0);
    ASSERT_TRUE(vs.runUntil([&] { return bar->timeLabel()->text() == "1:05"; }));
    EXPECT_EQ(bar->statusLabel()->text(), "Recording voice");
    auto* waveform = host.findChild<RecordingWaveformView*>("composer-recording-waveform");
    ASSERT_TRUE(waveform && waveform->isVisibleTo(&host));
    // The highest of the levels just reported is 1.0, which reads as 100 percent.
    EXPECT_EQ(waveform->percent(), 100);
    EXPECT_TRUE(visible("composer-recording-pause"));
    EXPECT_TRUE(visible("composer-recording-discard"));
    EXPECT_TRUE(visible("composer-recording-send"));
    EXPECT_FALSE(visible("composer-recording-cancel"));
    saveRecordingPicture(&host, "composer-recording-bar" + suffix);

    // Paused: the time stands still, the meter goes, the button resumes.
    QTest::mouseClick(host.findChild<QPushButton*>("composer-recording-pause"), Qt::LeftButton);
    vs.runUntilIdle();
    EXPECT_EQ(bar->statusLabel()->text(), "Paused");
    EXPECT_FALSE(waveform->isVisibleTo(&host));
    // These thirty seconds pass while paused and must not count. The time stays at 1:05, and two
    // seconds after resuming it reads 1:07 rather than 1:37.
    vs.advance(30.0);
    EXPECT_EQ(bar->timeLabel()->text(), "1:05");
    saveRecordingPicture(&host, "composer-recording-bar-paused" + suffix);
    QTest::mouseClick(host.findChild<QPushButton*>("composer-recording-resume"), Qt::LeftButton);
    vs.advance(2.0);
    ASSERT_TRUE(vs.runUntil([&] { return bar->timeLabel()->text() == "1:07"; }));
    EXPECT_EQ(waveform->percent(), 10);  // flat until the meter reports again

    // Stopping, then stopped with a failed send.
    auto stopping = slow.stopRecording();
    vs.runUntilIdle();
    EXPECT_EQ(bar->statusLabel()->text(), "Saving recording…");
    EXPECT_FALSE(visible("composer-recording-send"));
    saveRecordingPicture(&host, "composer-recording-bar-saving" + suffix);
    vs.advance(1.0);
    testsupport::runTask(vs, std::move(stopping));
    EXPECT_EQ(bar->statusLabel()->text(), "Voice recording (1:07) not sent yet");
    // Sets the error directly, without a send, to see the stopped bar change its text from "not
    // sent yet" to the reason.
    slow.sendError.set("This VM isn’t reachable yet — try again in a moment.");
    vs.runUntilIdle();
    EXPECT_EQ(bar->statusLabel()->text(),
              "Voice recording (1:07) not sent: This VM isn’t reachable yet — try again in a moment.");
    saveRecordingPicture(&host, "composer-recording-failed" + suffix);
    // The bar's send command only calls the function it was given, which here just counts. The
    // recorder therefore stays stopped, ready for the discard steps, and the two schemes add up to
    // two sends.
    QTest::mouseClick(host.findChild<QToolButton*>("composer-recording-send"), Qt::LeftButton);

    // Discard asks first; saying no keeps the recording.
    bool answer = false;
    // Replaces the question to the user, so no dialog opens and waits for a click. The lambda
    // reads answer by reference, which lets the same button be tried with no and then yes.
    bar->confirmDiscard = [&] { return answer; };
    QTest::mouseClick(host.findChild<QPushButton*>("composer-recording-discard"), Qt::LeftButton);
    vs.runUntilIdle();
    EXPECT_EQ(slow.phase.peek(), Phase::stopped);
    answer = true;
    QTest::mouseClick(host.findChild<QPushButton*>("composer-recording-discard"), Qt::LeftButton);
    ASSERT_TRUE(vs.runUntil([&] { return slow.phase.peek() == Phase::idle; }));
    EXPECT_FALSE(visible("composer-recording-discard"));
  }
  EXPECT_EQ(sends, 2);
  // The palette belongs to the whole application, so it is put back to light before later tests
  // draw anything.
  QApplication::setPalette(lightPalette());
}

// A screen capture that names what it records once it runs.
class LabelledScreen final : public MicrophoneSource {
 public:
  // Keeps the callback until start() runs, which is when the name is reported. If none was set,
  // start() skips the report.
  void setOnContent(std::function<void(std::optional<std::string>)> onContent) override { onContent_ = onContent; }
  QCoro::Task<void> start(std::filesystem::path file) override {
    std::ofstream(file) << "";
    if (onContent_) onContent_("Editor \u2013 <b>notes</b>.txt");
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }

 private:
  std::function<void(std::optional<std::string>)> onContent_;
};

TEST_F(RecordingViewsTest, AScreenRecordingSaysWhatItRecordsAsItIsNamed) {
  // The fourth argument is the factory for screen sources; with it, a start in screen mode runs
  // instead of ending in an error.
  ComposerRecorder screens{std::filesystem::path(dir.path()) / "screens",
                           [] { return std::make_unique<SilentMicrophone>(); }, vs,
                           [] { return std::make_unique<LabelledScreen>(); }};
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    QWidget host;
    host.resize(460, 44);
    auto* layout = new QVBoxLayout(&host);
    auto* bar = new ComposerRecordingBar(screens, [] {}, 26, &host);
    layout->addWidget(bar);
    host.show();
    testsupport::runTask(vs, screens.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
    vs.runUntilIdle();
    // The title's markup is shown as it is, never drawn.
    EXPECT_EQ(bar->statusLabel()->text(), "Recording Editor \u2013 <b>notes</b>.txt");
    // A window title can hold anything. With automatic text format Qt could take <b> for markup,
    // so the label has to be fixed to plain text.
    EXPECT_EQ(bar->statusLabel()->textFormat(), Qt::PlainText);
    // A long name is shortened to 40 characters with the ellipsis counted in: 60 times "w" becomes
    // 39 of them and one "…".
    screens.screenName.set(std::string(60, 'w'));
    vs.runUntilIdle();
    EXPECT_EQ(bar->statusLabel()->text(), "Recording " + QString(39, 'w') + QChar(0x2026));
    // Puts the short name back so the saved picture shows an ordinary title.
    screens.screenName.set("Editor \u2013 <b>notes</b>.txt");
    vs.runUntilIdle();
    saveRecordingPicture(&host, QStringLiteral("composer-recording-bar-screen") +
                                    (scheme == ColorScheme::dark ? "-dark" : "-light"));
    testsupport::runTask(vs, screens.discardCurrent());
    // Discarding also clears the name, so the next recording cannot begin under the old one.
    EXPECT_FALSE(screens.screenName.peek());
  }
  QApplication::setPalette(lightPalette());
}

// A screen capture whose chooser stays up for a second, then whose sources take a second to start.
class ChoosingScreen final : public MicrophoneSource {
 public:
  // Returns true once its second is over, meaning a choice was made. start() then takes a second
  // of its own, which gives the test a moment between the closed chooser and the running
  // recording.
  QCoro::Task<bool> choose() override {
    co_await platform::sleep(platform::seconds(1));
    co_return true;
  }
  QCoro::Task<void> start(std::filesystem::path file) override {
    co_await platform::sleep(platform::seconds(1));
    std::ofstream(file) << "";
  }
  QCoro::Task<void> stop() override { co_return; }
};

// "Choose what to record…" only while the chooser is up: once it closes the sources are starting.
TEST_F(RecordingViewsTest, AScreenRecordingAsksToChooseOnlyWhileItsChooserIsUp) {
  ComposerRecorder screens{std::filesystem::path(dir.path()) / "choosing",
                           [] { return std::make_unique<SilentMicrophone>(); }, vs,
                           [] { return std::make_unique<ChoosingScreen>(); }};
  QWidget host;
  host.resize(460, 44);
  auto* layout = new QVBoxLayout(&host);
  auto* bar = new ComposerRecordingBar(screens, [] {}, 26, &host);
  layout->addWidget(bar);
  host.show();
  // Left unfinished on purpose: the start needs two advances of one second, the first for the
  // chooser and the second for the sources.
  auto starting = screens.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1");
  vs.runUntilIdle();
  EXPECT_EQ(bar->statusLabel()->text(), "Choose what to record…");
  vs.advance(1.0);
  ASSERT_TRUE(vs.runUntil([&] { return !screens.choosing.peek(); }));
  // The phase is "starting" both before and after the chooser closes. Only the separate choosing
  // flag tells the two texts apart.
  EXPECT_EQ(screens.phase.peek(), Phase::starting);
  EXPECT_EQ(bar->statusLabel()->text(), "Starting…");
  vs.advance(1.0);
  testsupport::runTask(vs, std::move(starting));
  EXPECT_EQ(screens.phase.peek(), Phase::recording);
  testsupport::runTask(vs, screens.discardCurrent());
}

// A screen source that hands the test its preview callback.
class PreviewingScreen final : public MicrophoneSource {
 public:
  // Holds a plain pointer to the test's function object, which must outlive this source. The test
  // declares it ahead of the recorder for that reason.
  explicit PreviewingScreen(std::function<void(ScreenPreview)>* previewTo) : previewTo_(previewTo) {}
  void setOnPreview(std::function<void(ScreenPreview)> onPreview) override { *previewTo_ = std::move(onPreview); }
  QCoro::Task<void> start(std::filesystem::path file) override {
    std::ofstream(file) << "";
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }

 private:
  std::function<void(ScreenPreview)>* previewTo_;
};

// Fills width times height pixels with one value, alpha in the top byte: 0xffff0000 is opaque red.
// One flat colour makes it easy to tell which preview is showing.
ScreenPreview solidPreview(int width, int height, std::uint32_t rgb) {
  return ScreenPreview{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), rgb)};
}

TEST(RecordingScreenPreviewSize, KeepsTheAspectAt26HighAndAtMost56Wide) {
  struct Case {
    std::optional<QSize> preview;
    double width, height;
  };
  // Height 26 comes first, and a result wider than 56 is scaled down. 240 by 60 would be 104 wide
  // at that height, so it becomes 56 by 14, while 112 by 52 lands exactly on both limits. Without
  // a preview the box is 16:10, 41.6 by 26.
  for (const Case& c : std::vector<Case>{{std::nullopt, 41.6, 26},
                                         {QSize(240, 135), 240.0 / 135 * 26, 26},
                                         {QSize(100, 100), 26, 26},
                                         {QSize(240, 60), 56, 14},
                                         {QSize(240, 1), 56, 56.0 / 240},
                                         {QSize(112, 52), 56, 26}}) {
    const QSizeF size = RecordingScreenPreviewView::sizeFor(c.preview);
    EXPECT_NEAR(size.width(), c.width, 1e-9) << (c.preview ? c.preview->width() : 0);
    EXPECT_NEAR(size.height(), c.height, 1e-9) << (c.preview ? c.preview->width() : 0);
  }
}

// The bar of a screen recording shows the thumbnail while it runs and while it is paused (an empty box until the
// first preview, then the latest one); a voice recording never does, and the thumbnail goes with the recording.
TEST_F(RecordingViewsTest, AScreenRecordingShowsItsLatestPreviewWhileRunningAndPaused) {
  // Declared before the recorder so that it is still there when the recorder and its screen source
  // are destroyed.
  std::function<void(ScreenPreview)> preview;
  ComposerRecorder screens{std::filesystem::path(dir.path()) / "previews",
                           [] { return std::make_unique<SilentMicrophone>(); }, vs,
                           [&preview] { return std::make_unique<PreviewingScreen>(&preview); }};
  QWidget host;
  host.resize(560, 44);
  auto* layout = new QVBoxLayout(&host);
  auto* bar = new ComposerRecordingBar(screens, [] {}, 26, &host);
  layout->addWidget(bar);
  host.show();
  RecordingScreenPreviewView* view = bar->screenPreview();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->objectName(), "composer-recording-screen-preview");
  testsupport::runTask(vs, screens.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
  vs.runUntilIdle();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(view->image().isNull());
  // The widget takes whole pixels and rounds up: 41.6 becomes 42 here, and the 46.2 of a 240 by
  // 135 preview becomes 47 below, where rounding to nearest would give 46.
  EXPECT_EQ(view->size(), QSize(42, 26));
  EXPECT_EQ(view->toolTip(), "Recording the screen");
  // Previews come from the capture's thread; the latest is shown.
  std::thread([&] {
    // Green first, then red, both before the main thread handles either. Red must be the one left
    // showing, so the order of arrival has to survive the change of thread.
    preview(solidPreview(240, 135, 0xff00ff00u));
    preview(solidPreview(240, 135, 0xffff0000u));
  }).join();
  vs.runUntilIdle();
  ASSERT_FALSE(view->image().isNull());
  EXPECT_EQ(view->image().size(), QSize(240, 135));
  EXPECT_EQ(view->image().pixel(10, 10), 0xffff0000u);
  EXPECT_EQ(view->size(), QSize(47, 26));
  const QImage drawn = view->grab().toImage();
  // Checks the drawn widget and not just the stored image: the middle pixel is fully red only if
  // the second preview was painted.
  EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)).red(), 255);
  screens.screenName.set(std::string("Display 1"));
  vs.runUntilIdle();
  EXPECT_EQ(view->toolTip(), "Recording Display 1");
  EXPECT_EQ(view->accessibleName(), "Recording Display 1");
  saveRecordingPicture(&host, QStringLiteral("composer-recording-bar-screen-preview"));
  screens.pause();
  vs.runUntilIdle();
  EXPECT_TRUE(view->isVisible());
  EXPECT_FALSE(view->image().isNull());
  testsupport::runTask(vs, screens.discardCurrent());
  vs.runUntilIdle();
  EXPECT_FALSE(screens.screenPreview.peek());
  // A preview the capture sends after the recording ended is not shown.
  preview(solidPreview(240, 135, 0xff0000ffu));
  vs.runUntilIdle();
  EXPECT_FALSE(screens.screenPreview.peek());

  // A voice recording has no thumbnail.
  testsupport::runTask(vs, screens.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1"));
  vs.runUntilIdle();
  EXPECT_EQ(screens.phase.peek(), Phase::recording);
  EXPECT_FALSE(view->isVisible());
  testsupport::runTask(vs, screens.discardCurrent());
}

// A send has two visible stages, and the switch between them is the sender's call that reports the
// uploaded path, not the passing of time.
TEST_F(RecordingViewsTest, SendingSaysWhetherTheMediaIsUploadedYet) {
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1"));
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* bar = new ComposerRecordingBar(recorder, [] {}, 26, &host);
  layout->addWidget(bar);
  host.show();
  std::function<void(std::string)> keep;
  auto sending = recorder.sendRecording(
      [&](ComposerRecording, std::function<void(std::string)> k) -> QCoro::Task<void> {
        // Keeps the report callback so the test decides when the media counts as uploaded. The
        // sleep after it holds the send open, or it would be over before either text could be
        // checked.
        keep = std::move(k);
        co_await platform::sleep(platform::seconds(1));
      });
  vs.runUntilIdle();
  EXPECT_EQ(bar->statusLabel()->text(), "Uploading recording…");
  ASSERT_TRUE(keep);
  keep("/uploads/r.m4a");
  vs.runUntilIdle();
  EXPECT_EQ(bar->statusLabel()->text(), "Sending to Drevan…");
  vs.advance(1.0);
  // The result is true because the sender finished without an error.
  EXPECT_TRUE(testsupport::runTask(vs, std::move(sending)));
}

TEST(UnsentRecordingSummary, KindLengthStartVMAndTheOthers) {
  ComposerRecording made;
  made.info.startedAt = platform::Instant::fromReference(800'000'000);
  // The expected start time is formatted with the current locale and time zone, so the comparison
  // holds on a machine with other settings.
  const std::string start =
      QLocale().toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(made.info.startedAt.unixSeconds())).toLocalTime(),
                         QLocale::ShortFormat)
          .toStdString();
  // With neither a duration nor a VM name set, the text says "cut off" and has no "in …" part.
  EXPECT_EQ(unsentRecordingSummary(made, 1), "Unsent voice recording (cut off) from " + start);
  // Chosen to round up across the minute: 59.5 seconds becomes 60 and reads 1:00.
  made.info.duration = 59.5;
  made.info.vmName = "dev";
  EXPECT_EQ(unsentRecordingSummary(made, 1), "Unsent voice recording (1:00) from " + start + " in dev");
  made.info.mode = ComposerRecordingMode::screen;
  // A very short recording still has a length: 0.4 rounds to 0:00 and must not read as "cut off".
  made.info.duration = 0.4;
  // The count covers all unsent recordings including this one, so 3 gives "2 more" and 1 adds
  // nothing.
  EXPECT_EQ(unsentRecordingSummary(made, 3), "Unsent screen recording (0:00) from " + start + " in dev \u00b7 2 more");
}

TEST_F(RecordingViewsTest, StartErrorsOfferDismissAndNoSettingsPage) {
  // The fixture's recorder has no screen source, so this start fails and leaves the error that the
  // row shows.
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
  // The button exists in the row but stays hidden, as this error has no settings page to open.
  EXPECT_FALSE(host.findChild<QPushButton*>("composer-recording-open-settings")->isVisibleTo(&host));
  saveRecordingPicture(&host, "composer-recording-start-error");
  QTest::mouseClick(host.findChild<QPushButton*>("composer-recording-dismiss"), Qt::LeftButton);
  EXPECT_FALSE(recorder.startError.peek());
}

TEST_F(RecordingViewsTest, AnUnsentRecordingOpensUnlessBusyAndIsDiscardedOnlyWhenConfirmed) {
  ComposerRecording left;
  left.file = std::filesystem::path(dir.path()) / "left.m4a";
  left.info.duration = 12;
  // A real file is written so that the last check can prove that discarding deletes it from disk
  // as well as from the list.
  std::ofstream(left.file) << "audio";
  recorder.unsent.set({left});
  std::vector<ComposerRecording> opened;
  // The third argument says whether the recorder is taken. It disables opening and explains why in
  // the tooltip; the second row, with false, offers to open the recording here.
  UnsentRecordingRow busyRow(recorder, left, true, [&](const ComposerRecording& r) { opened.push_back(r); });
  EXPECT_FALSE(busyRow.findChild<QPushButton*>("composer-unsent-recording-open")->isEnabled());
  EXPECT_EQ(busyRow.findChild<QPushButton*>("composer-unsent-recording-open")->toolTip(), "Recording in another chat");
  UnsentRecordingRow row(recorder, left, false, [&](const ComposerRecording& r) { opened.push_back(r); });
  EXPECT_EQ(row.findChild<QPushButton*>("composer-unsent-recording-open")->toolTip(),
            "Open it here to send it to this chat");
  std::vector<std::filesystem::path> revealed;
  // Replaces showing the file in the system's file manager with a record of the path asked for.
  row.reveal = [&](const std::filesystem::path& file) { revealed.push_back(file); };
  row.resize(520, 24);
  row.show();
  QTest::mouseClick(row.findChild<QPushButton*>("composer-unsent-recording-reveal"), Qt::LeftButton);
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{left.file});
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    // This row is only drawn for the pictures, so it gets an empty open function and none of its
    // buttons are clicked.
    UnsentRecordingRow shown(recorder, left, false, {});
    shown.resize(520, 24);
    shown.show();
    vs.runUntilIdle();
    saveRecordingPicture(&shown, scheme == ColorScheme::dark ? "composer-unsent-recording-dark"
                                                             : "composer-unsent-recording-light");
  }
  QApplication::setPalette(lightPalette());
  QTest::mouseClick(row.findChild<QPushButton*>("composer-unsent-recording-open"), Qt::LeftButton);
  // Opening passes the recording on exactly once and leaves it in the unsent list, where the
  // discard steps below still find it.
  EXPECT_EQ(opened, std::vector<ComposerRecording>{left});
  bool answer = false;
  row.confirmDiscard = [&] { return answer; };
  QTest::mouseClick(row.findChild<QPushButton*>("composer-unsent-recording-discard"), Qt::LeftButton);
  // Answering no must change nothing: the entry is still listed, and the same button can be
  // pressed again.
  EXPECT_EQ(recorder.unsent.peek().size(), 1u);
  answer = true;
  QTest::mouseClick(row.findChild<QPushButton*>("composer-unsent-recording-discard"), Qt::LeftButton);
  EXPECT_TRUE(recorder.unsent.peek().empty());
  EXPECT_FALSE(std::filesystem::exists(left.file));
}

}  // namespace

// The floating recording panel on the offscreen platform: where it goes, when it shows, what its view offers in
// each phase, and how it sends and brings the conversation back.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <filesystem>
#include <fstream>

#include "App/Look/AppStyle.h"
#include "App/Recording/Panel/RecordingPanel.h"
#include "Platform/Cancellation.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;
using Phase = ComposerRecorder::Phase;

// Stands in for a microphone: start writes a small file at once, and stop takes one second of
// scheduler time, which leaves the recorder in its saving state long enough to be looked at.
class FileMicrophone final : public MicrophoneSource {
 public:
  QCoro::Task<void> start(std::filesystem::path file) override {
    // The temporary stream closes at the end of the statement, so the file is written before start
    // finishes.
    std::ofstream(file) << "audio";
    co_return;
  }
  QCoro::Task<void> stop() override { co_await platform::sleep(platform::seconds(1)); }
};

void savePicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// The saved point is the window's bottom centre, so the expected origin is that point less half
// the width and the full height.
TEST(RecordingPanelPlacement, SavedSpotWhenItFitsOnAScreenElseAboveTheBottomOfTheActiveOne) {
  const QSize size(320, 48);
  const std::vector<QRect> screens = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)};
  struct Case {
    const char* name;
    std::optional<QPointF> saved;
    std::optional<QRect> preferred;
    std::optional<QPoint> expected;
  };
  // Worked with the 320 × 48 window. Centred on the first screen: x = (1280 − 320) / 2 = 480, y =
  // 800 − 28 − 48 = 724. Saved (2000, 900) gives 2000 − 160 = 1840 and 900 − 48 = 852, on the
  // second screen although the first is preferred. Centred on the second: x = 1280 + 800 = 2080, y
  // = 1080 − 76 = 1004. A saved x of 159 would start at −1 and is refused, while 160 starts at 0
  // and is kept, its bottom edge exactly on 800.
  const std::vector<Case> cases = {
      {"no saved spot: centred 28 px above the bottom", std::nullopt, screens[0], QPoint(480, 724)},
      {"the saved bottom centre", QPointF(2000, 900), screens[0], QPoint(1840, 852)},
      {"a spot on a display that went away", QPointF(5000, 900), screens[1], QPoint(2080, 1004)},
      {"one pixel over the edge is not used", QPointF(159, 800), screens[0], QPoint(480, 724)},
      {"just inside is", QPointF(160, 800), screens[0], QPoint(0, 752)},
      {"no active window: the first screen", std::nullopt, std::nullopt, QPoint(480, 724)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recordingPanelPlacement(size, c.saved, screens, c.preferred), c.expected) << c.name;
  }
  EXPECT_FALSE(recordingPanelPlacement(size, std::nullopt, {}, std::nullopt));
  EXPECT_EQ(recordingPanelOriginText(QPointF(640, 772)), "{640, 772}");
  EXPECT_EQ(recordingPanelOrigin("{640, 772}"), QPointF(640, 772));
  // Reading accepts negatives, fractions and a missing space, but needs the braces and refuses a
  // value that is not a number.
  EXPECT_EQ(recordingPanelOrigin("{-12.5,3}"), QPointF(-12.5, 3));
  EXPECT_FALSE(recordingPanelOrigin("640, 772"));
  EXPECT_FALSE(recordingPanelOrigin("{nan, 1}"));
}

class RecordingPanelTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  // Installed so that the microphone's sleep runs on virtual time. Declared after vs, so it is
  // destroyed before it.
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  testsupport::ScratchDefaults scratch;
  platform::NotificationCenter center;
  ComposerRecorder recorder{std::filesystem::path(dir.path()) / "Recordings",
                            [] { return std::make_unique<FileMicrophone>(); }, vs};
  // Only the address of owner matters: it identifies who started the recording and later whose
  // sender may be used.
  int owner = 0;
  int shown = 0;

  void start() {
    testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::voice, &owner, "tab-7", "dev", "c1"));
    vs.runUntilIdle();
  }
  void stop() {
    // The stop is begun first and left waiting on the microphone; advancing one second lets it
    // finish, and only then is the task collected.
    auto stopping = recorder.stopRecording();
    vs.advance(1.0);
    testsupport::runTask(vs, std::move(stopping));
    vs.runUntilIdle();
  }
};

TEST_F(RecordingPanelTest, ShowsWhileRecordingStaysThroughTheSendAndComesBackWhereItWasPut) {
  RecordingPanel panel(recorder, scratch.defaults(), center, [&] { ++shown; });
  panel.install();
  panel.install();
  EXPECT_EQ(panel.window(), nullptr);
  start();
  ASSERT_NE(panel.window(), nullptr);
  EXPECT_TRUE(panel.window()->isVisible());
  EXPECT_TRUE(panel.window()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(panel.window()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect::bottom() is y + height − 1, so one is added on both sides to compare real edges; the
  // gap is 28 px.
  EXPECT_EQ(panel.window()->geometry().bottom() + 1, area.bottom() + 1 - 28);
  EXPECT_NEAR(panel.window()->geometry().center().x(), area.center().x(), 1);

  // The user puts it elsewhere; it remembers the bottom centre.
  panel.window()->move(100, 200);
  // Read straight after the move, so the new place has to be saved without any further step.
  const auto saved = scratch.defaults().stringForKey(kRecordingPanelOriginKey);
  ASSERT_TRUE(saved);
  const QRect frame = panel.window()->geometry();
  EXPECT_EQ(recordingPanelOrigin(*saved), QPointF(frame.x() + frame.width() / 2.0, frame.y() + frame.height()));

  stop();
  EXPECT_TRUE(panel.window()->isVisible());  // stopped: kept
  testsupport::runTask(vs, recorder.discardCurrent());
  vs.runUntilIdle();
  EXPECT_FALSE(panel.window()->isVisible());

  start();
  EXPECT_TRUE(panel.window()->isVisible());
  // Back on the same bottom centre, whatever width the content has now.
  const QRect again = panel.window()->geometry();
  // The width may differ from last time and an origin is a whole pixel, so the centre may be off
  // by a fraction; the bottom edge must match exactly.
  EXPECT_NEAR(again.x() + again.width() / 2.0, frame.x() + frame.width() / 2.0, 1) << again.x() << "," << again.y() << " " << again.width() << "x" << again.height();
  EXPECT_EQ(again.y() + again.height(), frame.y() + frame.height());
}

TEST_F(RecordingPanelTest, TheViewOffersWhatEachPhaseAllowsAndAConfirmedDiscard) {
  // Both passes share one recorder, so each has to end idle and without an error before the next
  // begins.
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    const QString suffix = scheme == ColorScheme::dark ? "-dark" : "-light";
    RecordingPanelView view(recorder, [&] { ++shown; });
    view.show();
    // A missing widget counts as not visible, so a misspelt name fails the positive checks but
    // would satisfy the negative ones.
    auto visible = [&](const char* id) {
      auto* w = view.findChild<QWidget*>(QString::fromLatin1(id));
      return w && w->isVisibleTo(&view);
    };
    start();
    vs.advance(7.0);
    ASSERT_TRUE(vs.runUntil([&] { return view.timeLabel()->text() == "0:07"; }));
    EXPECT_TRUE(visible("recording-panel-pause"));
    EXPECT_TRUE(visible("recording-panel-discard"));
    EXPECT_TRUE(visible("recording-panel-send"));
    EXPECT_TRUE(visible("recording-panel-show-chat"));
    EXPECT_EQ(view.findChild<QToolButton*>("recording-panel-show-chat")->toolTip(), "Show the chat it's for (dev)");
    savePicture(&view, "recording-panel" + suffix);

    QTest::mouseClick(view.findChild<QToolButton*>("recording-panel-pause"), Qt::LeftButton);
    vs.runUntilIdle();
    EXPECT_EQ(view.statusLabel()->text(), "Paused");
    EXPECT_TRUE(visible("recording-panel-resume"));
    savePicture(&view, "recording-panel-paused" + suffix);

    // The trash asks once; an unanswered question goes away after 3 s.
    QTest::mouseClick(view.findChild<QToolButton*>("recording-panel-discard"), Qt::LeftButton);
    EXPECT_TRUE(visible("recording-panel-discard-confirm"));
    savePicture(&view, "recording-panel-confirm" + suffix);
    vs.advance(3.0);
    EXPECT_FALSE(visible("recording-panel-discard-confirm"));
    EXPECT_TRUE(visible("recording-panel-discard"));
    QTest::mouseClick(view.findChild<QToolButton*>("recording-panel-resume"), Qt::LeftButton);

    auto stopping = recorder.stopRecording();
    // Runs what is ready without moving the clock, so the microphone's one-second stop is still
    // pending and the view shows the saving state.
    vs.runUntilIdle();
    EXPECT_EQ(view.statusLabel()->text(), "Saving…");
    EXPECT_FALSE(visible("recording-panel-send"));
    EXPECT_TRUE(visible("recording-panel-show-chat"));
    vs.advance(1.0);
    testsupport::runTask(vs, std::move(stopping));
    vs.runUntilIdle();
    // Still 0:07: neither the 3 s spent paused nor the 1 s of stopping counts.
    EXPECT_EQ(view.statusLabel()->text(), "0:07 recorded");
    recorder.sendError.set("This VM isn’t reachable yet — try again in a moment.");
    vs.runUntilIdle();
    EXPECT_EQ(view.statusLabel()->text(), "Not sent");
    EXPECT_EQ(view.statusLabel()->toolTip(), "This VM isn’t reachable yet — try again in a moment.");
    EXPECT_EQ(view.findChild<QPushButton*>("recording-panel-send")->text(), "Retry");
    savePicture(&view, "recording-panel-failed" + suffix);

    QTest::mouseClick(view.findChild<QToolButton*>("recording-panel-discard"), Qt::LeftButton);
    QTest::mouseClick(view.findChild<QPushButton*>("recording-panel-discard-confirm"), Qt::LeftButton);
    ASSERT_TRUE(vs.runUntil([&] { return recorder.phase.peek() == Phase::idle; }));
    EXPECT_FALSE(visible("recording-panel-send"));
    recorder.sendError.set(std::nullopt);
  }
  // The palette belongs to the whole application, so it is put back for the tests that follow.
  QApplication::setPalette(lightPalette());
}

TEST_F(RecordingPanelTest, SendGoesThroughTheOwnersComposerOrBringsTheConversationBack) {
  RecordingPanel panel(recorder, scratch.defaults(), center, [&] { ++shown; });
  std::vector<std::string> selected;
  // Delivered on the posting thread, so the tab is in selected by the time the click returns.
  auto token = center.addObserver(kShowRecordingTabNotification, nullptr, platform::DeliveryQueue::postingThread,
                                  [&](const platform::Notification& n) {
                                    if (auto* tab = n.value<std::string>("object")) selected.push_back(*tab);
                                  });
  panel.install();
  start();
  auto* send = panel.view()->findChild<QPushButton*>("recording-panel-send");
  QTest::mouseClick(send, Qt::LeftButton);  // no composer registered: the chat comes forward
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(selected, std::vector<std::string>{"tab-7"});
  int sends = 0;
  // Registered for the same owner that start() recorded with; from here Send calls the sender and
  // no longer brings the chat forward.
  recorder.registerSender("composer", &owner, [&] { ++sends; });
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(shown, 1);
  QTest::mouseClick(panel.view()->findChild<QToolButton*>("recording-panel-show-chat"), Qt::LeftButton);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(selected.size(), 2u);
  // The observer holds selected by reference and center outlives this function, so it is removed
  // before selected goes.
  center.removeObserver(token);
}

}  // namespace

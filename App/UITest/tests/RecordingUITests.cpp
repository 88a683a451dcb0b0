// A voice recording of a fixture conversation, in the light and the dark palette: the bar while recording, paused
// and stopped, and the floating panel beside it. A picture of each is saved.

#include <gtest/gtest.h>

#include <QtCore/QAbstractAnimation>
#include <QtTest/QTest>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <unistd.h>

#include <utility>

#include "App/Composer/ComposerRecordingViews.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Look/PulsingDot.h"
#include "App/Look/AppStyle.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/Panel/RecordingPanel.h"
#include "App/Recording/Panel/ScreenPickerSheet.h"
#include "App/Services/AppServices.h"
#include "App/Composition/AppComposition.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "SchemeSwitchSupport.h"
#include "Platform/UserDefaults.h"
#include "../../Recording/tests/PrivateXServer.h"

namespace {

using orvek::uitest::UITestDriver;

// Shared set-up for the recording tests: each one starts from a live voice recording in
// conv-alpha-2, reached by real clicks, except the screen chooser test, which needs no recording.
class RecordingUITest : public ::testing::Test {
 protected:
  // Opens conv-alpha-2 and starts a voice recording from its composer's microphone button; false when the
  // conversation or the recording never came.
  static bool openConversationAndRecord(UITestDriver& app, orvek::ChannelView** channel) {
    app.window().resize(1100, 760);
    auto* feed = homefeedui::loadedFeed(app);
    if (!feed || !homefeedui::clickConversationRow(app, feed, "conv-alpha-2")) return false;
    // The channel pointer is rewritten on every poll, so after a timeout the caller may hold null
    // or a channel without its composer row. It is fit for use only when the function returns
    // true.
    if (!app.waitUntil([&] {
          *channel = homefeedui::visibleChannel(app, "conv-alpha-2");
          return *channel && (*channel)->composerRow();
        })) {
      return false;
    }
    auto *recorder = orvek::uitest::appServices().recording.composerRecorder;
    auto* mic = (*channel)->findChild<QToolButton*>(QStringLiteral("composer-record-voice"));
    if (!recorder || !mic) return false;
    // The click just asks for a recording. Success is judged by the recorder's own phase, so
    // callers can pause or discard at once when this returns true.
    mic->click();
    return app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::recording; });
  }

  // A fixture member is built before the test body and destroyed after it, so the launch outlives
  // each test's local UITestDriver.
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(RecordingUITest, AVoiceRecordingFromTheComposerWithItsPanel) {
  UITestDriver app;
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(openConversationAndRecord(app, &channel));
  auto& services = orvek::uitest::appServices();
  auto &recorder = *services.recording.composerRecorder;
  // The app's own panel, installed at launch.
  ASSERT_NE(orvek::uitest::appComposition().recordingPanel(), nullptr);
  orvek::RecordingPanel& panel = *orvek::uitest::appComposition().recordingPanel();
  auto* bar = channel->findChild<QWidget*>(QStringLiteral("composer-recording-bar"));
  // The bar is looked up once, before the wait, so it must already exist in the channel, perhaps
  // hidden. A null result runs into the timeout and fails here instead of crashing.
  ASSERT_TRUE(app.waitUntil([&] { return bar && bar->isVisible(); }));
  ASSERT_NE(panel.window(), nullptr);
  EXPECT_TRUE(panel.window()->isVisible());

  // Each pass begins and ends with the recording running. The resume at the end is what lets the
  // dark pass press pause again.
  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    services.defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    const std::string suffix = std::string("-") + scheme;
    app.savePicture("recording-composer" + suffix);
    bar->findChild<QPushButton*>(QStringLiteral("composer-recording-pause"))->click();
    app.settle();
    EXPECT_TRUE(recorder.isPaused());
    // The panel is a window of its own and is grabbed separately. Taking the folder from the saved
    // picture's path puts both side by side, for example recording-panel-fixture-paused-dark.png;
    // the extension is written out because QWidget's grab is saved directly.
    const auto folder = app.savePicture("recording-composer-paused" + suffix).parent_path();
    panel.window()->grab().save(
        QString::fromStdString((folder / ("recording-panel-fixture-paused" + suffix + ".png")).string()));
    bar->findChild<QPushButton*>(QStringLiteral("composer-recording-resume"))->click();
    app.settle();
  }
  // The last pass leaves dark in the defaults, so light is put back before the recording ends.
  services.defaults().set(orvek::kColorSchemeKey, std::string("light"));
  EXPECT_FALSE(recorder.isPaused());
  // The file is read from the current recording, so this must run while there is one. Discarding
  // may finish later, hence the wait for idle.
  recorder.discard(recorder.recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  // The panel must already be hidden once the phase is idle, while the bar is given more time to
  // go.
  EXPECT_FALSE(panel.window()->isVisible());
  EXPECT_TRUE(app.waitUntil([&] { return !bar->isVisible(); }));
}

// A change of scheme while recording: the composer bar's Send takes the new accent; the panel stays dark.
TEST_F(RecordingUITest, TheRecordingBarFollowsASchemeChangeAndThePanelStaysDark) {
  UITestDriver app;
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(openConversationAndRecord(app, &channel));
  auto& recorder = *orvek::uitest::appServices().recording.composerRecorder;
  auto* send = channel->findChild<QWidget*>(QStringLiteral("composer-recording-send"));
  ASSERT_TRUE(app.waitUntil([&] { return send && send->isVisible(); }));
  // The sample point lies 5 pixels in from the left edge at half height, to read the button's
  // fill: a button 28 high is read at (5, 14).
  schemeswitch::expectFillFollows(app, send, {5, send->height() / 2}, orvek::ColorRole::accent, 1.0, {0, 0},
                                  "the recording bar's Send");
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::dark));
  app.settle();
  app.savePicture("composer-recording-switched-dark");
  // The panel stays dark whatever the scheme: its Send keeps the dark accent.
  auto* panel = orvek::uitest::appComposition().recordingPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->window(), nullptr);
  auto* panelSend = panel->window()->findChild<QWidget*>(QStringLiteral("recording-panel-send"));
  ASSERT_TRUE(panelSend && panelSend->isVisible());
  // The wanted colour comes from the dark palette in both passes. The light pass is the telling
  // one, since a panel that followed the scheme would still match in the dark pass. Ending on
  // light also leaves the application palette light.
  for (const auto scheme : {orvek::ColorScheme::dark, orvek::ColorScheme::light}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    app.settle();
    app.settle();
    const QColor shown = schemeswitch::shownPixel(panelSend, {5, panelSend->height() / 2});
    const QColor wanted = orvek::color(orvek::ColorRole::accent, orvek::paletteFor(orvek::ColorScheme::dark));
    // A distance of up to 2 is accepted, so a slight rendering difference does not fail the test.
    EXPECT_LE(schemeswitch::distance(shown, wanted), 2) << schemeswitch::describe(shown);
  }
  recorder.discard(recorder.recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
}

// While a recording runs, the composer's and the panel's marks are pulsing dots of 8 and 9 points; paused, both are
// hidden and still.
TEST_F(RecordingUITest, TheRecordingIndicatorsPulseWhileTheRecordingRuns) {
  UITestDriver app;
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(openConversationAndRecord(app, &channel));
  auto& services = orvek::uitest::appServices();
  auto &recorder = *services.recording.composerRecorder;
  // The app's own panel, installed at launch.
  ASSERT_NE(orvek::uitest::appComposition().recordingPanel(), nullptr);
  orvek::RecordingPanel& panel = *orvek::uitest::appComposition().recordingPanel();
  auto* bar = channel->findChild<QWidget*>(QStringLiteral("composer-recording-bar"));
  ASSERT_TRUE(app.waitUntil([&] { return bar && bar->isVisible() && panel.window() && panel.window()->isVisible(); }));
  app.settle();

  auto* composerDot = bar->findChild<orvek::PulsingDot*>(QStringLiteral("composer-recording-dot"));
  auto* panelDot = panel.window()->findChild<orvek::PulsingDot*>(QStringLiteral("recording-panel-dot"));
  ASSERT_NE(composerDot, nullptr);
  ASSERT_NE(panelDot, nullptr);
  // Both pairs must have the same type for the braced list to be deduced, so the diameters are
  // written as doubles; mixing 8 with 9.0 would not compile.
  for (auto [dot, diameter] : {std::pair{composerDot, 8.0}, std::pair{panelDot, 9.0}}) {
    EXPECT_TRUE(dot->isVisible()) << dot->objectName().toStdString();
    EXPECT_DOUBLE_EQ(dot->diameter(), diameter);
    EXPECT_EQ(dot->color(), orvek::recordingRed());
    // This stops the test on null because the later loops use the pulse without checking it again.
    ASSERT_NE(dot->pulse(), nullptr);
    EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);
  }
  // The recording conversation's tab shows the mark too.
  ASSERT_TRUE(app.waitUntil([&] {
    // The search is repeated on each poll, so a mark created late is still found. Several tabs may
    // carry one, and a single visible mark is enough.
    for (auto* dot : app.window().findChildren<orvek::PulsingDot*>(QStringLiteral("mac-tab-recording"))) {
      if (dot->isVisible()) return true;
    }
    return false;
  }));
  app.savePicture("recording-composer-pulsing-dot");

  // Pausing from the composer's bar must still both dots, which shows that the panel follows the
  // same recorder.
  bar->findChild<QPushButton*>(QStringLiteral("composer-recording-pause"))->click();
  app.settle();
  ASSERT_TRUE(recorder.isPaused());
  for (auto* dot : {composerDot, panelDot}) {
    EXPECT_FALSE(dot->isVisible()) << dot->objectName().toStdString();
    // Paused, not Stopped: a paused Qt animation keeps its position and can be resumed from there.
    EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Paused);
  }
  bar->findChild<QPushButton*>(QStringLiteral("composer-recording-resume"))->click();
  app.settle();
  for (auto* dot : {composerDot, panelDot}) EXPECT_EQ(dot->pulse()->state(), QAbstractAnimation::Running);

  recorder.discard(recorder.recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  // The dot is read after the recording has gone, so the bar and its dot must outlive it. Ending a
  // recording leaves the pulse paused, as a pause does.
  EXPECT_EQ(composerDot->pulse()->state(), QAbstractAnimation::Paused);
}

// Turns the awaited pick into something a test can poll. The outer optional is filled when the
// chooser has finished; the inner one is empty when nothing was picked. The answer is held by
// reference, so it must outlive the coroutine.
QCoro::Task<void> pickInto(orvek::ScreenContentPicker& picker,
                           std::optional<std::optional<orvek::ScreenContent>>& answer) {
  answer = co_await picker.pick();
}

// The X11 chooser of a screen recording over the fixture window, listing a private X server's windows: the keyboard
// moves to a window and Return picks it; Escape dismisses it with nothing picked.
TEST_F(RecordingUITest, TheScreenChooserOverTheMainWindow) {
  // Declared before the picker, which is given its display, so the server is destroyed after it.
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  const auto terminal = x.addClient({.x = 40, .y = 60, .width = 900, .height = 600, .netName = "~/src/orvek: ctest",
                                     .wmClass = std::string("term\0Terminal\0", 15),
                                     .process = static_cast<std::uint32_t>(getpid()) + 1});
  // The explicit length keeps the embedded nulls, at which a plain C string would be cut: 6 + 1 +
  // 6 + 1 = 14 bytes. The process id differs from the test's own, so the window does not appear to
  // belong to this process.
  x.addClient({.x = 600, .y = 120, .width = 360, .height = 280, .netName = "notes.txt",
               .wmClass = std::string("editor\0Editor\0", 14), .process = static_cast<std::uint32_t>(getpid()) + 1});
  UITestDriver app;
  app.window().resize(1100, 760);
  // Two made-up displays stand side by side: the second starts at x 1920, where the first one's
  // width ends.
  orvek::SheetScreenPicker picker(x.display(), [&]() -> QWidget* { return &app.window(); }, [] {
    return std::vector<orvek::DisplayInfo>{{"HDMI-1", {0, 0, 1920, 1080}}, {"eDP-1", {1920, 0, 2560, 1600}}};
  });
  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    auto& services = orvek::uitest::appServices();
    services.defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    // A fresh answer for each pass, so has_value() starts false and cannot report the previous
    // pick.
    std::optional<std::optional<orvek::ScreenContent>> answer;
    auto picking = pickInto(picker, answer);
    ASSERT_TRUE(app.waitUntil([&] { return picker.sheet() && picker.sheet()->isVisible(); }));
    app.settle();
    const std::string suffix = std::string("-") + scheme;
    const auto folder = app.savePicture("screen-picker-fixture" + suffix).parent_path();
    picker.sheet()->grab().save(QString::fromStdString((folder / ("screen-picker-fixture-sheet" + suffix + ".png")).string()));
    auto* list = picker.sheet()->findChild<QListWidget*>(QStringLiteral("screen-picker-list"));
    ASSERT_NE(list, nullptr);
    // Focus is checked by itself because the key presses below are sent straight to the list and
    // would reach it anyway.
    EXPECT_TRUE(list->hasFocus());
    if (std::string(scheme) == "light") {
      // Two steps down must land on the terminal window, so the order of the rows and the starting
      // row are part of what is tested.
      for (int i = 0; i < 2; ++i) QTest::keyClick(list, Qt::Key_Down);
      QTest::keyClick(list, Qt::Key_Return);
      ASSERT_TRUE(app.waitUntil([&] { return answer.has_value(); }));
      ASSERT_TRUE(*answer);
      EXPECT_EQ((*answer)->window, terminal);
      // The label joins the second part of the window's class, an en dash and the window's title.
      EXPECT_EQ((*answer)->label, "Terminal \u2013 ~/src/orvek: ctest");
    } else {
      QTest::keyClick(list, Qt::Key_Escape);
      ASSERT_TRUE(app.waitUntil([&] { return answer.has_value(); }));
      EXPECT_FALSE(*answer);
    }
    // The sheet must be gone once the answer is in; a leftover one could satisfy the next pass's
    // wait before its own chooser opened.
    EXPECT_FALSE(picker.sheet());
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
}

}  // namespace

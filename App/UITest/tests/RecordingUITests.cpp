// A voice recording of a fixture conversation, in the light and the dark palette: the bar while recording, paused
// and stopped, and the floating panel beside it. A picture of each is saved.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/HomeFeed/ChannelView.h"
#include "App/Look/AppStyle.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/Panel/RecordingPanel.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

class RecordingUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(RecordingUITest, AVoiceRecordingFromTheComposerWithItsPanel) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-2"));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, "conv-alpha-2");
    return channel && channel->composerRow();
  }));
  auto& services = orvek::uitest::appServices();
  ASSERT_NE(services.composerRecorder, nullptr);
  auto& recorder = *services.composerRecorder;
  orvek::RecordingPanel panel(recorder, services.defaults(), services.notifications(), [] {});
  panel.install();

  auto* mic = channel->findChild<QToolButton*>(QStringLiteral("composer-record-voice"));
  ASSERT_NE(mic, nullptr);
  mic->click();
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::recording; }));
  auto* bar = channel->findChild<QWidget*>(QStringLiteral("composer-recording-bar"));
  ASSERT_TRUE(app.waitUntil([&] { return bar && bar->isVisible(); }));
  ASSERT_NE(panel.window(), nullptr);
  EXPECT_TRUE(panel.window()->isVisible());

  for (const char* scheme : {"light", "dark"}) {
    SCOPED_TRACE(scheme);
    services.defaults().set(orvek::kColorSchemeKey, std::string(scheme));
    app.settle();
    const std::string suffix = std::string("-") + scheme;
    app.savePicture("recording-composer" + suffix);
    bar->findChild<QPushButton*>(QStringLiteral("composer-recording-pause"))->click();
    app.settle();
    EXPECT_TRUE(recorder.isPaused());
    const auto folder = app.savePicture("recording-composer-paused" + suffix).parent_path();
    panel.window()->grab().save(
        QString::fromStdString((folder / ("recording-panel-fixture-paused" + suffix + ".png")).string()));
    bar->findChild<QPushButton*>(QStringLiteral("composer-recording-resume"))->click();
    app.settle();
  }
  services.defaults().set(orvek::kColorSchemeKey, std::string("light"));
  EXPECT_FALSE(recorder.isPaused());
  recorder.discard(recorder.recording.peek()->file);
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  EXPECT_FALSE(panel.window()->isVisible());
  EXPECT_TRUE(app.waitUntil([&] { return !bar->isVisible(); }));
}

}  // namespace

// The VM screen's web pane in the fixture app as the recordable browser: the browser bar over the page, the page
// reporting to the app's one browser activity recorder, and a recording of the composers' recorder seen in the bar
// (idle, recording with its count, paused) and written beside the recording's media. Pictures light and dark.

#include <gtest/gtest.h>

#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Look/AppStyle.h"
#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Detail/VMDetailWebPane.h"
#include "App/VMWeb/BrowserBar.h"
#include "App/VMWeb/VMWebController.h"
#include "App/VMWeb/VMWebView.h"
#include "AppCore/BrowserActivityLog.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "WebPageUITestSupport.h"
#include "App/Look/LineField.h"

namespace {

class RecordableBrowserUITest : public ::testing::Test {
 protected:
  static void pictures(orvek::uitest::UITestDriver& app, const std::string& name) {
    for (const bool dark : {false, true}) {
      orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(dark ? "dark" : "light"));
      app.settle();
      app.savePicture(name + (dark ? "-dark" : ""), QStringLiteral("vm-detail-web"));
    }
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
    app.settle();
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(RecordableBrowserUITest, ThePaneReportsToTheAppsRecorderAndItsBarShowsTheRecording) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  feed->model().openTarget(orvek::OpenedVMTarget{vm});
  orvek::VMDetailView* screen = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible() && view->model().vmName() == vm) screen = view;
    }
    return screen != nullptr;
  }));
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(orvek::VMMode::web))));
  orvek::VMDetailWebPane* pane = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (pane = screen->findChild<orvek::VMDetailWebPane*>()) != nullptr; }));
  auto controller = screen->model().scopedObjects().entry(vm).webController;
  ASSERT_TRUE(webpageui::waitForPage(app, [&] { return controller->title.peek() == std::optional<std::string>(vm + " website"); }));
  ASSERT_TRUE(webpageui::waitForPage(app, [&] { return !controller->isLoading.peek(); }));
  auto* page = qobject_cast<QWebEngineView*>(pane->webView()->webView());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(webpageui::waitForPage(app, [&] { return webpageui::drawn(*page); }));

  // The bar sits over the page, showing its address; outside a recording it has its four controls only.
  orvek::BrowserBar* bar = pane->browserBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_LE(bar->geometry().bottom(), pane->webView()->geometry().top());
  EXPECT_EQ(bar->width(), pane->width());
  auto* address = bar->findChild<orvek::LineField*>(QStringLiteral("browser-address"));
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->text(), controller->currentURL.peek()->toString());
  auto* pill = bar->findChild<QLabel*>(QStringLiteral("browser-recording"));
  auto* tracking = bar->findChild<QCheckBox*>(QStringLiteral("browser-tracking"));
  ASSERT_TRUE(pill && tracking);
  EXPECT_FALSE(pill->isVisible());
  EXPECT_FALSE(tracking->isVisible());
  EXPECT_TRUE(bar->findChild<QToolButton*>(QStringLiteral("browser-reload"))->isVisible());
  pictures(app, "vm-web-pane-bar-idle");

  // The pane's page reports to the app's one recorder, which the composers' recorder drives.
  auto& services = orvek::uitest::appServices();
  ASSERT_NE(services.recording.browserActivity, nullptr);
  orvek::BrowserActivityRecorder &browser = *services.recording.browserActivity;
  EXPECT_EQ(services.recording.composerRecorder->browserActivity, &browser);
  EXPECT_GE(browser.bridgeCount(), 1u);
  ASSERT_TRUE(webpageui::waitForPage(app, [&] { return !pane->webView()->bridge()->frames().empty(); })) << "the page greets";
  orvek::ComposerRecorder &recorder = *services.recording.composerRecorder;
  int owner = 0;
  auto start = recorder.startRecording(orvek::ComposerRecordingMode::voice, &owner, std::nullopt, vm, "c1");
  ASSERT_TRUE(app.waitUntil([&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::recording; }));
  const std::filesystem::path media = recorder.recording.peek()->file;
  EXPECT_TRUE(browser.isRecording.get());
  EXPECT_EQ(browser.eventCount.get(), 1u) << "the open page is logged when the recording begins";
  app.settle();
  EXPECT_TRUE(pill->isVisible());
  EXPECT_TRUE(tracking->isVisible());
  EXPECT_TRUE(tracking->isChecked());
  EXPECT_TRUE(pill->text().contains(QStringLiteral("Recording")));

  // A click in the page reaches the recorder, and the bar counts it.
  page->page()->runJavaScript(QStringLiteral("document.body.click()"));
  ASSERT_TRUE(webpageui::waitForPage(app, [&] { return browser.eventCount.get() == 2; })) << browser.eventCount.get();
  app.settle();
  EXPECT_TRUE(pill->text().contains(QStringLiteral("2"))) << pill->text().toStdString();
  pictures(app, "vm-web-pane-bar-recording");

  recorder.pause();
  app.settle();
  EXPECT_TRUE(browser.isPaused.get());
  EXPECT_TRUE(pill->text().contains(QStringLiteral("Paused")));
  pictures(app, "vm-web-pane-bar-paused");
  recorder.resume();
  EXPECT_FALSE(browser.isPaused.get());

  // Tracking off: the page is told, the count goes from the pill; on again logs the page once more.
  tracking->click();
  app.settle();
  EXPECT_FALSE(browser.isTrackingEnabled.get());
  EXPECT_FALSE(pill->text().contains(QStringLiteral("2")));
  pictures(app, "vm-web-pane-bar-untracked");
  tracking->click();
  app.settle();
  EXPECT_TRUE(browser.isTrackingEnabled.get());
  EXPECT_EQ(browser.eventCount.get(), 3u);

  // The stop wraps the page up and writes the log beside the media, the page's click in it.
  auto stop = recorder.stopRecording();
  ASSERT_TRUE(webpageui::waitForPage(app, [&] { return recorder.phase.peek() == orvek::ComposerRecorder::Phase::stopped; }));
  EXPECT_FALSE(browser.isRecording.get());
  app.settle();
  EXPECT_FALSE(pill->isVisible());
  const std::optional<orvek::BrowserActivityLog> log =
      orvek::BrowserActivityLog::load(orvek::BrowserActivityLog::fileURL(media));
  ASSERT_TRUE(log);
  ASSERT_EQ(log->events.size(), 3u);
  EXPECT_EQ(log->events[0].type, "page");
  EXPECT_EQ(log->events[1].type, "click");
  EXPECT_EQ(log->events[1].element ? log->events[1].element->tag : "", "body");
  EXPECT_EQ(log->events[1].url, controller->currentURL.peek()->toString().toStdString());
  EXPECT_EQ(log->events[1].tab, vm);
  recorder.discard(media);
  EXPECT_FALSE(std::filesystem::exists(orvek::BrowserActivityLog::fileURL(media)));
}

}  // namespace

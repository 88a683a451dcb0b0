// The VM screen's web pane in the fixture app as the recordable browser: the browser bar over the page, the page
// reporting to the app's one browser activity recorder, and a recording of the composers' recorder seen in the bar
// (idle, recording with its count, paused) and written beside the recording's media. Pictures light and dark.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtCore/QCoreApplication>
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

// From the moment the web pane appears until its page draws, the web view shows the window's own colour: never a
// black or white frame (which a screen recording would keep).
void expectTheWindowColourUntilThePageDraws(bool dark) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 760);
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(dark ? "dark" : "light"));
  app.settle();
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
  QWebEngineView* view = nullptr;
  // The first frame is looked at as soon as the view is on screen.
  QElapsedTimer waited;
  waited.start();
  while (!view && waited.elapsed() < 20000) {
    QCoreApplication::processEvents();
    pane = screen->findChild<orvek::VMDetailWebPane*>();
    if (pane && pane->webView() && pane->webView()->webView() && pane->webView()->webView()->isVisible()) {
      view = qobject_cast<QWebEngineView*>(pane->webView()->webView());
    }
  }
  ASSERT_NE(view, nullptr);
  const QColor window = view->palette().color(QPalette::Window);
  int frames = 0;
  while (!webpageui::drawn(*view) && waited.elapsed() < 30000) {
    const QImage image = view->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    // The first frame is the window's colour; later ones that or the page's own background, never black nor the
    // engine's default white.
    if (frames == 0) {
      EXPECT_EQ(centre.rgb(), window.rgb()) << "the first frame is " << centre.name().toStdString() << ", the window "
                                            << window.name().toStdString();
    }
    EXPECT_NE(centre.rgb(), QColor(Qt::black).rgb()) << "frame " << frames;
    EXPECT_NE(centre.rgb(), QColor(Qt::white).rgb()) << "frame " << frames;
    ++frames;
    QTest::qWait(10);
    app.settle();
  }
  EXPECT_GT(frames, 0) << "the page drew before a frame was seen";
  ASSERT_TRUE(webpageui::waitForPage(app, [&] { return webpageui::drawn(*view); }));
  // Once loaded, a page with a background of its own keeps the colour under it (nothing flashes); one without is
  // white, in either look.
  app.settle();
  EXPECT_EQ(view->page()->backgroundColor().rgb(), window.rgb());
  view->page()->setHtml(QStringLiteral("<p>plain</p>"));
  ASSERT_TRUE(webpageui::waitForPage(app, [&] { return view->page()->backgroundColor() == QColor(Qt::white); }))
      << view->page()->backgroundColor().name().toStdString();
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    app.settle();
    app.savePicture(std::string("vm-web-pane-after-first-frame-") + std::to_string(size.width()) + (dark ? "-dark" : "-light"));
  }
  orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string("light"));
}

TEST_F(RecordableBrowserUITest, TheWebViewShowsTheWindowColourBeforeItsPageDraws) {
  expectTheWindowColourUntilThePageDraws(false);
}

TEST_F(RecordableBrowserUITest, TheWebViewShowsTheDarkWindowColourBeforeItsPageDraws) {
  expectTheWindowColourUntilThePageDraws(true);
}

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

// The VM screen's web pane in the fixture app: the fixture VM's website loads in the pane (signed in through the
// fixture service), the VM's controller follows it, and a plain web view over the same store shows it too. Pictures
// light and dark.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Detail/VMDetailWebPane.h"
#include "App/VMWeb/VMWebController.h"
#include "App/VMWeb/VMWebView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::VMMode;

class VMWebPaneUITest : public ::testing::Test {
 protected:
  // WebEngine loads in real time: the app's queue is settled while real time passes (at most 60 s).
  static bool waitForPage(orvek::uitest::UITestDriver& app, const std::function<bool()>& condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 60000) {
      app.settle();
      if (condition()) return true;
      QTest::qWait(20);
    }
    return false;
  }
  static void scheme(orvek::uitest::UITestDriver& app, bool dark) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(dark ? "dark" : "light"));
    app.settle();
  }
  // Whether a picture shows anything but one colour (a web view shows its page a few frames after it loaded).
  static bool drawn(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
      for (int x = 0; x < image.width(); x += 7) {
        if (image.pixel(x, y) != first) return true;
      }
    }
    return false;
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(VMWebPaneUITest, TheVMWebsiteLoadsInTheWebPaneInBrowserMode) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1100, 760);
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
  ASSERT_TRUE(app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::web))));
  orvek::VMDetailWebPane* pane = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (pane = screen->findChild<orvek::VMDetailWebPane*>()) != nullptr; }));
  auto controller = screen->model().scopedObjects().entry(vm).webController;
  ASSERT_NE(controller, nullptr);
  const std::string title = vm + " website";
  ASSERT_TRUE(waitForPage(app, [&] { return controller->title.peek() == std::optional<std::string>(title); }))
      << controller->title.peek().value_or("(no title)");
  ASSERT_TRUE(waitForPage(app, [&] { return !controller->isLoading.peek(); }));
  EXPECT_TRUE(controller->webView.peek() == pane->webView()->webView());
  ASSERT_TRUE(waitForPage(app, [&] { return drawn(*pane->webView()->webView()); }));
  EXPECT_NE(pane->webView()->bridge(), nullptr) << "the VM screen's pane is the in-app browser";
  ASSERT_TRUE(controller->currentURL.peek());
  EXPECT_EQ(controller->currentURL.peek()->scheme().toStdString(), "https") << "the page's own address, not the fixture's";
  EXPECT_EQ(screen->model().scope().webCurrentURL, controller->currentURL.peek()) << "the scope follows the page";
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(dark ? "vm-web-pane-browser-dark" : "vm-web-pane-browser");
  }
  scheme(app, false);

  // A plain pane over the same account's store, the way other screens embed a VM page.
  auto& services = orvek::uitest::appServices();
  QWidget plainWindow;
  plainWindow.setObjectName(QStringLiteral("vm-web-plain-window"));
  plainWindow.resize(800, 500);
  auto* layout = new QVBoxLayout(&plainWindow);
  layout->setContentsMargins(0, 0, 0, 0);
  orvek::VMWebViewInputs in;
  in.url = *screen->model().scope().webCurrentURL;
  in.accountID = screen->model().inputs().accountID;
  in.vmName = vm;
  in.proxyURLString = screen->model().scope().currentVM.httpsURL;
  auto plainController = std::make_shared<orvek::VMWebController>();
  in.controller = plainController;
  in.stores = services.vmWebDataStores.get();
  auto* plain = new orvek::VMWebView(std::move(in), &plainWindow);
  layout->addWidget(plain);
  plainWindow.show();
  ASSERT_TRUE(waitForPage(app, [&] { return plainController->title.peek() == std::optional<std::string>(title); }));
  EXPECT_EQ(plain->bridge(), nullptr);
  ASSERT_TRUE(waitForPage(app, [&] { return drawn(*plain->webView()); }));
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    const auto path = orvek::uitest::picturesFolder() / (dark ? "vm-web-pane-plain-dark.png" : "vm-web-pane-plain.png");
    EXPECT_TRUE(plainWindow.grab().save(QString::fromStdString(path.string()), "PNG"));
  }
  scheme(app, false);
}

}  // namespace

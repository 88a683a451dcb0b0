#include <QtGui/QImage>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <gtest/gtest.h>

#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/UITestHooks.h"
#include "App/UITest/UITestDriver.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"
#include "App/Services/AppServices.h"

namespace {

using orvek::uitest::UITestDriver;

// The app's own window, opened the way every screen test opens it.
TEST(UITestDriverSmoke, OpensTheMainWindowInFixtureModeAndSavesItsPicture) {
  UITestDriver app;
  EXPECT_TRUE(orvek::UITestHooks::isFixtureMode());
  EXPECT_TRUE(orvek::uitest::appServices().defaults().boolForKey("UITest.FixtureMode"));
  EXPECT_EQ(app.find("main-window"), &app.window());
  EXPECT_TRUE(app.window().isVisible());

  const auto path = app.savePicture("main-window");
  QImage picture(QString::fromStdString(path.string()));
  ASSERT_FALSE(picture.isNull()) << path;
  EXPECT_EQ(picture.size(), app.window().size() * app.window().devicePixelRatio());
  // Settings written by the fixture switches stay in the driver's private folder.
  EXPECT_TRUE(std::filesystem::exists(app.storageRoot()));
  EXPECT_EQ(path.parent_path(), orvek::uitest::picturesFolder());
}

// A request to a fixture host never leaves the process: the fixture protocol answers it.
TEST(UITestDriverSmoke, FixtureHostsAreAnsweredInProcess) {
  UITestDriver app;
  auto session = orvek::uitest::appServices().platform.urlSession();
  platform::UrlRequest request(
      QUrl(QStringLiteral("https://%1/no-such-route").arg(QString::fromUtf8(orvek::kFixtureServiceHost.data(),
                                                                         static_cast<int>(orvek::kFixtureServiceHost.size())))));
  bool done = false;
  int status = 0;
  auto task = [&]() -> QCoro::Task<void> {
    auto result = co_await session->data(request);
    status = result.response.statusCode;
    done = true;
  };
  auto running = task();
  ASSERT_TRUE(app.waitUntil([&] { return done; }));
  EXPECT_EQ(status, 404);
}

// Clicks and typing reach widgets found by name; waits move only the virtual clock.
TEST(UITestDriverSmoke, ClicksTypesAndWaitsOnTheVirtualClock) {
  QPushButton* button = nullptr;
  QLineEdit* field = nullptr;
  int clicks = 0;
  UITestDriver app({}, [&] {
    auto window = std::make_unique<QMainWindow>();
    auto* central = new QWidget(window.get());
    auto* layout = new QVBoxLayout(central);
    field = new QLineEdit(central);
    field->setObjectName(QStringLiteral("name-field"));
    button = new QPushButton(QStringLiteral("Go"), central);
    button->setObjectName(QStringLiteral("go-button"));
    layout->addWidget(field);
    layout->addWidget(button);
    window->setCentralWidget(central);
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    return window;
  });
  EXPECT_TRUE(app.type("name-field", QStringLiteral("fixture-alpha")));
  EXPECT_EQ(field->text(), QStringLiteral("fixture-alpha"));
  EXPECT_TRUE(app.click("go-button"));
  EXPECT_EQ(clicks, 1);

  button->setEnabled(false);
  EXPECT_FALSE(app.click("go-button")) << "a disabled control cannot be clicked";
  EXPECT_FALSE(app.click("missing")) << "a missing control is reported, not ignored";

  // A five-second timer of the app fires within the wait, and a wait whose condition never holds gives up.
  bool fired = false;
  auto timer = orvek::uitest::appServices().scheduler().schedule(platform::seconds(5), platform::mainExecutor(),
                                                      [&] { fired = true; });
  EXPECT_TRUE(app.waitUntil([&] { return fired; }));
  EXPECT_FALSE(app.waitUntil([] { return false; }, platform::seconds(1)));
}

TEST(UITestDriverSmoke, RefusesPictureNamesThatLeaveTheFolder) {
  UITestDriver app;
  for (const char* name : {"", "../escape", "a/b", ".."}) {
    EXPECT_THROW(app.savePicture(name), std::invalid_argument) << name;
  }
}

}  // namespace

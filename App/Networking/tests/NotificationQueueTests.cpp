#include "App/Networking/BlockingIPC.h"
#include "App/Networking/UserNotificationCenter.h"

#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/FakeNotificationBus.h"

#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvek;

namespace {

// The test's own notification centre connects to this bus, never to the user's.
class NotificationBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon missing";
    ASSERT_TRUE(bus_.start(QStringLiteral("fake-notification-service")));
  }

  void TearDown() override { bus_.stop(); }

  void registerService() { ASSERT_TRUE(bus_.registerService()); }

  std::shared_ptr<DBusNotificationCenter> newCentre() const {
    return std::make_shared<DBusNotificationCenter>(bus_.address());
  }

  FakeNotificationBus bus_;
  FakeNotificationService& service = bus_.service;
};

NotificationRequest request(std::string id, std::string title, std::string subtitle = {}, std::string body = {}) {
  return {std::move(id), std::move(title), std::move(subtitle), std::move(body)};
}

// The error that an awaited add of a plain request ends with ("no error" when it succeeds).
std::string addErrorText(platform::VirtualScheduler& vs) {
  try {
    testsupport::runTask(vs, BlockingIPC::add(request("n", "Title")));
  } catch (const NotificationError& error) {
    return error.what();
  }
  return "no error";
}

// Drops every completion it is given, as a broken centre might.
class SilentCentre final : public UserNotificationCenter {
 public:
  void add(const NotificationRequest&, std::function<void(std::optional<NotificationError>)>) override {}
  void getNotificationSettings(std::function<void(NotificationSettings)>) override {}
  void requestAuthorization(NotificationAuthorizationOptions,
                            std::function<void(bool, std::optional<NotificationError>)>) override {}
  void removeDeliveredNotifications(const std::vector<std::string>&) override {}
};

}  // namespace

// Requests submitted back to back reach the service in submission order, from the queue's thread, with the app's
// name and desktop entry; each completion reports success.
TEST_F(NotificationBusTest, RequestsReachTheServiceInSubmissionOrder) {
  registerService();
  BlockingIPC::ScopedNotificationCenter centre(newCentre());
  std::atomic<int> succeeded{0};
  std::atomic<bool> ranOnMain{false};
  for (const char* id : {"first", "second", "third"}) {
    BlockingIPC::onNotificationQueue([&, id](UserNotificationCenter& c) {
      if (platform::isMainThread()) ranOnMain = true;
      BlockingIPC::addNotificationRequest(c, request(id, std::string("Title ") + id, "Subtitle", "Body"),
                                          [&](std::optional<NotificationError> error) {
                                            if (!error) ++succeeded;
                                          });
    });
  }
  ASSERT_TRUE(testsupport::pumpUntil([&] { return succeeded == 3; }));
  EXPECT_FALSE(ranOnMain);
  const auto shown = service.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].summary, "Title first");
  EXPECT_EQ(shown[1].summary, "Title second");
  EXPECT_EQ(shown[2].summary, "Title third");
  for (const auto& s : shown) {
    EXPECT_EQ(s.appName, "Orvek");
    EXPECT_EQ(s.replacesId, 0u);
    EXPECT_EQ(s.body, "Subtitle\nBody");
    EXPECT_EQ(s.desktopEntry, "dev.orvek.app");
    EXPECT_EQ(s.expireTimeout, -1);
  }
}

// A request with an identifier that is shown replaces that notification; removal closes the shown ones and ignores
// identifiers it does not know.
TEST_F(NotificationBusTest, SameIdentifierReplacesAndRemovalClosesIt) {
  registerService();
  BlockingIPC::ScopedNotificationCenter centre(newCentre());
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  testsupport::runTask(vs, BlockingIPC::add(request("upload", "Uploading")));
  testsupport::runTask(vs, BlockingIPC::add(request("other", "Other")));
  testsupport::runTask(vs, BlockingIPC::add(request("upload", "Upload failed")));
  testsupport::runTask(vs, BlockingIPC::removeDeliveredNotifications({"upload", "never-shown"}));
  testsupport::runTask(vs, BlockingIPC::removeDeliveredNotifications({"upload"}));

  const auto shown = service.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].summary, "Upload failed");
  EXPECT_EQ(shown[2].replacesId, 1u);
  EXPECT_EQ(service.closed(), std::vector<uint>{1u});
}

// Where the service reads markup in the body, the app's text is escaped so it shows as written.
TEST_F(NotificationBusTest, BodyTextIsNeverReadAsMarkup) {
  registerService();
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  const std::pair<QStringList, QString> cases[] = {
      {{QStringLiteral("body")}, QStringLiteral("<b>report.pdf</b> & more")},
      {{QStringLiteral("body"), QStringLiteral("body-markup")}, QStringLiteral("&lt;b&gt;report.pdf&lt;/b&gt; &amp; more")},
  };
  std::size_t index = 0;
  for (const auto& [capabilities, expectedBody] : cases) {
    service.capabilities = capabilities;
    BlockingIPC::ScopedNotificationCenter centre(newCentre());
    testsupport::runTask(vs, BlockingIPC::add(request("n", "Share failed", "", "<b>report.pdf</b> & more")));
    ASSERT_EQ(service.shown().size(), ++index);
    EXPECT_EQ(service.shown().back().body, expectedBody);
  }
}

TEST_F(NotificationBusTest, AuthorizationFollowsTheService) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  {
    // No service on the bus: nothing can be shown, and every call says so.
    BlockingIPC::ScopedNotificationCenter centre(newCentre());
    EXPECT_EQ(testsupport::runTask(vs, BlockingIPC::authorizationStatus()), NotificationAuthorizationStatus::denied);
    EXPECT_THROW(testsupport::runTask(vs, BlockingIPC::requestAuthorization({})), NotificationError);
    EXPECT_THROW(testsupport::runTask(vs, BlockingIPC::add(request("n", "Title"))), NotificationError);
  }
  registerService();
  BlockingIPC::ScopedNotificationCenter centre(newCentre());
  EXPECT_TRUE(testsupport::runTask(vs, BlockingIPC::requestAuthorization({})));
  EXPECT_EQ(testsupport::runTask(vs, BlockingIPC::authorizationStatus()), NotificationAuthorizationStatus::authorized);
}

TEST_F(NotificationBusTest, ServiceErrorsReachTheCaller) {
  service.failNotify = true;
  registerService();
  BlockingIPC::ScopedNotificationCenter centre(newCentre());
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  EXPECT_NE(addErrorText(vs).find("org.freedesktop.Notifications.Error.Busy"), std::string::npos);

  std::atomic<bool> done{false};
  std::optional<NotificationError> reported;
  BlockingIPC::onNotificationQueue([&](UserNotificationCenter& c) {
    BlockingIPC::addNotificationRequest(c, request("n", "Title"), [&](std::optional<NotificationError> error) {
      reported = std::move(error);
      done = true;
    });
  });
  ASSERT_TRUE(vs.runUntil([&] { return done.load(); }));
  EXPECT_TRUE(reported.has_value());
}

// A centre that never calls back ends the waiting task with an error naming the call, instead of leaving it
// waiting for ever.
TEST(NotificationQueue, LostCompletionEndsTheWaitWithAnError) {
  BlockingIPC::ScopedNotificationCenter centre(std::make_shared<SilentCentre>());
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  EXPECT_EQ(addErrorText(vs), "add(_:) was never resumed");
  EXPECT_THROW(testsupport::runTask(vs, BlockingIPC::requestAuthorization({})), NotificationError);
}

// Taps on desktop notifications: the mapping of the service's notification ids back to the posted requests, and the
// delivery of "ActionInvoked" from the notification service on a private bus to the response handler.

#include "App/Networking/BlockingIPC.h"
#include "App/Networking/UserNotificationCenter.h"

#include "Platform/MainQueue.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/FakeNotificationBus.h"

#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>

#include <gtest/gtest.h>


using namespace orvek;

namespace {

NotificationRequest tapRequest(std::string identifier, std::map<std::string, std::string> userInfo = {}) {
  NotificationRequest request;
  request.identifier = std::move(identifier);
  request.title = "Build finished";
  request.userInfo = std::move(userInfo);
  return request;
}

TEST(ShownNotifications, MapsIdsBackToRequestsFromTheirOwnSenderOnly) {
  ShownNotifications shown;
  const auto terminal = tapRequest("term", {{"terminalStatusVM", "vm1"}, {"terminalStatusSession", "main"}});
  shown.shown(7, ":1.5", terminal);
  shown.shown(8, ":1.5", tapRequest("share"));

  struct Case {
    const char* name;
    std::string sender;
    std::uint32_t id;
    std::optional<std::string> identifier;  // the request a response carries, or none
  };
  const Case cases[] = {
      {"the showing connection", ":1.5", 7, "term"},
      {"another connection", ":1.9", 7, std::nullopt},
      {"no sender", "", 7, std::nullopt},
      {"an id never shown", ":1.5", 99, std::nullopt},
      {"the other request", ":1.5", 8, "share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = shown.actionInvoked(c.sender, c.id, "default");
    ASSERT_EQ(response.has_value(), c.identifier.has_value());
    if (!response) continue;
    EXPECT_EQ(response->request.identifier, *c.identifier);
    EXPECT_EQ(response->actionIdentifier, "default");
  }
  EXPECT_EQ(shown.actionInvoked(":1.5", 7, "default")->request, terminal);

  // A close from a stranger changes nothing; the service's own close forgets the notification.
  shown.closed(":1.9", 7);
  EXPECT_TRUE(shown.actionInvoked(":1.5", 7, "default"));
  shown.closed(":1.5", 7);
  EXPECT_FALSE(shown.actionInvoked(":1.5", 7, "default"));
  EXPECT_EQ(shown.idOf("term"), std::nullopt);

  // Shown again under its identifier with a new id: only the new id answers. Removal returns the id it had.
  shown.shown(9, ":1.5", tapRequest("share", {{"k", "v"}}));
  EXPECT_FALSE(shown.actionInvoked(":1.5", 8, "default"));
  EXPECT_EQ(shown.actionInvoked(":1.5", 9, "default")->request.userInfo.at("k"), "v");
  // An id the service hands out again now names the new request only.
  shown.shown(9, ":1.5", tapRequest("upload"));
  EXPECT_EQ(shown.idOf("share"), std::nullopt);
  EXPECT_EQ(shown.remove({"upload", "never"}), std::vector<std::uint32_t>{9});
  EXPECT_FALSE(shown.actionInvoked(":1.5", 9, "default"));
}

// A private bus with the service on it, answering on a thread of its own, and a second connection that does not own
// the service's name (an impostor emitting the same signals).
class NotificationTapBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon missing";
    bus_.service.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
    ASSERT_TRUE(bus_.start(QStringLiteral("tap-service")));
    address_ = bus_.address();
    impostor_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.busAddress(), QStringLiteral("tap-impostor")));
    ASSERT_TRUE(impostor_->isConnected());
    ASSERT_TRUE(bus_.registerService());
  }

  void TearDown() override {
    centre.reset();
    impostor_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("tap-impostor"));
    bus_.stop();
  }

  // Shows a request through the centre (on the notification queue) and returns once the service answered.
  void show(const NotificationRequest& request) {
    platform::VirtualScheduler vs;
    platform::ScopedScheduler scheduler(vs);
    testsupport::runTask(vs, BlockingIPC::add(request));
  }

  static void emitSignal(QDBusConnection& connection, const QString& name, const QList<QVariant>& arguments) {
    ASSERT_TRUE(FakeNotificationBus::emitSignal(connection, name, arguments));
  }

  // The actions each request offered, in the order the service was asked.
  std::vector<QStringList> actions() const {
    std::vector<QStringList> offered;
    for (const auto& s : bus_.service.shown()) offered.push_back(s.actions);
    return offered;
  }

  std::shared_ptr<DBusNotificationCenter> centre;
  std::unique_ptr<QDBusConnection> impostor_;
  std::string address_;

  QDBusConnection& service_() { return bus_.connection(); }

 private:
  FakeNotificationBus bus_;
};

TEST_F(NotificationTapBusTest, ATapFromTheServiceReachesTheHandlerWithTheRequest) {
  centre = std::make_shared<DBusNotificationCenter>(address_);
  BlockingIPC::ScopedNotificationCenter installed(centre);
  std::vector<NotificationResponse> received;
  bool onMain = true;
  centre->setResponseHandler([&](const NotificationResponse& response) {
    onMain = onMain && platform::isMainThread();
    received.push_back(response);
  });
  const auto terminal = tapRequest("term", {{"terminalStatusVM", "vm1"}, {"terminalStatusSession", "main"}});
  show(terminal);             // id 1
  show(tapRequest("share"));  // id 2
  show(tapRequest("closed"));  // id 3
  ASSERT_EQ(actions().size(), 3u);
  EXPECT_EQ(actions()[0], (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));

  // Ignored: a stranger's tap, an action the app did not offer, a tap on a notification the service closed, a
  // malformed signal. Then the service's real tap, which arrives alone.
  emitSignal(*impostor_, QStringLiteral("ActionInvoked"), {QVariant::fromValue(2u), QStringLiteral("default")});
  emitSignal(service_(), QStringLiteral("ActionInvoked"), {QVariant::fromValue(2u), QStringLiteral("snooze")});
  emitSignal(service_(), QStringLiteral("NotificationClosed"), {QVariant::fromValue(3u), QVariant::fromValue(2u)});
  emitSignal(service_(), QStringLiteral("ActionInvoked"), {QVariant::fromValue(3u), QStringLiteral("default")});
  emitSignal(service_(), QStringLiteral("ActionInvoked"), {QStringLiteral("1"), QStringLiteral("default")});
  emitSignal(service_(), QStringLiteral("ActionInvoked"), {QVariant::fromValue(1u), QStringLiteral("default")});
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !received.empty(); }));
  testsupport::pumpPending();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request, terminal);
  EXPECT_EQ(received[0].actionIdentifier, NotificationResponse::defaultActionIdentifier);
  EXPECT_TRUE(onMain);
}

}  // namespace

// Terminal status notifications on a private message bus: what reaches the desktop's notification service (nothing
// for the session being looked at) and how a tap on one becomes the request to open its session.
#include <gtest/gtest.h>

#include <atomic>

#include "App/Networking/BlockingIPC.h"
#include "App/Networking/UserNotificationCenter.h"
#include "App/Root/AppDelegate.h"
#include "App/Terminal/TerminalStatusNotifier.h"
#include "Platform/NotificationCenter.h"
#include "TestSupport/FakeNotificationBus.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

ProgramStatusRecord finished(std::string app) {
  ProgramStatusRecord r;
  r.state = ProgramStatusState::done;
  r.app = std::move(app);
  return r;
}

// The bus centre, counting the notifications whose showing it has answered: the service lists a notification before
// its reply (with the id a tap names) reaches the centre, and a tap on an id the centre does not know is dropped.
class AnsweringCentre final : public UserNotificationCenter {
 public:
  explicit AnsweringCentre(std::shared_ptr<UserNotificationCenter> bus) : bus_(std::move(bus)) {}
  void add(const NotificationRequest& request,
           std::function<void(std::optional<NotificationError>)> completion) override {
    bus_->add(request, [this, completion = std::move(completion)](std::optional<NotificationError> error) {
      ++answered;
      if (completion) completion(std::move(error));
    });
  }
  void getNotificationSettings(std::function<void(NotificationSettings)> completion) override {
    bus_->getNotificationSettings(std::move(completion));
  }
  void requestAuthorization(NotificationAuthorizationOptions options,
                            std::function<void(bool, std::optional<NotificationError>)> completion) override {
    bus_->requestAuthorization(options, std::move(completion));
  }
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override {
    bus_->removeDeliveredNotifications(identifiers);
  }
  void setResponseHandler(NotificationResponseHandler handler) override { bus_->setResponseHandler(std::move(handler)); }

  std::atomic<int> answered{0};

 private:
  std::shared_ptr<UserNotificationCenter> bus_;
};

class TerminalStatusBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon missing";
    bus_.service.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
    ASSERT_TRUE(bus_.start(QStringLiteral("terminal-status-service")));
    ASSERT_TRUE(bus_.registerService());
    address_ = bus_.address();
  }

  // The service's tap on notification `id`, once the bus has routed it.
  void tap(uint id) { ASSERT_TRUE(bus_.tap(id)); }

  std::vector<std::pair<std::string, std::string>> shown() const {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& s : bus_.service.shown()) texts.emplace_back(s.summary.toStdString(), s.body.toStdString());
    return texts;
  }

  std::string address_;

 private:
  FakeNotificationBus bus_;
};

TEST_F(TerminalStatusBusTest, TheViewedSessionStaysQuietAndATapAsksToOpenTheSession) {
  auto centre = std::make_shared<AnsweringCentre>(std::make_shared<DBusNotificationCenter>(address_));
  BlockingIPC::ScopedNotificationCenter installed(centre);
  platform::NotificationCenter center;
  platform::AppContext::Services services;
  services.notificationCenter = &center;
  const platform::AppContext app(services);
  TerminalSessionDirectory directory{true, app};
  TerminalStatusNotifier notifier(app, directory);

  int activations = 0;
  AppDelegate::Environment env;
  env.activate = [&] { ++activations; };
  env.notifications = &center;
  AppDelegate delegate(std::move(env));
  delegate.becomeNotificationDelegate();
  std::vector<std::pair<std::string, std::string>> opened;
  platform::ScopedObserver observer(
      center, center.addObserver(AppDelegate::openTerminalSessionNotification(), nullptr,
                                 platform::DeliveryQueue::postingThread, [&](const platform::Notification& n) {
                                   opened.emplace_back(std::any_cast<std::string>(n.userInfo.at("vmName")),
                                                       std::any_cast<std::string>(n.userInfo.at("session")));
                                 }));

  directory.setViewed(TerminalSessionDirectory::Key{"dev", "mac-1"});
  notifier.notify(finished("make"), "dev", "mac-1", std::nullopt);  // looked at: nothing
  notifier.notify(finished("cargo"), "dev", "mac-2", std::string("build"));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !shown().empty(); }));
  testsupport::pumpPending();
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (std::pair<std::string, std::string>{"cargo on dev is done", "build\nFinished"}));

  ASSERT_TRUE(testsupport::pumpUntil([&] { return centre->answered.load() == 1; }));
  tap(1);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::string>>{{"dev", "mac-2"}}));
  EXPECT_EQ(activations, 1);
}

}  // namespace

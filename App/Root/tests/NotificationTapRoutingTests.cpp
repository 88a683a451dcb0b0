// The application delegate becomes the receiver of the notification centre's responses, and a tap on a
// terminal-status notification opens that terminal session.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/Networking/BlockingIPC.h"
#include "App/Networking/UserNotificationCenter.h"
#include "App/Root/AppDelegate.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"

namespace {

using orvek::AppDelegate;

// A centre that shows nothing and keeps the response handler it is given.
class HandlerKeepingCentre final : public orvek::UserNotificationCenter {
 public:
  void add(const orvek::NotificationRequest&, std::function<void(std::optional<orvek::NotificationError>)> done) override {
    if (done) done(std::nullopt);
  }
  void getNotificationSettings(std::function<void(orvek::NotificationSettings)> done) override {
    if (done) done(orvek::NotificationSettings{orvek::NotificationAuthorizationStatus::authorized});
  }
  void requestAuthorization(orvek::NotificationAuthorizationOptions,
                            std::function<void(bool, std::optional<orvek::NotificationError>)> done) override {
    if (done) done(true, std::nullopt);
  }
  void removeDeliveredNotifications(const std::vector<std::string>&) override {}
  void setResponseHandler(orvek::NotificationResponseHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  orvek::NotificationResponseHandler handler() const {
    std::lock_guard lock(mutex_);
    return handler_;
  }

 private:
  mutable std::mutex mutex_;
  orvek::NotificationResponseHandler handler_;
};

orvek::NotificationResponse tapOn(std::map<std::string, std::string> userInfo) {
  orvek::NotificationResponse response;
  response.request.identifier = "terminal-status";
  response.request.userInfo = std::move(userInfo);
  response.actionIdentifier = orvek::NotificationResponse::defaultActionIdentifier;
  return response;
}

TEST(AppDelegateNotificationTaps, ATapDeliveredByTheCentreOpensItsTerminalSession) {
  auto centre = std::make_shared<HandlerKeepingCentre>();
  orvek::BlockingIPC::ScopedNotificationCenter installed(centre);
  platform::VirtualScheduler vs;
  platform::ScopedScheduler scheduler(vs);
  int activated = 0;
  AppDelegate::Environment env;
  env.activate = [&] { ++activated; };
  platform::NotificationCenter center;
  env.notifications = &center;
  auto delegate = std::make_unique<AppDelegate>(env);

  delegate->becomeNotificationDelegate();
  // The queue is serial: once a later call on it is answered, the delegate has been installed.
  (void)testsupport::runTask(vs, orvek::BlockingIPC::authorizationStatus());
  const auto handler = centre->handler();
  ASSERT_TRUE(handler);

  std::vector<std::pair<std::string, std::string>> opened;
  platform::ScopedObserver observer(
      center, center.addObserver(AppDelegate::openTerminalSessionNotification(), nullptr,
                                 platform::DeliveryQueue::main, [&](const platform::Notification& n) {
                                   opened.emplace_back(*n.value<std::string>("vmName"), *n.value<std::string>("session"));
                                 }));
  handler(tapOn({{"terminalStatusVM", "vm2"}}));  // not a terminal-status notification: only acknowledged
  handler(tapOn({{"terminalStatusVM", "vm2"}, {"terminalStatusSession", "build"}}));
  vs.runUntilIdle();
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::string>>{{"vm2", "build"}}));
  EXPECT_EQ(activated, 1);

  // A tap arriving after the delegate is gone goes nowhere.
  delegate.reset();
  handler(tapOn({{"terminalStatusVM", "vm2"}, {"terminalStatusSession", "build"}}));
  vs.runUntilIdle();
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace

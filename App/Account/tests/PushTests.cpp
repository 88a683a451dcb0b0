/*
 * Checks three parts of push handling: routing a request, clearing delivered notifications, and
 * the manager's report that push is unavailable. Router tests build a router on a fresh
 * notification centre and read its slots directly, so nothing has to be pumped. The clear test
 * installs a recording centre, fills a store of delivered notifications, calls clear() and pumps
 * until the removal arrives. The manager test runs an upload against the fixture's server and
 * counts the requests.
 */
#include "App/Account/Push.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Networking/UserNotificationCenter.h"
#include "LookTestSupport.h"
#include "Platform/NotificationCenter.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using orvek::DeliveredNotification;
using orvek::PushRouter;
using Request = PushRouter::Request;

TEST(PushRouterRules, OpenStoresThePendingRequestAndPostsIt) {
  platform::NotificationCenter centre;
  PushRouter router(centre);
  // Empties the slot first, so the value peeked after open() can have come from open() alone.
  router.pending.set(std::nullopt);
  std::optional<Request> posted;
  // Delivery on the posting thread runs the observer inside open(), which is why posted can be
  // read straight afterwards without pumping. The lambda writes to a local variable, so the
  // observer is removed before the test ends.
  auto token = centre.addObserver(PushRouter::openRequestNotification(), nullptr,
                                  platform::DeliveryQueue::postingThread, [&](const platform::Notification& n) {
                                    if (auto* r = n.value<Request>("request")) posted = *r;
                                  });
  const Request request{"box-1", std::string("c-9"), std::string("https://box-1.example/c/c-9"), std::nullopt};
  router.open(request);
  centre.removeObserver(token);
  EXPECT_EQ(PushRouter::openRequestNotification(), "dev.orvek.app.pushOpenRequest");
  EXPECT_EQ(posted, request);
  // peek() leaves the request in place, while takePending() hands it out and empties the slot. A
  // second take therefore yields nothing, and one push is not opened twice.
  EXPECT_EQ(router.pending.peek(), request);
  EXPECT_EQ(router.takePending(), request);
  EXPECT_EQ(router.pending.peek(), std::nullopt);
  EXPECT_EQ(router.takePending(), std::nullopt);
}

TEST(PushRouterRules, ClearRoutedMatchesRequestAndAccountExactly) {
  const Request r{"vm", std::string("c1"), std::nullopt, std::nullopt};
  // A row clears only if both the request and the account equal the held ones. An absent account
  // is a value of its own here: it matches another absent one, but not "A".
  const struct {
    std::optional<PushRouter::RoutedRequest> held;
    Request request;
    std::optional<std::string> accountID;
    bool cleared;
  } cases[] = {
      {PushRouter::RoutedRequest{r, std::string("A")}, r, std::string("A"), true},
      {PushRouter::RoutedRequest{r, std::string("A")}, r, std::string("B"), false},
      {PushRouter::RoutedRequest{r, std::string("A")}, r, std::nullopt, false},
      {PushRouter::RoutedRequest{r, std::nullopt}, r, std::nullopt, true},  // nil matches nil
      {PushRouter::RoutedRequest{r, std::nullopt}, r, std::string("A"), false},
      {PushRouter::RoutedRequest{r, std::string("A")}, Request{"vm", std::string("c2"), std::nullopt, std::nullopt},
       std::string("A"), false},
      {PushRouter::RoutedRequest{r, std::string("A")}, Request{"vm", std::string("c1"), std::string("u"), std::nullopt},
       std::string("A"), false},  // compared field by field
      {std::nullopt, r, std::string("A"), false},
  };
  platform::NotificationCenter centre;
  PushRouter router(centre);
  for (const auto& c : cases) {
    router.pendingRouted = c.held;
    router.clearRouted(c.request, c.accountID);
    // The slot ends up empty either because the route was cleared or because none was held. The
    // last row holds nothing and has cleared = false, yet still expects an empty slot.
    EXPECT_EQ(!router.pendingRouted.has_value(), c.cleared || !c.held.has_value())
        << c.request.conversationID.value_or("-") << " " << c.accountID.value_or("nil");
    // A mismatch must leave the held route unchanged, not merely present.
    if (!c.cleared && c.held) {
      EXPECT_EQ(router.pendingRouted, c.held);
    }
  }
}

TEST(PushClearRules, MatchesVMAndConversationTogether) {
  // n1 and n5 share VM and conversation, so both ids are expected, in the order shown. n3 has the
  // same conversation on another VM, and n4 has no conversation and appears in no expected list.
  const std::vector<DeliveredNotification> shown = {
      {"n1", "vm-a", std::string("c1")}, {"n2", "vm-a", std::string("c2")}, {"n3", "vm-b", std::string("c1")},
      {"n4", "vm-a", std::nullopt},     {"n5", "vm-a", std::string("c1")},
  };
  const struct {
    std::string vm, conversation;
    std::vector<std::string> ids;
  } cases[] = {
      {"vm-a", "c1", {"n1", "n5"}},
      {"vm-b", "c1", {"n3"}},
      {"vm-a", "c3", {}},
      {"vm-c", "c1", {}},
      {"vm-a", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::PushClears::matching(shown, c.vm, c.conversation), c.ids) << c.vm << "/" << c.conversation;
  }
}

// A notification centre that records removals.
class RecordingCentre : public orvek::UserNotificationCenter {
 public:
  // Reports success at once, within the call, so a caller waiting for the callback is not held up.
  void add(const orvek::NotificationRequest&, std::function<void(std::optional<orvek::NotificationError>)> done) override {
    done(std::nullopt);
  }
  void getNotificationSettings(std::function<void(orvek::NotificationSettings)> done) override { done({}); }
  void requestAuthorization(orvek::NotificationAuthorizationOptions,
                            std::function<void(bool, std::optional<orvek::NotificationError>)> done) override {
    done(true, std::nullopt);
  }
  // Stores each call's ids as one list, which lets the test see how removals were grouped. The
  // lock is there because the removal may run on another thread than the polling test.
  void removeDeliveredNotifications(const std::vector<std::string>& ids) override {
    std::lock_guard lock(mutex);
    removed.push_back(ids);
  }
  // Returns a copy made under the lock, so the caller can compare it while further removals come
  // in.
  std::vector<std::vector<std::string>> removedSoFar() {
    std::lock_guard lock(mutex);
    return removed;
  }

  std::mutex mutex;
  std::vector<std::vector<std::string>> removed;
};

TEST(PushClearRules, ClearRemovesTheMatchingNotificationsOnTheQueue) {
  auto centre = std::make_shared<RecordingCentre>();
  // Has to be in place before clear() runs, or the removal would not reach the recorder.
  orvek::BlockingIPC::ScopedNotificationCenter installed(centre);
  auto shown = std::make_shared<orvek::DeliveredNotifications>();
  auto& record = *shown;
  record.record({"push-clear-1", "vm-x", std::string("cx")});
  record.record({"push-clear-2", "vm-x", std::string("cy")});
  orvek::PushClears::clear(shown, "vm-x", "cx");
  // clear() may return before the removal has happened. The assertion ends the test here if no
  // removal arrives.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !centre->removedSoFar().empty(); }));
  // One call with one id: the notification for "cy" on the same VM must not be swept along.
  EXPECT_EQ(centre->removedSoFar(), (std::vector<std::vector<std::string>>{{"push-clear-1"}}));
  const auto left = record.all();
  // The store must drop the entry too, not just the notification centre.
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](auto& n) { return n.identifier == "push-clear-1"; }), 0);
  // Takes out the entry that clear() rightly left behind.
  record.forget({"push-clear-2"});
}

class PushManagerTest : public looktest::ServerFixture {};

TEST_F(PushManagerTest, ReportsUnavailableAndUploadsNothing) {
  orvek::PushManager manager;
  EXPECT_EQ(manager.availability(), orvek::PushAvailability::unavailable);
  EXPECT_EQ(manager.deviceToken.peek(), std::nullopt);
  EXPECT_FALSE(manager.showingPrePrompt.peek());
  // Runs the upload to its end, so the count of zero below is not merely a request that has yet to
  // start.
  testsupport::runTask(vs, manager.uploadToken(client));
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace

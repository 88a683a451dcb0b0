// The purchase store's plan and entitlement refreshes against the loopback service, and the subscription sheet
// showing the plan, the failure, or that there is nothing to buy.

#include "App/Subscriptions/StoreKitManager.h"
#include "App/Look/Colors.h"
#include "LookTestSupport.h"
#include "TestSupport/Pump.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

using testsupport::HttpReply;

// The label test shows "Team" and "Large" from this reply joined by a dash. The quantity of 3 must
// arrive as a number under the plan's resourceQuantity.
const char* kTeamPlan =
    R"({"plan":"Team","plan_id":"team:monthly:1","tier":"Large","status_label":"Active","resource_quantity":3,)"
    R"("entitlements":{"ios:subscribe":true}})";

// The client points at the fixture's server, so a refresh travels over real HTTP to the routes a
// test sets. The api member is declared before the store because members initialise in declaration
// order and the store is built from it.
class StoreKitPlanTest : public looktest::ServerFixture {
 protected:
  std::shared_ptr<orvek::APIClient> api =
      std::make_shared<orvek::APIClient>(server.baseUrl(), std::make_shared<looktest::OneAccountAuth>());
  std::shared_ptr<orvek::StoreKitManager> store = std::make_shared<orvek::StoreKitManager>(api);

  void refresh() { testsupport::runTask(vs, store->refreshBillingPlan()); }
  // Pumps the event loop before looking, so a change in the store can reach the label first. A
  // missing label and a hidden one both give a null string, which is how a test states that no
  // plan line is on screen.
  QString planText(orvek::SubscribeView& view) {
    vs.pump();
    auto* label = view.findChild<QLabel*>(QStringLiteral("subscribe-plan"));
    return label && label->isVisible() ? label->text() : QString();
  }
};

}  // namespace

TEST_F(StoreKitPlanTest, RefreshKeepsTheDecodedPlanAndTheSheetNamesIt) {
  server.route("POST", "/exec", HttpReply::json(200, kTeamPlan));
  orvek::SubscribeView view(*store);
  view.resize(400, 260);
  view.show();
  EXPECT_EQ(planText(view), QString());

  refresh();
  // An assertion that stops the test, since the next line dereferences the last request and there
  // is none unless the refresh reached the server.
  ASSERT_EQ(requestsTo("/exec"), 1u);
  EXPECT_EQ(server.lastRequest()->body, "billing plan --json");
  const auto& plan = store->billingPlan.peek();
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->plan, "Team");
  EXPECT_EQ(plan->planID, "team:monthly:1");
  EXPECT_EQ(plan->resourceQuantity, 3);
  EXPECT_EQ(store->billingPlanError.peek(), std::nullopt);
  EXPECT_EQ(planText(view), QStringLiteral("Current plan: Team \u2014 Large"));
  looktest::saveScreen(view, QStringLiteral("subscribe-plan"));

  // No app store here: the entitlement refresh leaves nothing owned and reports nothing.
  store->purchasedProductIDs.set({"stale"});
  // The id seeded just above is what gives the empty set its meaning: without it the set would be
  // empty whether or not the refresh touched it.
  testsupport::runTask(vs, store->refreshEntitlements());
  EXPECT_TRUE(store->purchasedProductIDs.peek().empty());
  EXPECT_EQ(store->billingPlanError.peek(), std::nullopt);
}

// A refused request or a reply that is not a plan leaves the error's text and no plan; a later success clears it.
TEST_F(StoreKitPlanTest, FailedRefreshesKeepTheErrorTextAndNoPlan) {
  // One failing reply and a fragment its error text has to contain. An empty fragment is found in
  // any string at position 0, so those two cases check only the fixed beginning of the message.
  struct Case {
    const char* what;
    HttpReply reply;
    const char* expectedInError;
  };
  const std::vector<Case> cases = {
      {"server error", HttpReply::json(500, R"({"error":"boom"})"), "500"},
      {"not JSON", HttpReply::text(200, "billing is down"), ""},
      {"JSON without the plan", HttpReply::json(200, R"({"tier":"x"})"), ""},
  };
  orvek::SubscribeView view(*store);
  view.resize(400, 260);
  view.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round first loads a good plan. The missing plan after the bad reply then proves that
    // the failure removed it, and the error cannot be one left over from the round before.
    server.route("POST", "/exec", HttpReply::json(200, kTeamPlan));
    refresh();
    ASSERT_TRUE(store->billingPlan.peek().has_value());

    server.route("POST", "/exec", c.reply);
    refresh();
    EXPECT_EQ(store->billingPlan.peek(), std::nullopt);
    ASSERT_TRUE(store->billingPlanError.peek().has_value());
    const std::string& error = *store->billingPlanError.peek();
    EXPECT_TRUE(error.starts_with("Couldn\u2019t load your plan: ")) << error;
    EXPECT_NE(error.find(c.expectedInError), std::string::npos) << error;
    // The same label carries the plan or the error, so the failure text has to take the place of
    // the plan shown earlier in the round.
    EXPECT_EQ(planText(view), QString::fromStdString(error));
  }
  // The error reads in the one error red under the title.
  auto* plan = view.findChild<QLabel*>(QStringLiteral("subscribe-plan"));
  // The loop ended on a failed reply with no success after it, so the label still shows that error
  // when its colour is read.
  ASSERT_NE(plan, nullptr);
  EXPECT_TRUE(plan->isVisible());
  EXPECT_EQ(plan->palette().color(QPalette::WindowText), orvek::color(orvek::ColorRole::error, &view));
  looktest::saveScreen(view, QStringLiteral("subscribe-plan-error"));

  server.route("POST", "/exec", HttpReply::json(200, kTeamPlan));
  refresh();
  EXPECT_EQ(store->billingPlanError.peek(), std::nullopt);
  EXPECT_TRUE(store->billingPlan.peek().has_value());
}

// Without a client the store asks nothing and stays without a plan or an error.
TEST_F(StoreKitPlanTest, WithoutAClientNothingIsAsked) {
  // Built without a client, unlike the fixture's own store. That store is never refreshed in this
  // test, so a single request at the server would have to come from this one.
  orvek::StoreKitManager offline;
  testsupport::runTask(vs, offline.refreshBillingPlan());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(offline.billingPlan.peek(), std::nullopt);
  EXPECT_EQ(offline.billingPlanError.peek(), std::nullopt);
}

// Needs no server, hence a plain test without the fixture. The queue is pumped before the store is
// read, so work that showing the sheet has queued can run first.
TEST(SubscriptionScreen, ReportsNoPurchasesAvailable) {
  orvek::StoreKitManager store;
  orvek::SubscribeView view(store);
  view.show();
  testsupport::pumpPending();
  EXPECT_TRUE(store.loaded.peek());
  EXPECT_TRUE(store.products.peek().empty());
  EXPECT_FALSE(store.purchasesAvailable());
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("subscribe-unavailable"))->text(),
            QString::fromUtf8(orvek::StoreKitManager::kUnavailableText));
  looktest::saveScreen(view, QStringLiteral("subscribe"));
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("subscribe-close")), Qt::LeftButton);
  EXPECT_EQ(view.result(), QDialog::Rejected);
}

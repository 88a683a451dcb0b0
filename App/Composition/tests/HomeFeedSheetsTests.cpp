// The window's tool and account sheets as the app installs them, over a window's feed: one presentation kind each,
// closing dismisses it, the subscription sheet waits for the window's store, and each window makes its own store.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <array>
#include <set>

#include "App/Account/Sheets/AccountSheets.h"
#include "App/Subscriptions/StoreKitManager.h"
#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

using ToolSheet = PresentationKind;

// The sheets the account menu opens.
const std::vector<ToolSheet> kAllToolSheets = accountMenuPresentations();

class HomeFeedToolSheets : public feedtest::HomeFeedFixture {
 protected:
  // The sheet the installed features make for the model's window.
  QDialog* makeToolSheet(HomeFeedModel& model, ToolSheet sheet, QWidget* parent) {
    return workspaceRegistry.makeSheet(model.workspace(), {sheet}, parent);
  }
};

}  // namespace

TEST_F(HomeFeedToolSheets, EverySheetHasItsOwnKindAndClosingDismissesIt) {
  signIn({"a"}, "a");
  auto model = makeModel("a");
  model->prepareStore();
  auto& workspace = model->workspace();
  std::set<PresentationKind> kinds;
  std::set<std::string> names;
  // Pictures go to the build folder's "screens" (the test program lives in its "tests").
  const QString screens = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
  QDir().mkpath(screens);
  for (ToolSheet sheet : kAllToolSheets) {
    const std::string name = presentedSheetObjectName(sheet).toStdString();
    SCOPED_TRACE(name);
    kinds.insert(sheet);
    names.insert(name);
    // The diagnostics and voice sheets belong to features this fixture does not install (their own tests show them).
    if (!workspaceRegistry.hasSheet(sheet)) continue;
    workspace.present({sheet});
    QDialog* dialog = makeToolSheet(*model, sheet, nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName().toStdString(), name);
    dialog->show();
    if (sheet == presentations::about) {
      auto* appName = dialog->findChild<QLabel*>(QStringLiteral("about-name"));
      auto* done = dialog->findChild<QPushButton*>(QStringLiteral("about-done"));
      ASSERT_TRUE(appName && done);
      EXPECT_TRUE(appName->isVisible());
      EXPECT_FALSE(appName->text().isEmpty());
      EXPECT_EQ(done->text(), QStringLiteral("Done"));
      EXPECT_TRUE(done->isEnabled());
      EXPECT_TRUE(dialog->grab().save(screens + "/" + QString::fromStdString(name) + ".png"));
    }
    dialog->reject();
    EXPECT_FALSE(workspace.isPresenting(sheet));
  }
  EXPECT_EQ(kinds.size(), kAllToolSheets.size());
  EXPECT_EQ(names.size(), kAllToolSheets.size());
}

TEST_F(HomeFeedToolSheets, SubscriptionSheetWaitsForTheStoreAndEachWindowMakesItsOwn) {
  signIn({"a"}, "a");
  auto first = makeModel("a");
  auto second = makeModel("a");
  first->workspace().present({presentations::subscribe});
  EXPECT_EQ(makeToolSheet(*first, presentations::subscribe, nullptr), nullptr);

  first->prepareStore();
  const auto store = first->routing().storeKit.peek();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->loaded.peek());
  first->prepareStore();
  EXPECT_EQ(first->routing().storeKit.peek(), store);  // made once per window

  second->prepareStore();
  EXPECT_NE(second->routing().storeKit.peek(), store);

  QDialog* sheet = makeToolSheet(*first, presentations::subscribe, nullptr);
  ASSERT_NE(sheet, nullptr);
  sheet->reject();
  EXPECT_FALSE(first->workspace().isPresenting(presentations::subscribe));
}

// Preparing the store asks the service for the account's plan once per preparation and keeps the answer.
TEST_F(HomeFeedToolSheets, PreparingTheStoreAsksTheServiceForThePlan) {
  signIn({"a"}, "a");
  server.onRequest("POST", "/exec", [](const testsupport::RecordedRequest& r) {
    if (r.body == "billing plan --json") return testsupport::HttpReply::json(200, R"({"plan":"Personal","plan_id":"p1"})");
    return testsupport::HttpReply::text(404, "no");
  });
  auto model = makeModel("a");
  model->prepareStore();
  ASSERT_TRUE(model->routing().storePreparation.has_value());
  ASSERT_TRUE(settle([&] { return model->routing().storePreparation->isFinished(); }));
  const auto execs = server.requestsFor("POST", "/exec");
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_EQ(execs[0].body, "billing plan --json");
  EXPECT_EQ(execs[0].header("Authorization"), "Bearer " + tokenOf("a"));
  const auto store = model->routing().storeKit.peek();
  ASSERT_TRUE(store && store->billingPlan.peek());
  EXPECT_EQ(store->billingPlan.peek()->plan, "Personal");
  EXPECT_TRUE(store->purchasedProductIDs.peek().empty());
}

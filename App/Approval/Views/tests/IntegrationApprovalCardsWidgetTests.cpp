// The in-chat approval cards over a loopback service: the shared model with the sheet, the expiry of the token on
// the virtual clock while the card is shown, passkey requests sent to the browser, and the failure lines.
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "../../tests/ApprovalTestSupport.h"
#include "App/Approval/Views/IntegrationApprovalCards.h"

using approvaltest::ApprovalTest;
using approvaltest::kInfo;
using approvaltest::kToken;
using orvek::IntegrationApprovalCards;
using orvek::IntegrationApprovalModels;
using Kind = orvek::IntegrationApprovalPhase::Kind;
using testsupport::HttpReply;

namespace {

// Records the URLs a card would open instead of starting a browser.
class ApprovalCardsTest : public ApprovalTest {
 protected:
  std::shared_ptr<IntegrationApprovalModels> models = std::make_shared<IntegrationApprovalModels>(environment());
  std::vector<QUrl> opened;

  // The group has no parent, so each test owns it through a unique_ptr. It must be shown, because
  // a card times its token's expiry only while it is on screen.
  IntegrationApprovalCards* cards(const std::vector<std::string>& tokens) {
    auto* c = new IntegrationApprovalCards(
        models, tokens, std::string("acct-1"),
        [this](const std::string& token) -> std::optional<QUrl> {
          return QUrl(QString::fromStdString(accounts->base + "/a/" + token));
        },
        [this](const QUrl& u) { opened.push_back(u); }, nullptr);
    c->show();
    return c;
  }
};

TEST_F(ApprovalCardsTest, ExpiresAtTheTokensExpiryWhileShownAndSharesTheModel) {
  const auto wallNow = static_cast<std::uint32_t>(vs.nowWall().unixSeconds());
  // The expiry is set 300 seconds ahead of the virtual wall clock, so the test reaches it by
  // advancing 299 seconds and then 1.
  const auto token = approvaltest::tokenExpiringAt(wallNow + 300);
  server.route("GET", "/a/" + token + "/info", HttpReply::json(200, kInfo));
  std::unique_ptr<IntegrationApprovalCards> group(cards({token}));
  auto* card = group->cards().at(0);
  ASSERT_TRUE(settle([&] { return card->model().phase.peek().is(Kind::ready); }));
  // The model can be ready before the card has redrawn; pumping lets the drawing run before labels
  // are looked up by name.
  vs.pump();
  EXPECT_TRUE(card->findChild<QLabel*>("integration-approval-card-summary"));
  auto push = orvek::IntegrationApprovalPush{};
  push.token = token;
  push.accountID = "acct-1";
  EXPECT_EQ(models->model(push).get(), &card->model());  // the sheet of the same request sees the same model
  // One second before the expiry the request must still be open, which catches a timer that fires
  // early.
  vs.advance(299);
  EXPECT_TRUE(card->model().phase.peek().is(Kind::ready));
  vs.advance(1);
  EXPECT_EQ(card->model().phase.peek().error, orvek::IntegrationApprovalError::linkExpired());
  vs.pump();
  EXPECT_TRUE(card->findChild<QLabel*>("integration-approval-card-failure"));
  // isVisibleTo(card) asks whether the button would show with its card, so the result does not
  // depend on the window itself. An expired link offers no retry.
  EXPECT_FALSE(card->findChild<QPushButton*>("integration-approval-card-retry")->isVisibleTo(card));
}

TEST_F(ApprovalCardsTest, DenyFromTheCardAndPasskeyRequestsOpenTheBrowser) {
  routeInfo();
  server.route("POST", "/a/" + kToken + "/deny", HttpReply::json(200, "{}"));
  // The added letter gives the second card a token, a route and a model of its own, so refusing
  // the first cannot affect it.
  const std::string passkeyToken = kToken + "p";
  server.route("GET", "/a/" + passkeyToken + "/info",
               HttpReply::json(200, R"({"vm":"v","integration":"i","method":"passkey","hasPasskeys":true})"));
  std::unique_ptr<IntegrationApprovalCards> group(cards({kToken, passkeyToken}));
  auto* plain = group->cards().at(0);
  auto* passkey = group->cards().at(1);
  ASSERT_TRUE(settle([&] {
    return plain->model().phase.peek().is(Kind::ready) && passkey->model().phase.peek().is(Kind::ready);
  }));
  vs.pump();
  QTest::mouseClick(plain->findChild<QPushButton*>("integration-approval-card-deny"), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return plain->model().phase.peek().is(Kind::denied); }));
  auto* approveInBrowser = passkey->findChild<QPushButton*>("integration-approval-card-approve");
  EXPECT_EQ(approveInBrowser->text(), "Approve in Browser");
  QTest::mouseClick(approveInBrowser, Qt::LeftButton);
  // Exactly one URL also proves that the refusal on the plain card opened nothing.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].path().toStdString(), "/a/" + passkeyToken);
  // Going to the browser decides nothing in the model, so the card stays ready.
  EXPECT_TRUE(passkey->model().phase.peek().is(Kind::ready));
}

}  // namespace

// The integration approval sheet in fixture mode, in a test host over the fixture service's approval routes (three
// live links and one expired, from the canned agent texts): pictures of the sheet loading, ready, approved, refused
// and failed, in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Approval/Views/IntegrationApprovalCards.h"
#include "App/Approval/Views/IntegrationApprovalSheet.h"
#include "App/Look/AppFont.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Networking/Net.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"

namespace {

using Kind = orvek::IntegrationApprovalPhase::Kind;
using orvek::uitest::UITestDriver;

class FixtureAccounts final : public orvek::ApprovalAccountSource {
 public:
  FixtureAccounts(std::string token, std::string base) : token_(std::move(token)), base_(std::move(base)) {}
  std::vector<orvek::AuthAccount> accounts() const override {
    return {{.id = "fixture", .token = token_, .email = std::string("dev@orvek.test")}};
  }
  std::optional<std::string> activeID() const override { return "fixture"; }
  std::optional<std::string> mirroredToken(const std::string&) const override { return token_; }
  std::string baseURL() const override { return base_; }

 private:
  std::string token_;
  std::string base_;
};

// The link tokens of the canned approval texts, in order: github, its retry, linear, and the expired slack one.
std::vector<std::string> fixtureLinkTokens() {
  std::vector<std::string> tokens;
  for (const auto& text : orvek::UITestFixtureData::approvalReplyTexts(orvek::uitest::fixtureEnv(), "orvek.test")) {
    for (auto at = text.find("/a/"); at != std::string::npos; at = text.find("/a/", at + 3)) {
      std::string token;
      for (auto i = at + 3; i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])); ++i) token += text[i];
      tokens.push_back(token);
    }
  }
  return tokens;
}

class ApprovalSheetUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch;
  UITestDriver app;
  orvek::AppServices& services = orvek::uitest::appServices();
  std::shared_ptr<orvek::IntegrationApprovalModels> models = std::make_shared<orvek::IntegrationApprovalModels>(
      orvek::IntegrationApprovalEnvironment{
          .accounts = std::make_shared<FixtureAccounts>(orvek::uitest::fixtureEnv().appToken(), services.serviceBaseURL),
          .net = services.net ? services.net : orvek::Net::makeServices(services.platform),
          .scheduler = &services.scheduler(),
          .log = [](std::string, std::map<std::string, std::string>) {}});
  std::vector<QUrl> opened;

  orvek::IntegrationApprovalSheet* open(const std::string& token) {
    orvek::IntegrationApprovalPush push;
    push.token = token;
    auto* sheet = new orvek::IntegrationApprovalSheet(
        models->model(push),
        {.accountCount = [] { return std::size_t{1}; },
         .approvalPage = [this, token]() -> std::optional<QUrl> {
           return QUrl(QString::fromStdString(services.serviceBaseURL + "/a/" + token));
         },
         .openURL = [this](const QUrl& url) { opened.push_back(url); }},
        &app.window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    return sheet;
  }
  void pictures(orvek::IntegrationApprovalSheet* sheet, const std::string& name) {
    app.settle();
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(sheet, name, [sheet] { sheet->refresh(); })) << name;
  }
  bool phaseIs(orvek::IntegrationApprovalSheet* sheet, Kind kind) {
    return app.waitUntil([&] { return sheet->model().phase.peek().is(kind); });
  }
};

TEST_F(ApprovalSheetUITest, LoadingReadyApprovedDeniedAndFailed) {
  orvek::UITestFixtureData::resetApprovalForTesting(orvek::uitest::fixtureEnv());
  const auto tokens = fixtureLinkTokens();
  ASSERT_EQ(tokens.size(), 4u);

  // Loading: the sheet before the service answers.
  auto* github = open(tokens[0]);
  EXPECT_TRUE(github->model().phase.peek().is(Kind::idle) || github->model().phase.peek().is(Kind::loading));
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(github, "approval-sheet-loading"));

  ASSERT_TRUE(phaseIs(github, Kind::ready))
      << static_cast<int>(github->model().phase.peek().kind) << " "
      << (github->model().phase.peek().error ? github->model().phase.peek().error->message() : "") << " "
      << services.serviceBaseURL;
  EXPECT_EQ(github->model().duration.peek(), "1h");
  pictures(github, "approval-sheet-ready");

  QTest::mouseClick(github->findChild<QPushButton*>("integration-approval-duration-6h"), Qt::LeftButton);
  QTest::mouseClick(github->findChild<QPushButton*>("integration-approval-approve"), Qt::LeftButton);
  ASSERT_TRUE(phaseIs(github, Kind::approved));
  EXPECT_TRUE(github->model().phase.peek().until);
  pictures(github, "approval-sheet-approved");
  QTest::mouseClick(github->findChild<QPushButton*>("integration-approval-done"), Qt::LeftButton);

  auto* linear = open(tokens[2]);
  ASSERT_TRUE(phaseIs(linear, Kind::ready));
  EXPECT_TRUE(linear->findChild<QLabel*>("integration-approval-current")->isVisibleTo(linear));
  QTest::mouseClick(linear->findChild<QPushButton*>("integration-approval-deny"), Qt::LeftButton);
  ASSERT_TRUE(phaseIs(linear, Kind::denied));
  pictures(linear, "approval-sheet-denied");
  linear->close();

  // The expired link fails at once from the expiry inside its token, without asking the service.
  auto* slack = open(tokens[3]);
  ASSERT_TRUE(phaseIs(slack, Kind::failed));
  EXPECT_EQ(slack->findChild<QLabel*>("integration-approval-failure")->text(), "Link Expired");
  pictures(slack, "approval-sheet-failed");
  slack->close();

  // The retried github link is live too and shows the request's details.
  auto* retry = open(tokens[1]);
  ASSERT_TRUE(phaseIs(retry, Kind::ready));
  retry->close();
  EXPECT_TRUE(opened.empty());
}

// The cards under an agent reply that links the retried github request, linear and the expired slack link: the
// github card approved from the card itself, linear already approved by the service, slack collapsed to its line.
TEST_F(ApprovalSheetUITest, CardsUnderAGroup) {
  orvek::UITestFixtureData::resetApprovalForTesting(orvek::uitest::fixtureEnv());
  const auto tokens = fixtureLinkTokens();
  ASSERT_EQ(tokens.size(), 4u);
  QWidget host;
  host.setObjectName("approval-cards-host");
  host.resize(520, 10);
  auto* column = new QVBoxLayout(&host);
  auto* reply = new QLabel(QString::fromStdString(orvek::UITestFixtureData::approvalReplyTexts(orvek::uitest::fixtureEnv(),
                                                                                               "orvek.test")[1]),
                           &host);
  reply->setWordWrap(true);
  orvek::setAppFont(reply, orvek::AppFont::body());
  column->addWidget(reply);
  auto* cards = new orvek::IntegrationApprovalCards(
      models, {tokens[1], tokens[2], tokens[3]}, std::string("fixture"),
      [this](const std::string& token) -> std::optional<QUrl> {
        return QUrl(QString::fromStdString(services.serviceBaseURL + "/a/" + token));
      },
      [this](const QUrl& url) { opened.push_back(url); }, &host);
  column->addWidget(cards);
  column->addStretch();
  host.show();
  const auto& list = cards->cards();
  ASSERT_TRUE(app.waitUntil([&] {
    return list[0]->model().phase.peek().is(Kind::ready) && list[1]->model().phase.peek().is(Kind::ready) &&
           list[2]->model().phase.peek().is(Kind::failed);
  }));
  app.settle();
  host.resize(520, host.layout()->totalHeightForWidth(520));
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&host, "approval-cards-ready", [&] {
    for (auto* c : list) c->refresh();
  }));
  QTest::mouseClick(list[0]->findChild<QPushButton*>("integration-approval-card-approve"), Qt::LeftButton);
  ASSERT_TRUE(app.waitUntil([&] { return list[0]->model().phase.peek().is(Kind::approved); }));
  app.settle();
  host.resize(520, host.layout()->totalHeightForWidth(520));
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(&host, "approval-cards-approved", [&] {
    for (auto* c : list) c->refresh();
  }));
}

}  // namespace

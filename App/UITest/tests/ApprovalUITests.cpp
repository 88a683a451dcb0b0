// The integration approval sheet in fixture mode, in a test host over the fixture service's approval routes (three
// live links and one expired, from the canned agent texts): pictures of the sheet loading, ready, approved, refused
// and failed, in the light and the dark palette. Then the running app: an opened approval link and one clicked on a
// VM screen show the sheet over the front main window, and the agent's reply in a transcript carries its cards.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtGui/QTextDocumentFragment>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Approval/IntegrationApprovals.h"
#include "App/Approval/Views/IntegrationApprovalCards.h"
#include "App/Approval/Views/IntegrationApprovalSheet.h"
#include "App/Conversation/ChannelEnvironment.h"
#include "App/Look/AppFont.h"
#include "App/Networking/API/APIClient.h"
#include "App/Shell/Windows.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "AppCore/AppEnvironment.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Networking/Net.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Services/AppServices.h"
#include "App/Approval/IntegrationApprovalTexts.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "SchemeSwitchSupport.h"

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
          .accounts = std::make_shared<FixtureAccounts>(orvek::uitest::fixtureEnv().appToken(),
                                                        services.accounts.serviceBaseURL),
          .net = services.networking.net ? services.networking.net : orvek::Net::makeServices(services.platform),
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
           return QUrl(QString::fromStdString(services.accounts.serviceBaseURL + "/a/" + token));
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
      << services.accounts.serviceBaseURL;
  EXPECT_EQ(github->model().duration.peek(), "1h");
  pictures(github, "approval-sheet-ready");

  QTest::mouseClick(github->findChild<QPushButton*>("integration-approval-duration-6h"), Qt::LeftButton);
  QTest::mouseClick(github->findChild<QPushButton*>("integration-approval-approve"), Qt::LeftButton);
  ASSERT_TRUE(phaseIs(github, Kind::approved));
  EXPECT_TRUE(github->model().phase.peek().until);
  pictures(github, "approval-sheet-approved");
  const auto until = *github->model().phase.peek().until;
  const auto now = github->model().environment().scheduler->nowWall();
  QTest::mouseClick(github->findChild<QPushButton*>("integration-approval-done"), Qt::LeftButton);

  // The retried github request names the approval's end in the same form as the approval said it.
  {
    auto* again = open(tokens[1]);
    ASSERT_TRUE(phaseIs(again, Kind::ready));
    auto* current = again->findChild<QLabel*>("integration-approval-current");
    ASSERT_NE(current, nullptr);
    const QString said = orvek::approvaltexts::untilText(until, now);  // " until <time>" (with its day when not today)
    const QString time = said.mid(said.lastIndexOf(QStringLiteral(", ")) >= 0 ? said.lastIndexOf(QStringLiteral(", ")) + 2 : 7);
    EXPECT_TRUE(current->text().endsWith(time)) << current->text().toStdString() << " vs" << said.toStdString();
    again->close();
  }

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
// A change of scheme while the sheet is up: the chosen duration takes the new accent.
TEST_F(ApprovalSheetUITest, TheChosenDurationFollowsASchemeChange) {
  orvek::UITestFixtureData::resetApprovalForTesting(orvek::uitest::fixtureEnv());
  const auto tokens = fixtureLinkTokens();
  ASSERT_FALSE(tokens.empty());
  auto* sheet = open(tokens[0]);
  ASSERT_TRUE(phaseIs(sheet, Kind::ready));
  app.settle();
  auto* chosen = sheet->findChild<QPushButton*>("integration-approval-duration-1h");
  ASSERT_TRUE(chosen && chosen->isVisible() && chosen->isChecked());
  schemeswitch::expectFillFollows(app, chosen, {4, chosen->height() / 2}, orvek::ColorRole::accent, 1.0, {0, 0},
                                  "the chosen duration");
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::dark));
  app.settle();
  sheet->grab().save(QString::fromStdString(
      (app.savePicture("approval-sheet-behind").parent_path() / "approval-sheet-switched-dark.png").string()));
  QApplication::setPalette(orvek::paletteFor(orvek::ColorScheme::light));
  app.settle();
  sheet->close();
}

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
        return QUrl(QString::fromStdString(services.accounts.serviceBaseURL + "/a/" + token));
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

// ---- The running app ----

QUrl serviceLink(const std::string& token) {
  return QUrl(QString::fromStdString("https://" + std::string(orvek::AppEnvironments::kProductionServiceHost) + "/a/" + token));
}

// The visible approval sheet, or null.
orvek::IntegrationApprovalSheet* shownSheet() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* sheet = dynamic_cast<orvek::IntegrationApprovalSheet*>(top); sheet && sheet->isVisible()) return sheet;
  }
  return nullptr;
}

class ApprovalAppUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* key : {"UITest.ApprovalReply", "app.colorScheme"}) services.defaults().removeObject(key);
  }
  orvek::uitest::FixtureLaunch launch;
  orvek::AppServices& services = orvek::uitest::appServices();
};

// A link handed to the app (a later launch, the desktop) shows its request in the sheet over the front window; the
// same link again while it is up changes nothing, and once the sheet is closed it shows again. Anything else goes on
// to sign-in.
TEST_F(ApprovalAppUITest, AnOpenedLinkShowsItsSheetOverTheFrontWindow) {
  UITestDriver app;
  app.window().resize(1100, 720);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  orvek::UITestFixtureData::resetApprovalForTesting(orvek::uitest::fixtureEnv());
  ASSERT_TRUE(services.integrations.approvals) << "the app makes the approvals with its first window";
  const auto tokens = fixtureLinkTokens();
  ASSERT_EQ(tokens.size(), 4u);

  launch.app().delegate().openURLs({serviceLink(tokens[0])});
  ASSERT_TRUE(app.waitUntil([] { return shownSheet() != nullptr; }));
  auto* sheet = shownSheet();
  EXPECT_EQ(sheet->parentWidget()->window(), &app.window()) << "over the front main window";
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->model().push().token, tokens[0]);
  EXPECT_FALSE(sheet->model().push().accountID);
  ASSERT_TRUE(app.waitUntil([&] { return sheet->model().phase.peek().is(Kind::ready); }))
      << static_cast<int>(sheet->model().phase.peek().kind) << " "
      << (sheet->model().phase.peek().error ? sheet->model().phase.peek().error->message() : "");
  EXPECT_EQ(services.integrations.approvals->router()->presented.peek()->token, tokens[0]);
  app.settle();
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(sheet, "approval-link-sheet", [sheet] { sheet->refresh(); }));

  launch.app().delegate().openURLs({serviceLink(tokens[0])});
  app.settle();
  EXPECT_EQ(shownSheet(), sheet) << "the same request keeps its sheet";

  sheet->reject();
  ASSERT_TRUE(app.waitUntil([] { return shownSheet() == nullptr; }));
  EXPECT_FALSE(services.integrations.approvals->router()->presented.peek()) << "closing the sheet empties the router";

  // Not an approval link: the host is no service host, or the path is not a request's.
  for (const char* other : {"https://fixture.orvek.invalid/a/", "https://orvek.example/b/"}) {
    launch.app().delegate().openURLs({QUrl(QString::fromStdString(other + tokens[1]))});
    app.settle();
    EXPECT_EQ(shownSheet(), nullptr) << other;
  }
  EXPECT_FALSE(services.integrations.approvals->router()->presented.peek());

  launch.app().delegate().openURLs({serviceLink(tokens[0])});
  ASSERT_TRUE(app.waitUntil([] { return shownSheet() != nullptr; })) << "shown again once it was closed";
  shownSheet()->reject();
  app.settle();
}

// Opens conv-alpha-2 with the agent's approval replies and scrolls its transcript to the first row with cards.
orvek::IntegrationApprovalCards* openRepliesAndFindCards(UITestDriver& app, orvek::ChannelView*& channel) {
  QWidget* found = homefeedui::openAndFindInRows(app, "conv-alpha-2", [](QWidget* row) -> QWidget* {
    for (auto* cards : row->findChildren<QWidget*>("integration-approval-cards")) {
      if (cards->isVisible()) return cards;
    }
    return nullptr;
  });
  channel = homefeedui::visibleChannel(app, "conv-alpha-2");
  return dynamic_cast<orvek::IntegrationApprovalCards*>(found);
}

// The agent's replies in a transcript: the later reply owns the retried github link, linear and the expired slack
// link, each a card over the shared model of its request for the conversation's account; the earlier reply, whose
// github link the retry replaced, has none. A card's approval lands in the model a sheet of the same request shows.
TEST_F(ApprovalAppUITest, TheAgentsReplyCarriesItsCardsInTheTranscript) {
  services.defaults().set("UITest.ApprovalReply", true);
  UITestDriver app;
  app.window().resize(1100, 820);
  orvek::UITestFixtureData::resetApprovalForTesting(orvek::uitest::fixtureEnv());
  orvek::ChannelView* channel = nullptr;
  ASSERT_NE(openRepliesAndFindCards(app, channel), nullptr);
  const auto tokens = fixtureLinkTokens();
  ASSERT_EQ(tokens.size(), 4u);
  // The rows are rebuilt as the transcript settles: the shown cards are looked up afresh.
  auto shownCards = [&]() -> std::vector<orvek::IntegrationApprovalCard*> {
    for (auto* group : channel->findChildren<QWidget*>("integration-approval-cards")) {
      auto* cards = dynamic_cast<orvek::IntegrationApprovalCards*>(group);
      if (cards && cards->isVisible()) return cards->cards();
    }
    return {};
  };
  ASSERT_TRUE(app.waitUntil([&] {
    const auto list = shownCards();
    return list.size() == 3 && list[0]->model().phase.peek().is(Kind::ready) &&
           list[1]->model().phase.peek().is(Kind::ready) && list[2]->model().phase.peek().is(Kind::failed);
  }));
  app.settle();
  auto list = shownCards();
  ASSERT_EQ(list.size(), 3u);
  const auto accountID = channel->model()->api ? channel->model()->api->accountID() : std::nullopt;
  ASSERT_TRUE(accountID);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->model().push().token, tokens[i + 1]);
    EXPECT_EQ(list[i]->model().push().accountID, accountID);
  }
  int withCards = 0;
  for (auto* group : channel->findChildren<QWidget*>("integration-approval-cards")) withCards += group->isVisible();
  EXPECT_EQ(withCards, 1) << "the earlier reply's github link moved to the retry's card";
  for (const char* scheme : {"light", "dark"}) {
    services.defaults().set("app.colorScheme", std::string(scheme));
    app.settle();
    for (auto* c : shownCards()) c->refresh();
    app.settle();
    app.savePicture(std::string("approval-cards-transcript-") + scheme);
  }
  services.defaults().removeObject("app.colorScheme");
  app.settle();

  list = shownCards();
  ASSERT_EQ(list.size(), 3u);
  auto shared = services.integrations.approvals->models()->model(list[0]->model().push());
  EXPECT_EQ(shared.get(), &list[0]->model()) << "a sheet of the same request finds the card's model";
  QTest::mouseClick(list[0]->findChild<QPushButton*>("integration-approval-card-approve"), Qt::LeftButton);
  ASSERT_TRUE(app.waitUntil([&] { return shared->phase.peek().is(Kind::approved); }));

  // The github card just approved and the linear one the service already reports approved write their ends in
  // one form: the app's hour and minute, nothing after them but the full stop.
  app.settle();
  std::vector<std::string> ends;
  for (auto* card : shownCards()) {
    for (auto* line : card->findChildren<QLabel*>("integration-approval-card-approved")) {
      if (!line->isVisible()) continue;
      const QString text = QTextDocumentFragment::fromHtml(line->text()).toPlainText();
      const auto at = text.lastIndexOf(QStringLiteral(" until "));
      ends.push_back(at < 0 ? text.toStdString() : text.mid(at + 7).toStdString());
    }
  }
  ASSERT_EQ(ends.size(), 2u) << "github approved here and linear approved by the service";
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  format.remove(QStringLiteral(":ss"));
  for (const auto& end : ends) {
    SCOPED_TRACE(end);
    ASSERT_TRUE(end.ends_with('.'));
    EXPECT_TRUE(QLocale().toTime(QString::fromStdString(end).chopped(1), format).isValid());
  }
  homefeedui::saveWindowSizePictures(app, "approval-cards-transcript-approved");
}

// A link clicked on a VM screen shows the sheet over the front window, for the VM's account.
TEST_F(ApprovalAppUITest, ALinkClickedOnAVMScreenShowsTheSheetForItsAccount) {
  UITestDriver app;
  app.window().resize(1100, 720);
  orvek::UITestFixtureData::resetApprovalForTesting(orvek::uitest::fixtureEnv());
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-2"));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (channel = homefeedui::visibleChannel(app, "conv-alpha-2")) != nullptr; }));
  const auto* environment = orvek::findChannelEnvironment(channel->findChild<orvek::VirtualMessageList*>());
  ASSERT_TRUE(environment && environment->openURL);
  const auto tokens = fixtureLinkTokens();
  environment->openURL->run(serviceLink(tokens[2]).toString().toStdString());
  ASSERT_TRUE(app.waitUntil([] { return shownSheet() != nullptr; }));
  auto* sheet = shownSheet();
  EXPECT_EQ(sheet->parentWidget()->window(), &app.window());
  EXPECT_EQ(sheet->model().push().token, tokens[2]);
  EXPECT_EQ(sheet->model().push().accountID, channel->model()->api->accountID());
  ASSERT_TRUE(app.waitUntil([&] { return sheet->model().phase.peek().is(Kind::ready); }));
  sheet->reject();
  app.settle();
}

}  // namespace

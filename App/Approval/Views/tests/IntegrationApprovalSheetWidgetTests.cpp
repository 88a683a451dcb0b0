// The approval sheet over a loopback service: each phase's layout, the buttons and what they send, the passkey
// request sent to the browser, and the presenter that follows the router in the front window only.
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

#include "../../tests/ApprovalTestSupport.h"
#include "App/Approval/IntegrationApprovalTexts.h"
#include "App/Approval/Views/IntegrationApprovalSheet.h"

using approvaltest::ApprovalTest;
using approvaltest::kInfo;
using approvaltest::kToken;
using orvek::IntegrationApprovalModels;
using orvek::IntegrationApprovalSheet;
using SheetPhaseKind = orvek::IntegrationApprovalPhase::Kind;
using testsupport::HttpReply;

namespace {

// Every sheet built here takes window as its parent, so Qt deletes it along with the window and
// the tests never delete one themselves. The models and the opened list are declared before
// window, so they outlive the sheets and the callbacks that write to them.
class ApprovalSheetTest : public ApprovalTest {
 protected:
  std::shared_ptr<IntegrationApprovalModels> models = std::make_shared<IntegrationApprovalModels>(environment());
  std::vector<QUrl> opened;
  QMainWindow window;

  // Both the count of two accounts and the page address are fixed answers. openURL records the
  // address instead of starting a browser, which lets a test check what would have been opened.
  orvek::IntegrationApprovalSheetOptions options() {
    return {.accountCount = [] { return std::size_t{2}; },
            .approvalPage = [this]() -> std::optional<QUrl> {
              return QUrl(QString::fromStdString(accounts->base + "/a/" + kToken));
            },
            .openURL = [this](const QUrl& u) { opened.push_back(u); }};
  }
  // The search goes by object name through the whole widget tree. It gives null when the name is
  // missing or the widget is not a T, so a wrong type at the call looks the same as a missing
  // widget.
  template <typename T = QWidget>
  static T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
  }
  // isVisibleTo asks whether the widget would show if the sheet did, so this works on a sheet that
  // was never opened. A widget that does not exist counts as hidden too, so a misspelt name would
  // let an EXPECT_FALSE pass.
  static bool shown(QWidget* w, const char* name) {
    auto* c = child(w, name);
    return c && c->isVisibleTo(w);
  }
};

// Constructing the sheet is enough to start the load: the test calls neither open nor load, yet
// the loading view is there at once and the phase moves on to ready.
TEST_F(ApprovalSheetTest, LoadsThenApprovesWithTheChosenDuration) {
  routeInfo();
  server.route("POST", "/a/" + kToken + "/approve", HttpReply::json(200, R"({"expires_at":"2026-03-01T12:00:00Z"})"));
  auto* sheet = new IntegrationApprovalSheet(models->model(push()), options(), &window);
  EXPECT_TRUE(shown(sheet, "integration-approval-loading"));
  ASSERT_TRUE(settle([&] { return sheet->model().phase.peek().is(SheetPhaseKind::ready); }));
  // settle returns as soon as the model is ready. The pump then lets queued work run, so the
  // labels are read after the sheet has followed the phase.
  vs.pump();
  EXPECT_EQ(child<QLabel>(sheet, "integration-approval-summary")->text(),
            "<b>dev-box</b> wants to use the integration <b>github</b>.");
  EXPECT_EQ(child<QLabel>(sheet, "integration-approval-reason")->text(), "\u201Cpush to main\u201D");
  EXPECT_TRUE(shown(sheet, "integration-approval-account"));
  EXPECT_FALSE(shown(sheet, "integration-approval-current"));
  EXPECT_TRUE(shown(sheet, "integration-approval-duration"));
  auto* tenMinutes = child<QPushButton>(sheet, "integration-approval-duration-10m");
  ASSERT_TRUE(tenMinutes);
  // The service's label for this choice is "10 minutes"; the shorter text shows that the button's
  // title is derived from the value 10m.
  EXPECT_EQ(tenMinutes->text(), "10 min");
  QTest::mouseClick(tenMinutes, Qt::LeftButton);
  EXPECT_EQ(sheet->model().duration.peek(), "10m");
  QTest::mouseClick(child<QPushButton>(sheet, "integration-approval-approve"), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return sheet->model().phase.peek().is(SheetPhaseKind::approved); }));
  vs.pump();
  // The service's default is 1h, so a body with 10m proves that the click, not the default,
  // decided what was sent.
  EXPECT_EQ(server.requests().back().body, "duration=10m");
  EXPECT_EQ(child<QLabel>(sheet, "integration-approval-outcome")->text(), "Approved");
  EXPECT_TRUE(shown(sheet, "integration-approval-done"));
  EXPECT_FALSE(shown(sheet, "integration-approval-approve"));
}

TEST_F(ApprovalSheetTest, PasskeyRequestsGoToTheBrowserAndCloseTheSheet) {
  routeInfo(200, R"({"vm":"dev-box","integration":"github","team":true,"method":"passkey","hasPasskeys":false,)"
                 R"("durations":[{"value":"10m","label":"a"},{"value":"1h","label":"b"}]})");
  auto* sheet = new IntegrationApprovalSheet(models->model(push()), options(), &window);
  // isVisible, unlike isVisibleTo, is true only for a window really on screen. Without this open,
  // the check at the end that the sheet has closed would pass whatever the click did.
  sheet->open();
  ASSERT_TRUE(settle([&] { return sheet->model().phase.peek().is(SheetPhaseKind::ready); }));
  vs.pump();
  EXPECT_EQ(child<QPushButton>(sheet, "integration-approval-approve")->text(), "Approve with Passkey");
  EXPECT_EQ(child<QLabel>(sheet, "integration-approval-hint")->text(), "Opens Orvek in your browser to add a passkey first.");
  // The answer offers two durations, yet the row stays hidden, because here the approval is
  // finished in the browser.
  EXPECT_FALSE(shown(sheet, "integration-approval-duration"));
  EXPECT_NE(child<QLabel>(sheet, "integration-approval-summary")->text().indexOf("the team integration"), -1);
  QTest::mouseClick(child<QPushButton>(sheet, "integration-approval-approve"), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  // The port differs from run to run, so the path alone is compared.
  EXPECT_EQ(opened[0].path().toStdString(), "/a/" + kToken);
  EXPECT_FALSE(sheet->isVisible());
  std::string seen;
  for (const auto& r : server.requests()) seen += r.method + " " + r.target + "\n";
  EXPECT_EQ(server.requests().size(), 1u) << seen;  // only the details were fetched
}

TEST_F(ApprovalSheetTest, FailuresShowTheirTitleMessageAndButton) {
  struct Case {
    int status;
    const char* title;
    const char* button;  // null: only Done
  };
  const std::vector<Case> cases = {{410, "Link Expired", nullptr},
                                   {500, "Something Went Wrong", "integration-approval-retry"},
                                   {401, "Signed Out", "integration-approval-open-browser"},
                                   {404, "Can't Approve", "integration-approval-open-browser"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Models are cached by token and account, so each case needs a token of its own, here kToken
    // followed by a, b, c and d. With one shared token the second case would be handed the failed
    // model of the first.
    const std::string token = kToken + std::string(1, char('a' + n++));
    server.route("GET", "/a/" + token + "/info", HttpReply::json(c.status, ""));
    auto* sheet = new IntegrationApprovalSheet(models->model(push(token)), options(), &window);
    ASSERT_TRUE(settle([&] { return sheet->model().phase.peek().is(SheetPhaseKind::failed); }));
    vs.pump();
    EXPECT_EQ(child<QLabel>(sheet, "integration-approval-failure")->text(), c.title);
    // The null test comes first because building a std::string from a null pointer is undefined.
    // Each case also checks that the other button is absent: 410 expects neither, 500 expects
    // retry alone.
    EXPECT_EQ(shown(sheet, "integration-approval-retry"), c.button && std::string(c.button) == "integration-approval-retry");
    EXPECT_EQ(shown(sheet, "integration-approval-open-browser"),
              c.button && std::string(c.button) == "integration-approval-open-browser");
    EXPECT_TRUE(shown(sheet, "integration-approval-done"));
    if (c.status == 401) {
      EXPECT_EQ(child<QLabel>(sheet, "integration-approval-summary")->text(), "Sign in to approve.");
    }
  }
}

TEST_F(ApprovalSheetTest, PagesOutsideHttpsAreNeverOpened) {
  EXPECT_TRUE(orvek::isOpenableApprovalPage(QUrl("https://orvek.dev/a/x")));
  EXPECT_TRUE(orvek::isOpenableApprovalPage(QUrl("http://127.0.0.1:8080/a/x")));
  EXPECT_FALSE(orvek::isOpenableApprovalPage(QUrl("http://orvek.dev/a/x")));
  EXPECT_FALSE(orvek::isOpenableApprovalPage(QUrl("file:///etc/passwd")));
  EXPECT_FALSE(orvek::isOpenableApprovalPage(QUrl("javascript:alert(1)")));
}

TEST_F(ApprovalSheetTest, PresenterShowsTheRequestInTheFrontWindowAndEmptiesTheRouterOnClose) {
  routeInfo();
  auto router = std::make_shared<orvek::IntegrationApprovalRouter>();
  QMainWindow other;
  bool frontIsWindow = true;
  // Two presenters share one router and one model cache, and their front-window tests are
  // opposites, so exactly one of them may show the sheet.
  orvek::IntegrationApprovalSheetPresenter front(router, models, [&] { return frontIsWindow; },
                                                 [this](const auto&) { return options(); }, &window);
  orvek::IntegrationApprovalSheetPresenter back(router, models, [&] { return !frontIsWindow; },
                                                [this](const auto&) { return options(); }, &other);
  router->present(push());
  vs.pump();
  ASSERT_TRUE(front.sheet());
  EXPECT_FALSE(back.sheet());
  // Presenting an equal request notifies nobody, so the second push must differ, and its source is
  // enough. Token and account are unchanged, so both sheets work on the same cached model.
  auto second = push();
  second.source = orvek::IntegrationApprovalPush::Source::relayed;
  router->present(second);
  vs.pump();
  ASSERT_TRUE(front.sheet());
  EXPECT_TRUE(router->presented.peek());  // the replaced sheet left the router alone
  QTest::mouseClick(front.sheet()->findChild<QPushButton*>("integration-approval-approve"), Qt::LeftButton, {}, {}, 0);
  front.sheet()->reject();
  vs.pump();
  EXPECT_FALSE(router->presented.peek());
  EXPECT_FALSE(front.sheet());
  // The request's model lives on in the cache and its details load with it. The test ends when that work has, so
  // none of it outlives this service: a request cut off by the service's end is sent again to its port, which by
  // then may be another program's.
  const auto model = models->model(push());
  // push() finds the model of both requests, as the source is not part of the cache key.
  EXPECT_TRUE(settle([&] { return !model->phase.peek().is(SheetPhaseKind::loading) && !model->working.peek(); }));
}

TEST(ApprovalTexts, DurationTitlesAndUntil) {
  using orvek::approvaltexts::durationTitle;
  // A known value gets its own title and the second argument is ignored. The match is
  // case-sensitive, so "1D" is unknown and falls back to the label passed in.
  EXPECT_EQ(durationTitle("10m", "x"), "10 min");
  EXPECT_EQ(durationTitle("1h", "x"), "1 hour");
  EXPECT_EQ(durationTitle("6h", "x"), "6 hours");
  EXPECT_EQ(durationTitle("1d", "x"), "1 day");
  EXPECT_EQ(durationTitle("1D", "Forever"), "Forever");
  // Nine in the morning is local time. An hour later is therefore still March 1 and 172800 seconds
  // later is March 3, whatever zone the machine is in.
  const auto now = platform::Instant::fromUnix(QDateTime(QDate(2026, 3, 1), QTime(9, 0)).toSecsSinceEpoch());
  EXPECT_EQ(orvek::approvaltexts::untilText(std::nullopt, now), "");
  const auto later = orvek::approvaltexts::untilText(platform::Instant::fromUnix(now.unixSeconds() + 3600), now);
  // The leading space belongs to the text, so it can be appended directly to another, and a
  // missing end adds nothing.
  EXPECT_TRUE(later.startsWith(" until ")) << later.toStdString();
  EXPECT_EQ(later.indexOf("Mar"), -1);
  const auto otherDay = orvek::approvaltexts::untilText(platform::Instant::fromUnix(now.unixSeconds() + 86400 * 2), now);
  EXPECT_NE(otherDay.indexOf("Mar 3"), -1) << otherDay.toStdString();
}

}  // namespace

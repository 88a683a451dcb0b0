/*
 * Checks the rules that turn an account source into labels, initials, notices and a badge, and
 * then the widgets that show them. A fake source keeps the accounts in observable fields; the
 * widget test changes a field, pumps the pending work and reads what the widgets now show. Clicks
 * travel the other way: the notice's buttons call back into the source, which records a sign-in or
 * stores a dismissal. Signed-out and dismissed are separate sets, and the tests rely on one
 * changing without the other.
 */
#include "App/Account/AccountViews.h"
#include "LookTestSupport.h"
#include "Platform/Observation.h"
#include "TestSupport/Pump.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using orvek::AccountIdentity;

// Accounts held in observable fields, as the account manager holds them.
class FakeAccounts : public orvek::AccountsSource {
 public:
  platform::Observed<std::vector<AccountIdentity>> list;
  platform::Observed<std::optional<std::string>> active;
  platform::Observed<std::set<std::string>> signedOut;
  platform::Observed<std::set<std::string>> dismissed;
  // A plain record for the test to read; signing in changes none of the observed fields, so the
  // notice stays up after the click.
  std::vector<std::string> signInCalls;

  std::vector<AccountIdentity> accounts() const override { return list.get(); }
  std::optional<std::string> activeID() const override { return active.get(); }
  bool isSignedOut(const std::string& id) const override { return signedOut.get().contains(id); }
  void signIn(const std::string& id) override { signInCalls.push_back(id); }
  // Only the dismissal is stored and the account remains signed out. Dismissing twice is harmless
  // because the ids form a set.
  void dismissSignedOutNotice(const std::string& id) override {
    dismissed.mutate([&](std::set<std::string>& s) { s.insert(id); });
  }
  bool isSignedOutNoticeDismissed(const std::string& id) const override { return dismissed.get().contains(id); }
};

AccountIdentity account(std::string id, std::optional<std::string> email, std::optional<std::string> name = {}) {
  return {std::move(id), std::move(email), std::move(name)};
}

TEST(AccountIdentityRules, LabelsAndInitials) {
  // An empty name counts as none and the e-mail takes over, giving one initial instead of two. A
  // name is shown exactly as held, blanks included, but its initials skip the blanks and stop at
  // two words: "  grace  brewster hopper" gives "GB". The last case starts with a two-byte UTF-8
  // letter, which must come out whole and is expected in lower case.
  const struct {
    AccountIdentity a;
    std::string label, initials;
  } cases[] = {
      {account("1", "ada@example.com", "Ada Lovelace"), "Ada Lovelace", "AL"},
      {account("2", "ada@example.com", ""), "ada@example.com", "A"},
      {account("3", "", ""), "(account)", "?"},
      {account("4", std::nullopt, "  grace  brewster hopper"), "  grace  brewster hopper", "GB"},
      {account("5", "\xc3\xa9mile@example.com"), "\xc3\xa9mile@example.com", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.label(), c.label) << c.a.id;
    EXPECT_EQ(c.a.initials(), c.initials) << c.a.id;
  }
  // The colour must depend on the id alone, so that an account keeps it from call to call; which
  // colour it is stays open.
  EXPECT_EQ(orvek::avatarColor("acct-1"), orvek::avatarColor("acct-1"));
}

TEST(SignedOutRules, NoticesCoverSignedOutAccountsNotDismissed) {
  FakeAccounts auth;
  auth.list.set({account("A", "a@x"), account("B", "b@x"), account("C", "c@x")});
  auth.signedOut.set({"B", "C"});
  auth.dismissed.set({"C"});
  const auto ids = [](const std::vector<AccountIdentity>& v) {
    std::vector<std::string> out;
    for (const auto& a : v) out.push_back(a.id);
    return out;
  };
  using Set = std::set<std::string>;
  // The second argument limits the accounts looked at, with nullopt meaning no limit; the third
  // leaves out dismissed ones. B and C are signed out and C is dismissed, so true gives B alone
  // and false gives both, in the order of the list.
  EXPECT_EQ(ids(orvek::signedOutNoticeAccounts(auth, std::nullopt, true)), (std::vector<std::string>{"B"}));
  EXPECT_EQ(ids(orvek::signedOutNoticeAccounts(auth, std::nullopt, false)), (std::vector<std::string>{"B", "C"}));
  // A is in the set but still signed in, so only C remains.
  EXPECT_EQ(ids(orvek::signedOutNoticeAccounts(auth, Set{"A", "C"}, false)), (std::vector<std::string>{"C"}));
  EXPECT_TRUE(orvek::signedOutNoticeAccounts(auth, Set{"A"}, true).empty());
  // An empty set admits no account at all, unlike nullopt.
  EXPECT_TRUE(orvek::signedOutNoticeAccounts(auth, Set{}, false).empty());
  EXPECT_TRUE(orvek::showsSignedOutBadge(auth));
  auth.signedOut.set({"Z"});  // an id that is not signed in does not count
  EXPECT_FALSE(orvek::showsSignedOutBadge(auth));
}

TEST(AccountMarksWidget, AvatarsBadgeAndNoticesFollowTheAccounts) {
  FakeAccounts auth;
  auth.list.set({account("A", "ada@example.com", "Ada Lovelace"), account("B", "bob@example.com")});
  auth.active.set(std::string("A"));

  // Declared after `auth`, the window and the widgets its layout adopts are destroyed first, while
  // the source they were given still exists.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* stack = new orvek::AccountStackAvatar(auth, 32);
  auto* notices = new orvek::SignedOutNotices(auth);
  layout->addWidget(stack);
  layout->addWidget(notices);
  window.resize(420, 160);
  window.show();
  testsupport::pumpPending();

  auto* badge = stack->findChild<orvek::SignedOutBadge*>(QStringLiteral("signed-out-badge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_FALSE(badge->isVisible());
  EXPECT_EQ(stack->findChildren<orvek::ProfilePicView*>().size(), 2u);
  EXPECT_FALSE(notices->isVisible());

  auth.signedOut.set({"B"});
  testsupport::pumpPending();
  EXPECT_TRUE(badge->isVisible());
  EXPECT_TRUE(notices->isVisible());
  EXPECT_EQ(notices->shownAccountIDs(), (std::vector<std::string>{"B"}));
  auto* text = notices->findChild<QLabel*>(QStringLiteral("signed-out-notice-text"));
  ASSERT_NE(text, nullptr);
  // B has no name, so the sentence uses the e-mail address.
  EXPECT_EQ(text->text(), QStringLiteral("bob@example.com was signed out."));
  looktest::saveScreen(window, QStringLiteral("account-marks"));

  QTest::mouseClick(notices->findChild<QPushButton*>(QStringLiteral("signed-out-notice-sign-in")), Qt::LeftButton);
  EXPECT_EQ(auth.signInCalls, (std::vector<std::string>{"B"}));
  QTest::mouseClick(notices->findChild<QPushButton*>(QStringLiteral("signed-out-notice-dismiss")), Qt::LeftButton);
  testsupport::pumpPending();
  EXPECT_TRUE(notices->shownAccountIDs().empty());
  EXPECT_FALSE(notices->isVisible());
  EXPECT_TRUE(badge->isVisible()) << "the badge stays while the account is signed out";
}

TEST(AccountMarksWidget, ANonDismissibleNoticeOffersOnlySignIn) {
  FakeAccounts auth;
  // The notice gets its account directly, so the source's list can stay empty. It is never shown,
  // which is why the test asks whether the buttons exist and not whether they are visible.
  orvek::SignedOutNotice notice(auth, account("A", "a@example.com"), false);
  EXPECT_NE(notice.findChild<QPushButton*>(QStringLiteral("signed-out-notice-sign-in")), nullptr);
  EXPECT_EQ(notice.findChild<QPushButton*>(QStringLiteral("signed-out-notice-dismiss")), nullptr);
}

}  // namespace

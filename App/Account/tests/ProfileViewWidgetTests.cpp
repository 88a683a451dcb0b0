/*
 * Drives the profile screen against a loopback server, from the HTTP reply through the model to
 * the visible widgets. Each test sets its routes first, because showing the view starts the load,
 * then waits on the model's fields and pumps the clock before reading the widgets. The reply
 * decides what the screen offers: with boxes it is the deletion of VMs, without them the deletion
 * of the account. Clicks and keys lead back to the model, and the requests that reach the server
 * show what was really sent.
 */
#include "App/Account/ProfileView.h"
#include "LookTestSupport.h"
#include "App/Look/LineField.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

using testsupport::HttpReply;

// "beta" has no status on purpose: its line shows the name alone, while "alpha" gets its status in
// brackets.
const char* kProfileWithVMs =
    R"({"user":{"email":"ada@example.com","region":"fra","regionDisplay":"Frankfurt"},
        "boxes":[{"name":"alpha","status":"running"},{"name":"beta"}],
        "availableRegions":[{"code":"fra","display":"Frankfurt"},{"code":"iad","display":"Virginia"}]})";
// The empty box list is what makes the screen offer account deletion.
const char* kProfileWithoutVMs =
    R"({"user":{"email":"ada@example.com","region":"fra","regionDisplay":"Frankfurt"},"boxes":[]})";

class ProfileScreenTest : public looktest::ServerFixture {
 protected:
  // Each test gets its own settings, so a stored voice consent cannot reach another test.
  looktest::ScratchDefaults scratch;
};

TEST_F(ProfileScreenTest, LoadsTheProfileAndChangesTheRegion) {
  server.route("GET", "/api/profile", HttpReply::json(200, kProfileWithVMs));
  server.route("POST", "/api/profile/region", HttpReply::json(200, R"({"region":"iad","regionDisplay":"Virginia"})"));
  orvek::ProfileView view(client, scratch.defaults());
  view.show();
  waitFor([&] { return view.model().profile.peek().has_value(); });
  // The wait ends as soon as the model holds the profile; the pump then lets the widgets catch up
  // before they are read.
  vs.pump();
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("profile-email"))->text(), QStringLiteral("ada@example.com"));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("profile-vms"))->text(),
            QStringLiteral("alpha (running)\nbeta"));
  auto* region = view.findChild<QComboBox*>(QStringLiteral("profile-region"));
  ASSERT_EQ(region->count(), 2);
  EXPECT_EQ(region->currentText(), QStringLiteral("Frankfurt"));
  looktest::saveScreen(view, QStringLiteral("profile"));

  // Emits the signal a user's choice would send, since changing a combo box's index from code does
  // not emit `activated`. Index 1 is Virginia.
  region->activated(1);
  // The new region comes from the server's reply. The request carries only the code "iad", not the
  // display name.
  waitFor([&] { return view.model().profile.peek()->user.region == "iad"; });
  EXPECT_EQ(server.lastRequest()->body, R"({"region":"iad"})");
  vs.pump();
  EXPECT_EQ(region->currentText(), QStringLiteral("Virginia"));
}

TEST_F(ProfileScreenTest, WithVMsTheDangerZonePushesTheDeletionPageAndReloadsWhenItGoes) {
  server.route("GET", "/api/profile", HttpReply::json(200, kProfileWithVMs));
  orvek::ProfileView view(client, scratch.defaults());
  std::vector<std::string> shown;
  std::function<void()> leave;
  // A QPointer becomes null when its widget is destroyed, which is how the test later sees that
  // the page is really gone.
  QPointer<QWidget> made;
  // The view hands the maker the boxes, a parent for the page and a function that leaves it. The
  // page's accessible name becomes the sheet's title, so the maker has to set one.
  view.setDeleteVMsPage([&](std::vector<orvek::ProfileBox> boxes, QWidget* parent, std::function<void()> back) {
    for (const auto& b : boxes) shown.push_back(b.name);
    leave = std::move(back);
    auto* page = new QWidget(parent);
    page->setAccessibleName(QStringLiteral("Delete VMs"));
    made = page;
    return page;
  });
  view.show();
  waitFor([&] { return view.model().profile.peek().has_value(); });
  vs.pump();
  auto* deleteVMs = view.findChild<QPushButton*>(QStringLiteral("profile-delete-vms"));
  auto* deleteAccount = view.findChild<QPushButton*>(QStringLiteral("profile-delete-account"));
  auto* back = view.findChild<QPushButton*>(QStringLiteral("profile-back"));
  auto* title = view.findChild<QLabel*>(QStringLiteral("profile-title"));
  ASSERT_TRUE(deleteVMs && deleteAccount && back && title);
  EXPECT_TRUE(deleteVMs->isVisible());
  // While VMs exist only their deletion is offered; the account's button stays hidden until a
  // reload shows no boxes.
  EXPECT_FALSE(deleteAccount->isVisible());
  EXPECT_FALSE(back->isVisible()) << "no back control on the profile itself";

  // Each way back (the bar's control, Escape, the page's own) leaves the page, and the profile loads again.
  struct Way {
    const char* name;
    std::function<void()> go;
  };
  const Way ways[] = {
      {"back control", [&] { QTest::mouseClick(back, Qt::LeftButton); }},
      {"Escape", [&] { QTest::keyClick(&view, Qt::Key_Escape); }},
      {"page", [&] { leave(); }},
  };
  // Counted anew after each round, so that each way of leaving must bring exactly one more load.
  std::size_t loads = requestsTo("/api/profile");
  for (const auto& way : ways) {
    shown.clear();
    QTest::mouseClick(deleteVMs, Qt::LeftButton);
    EXPECT_EQ(shown, (std::vector<std::string>{"alpha", "beta"})) << way.name;
    ASSERT_TRUE(made) << way.name;
    EXPECT_EQ(view.pushedPage(), made.data());
    EXPECT_TRUE(made->isVisible()) << way.name;
    EXPECT_FALSE(deleteVMs->isVisible()) << "the page replaces the profile, it does not sit over it";
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("Delete VMs"));
    // The checks right after this run without a pump, so the page is taken down and the title
    // restored during the action itself.
    way.go();
    EXPECT_TRUE(view.isVisible()) << way.name << ": leaving the page keeps the sheet open";
    EXPECT_EQ(view.pushedPage(), nullptr) << way.name;
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("Account"));
    // The server counts a request before the view has handled the reply, so the wait also needs
    // `loading` to be false.
    waitFor([&] { return requestsTo("/api/profile") == loads + 1 && !view.model().loading.peek(); });
    loads = requestsTo("/api/profile");
    // Objects given to deleteLater go only when their deferred-delete event is delivered. Sending
    // these events here makes the page's end certain before the next check, without a running
    // event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(made) << way.name << ": the page goes with its leaving";
  }

  // The VMs are gone once the page goes: the reloaded profile offers the account deletion.
  server.route("GET", "/api/profile", HttpReply::json(200, kProfileWithoutVMs));
  QTest::mouseClick(deleteVMs, Qt::LeftButton);
  leave();
  waitFor([&] { return requestsTo("/api/profile") == loads + 1 && !view.model().loading.peek(); });
  vs.pump();
  EXPECT_FALSE(deleteVMs->isVisible());
  EXPECT_TRUE(deleteAccount->isVisible());
  // On the profile itself Escape closes the sheet.
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_FALSE(view.isVisible());
}

TEST_F(ProfileScreenTest, AccountDeletionNeedsTheTypedAddressAndSendsTheProfilesOwn) {
  server.route("GET", "/api/profile", HttpReply::json(200, kProfileWithoutVMs));
  // Account deletion is sent to /exec as a command line, not to a path of its own.
  server.route("POST", "/exec",
               HttpReply::json(200, R"({"user_id":"u1","email":"ada@example.com","boxes_deleted":0})"));
  orvek::ProfileView view(client, scratch.defaults());
  std::optional<orvek::DeleteAccountResult> deleted;
  view.setOnAccountDeleted([&](const orvek::DeleteAccountResult& r) { deleted = r; });
  view.show();
  waitFor([&] { return view.model().profile.peek().has_value(); });
  auto& model = view.model();

  const struct {
    std::string typed;
    bool confirms;
  } cases[] = {{"ada@example.com", true},  {"  ADA@Example.com ", true}, {"ada@example.co", false},
               {"", false},                {"ada@example.com'; rm", false}};
  for (const auto& c : cases) EXPECT_EQ(model.confirmsDeletion(c.typed), c.confirms) << c.typed;

  // Calling the model directly goes around the sheet's disabled button and shows that the model
  // checks the address itself. The error this leaves behind is needed below, where typing has to
  // clear it.
  testsupport::runTask(vs, model.deleteAccount("someone@else.com", std::nullopt));
  EXPECT_EQ(requestsTo("/exec"), 0u) << "nothing is sent without a matching confirmation";
  EXPECT_TRUE(model.deleteError.peek().has_value());

  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("profile-delete-account")), Qt::LeftButton);
  // The sheet is already there when the click returns, so it opens without blocking in an event
  // loop of its own.
  auto* sheet = view.findChild<QDialog*>(QStringLiteral("profile-delete-account-sheet"));
  ASSERT_NE(sheet, nullptr);
  auto* confirm = sheet->findChild<QPushButton*>(QStringLiteral("profile-delete-account-confirm"));
  EXPECT_FALSE(confirm->isEnabled());
  // Typed with a leading blank and capitals, so it confirms without being equal to the stored
  // address.
  QTest::keyClicks(sheet->findChild<orvek::LineField*>(QStringLiteral("profile-delete-account-email")),
                   QStringLiteral(" ADA@example.com"));
  EXPECT_TRUE(confirm->isEnabled());
  vs.pump();
  EXPECT_FALSE(sheet->findChild<QLabel*>(QStringLiteral("profile-delete-account-error"))->isVisible())
      << "the earlier refusal is cleared once the address is typed";
  looktest::saveScreen(*sheet, QStringLiteral("profile-delete-account"));
  QTest::mouseClick(confirm, Qt::LeftButton);
  waitFor([&] { return deleted.has_value(); });
  EXPECT_EQ(deleted->userID, "u1");
  EXPECT_EQ(server.lastRequest()->body, orvek::APIClient::deleteAccountCommandLine("ada@example.com", std::nullopt));
}

TEST_F(ProfileScreenTest, RevokingVoiceConsentWritesFalse) {
  server.route("GET", "/api/profile", HttpReply::json(200, kProfileWithoutVMs));
  auto& defaults = scratch.defaults();
  // Set before the view is made, because the revoke button shows only while consent is stored as
  // true.
  defaults.set(orvek::ProfileModel::kVoiceConsentKey, true);
  orvek::ProfileView view(client, defaults);
  view.show();
  waitFor([&] { return view.model().profile.peek().has_value(); });
  vs.pump();
  auto* revoke = view.findChild<QPushButton*>(QStringLiteral("profile-revoke-voice-consent"));
  ASSERT_NE(revoke, nullptr);
  EXPECT_TRUE(revoke->isVisible());
  QTest::mouseClick(revoke, Qt::LeftButton);
  EXPECT_FALSE(defaults.boolForKey(orvek::ProfileModel::kVoiceConsentKey));
  // The key must still hold a value: withdrawn consent is written as false, not expressed by
  // removing the key.
  EXPECT_TRUE(defaults.object(orvek::ProfileModel::kVoiceConsentKey).has_value());
  vs.pump();
  EXPECT_FALSE(revoke->isVisible());
}

TEST_F(ProfileScreenTest, LoadFailureIsShown) {
  server.route("GET", "/api/profile", HttpReply::json(500, R"({"error":"down"})"));
  orvek::ProfileView view(client, scratch.defaults());
  view.show();
  waitFor([&] { return view.model().loadError.peek().has_value(); });
  vs.pump();
  auto* status = view.findChild<QLabel*>(QStringLiteral("profile-status"));
  EXPECT_TRUE(status->isVisible());
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("Couldn\u2019t load your profile")));
  // Without a loaded profile it is unknown whether there are boxes, so neither deletion is
  // offered.
  EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("profile-danger-zone"))->isVisible());
}

TEST_F(ProfileScreenTest, FailuresReadAsOneSentenceAndALoadCanBeRetried) {
  server.route("GET", "/api/profile", HttpReply::json(404, R"({"error":"fixture mode: no route"})"));
  orvek::ProfileView view(client, scratch.defaults());
  view.show();
  waitFor([&] { return view.model().loadError.peek().has_value(); });
  vs.pump();
  auto* status = view.findChild<QLabel*>(QStringLiteral("profile-status"));
  auto* retry = view.findChild<QPushButton*>(QStringLiteral("profile-retry"));
  auto* email = view.findChild<QLabel*>(QStringLiteral("profile-email"));
  ASSERT_TRUE(status && retry && email);
  // The whole status must equal the fixed sentence, so the server's "fixture mode: no route"
  // cannot appear in it.
  EXPECT_EQ(status->text().toStdString(), orvek::ProfileModel::kLoadFailedText);
  EXPECT_TRUE(retry->isVisible());
  EXPECT_FALSE(email->isVisible()) << "no dash stands in for an e-mail that was never loaded";
  EXPECT_FALSE(view.findChild<QComboBox*>(QStringLiteral("profile-region"))->isVisible());
  looktest::saveScreen(view, QStringLiteral("profile-load-failed"));

  server.route("GET", "/api/profile", HttpReply::json(200, kProfileWithVMs));
  // Both routes are in place before the retry: the load now succeeds and only the region change
  // will fail.
  server.route("POST", "/api/profile/region", HttpReply::json(503, R"({"error":"region service down"})"));
  QTest::mouseClick(retry, Qt::LeftButton);
  // The failed load left `profile` empty, so a value here can come only from the retry.
  waitFor([&] { return view.model().profile.peek().has_value(); });
  vs.pump();
  EXPECT_FALSE(status->isVisible());
  EXPECT_FALSE(retry->isVisible());
  EXPECT_TRUE(email->isVisible());
  EXPECT_EQ(email->text(), QStringLiteral("ada@example.com"));

  // A refused region change: one sentence, and the picker shows the region in force.
  auto* region = view.findChild<QComboBox*>(QStringLiteral("profile-region"));
  region->activated(1);
  waitFor([&] { return view.model().regionError.peek().has_value(); });
  vs.pump();
  // The model keeps its fixed sentence here too, whatever error the reply names.
  EXPECT_EQ(*view.model().regionError.peek(), orvek::ProfileModel::kRegionFailedText);
  EXPECT_EQ(region->currentText(), QStringLiteral("Frankfurt"));
}

}  // namespace

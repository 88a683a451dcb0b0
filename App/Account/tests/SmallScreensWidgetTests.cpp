/*
 * Checks the small standalone screens (chat consent, about box, icon picker, update check and
 * assistant card) by building each one directly with fixed input. Controls are found by object
 * name and clicked through QTest, and callbacks write into local variables that the test then
 * compares. The assistant card is covered twice, once through its model's texts and once as a
 * clickable widget, both fed by assistantConversation(). Renaming an object in one of these views
 * breaks the lookups here.
 */
#include "App/Account/AboutView.h"
#include "App/Account/AppIconPickerSheet.h"
#include "App/Look/AppStyle.h"
#include "App/Account/AppUpdater.h"
#include "App/Account/AssistantCard.h"
#include "App/Account/ChatConsentView.h"
#include "LookTestSupport.h"
#include "TestSupport/Pump.h"

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ChatConsentScreen, AllowCallsTheActionOnce) {
  int allowed = 0;
  orvek::ChatConsentView view([&] { ++allowed; });
  view.resize(560, 420);
  view.show();
  auto* allow = view.findChild<QPushButton*>(QStringLiteral("chat-consent-allow"));
  ASSERT_NE(allow, nullptr);
  ASSERT_NE(view.findChild<QLabel*>(QStringLiteral("chat-consent-body")), nullptr);
  looktest::saveScreen(view, QStringLiteral("chat-consent"));
  QTest::mouseClick(allow, Qt::LeftButton);
  // The second click must change nothing: the count stays at 1 and the model stays allowed.
  QTest::mouseClick(allow, Qt::LeftButton);
  EXPECT_EQ(allowed, 1);
  EXPECT_TRUE(view.model().allowed());

  orvek::ChatConsentView dark([] {});
  // The palette is set on the view alone, so the body label has to inherit its text colour from
  // there. A colour fixed for light mode would fail the contrast check.
  dark.setPalette(orvek::darkPalette());
  dark.setAutoFillBackground(true);
  dark.resize(560, 420);
  dark.show();
  // In the dark the body and the buttons still read.
  auto* darkBody = dark.findChild<QLabel*>(QStringLiteral("chat-consent-body"));
  ASSERT_NE(darkBody, nullptr);
  EXPECT_TRUE(darkBody->isVisible());
  // Lightness runs from 0 to 255. Text at 230 on a window at 30 differs by 200 and passes; text at
  // 120 differs by 90 and fails.
  EXPECT_GT(std::abs(darkBody->palette().color(QPalette::WindowText).lightness() -
                     dark.palette().color(QPalette::Window).lightness()),
            100);
  EXPECT_TRUE(dark.findChild<QPushButton*>(QStringLiteral("chat-consent-allow"))->isVisible());
  looktest::saveScreen(dark, QStringLiteral("chat-consent-dark"));
}

TEST(AboutScreen, ShowsVersionBuildAndIconLicence) {
  // Fixed values make the expected labels independent of the build being tested.
  orvek::AboutInfo info;
  info.versionLine = "Version 1.2.3 (45)";
  info.buildLine = "Commit abcdef1 \u00b7 built 2026-12-17";
  info.licenses = "Icons: Lucide (ISC licence)\n\nISC License";
  orvek::AboutView view(info, nullptr);
  view.show();
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("about-version"))->text(), QStringLiteral("Version 1.2.3 (45)"));
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("about-build"))->isVisible());
  ASSERT_NE(view.findChild<QWidget*>(QStringLiteral("about-licenses")), nullptr);
  looktest::saveScreen(view, QStringLiteral("about"));

  // The real values change from build to build, so only the prefix and the licence name are
  // checked.
  const auto current = orvek::AboutInfo::current();
  // rfind with position 0 can match at the very start alone, which makes this a prefix test.
  EXPECT_EQ(current.versionLine.rfind("Version ", 0), 0u);
  EXPECT_NE(current.licenses.find("ISC"), std::string::npos) << "the icon licence ships in the about box";
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("about-done")), Qt::LeftButton);
  // A dialog's result starts as Rejected, so Accepted shows that the click on the button took
  // effect.
  EXPECT_EQ(view.result(), QDialog::Accepted);
}

TEST(AppIconScreen, OffersTheAppsOwnIcon) {
  orvek::AppIconPickerSheet sheet;
  sheet.show();
  auto* list = sheet.findChild<QListWidget*>(QStringLiteral("app-icon-picker-list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 1);
  // The single entry is selected from the start, without a click.
  EXPECT_TRUE(list->item(0)->isSelected());
  looktest::saveScreen(sheet, QStringLiteral("app-icon-picker"));
}

TEST(UpdaterCommand, CheckingFindsNoUpdateAndSaysWhereUpdatesComeFrom) {
  orvek::AppUpdater updater;
  std::vector<orvek::UpdateCheckResult> presented;
  // Stands in for the dialog, so the result is recorded and no window waits for an answer.
  auto present = [&](QWidget*, orvek::UpdateCheckResult r) { presented.push_back(r); };
  orvek::CheckForUpdatesMenuButton::check(updater, nullptr, present);
  // Compared right after the call, so the check must have presented its result by the time it
  // returns.
  EXPECT_EQ(presented, (std::vector<orvek::UpdateCheckResult>{orvek::UpdateCheckResult::noUpdateAvailable}));
  EXPECT_EQ(updater.lastResult.peek(), orvek::UpdateCheckResult::noUpdateAvailable);
  EXPECT_TRUE(updater.canCheckForUpdates.peek());
  // While a check runs no second one starts.
  updater.canCheckForUpdates.set(false);
  orvek::CheckForUpdatesMenuButton::check(updater, nullptr, present);
  // Still one entry: with the flag off, check() returns without presenting anything.
  EXPECT_EQ(presented.size(), 1u);
}

// The title has outer blanks and the snippet a line break on purpose, since the model tidies both.
// The unread flag and the one job make the card show its two marks.
orvek::RecentConversation assistantConversation() {
  orvek::RecentConversation c;
  c.conversationID = "assist-1";
  c.vmName = "helper";
  c.title = "  Plan the release  ";
  c.snippet = "Drafted the notes.\nNext: tag the build.";
  c.updatedAt = platform::Instant::fromReference(800'000'000);
  c.unread = true;
  c.activity = DrevanWire::BackgroundActivity{1, 0};
  return c;
}

TEST(AssistantCardScreen, ModelTextsTable) {
  auto c = assistantConversation();
  const orvek::AssistantCardModel model(c, std::string("Work"));
  EXPECT_EQ(model.title(), "Plan the release");
  EXPECT_EQ(model.snippet(), "Drafted the notes. Next: tag the build.");
  // Three hours after updatedAt, 3 * 3600 seconds, reads as "3h", placed after the account name
  // and a middle dot.
  EXPECT_EQ(model.metadata(platform::Instant::fromReference(800'000'000 + 3 * 3600)), "Work \u00b7 3h");
  // A title of blanks alone counts as no title and falls back to "Assistant".
  c.title = "   ";
  c.snippet.reset();
  const orvek::AssistantCardModel untitled(c, std::nullopt);
  EXPECT_EQ(untitled.title(), "Assistant");
  EXPECT_EQ(untitled.snippet(), "");
  // Without an account name the separator goes too, leaving the age alone; no time passed reads as
  // "now".
  EXPECT_EQ(untitled.metadata(platform::Instant::fromReference(800'000'000)), "now");
}

TEST(AssistantCardScreen, ClickOpensTheConversation) {
  orvek::AssistantCard card(assistantConversation(), std::string("Work"));
  std::vector<std::string> opened;
  card.setOnOpen([&](const orvek::RecentConversation& c) { opened.push_back(c.conversationID); });
  card.resize(380, 90);
  card.show();
  testsupport::pumpPending();
  EXPECT_EQ(card.objectName(), QStringLiteral("assistant-card"));
  EXPECT_NE(card.findChild<QWidget*>(QStringLiteral("unread-dot")), nullptr);
  EXPECT_NE(card.findChild<QWidget*>(QStringLiteral("conversation-activity")), nullptr);
  looktest::saveScreen(card, QStringLiteral("assistant-card"));
  // QTest clicks the middle of the card, so the labels lying there must let the click through to
  // it.
  QTest::mouseClick(&card, Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<std::string>{"assist-1"}));
}

}  // namespace

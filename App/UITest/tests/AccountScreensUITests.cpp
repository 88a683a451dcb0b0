// The account menu's screens as a new user meets them: the subscribe entry that says why it cannot be used, the
// help sheet's confirmation that can be seen, the cache inspector that explains its counts, the Delete VMs list
// readable in the dark palette, and the About licence text wrapped once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QtCore/QPointer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtGui/QAction>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>

#include <cmath>
#include <string>

#include "App/Account/ProfileView.h"
#include "App/HomeFeed/HomeFeedAccountMenuButton.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Root/OrvekApp.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AccountMenuContent.h"
#include "App/SignIn/AuthManager.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "App/Look/LineField.h"

namespace {

using orvek::uitest::UITestDriver;

double luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const orvek::AccountMenuEntry* findEntry(const std::vector<orvek::AccountMenuSection>& sections,
                                         const std::string& identifier) {
  for (const auto& section : sections) {
    for (const auto& entry : section.entries) {
      if (entry.identifier == identifier) return &entry;
      for (const auto& child : entry.children) {
        if (child.identifier == identifier) return &child;
      }
    }
  }
  return nullptr;
}

// Help & Feedback opened from the feed's account menu and a message sent in it: the sheet and its confirmation, once
// shown (none where the sheet or the confirmation never came).
std::pair<QDialog*, QLabel*> sendFeedbackMessage(UITestDriver& app) {
  auto* feed = homefeedui::loadedFeed(app);
  if (!feed) return {};
  auto content = feed->model().accountMenuContent();
  if (!content.helpFeedbackBinding) return {};
  content.helpFeedbackBinding->set(true);
  QDialog* sheet = nullptr;
  if (!app.waitUntil([&] {
        return (sheet = homefeedui::shownDialog(QStringLiteral("home-sheet-help-feedback"))) != nullptr;
      }) ||
      !app.type("help-feedback-subject", "Hello") || !app.type("help-feedback-message", "The recording bar is great.") ||
      !app.click("help-feedback-send")) {
    return {};
  }
  QLabel* sent = nullptr;
  const bool shown = app.waitUntil([&] {
    sent = sheet->findChild<QLabel*>(QStringLiteral("help-feedback-sent"));
    return sent && sent->isVisible();
  }, platform::seconds(5), platform::seconds(0.01));
  return {sheet, shown ? sent : nullptr};
}

class AccountScreensUITest : public ::testing::Test {
 protected:
  static void scheme(UITestDriver& app, const char* name) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(name));
    app.settle();
  }
  orvek::uitest::FixtureLaunch launch_;
};

// Where the user looks for a subscription, the menu says that none can be bought here instead of leaving it out.
TEST_F(AccountScreensUITest, TheSubscribeEntrySaysWhyItCannotBeUsed) {
  UITestDriver app;
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto content = feed->model().accountMenuContent();
  const auto sections = content.sections();
  const auto* unavailable = findEntry(sections, "account-menu-subscribe-unavailable");
  const auto* subscribe = findEntry(sections, "account-menu-subscribe");
  ASSERT_TRUE(unavailable || subscribe) << "no word about subscriptions in the account menu";
  if (!subscribe) {
    EXPECT_NE(unavailable->title.find("Subscri"), std::string::npos) << unavailable->describe();
  }
}

// A sent message says so where the user is looking: the confirmation is on screen in the sheet, not scrolled away.
TEST_F(AccountScreensUITest, HelpAndFeedbackConfirmsTheSentMessageOnScreen) {
  UITestDriver app;
  app.window().resize(900, 700);
  const auto [sheet, sent] = sendFeedbackMessage(app);
  ASSERT_NE(sent, nullptr);
  EXPECT_FALSE(sent->visibleRegion().isEmpty()) << "the confirmation is scrolled out of sight";
  const QRect inSheet(sent->mapTo(sheet, QPoint(0, 0)), sent->size());
  EXPECT_TRUE(sheet->rect().contains(inSheet));
  app.savePicture("help-feedback-sent", QStringLiteral("home-sheet-help-feedback"));
}

// The confirmation of a sent message is led by its check mark in the same green, light and dark, at both window sizes.
TEST_F(AccountScreensUITest, HelpAndFeedbacksConfirmationCarriesItsCheckMark) {
  UITestDriver app;
  const auto [sheet, sent] = sendFeedbackMessage(app);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->text(), QStringLiteral("Message sent. Thanks!"));
  // The text starts after the symbol, and the symbol is drawn there in the label's own green.
  const QImage image = sent->grab().toImage();
  const QColor green = sent->palette().color(QPalette::WindowText);
  int symbolPixels = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < std::min(16, image.width()); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - green.red()) + std::abs(pixel.green() - green.green()) +
              std::abs(pixel.blue() - green.blue()) < 40) {
        ++symbolPixels;
      }
    }
  }
  const int textStart = sent->contentsRect().left();
  EXPECT_GE(textStart, 16) << "the text starts over the symbol";
  EXPECT_GT(symbolPixels, 12);
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    app.settle();
    EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(sheet, "help-feedback-sent-" + std::to_string(size.width())));
  }
}

// The cache inspector says why its counts are larger than what the sidebar shows.
TEST_F(AccountScreensUITest, TheCacheInspectorExplainsItsCounts) {
  UITestDriver app;
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto content = feed->model().accountMenuContent();
  ASSERT_TRUE(content.cacheInspectorBinding);
  content.cacheInspectorBinding->set(true);
  QDialog* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (sheet = homefeedui::shownDialog(QStringLiteral("home-sheet-cache-inspector"))) != nullptr; }));
  auto* note = sheet->findChild<QLabel*>(QStringLiteral("cache-inspector-note"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_NE(note->text().indexOf(QStringLiteral("sidebar")), -1) << note->text().toStdString();
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(sheet, "cache-inspector-note"));
}

// In the dark palette the selected row of Delete VMs keeps its subtitle readable on the selection's colour.
TEST_F(AccountScreensUITest, TheSelectedDeleteVMsRowIsReadableInTheDark) {
  UITestDriver app;
  app.window().resize(1200, 760);
  scheme(app, "dark");
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  QDialog* profile = homefeedui::openProfileSheet(app, feed);
  ASSERT_NE(profile, nullptr);
  QAbstractButton* open = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    open = profile->findChild<QAbstractButton*>(QStringLiteral("profile-delete-vms"));
    return open && open->isVisible();
  }));
  open->click();
  QListWidget* list = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    list = profile->findChild<QListWidget*>(QStringLiteral("delete-vms-list"));
    return list && list->isVisible() && list->count() > 0;
  }));
  list->setFocus();
  list->setCurrentRow(0);
  app.settle();
  QWidget* row = list->itemWidget(list->currentItem());
  ASSERT_NE(row, nullptr);
  const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
  int checked = 0;
  for (auto* label : row->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    ++checked;
    const QColor text = label->palette().color(QPalette::Active, label->foregroundRole());
    EXPECT_GE(contrast(text, highlight), 3.0) << label->text().toStdString() << " " << text.name().toStdString()
                                              << " on " << highlight.name().toStdString();
  }
  EXPECT_GE(checked, 2);
  app.savePicture("delete-vms-selected-dark", QStringLiteral("home-sheet-profile"));
  scheme(app, "light");
}

// The application menu's "Check for Updates…" (after About) checks and says where updates come from.
// Once the service says the account is deleted, the profile sheet closes and the window signs out of that account:
// its token names an account that is gone.
TEST_F(AccountScreensUITest, ADeletedAccountIsSignedOutAsItsSheetCloses) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  auto* profile = qobject_cast<orvek::ProfileView*>(homefeedui::openProfileSheet(app, feed));
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return profile->model().profile.peek().has_value(); }));
  ASSERT_TRUE(launch_.app().auth()->isSignedIn());
  const QPointer<orvek::ProfileView> sheet(profile);
  // The service's answer to the deletion command (the sheet's own steps to it have their widget test).
  profile->model().deleted.set(orvek::DeleteAccountResult{.userID = "u1", .email = "e@example.com", .boxesDeleted = 0});
  ASSERT_TRUE(app.waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* button = app.find(QStringLiteral("auth-sign-in"));
    return button && button->isVisible();
  })) << "the window stayed signed in to the deleted account";
  EXPECT_FALSE(launch_.app().auth()->isSignedIn());
  EXPECT_TRUE(!sheet || !sheet->isVisible());
}

TEST_F(AccountScreensUITest, CheckForUpdatesInTheAppMenuSaysWhereUpdatesComeFrom) {
  UITestDriver app;
  auto* check = app.window().menuBar()->findChild<QAction*>(QStringLiteral("menu-check-for-updates"));
  ASSERT_NE(check, nullptr) << "no Check for Updates in the application menu";
  EXPECT_EQ(check->text().remove(QLatin1Char('&')), QStringLiteral("Check for Updates\u2026"));
  ASSERT_TRUE(check->isEnabled());
  check->trigger();
  QMessageBox* result = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    result = app.find<QMessageBox>(QStringLiteral("update-result"));
    return result && result->isVisible();
  }));
  EXPECT_EQ(result->text(), QStringLiteral("You\u2019re up to date."));
  EXPECT_EQ(result->informativeText(),
            QStringLiteral("Updates to Orvek are installed with your system\u2019s package manager."));
  EXPECT_EQ(result->parentWidget(), &app.window()) << "the answer stands over the window it was asked from";
  app.savePicture("check-for-updates", QStringLiteral("update-result"));
  result->accept();
}

// The About licence text is wrapped by the view alone: a paragraph is one block, not lines broken at 72 columns and
// broken again at the view's width.
TEST_F(AccountScreensUITest, TheAboutLicenceTextIsWrappedOnce) {
  UITestDriver app;
  auto* about = app.window().findChild<QAction*>(QStringLiteral("menu-about"));
  ASSERT_NE(about, nullptr);
  about->trigger();
  QPlainTextEdit* text = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = top->findChild<QPlainTextEdit*>(QStringLiteral("about-licenses")); found && found->isVisible()) {
        text = found;
      }
    }
    return text != nullptr;
  }));
  int joined = 0;
  std::string broken;
  for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
    const QTextBlock next = block.next();
    if (!next.isValid()) break;
    if (!block.text().trimmed().isEmpty() && !next.text().trimmed().isEmpty()) {
      ++joined;
      if (broken.empty()) broken = block.text().toStdString() + " | " + next.text().toStdString();
    }
  }
  EXPECT_EQ(joined, 0) << broken;
  EXPECT_TRUE(orvek::uitest::saveLightAndDarkPictures(text->window(), "about-licence"));
}

}  // namespace

// Add Account… and the sign-in screen's button hand the service's sign-in page to the browser; when no browser takes
// it, an alert says the sign-in page could not be opened and why, instead of nothing happening.
TEST_F(AccountScreensUITest, SigningInSaysWhyWhenNoBrowserTakesTheSignInPage) {
  UITestDriver app;
  app.window().resize(1000, 700);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  auto& desktop = orvek::uitest::testDesktop();
  const std::string signInPage = launch_.app().auth()->baseURL() + "/auth?";

  desktop.handedOver.clear();
  ASSERT_TRUE(homefeedui::chooseAccountMenuEntry(app, "account-menu-add-account"));
  ASSERT_EQ(desktop.handedOver.size(), 1u);
  EXPECT_EQ(desktop.handedOver[0].kind, "open");
  EXPECT_EQ(desktop.handedOver[0].target.rfind(signInPage, 0), 0u) << desktop.handedOver[0].target;
  EXPECT_EQ(orvek::uitest::shownHandOverAlert(), nullptr);

  desktop.refusal = "No web browser is set up on this computer.";
  ASSERT_TRUE(homefeedui::chooseAccountMenuEntry(app, "account-menu-add-account"));
  auto alert = orvek::uitest::takeHandOverAlert(app);
  ASSERT_TRUE(alert.has_value()) << "Add Account said nothing";
  EXPECT_EQ(alert->text, "Couldn't open the sign-in page in the browser.");
  EXPECT_EQ(alert->why, "No web browser is set up on this computer.");

  // Signed out, the sign-in screen's button says the same.
  launch_.app().auth()->signOut();
  ASSERT_TRUE(app.waitUntil([&] {
    // The feed's window shell leaves with the feed, which goes at the event loop's next turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* button = app.find(QStringLiteral("auth-sign-in"));
    return button && button->isVisible() && button->isEnabled();
  }));
  desktop.handedOver.clear();
  ASSERT_TRUE(app.click(QStringLiteral("auth-sign-in")));
  alert = orvek::uitest::takeHandOverAlert(app);
  ASSERT_TRUE(alert.has_value()) << "Sign In said nothing";
  EXPECT_EQ(alert->text, "Couldn't open the sign-in page in the browser.");
  ASSERT_EQ(desktop.handedOver.size(), 1u);
  EXPECT_EQ(desktop.handedOver[0].target.rfind(signInPage, 0), 0u) << desktop.handedOver[0].target;
}

// Signed out, the window no longer names the conversation the account had open: its title is the app's name.
TEST_F(AccountScreensUITest, AfterSignOutTheWindowTitleNamesNoConversation) {
  UITestDriver app;
  app.window().resize(1000, 700);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-2"));
  ASSERT_TRUE(app.waitUntil([&] { return app.window().windowTitle() != QStringLiteral("Orvek"); }))
      << "the open conversation never named the window";
  const QString named = app.window().windowTitle();
  launch_.app().auth()->signOut();
  ASSERT_TRUE(app.waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* button = app.find(QStringLiteral("auth-sign-in"));
    return button && button->isVisible();
  }));
  app.settle();
  EXPECT_EQ(app.window().windowTitle(), QStringLiteral("Orvek")) << "was " << named.toStdString();
}

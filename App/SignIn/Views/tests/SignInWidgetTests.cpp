// The sign-in screen and the account menu as real widgets on the offscreen platform: identifiers, wiring, and a
// picture of each under the build folder.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

#include "App/Look/AppStyle.h"
#include "App/SignIn/Views/AccountMenuWidget.h"
#include "App/SignIn/Views/AuthView.h"
#include "SignInTestSupport.h"

using namespace orvek;
using signintest::appToken;

namespace {

// Drives a real sign-in view and account menu button through clicks, emitted link signals and
// triggered actions, and checks what reaches the models behind them. The shared fixture supplies
// the auth managers and the record of opened sign-in pages; links and the profile flag land in
// locals captured by reference. Widgets and actions are found by object name, so renaming one
// breaks the lookups. Pictures go to a screenshots folder below ORVEK_BINARY_DIR, or straight into
// the temporary directory when that variable is unset.
std::string picturePath(const std::string& name) {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  std::filesystem::path dir = binary ? std::filesystem::path(binary) / "screenshots" : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

class SignInWidgetTest : public signintest::SignInFixture {
 protected:
  // Style and palette belong to the whole application, so both are set here to keep the pictures
  // independent of the desktop's theme.
  void SetUp() override {
    QApplication::setStyle("Fusion");
    QApplication::setPalette(lightPalette());
  }
  // The sign-in test ends with the dark palette set; without this it would reach whatever runs
  // next in the process.
  void TearDown() override { QApplication::setPalette(QApplication::style()->standardPalette()); }
};

}  // namespace

TEST_F(SignInWidgetTest, SignInScreenElementsAndActions) {
  auto auth = makeManager();
  std::vector<QUrl> links;
  auto model = std::make_shared<AuthScreenModel>(auth, [&](const QUrl& url) { links.push_back(url); });
  AuthView view(model);
  view.resize(480, 640);
  view.show();
  for (const char* id : {"auth-logo", "auth-title", "auth-subtitle", "auth-sign-in", "auth-privacy-link",
                         "auth-terms-link"}) {
    EXPECT_NE(view.findChild<QWidget*>(id), nullptr) << id;
  }
  EXPECT_EQ(view.findChild<QLabel*>("auth-title")->text(), "Orvek");
  EXPECT_EQ(view.findChild<QPushButton*>("auth-sign-in")->text(), "Sign in to Orvek");

  // Every press starts a new sign-in with a fresh state; the button never disables itself.
  auto* button = view.findChild<QPushButton*>("auth-sign-in");
  button->click();
  button->click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_FALSE(opened[0].ephemeral);
  EXPECT_NE(QUrlQuery(opened[0].url).queryItemValue("state"), QUrlQuery(opened[1].url).queryItemValue("state"));
  EXPECT_TRUE(button->isEnabled());

  // Emitting the signal skips the mouse hit test on the link text. The argument is just "#", so
  // the paths checked below come from the screen's own wiring, not from the signal.
  Q_EMIT view.findChild<QLabel*>("auth-privacy-link")->linkActivated("#");
  Q_EMIT view.findChild<QLabel*>("auth-terms-link")->linkActivated("#");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].path(), "/docs/privacy-notice");
  EXPECT_EQ(links[1].path(), "/docs/terms-of-service");

  EXPECT_TRUE(view.grab().save(QString::fromStdString(picturePath("sign-in-screen.png"))));
  QApplication::setPalette(darkPalette());
  // Lets queued palette and paint events run before the checks and the second picture.
  QApplication::processEvents();
  // In the dark the button still reads its title, in its own colour on the accent.
  EXPECT_EQ(button->text(), QString::fromStdString(AuthScreenModel::signInTitle()));
  EXPECT_TRUE(button->isVisibleTo(&view));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_TRUE(view.findChild<QLabel*>("auth-privacy-link")->isVisibleTo(&view));
  EXPECT_TRUE(view.grab().save(QString::fromStdString(picturePath("sign-in-screen-dark.png"))));
}

TEST_F(SignInWidgetTest, AccountMenuActionsCarryIdentifiers) {
  storeAccounts({account("A", appToken("w-a"), "ada@example.com"), account("B", appToken("w-b"), "bob@example.com")},
                "A");
  auto auth = makeManager();
  bool profile = false;
  // The button takes this callable rather than a finished content, so it can ask again when state
  // changes. It holds auth and profile by reference, so both must be declared before the button.
  auto content = [&] {
    AccountMenuContent m;
    m.auth = auth;
    m.profileBinding = Binding<bool>{[&] { return profile; }, [&](bool v) { profile = v; }};
    m.aboutBinding = Binding<bool>{[] { return false; }, [](bool) {}};
    m.build.isInHouseBuild = false;
    return m;
  };
  QWidget window;
  window.resize(320, 60);
  // Both live on the stack, so the child must come after its parent: it is destroyed first and
  // detaches itself, and the window never tries to delete it.
  AccountMenuButton button(content, &window);
  window.show();
  EXPECT_EQ(button.objectName(), "home-account-menu");
  EXPECT_EQ(button.accessibleName(), "Account menu");

  // The entries are there once the menu opens.
  QMenu* menu = button.accountMenu();
  EXPECT_TRUE(menu->actions().isEmpty());
  menu->popup(window.mapToGlobal(QPoint(0, 0)));
  QApplication::processEvents();
  for (const char* id : {"account-menu-all-accounts", "account-menu-switch-A", "account-menu-switch-B",
                         "account-menu-add-account", "account-menu-profile", "account-menu-about",
                         "account-menu-sign-out-current"}) {
    EXPECT_NE(menu->findChild<QAction*>(id), nullptr) << id;
  }
  EXPECT_TRUE(menu->findChild<QAction*>("account-menu-switch-A")->isChecked());
  menu->hide();
  // Hiding the menu keeps its actions, so they can still be triggered; the value arrives through
  // the setter of profileBinding.
  menu->findChild<QAction*>("account-menu-profile")->trigger();
  EXPECT_TRUE(profile);

  menu->findChild<QAction*>("account-menu-all-accounts")->trigger();
  // Brings the button's name up to date before it is read. Account A was checked above and must
  // now lose its mark.
  button.refresh();
  EXPECT_EQ(button.accessibleName(), "Account menu, All Accounts");
  EXPECT_FALSE(button.accountMenu()->findChild<QAction*>("account-menu-switch-A")->isChecked());

  menu->popup(window.mapToGlobal(QPoint(0, 0)));
  QApplication::processEvents();
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(menu->findChild<QAction*>("account-menu-switch-B")->isVisible());
  EXPECT_TRUE(menu->findChild<QAction*>("account-menu-switch-B")->isEnabled());
  EXPECT_TRUE(menu->grab().save(QString::fromStdString(picturePath("account-menu.png"))));
  menu->hide();
  // One account, rejected: the sign-in-again entry and the plain sign-out.
  auth->applyAccounts({account("A", appToken("w-a"), "ada@example.com")}, "A");
  // The probe is a task: refreshing without awaiting it could show the button as it was before the
  // rejection.
  auth->scheduleTokenProbe(appToken("w-a"), false);
  await(*auth->lastProbeTask());
  button.refresh();
  EXPECT_EQ(button.accessibleDescription(), "An account is signed out");
  EXPECT_NE(menu->findChild<QAction*>("account-menu-sign-in-again-A"), nullptr);
  menu->popup(window.mapToGlobal(QPoint(0, 0)));
  QApplication::processEvents();
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(menu->findChild<QAction*>("account-menu-sign-in-again-A")->isVisible());
  EXPECT_TRUE(menu->grab().save(QString::fromStdString(picturePath("account-menu-signed-out.png"))));
  menu->hide();
}

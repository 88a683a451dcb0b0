// The buttons of the app's alerts on a real desktop: the desktop's platform theme would give a standard button its
// stock icon (a red cross on Cancel); the app's buttons carry their titles only, as its own sheets' do.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QStyle>

#include <functional>
#include <string>

#include "App/Composer/ComposerStatusViews.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class DialogButtonsJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// The composer's "Stop Drevan?" alert, asked as the stop button asks it: Stop and Cancel show no icon.
TEST_F(DialogButtonsJourney, AnAlertsCancelCarriesNoIcon) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  EXPECT_EQ(app.window().style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_TRUE(feed && homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (channel = homefeedui::visibleChannel(app, "conv-alpha-1")) != nullptr; }));
  orvek::ComposerStopButton* stop = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (stop = channel->findChild<orvek::ComposerStopButton*>()) != nullptr; }));
  ASSERT_TRUE(stop->confirm);

  std::string seen;
  int withIcons = 0;
  bool inspected = false;
  // Looked at once the alert is up (it runs its own loop), then dismissed.
  std::function<void()> inspect = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()) {
      QTimer::singleShot(50, inspect);
      return;
    }
    for (QAbstractButton* button : box->buttons()) {
      seen += button->text().toStdString() + (button->icon().isNull() ? " (no icon); " : " (icon); ");
      if (!button->icon().isNull()) ++withIcons;
    }
    desktop->grabScreen().save(QString::fromStdString(
        (orvek::uitest::picturesFolder() /
         ("desktop-stop-alert-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
    inspected = true;
    box->reject();
  };
  QTimer::singleShot(0, inspect);
  EXPECT_FALSE(stop->confirm(stop));
  ASSERT_TRUE(inspected);
  EXPECT_EQ(withIcons, 0) << seen;
  EXPECT_NE(seen.find("Cancel"), std::string::npos) << seen;
}

}  // namespace

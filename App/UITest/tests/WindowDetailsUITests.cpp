// Details of the app's windows: the auxiliary windows (the network console, the profiler) open whole on the screen
// (at their declared size where it fits, smaller and centred where it does not, checked by the placement rule's
// table and on the real windows); in the main window, ten tabs in a narrow window all stay within reach (the wheel
// and the keyboard scroll the row of chips), the chips share a wide window's strip, and the sidebar row under the
// pointer is shaded with its action button clear of its texts. Pictures in both palettes.

#include <gtest/gtest.h>

#include <QtGui/QHoverEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "App/Composition/AppComposition.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarRowActions.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/Look/AppStyle.h"
#include "App/Shell/MainWindow.h"
#include "App/Root/OrvekApp.h"
#include "App/Shell/Windows.h"
#include "App/Tabs/TabStripWidget.h"
#include "App/Composition/AppComposition.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/Net/Keychain.h"
#include "Platform/UserDefaults.h"
#include "App/Services/AppServices.h"

namespace {

TEST(AuxWindowPlacement, FitsTheScreensFreeAreaWithItsFrame) {
  const QMargins frame(8, 40, 8, 8);
  struct Case {
    QSize wanted;
    QRect available;
    QRect expected;
  };
  const Case cases[] = {
      // Room enough: the declared size, centred in the room the frame leaves.
      {{900, 600}, {0, 0, 1920, 1080}, {510, 256, 900, 600}},
      // A small screen: as large as the room, never past it.
      {{900, 600}, {0, 0, 800, 600}, {8, 40, 784, 552}},
      // A free area that does not start at the origin (a panel on the left and at the top).
      {{900, 700}, {64, 32, 1024, 736}, {126, 72, 900, 688}},
      // One side too small only.
      {{900, 700}, {0, 0, 1280, 720}, {190, 40, 900, 672}},
  };
  for (const auto& c : cases) {
    const QRect placed = orvek::OrvekApp::auxWindowGeometry(c.wanted, c.available, frame);
    EXPECT_EQ(placed, c.expected) << c.available.width() << "x" << c.available.height();
    EXPECT_TRUE(c.available.contains(placed.marginsAdded(frame)));
  }
}

TEST(AuxWindowPlacement, TheNetworkConsoleAndProfilerOpenWholeOnTheScreen) {
  orvek::uitest::appComposition().connect();
  orvek::OrvekApp& app = orvek::uitest::appComposition().app();
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect available = screen->availableGeometry();
  for (const auto& scene : orvek::OrvekApp::auxWindowScenes()) {
    SCOPED_TRACE(scene.id);
    QWidget* window = app.openAuxWindow(scene.id);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    EXPECT_LE(window->width(), scene.width);
    EXPECT_LE(window->height(), scene.height);
    // Opening it again brings the same window forward where it is.
    const QRect at = window->geometry();
    EXPECT_EQ(app.openAuxWindow(scene.id), window);
    EXPECT_EQ(window->geometry(), at);
    window->close();
  }
}

class WindowDetailsUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::uitest::appServices().defaults().removeObject(orvek::kColorSchemeKey); }

  orvek::TabsModel* tabs() const {
    const auto& windows = orvek::uitest::appServices().shell.windows->windows.peek();
    return windows.empty() ? nullptr : windows.front()->router().tabs;
  }
  static orvek::Tab chat(const std::string& vm, int i) {
    orvek::Tab tab;
    tab.id = QUuid::createUuid();
    tab.vmName = vm;
    tab.kind = orvek::TabKind::chat;
    tab.title = "Conversation " + std::to_string(i + 1);
    return tab;
  }
  static void scheme(orvek::uitest::UITestDriver& app, bool dark) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(dark ? "dark" : "light"));
    app.settle();
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(WindowDetailsUITest, TenTabsInANarrowWindowStayWithinReachAndShareAWideOne) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1100, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  auto* model = tabs();
  ASSERT_NE(model, nullptr);
  std::vector<orvek::Tab> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(chat(orvek::uitest::fixtureEnv().alphaVMName(), i));
  model->setTabs(ten);
  model->setSelection(ten[0].id);
  app.settle();
  auto* row = dynamic_cast<orvek::TabStripRow*>(app.find(QStringLiteral("tab-strip-row")));
  ASSERT_NE(row, nullptr);
  auto* strip = row->content();
  ASSERT_TRUE(strip->layoutNumbers().overflow);
  auto* viewport = strip->findChild<QScrollArea*>()->viewport();
  auto chipOf = [&](int i) {
    return strip->findChild<QWidget*>(QString::fromStdString("mac-tab-" + orvek::tabIDString(ten[static_cast<std::size_t>(i)].id)));
  };
  auto shownWhole = [&](int i) {
    QWidget* chip = chipOf(i);
    return chip && viewport->rect().contains(QRect(chip->mapTo(viewport, QPoint(0, 0)), chip->size()));
  };
  ASSERT_TRUE(shownWhole(0));
  ASSERT_FALSE(shownWhole(9));
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(dark ? "window-ten-tabs-narrow-dark" : "window-ten-tabs-narrow");
  }

  // The keyboard reaches the last chip, scrolled whole into view; the wheel scrolls back to the first.
  chipOf(0)->setFocus(Qt::TabFocusReason);
  for (int i = 1; i < 10; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  app.settle();
  EXPECT_EQ(QApplication::focusWidget(), chipOf(9));
  EXPECT_TRUE(shownWhole(9));
  app.savePicture("window-ten-tabs-narrow-last-focused");
  const QPoint at = viewport->rect().center();
  for (int i = 0; i < 40; ++i) {
    QWheelEvent up(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &up);
  }
  EXPECT_EQ(strip->rowScroll(), 0);
  EXPECT_TRUE(shownWhole(0));

  // A wide window: three tabs share the strip at the chip width its layout gives, side by side.
  model->setTabs({ten[0], ten[1], ten[2]});
  app.window().resize(1920, 900);
  app.settle();
  EXPECT_FALSE(strip->layoutNumbers().overflow);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chipOf(i)->width(), static_cast<int>(strip->layoutNumbers().chipWidth));
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(dark ? "window-three-tabs-wide-dark" : "window-three-tabs-wide");
  }
}

TEST_F(WindowDetailsUITest, TheRowUnderThePointerIsShadedWithItsButtonClearOfItsTexts) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1000, 700);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  homefeedui::usePaintedRows(homefeedui::loadedFeed(app));
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  auto* list = sidebar->list();
  ASSERT_TRUE(app.waitUntil([&] { return list->rowNamed(QStringLiteral("conversation-row-0")) >= 0; }));
  const int row = list->rowNamed(QStringLiteral("conversation-row-0")) + 1;
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    scheme(app, dark);
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    const QPoint centre = rect.center();
    QHoverEvent hover(QEvent::HoverMove, QPointF(centre), list->viewport()->mapToGlobal(QPointF(centre)),
                      QPointF(-1, -1));
    QApplication::sendEvent(list->viewport(), &hover);
    QMouseEvent move(QEvent::MouseMove, QPointF(centre), list->viewport()->mapToGlobal(QPointF(centre)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    app.settle();
    auto* button = sidebar->rowActions()->button();
    ASSERT_TRUE(button->isVisible());
    // The row's padding is a shade apart from the next row's.
    const QImage shot = list->viewport()->grab().toImage();
    const QRect next = list->visualRect(list->model()->index(row + 1, 0));
    EXPECT_NE(shot.pixelColor(rect.left() + 2, rect.top() + 3), shot.pixelColor(next.left() + 2, next.top() + 3));
    // Nothing of the row is laid out under the button.
    orvek::FeedRow feedRow;
    feedRow.item = *list->listModel().itemAt(row);
    orvek::FeedRowStyle style;
    style.palette = list->palette();
    const auto layout = orvek::FeedRowPainter::layout(
        feedRow, list->delegate().contentBounds(row, orvek::SidebarRow::Kind::feedItem, QRectF(rect)), style);
    for (const auto& element : layout.elements) {
      EXPECT_LT(element.rect.right(), button->geometry().left()) << element.identifier << " " << element.text;
    }
    app.savePicture(dark ? "window-row-hover-dark" : "window-row-hover");
  }
}

}  // namespace

// The app's auxiliary windows (the network console, the profiler) open whole on the screen: at their declared size
// where it fits, smaller and centred where it does not, checked by the placement rule's table and on the real
// windows of the app object on the offscreen screen.

#include <gtest/gtest.h>

#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "App/Shell/OrvekApp.h"
#include "App/UITest/UITestDriver.h"
#include "Platform/Net/Keychain.h"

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
  auto keychain = std::make_shared<platform::InMemoryKeychain>();
  platform::ScopedKeychainBackend keychainInstalled(keychain);
  orvek::OrvekApp app(*qApp, orvek::uitest::appServices());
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

}  // namespace

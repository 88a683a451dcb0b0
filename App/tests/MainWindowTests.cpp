/*
 * Shows a real main window and checks its title and visibility.
 */
#include "App/Shell/MacMainWindow.h"

#include <gtest/gtest.h>

TEST(MacMainWindow, OpensTitledOrvek) {
  orvek::MacMainWindow window;
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvek"));
  EXPECT_TRUE(window.isVisible());
}

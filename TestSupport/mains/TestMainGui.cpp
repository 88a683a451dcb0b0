// Test entry for widget tests: real Qt widgets on the offscreen platform.
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include "Platform/Logging.h"
#include <cstdlib>

int main(int argc, char** argv) {
  // Qt's own warnings go through the log redactor as the app's do.
  platform::installLogMessageHandler();
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

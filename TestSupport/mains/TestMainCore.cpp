// Test entry for modules without widgets: a Qt core application owns the main thread's event loop.
#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include "Platform/Logging.h"

int main(int argc, char** argv) {
  // Qt's own warnings go through the log redactor as the app's do.
  platform::installLogMessageHandler();
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

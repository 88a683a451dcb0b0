#pragma once

// Shared by the tests of the start-up screens and the shell's sheets: a virtual clock installed for the test with a
// way to let the screens settle; their pictures are saved with testsupport::saveScreen.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "Platform/VirtualScheduler.h"
#include "TestSupport/ScreenPictures.h"

class StartupScreens : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      vs.runUntilIdle();
    }
  }
};

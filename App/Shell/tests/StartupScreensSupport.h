#pragma once

// Shared by the tests of the start-up screens and the shell's sheets: a virtual clock installed for the test with a
// way to let the screens settle, and saving a rendered widget as <build>/screens/<name>.png for a reviewer to look at.

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "Platform/VirtualScheduler.h"

inline QString saveStartupScreen(QWidget& widget, const QString& name) {
  const QByteArray bin = qgetenv("ORVEK_BINARY_DIR");
  const QString dir = (bin.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(bin)) + QStringLiteral("/screens");
  QDir().mkpath(dir);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  return widget.grab().save(path) ? path : QString();
}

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

#pragma once

// Shared helpers of the look and account tests: a private settings suite under a temporary folder, and saving
// rendered widgets as PNG files under the build folder for a reviewer to look at.

#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <atomic>
#include <memory>
#include <string>

namespace looktest {

// A settings suite of its own for one test, stored under a temporary folder.
class ScratchDefaults {
 public:
  ScratchDefaults() : root_(std::make_unique<platform::ScopedPathsRoot>(dir_.path())) {
    static std::atomic<int> counter{0};
    name_ = "look-tests-" + std::to_string(++counter);
  }
  platform::UserDefaults& defaults() { return platform::UserDefaults::suite(name_); }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<platform::ScopedPathsRoot> root_;
  std::string name_;
};

// Renders the widget offscreen and saves it as <build>/screens/<name>.png; returns the path ("" when not saved).
inline QString saveScreen(QWidget& widget, const QString& name) {
  const QByteArray bin = qgetenv("ORVEK_BINARY_DIR");
  const QString dir = (bin.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(bin)) + QStringLiteral("/screens");
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  if (!widget.grab().save(path)) return {};
  return path;
}

}  // namespace looktest

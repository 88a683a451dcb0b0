#pragma once

// Saving rendered sidebar widgets as PNG files under <build>/screens/ for a reviewer to look at.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

namespace sidebartest {

inline void useFusion() {
  if (QApplication::style() && QApplication::style()->name() != QStringLiteral("fusion")) {
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
}

// Renders the widget offscreen and saves it as <build>/screens/<name>.png; returns the path ("" when not saved).
inline QString saveSidebarScreen(QWidget& widget, const QString& name) {
  const QByteArray bin = qgetenv("ORVEK_BINARY_DIR");
  const QString dir = (bin.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(bin)) + QStringLiteral("/screens");
  QDir().mkpath(dir);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  return widget.grab().save(path) ? path : QString();
}

}  // namespace sidebartest

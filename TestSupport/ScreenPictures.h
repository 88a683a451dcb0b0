// Pictures of widgets rendered in tests, saved as <build>/screens/<name>.png for a reviewer to look at.
//
//   EXPECT_FALSE(testsupport::saveScreen(sheet, QStringLiteral("share-sheet")).isEmpty());
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLatin1Char>
#include <QtCore/QString>
#include <QtGui/QPixmap>

namespace testsupport {

// The folder the pictures go to, made when missing: "screens" under $ORVEK_BINARY_DIR, else under the current folder.
inline QString screensFolder() {
  const QByteArray bin = qgetenv("ORVEK_BINARY_DIR");
  const QString dir = (bin.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(bin)) + QStringLiteral("/screens");
  QDir().mkpath(dir);
  return dir;
}

// Renders the widget as it stands and saves it; returns the path ("" when not saved). The helpers take any widget,
// since this module does not use Qt Widgets itself (only the widget tests that call them do).
template <class Widget>
QString savePicture(Widget& widget, const QString& name) {
  const QString path = screensFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
  return widget.grab().save(path) ? path : QString();
}

// The same once the posted events have run: layouts and scroll bars settle in them before the picture is taken.
template <class Widget>
QString saveScreen(Widget& widget, const QString& name) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return savePicture(widget, name);
}

}  // namespace testsupport

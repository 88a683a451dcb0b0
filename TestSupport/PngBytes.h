// The bytes of a PNG file for tests that hand an image to the app: a picture of one colour.
#pragma once

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QColor>
#include <QtGui/QImage>

namespace testsupport {

inline QByteArray pngBytes(int width, int height, QColor fill = Qt::red) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(fill);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace testsupport

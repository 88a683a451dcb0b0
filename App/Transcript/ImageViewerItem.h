#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QImage>

namespace orvek {

// An image to open in the image viewer: its address, the image when it is already loaded, and its file name.
struct ImageViewerItem {
  QUrl url;
  QImage image;
  QString name;
};

}  // namespace orvek

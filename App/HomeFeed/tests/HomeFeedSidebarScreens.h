#pragma once

// The sidebar's pictures are drawn in the Fusion style and saved with testsupport::saveScreen.

#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

#include "TestSupport/ScreenPictures.h"

namespace sidebartest {

inline void useFusion() {
  if (QApplication::style() && QApplication::style()->name() != QStringLiteral("fusion")) {
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
}

}  // namespace sidebartest

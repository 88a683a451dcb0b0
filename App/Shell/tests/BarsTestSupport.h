#pragma once

// Helpers of the bar, menu, dot and eyes tests: saving rendered widgets and images under the build folder for a
// reviewer to look at, and reading the colour an icon is drawn in.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <optional>

#include "TestSupport/ScreenPictures.h"

namespace barstest {

inline QString picturesDir() { return testsupport::screensFolder(); }

// Saves <build>/screens/<name>.png; returns the path ("" when not saved).
inline QString saveImage(const QImage& image, const QString& name) {
  const QString path = picturesDir() + QLatin1Char('/') + name + QStringLiteral(".png");
  return image.save(path) ? path : QString();
}

// Renders the widget offscreen (after posted layout work) and saves it.
inline QString saveWidget(QWidget& widget, const QString& name) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return saveImage(widget.grab().toImage(), name);
}

// The colour of the most opaque pixel of an icon drawn at 20 pixels; nullopt for an empty icon.
inline std::optional<QColor> iconColor(const QIcon& icon) {
  if (icon.isNull()) return std::nullopt;
  const QImage img = icon.pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32);
  QColor best;
  int bestAlpha = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.alpha() > bestAlpha) {
        bestAlpha = c.alpha();
        best = c;
      }
    }
  }
  if (bestAlpha == 0) return std::nullopt;
  best.setAlpha(255);
  return best;
}

// Shows a top-level widget and lets the platform expose its window.
inline bool showExposed(QWidget& widget) {
  widget.show();
  for (int i = 0; i < 100 && (widget.windowHandle() == nullptr || !widget.windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents();
  }
  return widget.windowHandle() != nullptr && widget.windowHandle()->isExposed();
}

// Whether an icon is drawn in `color` (compared without alpha; the icon's strokes carry the colour's alpha).
inline bool iconDrawnIn(const QIcon& icon, const QColor& color) {
  const auto drawn = iconColor(icon);
  if (!drawn) return false;
  return std::abs(drawn->red() - color.red()) <= 3 && std::abs(drawn->green() - color.green()) <= 3 &&
         std::abs(drawn->blue() - color.blue()) <= 3;
}

// A click at `pos` of a window, delivered like a real one: the press to the widget under the point (event filters
// and propagation to parents included), the release to the same widget unless a popup opened meanwhile.
inline void clickAt(QWidget* window, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = window->childAt(pos);
  if (target == nullptr) target = window;
  const QPointF local = target->mapFrom(window, QPointF(pos));
  const QPointF global = window->mapToGlobal(QPointF(pos));
  QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(pos), global, button, button, modifiers);
  QApplication::sendEvent(target, &press);
  if (QApplication::activePopupWidget() != nullptr) return;
  QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(pos), global, button, Qt::NoButton, modifiers);
  QApplication::sendEvent(target, &release);
}

// One key pressed and released on a widget.
inline void typeKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &release);
}

// Types plain text key by key.
inline void typeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) typeKey(widget, static_cast<Qt::Key>(c.toUpper().unicode()), Qt::NoModifier, QString(c));
}

}  // namespace barstest

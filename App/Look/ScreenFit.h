#pragma once

// Every window, sheet and popup of the app stays inside the available area of its screen (the screen less the
// desktop's panels): a popup opens next to its anchor on the side with room and slides along the screen edge rather
// than off it, a sheet or window larger than the area is made as large as the area (its content scrolls), and a
// window's title bar is never above the top of the area.
//
//   orvek::ScreenFit::install(app);                                       // once, with the app's style
//   orvek::ScreenFit::placePopup(popup, button, ScreenFit::Side::above);  // before popup->show()
//
// `install` watches every top-level widget as it is shown and moves it (and shrinks it) into the area, so a popup
// or dialog placed by its own code, or by Qt, is kept whole on the screen too.

#include <QtCore/QMargins>
#include <QtCore/QObject>
#include <QtCore/QRect>

class QApplication;
class QWidget;

namespace orvek {

class ScreenFit : public QObject {
  Q_OBJECT

 public:
  enum class Side { below, above };

  // Installs the watch on `app` (owned by it); a second call returns the first object.
  static ScreenFit* install(QApplication& app);

  // The available area of the screen that shows most of `widget`'s window, else of the screen under the global
  // point, else of the primary screen; empty without any screen.
  static QRect availableArea(const QWidget* widget);
  static QRect availableAreaAt(QPoint global);

  // `wanted` moved into `area` and, where it is larger, cut to it; unchanged when it already lies inside.
  static QRect fitInside(const QRect& wanted, const QRect& area);

  // Where a popup of `size` opens next to `anchor` (both global): on the preferred side, `gap` away, unless only the
  // other side has room for it; left-aligned with the anchor (right-aligned when `alignRight`) and then slid and cut
  // to lie inside `area`.
  static QRect popupGeometry(QSize size, const QRect& anchor, const QRect& area, Side preferred, int gap = 4,
                             bool alignRight = false);
  // Moves (and, where needed, resizes) `popup` next to `anchor`'s global rectangle by popupGeometry, in the area of
  // the anchor's screen.
  static void placePopup(QWidget* popup, const QWidget* anchor, Side preferred, int gap = 4, bool alignRight = false);
  static void placePopup(QWidget* popup, const QRect& globalAnchor, Side preferred, int gap = 4,
                         bool alignRight = false);

  // The client geometry of a window of `size` whose frame (title bar and borders, `frame`) must lie in `area`, with
  // its frame's top-left at `frameTopLeft`: moved and cut so the frame is inside the area.
  static QRect windowGeometry(QPoint frameTopLeft, QSize size, const QMargins& frame, const QRect& area);
  // Keeps the shown or about-to-show top-level `window` inside its screen's available area.
  static void keepInside(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ScreenFit(QObject* parent);
  bool replacing_ = false;
};

}  // namespace orvek

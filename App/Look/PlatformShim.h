#pragma once

// The small vocabulary shared views are written against: nine grey colours that follow the colour scheme, the three
// kinds of haptic feedback (the desktop has no haptics: each call does nothing, at once) and a drawing-only view that
// lets every click through to what lies behind it. The pasteboard is App/Networking/Clipboard.h.
//
//   painter.fillRect(r, orvek::shimColor(ShimColor::tertiaryFill, palette()));
//   Haptics::impactOccurred();                       // before a small icon button's action
//   auto* spinner = new MySpinner(parent);           // a LayerHostView: draws, never takes the mouse
//
// The scheme is the palette's: AppStyle's dark test (the window's lightness) picks the dark or the light grey.

#include <QtCore/QByteArray>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

#include <optional>

namespace orvek {

enum class ShimColor {
  secondarySystemBackground,
  tertiarySystemGroupedBackground,
  systemGray3,
  systemGray5,
  systemGray6,
  tertiarySystemBackground,
  primaryFill,
  tertiaryFill,
  secondarySystemGroupedBackground,
};

// The grey of `which` for a widget drawn with `palette`.
QColor shimColor(ShimColor which, const QPalette& palette);
// The light or the dark one of a pair, as the palette's scheme asks.
QColor shimColor(const QPalette& palette, const QColor& dark, const QColor& light);

// The image as PNG bytes; none for an image that has nothing to encode (a null image) or fails to encode.
std::optional<QByteArray> pngData(const QImage& image);

// Ends any text editing in the active window: its focused widget loses the focus. Nothing without an active window.
void clearKeyWindowFocus();

namespace Haptics {
enum class Notification { success, error };
// Each would play its pattern at once (generic, level change or generic, alignment); the desktop plays nothing.
inline void impactOccurred() {}
inline void notificationOccurred(Notification) {}
inline void selectionChanged() {}
}  // namespace Haptics

// A view that only draws: mouse events pass through it to the widget behind. Subclasses lay their drawing out in
// layoutSubviews() after each resize and start or stop it in didMoveToWindow() when it is shown or hidden.
class LayerHostView : public QWidget {
 public:
  explicit LayerHostView(QWidget* parent = nullptr);

 protected:
  virtual void layoutSubviews() {}
  virtual void didMoveToWindow() {}
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
};

}  // namespace orvek

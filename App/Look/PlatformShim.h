#pragma once

// The small vocabulary shared views are written against: PNG bytes of an image, the end of text editing in the active
// window and a drawing-only view that lets every click through to what lies behind it. The pasteboard is
// App/Networking/Clipboard.h; colours are the roles of App/Look/Colors.h.
//
//   auto* spinner = new MySpinner(parent);           // a LayerHostView: draws, never takes the mouse

#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <optional>

namespace orvek {

// The image as PNG bytes; none for an image that has nothing to encode (a null image) or fails to encode.
std::optional<QByteArray> pngData(const QImage& image);

// Ends any text editing in the active window: its focused widget loses the focus. Nothing without an active window.
void clearKeyWindowFocus();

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

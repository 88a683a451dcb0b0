#include "PictureBeforeMapping.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <xcb/xcb.h>

#include "Platform/StartupReport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

bool drawing = false;

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// Whether depth 24 is stored as 32-bit pixels in the server's byte order, as Qt's RGB32 has them here.
bool takesRgb32(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  if (!setup || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
    if (formats.data->depth == 24) return formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
  }
  return false;
}

// Lets the window's background go once the app's own first paint has reached it: that paint is made and flushed while
// the window's first exposure is handled, so the turn after it.
class BackgroundRelease : public QObject {
 public:
  BackgroundRelease(xcb_connection_t* connection, xcb_window_t window, QWindow* handle)
      : QObject(handle), connection_(connection), window_(window) {
    handle->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && !releasing_) {
      releasing_ = true;
      QTimer::singleShot(0, this, [this] {
        const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXMAP, &none);
        xcb_flush(connection_);
        deleteLater();
      });
    }
    return false;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_;
  bool releasing_ = false;
};

}  // namespace

bool drawingPictureBeforeMapping() { return drawing; }

void drawPictureBeforeMapping(QWidget* window, const std::function<void()>& aheadOfPicture) {
  if (!window || !window->isWindow() || !window->internalWinId() || !window->windowHandle()) return;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection || !takesRgb32(connection)) return;
  const auto native = static_cast<xcb_window_t>(window->internalWinId());
  const Owned<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, native), nullptr), &std::free);
  const Owned<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, native), nullptr), &std::free);
  if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_UNMAPPED || geometry->depth != 24) return;

  // The first window of a launch waits for its content (the first rows), a little, so that its one picture is the
  // one that stays rather than an empty window the content then replaces.
  const QPointer<QWidget> alive(window);
  if (firstContentToCome()) {
    QElapsedTimer waited;
    waited.start();
    QTimer wake;
    wake.setSingleShot(true);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    while (alive && firstContentToCome() && waited.elapsed() < kFirstContentWaitMs && dispatcher) {
      wake.start(static_cast<int>(kFirstContentWaitMs - waited.elapsed()));
      QCoreApplication::sendPostedEvents();
      dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
  }
  if (!alive) return;
  if (aheadOfPicture) aheadOfPicture();
  if (!alive) return;
  // Drawn straight into the pixels the X server takes (depth 24 in 32-bit pixels), as the window's own paint is.
  const qreal ratio = window->devicePixelRatioF();
  QImage picture(window->size() * ratio, QImage::Format_RGB32);
  // The picture as the window stands in device pixels; a window whose native size differs is left as it is.
  if (picture.isNull() || picture.width() != geometry->width || picture.height() != geometry->height) return;
  picture.setDevicePixelRatio(ratio);
  drawing = true;
  window->render(&picture);
  drawing = false;
  if (!alive) return;

  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, 24, pixmap, native, geometry->width, geometry->height);
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, pixmap, 0, nullptr);
  // In strips that each fit in one request.
  const auto stride = static_cast<std::uint32_t>(picture.bytesPerLine());
  const std::uint32_t longest = xcb_get_maximum_request_length(connection) * 4u;
  const int rowsPerStrip = std::max(1, static_cast<int>((longest - 64u) / stride));
  for (int top = 0; top < picture.height(); top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, picture.height() - top);
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(picture.width()),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0, 24,
                  stride * static_cast<std::uint32_t>(rows), picture.constScanLine(top));
  }
  xcb_free_gc(connection, gc);
  // The window holds the pixmap as its background; the id is not needed after.
  xcb_change_window_attributes(connection, native, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_free_pixmap(connection, pixmap);
  xcb_flush(connection);
  new BackgroundRelease(connection, native, window->windowHandle());
}

}  // namespace platform

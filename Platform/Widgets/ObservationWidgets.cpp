#include "Platform/Widgets/ObservationWidgets.h"

#include "Platform/MainQueue.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace platform {

ObservationRenderer::ObservationRenderer(QObject* owner, std::function<void()> render,
                                         std::function<void()> afterRender)
    : QObject(owner),
      render_(std::move(render)),
      afterRender_(std::move(afterRender)),
      alive_(std::make_shared<bool>(true)) {
  renderNow();
}

ObservationRenderer::~ObservationRenderer() {
  *alive_ = false;
  handle_.cancel();
}

void ObservationRenderer::renderNow() {
  handle_.cancel();
  ++renders_;
  // The handler may run on any thread; the flag is read and cleared only on the main thread.
  handle_ = trackObservation(render_, [this, alive = alive_] {
    postToMain([this, alive] {
      if (*alive) renderNow();
    });
  });
  if (afterRender_) afterRender_();
}

ObservationRenderer* observeRendering(QObject* owner, std::function<void()> render) {
  return new ObservationRenderer(owner, std::move(render));
}

ObservationRenderer* observeRendering(QWidget* widget, std::function<void()> render) {
  QPointer<QWidget> guard(widget);
  return new ObservationRenderer(widget, std::move(render), [guard] {
    if (guard) guard->update();
  });
}

}  // namespace platform

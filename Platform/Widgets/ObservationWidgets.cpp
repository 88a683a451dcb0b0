#include "Platform/Widgets/ObservationWidgets.h"

#include "Platform/MainQueue.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace platform {

ObservationRenderer::ObservationRenderer(QObject* owner, std::function<void()> render,
                                         std::function<void()> afterRender)
    : QObject(owner),
      render_(std::move(render)),
      afterRender_(std::move(afterRender)) {
  renderNow();
}

ObservationRenderer::~ObservationRenderer() {
  tasks_.end();
  handle_.cancel();
}

void ObservationRenderer::renderNow() {
  handle_.cancel();
  ++renders_;
  // The handler may run on any thread; the render it posts runs on the main thread, and only while this lives.
  handle_ = trackObservation(render_, [rerender = tasks_.bind([this] { renderNow(); })] { postToMain(rerender); });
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

#include "moc_ObservationWidgets.cpp"

#include "Platform/Widgets/ObservationWidgets.h"

#include "Platform/MainQueue.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// The renderers ahead of paint that heard a change on the main thread and have not rendered it yet (main thread only).
std::vector<QPointer<ObservationRenderer>>& rendersAheadOfPaint() {
  static std::vector<QPointer<ObservationRenderer>> pending;
  return pending;
}

}  // namespace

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
  pending_.store(false, std::memory_order_release);
  if (aheadOfPaint_) {
    auto& pending = rendersAheadOfPaint();
    std::erase_if(pending, [this](const QPointer<ObservationRenderer>& p) { return !p || p == this; });
  }
  ++renders_;
  // The handler may run on any thread; the render it posts runs on the main thread, and only while this lives. A
  // render already made ahead of a paint leaves the posted one nothing to do.
  auto rerender = tasks_.bind([this] {
    if (renderPending()) renderNow();
  });
  auto early = tasks_.bind([this] {
    if (aheadOfPaint_) rendersAheadOfPaint().emplace_back(this);
  });
  handle_ = trackObservation(render_, [this, rerender = std::move(rerender), early = std::move(early)]() mutable {
    pending_.store(true, std::memory_order_release);
    if (isMainThread()) early();
    postToMain(rerender);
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

ObservationRenderer* observeRenderingAheadOfPaint(QWidget* widget, std::function<void()> render) {
  auto* renderer = observeRendering(widget, std::move(render));
  renderer->aheadOfPaint_ = true;
  renderer->widget_ = widget;
  return renderer;
}

void renderAheadOfPaint(QWidget* window) {
  auto& pending = rendersAheadOfPaint();
  if (pending.empty()) return;
  // A render may change what others observe and so add to the list: take the list as it stands.
  std::vector<QPointer<ObservationRenderer>> now;
  now.swap(pending);
  for (const auto& renderer : now) {
    if (!renderer || !renderer->renderPending()) continue;
    if (!renderer->widget_ || renderer->widget_->window() != window) {
      pending.push_back(renderer);
      continue;
    }
    renderer->renderNow();
  }
}

}  // namespace platform

#include "moc_ObservationWidgets.cpp"

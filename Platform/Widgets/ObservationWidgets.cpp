#include "Platform/Widgets/ObservationWidgets.h"

#include "Platform/MainQueue.h"

#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// The renderers ahead of paint of one window that heard a change on the main thread and have not rendered it yet,
// kept by the window (main thread only).
class RendersAheadOfPaint : public QObject {
 public:
  using QObject::QObject;
  std::vector<QPointer<ObservationRenderer>> pending;
};

constexpr const char* kRendersAheadOfPaint = "orvek-renders-ahead-of-paint";

// The window's list; none when it has none and `make` is false.
RendersAheadOfPaint* rendersAheadOfPaint(QWidget* window, bool make) {
  if (!window) return nullptr;
  if (auto* list = static_cast<RendersAheadOfPaint*>(window->property(kRendersAheadOfPaint).value<QObject*>())) {
    return list;
  }
  if (!make) return nullptr;
  auto* list = new RendersAheadOfPaint(window);
  window->setProperty(kRendersAheadOfPaint, QVariant::fromValue<QObject*>(list));
  return list;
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
  if (aheadOfPaint_ && widget_) {
    if (RendersAheadOfPaint* list = rendersAheadOfPaint(widget_->window(), false)) {
      std::erase_if(list->pending, [this](const QPointer<ObservationRenderer>& p) { return !p || p == this; });
    }
  }
  ++renders_;
  // The handler may run on any thread; the render it posts runs on the main thread, and only while this lives. A
  // render already made ahead of a paint leaves the posted one nothing to do.
  auto rerender = tasks_.bind([this] {
    if (renderPending()) renderNow();
  });
  auto early = tasks_.bind([this] {
    if (aheadOfPaint_ && widget_) rendersAheadOfPaint(widget_->window(), true)->pending.emplace_back(this);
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
  RendersAheadOfPaint* list = rendersAheadOfPaint(window, false);
  if (!list || list->pending.empty()) return;
  // A render may change what others observe and so add to the list: take the list as it stands.
  std::vector<QPointer<ObservationRenderer>> now;
  now.swap(list->pending);
  for (const auto& renderer : now) {
    if (!renderer || !renderer->renderPending() || !renderer->widget_) continue;
    // (One whose view moved to another window since waits for that window's paint.)
    if (QWidget* current = renderer->widget_->window(); current != window) {
      rendersAheadOfPaint(current, true)->pending.push_back(renderer);
      continue;
    }
    renderer->renderNow();
  }
}

}  // namespace platform

#include "moc_ObservationWidgets.cpp"

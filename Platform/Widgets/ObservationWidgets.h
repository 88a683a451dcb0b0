#pragma once

// Re-rendering Qt views from observable models.
//
// `observeRendering(owner, render)` runs `render` now inside observation tracking, and again one main-queue turn
// after any observable value it read changes (several changes before that turn cause one render). It keeps doing so
// for as long as `owner` lives; the returned helper is a child of `owner` and may be deleted to stop early.
//
//   platform::observeRendering(label, [label, model] {
//     label->setText(QString::fromStdString(model->title.get()));
//   });
//
// The widget overload also schedules a repaint (`QWidget::update()`) after each render, for views that draw in
// paintEvent from values the render step cached.
//
// `observeRenderingAheadOfPaint(widget, render)` is the widget overload whose render of a change also runs when the
// widget's window is about to paint before the render's turn comes: the window calls `renderAheadOfPaint(window)`
// as it starts a picture (MainWindow does, on its update request), so that picture shows the widget as the change
// left it rather than the one before it. Only the renders of changes made on the main thread are run early.
//
// Changes may happen on any thread; renders always run on the main thread.

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <atomic>
#include <functional>
#include <memory>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QWidget;

namespace platform {

class ObservationRenderer : public QObject {
  Q_OBJECT

 public:
  ObservationRenderer(QObject* owner, std::function<void()> render, std::function<void()> afterRender = {});
  ~ObservationRenderer() override;

  // Renders at once (and re-arms tracking).
  void renderNow();
  // Whether a change has been heard that is still to be rendered.
  bool renderPending() const { return pending_.load(std::memory_order_acquire); }
  // Number of renders so far, the first one included.
  int renderCount() const { return renders_; }

 private:
  std::function<void()> render_;
  std::function<void()> afterRender_;
  ObservationHandle handle_;
  int renders_ = 0;
  std::atomic<bool> pending_{false};
  TaskScope tasks_;

  friend ObservationRenderer* observeRenderingAheadOfPaint(QWidget* widget, std::function<void()> render);
  friend void renderAheadOfPaint(QWidget* window);
  bool aheadOfPaint_ = false;
  QPointer<QWidget> widget_;
};

ObservationRenderer* observeRendering(QObject* owner, std::function<void()> render);
ObservationRenderer* observeRendering(QWidget* widget, std::function<void()> render);
ObservationRenderer* observeRenderingAheadOfPaint(QWidget* widget, std::function<void()> render);
// Runs now the renders still to come of the renderers of observeRenderingAheadOfPaint whose widget is in `window`.
void renderAheadOfPaint(QWidget* window);

}  // namespace platform

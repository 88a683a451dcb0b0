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
// Changes may happen on any thread; renders always run on the main thread.

#include <QtCore/QObject>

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
  // Number of renders so far, the first one included.
  int renderCount() const { return renders_; }

 private:
  std::function<void()> render_;
  std::function<void()> afterRender_;
  ObservationHandle handle_;
  int renders_ = 0;
  TaskScope tasks_;
};

ObservationRenderer* observeRendering(QObject* owner, std::function<void()> render);
ObservationRenderer* observeRendering(QWidget* widget, std::function<void()> render);

}  // namespace platform

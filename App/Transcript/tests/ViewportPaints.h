#pragma once

// What the frames paint inside a scroll area's viewport, in its coordinates: the viewport's own paints and those of
// the widgets in it.

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtGui/QPaintEvent>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>

namespace orvek::listfixtures {

struct ViewportPaints : QObject {
  QWidget* viewport;
  QRegion painted;
  explicit ViewportPaints(QWidget* v) : viewport(v) { QCoreApplication::instance()->installEventFilter(this); }
  ~ViewportPaints() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Paint && widget && (widget == viewport || viewport->isAncestorOf(widget))) {
      painted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(viewport, QPoint(0, 0)));
    }
    return false;
  }
};

}  // namespace orvek::listfixtures

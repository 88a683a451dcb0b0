#pragma once

// Keeps the transcript scrollable over blocks that scroll sideways (wide tables): installed on such a block's
// scroll area, it decides once per wheel gesture whether the gesture is vertical or horizontal and hands vertical
// gestures to the enclosing scroll area (the transcript) and horizontal ones to the block. Wheels without phases
// decide event by event; a gesture's began event is held until its direction is known. Clicks and every other
// event pass untouched. Main thread only.
//
//   VerticalScrollRouter::install(tableScrollArea);

#include <QtCore/QObject>
#include <QtGui/QWheelEvent>

#include <memory>
#include <optional>

class QAbstractScrollArea;

namespace orvek {

class VerticalScrollRouter : public QObject {
  Q_OBJECT
 public:
  // Routes the wheel events of `area` (the router is the area's child).
  static VerticalScrollRouter* install(QAbstractScrollArea* area);

  // The current gesture's direction: true vertical, false horizontal, none undecided.
  std::optional<bool> goesOut() const { return goesOut_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit VerticalScrollRouter(QAbstractScrollArea* area);
  // True when the event was handed elsewhere (the caller consumes it).
  bool deliver(QWheelEvent* event, bool held);

  QAbstractScrollArea* area_;
  std::optional<bool> goesOut_;
  std::unique_ptr<QWheelEvent> heldBegin_;
  bool delivering_ = false;
};

}  // namespace orvek

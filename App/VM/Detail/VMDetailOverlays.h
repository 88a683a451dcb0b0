#pragma once

// What floats over the VM screen's panes: the archive undo toast at the bottom (a capsule with a close button, the
// archive symbol, "Archived “name”" shortened in the middle and "Undo"; a far enough drag dismisses it) and the
// recent-conversations drawer layer at the trailing edge (a dimmed backdrop that closes it on a click, and the
// drawer, which a drag towards the trailing edge closes).
//
//   auto* toast = new ArchiveUndoToast("fix-login", onUndo, onDismiss, screen);
//   auto* layer = new RecentDrawerLayer(model, drawerContent, screen);

#include <QtCore/QPointF>
#include <QtWidgets/QWidget>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

#include <functional>
#include <optional>

class QLabel;

namespace orvek {

class VMDetailModel;

struct ToastSwipe {
  static constexpr double kStartDistance = 8;
  // The toast's offset for a drag: sideways as dragged, downwards as dragged, upwards damped to 0.35.
  static QPointF offset(QPointF translation);
  // Whether a drag that ended dismisses: more than 44 points up or down, 80 sideways, or flung past 200.
  static bool dismisses(QPointF translation, QPointF predicted);
};

class ArchiveUndoToast : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSidePadding = 16;
  static constexpr int kBottomPadding = 84;  // clear of the composer under the chat

  ArchiveUndoToast(const QString& title, std::function<void()> onUndo, std::function<void()> onDismiss,
                   QWidget* parent = nullptr);

  // The name the toast shows: the slug, or "Conversation" for a conversation without one.
  static QString name(const std::optional<std::string>& slug);
  QLabel* label() const { return label_; }
  // Places the toast at the bottom of its parent, moved by the drag.
  void place();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitText();

  QString title_;
  std::function<void()> onUndo_;
  std::function<void()> onDismiss_;
  QLabel* label_ = nullptr;
  std::optional<QPointF> pressAt_;
  std::optional<QPointF> lastMove_;
  qint64 lastMoveTime_ = 0;
  QPointF velocity_;
  bool dragging_ = false;
  QPointF dragOffset_;
};

// The drawer over the screen's panes: covers its parent while the drawer is open.
class RecentDrawerLayer : public QWidget {
  Q_OBJECT

 public:
  RecentDrawerLayer(VMDetailModel& model, QWidget* drawer, QWidget* parent = nullptr);

  QWidget* drawer() const { return drawer_; }
  double drawerWidth() const;
  void place();
  // How far the drawer has come in: 0 closed (off the trailing edge), 1 open. It moves on a spring (response 0.3 s,
  // damping 0.9) on the app's clock each time the drawer opens or closes; the dim follows it.
  double presentation() const { return presentation_; }
  bool isMoving() const { return moving_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void moveTo(double target);
  void step();

  VMDetailModel& model_;
  QWidget* drawer_ = nullptr;
  double presentation_ = 0;
  double from_ = 0;
  double target_ = 0;
  bool moving_ = false;
  platform::ContinuousInstant moveStart_{};
  platform::ScopedTimer tick_;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
  QPointF lastMove_;
  qint64 lastMoveTime_ = 0;
  double velocity_ = 0;
};

}  // namespace orvek

#pragma once

// The small widgets the strip and the pill share: the status icon, the level meter, the round icon button and the
// call timer, the glass both are drawn on, and the colours of the live-call views.
//
//   auto* dot = new LiveStatusDot(parent);          dot->setStatus(call.status());
//   auto* meter = new LiveLevelMeter(call.scheduler(), 9, parent);
//   meter->setInputs(call.status(), call.levels.get());
//   auto* end = new LiveRoundButton(liveStripEndButton(phase), parent);
//
// The meter and the timer tick on the scheduler they are given (the call's): the meter every 0.08 s only while it
// has sound to show (or its level is still easing), the timer once a second while it counts. Main thread only.

#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "App/LiveCall/LiveCallViewState.h"
#include "Platform/Scheduler.h"

class QVariantAnimation;

namespace orvek {

// The colour of a live-call tint for a widget's palette (opacity applied).
QColor liveTintColor(LiveTint tint, const QWidget* widget, double opacity = 1);
// The background of the strip and the pill: the conversation's canvas for the palette.
QColor liveCanvasColor(const QWidget* widget);
// A symbol drawn at `size` in `color`, rendered once and kept in Qt's pixmap cache (the strip and the pill repaint
// with every level change).
QPixmap livePixmap(const char* symbol, int size, const QColor& color);

// The translucent material the pill and the strip are drawn on: what lies behind a widget, blurred, under a tint of
// the window's grouped background. The backdrop is the drawing of the widget's ancestors alone (never the widget,
// its children or its siblings), taken again by refresh() and kept until then.
//
//   glass_.refresh(this);                                   // shown, moved, resized, the palette changed
//   glass_.paint(painter, capsulePath, QPointF(0, 0), this);
class LiveGlass {
 public:
  static constexpr double kBlurRadius = 16;
  static constexpr double kTintOpacity = 0.72;

  LiveGlass() = default;
  LiveGlass(const LiveGlass&) = delete;
  LiveGlass& operator=(const LiveGlass&) = delete;
  ~LiveGlass();

  // Takes the backdrop again, on the next turn, whenever `host` (the widget that owns this glass) is shown, moved,
  // resized or given a new palette.
  void follow(QWidget* host);
  // Takes the backdrop behind `host` again on the next turn and repaints it; several asks in one turn take it once.
  void scheduleRefresh(QWidget* host);

  // Takes the backdrop behind `widget` (its rectangle and a margin of the blur radius) again.
  void refresh(QWidget* widget);
  bool hasBackdrop() const { return !backdrop_.isNull(); }
  // The blurred backdrop; its top-left corner lies kBlurRadius left of and above the widget's.
  const QImage& backdrop() const { return backdrop_; }
  // The backdrop's colour under the widget's point `at` (invalid without a backdrop).
  QColor backdropColor(const QPoint& at) const;
  // Fills `shape` (in the widget's coordinates, drawn at `origin` of the painter) with the backdrop and the tint.
  void paint(QPainter& painter, const QPainterPath& shape, const QPointF& origin, const QWidget* widget) const;
  // Changes whenever the backdrop does (for the caches of what is drawn on it).
  qint64 key() const { return backdrop_.cacheKey(); }

 private:
  QImage backdrop_;
  QObject* follower_ = nullptr;  // a child of the host; goes with this glass
  bool pending_ = false;
};

// The glass's tint for a widget's palette.
QColor liveGlassTint(const QWidget* widget);
// `image` blurred by QGraphicsBlurEffect with `radius` device-independent pixels.
QImage liveBlurred(const QImage& image, double radius);

// The status symbol. A status marked animated runs the symbol's variable-colour effect (a light sweeping across the
// symbol's layers, over and over) while the dot is shown; a new status replaces the symbol with a short scale and
// fade. With reduce motion on, neither runs and the symbol is drawn still.
class LiveStatusDot : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPulseMilliseconds = 1400;
  static constexpr int kReplaceMilliseconds = 220;

  explicit LiveStatusDot(QWidget* parent = nullptr);
  void setStatus(LiveCallController::Status status);
  LiveCallController::Status status() const { return status_; }
  void setReduceMotion(std::function<bool()> reduceMotion);
  // Whether the variable-colour effect runs, and where its light stands (0 ... 1).
  bool pulsing() const;
  double pulsePhase() const;
  // Whether the replace transition from the previous status runs.
  bool replacing() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool reduceMotion() const { return reduceMotion_ && reduceMotion_(); }
  void syncPulse();
  void drawSymbol(QPainter& p, LiveCallController::Status status, double opacity, double scale, bool lit) const;

  LiveCallController::Status status_ = LiveCallController::Status::connecting;
  std::optional<LiveCallController::Status> previous_;
  std::function<bool()> reduceMotion_;
  QVariantAnimation* pulse_;
  QVariantAnimation* replace_;
};

class LiveLevelMeter : public QWidget {
  Q_OBJECT
 public:
  // `clock` must outlive the meter.
  LiveLevelMeter(platform::Scheduler& clock, int bars, QWidget* parent = nullptr);
  ~LiveLevelMeter() override;

  void setInputs(LiveCallController::Status status, const LiveAudioLevels& levels);
  // The level the meter aims at and the one it shows now.
  double level() const { return ease_.target(); }
  double shownLevel() const;
  int bars() const { return bars_; }
  // Redraws scheduled by the meter's own timeline (none while silent).
  int ticks() const { return ticks_; }
  bool ticking() const { return timer_.isPending(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void schedule();

  platform::Scheduler& clock_;
  int bars_;
  LiveCallController::Status status_ = LiveCallController::Status::connecting;
  LiveLevelEase ease_;
  int ticks_ = 0;
  platform::ScopedTimer timer_;
};

class LiveRoundButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit LiveRoundButton(const LiveRoundButtonLook& look, QWidget* parent = nullptr);
  void setLook(const LiveRoundButtonLook& look);
  const LiveRoundButtonLook& look() const { return look_; }
  QSize sizeHint() const override { return {34, 34}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  LiveRoundButtonLook look_;
};

// The elapsed time since a start on the given scheduler's clock, counting up by itself once a second. It draws its own
// text, so a new second repaints it without laying out the row again (only a longer text, "9:59" to "10:00", does).
class LiveTimerLabel : public QWidget {
  Q_OBJECT
 public:
  // `clock` must outlive the label.
  explicit LiveTimerLabel(platform::Scheduler& clock, QWidget* parent = nullptr);
  ~LiveTimerLabel() override;
  // None: empty and not counting.
  void setStart(std::optional<platform::ContinuousInstant> start);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void tick();
  void setText(const QString& text);

  platform::Scheduler& clock_;
  std::optional<platform::ContinuousInstant> start_;
  QString text_;
  platform::ScopedTimer timer_;
};

}  // namespace orvek

#pragma once

// A small dot that fades between full and quarter opacity without end (the recording indicators: 8 points in the
// composer, 9 in the recording panel, 7 on a tab). It asks for exactly `diameter` × `diameter`, is drawn as a capsule
// of its bounds (a circle when square), never takes mouse events, and stays still when the desktop asks for reduced
// motion at the moment it is first shown.
//
// The pulse costs only the dot: each frame repaints the dot's own rectangle, at most 30 times a second, and the pulse
// pauses while the dot is hidden or its window is minimised, resuming where it was when it shows again.
//
//   auto* dot = new PulsingDot(FixedColor::statusRed, 8, parent);

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>

#include "App/Look/Colors.h"

class QAbstractAnimation;

namespace orvek {

// Whether the desktop asks applications to reduce motion (GNOME's "enable-animations" off, read once through the
// settings portal). Tests replace the answer with `setReduceMotionOverride`.
bool reduceMotionRequested();
// Replaces the desktop's answer for the process (an empty function restores it).
void setReduceMotionOverride(std::function<bool()> provider);

class PulsingDot : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double dotOpacity READ dotOpacity WRITE setDotOpacity)

 public:
  // The shortest time between two repaints of the pulse.
  static constexpr int kFrameIntervalMs = 33;

  explicit PulsingDot(QColor color = FixedColor::statusRed, double diameter = 8, QWidget* parent = nullptr);

  QColor color() const { return color_; }
  // Repaints only when the colour differs.
  void setColor(const QColor& color);
  double diameter() const { return diameter_; }
  void setDiameter(double diameter);

  // Half the smaller side of the bounds.
  double cornerRadius() const;
  double dotOpacity() const { return opacity_; }
  void setDotOpacity(double opacity);
  // The pulse (running, or paused while the dot is out of sight), or null while the dot is still.
  QAbstractAnimation* pulse() const { return pulse_; }
  // Number of repaints the colour asked for (a colour set twice asks once).
  int colorRepaints() const { return colorRepaints_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startPulse();
  // Runs the pulse while the dot can be seen, pauses it otherwise.
  void followSight();
  void watchWindow();

  QColor color_;
  double diameter_;
  double opacity_ = 1.0;
  QAbstractAnimation* pulse_ = nullptr;
  int colorRepaints_ = 0;
  QElapsedTimer sinceFrame_;
  QPointer<QWidget> watchedWindow_;
};

}  // namespace orvek

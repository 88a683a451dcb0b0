#pragma once

// One line of secondary text with a soft highlight sweeping across it from left to right, over and over, while work
// goes on.
//
//   auto* title = new orvek::ShimmerText(reduceMotion, parent);
//   title->setText("Thinking\u2026");
//
// The highlight is the text again in the primary colour, seen through a band half as wide as the text whose opacity
// rises from 0 to 0.5 at its centre and falls back to 0; the band's centre runs from -1.25 to 1.75 widths in 1.8 s,
// so the highlight shows in half of every cycle. The sweep starts over whenever the width changes or the view is
// shown again; with reduced motion there is no sweep and no highlight. Clicks go through to what lies below.
//
// The sweep repaints only this view, at most 30 times a second (a 70-pixel "Thinking…" moves its band about 4 pixels
// a frame, well under the band's soft half-width), and only during the half of the cycle in which the band covers
// the text; it pauses while the view is hidden or its window is minimised or not shown.

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

namespace platform {
class FrameClock;
}


namespace orvek {

class ShimmerText : public QWidget {
  Q_OBJECT

 public:
  // `reduceMotion` answers whether the desktop asks for reduced motion (none: never).
  explicit ShimmerText(std::function<bool()> reduceMotion = {}, QWidget* parent = nullptr);

  // Setting the text it already shows does nothing.
  void setText(const QString& text);
  const QString& text() const { return text_; }

  // The text's size, rounded up, measured once per text and appearance.
  QSize naturalSize() const;
  // The size for a proposed width: the natural width, or the proposed one when narrower (the text is then cut).
  QSize fittingSize(std::optional<qreal> proposedWidth) const;
  int measureCount() const { return measures_; }

  bool isSweeping() const;
  // The clock that paces the sweep.
  platform::FrameClock* frameClock() const { return sweep_; }
  // Where the band's centre is, in widths of the text (-1.25 to 1.75); none while there is no sweep.
  std::optional<qreal> bandPosition() const;

  QSize sizeHint() const override { return naturalSize(); }
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateSweep();

  std::function<bool()> reduceMotion_;
  QString text_;
  mutable std::optional<QSize> cachedSize_;
  mutable int measures_ = 0;
  void sweepFrame();
  int animatedWidth_ = -1;
  bool bandShown_ = false;
  platform::FrameClock* sweep_;
};

}  // namespace orvek

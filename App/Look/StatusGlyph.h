#pragma once

// The small status glyph beside a name (a terminal session's, a tab's): nothing, a spinner for work without
// progress, a progress ring, an accent dot when done, an orange mark when the program needs the user and a red dot
// after a failure. Its tooltip and accessible name are the mark's summary line. Takes no space without a mark.
//
//   auto* glyph = new StatusGlyphView(10, parent);
//   glyph->setMark(StatusMark{StatusMark::Glyph::ring, 40, "make: Working 40%"});

#include <QtWidgets/QWidget>

#include <optional>

#include "App/Look/StatusMark.h"

namespace platform {
class FrameClock;
}

namespace orvek {

// The spinner steps ten times a second, repaints only this glyph and pauses while the glyph is hidden or its window
// is minimised or not shown.
class StatusGlyphView : public QWidget {
  Q_OBJECT

 public:
  explicit StatusGlyphView(int size, QWidget* parent = nullptr);

  void setMark(const std::optional<StatusMark>& mark);
  const std::optional<StatusMark>& mark() const { return mark_; }
  StatusMark::Glyph glyph() const { return mark_ ? mark_->glyph : StatusMark::Glyph::none; }

  QSize sizeHint() const override;
  platform::FrameClock* spinnerClock() const { return spinner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int size_;
  std::optional<StatusMark> mark_;
  platform::FrameClock* spinner_;
  int spinnerPhase_ = 0;
};

}  // namespace orvek

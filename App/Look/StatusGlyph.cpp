/*
 * Draws a small square status glyph and drives its spinner. setMark stores the mark and takes the
 * tooltip, accessible name, visibility and the clock's running state from it. paintEvent then
 * draws whatever glyph() reports. While the spinner clock runs, its callback writes spinnerPhase_
 * and asks for a repaint, and paintEvent reads that phase to shade the spokes.
 */
#include "App/Look/StatusGlyph.h"

#include <QtGui/QPainter>

#include <algorithm>

#include "App/Look/Colors.h"
#include "App/Look/PlainToolTip.h"
#include "Platform/Widgets/FrameClock.h"

namespace orvek {

StatusGlyphView::StatusGlyphView(int size, QWidget* parent)
    : QWidget(parent), size_(size), spinner_(new platform::FrameClock(this, 10, [this](platform::Duration elapsed) {
        const int phase = platform::FrameClock::stepAt(elapsed, std::chrono::milliseconds(100), 12);
        // A tick that falls within the current step changes nothing on screen, so it asks for no
        // repaint.
        if (phase == spinnerPhase_) return;
        spinnerPhase_ = phase;
        update();
      })) {
  setFixedSize(size, size);
  // Hidden explicitly, so showing the parent does not show the glyph before setMark supplies a
  // mark.
  setVisible(false);
}

QSize StatusGlyphView::sizeHint() const { return {size_, size_}; }

void StatusGlyphView::setMark(const std::optional<StatusMark>& mark) {
  // Marks compare member by member, so setting an equal one again costs no repaint and leaves a
  // running spinner alone.
  if (mark == mark_) return;
  mark_ = mark;
  const QString line = mark ? QString::fromStdString(mark->summaryLine) : QString();
  setToolTip(plainToolTip(line));
  setAccessibleName(line);
  // Visibility follows the presence of a mark, not its glyph: a mark with Glyph::none still takes
  // its space and keeps its tooltip, with nothing painted.
  setVisible(mark.has_value());
  const bool spinning = glyph() == StatusMark::Glyph::spinner;
  // The clock is touched only when spinning begins or ends; a new summary line during work does
  // not restart it.
  if (spinning && !spinner_->isRunning()) spinner_->start();
  if (!spinning && spinner_->isRunning()) spinner_->stop();
  update();
}

void StatusGlyphView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, size_, size_);
  const QColor accent = palette().color(QPalette::Highlight);
  // A fifth of the side at each edge: at size 10 the done and error dots are 6 px across.
  const double inset = 0.2 * size_;
  switch (glyph()) {
    case StatusMark::Glyph::none: break;
    case StatusMark::Glyph::spinner: {
      // Twelve spokes, the brightest one turning.
      const QPointF centre = box.center();
      for (int i = 0; i < 12; ++i) {
        QColor spoke = palette().color(QPalette::WindowText);
        // Opacity runs from 0.2 to 1.0 over the twelve spokes; at phase 0, spoke 0 has 0.2 and
        // spoke 11 has 1.0.
        spoke.setAlphaF(static_cast<float>(0.2 + 0.8 * (((i + spinnerPhase_) % 12) / 11.0)));
        painter.save();
        painter.translate(centre);
        painter.rotate(i * 30.0);
        painter.setPen(QPen(spoke, std::max(1.0, size_ / 10.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -size_ * 0.22), QPointF(0, -size_ * 0.45));
        painter.restore();
      }
      break;
    }
    case StatusMark::Glyph::ring: {
      // One pixel of inset leaves room for the outer half of the 1.5 px pen, which the widget's
      // edge would otherwise cut.
      const QRectF ring = box.adjusted(1, 1, -1, -1);
      QColor track = palette().color(QPalette::PlaceholderText);
      track.setAlphaF(0.3f);
      painter.setPen(QPen(track, 1.5));
      painter.drawEllipse(ring);
      const int progress = std::clamp(mark_->progress, 0, 100);
      if (progress > 0) {
        painter.setPen(QPen(accent, 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, and a negative span runs clockwise: progress
        // 40 gives -2304, which is 144 degrees.
        painter.drawArc(ring, 90 * 16, -progress * 360 * 16 / 100);  // from the top, clockwise
      }
      break;
    }
    case StatusMark::Glyph::doneDot:
      painter.setPen(Qt::NoPen);
      painter.setBrush(accent);
      painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
      break;
    case StatusMark::Glyph::blockedMark: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(color(ColorRole::tintOrange, false));
      painter.drawEllipse(box);
      painter.setPen(QPen(color(ColorRole::onTint, this), std::max(1.0, size_ / 7.0), Qt::SolidLine, Qt::RoundCap));
      const double x = box.center().x();
      // The line and the point below it form an exclamation mark; the pen's round cap makes the
      // point a round dot as wide as the stroke.
      painter.drawLine(QPointF(x, size_ * 0.25), QPointF(x, size_ * 0.58));
      painter.drawPoint(QPointF(x, size_ * 0.76));
      break;
    }
    case StatusMark::Glyph::errorDot:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color(ColorRole::tintRed, false));
      painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
      break;
  }
}

}  // namespace orvek

#include "moc_StatusGlyph.cpp"

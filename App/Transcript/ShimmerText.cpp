/*
 * Draws one elided line of text and, while a frame clock runs, draws it a second time through a
 * moving gradient pen. Showing the widget or changing its width restarts the clock. A clock frame
 * only decides whether a repaint is due; painting works out the band's place from the clock's
 * elapsed time. The measured size is cached until the text or the appearance changes.
 */
#include "App/Transcript/ShimmerText.h"

#include <QtCore/QEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <cmath>

#include "App/Look/Colors.h"
#include "Platform/Widgets/FrameClock.h"

namespace orvek {

namespace {

constexpr double kSweepSeconds = 1.8;
constexpr double kSweepFrom = -1.25;
constexpr double kSweepTo = 1.75;
// Frames a second of the sweep (see the header).
constexpr double kSweepFramesPerSecond = 30;

}  // namespace

ShimmerText::ShimmerText(std::function<bool()> reduceMotion, QWidget* parent)
    : QWidget(parent), reduceMotion_(std::move(reduceMotion)),
      sweep_(new platform::FrameClock(this, kSweepFramesPerSecond, [this](platform::Duration) { sweepFrame(); })) {
  setObjectName("shimmer-text");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ShimmerText::sweepFrame() {
  // The band covers part of the text while its centre lies within a quarter width of it; one more frame clears it.
  const auto band = bandPosition();
  // Three widths pass in 1.8 s, so the centre enters this range 0.6 s into a cycle and leaves it
  // at 1.5 s.
  const bool shown = band && *band > -0.25 && *band < 1.25;
  if (shown || bandShown_) update();
  bandShown_ = shown;
}

void ShimmerText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  cachedSize_.reset();
  updateGeometry();
  update();
}

QSize ShimmerText::naturalSize() const {
  if (!cachedSize_) {
    ++measures_;
    const QFontMetricsF metrics(font());
    cachedSize_ = QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
                        static_cast<int>(std::ceil(metrics.height())));
  }
  return *cachedSize_;
}

QSize ShimmerText::fittingSize(std::optional<qreal> proposedWidth) const {
  const QSize natural = naturalSize();
  // An infinite or NaN proposal counts as none. A fraction is dropped, so 50.7 gives 50.
  if (proposedWidth && std::isfinite(*proposedWidth) && *proposedWidth < natural.width()) {
    return QSize(static_cast<int>(*proposedWidth), natural.height());
  }
  return natural;
}

QSize ShimmerText::minimumSizeHint() const { return QSize(0, naturalSize().height()); }

bool ShimmerText::isSweeping() const { return sweep_->isRunning(); }

std::optional<qreal> ShimmerText::bandPosition() const {
  if (!isSweeping()) return std::nullopt;
  // At 2.7 s the remainder is 0.9 s, the phase 0.5 and the centre 0.25.
  const double phase = std::fmod(platform::toSeconds(sweep_->elapsed()), kSweepSeconds) / kSweepSeconds;
  return kSweepFrom + (kSweepTo - kSweepFrom) * phase;
}

void ShimmerText::updateSweep() {
  const int w = width();
  // While hidden, the width is not recorded, so the later show still starts the sweep.
  if (!isVisible() || w <= 0 || w == animatedWidth_) return;
  animatedWidth_ = w;
  sweep_->stop();
  bandShown_ = false;
  // Asked again at each restart, not during a running sweep.
  if (reduceMotion_ && reduceMotion_()) {
    update();
    return;
  }
  sweep_->start();
  update();
}

void ShimmerText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateSweep();
}

void ShimmerText::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Forgets the width, or a show at an unchanged width would return early from updateSweep without
  // a restart.
  animatedWidth_ = -1;
  updateSweep();
}

void ShimmerText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
      event->type() == QEvent::StyleChange) {
    cachedSize_.reset();
    updateGeometry();
  }
}

void ShimmerText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
  painter.setPen(color(ColorRole::secondaryText, palette()));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  const auto band = bandPosition();
  if (!band) return;
  const qreal w = width();
  const qreal centre = *band * w;
  QLinearGradient gradient(centre - w / 4, 0, centre + w / 4, 0);
  QColor strong = color(ColorRole::primaryText, palette());
  // Same red, green and blue as the peak, so only the opacity changes along the band. Beyond both
  // ends the gradient pads with this transparent colour.
  QColor clear = strong;
  clear.setAlphaF(0);
  strong.setAlphaF(0.5f);
  gradient.setColorAt(0, clear);
  gradient.setColorAt(0.5, strong);
  gradient.setColorAt(1, clear);
  painter.setPen(QPen(QBrush(gradient), 0));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace orvek

#include "moc_ShimmerText.cpp"

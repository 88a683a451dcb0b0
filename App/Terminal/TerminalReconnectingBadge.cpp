/*
 * Draws a rounded capsule with a busy bar and a caption, and fades the whole widget through one
 * opacity effect. `presented_` holds the state last asked for, and the end of a fade reads it to
 * decide whether to hide the widget. The badge starts hidden and fully transparent, so the first
 * fade-in begins at zero.
 */
#include "App/Terminal/TerminalReconnectingBadge.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "App/Look/Metrics.h"

namespace orvek {
namespace {

// The capsule behind the indicator and the text, in the window colour of a translucent material.
class Capsule : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.92);
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlphaF(0.6);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    // The half-pixel inset keeps the one-pixel outline inside the widget and on pixel centres. At
    // a height of 20 the box is 19 high and the corner radius 9.5, which makes the ends half
    // circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  }
};

}  // namespace

TerminalReconnectingBadge::TerminalReconnectingBadge(QWidget* parent) : QWidget(parent) {
  setObjectName("terminal-reconnecting");
  setAccessibleName(QStringLiteral("Reconnecting\u2026"));
  // Clicks pass through to whatever lies beneath the badge.
  setAttribute(Qt::WA_TransparentForMouseEvents);

  capsule_ = new Capsule(this);
  auto* row = new QHBoxLayout(capsule_);
  row->setContentsMargins(Metrics::medium, Metrics::snug, Metrics::medium, Metrics::snug);
  row->setSpacing(Metrics::snug);
  auto* busy = new QProgressBar(capsule_);
  busy->setObjectName("terminal-reconnecting-progress");
  // An equal minimum and maximum of zero makes Qt show a moving busy bar instead of a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(28, 8);
  row->addWidget(busy, 0, Qt::AlignVCenter);
  auto* text = new QLabel(QStringLiteral("Reconnecting\u2026"), capsule_);
  text->setObjectName("terminal-reconnecting-text");
  QFont caption = text->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  caption.setWeight(QFont::Medium);
  text->setFont(caption);
  row->addWidget(text, 0, Qt::AlignVCenter);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::none, Metrics::medium, Metrics::none, Metrics::none);
  outer->addWidget(capsule_, 0, Qt::AlignHCenter | Qt::AlignTop);

  opacity_ = new QGraphicsOpacityEffect(this);
  opacity_->setOpacity(0);
  setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  fade_->setDuration(kFadeMilliseconds);
  // The signal comes at the end of fades in both directions, so only one that ends with the badge
  // not presented hides it.
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    if (!presented_) hide();
  });
  hide();
}

void TerminalReconnectingBadge::setPresented(bool presented, bool animated) {
  presented_ = presented;
  // A fade still running would go on writing the opacity over the value set below.
  fade_->stop();
  if (presented) show();
  const double target = presented ? 1.0 : 0.0;
  if (!animated) {
    opacity_->setOpacity(target);
    if (!presented) hide();
    return;
  }
  // Starting from the current opacity avoids a jump when the direction changes midway: a fade-out
  // caught at 0.4 rises from 0.4 to 1.
  fade_->setStartValue(opacity_->opacity());
  fade_->setEndValue(target);
  fade_->start();
}

}  // namespace orvek

#include "moc_TerminalReconnectingBadge.cpp"

#include "App/Rich/Cards/RoundedCorners.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "App/Look/Colors.h"
#include "App/Transcript/CardFrame.h"

namespace orvek {

namespace {

// What shows behind `widget`: the nearest ancestor that fills its background, else the window's colour.
QColor colourBehind(const QWidget* widget) {
  for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
    if (w->autoFillBackground() || w->isWindow()) return w->palette().color(w->backgroundRole());
  }
  return widget->palette().color(QPalette::Window);
}

}  // namespace

RoundedCornersOverlay::RoundedCornersOverlay(CardFrame* card, double radius, const char* objectName)
    : QWidget(card), card_(card), radius_(radius) {
  setObjectName(objectName);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  card->installEventFilter(this);
  setGeometry(card->rect());
  raise();
}

void RoundedCornersOverlay::setBorder(bool border) {
  border_ = border;
  raise();
  update();
}

bool RoundedCornersOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == card_) {
    if (event->type() == QEvent::Resize) setGeometry(card_->rect());
    // A web view attached later is a newer child: the layer stays on top of it.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::LayoutRequest) raise();
  }
  return false;
}

void RoundedCornersOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  QPainterPath rounded;
  rounded.addRoundedRect(r, radius_, radius_);
  QPainterPath outside;
  outside.addRect(r);
  p.fillPath(outside.subtracted(rounded), colourBehind(card_));
  if (border_) {
    const double width = 0.5;
    QPainterPath edge;
    edge.addRoundedRect(r.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius_ - width / 2,
                        radius_ - width / 2);
    QColor line = color(ColorRole::separator, this);
    line.setAlphaF(line.alphaF() * 0.5);
    p.setPen(QPen(line, width));
    p.drawPath(edge);
  }
}

}  // namespace orvek

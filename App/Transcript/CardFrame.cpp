/*
 * Paints rounded cards in two passes, the fill and then an outline on top, and sizes a flat button
 * from the layout set on it. The setters store tints and ask for a repaint; colours are worked out
 * inside paintEvent.
 */
#include "App/Transcript/CardFrame.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLayout>

namespace orvek {

QColor CardTint::resolve(const QWidget* widget, double opacity) const {
  QColor c = roleColor ? color(*roleColor, widget) : fixed;
  // Multiplied, not replaced, so a tint's own transparency counts: alpha 0.5 at opacity 0.12 gives
  // 0.06.
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

CardFrame::CardFrame(std::optional<CardTint> fill, double fillOpacity, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), fillOpacity_(fillOpacity), radius_(radius) {}

void CardFrame::setBorder(CardTint tint, double opacity, double width) {
  border_ = tint;
  borderOpacity_ = opacity;
  borderWidth_ = width;
  update();
}

void CardFrame::setFill(std::optional<CardTint> fill, double opacity) {
  fill_ = fill;
  fillOpacity_ = opacity;
  update();
}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (fill_) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(path, fill_->resolve(this, fillOpacity_));
  }
  if (border_ && borderWidth_ > 0) {
    // Drawn inside the edge.
    const double half = borderWidth_ / 2;
    QPainterPath path;
    // A pen straddles its path, so the path moves in by half the width. With width 1 and radius 14
    // the inset is 0.5 and the radius 13.5, which keeps the stroke's outer edge on the fill's
    // edge.
    path.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius_ - half, radius_ - half);
    QPen pen(border_->resolve(this, borderOpacity_), borderWidth_);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.drawPath(path);
  }
}

PlainRowButton::PlainRowButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet("QPushButton { border: none; background: transparent; padding: 0px; text-align: left; }");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// QPushButton measures its own text and icon and ignores child widgets, so the layout's size is
// used once there is one.
QSize PlainRowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }

QSize PlainRowButton::minimumSizeHint() const {
  return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
}

}  // namespace orvek

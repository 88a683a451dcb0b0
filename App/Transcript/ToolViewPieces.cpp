/*
 * Provides the label, the symbol size and the box that tool views share. Colours are kept as roles
 * and resolved against the widget while painting, so RoundedBox stores no QColor.
 */
#include "App/Transcript/ToolViewPieces.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvek {

QLabel* makeToolLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Tool text may contain markup characters; the plain format shows them literally.
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

int symbolPixelSize(const AppFont& font, const QWidget* widget) {
  // Rounds to whole pixels with a floor of 6: 11.5 gives 12, 4.2 gives 6.
  return std::max(6, static_cast<int>(std::lround(font.pointSize(appTextScale(widget)))));
}

RoundedBox::RoundedBox(ColorRole fill, double fillOpacity, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), fillOpacity_(fillOpacity), radius_(radius) {}

void RoundedBox::setBorder(ColorRole role, double opacity, double width) {
  border_ = role;
  borderOpacity_ = opacity;
  borderWidth_ = width;
  update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = color(fill_, this);
  fill.setAlphaF(static_cast<float>(fill.alphaF() * fillOpacity_));
  // A stroke is centred on its path, so insetting by half its width keeps it inside the widget: a
  // width of 2 insets each side by 1.
  const QRectF r = QRectF(rect()).adjusted(borderWidth_ / 2, borderWidth_ / 2, -borderWidth_ / 2, -borderWidth_ / 2);
  QPainterPath path;
  path.addRoundedRect(r, radius_, radius_);
  p.fillPath(path, fill);
  if (border_) {
    QColor line = color(*border_, this);
    line.setAlphaF(static_cast<float>(line.alphaF() * borderOpacity_));
    p.setPen(QPen(line, borderWidth_));
    p.drawPath(path);
  }
}

}  // namespace orvek

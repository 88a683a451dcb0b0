/*
 * Draws and sizes a capsule button with a plus icon and a "vm:" label. sizeHint() and paintEvent()
 * lay out the same row of padding, icon, gap and text from the same constants and fonts, so a
 * change to one has to be made in the other. hitButton() repeats the painted outline's geometry to
 * keep clicks and drawing aligned.
 */
#include "App/HomeFeed/HomeFeedFilterChips.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/HomeFeed/FeedRowPainter.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

constexpr int kChipsPadX = 8;
constexpr int kChipsPadY = 3;
constexpr int kChipsGap = 3;

}  // namespace

HomeFeedFilterSuggestionButton::HomeFeedFilterSuggestionButton(const std::string& vmName, QWidget* parent)
    : QAbstractButton(parent),
      vmName_(vmName),
      symbolFont_(AppFont::caption2().withWeight(AppFont::Weight::semibold).font(1.0)) {
  setObjectName(QString::fromStdString("home-filter-suggest-" + vmName));
  setText(QStringLiteral("vm:") + QString::fromStdString(vmName));
  setFont(AppFont::caption().withWeight(AppFont::Weight::medium).font(1.0));
  setToolTip(plainToolTip(QString::fromStdString("Show only chats on " + vmName)));
  setAccessibleName(toolTip());
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HomeFeedFilterSuggestionButton::sizeHint() const {
  const QFontMetrics text(font());
  const QFontMetrics symbol(symbolFont_);
  const int plus = symbol.height() - 4;
  // With a symbol height of 14 and a text height of 16, plus is 10, the width is the text advance
  // + 29 and the height is 16 + 6 = 22.
  const int width = kChipsPadX + plus + kChipsGap + text.horizontalAdvance(this->text()) + kChipsPadX;
  const int height = std::max(text.height(), plus) + 2 * kChipsPadY;
  return {width, height};
}

bool HomeFeedFilterSuggestionButton::hitButton(const QPoint& pos) const {
  QPainterPath capsule;
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A radius of half the height makes the ends semicircles, so the corners of the widget's
  // rectangle fall outside and do not take clicks.
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  return capsule.contains(QPointF(pos));
}

void HomeFeedFilterSuggestionButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = FeedRowPainter::accent(palette());
  // The outline is stroked inside the border: half the pen width in from the edge.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The pressed tint is painted first, leaving the outline, icon and text on top of it.
  if (isDown()) {
    QColor pressed = accent;
    pressed.setAlphaF(0.12f);
    p.setPen(Qt::NoPen);
    p.setBrush(pressed);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
  QColor outline = accent;
  outline.setAlphaF(0.45f);
  p.setPen(QPen(outline, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);

  const QFontMetricsF symbolMetrics(symbolFont_);
  const double plus = symbolMetrics.height() - 4;
  const double dpr = devicePixelRatioF();
  // The icon is rendered in device pixels to stay sharp on scaled screens: a plus of 10 at a ratio
  // of 1.5 asks for 15 pixels, still drawn 10 units wide.
  QPixmap icon = Icons::pixmap("plus", static_cast<int>(std::ceil(plus * dpr)), accent);
  icon.setDevicePixelRatio(dpr);
  p.drawPixmap(QRectF(kChipsPadX, (height() - plus) / 2, plus, plus), icon, QRectF(icon.rect()));
  p.setFont(font());
  p.setPen(accent);
  const double x = kChipsPadX + plus + kChipsGap;
  // At the hinted width the space left is about the text's advance; the extra pixel gives slack
  // for the fractional plus used here against the whole-number one in sizeHint().
  p.drawText(QRectF(x, 0, width() - x - kChipsPadX + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace orvek

#include "moc_HomeFeedFilterChips.cpp"

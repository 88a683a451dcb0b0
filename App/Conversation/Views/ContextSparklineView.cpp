/*
 * Draws a series of values as a filled curve, either straight onto the widget or into a pixmap
 * that a button label can carry. Both ways go through the static paint(), so they look alike.
 * contextSparklineLabel() turns its input into a text key, looks that up in one process-wide map
 * and renders only on a miss.
 */
#include "App/Conversation/Views/ContextSparklineView.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <map>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"

namespace orvek {

namespace {

constexpr double kRowWidth = 230;
constexpr double kRowHeight = 20;
// The pixmap holds 690 by 60 device pixels for a row of 230 by 20 logical ones, which keeps it
// sharp on dense screens.
constexpr double kRowScale = 3;

// The map is never deleted, so no QPixmap is destroyed during static teardown, after the
// application object has gone.
std::map<std::string, QPixmap>& rowCache() {
  static auto* cache = new std::map<std::string, QPixmap>();
  return *cache;
}

// Seventeen significant digits tell any two doubles apart, so different series give different
// cache keys.
std::string valuesDescription(const ContextSparkline& sparkline) {
  std::string out = "[";
  for (std::size_t i = 0; i < sparkline.values.size(); ++i) {
    if (i > 0) out += ", ";
    out += QString::number(sparkline.values[i], 'g', 17).toStdString();
  }
  return out + "]";
}

}  // namespace

ContextSparklineView::ContextSparklineView(ContextSparkline sparkline, QColor tint, bool strong, QWidget* parent)
    : QWidget(parent), sparkline_(std::move(sparkline)), tint_(tint), strong_(strong) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ContextSparklineView::paint(QPainter& painter, const QRectF& rect, const ContextSparkline& sparkline,
                                 const QColor& tint, bool strong) {
  const auto n = sparkline.values.size();
  if (n < 2) return;
  const double w = rect.width();
  const double h = rect.height();
  // n points leave n - 1 gaps: five values over 230 are 57.5 apart. The check above keeps the
  // divisor from being zero.
  const double step = w / static_cast<double>(n - 1);
  QPainterPath line;
  for (std::size_t i = 0; i < n; ++i) {
    // The curve uses the lower nine tenths of the height. With a height of 20, the value 0 lies at
    // y = 20, 0.5 at 11 and 1 at 2.
    const QPointF p(rect.left() + static_cast<double>(i) * step, rect.top() + h * (1 - 0.9 * sparkline.values[i]));
    if (i == 0) {
      line.moveTo(p);
    } else {
      line.lineTo(p);
    }
  }
  // The fill closes a copy of the path, so the stroke drawn later follows the curve and not the
  // sides and base.
  QPainterPath area = line;
  area.lineTo(rect.left() + w, rect.top() + h);
  area.lineTo(rect.left(), rect.top() + h);
  area.closeSubpath();
  QLinearGradient gradient(QPointF(0, rect.top()), QPointF(0, rect.top() + h));
  QColor upper = tint, lower = tint;
  upper.setAlphaF(strong ? 0.6f : 0.3f);
  lower.setAlphaF(strong ? 0.25f : 0.1f);
  gradient.setColorAt(0, upper);
  gradient.setColorAt(1, lower);
  // The caller goes on to draw an icon and text with this painter, so its state is put back at the
  // end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillPath(area, gradient);
  QColor stroke = tint;
  stroke.setAlphaF(strong ? 1.0f : 0.55f);
  painter.setPen(QPen(stroke, strong ? 1.5 : 1.0));
  painter.drawPath(line);
  painter.restore();
}

void ContextSparklineView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()), sparkline_, tint_, strong_);
}

ContextSparklineLabel contextSparklineLabel(const QString& title, const QString& symbol,
                                            const std::optional<ContextSparkline>& sparkline, bool dark,
                                            const QColor& accent, const QColor& textColor) {
  ContextSparklineLabel label;
  label.accessibleName = title;
  if (!sparkline) {
    label.text = title;
    label.symbol = symbol;
    return label;
  }
  const std::string key = "row|" + title.toStdString() + "|" + symbol.toStdString() + "|" +
                          (dark ? "dark" : "light") + "|" + "230.0" + "|" + valuesDescription(*sparkline);
  auto& cache = rowCache();
  if (auto found = cache.find(key); found != cache.end()) {
    label.text = " ";
    label.row = found->second;
    return label;
  }
  QPixmap row(QSize(static_cast<int>(kRowWidth * kRowScale), static_cast<int>(kRowHeight * kRowScale)));
  row.setDevicePixelRatio(kRowScale);
  row.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is copied into the cache and the label.
    QPainter painter(&row);
    painter.setRenderHint(QPainter::Antialiasing, true);
    ContextSparklineView::paint(painter, QRectF(0, 0, kRowWidth, kRowHeight), *sparkline, accent, false);
    const QPixmap icon = Icons::pixmap(symbol.toStdString(), 14, textColor);
    if (!icon.isNull()) painter.drawPixmap(QPointF(1, (kRowHeight - 14) / 2), icon);
    painter.setFont(AppFont::body().font(1.0));
    painter.setPen(textColor);
    painter.drawText(QRectF(16 + 6 + 2, 0, kRowWidth - 24, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft, title);
  }
  // A pixmap that could not be allocated falls back to the plain title and symbol, and is not
  // cached.
  if (row.isNull()) {
    label.text = title;
    label.symbol = symbol;
    return label;
  }
  // The check comes before the insert: with nine rows held, a tenth empties the map and becomes
  // its single entry.
  if (cache.size() > 8) cache.clear();
  cache.emplace(key, row);
  label.text = " ";
  label.row = row;
  return label;
}

std::size_t contextSparklineCacheSize() { return rowCache().size(); }
void clearContextSparklineCache() { rowCache().clear(); }

}  // namespace orvek

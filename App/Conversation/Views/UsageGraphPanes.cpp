/*
 * Turns one UsageGraphData into stacked charts and turns pointer positions back into call indices.
 * Painting has two layers: the panes go into a cached pixmap, and the selection line is drawn over
 * it on each paint, so moving the selection costs one pixmap copy. Whatever changes the panes'
 * look must therefore mark that pixmap stale, while a selection change just asks for a repaint.
 * pixelX and dataX are inverse mappings shared by drawing and hit testing, which keeps the line
 * under the pointer's nearest call. Changing the shown panes also changes the widget's fixed
 * height.
 */
#include "App/Conversation/Views/UsageGraphPanes.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

#include "App/Conversation/UsageFormat.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"

namespace orvek {

namespace {

// The horizontal range is half a percent wider than 0 to 1 on both sides, so marks at the first
// and last position stay clear of the plot's edges. With a widget 560 wide the plot is 512 wide,
// and x = 0 lands near pixel 50.5 and x = 1 near 557.5.
constexpr double kDomainLow = -0.005;
constexpr double kDomainHigh = 1.005;

QColor paneColor(const UsageColor& c, double opacity = 1.0) {
  // The opacity multiplies the colour's own alpha instead of replacing it.
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.alpha * opacity));
}

// Up to `desired` + 1 round tick values from 0 to top.
std::vector<double> axisTicks(double top, int desired) {
  std::vector<double> ticks;
  // Written as a negated comparison so that NaN is rejected along with zero and negative tops; the
  // logarithm below needs a positive value.
  if (!(top > 0) || desired < 1) return ticks;
  const double rough = top / desired;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  double step = magnitude;
  // Takes the first round step that is not below the rough one, so the ticks are never denser than
  // asked for. For top 100 and desired 3 the rough step is 33.3 and the magnitude 10; 10, 20 and
  // 25 are too small, so the step is 50 and the ticks are 0, 50 and 100.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    step = m * magnitude;
    if (step >= rough) break;
  }
  // The tiny slack keeps a tick that belongs exactly on top when repeated addition has pushed v
  // slightly past it.
  for (double v = 0; v <= top * 1.0000001; v += step) ticks.push_back(v);
  return ticks;
}

}  // namespace

UsageGraphPanes::UsageGraphPanes(QWidget* parent) : QWidget(parent) {
  setObjectName("context-chart");
  // Without tracking, Qt sends move events only while a button is held, and hovering would select
  // nothing.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // All panes are shown by default, so the height is fixed here before any call to setShown.
  relayout();
}

// The selection is kept as it is, even when the new data has fewer calls; paintSelection checks
// the index before using it.
void UsageGraphPanes::setData(const UsageGraphData& data) {
  data_ = data;
  invalidate();
}

void UsageGraphPanes::invalidate() {
  pictureStale_ = true;
  update();
}

void UsageGraphPanes::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Marking the picture is enough here, because Qt paints a visible widget again after a resize.
  pictureStale_ = true;
}

void UsageGraphPanes::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The picture holds colours and fonts that were resolved when it was drawn, so a theme or font
  // change has to discard it.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
      event->type() == QEvent::StyleChange) {
    invalidate();
  }
}

void UsageGraphPanes::setShown(bool context, bool cumulative, bool perCall) {
  showContext_ = context;
  showCumulative_ = cumulative;
  showPerCall_ = perCall;
  relayout();
  invalidate();
}

// Does not call onSelect, so an owner can set the selection from that callback without starting a
// loop. The pane picture stays valid.
void UsageGraphPanes::setSelected(std::optional<std::int64_t> index) {
  if (selected_ == index) return;
  selected_ = index;
  update();
}

// This order is the stacking order from top to bottom; the height and both painting passes rely on
// it.
std::vector<UsageGraphPanes::Pane> UsageGraphPanes::shownPanes() const {
  std::vector<Pane> panes;
  if (showContext_) panes.push_back(Pane::context);
  if (showCumulative_) panes.push_back(Pane::cumulative);
  if (showPerCall_) panes.push_back(Pane::perCall);
  return panes;
}

int UsageGraphPanes::paneHeight(Pane pane) const {
  switch (pane) {
    case Pane::context: return kContextHeight;
    case Pane::cumulative: return kCumulativeHeight;
    case Pane::perCall: return kPerCallHeight;
  }
  return 0;
}

void UsageGraphPanes::relayout() {
  const auto panes = shownPanes();
  int height = 0;
  for (auto pane : panes) height += paneHeight(pane);
  // Spacing goes between panes only: all three give 150 + 120 + 64 + 2 * 6 = 346, a single pane
  // adds none, and no panes give height 0.
  if (panes.size() > 1) height += kSpacing * static_cast<int>(panes.size() - 1);
  setFixedHeight(height);
  updateGeometry();
}

QSize UsageGraphPanes::sizeHint() const { return {560, height()}; }
QSize UsageGraphPanes::minimumSizeHint() const { return {240, height()}; }

double UsageGraphPanes::dataX(double px) const {
  // At least 1, so a widget no wider than the label column does not cause a division by zero.
  // Positions over the labels give values below the domain, which nearestCall resolves to the
  // first call.
  const double width = std::max(1, this->width() - kLeading);
  return kDomainLow + (px - kLeading) / width * (kDomainHigh - kDomainLow);
}

double UsageGraphPanes::pixelX(double x) const {
  const double width = std::max(1, this->width() - kLeading);
  return kLeading + (x - kDomainLow) / (kDomainHigh - kDomainLow) * width;
}

std::optional<std::int64_t> UsageGraphPanes::nearestCall(const std::vector<double>& xs, double x) {
  if (xs.empty()) return std::nullopt;
  if (xs.size() == 1) return 0;
  // Finds the first position not below x and compares it with its left neighbour, so xs must be
  // ascending. For {0, 0.5, 1} and x = 0.25 both distances are 0.25 and the earlier call 0 wins; x
  // = 1.2 runs past the end and is pulled back to call 2.
  auto it = std::lower_bound(xs.begin(), xs.end(), x);
  auto index = static_cast<std::int64_t>(it - xs.begin());
  index = std::min<std::int64_t>(index, static_cast<std::int64_t>(xs.size()) - 1);
  if (index == 0) return 0;
  const double after = std::fabs(xs[static_cast<std::size_t>(index)] - x);
  const double before = std::fabs(x - xs[static_cast<std::size_t>(index - 1)]);
  return before <= after ? index - 1 : index;
}

void UsageGraphPanes::selectAt(double px) {
  auto call = nearestCall(data_.layout.xs, dataX(px));
  if (!call || call == selected_) return;
  // Stored before the callback runs, so a callback that reads the selection or sets the same index
  // finds it already in place.
  selected_ = call;
  update();
  if (onSelect) onSelect(*call);
}

void UsageGraphPanes::mouseMoveEvent(QMouseEvent* event) {
  selectAt(event->position().x());
  QWidget::mouseMoveEvent(event);
}

void UsageGraphPanes::mousePressEvent(QMouseEvent* event) {
  selectAt(event->position().x());
  QWidget::mousePressEvent(event);
}

void UsageGraphPanes::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // The size is compared in device pixels, so moving to a screen with another pixel ratio also
  // redraws the picture instead of scaling the old one.
  if (pictureStale_ || panesPicture_.size() != pixels) {
    panesPicture_ = QPixmap(pixels);
    panesPicture_.setDevicePixelRatio(ratio);
    panesPicture_.fill(Qt::transparent);
    QPainter picture(&panesPicture_);
    picture.setRenderHint(QPainter::Antialiasing, true);
    int top = 0;
    for (auto pane : shownPanes()) {
      const QRect rect(0, top, width(), paneHeight(pane));
      paintPane(picture, pane, rect);
      top += rect.height() + kSpacing;
    }
    pictureStale_ = false;
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, panesPicture_);
  // Must step through the panes exactly as the picture was drawn, or the selection lines would
  // miss their panes.
  int top = 0;
  for (auto pane : shownPanes()) {
    const QRect rect(0, top, width(), paneHeight(pane));
    paintSelection(painter, rect);
    top += rect.height() + kSpacing;
  }
}

void UsageGraphPanes::paintSelection(QPainter& painter, const QRect& rect) const {
  if (!selected_ || *selected_ < 0 || *selected_ >= static_cast<std::int64_t>(data_.layout.xs.size())) return;
  QColor primary = color(ColorRole::primaryText, this);
  primary.setAlphaF(0.55f);
  painter.setPen(QPen(primary, 1));
  const double x = pixelX(data_.layout.xs[static_cast<std::size_t>(*selected_)]);
  painter.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
}

void UsageGraphPanes::paintPane(QPainter& painter, Pane pane, const QRect& rect) const {
  // Smallest top of the vertical scale, a cent or one token, so that empty data does not make py
  // divide by zero.
  const double floor = data_.weighted ? 0.01 : 1.0;
  double yTop = 1;
  QString title;
  bool dollars = false;
  switch (pane) {
    case Pane::context:
      yTop = std::max(1.0, data_.contextMax);
      title = "Context";
      break;
    case Pane::cumulative:
      yTop = std::max(data_.cumulativeMax, floor);
      title = data_.weighted ? "Cumulative cost" : "Cumulative tokens";
      dollars = data_.weighted;
      break;
    case Pane::perCall:
      // The extra 18 % leaves room above the tallest bar for the miss markers: with barsMax 100
      // the scale ends at 118 and the markers sit at 114.46.
      yTop = std::max(1.18 * data_.barsMax, floor);
      title = data_.weighted ? "Per call" : "Per call (tokens)";
      dollars = data_.weighted;
      break;
  }
  const double plotTop = rect.top() + 2;
  const double plotHeight = rect.height() - 4;
  auto py = [&](double y) { return plotTop + plotHeight * (1 - y / yTop); };
  const double scale = appTextScale(this);

  // One painter serves all panes, so the clip, pen, brush and font set here are put back at the
  // end.
  painter.save();
  painter.setClipRect(rect);

  // Grid lines and labels.
  const int desired = pane == Pane::context ? 3 : (paneHeight(pane) > 100 ? 3 : 2);
  const QColor grid = color(ColorRole::separator, this);
  const QColor secondary = color(ColorRole::secondaryText, this);
  painter.setFont(AppFont::caption2().monospacedDigits().font(scale));
  for (double tick : axisTicks(yTop, desired)) {
    const double y = py(tick);
    painter.setPen(QPen(grid, 1));
    painter.drawLine(QPointF(kLeading, y), QPointF(rect.right(), y));
    const std::string text = dollars ? UsageFormat::usdShort(tick)
                                     : UsageFormat::tokens(static_cast<std::int64_t>(std::trunc(tick)));
    painter.setPen(secondary);
    // A label on the pane's edge moves inside it instead of being cut in half.
    const double labelTop = std::clamp(y - 8, static_cast<double>(rect.top()), rect.bottom() + 1.0 - 16);
    // The box ends at pixel 44, four short of the plot. QRect::bottom() is one less than top plus
    // height, hence the 1.0 in the clamp above.
    const QRectF label(kLeading - 44, labelTop, 40, 16);
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(text));
  }

  // Keeps marks out of the label column.
  painter.setClipRect(QRect(kLeading, rect.top(), rect.width() - kLeading, rect.height()));
  // Marks.
  if (pane == Pane::perCall) {
    painter.setPen(Qt::NoPen);
    for (const auto& bar : data_.bars) {
      const QRectF r(QPointF(pixelX(bar.x0), py(bar.y1)), QPointF(pixelX(bar.x1), py(bar.y0)));
      painter.fillRect(r, paneColor(bar.color));
    }
  } else {
    const auto& bands = pane == Pane::context ? data_.context : data_.cumulative;
    // Points of one series form one area; bands arrive grouped by series.
    std::size_t start = 0;
    while (start < bands.size()) {
      std::size_t end = start;
      while (end < bands.size() && bands[end].series == bands[start].series) ++end;
      QPainterPath path;
      path.moveTo(pixelX(bands[start].x), py(bands[start].hi));
      for (std::size_t i = start + 1; i < end; ++i) path.lineTo(pixelX(bands[i].x), py(bands[i].hi));
      // Returns along the lower edge from right to left to close the area; the decrement inside
      // the test lets the unsigned index stop at start without wrapping.
      for (std::size_t i = end; i-- > start;) path.lineTo(pixelX(bands[i].x), py(bands[i].lo));
      path.closeSubpath();
      if (end - start == 1) {
        // A lone point still shows as a thin column.
        const double x = pixelX(bands[start].x);
        painter.fillRect(QRectF(QPointF(x - 1, py(bands[start].hi)), QPointF(x + 1, py(bands[start].lo))),
                         paneColor(bands[start].color));
      } else {
        painter.fillPath(path, paneColor(bands[start].color));
      }
      start = end;
    }
  }

  // Compaction rules.
  for (const auto& rule : data_.compactions) {
    QPen pen(paneColor(rule.color, 0.8), 1);
    // Dash lengths count in pen widths, so this is 3 pixels on and 3 off. The default square cap
    // would lengthen the dashes into the gaps.
    pen.setDashPattern({3, 3});
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const double x = pixelX(rule.x);
    painter.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
  }

  // Cache-miss markers: small dark-red triangles near the top of the per-call pane.
  if (pane == Pane::perCall) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(ColorRole::chartMissMark, false));
    const double y = py(0.97 * 1.18 * data_.barsMax);
    const double half = 3.0 * scale;
    for (double m : data_.misses) {
      const double x = pixelX(m);
      const QPointF triangle[3] = {{x - half, y - half}, {x + half, y - half}, {x, y + half}};
      painter.drawPolygon(triangle, 3);
    }
  }

  // The title, on the window colour at 70 %.
  painter.setClipRect(rect);
  // Drawn last so the title stays readable above the marks.
  const QFont titleFont = AppFont::caption2().withWeight(AppFont::Weight::medium).font(scale);
  painter.setFont(titleFont);
  const QFontMetricsF metrics(titleFont);
  const QRectF titleRect(kLeading, rect.top(), metrics.horizontalAdvance(title) + 8, metrics.height() + 2);
  QColor background = palette().color(QPalette::Window);
  background.setAlphaF(0.7f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(background);
  painter.drawRoundedRect(titleRect, 3, 3);
  painter.setPen(secondary);
  painter.drawText(titleRect, Qt::AlignCenter, title);
  painter.restore();
}

}  // namespace orvek

/*
 * Paints a thread's time cells as rows of bars under a ruler, and wraps that canvas in a scroll
 * area with zoom buttons and a detail block. The view and its canvas share one model: buttons,
 * pinches and Ctrl+wheel change its zoom and then call relayout, which resizes the canvas to the
 * new content width. A tap on the canvas changes the model's selection and calls back into
 * refreshDetail, which rewrites the detail text and repaints. The zoom is first fitted when the
 * view is shown with a real width. Painting is limited to the exposed rectangle, so its cost
 * follows what is visible and not the length of the capture.
 */
#include "App/Diagnostics/TimelineGraphView.h"

#include <QtGui/QMouseEvent>

#include <cmath>
#include <limits>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "App/Diagnostics/DiagnosticsWidgets.h"
#include "App/Diagnostics/FlameGraphView.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"

namespace orvek {

using namespace Diagnostics;

TimelineCanvas::TimelineCanvas(TimelineGraphModel& model, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), model_(model), changed_(std::move(changed)) {
  setObjectName(QStringLiteral("timeline-canvas"));
  setAccessibleName(QStringLiteral("timeline-canvas"));
}

// Fills a cell's colour, pixel and label on first use, so cells that are never painted cost
// nothing. paintEvent must have sized looks_ to the cells before this indexes it.
const TimelineCanvas::Look& TimelineCanvas::look(std::size_t cell) {
  Look& look = looks_[cell];
  if (!look.made) {
    const auto& frame = model_.cells()[cell].frame;
    look.color = korrinColor(frame).toRgb();  // painted as RGB: converted once
    // The pixel is written straight into band_, whose format is premultiplied.
    look.pixel = qPremultiply(look.color.rgba());
    look.label = qs(frame.symbol);
    look.made = true;
  }
  return look;
}

void TimelineCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const double w = width();
  const QRect exposed = event->rect();
  const double ruler = model_.rulerHeight();
  const double rowHeight = model_.rowHeight();
  const double duration = model_.duration();
  // The times under the exposed columns, a point either side.
  const double t0 = duration > 0 && w > 0 ? (exposed.left() - 1) / w * duration : 0;
  // QRect::right() is the last column inside the rectangle, so its far edge is at + 1 and a point
  // beyond that at + 2.
  const double t1 = duration > 0 && w > 0 ? (exposed.right() + 2) / w * duration : 0;
  QColor gray = color(ColorRole::secondaryText, this);
  if (duration > 0 && exposed.top() < ruler) {
    QColor band = gray;
    band.setAlphaF(0.06f);
    painter.fillRect(QRectF(exposed.left(), 0, exposed.width(), ruler), band);
    QColor tick = gray;
    tick.setAlphaF(0.35f);
    static const QFont font = AppFont::points(9).monospaced().font(1.0);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    painter.setRenderHint(QPainter::Antialiasing);
    // A label reaches about 80 points right of its tick.
    for (const auto& t : model_.ticks(w, t0 - 80 / std::max(1.0, w) * duration, t1)) {
      const double x = model_.x(t.t, w);
      painter.setPen(QPen(tick, 0.5));
      painter.drawLine(QPointF(x, 0), QPointF(x, ruler));
      painter.setPen(gray);
      painter.drawText(QPointF(x + 3, ruler / 2 + (metrics.ascent() - metrics.descent()) / 2), qs(t.label));
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
  }
  QColor rows = gray;
  rows.setAlphaF(0.10f);
  painter.fillRect(QRectF(exposed.left(), ruler, exposed.width(), model_.rowCount() * rowHeight).intersected(exposed),
                   rows);
  const auto& cells = model_.cells();
  // A fresh set of empty looks on the first paint; later paints reuse the filled ones.
  if (looks_.size() != cells.size()) looks_.assign(cells.size(), Look{});
  static const BarLabels labels(AppFont::points(10).monospaced().font(1.0));
  const QColor ink = color(ColorRole::inkOnTint, false, 0.85);
  const auto* selected = model_.selected();
  const QColor white = color(ColorRole::onTint, this);
  // An exposed area that starts in the ruler gives a negative row, which is raised to 0. If
  // nothing but the ruler is exposed, lastRow is below 0 and the row loop does not run: with a
  // ruler of 18 and rows of 22, a bottom of 10 gives -1.
  const auto firstRow = static_cast<std::int64_t>(std::max(0.0, std::floor((exposed.top() - ruler) / rowHeight)));
  const auto lastRow = std::min<std::int64_t>(model_.rowCount() - 1,
                                              static_cast<std::int64_t>(std::floor((exposed.bottom() - ruler) / rowHeight)));
  // The bars are pixels of one band image per row (a fill or a rounded path per bar would cost more than all the
  // rest at once): the wide ones a point apart with their corners cut, the way a 2-point rounding shows at this size;
  // then their labels; the selected bar last, over them.
  labelled_.clear();
  const double scale = duration > 0 ? w / duration : 0;
  const std::optional<std::size_t> selectedIndex = model_.selectedIndex();
  const int bandLeft = exposed.left();
  const int bandWidth = exposed.width();
  // One point less than the row, so a line of the row background separates neighbouring rows.
  const int bandHeight = std::max(1, static_cast<int>(rowHeight) - 1);
  // The image is kept between rows and paints while its size fits; each row that uses it
  // overwrites all of its lines, so no old pixels remain.
  if (band_.width() != bandWidth || band_.height() != bandHeight) {
    band_ = QImage(bandWidth, bandHeight, QImage::Format_ARGB32_Premultiplied);
  }
  // Each row is composed as two lines of pixels: middle_ for the body of the bars, and edge_ for
  // the top and bottom lines, where the corners are missing.
  middle_.resize(static_cast<std::size_t>(bandWidth));
  edge_.resize(static_cast<std::size_t>(bandWidth));
  // Takes canvas columns [from, to), clips them to the exposed ones and shifts them to positions
  // in the line. Bars that begin or end outside the exposed area need no other check.
  auto span = [&](std::vector<QRgb>& line, int from, int to, QRgb pixel) {
    from = std::max(from, bandLeft);
    to = std::min(to, bandLeft + bandWidth);
    if (from < to) std::fill(line.begin() + (from - bandLeft), line.begin() + (to - bandLeft), pixel);
  };
  for (std::int64_t row = firstRow; row <= lastRow; ++row) {
    const auto& r = model_.row(row);
    const double top = ruler + static_cast<double>(row) * rowHeight;
    std::fill(middle_.begin(), middle_.end(), QRgb(0));
    std::fill(edge_.begin(), edge_.end(), QRgb(0));
    bool banded = false;
    // Starts at a value no column has, so the first cell of a row is not taken for a repeat.
    int lastColumn = std::numeric_limits<int>::min();
    auto [k, end] = model_.rowRange(row, t0, t1);
    while (k < end) {
      const std::size_t i = r.cells[k];
      const double x = r.starts[k] * scale;
      // At least half a point, so a cell of no length still shows.
      const double bw = std::max(0.5, r.ends[k] * scale - x);
      const double drawn = std::max(0.5, bw - 0.5);
      const int column = static_cast<int>(std::floor(x));
      if (bw < 1 && scale > 0 && column == lastColumn) {
        // A cell narrower than a point on a column this row already painted adds nothing visible: the scan goes on
        // at the first cell starting in the next column.
        const double next = (column + 1) / scale;
        // At 100 points per second a cell starting at 1.234 s lies in column 123, and the scan
        // moves on to the first start at 1.24 s or later. Searching from k + 1 guarantees progress
        // even if rounding puts that time at or before the current start. This keeps a row with
        // thousands of tiny cells to a few steps per column.
        k = static_cast<std::size_t>(std::lower_bound(r.starts.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                                      r.starts.begin() + static_cast<std::ptrdiff_t>(end), next) -
                                     r.starts.begin());
        continue;
      }
      lastColumn = column;
      ++k;
      // The selected bar is left out of the band and painted after the labels, in its own colour.
      if (i == selectedIndex) continue;
      const QRgb pixel = look(i).pixel;
      banded = true;
      if (drawn >= 8) {
        // Rounding both ends and giving up the last column leaves a gap between touching bars. A
        // bar from 10.2 to 30.6 fills columns 10 to 29; its neighbour starts at 31, so column 30
        // stays clear. The edge line covers 11 to 28, which cuts the corners.
        const int from = static_cast<int>(std::lround(x));
        const int to = static_cast<int>(std::lround(x + bw)) - 1;
        span(middle_, from, to, pixel);
        span(edge_, from + 1, to - 1, pixel);
        // Labels wait until the bands are down, because they are drawn with the painter and not
        // into the image.
        if (bw > 36) labelled_.push_back({QRectF(x, top, drawn, rowHeight - 1), i});
      } else {
        // A narrow bar fills each column it touches at full height, since cut corners would leave
        // little of it.
        const int to = std::max(column + 1, static_cast<int>(std::ceil(x + drawn)));
        span(middle_, column, to, pixel);
        span(edge_, column, to, pixel);
      }
    }
    // A row with no bar in the exposed stretch, or just the selected one, keeps its plain
    // background.
    if (!banded) continue;
    for (int y = 0; y < bandHeight; ++y) {
      // With two lines or fewer there is no body between the edges, so the corners stay uncut.
      const auto& line = (y == 0 || y == bandHeight - 1) && bandHeight > 2 ? edge_ : middle_;
      // The format holds 32 bits per pixel, so a scan line can be written as QRgb values. Columns
      // left at 0 are transparent and let the row background through.
      std::copy(line.begin(), line.end(), reinterpret_cast<QRgb*>(band_.scanLine(y)));
    }
    painter.drawImage(QPointF(bandLeft, top), band_);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(labels.font());
  painter.setPen(ink);
  for (const auto& bar : labelled_) labels.draw(painter, bar.rect, look(bar.cell).label);
  // The selected bar is placed from its own times, not from the scan, which may have jumped over
  // it as too narrow.
  if (selectedIndex && selected && selected->depth >= firstRow && selected->depth <= lastRow) {
    const double x = duration > 0 ? selected->start * scale : 0;
    const double bw = duration > 0 ? std::max(0.5, selected->end * scale - x) : 0.5;
    const QRectF rect(x, ruler + static_cast<double>(selected->depth) * rowHeight, std::max(0.5, bw - 0.5),
                      rowHeight - 1);
    // The row is exposed, but the bar may still be scrolled out to the left or right.
    if (rect.right() >= exposed.left() && rect.left() <= exposed.right() + 1) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(white);
      if (rect.width() >= 8) {
        painter.drawRoundedRect(rect, 2, 2);
      } else {
        painter.fillRect(rect, white);
      }
      if (bw > 36) {
        painter.setPen(ink);
        labels.draw(painter, rect, look(*selectedIndex).label);
      }
    }
  }
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The canvas's own width is also what paintEvent scales by, so a tap lands on the bar drawn
  // under it.
  model_.tap(event->position().x(), event->position().y(), width());
  // Called after a miss too, because that clears the selection and the detail has to follow.
  changed_();
}

// The unnamed third parameter has no effect here. The labels are made before the canvas, and
// refreshDetail and relayout come last because they use the widgets built above them.
TimelineGraphView::TimelineGraphView(std::vector<KorrinKit::KorrinTimeCell> cells, double duration, double,
                                     QWidget* parent)
    : QWidget(parent), model_(std::move(cells), duration) {
  setObjectName(QStringLiteral("timeline-graph"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);
  auto* header = new QWidget(this);
  QHBoxLayout* headerRow = makeGraphHeader(header);
  QPushButton* zoomIn = makeGraphButton("plus.magnifyingglass", tr("Zoom In"), QStringLiteral("timeline-zoom-in"), header);
  QPushButton* zoomOut =
      makeGraphButton("minus.magnifyingglass", tr("Zoom Out"), QStringLiteral("timeline-zoom-out"), header);
  headerRow->addWidget(zoomIn);
  headerRow->addWidget(zoomOut);
  headerRow->addStretch(1);
  headerRow->addWidget(makeLabel(QStringLiteral("Time order \u00b7 idle time shows as empty gaps"), AppFont::caption2(),
                                 ColorRole::secondaryText, header));
  column->addWidget(header);
  column->addWidget(makeDivider(this));
  auto* detail = new QWidget(this);
  auto* detailColumn = new QVBoxLayout(detail);
  detailColumn->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::snug);
  detailColumn->setSpacing(Metrics::tight);
  symbol_ = makeLabel({}, mono(AppFont::caption()), std::nullopt, detail);
  symbol_->setObjectName(QStringLiteral("timeline-detail-symbol"));
  symbol_->setWordWrap(true);
  times_ = makeLabel({}, AppFont::caption2(), ColorRole::secondaryText, detail);
  times_->setObjectName(QStringLiteral("timeline-detail-times"));
  detailColumn->addWidget(symbol_);
  detailColumn->addWidget(times_);
  column->addWidget(detail);
  column->addWidget(makeDivider(this));

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("timeline-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  canvas_ = new TimelineCanvas(model_, [this] { refreshDetail(); }, scroll_);
  // The scroll area takes ownership of the canvas. It does not resize its widget by default, so
  // relayout sets the size.
  scroll_->setWidget(canvas_);
  // The filter sees the viewport's events before the scroll area acts on them, so a Ctrl+wheel can
  // zoom instead of scrolling.
  scroll_->viewport()->installEventFilter(this);
  scroll_->viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  column->addWidget(scroll_, 1);
  if (model_.cells().empty()) {
    // Lies over the canvas as a child of the viewport and belongs to no layout, so its geometry is
    // set by hand in relayout and on each viewport resize.
    idle_ = new QWidget(scroll_->viewport());
    idle_->setObjectName(QStringLiteral("timeline-idle"));
    idle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* idleColumn = new QVBoxLayout(idle_);
    idleColumn->setSpacing(Metrics::snug);
    auto* moon = new QLabel(idle_);
    moon->setPixmap(Icons::pixmap("moon.zzz", 22, color(ColorRole::secondaryText, this)));
    moon->setAlignment(Qt::AlignCenter);
    idleColumn->addStretch(1);
    idleColumn->addWidget(moon);
    QLabel* text = makeLabel(tr("Thread was idle the whole capture"), AppFont::caption(), ColorRole::secondaryText, idle_);
    text->setAlignment(Qt::AlignCenter);
    idleColumn->addWidget(text);
    idleColumn->addStretch(1);
  }

  connect(zoomIn, &QPushButton::clicked, this, [this] {
    model_.zoomIn();
    relayout();
  });
  connect(zoomOut, &QPushButton::clicked, this, [this] {
    model_.zoomOut();
    relayout();
  });
  refreshDetail();
  // Not fitted yet, so the content width is simply the viewport's; showEvent fits the zoom later.
  relayout();
}

// Must follow each change of the zoom or the viewport, since the canvas size is derived from both.
// Rounding up keeps a fractional last point from being cut off.
void TimelineGraphView::relayout() {
  const double area = scroll_->viewport()->width();
  canvas_->resize(static_cast<int>(std::ceil(model_.contentWidth(area))), static_cast<int>(std::ceil(model_.canvasHeight())));
  if (idle_) idle_->setGeometry(scroll_->viewport()->rect());
  canvas_->update();
}

void TimelineGraphView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Fitting waits for a real width: the model fits just once, and a width of 0 would fix the zoom
  // at its minimum.
  if (model_.pixelsPerSecond() == 0 && scroll_->viewport()->width() > 0) model_.fit(scroll_->viewport()->width());
  relayout();
}

void TimelineGraphView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize while hidden does not fit, since that width may not be the final one. Once fitted, a
  // resize keeps the zoom and changes the canvas size alone.
  if (isVisible() && model_.pixelsPerSecond() == 0) model_.fit(scroll_->viewport()->width());
  relayout();
}

bool TimelineGraphView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport()) {
    if (event->type() == QEvent::NativeGesture) {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      if (gesture->gestureType() == Qt::ZoomNativeGesture) {
        // Qt reports each step's change; the model scales from the zoom at the pinch's start.
        wheelMagnification_ *= 1.0 + gesture->value();
        // Two steps of 0.1 multiply to 1.1 and then 1.21, so a pinch begun at 80 points per second
        // goes to 88 and then 96.8.
        model_.pinchChanged(wheelMagnification_);
        relayout();
        return true;
      }
      if (gesture->gestureType() == Qt::EndNativeGesture) {
        // Both halves of the pinch end together: the product accumulated here and the base zoom
        // held by the model.
        wheelMagnification_ = 1;
        model_.pinchEnded();
        return true;
      }
    }
    if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      // A wheel without Ctrl is passed on and scrolls as usual.
      if (wheel->modifiers() & Qt::ControlModifier) {
        // Each Ctrl+wheel notch is a short pinch of its own.
        const double steps = wheel->angleDelta().y() / 120.0;
        // One notch is 120 units and zooms by 1.25; a notch back gives 0.8, and a finer wheel's 60
        // units about 1.12.
        model_.pinchChanged(std::pow(1.25, steps));
        // Ending at once makes the next notch start from the zoom just reached.
        model_.pinchEnded();
        relayout();
        return true;
      }
    }
    // The overlay just follows along; the event still goes on to the scroll area.
    if (event->type() == QEvent::Resize && idle_) idle_->setGeometry(scroll_->viewport()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

// Runs once at construction, to show the hint, and again after each left-button tap.
void TimelineGraphView::refreshDetail() {
  const auto* cell = model_.selected();
  if (!cell) {
    symbol_->setText(tr("Tap a frame for details"));
    times_->setVisible(false);
  } else {
    symbol_->setText(qs(cell->frame.symbol));
    QString text = qs(TimelineGraphModel::timesText(*cell)) + QStringLiteral("   ") +
                   qs(TimelineGraphModel::lengthText(*cell));
    // A frame without an image name gets no trailing separator.
    if (!cell->frame.image.empty()) text += QStringLiteral("   ") + qs(cell->frame.image);
    times_->setText(text);
    times_->setVisible(true);
  }
  // Repaints the whole canvas, because the previously selected bar must return to its own colour
  // as well.
  canvas_->update();
}

}  // namespace orvek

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
#include "App/Look/Icons.h"

namespace orvek {

using namespace Diagnostics;

TimelineCanvas::TimelineCanvas(TimelineGraphModel& model, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), model_(model), changed_(std::move(changed)) {
  setObjectName(QStringLiteral("timeline-canvas"));
  setAccessibleName(QStringLiteral("timeline-canvas"));
}

void TimelineCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width();
  const QRect exposed = event->rect();
  const double ruler = model_.rulerHeight();
  const double rowHeight = model_.rowHeight();
  QColor gray = color(ColorRole::secondaryText, this);
  if (model_.duration() > 0) {
    QColor band = gray;
    band.setAlphaF(0.06f);
    painter.fillRect(QRectF(0, 0, w, ruler), band);
    QColor tick = gray;
    tick.setAlphaF(0.35f);
    static const QFont font = AppFont::points(9).monospaced().font(1.0);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    for (const auto& t : model_.ticks(w)) {
      const double x = model_.x(t.t, w);
      if (x < exposed.left() - 80 || x > exposed.right() + 1) continue;
      painter.setPen(QPen(tick, 0.5));
      painter.drawLine(QPointF(x, 0), QPointF(x, ruler));
      painter.setPen(gray);
      painter.drawText(QPointF(x + 3, ruler / 2 + (metrics.ascent() - metrics.descent()) / 2), qs(t.label));
    }
  }
  QColor rows = gray;
  rows.setAlphaF(0.10f);
  painter.fillRect(QRectF(0, ruler, w, model_.rowCount() * rowHeight), rows);
  static const QFont label = AppFont::points(10).monospaced().font(1.0);
  painter.setFont(label);
  QColor ink(0, 0, 0);
  ink.setAlphaF(0.85f);
  const auto* selected = model_.selected();
  const QColor white(Qt::white);
  // Cells narrower than a point that fall on a column their row already painted add nothing visible.
  std::vector<int> lastColumn(static_cast<std::size_t>(model_.rowCount()), std::numeric_limits<int>::min());
  const auto& cells = model_.cells();
  if (colors_.size() != cells.size()) {
    colors_.clear();
    colors_.reserve(cells.size());
    for (const auto& cell : cells) colors_.push_back(korrinColor(cell.frame));
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    double x = 0, bw = 0.5;
    if (model_.duration() > 0) {
      x = model_.x(cell.start, w);
      bw = std::max(0.5, model_.x(cell.end, w) - x);
    }
    const QRectF rect(x, ruler + static_cast<double>(cell.depth) * rowHeight, std::max(0.5, bw - 0.5), rowHeight - 1);
    if (rect.right() < exposed.left() || rect.left() > exposed.right() + 1 || rect.bottom() < exposed.top() ||
        rect.top() > exposed.bottom() + 1) {
      continue;
    }
    const bool isSelected = selected && selected->id == cell.id;
    const QColor& fill = isSelected ? white : colors_[i];
    if (rect.width() < 8) {
      // Narrow bars: a plain fill (a 2-point rounding barely shows and costs a path each).
      const auto row = static_cast<std::size_t>(std::max<std::int64_t>(0, cell.depth));
      const int column = static_cast<int>(std::floor(x));
      if (bw < 1 && !isSelected && row < lastColumn.size()) {
        if (lastColumn[row] == column) continue;
        lastColumn[row] = column;
      }
      painter.fillRect(rect, fill);
      continue;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, 2, 2);
    if (bw > 36) {
      painter.setPen(ink);
      painter.drawText(rect.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       qs(cell.frame.symbol));
    }
  }
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  model_.tap(event->position().x(), event->position().y(), width());
  changed_();
}

TimelineGraphView::TimelineGraphView(std::vector<KorrinKit::KorrinTimeCell> cells, double duration, double,
                                     QWidget* parent)
    : QWidget(parent), model_(std::move(cells), duration) {
  setObjectName(QStringLiteral("timeline-graph"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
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
  detailColumn->setContentsMargins(12, 6, 12, 6);
  detailColumn->setSpacing(2);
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
  scroll_->setWidget(canvas_);
  scroll_->viewport()->installEventFilter(this);
  scroll_->viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  column->addWidget(scroll_, 1);
  if (model_.cells().empty()) {
    idle_ = new QWidget(scroll_->viewport());
    idle_->setObjectName(QStringLiteral("timeline-idle"));
    idle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* idleColumn = new QVBoxLayout(idle_);
    idleColumn->setSpacing(6);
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
  relayout();
}

void TimelineGraphView::relayout() {
  const double area = scroll_->viewport()->width();
  canvas_->resize(static_cast<int>(std::ceil(model_.contentWidth(area))), static_cast<int>(std::ceil(model_.canvasHeight())));
  if (idle_) idle_->setGeometry(scroll_->viewport()->rect());
  canvas_->update();
}

void TimelineGraphView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (model_.pixelsPerSecond() == 0 && scroll_->viewport()->width() > 0) model_.fit(scroll_->viewport()->width());
  relayout();
}

void TimelineGraphView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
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
        model_.pinchChanged(wheelMagnification_);
        relayout();
        return true;
      }
      if (gesture->gestureType() == Qt::EndNativeGesture) {
        wheelMagnification_ = 1;
        model_.pinchEnded();
        return true;
      }
    }
    if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (wheel->modifiers() & Qt::ControlModifier) {
        // Each Ctrl+wheel notch is a short pinch of its own.
        const double steps = wheel->angleDelta().y() / 120.0;
        model_.pinchChanged(std::pow(1.25, steps));
        model_.pinchEnded();
        relayout();
        return true;
      }
    }
    if (event->type() == QEvent::Resize && idle_) idle_->setGeometry(scroll_->viewport()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

void TimelineGraphView::refreshDetail() {
  const auto* cell = model_.selected();
  if (!cell) {
    symbol_->setText(tr("Tap a frame for details"));
    times_->setVisible(false);
  } else {
    symbol_->setText(qs(cell->frame.symbol));
    QString text = qs(TimelineGraphModel::timesText(*cell)) + QStringLiteral("   ") +
                   qs(TimelineGraphModel::lengthText(*cell));
    if (!cell->frame.image.empty()) text += QStringLiteral("   ") + qs(cell->frame.image);
    times_->setText(text);
    times_->setVisible(true);
  }
  canvas_->update();
}

}  // namespace orvek

/*
 * Two widgets share one model: the view owns it and the canvas works on it by reference. A click
 * on the canvas, a button or a breadcrumb changes the model and then runs refresh(), which
 * rebuilds the texts and breadcrumbs, resizes the canvas and repaints it. Painting asks the model
 * for the bars in the exposed rows and keeps each node's colours and label for later paints.
 */
#include "App/Diagnostics/FlameGraphView.h"

#include <QtGui/QMouseEvent>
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
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"

namespace orvek {

using namespace Diagnostics;

QColor korrinColor(const KorrinKit::KorrinFrame& frame) {
  const auto c = KorrinKit::KorrinColors::color(frame);
  // QColor::fromHsvF yields an invalid colour for a hue outside 0 to 1, hence the clamp.
  return QColor::fromHsvF(static_cast<float>(std::clamp(c.hue, 0.0, 1.0)), static_cast<float>(c.saturation),
                          static_cast<float>(c.brightness), static_cast<float>(c.opacity));
}


// The model is kept by reference and must outlive the canvas's use of it; `changed` is called
// without a check, so it must not be empty.
FlameCanvas::FlameCanvas(FlameGraphModel& model, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), model_(model), changed_(std::move(changed)) {
  setObjectName(QStringLiteral("flame-canvas"));
  setAccessibleName(QStringLiteral("flame-canvas"));
  // Bars leave gaps between them and an empty row below, so Qt still has to fill the background
  // before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  relayout();
}

QSize FlameCanvas::sizeHint() const { return {width(), static_cast<int>(model_.canvasHeight())}; }

// The height depends on the focused subtree, so this must run after a change of focus. Rounding up
// keeps a fractional last row inside the widget.
void FlameCanvas::relayout() { setFixedHeight(static_cast<int>(std::ceil(model_.canvasHeight()))); }

// The returned reference outlasts later insertions, because an unordered_map does not move its
// elements when it grows. paintEvent depends on this: it stores pointers to styles while still
// adding new ones.
const FlameCanvas::Style& FlameCanvas::style(const KorrinKit::FlameNode& node) {
  auto found = styles_.find(&node);
  if (found != styles_.end()) return found->second;
  Style style;
  if (node.frame) {
    style.framed = true;
    style.fill = korrinColor(*node.frame).toRgb();  // painted as RGB: converted once
    // White reads on the darker fills; the light yellows and greens take near-black text instead.
    const double luminance = 0.299 * style.fill.redF() + 0.587 * style.fill.greenF() + 0.114 * style.fill.blueF();
    // Pure yellow has a luminance of 0.299 + 0.587 = 0.886 and takes the dark ink; pure blue has
    // 0.114 and takes onTint.
    style.ink = luminance > 0.62 ? color(ColorRole::inkOnTint, false, 217 / 255.0) : color(ColorRole::onTint, false);
    style.label = QString::fromStdString(node.frame->symbol);
  }
  // A node without a frame is stored with the default style; its framed = false makes the painting
  // use gray.
  return styles_.emplace(&node, std::move(style)).first->second;
}

void FlameCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const double w = width();
  const QRect exposed = event->rect();
  const double rowHeight = model_.rowHeight();
  // Static, so the font is measured once, at the first paint, and shared by all canvases.
  static const BarLabels labels(AppFont::points(10).monospaced().font(1.0));
  const QColor gray = color(ColorRole::secondaryText, this).toRgb();
  // Narrow bars as plain fills at once; the rounded ones with their labels after, antialiased.
  wide_.clear();
  // QRect::bottom() is the last row of pixels inside the rectangle, so 1 is added for the
  // exclusive bound that visitBars takes. The model filters by row only; bars left or right of the
  // exposed area are dropped in the callback.
  model_.visitBars(w, exposed.top(), exposed.bottom() + 1, [&](const FlameGraphModel::Bar& bar) {
    // The 1 taken off leaves a gap to the next bar and row. A bar 1.2 wide would shrink to 0.2, so
    // it is drawn at 0.5.
    const QRectF rect(bar.x, bar.depth * rowHeight, std::max(0.5, bar.width - 1), rowHeight - 1);
    if (rect.right() < exposed.left() || rect.left() > exposed.right()) return;
    const Style& look = style(*bar.node);
    // These fills happen while antialiasing is still off; it is switched on only once the wide
    // bars are drawn.
    if (rect.width() < 8) {
      painter.fillRect(rect, bar.node->frame ? look.fill : gray);
      return;
    }
    // A label needs a bar wider than 36: less the gap of 1 and the inset of 4 at both ends, that
    // leaves more than 27 for text.
    wide_.push_back({rect, &look, bar.width > 36 && bar.node->frame});
  });
  if (wide_.empty()) return;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const auto& bar : wide_) {
    painter.setBrush(bar.style->framed ? bar.style->fill : gray);
    painter.drawRoundedRect(bar.rect, 2, 2);
  }
  // BarLabels::draw expects its own font in the painter. The text has its own pass because the
  // rectangles are drawn with no pen, while the labels need one in their ink.
  painter.setFont(labels.font());
  for (const auto& bar : wide_) {
    if (!bar.labelled) continue;
    painter.setPen(bar.style->ink);
    labels.draw(painter, bar.rect, bar.style->label);
  }
}

void FlameCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The width passed is the one the bars were painted with, so the hit test matches the picture.
  // changed_ runs even when the tap hits nothing.
  model_.tap(event->position().x(), event->position().y(), width());
  changed_();
}

FlameGraphView::FlameGraphView(std::shared_ptr<const KorrinKit::FlameNode> root, QWidget* parent)
    : QWidget(parent), model_(std::move(root)) {
  setObjectName(QStringLiteral("flame-graph"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);

  auto* header = new QWidget(this);
  QHBoxLayout* headerRow = makeGraphHeader(header);
  zoomOut_ = makeGraphButton("minus.magnifyingglass", tr("Zoom Out"), QStringLiteral("flame-zoom-out"), header);
  top_ = makeGraphButton("arrow.up.to.line", tr("Top"), QStringLiteral("flame-zoom-top"), header);
  hint_ = makeLabel({}, AppFont::caption2(), ColorRole::secondaryText, header);
  hint_->setObjectName(QStringLiteral("flame-hint"));
  headerRow->addWidget(zoomOut_);
  headerRow->addWidget(top_);
  headerRow->addStretch(1);
  headerRow->addWidget(hint_);
  column->addWidget(header);
  column->addWidget(makeDivider(this));

  auto* crumbScroll = new QScrollArea(this);
  crumbScroll->setObjectName(QStringLiteral("flame-breadcrumbs"));
  crumbScroll->setFrameShape(QFrame::NoFrame);
  crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbScroll->setWidgetResizable(true);
  crumbs_ = new QWidget(crumbScroll);
  crumbRow_ = new QHBoxLayout(crumbs_);
  crumbRow_->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::snug);
  crumbRow_->setSpacing(Metrics::small);
  crumbScroll->setWidget(crumbs_);
  crumbScroll->setFixedHeight(crumbs_->sizeHint().height() + 12);
  column->addWidget(crumbScroll);
  column->addWidget(makeDivider(this));

  auto* info = new QWidget(this);
  auto* infoColumn = new QVBoxLayout(info);
  infoColumn->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::snug);
  infoColumn->setSpacing(Metrics::tight);
  name_ = makeLabel({}, mono(AppFont::caption()), std::nullopt, info);
  name_->setObjectName(QStringLiteral("flame-info-name"));
  name_->setWordWrap(true);
  // Room for two lines of a wrapped name, so a long symbol cannot push the graph down further.
  name_->setMaximumHeight(name_->fontMetrics().lineSpacing() * 2 + 2);
  numbers_ = makeLabel({}, AppFont::caption2(), ColorRole::secondaryText, info);
  numbers_->setObjectName(QStringLiteral("flame-info-numbers"));
  infoColumn->addWidget(name_);
  infoColumn->addWidget(numbers_);
  column->addWidget(info);
  column->addWidget(makeDivider(this));

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("flame-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  auto* holder = new QWidget(scroll_);
  auto* holderColumn = new QVBoxLayout(holder);
  holderColumn->setContentsMargins(Metrics::noMargins);
  // The canvas is handed model_ itself, so taps and the view's buttons act on the same focus and
  // path.
  canvas_ = new FlameCanvas(model_, [this] { refresh(); }, holder);
  holderColumn->addWidget(canvas_);
  // The stretch takes the spare height and keeps a graph shorter than the viewport at its top.
  holderColumn->addStretch(1);
  scroll_->setWidget(holder);
  column->addWidget(scroll_, 1);

  connect(zoomOut_, &QPushButton::clicked, this, [this] {
    model_.zoomOut();
    refresh();
  });
  connect(top_, &QPushButton::clicked, this, [this] {
    model_.backToTop();
    refresh();
  });
  // Must come last: it uses the labels, the breadcrumb row and the canvas created above, and gives
  // them their first contents.
  refresh();
}

void FlameGraphView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Bar widths are shares of the canvas width, so a new width moves bars everywhere. The height
  // does not depend on it and needs no relayout.
  canvas_->update();
}

// Brings everything shown in line with the model; whoever changes the focus must call it
// afterwards.
void FlameGraphView::refresh() {
  zoomOut_->setEnabled(model_.canZoomOut());
  top_->setVisible(model_.canZoomOut());
  hint_->setText(qs(model_.hint()));
  clearLayout(crumbRow_);
  const auto& path = model_.path();
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      auto* chevron = new QLabel(crumbs_);
      chevron->setPixmap(Icons::pixmap("chevron.right", 10, color(ColorRole::secondaryText, this)));
      crumbRow_->addWidget(chevron);
    }
    auto* crumb = new QPushButton(qs(path[i]->name()), crumbs_);
    crumb->setObjectName(QStringLiteral("flame-breadcrumb-%1").arg(i));
    crumb->setFlat(true);
    crumb->setCursor(Qt::PointingHandCursor);
    setAppFont(crumb, mono(AppFont::caption()));
    setTextRole(crumb, i + 1 == path.size() ? ColorRole::primaryText : ColorRole::accent);
    // The index is captured by value and fits the path this row was built from. A click on crumb 1
    // of 4 leaves the first two.
    connect(crumb, &QPushButton::clicked, this, [this, i] {
      model_.jumpTo(i);
      refresh();
    });
    crumbRow_->addWidget(crumb);
  }
  // clearLayout removed the stretch along with the crumbs, so it is added again to keep them on
  // the left.
  crumbRow_->addStretch(1);
  const auto& shown = model_.focus();
  name_->setText(qs(shown.name()));
  QString numbers = qs(model_.shareText(shown)) + QStringLiteral("   ") + qs(model_.samplesText(shown));
  if (!shown.imageName().empty()) numbers += QStringLiteral("   ") + qs(shown.imageName());
  numbers_->setText(numbers);
  // The new focus may have a different depth, so the height is set first. The explicit update is
  // still needed, since an unchanged height causes no repaint.
  canvas_->relayout();
  canvas_->update();
}

}  // namespace orvek

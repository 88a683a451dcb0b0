/*
 * Painting and pointer input share one vertical axis, the model's estimated layout for the list's
 * font size and its viewport width less rowInset. Bars are scaled from that axis to the strip, the
 * viewport box is mapped onto it through the reported row frames, and a press or drag runs the
 * scaling backwards to find a row to scroll to. The list's scroll bar then changes value, which
 * requests the repaint that moves the box.
 */
#include "App/DiffViewer/MinimapStrip.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QScrollBar>

#include <algorithm>

#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/MinimapModel.h"
#include "App/Look/Colors.h"

namespace orvek {

namespace {

QColor barColor(MinimapKind kind, bool dark) {
  switch (kind) {
    case MinimapKind::addition: return color(ColorRole::diffAdded, dark, dark ? 230 / 255.0 : 210 / 255.0);
    case MinimapKind::deletion: return color(ColorRole::diffDeleted, dark, dark ? 230 / 255.0 : 210 / 255.0);
    case MinimapKind::modified: return color(ColorRole::diffChanged, dark, dark ? 230 / 255.0 : 210 / 255.0);
    case MinimapKind::separator: return color(ColorRole::neutralGray, dark, 90 / 255.0);
    case MinimapKind::context: break;
  }
  return Qt::transparent;
}

}  // namespace

MinimapStrip::MinimapStrip(MinimapModel& model, DiffRowList& rows, QWidget* parent)
    : QWidget(parent), model_(model), rows_(rows) {
  setObjectName("tolver-diff-minimap");
  setFixedWidth(hitWidth + 2);
  setCursor(Qt::PointingHandCursor);
  connect(rows_.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
}

// With a strip 400 high and an estimated total of 8000 the scale is 0.05, so offsets 2000 and 2600
// give a box at 100, 30 high. Near the end, 7900 to 8000 would be 5 high; it is raised to 8 and
// its top pulled back from 395 to 392 to stay inside the strip.
std::optional<std::pair<double, double>> MinimapStrip::viewportBox() const {
  const auto metrics = const_cast<MinimapModel&>(model_).metrics(rows_.fontSize(), rows_.viewport()->width() - rowInset);
  const double total = metrics.offsets.back();
  if (total <= 0) return std::nullopt;
  const double top = rows_.verticalScrollBar()->value();
  const double bottom = std::max(top, top + rows_.viewport()->height());
  const auto y1 = model_.minimapOffset(top, metrics);
  const auto y2 = model_.minimapOffset(bottom, metrics);
  if (!y1 || !y2) return std::nullopt;
  const double h = std::max(height(), 1);
  const double scale = h / total;
  const double boxHeight = std::max(scale * (*y2 - *y1), 8.0);
  return std::make_pair(std::min(h - boxHeight, scale * *y1), boxHeight);
}

void MinimapStrip::jump(double y) {
  const auto metrics = model_.metrics(rows_.fontSize(), rows_.viewport()->width() - rowInset);
  const double total = metrics.offsets.back();
  if (total <= 0 || rows_.viewport()->height() <= 0) return;
  // Clamping lets a drag that leaves the strip keep pointing at the first or last row.
  const double f = std::clamp(y / std::max(height(), 1), 0.0, 1.0);
  const std::size_t i = metrics.rowIndex(f * total);
  // rowIndex answers 0 even when there are no rows, so the index is checked before it is used.
  if (i >= model_.rowIDs.peek().size()) return;
  rows_.scrollToRow(i, 0.5);
}

void MinimapStrip::paintEvent(QPaintEvent*) {
  // Content that fits the viewport, with one pixel of tolerance, gets no track at all: 601 in a
  // viewport of 600 paints nothing.
  if (model_.rows.peek().empty() || rows_.contentHeight() <= rows_.viewport()->height() + 1) return;
  QPainter p(this);
  const bool dark = color(ColorRole::primaryText, this).lightnessF() > 0.5;
  const QRectF strip(width() - 2 - stripWidth, 0, stripWidth, height());
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color(ColorRole::contrastWash, dark, dark ? 15 / 255.0 : 13 / 255.0));
  p.drawRoundedRect(strip, 3, 3);
  const auto metrics = model_.metrics(rows_.fontSize(), rows_.viewport()->width() - rowInset);
  const double total = metrics.offsets.back();
  const auto& rows = model_.rows.peek();
  if (total > 0) {
    // The last offset is the file's height, so a run ending at rows.size() still has an end to
    // read; the clamp keeps other indexes inside the offsets too.
    const auto clamp = [&](std::size_t k) { return std::min(k, metrics.offsets.size() - 1); };
    std::size_t s = 0;
    while (s < rows.size()) {
      std::size_t e = s + 1;
      while (e < rows.size() && rows[e].kind == rows[s].kind) ++e;
      if (rows[s].kind != MinimapKind::context) {
        const double y = height() * metrics.offsets[clamp(s)] / total;
        // At least one pixel, or a single changed row of a long file would vanish: 16 of 32000 on
        // a strip 400 high is 0.2.
        const double h = std::max(height() * (metrics.offsets[clamp(e)] - metrics.offsets[clamp(s)]) / total, 1.0);
        p.fillRect(QRectF(strip.left(), y, stripWidth, h), barColor(rows[s].kind, dark));
      }
      s = e;
    }
  }
  if (const auto box = viewportBox()) {
    p.setBrush(color(ColorRole::contrastWash, dark, dark ? 46 / 255.0 : 31 / 255.0));
    p.setPen(QPen(color(ColorRole::contrastWash, dark, dark ? 89 / 255.0 : 64 / 255.0), 0.5));
    p.drawRoundedRect(QRectF(strip.left(), box->first, stripWidth, box->second), 2, 2);
  }
}

void MinimapStrip::mousePressEvent(QMouseEvent* event) { jump(event->position().y()); }

void MinimapStrip::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) jump(event->position().y());
}

}  // namespace orvek

#include "moc_MinimapStrip.cpp"

#include "App/Transcript/MarkdownTableView.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include "App/Transcript/SelectableTextFragment.h"
#include "App/Transcript/SelectableTextView.h"
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/VerticalScrollRouter.h"
#include "Platform/Widgets/WidgetDisposal.h"

namespace orvek {

double measureMarkdownTableCell(std::string_view text, bool header) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Without a GUI application there are no fonts: estimate from the character count.
    return 7.5 * static_cast<double>(s.size());
  }
  static const QFont headerFont = AppFont::points(14, AppFont::Weight::semibold).font(1.0);
  static const QFont bodyFont = AppFont::points(14, AppFont::Weight::regular).font(1.0);
  return QFontMetricsF(header ? headerFont : bodyFont).horizontalAdvance(s);
}

namespace {

// The grid with its rounded border.
class TableGrid : public QWidget {
 public:
  static constexpr int kCornerRadius = 6;
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor stroke = color(ColorRole::primaryText, palette());
    stroke.setAlphaF(0.3F);
    p.setPen(QPen(stroke, 0.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
  }
};

RoleFill* divider(QWidget* parent, double opacity) {
  auto* line = new RoleFill(ColorRole::opaqueSeparator, opacity, parent);
  line->setObjectName("markdown-table-divider");
  line->setFixedHeight(1);
  return line;
}

}  // namespace

MarkdownTableView::MarkdownTableView(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows,
                                     std::string parentKey, std::int64_t blockIndex, InlineText inlineText,
                                     std::function<void()> onCacheMiss, MarkdownCaches& caches, double textScale,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName("markdown-table");
  const MarkdownBlock table = MarkdownBlock::table(headers, rows);
  columnCount_ = markdownTableColumnCount(table);
  const std::string layoutKey =
      makeCountedKey(parentKey, ":t", blockIndex, static_cast<std::int64_t>(markdownTableCharacterTotal(table)));
  if (!readWidths(layoutKey, caches, textScale, widths_) && onCacheMiss) onCacheMiss();

  grid_ = new TableGrid();
  grid_->setObjectName("markdown-table-grid");
  column_ = new QVBoxLayout(grid_);
  column_->setContentsMargins(Metrics::snug, Metrics::snug, Metrics::snug, Metrics::snug);
  column_->setSpacing(Metrics::none);

  const std::size_t rowCount = rows.size();
  addRow(headers, 0, rowCount == 0, blockIndex, inlineText, {});
  for (std::size_t r = 0; r < rowCount; ++r) {
    addRow(rows[r], static_cast<std::int64_t>(r) + 1, r + 1 == rowCount, blockIndex, inlineText, {});
  }

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("markdown-table-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->setWidget(grid_);
  VerticalScrollRouter::install(scroll_);
  scroll_->viewport()->installEventFilter(this);
  grid_->adjustSize();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->addWidget(scroll_);
  updateHeight();
}

bool MarkdownTableView::readWidths(const std::string& layoutKey, MarkdownCaches& caches, double textScale,
                                   std::vector<double>& widths) const {
  std::vector<double> cached;
  const auto found = caches.tableLayout.store.value(layoutKey);
  const bool hit = found && *found;
  if (hit) cached = **found;
  widths.clear();
  for (std::size_t c = 0; c < columnCount_; ++c) {
    widths.push_back((c < cached.size() ? cached[c] : MarkdownTableLayoutCache::kMinWidth) * textScale);
  }
  return hit;
}

void MarkdownTableView::outOfSight(QWidget* widget) {
  // Below the grid as it is shown, and with its updates held until it is placed: shown and placed, it marks nothing
  // of what the window shows as spoilt (which would keep the transcript from moving what it painted when it follows
  // the grown text), and paints once placed.
  widget->move(0, grid_->height());
  widget->setUpdatesEnabled(false);
}

void MarkdownTableView::addRow(const std::vector<std::string>& cellsOfRow, std::int64_t rowID, bool lastRow,
                               std::int64_t blockIndex, const InlineText& inlineText,
                               const std::function<void(QWidget*)>& made) {
  const bool header = rowID == 0;
  // A divider below the header row, and one between each two body rows.
  const auto addDivider = [&](double opacity) {
    RoleFill* line = divider(grid_, opacity);
    column_->addWidget(line);
    if (made) {
      outOfSight(line);
      made(line);
      quiet_.push_back(line);
    }
  };
  if (rowID >= 2) addDivider(0.4);
  auto* line = new QHBoxLayout();
  line->setSpacing(Metrics::regular);
  line->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::small);
  std::vector<SelectableTextView*> labels;
  for (std::size_t c = 0; c < columnCount_; ++c) {
    const std::string text = c < cellsOfRow.size() ? cellsOfRow[c] : std::string();
    const bool lastCell = c + 1 == columnCount_;
    const QString joiner = !lastCell ? QStringLiteral("\t") : lastRow ? QStringLiteral("\n\n") : QStringLiteral("\n");
    const std::int64_t id = blockIndex * 1000000 + rowID * 1000 + static_cast<std::int64_t>(c) + 1;
    SelectableTextView* label = inlineText(text, id, joiner);
    label->setParent(grid_);
    label->setObjectName(header ? "markdown-table-header-cell" : "markdown-table-cell");
    label->setWordWrap(true);
    label->setFixedWidth(static_cast<int>(std::ceil(widths_[c])));
    setAppFont(label, AppFont::points(14, header ? AppFont::Weight::semibold : AppFont::Weight::regular));
    line->addWidget(label, 0, Qt::AlignTop);
    labels.push_back(label);
  }
  line->addStretch(1);
  column_->addLayout(line);
  if (made) {
    for (SelectableTextView* label : labels) {
      outOfSight(label);
      made(label);
      quiet_.push_back(label);
    }
  }
  cells_.push_back(std::move(labels));
  if (header) addDivider(1.0);
}

bool MarkdownTableView::regrow(const MarkdownBlock& table, std::size_t keptRows, const std::string& parentKey,
                               std::int64_t blockIndex, const InlineText& inlineText, MarkdownCaches& caches,
                               double textScale, const std::function<void(QWidget*)>& made) {
  // The header row is always kept.
  if (cells_.empty() || columnCount_ == 0 || keptRows + 1 > cells_.size() || keptRows > table.rows.size() ||
      markdownTableColumnCount(table) != columnCount_) {
    return false;
  }
  const std::string layoutKey =
      makeCountedKey(parentKey, ":t", blockIndex, static_cast<std::int64_t>(markdownTableCharacterTotal(table)));
  std::vector<double> widths;
  if (!readWidths(layoutKey, caches, textScale, widths) || widths != widths_) return false;

  // The rows from the first drawn anew go, with the dividers above them: row r stands at 2 × r in the grid's column
  // (the header at 0), the header's divider at 1, and the divider above row r past the first at 2 × r - 1. All below
  // the last kept row (what the rows that go covered), and the grid's rounded border where it turned under the rows
  // (with the pixel its smoothing reached above), is painted again.
  const int from = keptRows == 0 ? 2 : 2 * static_cast<int>(keptRows) + 1;
  const int keptBottom = column_->itemAt(from - 1)->geometry().bottom() + 1;
  const int repaintFrom = std::min(keptBottom, grid_->height() - TableGrid::kCornerRadius - 2);
  grid_->update(QRect(0, repaintFrom, grid_->width(), grid_->height() - repaintFrom));
  while (column_->count() > from) {
    QLayoutItem* item = column_->takeAt(column_->count() - 1);
    if (QLayout* cells = item->layout()) {
      while (QLayoutItem* cell = cells->takeAt(0)) {
        if (QWidget* gone = cell->widget()) {
          gone->setUpdatesEnabled(false);
          platform::discardLater(gone);
        }
        delete cell;
      }
    } else {
      item->widget()->setUpdatesEnabled(false);
      platform::discardLater(item->widget());
    }
    delete item;
  }
  cells_.resize(keptRows + 1);
  const std::size_t rowCount = table.rows.size();
  // The last kept row's last cell is followed by what follows a row: a line feed, or two where it now ends the table.
  const QString joiner = keptRows < rowCount ? QStringLiteral("\n") : QStringLiteral("\n\n");
  SelectableTextView* lastKept = cells_.back().back();
  if (auto fragment = SelectableTextFragment::of(lastKept); fragment && fragment->joiner != joiner) {
    fragment->joiner = joiner;
    SelectableTextFragment::attach(lastKept, *fragment);
  }
  // The grid is laid out once its new rows are all in, at its new height: a row shown into it would lay it out at
  // once, at the height it had, and move the kept rows (painting them again) before the next put them back.
  column_->setEnabled(false);
  for (std::size_t r = keptRows; r < rowCount; ++r) {
    addRow(table.rows[r], static_cast<std::int64_t>(r) + 1, r + 1 == rowCount, blockIndex, inlineText, made);
  }
  column_->setEnabled(true);
  updateHeight();
  column_->activate();
  for (QWidget* placed : std::exchange(quiet_, {})) placed->setUpdatesEnabled(true);
  return true;
}

bool MarkdownTableView::scrollsSideways() const { return grid_->width() > scroll_->viewport()->width(); }

void MarkdownTableView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateHeight();
}

bool MarkdownTableView::eventFilter(QObject* watched, QEvent* event) {
  // The space the grid has is its scroll area's viewport, which its layout sizes after the table's own resize: the
  // grid takes the width it stretches to once the viewport has it (a taller viewport leaves the grid as it is).
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize &&
      static_cast<QResizeEvent*>(event)->oldSize().width() != scroll_->viewport()->width()) {
    updateHeight();
  }
  return QWidget::eventFilter(watched, event);
}

void MarkdownTableView::updateHeight() {
  // The grid keeps its natural width; a narrower table stretches to the message width.
  const QSize natural = grid_->sizeHint();
  const int width = std::max(natural.width(), scroll_->viewport()->width());
  grid_->resize(width, grid_->heightForWidth(width) > 0 ? grid_->heightForWidth(width) : natural.height());
  setFixedHeight(grid_->height());
  scroll_->setMaximumWidth(QWIDGETSIZE_MAX);
}

}  // namespace orvek

#include "moc_MarkdownTableView.cpp"

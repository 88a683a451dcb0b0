#include "App/Transcript/MarkdownTableView.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include "App/Transcript/SelectableTextView.h"
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/VerticalScrollRouter.h"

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
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor stroke = color(ColorRole::primaryText, palette());
    stroke.setAlphaF(0.3F);
    p.setPen(QPen(stroke, 0.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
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
  std::vector<double> cached;
  if (auto widths = caches.tableLayout.store.value(layoutKey); widths && *widths) {
    cached = **widths;
  } else {
    if (onCacheMiss) onCacheMiss();
  }
  widths_.clear();
  for (std::size_t c = 0; c < columnCount_; ++c) {
    widths_.push_back((c < cached.size() ? cached[c] : MarkdownTableLayoutCache::kMinWidth) * textScale);
  }

  grid_ = new TableGrid();
  grid_->setObjectName("markdown-table-grid");
  auto* column = new QVBoxLayout(grid_);
  column->setContentsMargins(Metrics::snug, Metrics::snug, Metrics::snug, Metrics::snug);
  column->setSpacing(Metrics::none);

  const std::size_t rowCount = rows.size();
  auto addRow = [&](const std::vector<std::string>& cellsOfRow, bool header, std::int64_t rowID, bool lastRow) {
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
    column->addLayout(line);
    cells_.push_back(std::move(labels));
  };
  addRow(headers, true, 0, rowCount == 0);
  column->addWidget(divider(grid_, 1.0));
  for (std::size_t r = 0; r < rowCount; ++r) {
    addRow(rows[r], false, static_cast<std::int64_t>(r) + 1, r + 1 == rowCount);
    if (r + 1 < rowCount) column->addWidget(divider(grid_, 0.4));
  }

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("markdown-table-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->setWidget(grid_);
  VerticalScrollRouter::install(scroll_);
  grid_->adjustSize();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->addWidget(scroll_);
  updateHeight();
}

bool MarkdownTableView::scrollsSideways() const { return grid_->width() > scroll_->viewport()->width(); }

void MarkdownTableView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateHeight();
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

#include "App/DiffViewer/DiffRowList.h"

#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/DiffViewer/StyledLineText.h"
#include "App/Look/Colors.h"

namespace orvek {

using TolverDiffs::ParsedLine;

namespace {

constexpr int kBar = 3;
constexpr int kTextPad = 8;
constexpr int kEditorHeight = 132;

const StyledLine* sideOf(const AnnotatedRow& row, int column) {
  if (const auto* line = row.line()) return column == 0 ? line : nullptr;
  if (const auto* pair = row.pair()) {
    const auto& side = column == 0 ? pair->left : pair->right;
    return side ? &*side : nullptr;
  }
  return nullptr;
}

QString plainText(const StyledLine& line) {
  std::string text;
  for (const auto& token : line.tokens) text += token.text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return QString::fromStdString(text);
}

double leftFraction(SplitShare share) {
  switch (share) {
    case SplitShare::oldEmpty: return 0.1;
    case SplitShare::newEmpty: return 0.9;
    case SplitShare::even: break;
  }
  return 0.5;
}

std::optional<std::int64_t> numberOf(const StyledLine& line) {
  return line.newLineNumber ? line.newLineNumber : line.oldLineNumber;
}

}  // namespace

std::string selectedRowText(const AnnotatedRows& rows, TolverDiffLayout layout, RowTextPosition from, RowTextPosition to) {
  if (to < from) std::swap(from, to);
  if (from == to) return {};
  const int columns = layout == TolverDiffLayout::split ? 2 : 1;
  std::string out;
  bool first = true;
  for (std::size_t r = from.row; r <= to.row && r < rows.size(); ++r) {
    for (int c = 0; c < columns; ++c) {
      const RowTextPosition start{r, 0, c};
      if (RowTextPosition{r, INT32_MAX, c} < from || to < start) continue;
      const auto* line = sideOf(rows[r], c);
      if (!line) continue;
      const QString text = plainText(*line);
      const int a = (r == from.row && c == from.column) ? std::clamp(from.offset, 0, static_cast<int>(text.size())) : 0;
      const int b = (r == to.row && c == to.column) ? std::clamp(to.offset, 0, static_cast<int>(text.size()))
                                                    : static_cast<int>(text.size());
      if (!first) out += "\n";
      first = false;
      if (b > a) out += text.mid(a, b - a).toStdString();
    }
  }
  return out;
}

DiffRowList::DiffRowList(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("tolver-diff-rows");
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(false);
  setFontSize(12);
}

DiffRowList::~DiffRowList() = default;

void DiffRowList::setContent(DiffRowListContent content) {
  const bool sameRows = content.rows == content_.rows;
  content_ = std::move(content);
  if (!sameRows) {
    reported_.clear();
    anchor_.reset();
    focus_.reset();
    closeEditor();
  }
  relayout();
}

void DiffRowList::setFontSize(double points) {
  fontSize_ = points;
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(points);
  viewport()->setFont(font);
  const QFontMetrics metrics(font);
  lineHeight_ = std::max(1, metrics.height() + 2);
  charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
  relayout();
}

std::vector<std::string> DiffRowList::notesOf(std::size_t row) const {
  std::vector<std::string> notes;
  if (!content_.rows || row >= content_.rows->size()) return notes;
  const auto& r = (*content_.rows)[row];
  const StyledLine* line = r.line();
  if (const auto* pair = r.pair()) line = pair->right ? &*pair->right : (pair->left ? &*pair->left : nullptr);
  if (line) {
    if (const auto n = numberOf(*line)) {
      if (const auto it = content_.highlightsByLine.find(*n); it != content_.highlightsByLine.end()) {
        for (const auto& h : it->second) notes.push_back("\u2605 " + h);
      }
    }
  }
  if (const auto it = content_.draftsByRow.find(row); it != content_.draftsByRow.end()) {
    for (const auto& d : it->second) notes.push_back("\u270E " + d.text);
  }
  return notes;
}

void DiffRowList::relayout() {
  tops_.assign(1, 0);
  if (content_.rows) {
    tops_.reserve(content_.rows->size() + 1);
    for (std::size_t i = 0; i < content_.rows->size(); ++i) {
      int h = lineHeight_ * (1 + static_cast<int>(notesOf(i).size()));
      if (editorRow_ == i) h += kEditorHeight;
      tops_.push_back(tops_.back() + h);
    }
  }
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(lineHeight_);
  verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
  placeEditor();
  viewport()->update();
}

int DiffRowList::rowTop(std::size_t row) const { return row < tops_.size() ? tops_[row] : contentHeight(); }
int DiffRowList::rowHeight(std::size_t row) const {
  return row + 1 < tops_.size() ? tops_[row + 1] - tops_[row] : 0;
}
int DiffRowList::contentHeight() const { return tops_.empty() ? 0 : tops_.back(); }

std::optional<std::size_t> DiffRowList::rowAt(int viewportY) const {
  const int y = viewportY + verticalScrollBar()->value();
  if (tops_.size() < 2 || y < 0 || y >= contentHeight()) return std::nullopt;
  const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
  return static_cast<std::size_t>(it - tops_.begin() - 1);
}

int DiffRowList::columnWidth(int column) const {
  const int w = viewport()->width();
  if (content_.layout != TolverDiffLayout::split) return w;
  const int usable = std::max(w - 1, 0);
  const int left = static_cast<int>(std::lround(usable * leftFraction(content_.share)));
  return column == 0 ? left : usable - left;
}

int DiffRowList::columnX(int column) const { return column == 0 ? 0 : columnWidth(0) + 1; }

int DiffRowList::gutterWidth() const {
  if (content_.layout != TolverDiffLayout::split) return 0;
  return static_cast<int>(std::max(content_.digits, 2) * fontSize_ * 0.62 + 8) + 4;
}

std::optional<RowTextPosition> DiffRowList::positionAt(const QPoint& p) const {
  const auto row = rowAt(p.y());
  if (!row || !content_.rows) return std::nullopt;
  const int column = content_.layout == TolverDiffLayout::split && p.x() >= columnX(1) ? 1 : 0;
  const auto* line = sideOf((*content_.rows)[*row], column);
  const int textX = columnX(column) + gutterWidth() + kBar + kTextPad;
  const int length = line ? static_cast<int>(plainText(*line).size()) : 0;
  const int offset = std::clamp((p.x() - textX + charWidth_ / 2) / charWidth_, 0, length);
  return RowTextPosition{*row, offset, column};
}

void DiffRowList::select(RowTextPosition anchor, RowTextPosition focus) {
  anchor_ = anchor;
  focus_ = focus;
  viewport()->update();
}

void DiffRowList::selectAll() {
  if (!content_.rows || content_.rows->empty()) return;
  const int lastColumn = content_.layout == TolverDiffLayout::split ? 1 : 0;
  select({0, 0, 0}, {content_.rows->size() - 1, INT32_MAX, lastColumn});
}

bool DiffRowList::hasSelection() const { return anchor_ && focus_ && *anchor_ != *focus_; }

std::string DiffRowList::selectedText() const {
  if (!hasSelection() || !content_.rows) return {};
  return selectedRowText(*content_.rows, content_.layout, *anchor_, *focus_);
}

void DiffRowList::copySelection() const {
  if (!hasSelection()) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(selectedText()));
}

DiffCommentTarget DiffRowList::targetFor(std::size_t row) const {
  std::optional<DiffLineRange> lines;
  std::string snippet;
  if (content_.rows && row < content_.rows->size()) {
    const auto& r = (*content_.rows)[row];
    const StyledLine* line = r.line();
    if (const auto* pair = r.pair()) line = pair->right ? &*pair->right : (pair->left ? &*pair->left : nullptr);
    if (line) {
      if (const auto n = numberOf(*line)) lines = DiffLineRange{*n, *n};
      snippet = plainText(*line).toStdString();
    }
  }
  if (hasSelection()) {
    const std::string selected = selectedText();
    if (!selected.empty()) snippet = selected;
  }
  if (content_.commentTarget) return content_.commentTarget(lines, snippet);
  return DiffCommentTarget::file(content_.path, lines, snippet, std::nullopt);
}

void DiffRowList::beginComment(std::size_t row) {
  if (!content_.rows || row >= content_.rows->size()) return;
  if (!editorBox_) {
    editorBox_ = new QWidget(viewport());
    editorBox_->setObjectName("diff-inline-comment");
    auto* layout = new QVBoxLayout(editorBox_);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(4);
    editor_ = new QPlainTextEdit(editorBox_);
    editor_->setObjectName("diff-inline-comment-field");
    editor_->setPlaceholderText(tr("Write a comment…"));
    editor_->setTabChangesFocus(true);
    layout->addWidget(editor_, 1);
    editorError_ = new QLabel(editorBox_);
    editorError_->setObjectName("diff-inline-comment-error");
    editorError_->setTextFormat(Qt::PlainText);
    editorError_->setWordWrap(true);
    setTextRole(editorError_, ColorRole::error);
    editorError_->hide();
    layout->addWidget(editorError_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), editorBox_);
    cancel->setObjectName("diff-inline-comment-cancel");
    auto* add = new QPushButton(tr("Comment"), editorBox_);
    add->setObjectName("diff-inline-comment-submit");
    add->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { closeEditor(); });
    connect(add, &QPushButton::clicked, this, [this] { submitComment(); });
  }
  editorRow_ = row;
  editor_->clear();
  editorError_->hide();
  relayout();
  editorBox_->show();
  editor_->setFocus();
}

void DiffRowList::submitComment() {
  if (!editor_ || !editorRow_) return;
  const std::string text = editor_->toPlainText().toStdString();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  const bool kept = onAddComment ? onAddComment(targetFor(*editorRow_), text) : false;
  if (!kept) {
    // Nothing is dropped: the comment stays in its editor until the draft can take it.
    editorError_->setText(tr("The draft is being sent right now. Your comment is still here; add it again in a moment."));
    editorError_->show();
    return;
  }
  closeEditor();
}

void DiffRowList::closeEditor() {
  if (!editorRow_) return;
  editorRow_.reset();
  if (editorBox_) editorBox_->hide();
  relayout();
}

void DiffRowList::placeEditor() {
  if (!editorBox_ || !editorRow_) return;
  const std::size_t row = *editorRow_;
  const int top = rowTop(row) + rowHeight(row) - kEditorHeight - verticalScrollBar()->value();
  // The editor exists on screen only while its row does.
  const bool visible = top + kEditorHeight > 0 && top < viewport()->height();
  editorBox_->setGeometry(0, top, viewport()->width(), kEditorHeight);
  editorBox_->setVisible(visible);
}

void DiffRowList::paintEvent(QPaintEvent*) {
  painted_.clear();
  QPainter p(viewport());
  const QColor text = color(ColorRole::primaryText, this);
  dark_ = text.lightnessF() > 0.5;
  const QColor tertiary = color(ColorRole::tertiaryText, this);
  const QColor secondary = color(ColorRole::secondaryText, this);
  QColor selectionFill = color(ColorRole::accent, this);
  selectionFill.setAlphaF(0.3f);
  QColor filler = text;
  filler.setAlphaF(dark_ ? 0.04f : 0.03f);
  QColor divider = text;
  divider.setAlphaF(0.12f);
  p.fillRect(viewport()->rect(), color(ColorRole::groupedBackground, this).lighter(dark_ ? 100 : 105));
  if (!content_.rows || content_.rows->empty()) return;
  const QFont base = viewport()->font();
  QFont bold = base;
  bold.setBold(true);
  QFont italic = base;
  italic.setItalic(true);
  const int ascent = QFontMetrics(base).ascent() + 1;
  const int scroll = verticalScrollBar()->value();
  const auto first = rowAt(0);
  if (!first) return;
  const bool split = content_.layout == TolverDiffLayout::split;
  std::optional<RowTextPosition> selFrom, selTo;
  if (hasSelection()) {
    selFrom = std::min(*anchor_, *focus_);
    selTo = std::max(*anchor_, *focus_);
  }

  const auto drawLine = [&](const StyledLine* line, int x, int width, int y, std::size_t row, int column) {
    const int gutter = gutterWidth();
    if (split) {
      p.setFont(base);
      p.setPen(tertiary);
      const int number = static_cast<int>(line ? (column == 0 ? line->oldLineNumber : line->newLineNumber).value_or(0) : 0);
      if (number > 0) {
        p.drawText(QRect(x, y, gutter - 4, lineHeight_), Qt::AlignRight | Qt::AlignVCenter, QString::number(number));
      }
    }
    const int lx = x + gutter;
    if (!line) {
      p.fillRect(QRect(lx, y, width - gutter, lineHeight_), filler);
      return;
    }
    p.fillRect(QRect(lx, y, width - gutter, lineHeight_), lineBackground(line->kind, dark_));
    p.fillRect(QRect(lx, y, kBar, lineHeight_), markerColor(line->kind, dark_));
    const auto styled = styledLineText(*line, dark_);
    const int tx = lx + kBar + kTextPad;
    p.save();
    p.setClipRect(QRect(lx, y, width - gutter, lineHeight_));
    for (const auto& span : styled.emphasis) {
      const QRect r(tx + span.start * charWidth_, y + 1, span.length * charWidth_, lineHeight_ - 2);
      p.fillRect(r, emphasisBackground(line->kind, dark_));
      p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), emphasisUnderline(line->kind, dark_));
    }
    if (selFrom) {
      const RowTextPosition lo{row, 0, column};
      const RowTextPosition hi{row, INT32_MAX, column};
      if (!(hi < *selFrom) && !(*selTo < lo)) {
        const int a = (selFrom->row == row && selFrom->column == column) ? selFrom->offset : 0;
        const int b = (selTo->row == row && selTo->column == column) ? std::min<int>(selTo->offset, static_cast<int>(styled.text.size()))
                                                                     : static_cast<int>(styled.text.size());
        if (b > a) p.fillRect(QRect(tx + a * charWidth_, y, (b - a) * charWidth_, lineHeight_), selectionFill);
      }
    }
    for (const auto& run : styled.runs) {
      p.setFont(run.bold ? bold : run.italic ? italic : base);
      p.setPen(run.foreground ? *run.foreground : text);
      p.drawText(QPoint(tx + run.start * charWidth_, y + ascent), styled.text.mid(run.start, run.length));
    }
    p.restore();
  };

  for (std::size_t i = *first; i < content_.rows->size(); ++i) {
    const int y = tops_[i] - scroll;
    if (y >= viewport()->height()) break;
    painted_.push_back(i);
    const auto& row = (*content_.rows)[i];
    if (const auto* sep = row.separator()) {
      p.fillRect(QRect(0, y, viewport()->width(), lineHeight_), color(ColorRole::secondaryBackground, this));
      p.setFont(base);
      p.setPen(secondary);
      const QString label = sep->folded == 1 ? tr("\u22EF 1 unchanged line") : tr("\u22EF %1 unchanged lines").arg(sep->folded);
      p.drawText(QRect(12, y, viewport()->width() - 24, lineHeight_), Qt::AlignLeft | Qt::AlignVCenter, label);
    } else if (const auto* line = row.line()) {
      drawLine(line, 0, viewport()->width(), y, i, 0);
    } else if (const auto* pair = row.pair()) {
      const int lw = columnWidth(0);
      if (content_.share == SplitShare::oldEmpty) {
        p.fillRect(QRect(0, y, lw, lineHeight_), filler);
      } else {
        drawLine(pair->left ? &*pair->left : nullptr, 0, lw, y, i, 0);
      }
      p.fillRect(QRect(lw, y, 1, lineHeight_), divider);
      if (content_.share == SplitShare::newEmpty) {
        p.fillRect(QRect(columnX(1), y, columnWidth(1), lineHeight_), filler);
      } else {
        drawLine(pair->right ? &*pair->right : nullptr, columnX(1), columnWidth(1), y, i, 1);
      }
    }
    if (row.chunkLabel) {
      // The chunk's number as a small badge at the trailing edge, drawn over the line's end.
      p.setFont(base);
      const QString label = QString::number(*row.chunkLabel);
      const int w = QFontMetrics(base).horizontalAdvance(label) + 10;
      const QRect badge(viewport()->width() - w - 4, y + 1, w, lineHeight_ - 2);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(color(ColorRole::secondaryBackground, this));
      p.drawRoundedRect(badge, 4, 4);
      p.setRenderHint(QPainter::Antialiasing, false);
      p.setPen(secondary);
      p.drawText(badge, Qt::AlignCenter, label);
    }
    int ny = y + lineHeight_;
    for (const auto& note : notesOf(i)) {
      QColor fill = color(ColorRole::warning, this);
      fill.setAlphaF(dark_ ? 0.18f : 0.12f);
      p.fillRect(QRect(24, ny + 1, viewport()->width() - 48, lineHeight_ - 2), fill);
      p.setFont(base);
      p.setPen(text);
      p.drawText(QRect(32, ny, viewport()->width() - 64, lineHeight_), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(note));
      ny += lineHeight_;
    }
  }
  reportRows();
}

void DiffRowList::reportRows() {
  if (!minimap_ || !content_.key) return;
  const auto& key = *content_.key;
  for (const auto row : reported_) {
    if (std::find(painted_.begin(), painted_.end(), row) == painted_.end()) minimap_->rowDisappeared(row, key);
  }
  for (const auto row : painted_) {
    minimap_->reportFrame(row, key, {static_cast<double>(rowTop(row)), static_cast<double>(rowTop(row) + rowHeight(row))});
    if (std::find(reported_.begin(), reported_.end(), row) == reported_.end()) minimap_->rowAppeared(row, key);
  }
  reported_ = painted_;
}

void DiffRowList::scrollToRow(std::size_t row, double fraction) {
  const int target = rowTop(row) - static_cast<int>(viewport()->height() * fraction);
  verticalScrollBar()->setValue(std::clamp(target, 0, verticalScrollBar()->maximum()));
}

void DiffRowList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void DiffRowList::scrollContentsBy(int, int) {
  placeEditor();
  viewport()->update();
}

void DiffRowList::mousePressEvent(QMouseEvent* event) {
  setFocus();
  const auto row = rowAt(event->position().toPoint().y());
  if (row && content_.rows && event->button() == Qt::LeftButton) {
    if (const auto* sep = (*content_.rows)[*row].separator()) {
      if (onToggleSeparator) onToggleSeparator(content_.entryID + "#hunk-" + std::to_string(sep->hunkIndex), sep->hunkIndex);
      return;
    }
    const auto at = positionAt(event->position().toPoint());
    anchor_ = at;
    focus_ = at;
    viewport()->update();
  }
}

void DiffRowList::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !anchor_) return;
  if (const auto at = positionAt(event->position().toPoint())) {
    focus_ = at;
    viewport()->update();
  }
}

void DiffRowList::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copySelection();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void DiffRowList::contextMenuEvent(QContextMenuEvent* event) {
  const auto row = rowAt(event->pos().y());
  if (!row || !content_.rows || (*content_.rows)[*row].separator()) return;
  QMenu menu(this);
  auto* comment = menu.addAction(tr("Comment…"));
  comment->setObjectName("diff-comment-action");
  auto* copy = menu.addAction(tr("Copy"));
  copy->setEnabled(hasSelection());
  const auto* chosen = menu.exec(event->globalPos());
  if (chosen == comment) beginComment(*row);
  if (chosen == copy) copySelection();
}

void DiffRowList::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) viewport()->update();
}

}  // namespace orvek

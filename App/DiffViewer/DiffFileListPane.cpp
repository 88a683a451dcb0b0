/*
 * Shows the changed files as a painted list under a header of counts, and turns clicks and keys on
 * rows into callbacks about entries. The pane owns the state; rebuild() refills the labels from it
 * and hands the rows view a pointer to that same state. Input goes the other way: the view finds a
 * row index from the point hit or the keyboard row, and the pane's lambdas look it up in the state
 * to pass on an id or folder key. Painting, hit testing and scrolling share one row pitch,
 * rowHeight() + 1.
 */
#include "App/DiffViewer/DiffFileListPane.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "AppCore/Git/DiffViewerPreferences.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// Letters without a case of their own fall through to blue, so "M" comes out blue and an unknown
// letter still gets a visible colour.
QColor statusColor(const std::string& letter, const QPalette& palette) {
  if (letter == "A") return color(ColorRole::diffAdded, palette);
  if (letter == "D") return color(ColorRole::diffDeleted, palette);
  if (letter == "R" || letter == "C") return color(ColorRole::diffChanged, palette);
  return color(ColorRole::tintBlue, palette);
}

// QLabel guesses the format of its text by default and would render what looks like markup; plain
// text shows it literally.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

QString fileCountText(std::int64_t count, bool byImportance) {
  // The space in front of the noun is part of the translated piece: a translation that drops it
  // would run the number and the noun together.
  QString text = QString::number(count) + (count == 1 ? QObject::tr(" file") : QObject::tr(" files"));
  if (byImportance) text += QObject::tr(" by importance");
  return text;
}

// Folder rows add nothing, since get_if yields null for them. Rows of +3/-1, a folder and +4/-0
// give {7, 1}.
std::pair<std::int64_t, std::int64_t> changeTotals(const std::vector<DiffFileTree::Row>& rows) {
  std::int64_t added = 0;
  std::int64_t removed = 0;
  for (const auto& row : rows) {
    if (const auto* item = std::get_if<DiffFileListItem>(&row.kind)) {
      added += item->additions;
      removed += item->deletions;
    }
  }
  return {added, removed};
}

std::string fileNameOf(const std::string& path) {
  // Trailing slashes are skipped first, so a folder path still yields its last component:
  // "src/lib//" ends at 7, the slash before that is at 3, and the result is "lib". A path of
  // slashes alone, or an empty one, is returned as it is.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path;
  // end is at least 1 here, so end - 1 cannot wrap round, and the character there is no slash, so
  // the slash found is the one in front of the name.
  const std::size_t slash = path.rfind('/', end - 1);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
  return name.empty() ? path : name;
}

// Builds the menu as plain values, the copies first and the ignore patterns last. showMenu relies
// on that order: it puts one separator in front of the first ignore entry. With the root "/r",
// "src/a.cpp" offers "src/a.cpp", "/r/src/a.cpp" and "a.cpp" to copy.
std::vector<FileMenuEntry> fileMenuEntries(const DiffFileListItem& item, const std::optional<std::string>& gitRoot) {
  std::vector<FileMenuEntry> out;
  if (!item.status) return out;  // commit messages have no menu
  // An empty root counts as none; joined with "/" it would turn a relative path into one at the
  // top of the file system.
  const bool rooted = gitRoot && !gitRoot->empty();
  out.push_back({FileMenuEntry::Kind::copy, QObject::tr("Copy Relative Path"), item.path});
  if (rooted) out.push_back({FileMenuEntry::Kind::copy, QObject::tr("Copy Absolute Path"), *gitRoot + "/" + item.path});
  out.push_back({FileMenuEntry::Kind::copy, QObject::tr("Copy File Name"), fileNameOf(item.path)});
  if (item.ignorable && rooted) {
    for (const auto& option : GitIgnoreOptions::options(item.path)) {
      out.push_back({FileMenuEntry::Kind::ignore, QString::fromStdString(option.label), option.pattern});
    }
  }
  return out;
}

// ---- The painted rows ----

namespace {

// Pixels a row moves right per level of depth. paintEvent and viewedBoxRect must indent alike, or
// a click would miss the box drawn.
constexpr int kIndent = 12;
// Both the side of the box's click area and the width of the column kept for it in front of the
// text.
constexpr int kBox = 18;
constexpr int kMargin = 4;

// Null for a folder row. The pointer reaches into the row itself, so it must not be used once the
// rows are replaced.
const DiffFileListItem* fileItem(const DiffFileTree::Row& row) { return std::get_if<DiffFileListItem>(&row.kind); }

}  // namespace

DiffFileRowsView::DiffFileRowsView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("tolver-diff-file-rows");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, move events come only while a button is held, and neither the hover fill nor
  // the tooltip would follow the mouse.
  viewport()->setMouseTracking(true);
  verticalScrollBar()->setSingleStep(rowHeight());
}

// The base class calls this once the scroll bar has its new value, so rowRect already answers for
// the new position when the uncovered strip is painted.
void DiffFileRowsView::scrollContentsBy(int dx, int dy) {
  // The rows drawn move and only the strip uncovered is painted (the list follows the current file a row at a time
  // while the diff scrolls).
  viewport()->scroll(dx, dy);
}

// Keeps the pointer, not a copy: the state must outlive its use here, and a change made to it
// shows only after another call or an update. Null is allowed and acts as an empty list.
void DiffFileRowsView::setState(const DiffFileListState* state) {
  state_ = state;
  const int count = state_ ? int(state_->rows.size()) : 0;
  // The keyboard row is an index, not an entry. A shorter list pulls it back to the last row, from
  // 9 to 4 when five rows remain and to -1 when none do.
  if (keyRow_ >= count) keyRow_ = count - 1;
  if (hover_ >= count) hover_ = -1;
  updateScrollRange();
  viewport()->update();
}

// Rows stand one pixel apart, so positions advance by rowHeight() + 1. rowRect, rowAt,
// ensureRowVisible, updateScrollRange and paintEvent each use that pitch and have to change
// together.
int DiffFileRowsView::rowHeight() const { return fontMetrics().height() + 8; }

// Does no range check; callers pass an index they have tested. With a row height of 24 and the bar
// at 10, row 3 starts at 4 + 3 * 25 - 10 = 69.
QRect DiffFileRowsView::rowRect(int row) const {
  return {kMargin, kMargin + row * (rowHeight() + 1) - verticalScrollBar()->value(), viewport()->width() - 2 * kMargin,
          rowHeight()};
}

// The empty rectangle doubles as the answer "no box": a click is never inside it, and Space tests
// it with isEmpty(). Folders, files without a status and lists that do not show review marks get
// it.
QRect DiffFileRowsView::viewedBoxRect(int row) const {
  if (!state_ || row < 0 || row >= int(state_->rows.size()) || !state_->showsViewed) return {};
  const auto& r = state_->rows[std::size_t(row)];
  const auto* item = fileItem(r);
  if (!item || !item->status) return {};
  const QRect line = rowRect(row);
  // Centred in the row: a height of 24 leaves (24 - 18) / 2 = 3 pixels above the box. At depth 2
  // the box starts 24 pixels in.
  return {line.left() + int(r.depth) * kIndent, line.top() + (line.height() - kBox) / 2, kBox, kBox};
}

QString DiffFileRowsView::rowDescription(int row) const {
  if (!state_ || row < 0 || row >= int(state_->rows.size())) return {};
  const auto* item = fileItem(state_->rows[std::size_t(row)]);
  if (!item) return {};
  QStringList value;
  // Without a current id the comparison is false, as an empty optional equals no string.
  if (state_->currentID == item->entryID) value << tr("current");
  if (state_->viewedIDs.contains(item->entryID)) value << tr("viewed");
  return value.join(", ");
}

// Works in content coordinates and moves the bar just as far as needed; a row already in view
// leaves it alone. With a row height of 24 and a viewport of 200, row 10 spans 254 to 278, so the
// bar goes to 278 + 4 - 200 = 82. An index of -1 is ignored, so rowOf's answer can be passed on
// unchecked.
void DiffFileRowsView::ensureRowVisible(int row) {
  if (!state_ || row < 0 || row >= int(state_->rows.size())) return;
  const int top = kMargin + row * (rowHeight() + 1);
  auto* bar = verticalScrollBar();
  if (top < bar->value()) bar->setValue(top - kMargin);
  else if (top + rowHeight() > bar->value() + viewport()->height()) bar->setValue(top + rowHeight() + kMargin - viewport()->height());
}

void DiffFileRowsView::updateRow(int row) {
  if (!state_ || row < 0 || row >= int(state_->rows.size())) return;
  // With the pixel round it: the rounded fills are antialiased at their edges.
  viewport()->update(rowRect(row).adjusted(-1, -1, 1, 1));
}

// Depends on both the row count and the viewport height, hence the calls from setState and
// resizeEvent. Ten rows of height 24 take 8 + 250 = 258 pixels, which in a viewport of 200 gives a
// range of 0 to 58; a list that fits gives 0.
void DiffFileRowsView::updateScrollRange() {
  const int count = state_ ? int(state_->rows.size()) : 0;
  const int total = 2 * kMargin + count * (rowHeight() + 1);
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
}

// The reverse of rowRect for the vertical position. The one-pixel gap under a row counts as that
// row: with a pitch of 25, offsets 0 to 24 are row 0.
int DiffFileRowsView::rowAt(const QPoint& pos) const {
  if (!state_ || state_->rows.empty()) return -1;
  const int y = pos.y() + verticalScrollBar()->value() - kMargin;
  // Integer division rounds towards zero, so without this test a point in the margin above the
  // list would hit row 0.
  if (y < 0) return -1;
  const int row = y / (rowHeight() + 1);
  return row < int(state_->rows.size()) ? row : -1;
}

void DiffFileRowsView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollRange();
}

// Draws the rows in view from left to right: box, fill, keyboard ring, then the text. The counts
// are placed from the right edge before the name, which takes the width they leave.
void DiffFileRowsView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  if (!state_ || state_->rows.empty()) return;
  p.setRenderHint(QPainter::Antialiasing);
  const int height = rowHeight() + 1;
  // With a pitch of 25, the bar at 130 and a viewport of 200, rows 5 to 13 are visited. The
  // estimate may include a row just out of view, which the test against the asked part skips or
  // the viewport clips.
  const int first = std::max(0, (verticalScrollBar()->value() - kMargin) / height);
  const int last = std::min(int(state_->rows.size()) - 1, (verticalScrollBar()->value() + viewport()->height()) / height);
  const QColor primary = color(ColorRole::primaryText, this);
  const QColor secondary = color(ColorRole::secondaryText, this);
  QColor current = color(ColorRole::accent, this);
  current.setAlphaF(0.22f);
  QColor hover = primary;
  hover.setAlphaF(0.06f);
  QColor ring = color(ColorRole::accent, this);
  const QFont base = font();
  QFont bold = base;
  bold.setBold(true);
  bold.setFamily(QStringLiteral("monospace"));
  const QFontMetrics metrics(base);
  // A row drawn again (its marks changed) repaints that row alone: the rows outside the part asked for, each drawn
  // within a pixel round its rect, are left as they are instead of being laid out and clipped away.
  const QRect asked = event->rect();
  for (int i = first; i <= last; ++i) {
    const auto& row = state_->rows[std::size_t(i)];
    const QRect line = rowRect(i);
    // The growth matches updateRow's. Neighbouring rows then overlap the asked part by one pixel
    // line and are drawn again too, clipped to it; otherwise their antialiased edge there would be
    // lost.
    if (!line.adjusted(-1, -1, 1, 1).intersects(asked)) continue;
    const auto* item = fileItem(row);
    const bool isCurrent = item && state_->currentID == item->entryID;
    const bool viewed = item && state_->viewedIDs.contains(item->entryID);
    int x = line.left() + int(row.depth) * kIndent;
    if (item && state_->showsViewed) {
      if (item->status) {
        // Drawn three pixels smaller on each side than the area that takes the click: 12 pixels of
        // the 18.
        const QRect box = viewedBoxRect(i).adjusted(3, 3, -3, -3);
        p.setPen(QPen(viewed ? ring : secondary, 1.2));
        // Both arms a brush: a colour beside Qt::NoBrush would turn the empty box into an opaque black one.
        p.setBrush(viewed ? QBrush(ring) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(box, 3, 3);
        if (viewed) {
          p.setPen(QPen(color(ColorRole::onTint, palette()), 1.6));
          const QPointF a(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
          const QPointF b(box.left() + box.width() * 0.42, box.top() + box.height() * 0.74);
          const QPointF c(box.left() + box.width() * 0.80, box.top() + box.height() * 0.28);
          p.drawPolyline(QPolygonF{a, b, c});
        }
      }
      // The column is kept for a file without a box as well, so that its text lines up with that
      // of its neighbours. Folder rows do not reserve it.
      x += kBox;
    }
    QRect body(x, line.top(), line.right() - x, line.height());
    p.setPen(Qt::NoPen);
    // The current file's fill wins over the hover fill; the two are not stacked.
    if (isCurrent) {
      p.setBrush(current);
      p.drawRoundedRect(body, 5, 5);
    } else if (i == hover_) {
      p.setBrush(hover);
      p.drawRoundedRect(body, 5, 5);
    }
    if (i == keyRow_ && hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(ring, 1.5));
      // Inset by half the pen's width of 1.5, so that the stroke stays inside the row's body.
      p.drawRoundedRect(QRectF(body).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    }
    // The baseline that centres the text. For a height of 24, an ascent of 12 and a descent of 4
    // it lies (24 + 12 - 4) / 2 = 16 below the top, which puts the glyphs between 4 and 20.
    const int textY = line.top() + (line.height() + metrics.ascent() - metrics.descent()) / 2;
    if (const auto* folder = std::get_if<DiffFileTree::Row::Folder>(&row.kind)) {
      const QString chevron = folder->isOpen ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8");
      const QString icon =
          folder->key == DiffFileTree::commitMessagesLabel ? QStringLiteral("\U0001F4AC") : QStringLiteral("\U0001F4C1");
      p.setFont(base);
      p.setPen(primary);
      p.drawText(QRect(body.left() + 4, line.top(), body.width() - 8, line.height()), Qt::AlignVCenter | Qt::AlignLeft,
                 metrics.elidedText(chevron + " " + icon + " " + QString::fromStdString(row.label), Qt::ElideMiddle,
                                    body.width() - 8));
      // item is null for a folder, and the code below dereferences it.
      continue;
    }
    int right = body.right() - 6;
    // Each call moves `right` leftwards past the text and a gap of 6. The calls below therefore
    // run from the outermost count inwards, and a count of zero takes no room.
    auto drawRight = [&](const QString& text, const QColor& colour) {
      const int w = metrics.horizontalAdvance(text);
      p.setFont(base);
      p.setPen(colour);
      p.drawText(right - w, textY, text);
      right -= w + 6;
    };
    if (item->deletions >= 1) drawRight(QStringLiteral("\u2212%1").arg(item->deletions), color(ColorRole::diffDeleted, palette()));
    if (item->additions >= 1) drawRight(QStringLiteral("+%1").arg(item->additions), color(ColorRole::diffAdded, palette()));
    if (item->highlightCount >= 1) drawRight(QStringLiteral("\u2605%1").arg(item->highlightCount), color(ColorRole::diffChanged, palette()));
    int left = body.left() + 4;
    const auto letter = DiffFileListItem::statusLetter(item->status);
    p.setFont(letter ? bold : base);
    p.setPen(letter ? statusColor(*letter, palette()) : secondary);
    p.drawText(QRect(left, line.top(), 12, line.height()), Qt::AlignCenter,
               letter ? QString::fromStdString(*letter) : QStringLiteral("\u2261"));
    left += 18;
    p.setFont(base);
    p.setPen(viewed ? secondary : primary);
    // In a narrow pane the counts can leave less than nothing for the name, hence the lower bound
    // of 0. Eliding in the middle keeps the extension readable.
    p.drawText(left, textY, metrics.elidedText(QString::fromStdString(row.label), Qt::ElideMiddle, std::max(0, right - left)));
  }
}

void DiffFileRowsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const int row = rowAt(event->position().toPoint());
  if (row < 0) return;
  // The keyboard row follows the click, so the arrow keys go on from the row last clicked.
  keyRow_ = row;
  viewport()->update();
  // Tested before the row is activated, so that marking a file viewed does not also jump to it.
  // Both callbacks come last here: they may replace the rows that `row` counts in.
  if (viewedBoxRect(row).contains(event->position().toPoint())) {
    if (onToggleViewed) onToggleViewed(row);
    return;
  }
  if (onActivate) onActivate(row);
}

void DiffFileRowsView::mouseMoveEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  // Moves within one row do nothing, which spares a repaint for each pixel the mouse travels.
  if (row != hover_) {
    hover_ = row;
    viewport()->update();
    if (state_ && row >= 0) {
      const auto* item = fileItem(state_->rows[std::size_t(row)]);
      viewport()->setToolTip(plainToolTip(item ? QString::fromStdString(item->path) : QString()));
    }
  }
  QAbstractScrollArea::mouseMoveEvent(event);
}

void DiffFileRowsView::leaveEvent(QEvent* event) {
  hover_ = -1;
  viewport()->update();
  QAbstractScrollArea::leaveEvent(event);
}

void DiffFileRowsView::keyPressEvent(QKeyEvent* event) {
  const int count = state_ ? int(state_->rows.size()) : 0;
  if (count == 0) return QAbstractScrollArea::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      const int step = event->key() == Qt::Key_Down ? 1 : -1;
      // With no keyboard row yet, either arrow picks row 0. After that the row stops at the ends:
      // Down on row 4 of five stays at 4.
      keyRow_ = std::clamp(keyRow_ < 0 ? 0 : keyRow_ + step, 0, count - 1);
      ensureRowVisible(keyRow_);
      viewport()->update();
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (keyRow_ >= 0 && onActivate) onActivate(keyRow_);
      return;
    case Qt::Key_Space:
      // Space is taken even on a row without a box, so it never reaches the scroll area's own key
      // handling while the list has rows.
      if (keyRow_ >= 0 && !viewedBoxRect(keyRow_).isEmpty() && onToggleViewed) onToggleViewed(keyRow_);
      return;
    case Qt::Key_Menu:
      if (keyRow_ >= 0 && onMenu) onMenu(keyRow_, viewport()->mapToGlobal(rowRect(keyRow_).center()));
      return;
    default: break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void DiffFileRowsView::contextMenuEvent(QContextMenuEvent* event) {
  const int row = rowAt(viewport()->mapFrom(this, event->pos()));
  if (row >= 0 && onMenu) onMenu(row, event->globalPos());
}

// ---- The pane ----

DiffFileListPane::DiffFileListPane(QWidget* parent) : QWidget(parent) {
  setObjectName("tolver-diff-file-list");
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::medium, Metrics::snug, Metrics::medium, Metrics::snug);
  row->setSpacing(Metrics::snug);
  // The labels start empty; rebuild() fills them at the end of the constructor and again on each
  // new state.
  count_ = plainLabel({}, header);
  count_->setObjectName("tolver-diff-file-count");
  setAppFont(count_, AppFont::caption().withWeight(AppFont::Weight::semibold));
  setTextRole(count_, ColorRole::secondaryText);
  viewed_ = plainLabel({}, header);
  viewed_->setObjectName("tolver-diff-viewed-count");
  setAppFont(viewed_, AppFont::caption().monospacedDigits());
  additions_ = plainLabel({}, header);
  additions_->setObjectName("tolver-diff-file-list-additions");
  setAppFont(additions_, AppFont::caption().monospacedDigits());
  setTextRole(additions_, ColorRole::diffAdded);
  deletions_ = plainLabel({}, header);
  deletions_->setObjectName("tolver-diff-file-list-deletions");
  setAppFont(deletions_, AppFont::caption().monospacedDigits());
  setTextRole(deletions_, ColorRole::diffDeleted);
  row->addWidget(count_);
  row->addWidget(viewed_);
  row->addStretch(1);
  row->addWidget(additions_);
  row->addWidget(deletions_);
  column->addWidget(header);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  rows_ = new DiffFileRowsView(this);
  column->addWidget(rows_, 1);
  // The index comes from the view, which counts in this same state_.rows, so it is in range. What
  // an activation means is decided here: a folder folds or unfolds by its key, a file is selected
  // by its entry id.
  rows_->onActivate = [this](int index) {
    const auto& r = state_.rows[std::size_t(index)];
    if (const auto* folder = std::get_if<DiffFileTree::Row::Folder>(&r.kind)) {
      if (onToggleFolder) onToggleFolder(folder->key);
    } else if (onSelect) {
      onSelect(std::get<DiffFileListItem>(r.kind).entryID);
    }
  };
  rows_->onToggleViewed = [this](int index) {
    if (const auto* item = fileItem(state_.rows[std::size_t(index)]); item && onToggleViewed) onToggleViewed(item->entryID);
  };
  rows_->onMenu = [this](int index, const QPoint& at) { showMenu(index, at); };
  // Comes last because it writes to each label and to the rows view.
  rebuild();
}

// Walks the rows in order and stops at the first match. A file inside a folded folder has no row,
// so its id yields -1 although the file is part of the diff.
int DiffFileListPane::rowOf(const std::optional<std::string>& id) const {
  if (!id) return -1;
  for (std::size_t i = 0; i < state_.rows.size(); ++i) {
    // A file row's id is its entry's (read in place: this runs whenever a scroll moves the current file).
    const auto& row = state_.rows[i];
    const auto* item = fileItem(row);
    if (item ? item->entryID == *id : row.id() == *id) return int(i);
  }
  return -1;
}

void DiffFileListPane::setState(DiffFileListState state) {
  // Copied before the state is replaced. The list scrolls to the current file only when that file
  // changed; a new set of viewed marks leaves the reader's own scroll position alone.
  const auto previousCurrent = state_.currentID;
  state_ = std::move(state);
  rebuild();
  if (state_.currentID && state_.currentID != previousCurrent) rows_->ensureRowVisible(rowOf(state_.currentID));
}

// Has a quick path for a moved current file and otherwise falls back to setState. Either way the
// rows take a detour through `state`, so the caller's rows are discarded and the ones shown are
// never copied.
void DiffFileListPane::setStateKeepingRows(DiffFileListState state) {
  state.rows = std::move(state_.rows);
  // Only the current file moved (as it does on every scroll step past a file): the counts stay, and only its old and
  // new rows are drawn again, unless the list scrolls to show it.
  if (state.fileCount == state_.fileCount && state.byImportance == state_.byImportance &&
      state.showsViewed == state_.showsViewed && state.viewedIDs == state_.viewedIDs && state.gitRoot == state_.gitRoot) {
    state_.rows = std::move(state.rows);
    if (state.currentID == state_.currentID) return;
    // Found among the rows shown (they were lent to `state` above).
    const int before = rowOf(state_.currentID);
    state_.currentID = std::move(state.currentID);
    rows_->updateRow(before);
    const int now = rowOf(state_.currentID);
    rows_->updateRow(now);
    if (state_.currentID) rows_->ensureRowVisible(now);
    return;
  }
  setState(std::move(state));
}

void DiffFileListPane::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The rows look their colours up while painting, so a repaint is enough after a change of
  // palette.
  if (event->type() == QEvent::PaletteChange) rows_->viewport()->update();
}

void DiffFileListPane::rebuild() {
  count_->setText(fileCountText(state_.fileCount, state_.byImportance));
  count_->setToolTip(state_.byImportance ? tr("Ordered by the commit's highlights, most important first") : QString());
  viewed_->setVisible(state_.showsViewed);
  const auto viewedCount = static_cast<std::int64_t>(state_.viewedIDs.size());
  viewed_->setText(QStringLiteral("%1/%2 viewed").arg(viewedCount).arg(state_.fileCount));
  // An empty diff would otherwise count as fully viewed, 0 being equal to 0.
  const bool allViewed = state_.fileCount > 0 && viewedCount == state_.fileCount;
  setTextRole(viewed_, allViewed ? ColorRole::success : ColorRole::secondaryText);
  viewed_->setProperty("allViewed", allViewed);
  const auto [added, removed] = changeTotals(state_.rows);
  additions_->setVisible(added >= 1);
  additions_->setText(QStringLiteral("+%1").arg(added));
  deletions_->setVisible(removed >= 1);
  deletions_->setText(QStringLiteral("\u2212%1").arg(removed));
  // Last, once state_ is complete: the view adjusts its keyboard row, hover row and scroll range
  // to the rows it now finds there.
  rows_->setState(&state_);
}

void DiffFileListPane::showMenu(int index, const QPoint& globalPos) {
  const auto* item = fileItem(state_.rows[std::size_t(index)]);
  if (!item) return;
  // The entries are copies, and each action captures its own. The menu runs its own event loop
  // below, during which the state may be replaced, so nothing after this point may use `item`.
  const auto entries = fileMenuEntries(*item, state_.gitRoot);
  if (entries.empty()) return;
  QMenu menu(this);
  menu.setObjectName("tolver-diff-file-menu");
  bool dividerAdded = false;
  for (const auto& entry : entries) {
    if (entry.kind == FileMenuEntry::Kind::ignore && !dividerAdded) {
      menu.addSeparator();
      dividerAdded = true;
    }
    auto* action = menu.addAction(entry.title);
    connect(action, &QAction::triggered, this, [this, entry] {
      if (entry.kind == FileMenuEntry::Kind::copy) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(entry.value));
      } else if (onIgnore) {
        onIgnore(entry.value);
      }
    });
  }
  menu.exec(globalPos);
}

}  // namespace orvek

#include "moc_DiffFileListPane.cpp"

/*
 * Shows a repository's commit history as a painted list with lanes, and keeps the surrounding bar,
 * pages and dialogs in step with the model. GitGraphList draws the rows itself and places one real
 * widget, the open commit's section, between them; painting, hit testing and scrolling share the
 * same row arithmetic. Input goes to the model, whose revision change brings render() back to
 * choose the page, hand over commits and layout, and rebuild the section when its signature
 * differs. Dialogs follow the same path: the model says what should be open, and closing one is
 * reported back to it. The view shares ownership of the model, while the list and the handlers
 * hold plain references to it.
 */
#include "App/GitGraph/GitGraphView.h"

#include <QtCore/QTimer>
#include <QtGui/QActionGroup>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/GitGraph/GitGraphBadges.h"
#include "App/GitGraph/GitGraphSections.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "AppCore/DirectoryRecents.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// In pixels and independent of the text scale, unlike the height of a commit row.
constexpr int kLoadMoreHeight = 36;

// The fonts of one paint pass at the window's text scale, made once rather than per row.
struct RowFonts {
  // Also used to work out the row height, so measuring and painting agree on the fonts at a given
  // scale.
  explicit RowFonts(double scale)
      : subject(AppFont::subheadline().font(scale)),
        caption(AppFont::caption2().font(scale)),
        badge(refBadgeFont(false, scale)),
        mergeBase(refBadgeFont(true, scale)) {}
  QFont subject;
  QFont caption;
  QFont badge;
  QFont mergeBase;
};

// One commit row: the lanes, the dot (with a ring for HEAD), the badges and subject, then author and age.
void paintCommitRow(QPainter& p, const QRect& rect, const GitGraphCommit& commit, const GitGraphRow& row,
                    bool selected, double nowUnix, const QWidget* widget, const RowFonts& fonts) {
  // A translucent fill drawn first, so the lanes and text painted afterwards stay fully visible on
  // top of it.
  if (selected) {
    QColor accent = color(ColorRole::accent, widget);
    accent.setAlphaF(0.18f);
    p.fillRect(rect, accent);
  }
  const double h = rect.height();
  const double top = rect.top();
  const double left = rect.left() + 8;
  p.setRenderHint(QPainter::Antialiasing);
  // Each line covers half a row: from the top or bottom edge at lane `from` to the middle at lane
  // `to`. In a row at y 60 with height 30, an upper line runs from 60 to 75 and a lower one from
  // 90 to 75. Halves of neighbouring rows meet at the shared edge and look continuous.
  for (const auto& line : row.lines) {
    QPen pen(laneColor(line.colorIndex), 1.8, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(left + laneX(line.from), top + (line.upper ? 0 : h)), QPointF(left + laneX(line.to), top + h * 0.5));
  }
  // An 8 by 8 dot centred on the commit's lane and the middle of the row: with top 60 and height
  // 30 it spans y 71 to 79. Drawn after the lines, it covers the point where they meet.
  const QRectF dot(left + laneX(row.col) - 4, top + h * 0.5 - 4, 8, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(laneColor(row.colorIndex));
  p.drawEllipse(dot);
  if (commit.isHead) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color(ColorRole::primaryText, widget), 1.5, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(dot);
  }
  // Text column.
  const double textLeft = left + graphWidth(row) + 6;
  const double right = rect.right() - 8;
  const QFont& subjectFont = fonts.subject;
  const QFont& captionFont = fonts.caption;
  const QFontMetricsF sm(subjectFont);
  const QFontMetricsF cm(captionFont);
  // The first line is at least 14 pixels high, and the two lines with 1 pixel between them are
  // centred as a block. With heights of 16 and 13 the block is 30, so a row of 34 leaves 2 pixels
  // above it.
  const double firstHeight = std::max(sm.height(), 14.0);
  const double block = firstHeight + 1 + cm.height();
  const double firstTop = top + (h - block) / 2;
  double x = textLeft;
  const double available = right - textLeft;
  const QFont& badgeFont = fonts.badge;
  static const std::vector<std::string> kNoRefs;
  // The commit may carry no ref list at all. The shared empty vector lets the code below use one
  // reference without copying or testing again.
  const auto& refs = commit.refs ? *commit.refs : kNoRefs;
  const bool mergeBase = commit.isLocalMergeBase();
  // Reserved before the ref badges are fitted, because the merge-base badge is drawn after them
  // and is not subject to collapsing. The 4 is the gap that follows it.
  const double mergeWidth = mergeBase ? badgeSize(QObject::tr("merge-base"), fonts.mergeBase, 5).width() + 4 : 0;
  if (!refs.empty()) {
    std::vector<int> widths;
    for (const auto& ref : refs) widths.push_back(badgeSize(refBadgeStyle(ref).label, badgeFont, 5).width());
    // Holds back 80 pixels for the subject and one gap of 4, so the refs cannot use up the line.
    // With 400 available and 70 for merge-base, 246 remain for ref badges.
    const int room = static_cast<int>(available - mergeWidth - 80 - 4);
    const std::size_t shown = collapsingBadgeCount(
        widths, [&](std::size_t hidden) { return badgeSize(overflowLabel(hidden), badgeFont, 4).width(); }, 4, room);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto style = refBadgeStyle(refs[i]);
      const QSize size = badgeSize(style.label, badgeFont, 5);
      paintRefBadge(p, QRectF(x, firstTop + (firstHeight - size.height()) / 2, size.width(), size.height()), style,
                    badgeFont);
      x += size.width() + 4;
    }
    // The refs that did not fit are represented by one outlined badge, labelled from their number,
    // so the row still shows that there are more.
    if (shown < refs.size()) {
      const QString label = overflowLabel(refs.size() - shown);
      const QSize size = badgeSize(label, badgeFont, 4);
      paintOutlinedBadge(p, QRectF(x, firstTop + (firstHeight - size.height()) / 2, size.width(), size.height()),
                         label, color(ColorRole::secondaryText, widget), badgeFont);
      x += size.width() + 4;
    }
  }
  if (mergeBase) {
    const QSize size = badgeSize(QObject::tr("merge-base"), fonts.mergeBase, 5);
    paintOutlinedBadge(p, QRectF(x, firstTop + (firstHeight - size.height()) / 2, size.width(), size.height()),
                       QObject::tr("merge-base"), color(ColorRole::secondaryText, widget), fonts.mergeBase);
    x += size.width() + 4;
  }
  p.setFont(subjectFont);
  p.setPen(color(ColorRole::primaryText, widget));
  // Badges may already have used the line up to the right edge or beyond it. The limit at zero
  // prevents a negative width for the rectangle and the eliding.
  const double subjectWidth = std::max(right - x, 0.0);
  p.drawText(QRectF(x, firstTop, subjectWidth, firstHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             sm.elidedText(QString::fromStdString(commit.subject), Qt::ElideRight, subjectWidth));
  p.setFont(captionFont);
  p.setPen(color(ColorRole::secondaryText, widget));
  // The second line starts at the text column again and has its full width, since the badges stand
  // on the first line only.
  const QString second = QString::fromStdString(commit.author) + QStringLiteral("   \u2022   ") +
                         QString::fromStdString(relativeCommitTime(commit.timestamp, nowUnix));
  p.drawText(QRectF(textLeft, firstTop + firstHeight + 1, available, cm.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, cm.elidedText(second, Qt::ElideRight, available));
}

// Adds a stretch above the content but none below, so the caller can still insert widgets before
// closing the page with its own stretch. An empty title creates no label, which shifts the later
// layout positions by one. textLabel receives the body label when its text is to be filled in
// later.
QWidget* centredState(const char* name, const char* symbol, ColorRole symbolRole, const QString& title,
                      const QString& text, QWidget* parent, QLabel** textLabel = nullptr) {
  auto* page = new QWidget(parent);
  page->setObjectName(QString::fromLatin1(name));
  auto* v = new QVBoxLayout(page);
  v->setSpacing(Metrics::regular);
  v->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setObjectName(QStringLiteral("git-graph-state-symbol"));
  icon->setPixmap(Icons::icon(symbol, color(symbolRole, parent)).pixmap(32, 32));
  icon->setAlignment(Qt::AlignCenter);
  v->addWidget(icon);
  if (!title.isEmpty()) {
    auto* t = new QLabel(title, page);
    t->setObjectName(QStringLiteral("git-graph-state-title"));
    t->setAlignment(Qt::AlignCenter);
    setAppFont(t, AppFont::headline());
    v->addWidget(t);
  }
  auto* body = new QLabel(page);
  body->setObjectName(QStringLiteral("git-graph-state-text"));
  body->setTextFormat(Qt::PlainText);
  body->setText(text);
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignCenter);
  body->setContentsMargins(Metrics::large, Metrics::none, Metrics::large, Metrics::none);
  setAppFont(body, AppFont::callout());
  setTextRole(body, symbolRole == ColorRole::error ? ColorRole::error : ColorRole::secondaryText);
  v->addWidget(body);
  if (textLabel) *textLabel = body;
  return page;
}

}  // namespace

// ---- list ----

QString gitGraphRowAccessibleLabel(const GitGraphCommit& commit) {
  // The three values are passed in one call, so they are substituted in a single step. With
  // chained calls a "%2" inside a commit subject would be taken for a placeholder.
  return QObject::tr("Commit %1. %2. by %3.")
      .arg(QString::fromStdString(commit.shortHash), QString::fromStdString(commit.subject),
           QString::fromStdString(commit.author));
}

// Keeps a reference to the model, which must outlive the list. Commits and lanes arrive later
// through setCommits, and the open commit's widget through setSection.
GitGraphList::GitGraphList(GitGraphModel& model, QWidget* parent) : QAbstractScrollArea(parent), model_(model) {
  installGitGraphListAccessibility();
  setObjectName(QStringLiteral("git-graph-list"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, move events arrive just while a button is down, which is the one case the
  // move handler cares about.
  viewport()->setMouseTracking(false);
  holdTimer_ = new QTimer(this);
  holdTimer_->setSingleShot(true);
  holdTimer_->setInterval(500);
  connect(holdTimer_, &QTimer::timeout, this, [this] {
    // The commits may have been replaced during the half second of holding, so the pressed index
    // is checked against the current list.
    if (!pressedRow_ || *pressedRow_ >= commits_.size()) return;
    // Set before the callback, so that the release which follows is swallowed and does not also
    // activate the row.
    held_ = true;
    if (onLongPress) onLongPress(commits_[*pressedRow_]);
  });
  // Rows are 30 points tall, taller when the window's text scale needs it for the two lines.
  platform::observeRendering(this, [this] {
    const RowFonts fonts(appTextScale(this));
    // Repeats the block calculation of paintCommitRow and adds 4 pixels. Font heights of 16 and 13
    // give a block of 30 and a row of 34; smaller fonts fall back to kRowHeight. A change to the
    // text layout has to be made in both places.
    const double block = std::max(QFontMetricsF(fonts.subject).height(), 14.0) + 1 + QFontMetricsF(fonts.caption).height();
    const int height = std::max(kRowHeight, static_cast<int>(std::ceil(block + 4)));
    // Row height feeds the scroll range, the section's place and hit testing, so these are redone
    // only when the height has really changed.
    if (height == rowHeight_) return;
    rowHeight_ = height;
    updateScrollBar();
    layoutSection();
    viewport()->update();
  });
}

// The inverse of rowIdentifier, found by a linear search. Returns -1 when no current commit has
// that identifier.
int GitGraphList::rowNamed(const QString& identifier) const {
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    if (rowIdentifier(i) == identifier) return static_cast<int>(i);
  }
  return -1;
}

// Built from the hash and not the index, so a row keeps its name when commits are added before it.
// An index past the end gives a null string.
QString GitGraphList::rowIdentifier(std::size_t index) const {
  return index < commits_.size() ? QString::fromStdString("git-graph-row-" + commits_[index].hash) : QString();
}

// The strip counts as in view as soon as one pixel of it is. QRect's bottom is the last row of
// pixels inside, hence the comparison with 0 instead of a strict one.
bool GitGraphList::loadMoreInView() const {
  const QRect r = loadMoreRect();
  return loadMore_ && r.top() < viewport()->height() && r.bottom() >= 0;
}

// Row positions increase with the index, so the loop skips rows above the viewport and stops at
// the first one below. A row of height 30 at y -30 has its bottom at -1 and is left out.
std::vector<std::size_t> GitGraphList::visibleRows() const {
  std::vector<std::size_t> rows;
  const int height = viewport()->height();
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    const QRect r = rowRect(i);
    if (r.top() >= height) break;
    if (r.bottom() >= 0) rows.push_back(i);
  }
  return rows;
}

// The layout must have been computed from these same commits in this order, because painting takes
// layout_.rows[i] for commits_[i]. The scroll range is updated before the section is placed, as a
// shorter list can change the scroll position.
void GitGraphList::setCommits(std::vector<GitGraphCommit> commits, GitGraphLayout layout, bool loadMore) {
  commits_ = std::move(commits);
  layout_ = std::move(layout);
  loadMore_ = loadMore;
  updateScrollBar();
  layoutSection();
  viewport()->update();
}

// Takes over the widget and deletes the previous one first, so it must not be given the section it
// already holds. Null removes the section.
void GitGraphList::setSection(QWidget* section) {
  delete section_.data();
  section_ = section;
  if (section_) {
    section_->setParent(viewport());
    // A widget given a new parent is hidden until it is shown explicitly. layoutSection below
    // hides it again if its commit is not in the list.
    section_->show();
  }
  updateScrollBar();
  layoutSection();
  viewport()->update();
}

// Searched afresh on each call, so the answer stays right when the commits change. Nothing counts
// as open in pick mode, or when the expanded commit is missing from the list.
std::optional<std::size_t> GitGraphList::expandedIndex() const {
  if (!model_.expandedHash() || model_.pickMode()) return std::nullopt;
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    if (commits_[i].hash == *model_.expandedHash()) return i;
  }
  return std::nullopt;
}

namespace {
// Wrapped labels make the height depend on the width, so the plain size hint is used just for
// sections without such a dependency. No section has height 0.
int sectionHeight(QWidget* section, int width) {
  if (!section) return 0;
  return section->hasHeightForWidth() ? section->heightForWidth(width) : section->sizeHint().height();
}
}  // namespace

// Gives viewport coordinates, with rows after the open one moved down by the section. With rows of
// 30, row 2 open, a section of 100 and a scroll value of 50, row 2 is at 10 and row 3 at 90 + 100
// - 50 = 140.
QRect GitGraphList::rowRect(std::size_t index) const {
  int y = static_cast<int>(index) * rowHeight_;
  const auto open = expandedIndex();
  if (open && index > *open && section_) y += sectionHeight(section_, viewport()->width());
  return {0, y - verticalScrollBar()->value(), viewport()->width(), rowHeight_};
}

QRect GitGraphList::loadMoreRect() const {
  // With no commits an imaginary row directly above the content stands in for the last one, so the
  // strip begins at the top of the content.
  const QRect last = commits_.empty() ? QRect(0, -verticalScrollBar()->value() - rowHeight_, viewport()->width(), rowHeight_)
                                      : rowRect(commits_.size() - 1);
  // Continues from the last row, not from the section. When nothing more is offered the height is
  // 0, and callers check loadMore_ as well.
  return {0, last.bottom() + 1, viewport()->width(), loadMore_ ? kLoadMoreHeight : 0};
}

// Has to add up the same parts that rowRect and loadMoreRect lay out, or the end of the list could
// not be scrolled to. For 500 rows of 30 with the strip and no section it is 15036.
int GitGraphList::contentHeight() const {
  int h = static_cast<int>(commits_.size()) * rowHeight_;
  if (expandedIndex() && section_) h += sectionHeight(section_, viewport()->width());
  if (loadMore_) h += kLoadMoreHeight;
  return h;
}

void GitGraphList::updateScrollBar() {
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(rowHeight_);
  // Content shorter than the viewport gives a range of 0 to 0. Qt also pulls the current value
  // into the new range, so a list that shrank does not stay scrolled past its end.
  verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

// Puts the section directly under its row for the current scroll position. It has to be called
// after whatever moves rows: new commits, scrolling, resizing or a new row height.
void GitGraphList::layoutSection() {
  if (!section_) return;
  const auto open = expandedIndex();
  if (!open) {
    section_->hide();
    return;
  }
  const QRect row = rowRect(*open);
  const QRect place(0, row.bottom() + 1, viewport()->width(), sectionHeight(section_, viewport()->width()));
  if (section_->geometry() != place) {
    section_->setGeometry(place);
    // The rows below moved with the section's end: paint them where they are now.
    viewport()->update();
  }
  section_->show();
}

// A new width can rewrap the section and change its height, so the scroll range is worked out
// again before the section is placed.
void GitGraphList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBar();
  layoutSection();
}

// The deltas are ignored because positions are derived from the scroll bar's absolute value.
// Nothing is shifted on screen: the section is moved and the visible rows are painted again.
void GitGraphList::scrollContentsBy(int, int) {
  layoutSection();
  viewport()->update();
}

bool GitGraphList::viewportEvent(QEvent* event) {
  // Qt sends this to the viewport when the section's size needs change, for example once an inline
  // diff has its rows. The viewport has no layout to react to it, so the range and the section's
  // place are updated by hand.
  if (event->type() == QEvent::LayoutRequest) {
    updateScrollBar();
    layoutSection();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// The inverse of rowRect, with no row for points in the section or past the last commit. With rows
// of 30, row 2 open and a section of 100, the section covers 90 to 189 in content coordinates. So
// 150 gives nothing and 200 gives (200 - 100) / 30 = row 3.
std::optional<std::size_t> GitGraphList::rowAt(int y) const {
  if (commits_.empty()) return std::nullopt;
  const int absolute = y + verticalScrollBar()->value();
  const auto open = expandedIndex();
  const int sectionTop = open ? (static_cast<int>(*open) + 1) * rowHeight_ : -1;
  const int extra = open && section_ ? sectionHeight(section_, viewport()->width()) : 0;
  int index;
  if (open && absolute >= sectionTop) {
    // Tested before the section's height is subtracted; otherwise a point inside the section would
    // be assigned to a row above it.
    if (absolute < sectionTop + extra) return std::nullopt;
    index = (absolute - extra) / rowHeight_;
  } else {
    index = absolute / rowHeight_;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= commits_.size()) return std::nullopt;
  return static_cast<std::size_t>(index);
}

void GitGraphList::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const double now = model_.nowUnix();
  const int height = viewport()->height();
  int painted = 0;
  const RowFonts fonts(appTextScale(this));
  // Starting at the first visible row keeps the cost of a paint tied to the viewport's height and
  // not to the length of the history.
  auto first = rowAt(0);
  std::size_t start = first ? *first : 0;
  if (!first) {
    // The top of the viewport lies in the section: start at the row below it.
    if (auto open = expandedIndex()) start = std::min(*open + 1, commits_.size());
  }
  for (std::size_t i = start; i < commits_.size(); ++i) {
    const QRect r = rowRect(i);
    if (r.top() >= height) break;
    if (r.bottom() < 0) continue;
    // The selection can also be the key of a file in the open section. That equals no commit hash,
    // so no row is tinted and the file's own header shows the selection.
    paintCommitRow(p, r, commits_[i], layout_.rows[i], model_.selected() == commits_[i].hash, now, this, fonts);
    ++painted;
  }
  if (loadMore_) {
    const QRect r = loadMoreRect();
    if (r.top() < height && r.bottom() >= 0) {
      p.setFont(AppFont::callout().font(appTextScale(this)));
      p.setPen(color(model_.loading() ? ColorRole::secondaryText : ColorRole::accent, this));
      p.drawText(r, Qt::AlignCenter, model_.loading() ? tr("Loading\u2026") : tr("Load 500 more\u2026"));
    }
  }
  lastPainted_ = painted;
}

// State of the previous press is cleared before the button is looked at, so a right click cannot
// leave an old row or hold behind. The hold timer starts just for a left press on a row.
void GitGraphList::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  held_ = false;
  pressedRow_.reset();
  if (event->button() != Qt::LeftButton) return;
  pressPos_ = event->position().toPoint();
  pressedRow_ = rowAt(pressPos_.y());
  if (pressedRow_) holdTimer_->start();
}

void GitGraphList::mouseMoveEvent(QMouseEvent* event) {
  // Moving more than 10 pixels, counted horizontally plus vertically, rules out a hold: an offset
  // of 6 and 5 makes 11 and stops the timer. The pressed row is kept, so a release on the same row
  // is still a click.
  if (pressedRow_ && (event->position().toPoint() - pressPos_).manhattanLength() > 10) holdTimer_->stop();
}

// The timer stops first, so a hold can no longer fire after the button is up. Then the release is
// matched in order: the end of a hold, the load-more strip, a click on a row.
void GitGraphList::mouseReleaseEvent(QMouseEvent* event) {
  holdTimer_->stop();
  const auto row = rowAt(event->position().toPoint().y());
  if (held_) {
    held_ = false;
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // While a page is loading the strip does not react. The click then matches no row either,
  // because the strip lies below the last one.
  if (loadMore_ && loadMoreRect().contains(event->position().toPoint()) && !model_.loading()) {
    model_.loadMore();
    return;
  }
  // Press and release must fall on the same row. Testing `row` first is needed because two empty
  // values compare equal.
  if (row && pressedRow_ == row) model_.activateRow(commits_[*row]);
  pressedRow_.reset();
}

void GitGraphList::contextMenuEvent(QContextMenuEvent* event) {
  // The position is used just for a mouse request that hits a row. Other requests fall through to
  // the selected commit.
  const auto row = event->reason() == QContextMenuEvent::Mouse ? rowAt(event->pos().y()) : std::nullopt;
  if (row) {
    if (onContextMenu) onContextMenu(commits_[*row], event->globalPos());
    return;
  }
  // From the keyboard: the selected commit's menu.
  if (model_.selected()) {
    // A selected file matches no commit hash, so no menu opens then. For a commit the menu appears
    // at the centre of its row.
    for (std::size_t i = 0; i < commits_.size(); ++i) {
      if (commits_[i].hash == *model_.selected() && onContextMenu) {
        onContextMenu(commits_[i], viewport()->mapToGlobal(rowRect(i).center()));
      }
    }
  }
}

// Steps through commits and visible files as one flat list, stopping at both ends. With three
// commits and two files open under the second, the order is commit, commit, file, file, commit, so
// Down from the second commit reaches its first file.
void GitGraphList::moveSelection(int delta) {
  // The selectable items in list order: each commit, then the open commit's files.
  std::vector<std::string> items;
  const auto open = expandedIndex();
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    items.push_back(commits_[i].hash);
    // The conditions match the case in which the section shows file rows; a diff that is too big
    // has none to select. Collapsed files stay selectable, since their headers remain.
    if (open && *open == i && model_.expandedFiles() && !model_.expandedTooBig()) {
      for (const auto& f : *model_.expandedFiles()) items.push_back(inlineFileKey(commits_[i].hash, f.path));
    }
  }
  if (items.empty()) return;
  auto it = model_.selected() ? std::find(items.begin(), items.end(), *model_.selected()) : items.end();
  // Without a selection, or when the selected item is gone, either direction begins at the first
  // item and the delta is not applied.
  std::ptrdiff_t index = it == items.end() ? 0 : (it - items.begin()) + delta;
  index = std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(items.size()) - 1);
  model_.select(items[static_cast<std::size_t>(index)]);
  scrollToSelection();
}

void GitGraphList::scrollToSelection() {
  if (!model_.selected()) return;
  // A file key begins with the commit hash, followed by this separator, so cutting there gives the
  // commit to scroll to. A plain hash has no separator, and substr then returns it whole.
  const std::string prefix = model_.selected()->substr(0, model_.selected()->find('\x01'));
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    if (commits_[i].hash != prefix) continue;
    const QRect r = rowRect(i);
    // A negative top is the distance hidden above the viewport: at scroll value 100 and top -20
    // the new value is 80, and the row sits flush with the edge. A row that is fully visible
    // causes no scrolling.
    if (r.top() < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + r.top());
    else if (r.bottom() > viewport()->height()) verticalScrollBar()->setValue(verticalScrollBar()->value() + r.bottom() - viewport()->height());
    return;
  }
}

void GitGraphList::keyPressEvent(QKeyEvent* event) {
  std::optional<GraphKey> key;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: key = GraphKey::returnKey; break;
    case Qt::Key_Right: key = GraphKey::right; break;
    case Qt::Key_Left: key = GraphKey::left; break;
    case Qt::Key_Escape: key = GraphKey::escape; break;
    case Qt::Key_Up: moveSelection(-1); return;
    case Qt::Key_Down: moveSelection(1); return;
    default: break;
  }
  // What the key does depends on the model's state, so it decides. A key it declines goes to the
  // base class and can be used further out, such as Escape in an enclosing dialog.
  if (key && model_.handleKey(*key)) {
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

// ---- screen ----

GitGraphView::GitGraphView(std::shared_ptr<GitGraphModel> model, GitGraphViewOptions options, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), options_(std::move(options)) {
  // The order matters: render() uses the bar's buttons and each page, so they are created before
  // the observer is registered. Loading starts last, when there is something to show its progress.
  setObjectName(QStringLiteral("git-graph"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);
  buildBar(layout);
  stack_ = new QStackedWidget(this);
  noDirectory_ = centredState("git-graph-no-directory", "folder.badge.questionmark", ColorRole::secondaryText,
                              tr("No working directory"), tr("Pick a directory on the VM to view its git graph."), this);
  auto* choose = new QPushButton(Icons::icon("folder"), tr("Choose directory\u2026"), noDirectory_);
  choose->setObjectName(QStringLiteral("git-graph-choose-directory"));
  choose->setDefault(true);
  connect(choose, &QPushButton::clicked, this, [this] {
    // The callback holds the shared pointer and not the view, so a picker that answers after the
    // view has closed still finds a living model.
    if (options_.pickDirectory) options_.pickDirectory([m = model_](std::string path) { m->chooseDirectory(path); });
  });
  // Position 4 follows the stretch, icon, title and text that centredState added. The closing
  // stretch comes afterwards, so the button is centred together with the text.
  static_cast<QVBoxLayout*>(noDirectory_->layout())->insertWidget(4, choose, 0, Qt::AlignCenter);
  choose->setVisible(static_cast<bool>(options_.pickDirectory));  // a host without a picker offers no dead button
  static_cast<QVBoxLayout*>(noDirectory_->layout())->addStretch(1);
  loadingPage_ = new QWidget(this);
  loadingPage_->setObjectName(QStringLiteral("git-graph-loading"));
  {
    auto* v = new QVBoxLayout(loadingPage_);
    v->addStretch(1);
    auto* bar = new QProgressBar(loadingPage_);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(140);
    v->addWidget(bar, 0, Qt::AlignCenter);
    auto* label = new QLabel(tr("Loading\u2026"), loadingPage_);
    label->setAlignment(Qt::AlignCenter);
    setTextRole(label, ColorRole::secondaryText);
    v->addWidget(label);
    v->addStretch(1);
  }
  // Created without a title or text. The label is handed back through errorLabel_, and render()
  // fills in the message when there is one.
  errorPage_ = centredState("git-graph-error", "exclamationmark.triangle", ColorRole::error, QString(), QString(), this,
                            &errorLabel_);
  static_cast<QVBoxLayout*>(errorPage_->layout())->addStretch(1);
  emptyPage_ = centredState("git-graph-empty", "clock.arrow.circlepath", ColorRole::secondaryText, tr("No commits."),
                            QString(), this);
  static_cast<QVBoxLayout*>(emptyPage_->layout())->addStretch(1);
  list_ = new GitGraphList(*model_, this);
  list_->onContextMenu = [this](const GitGraphCommit& c, QPoint pos) { showContextMenu(c, pos); };
  // The hold opens nothing itself. It records the pending choice in the model, and renderDialogs
  // then shows the dialog for it.
  list_->onLongPress = [this](const GitGraphCommit& c) { model_->askDiffChoice(c); };
  for (QWidget* page : {noDirectory_, loadingPage_, errorPage_, emptyPage_, static_cast<QWidget*>(list_)}) {
    stack_->addWidget(page);
  }
  layout->addWidget(stack_, 1);
  platform::observeRendering(this, [this] { render(); });
  // The platform's refresh key does what Refresh does.
  auto* refreshKey = new QShortcut(QKeySequence::Refresh, this);
  // The key works while the focus is anywhere within the graph, including the inline section, but
  // does not react to focus elsewhere in the window.
  refreshKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(refreshKey, &QShortcut::activated, this, [this] {
    // The button's enabled state is the shared condition: a directory is set and no load is
    // running. The shortcut therefore cannot start a load that the button would refuse.
    if (refresh_->isEnabled()) model_->startLoad();
  });
  // Back in the foreground, a graph on screen is loaded again.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) model_->appBecameActive();
    });
  }
  if (model_->hasDirectory()) model_->startLoad();
}

// The dialogs are deleted while model_ is still held, because their handlers use a plain pointer
// to it. Left to the parent they would go in the base destructor, after the members have been
// released. Deleting a null pointer does nothing.
GitGraphView::~GitGraphView() {
  delete choice_.data();
  delete detail_.data();
  delete diff_.data();
}

// Creates one of two bars: a close button with a title, or a folder icon with the path when
// embedded in a window. render() therefore tests title_ and cwdLabel_ before using them, while the
// scope, directory and refresh buttons exist in both.
void GitGraphView::buildBar(QVBoxLayout* layout) {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("git-graph-header"));
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Window);
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::snug);
  h->setSpacing(Metrics::medium);
  if (!options_.embeddedInWindow) {
    auto* close = new QPushButton(model_->pickMode() ? tr("Cancel") : tr("Done"), bar);
    close->setObjectName(QStringLiteral("git-graph-close"));
    connect(close, &QPushButton::clicked, this, [this] {
      if (options_.close) options_.close();
    });
    h->addWidget(close);
    title_ = new QLabel(bar);
    title_->setObjectName(QStringLiteral("git-graph-title"));
    title_->setTextFormat(Qt::PlainText);
    setAppFont(title_, AppFont::headline());
    h->addWidget(title_);
  } else {
    auto* folder = new QLabel(bar);
    folder->setPixmap(Icons::icon("folder", color(ColorRole::secondaryText, this)).pixmap(14, 14));
    h->addWidget(folder);
    cwdLabel_ = new QLabel(bar);
    cwdLabel_->setObjectName(QStringLiteral("git-graph-cwd"));
    cwdLabel_->setTextFormat(Qt::PlainText);
    // Lets the layout shrink the label below the length of the path, so a deep directory does not
    // widen the window.
    cwdLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAppFont(cwdLabel_, AppFont::callout());
    setTextRole(cwdLabel_, ColorRole::secondaryText);
    h->addWidget(cwdLabel_, 1);
  }
  h->addStretch(0);
  h->addSpacing(8);
  scope_ = new QToolButton(bar);
  scope_->setObjectName(QStringLiteral("git-graph-branch-scope"));
  scope_->setAccessibleName(tr("Branch scope"));
  scope_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  scope_->setPopupMode(QToolButton::InstantPopup);
  setAppFont(scope_, AppFont::caption());
  auto* scopeMenu = new QMenu(scope_);
  scopeMenu->setObjectName(QStringLiteral("git-graph-scope-menu"));
  scopeMenu->addSection(tr("Scope"));
  auto* group = new QActionGroup(scopeMenu);
  for (auto [scope, label] : {std::pair{BranchScope::currentBranch, tr("This branch")},
                              std::pair{BranchScope::allBranches, tr("All branches")}}) {
    QAction* action = scopeMenu->addAction(label);
    action->setCheckable(true);
    // The scope is stored with the action, so render() can compare it with the model's and set the
    // check mark, whoever changed the scope.
    action->setData(static_cast<int>(scope));
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, scope] { model_->setBranchScope(scope); });
  }
  scope_->setMenu(scopeMenu);
  h->addWidget(scope_);
  directory_ = new QToolButton(bar);
  directory_->setObjectName(QStringLiteral("git-graph-choose-dir"));
  directory_->setAccessibleName(tr("Choose directory"));
  directory_->setIcon(Icons::icon("folder"));
  directory_->setPopupMode(QToolButton::InstantPopup);
  auto* dirMenu = new QMenu(directory_);
  dirMenu->setObjectName(QStringLiteral("git-graph-directory-menu"));
  // Filled each time it opens, so that recent directories added since then appear without the menu
  // having to be told.
  connect(dirMenu, &QMenu::aboutToShow, this, [this] { fillDirectoryMenu(); });
  directory_->setMenu(dirMenu);
  h->addWidget(directory_);
  refresh_ = new QToolButton(bar);
  refresh_->setObjectName(QStringLiteral("git-graph-refresh"));
  refresh_->setIcon(Icons::icon("arrow.clockwise"));
  refresh_->setToolTip(tr("Refresh"));
  refresh_->setAccessibleName(tr("Refresh"));
  connect(refresh_, &QToolButton::clicked, this, [this] { model_->startLoad(); });
  h->addWidget(refresh_);
  layout->addWidget(bar);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setObjectName(QStringLiteral("git-graph-header-divider"));
  layout->addWidget(divider);
}

// Starts from an empty menu, which also removes the handlers of the old entries. The current
// directory is normalized first, so that it can be recognized among the choices and get the check
// mark.
void GitGraphView::fillDirectoryMenu() {
  QMenu* menu = directory_->menu();
  menu->clear();
  std::optional<std::string> normalized = model_->cwd();
  if (normalized) normalized = DirectoryRecents::normalize(*normalized);
  // The current directory, then up to ten recent ones, without repeats.
  const std::vector<std::string> recents =
      DirectoryRecents::merged({}, options_.recents ? options_.recents() : std::vector<std::string>{}, 10);
  for (const auto& path : DirectoryRecents::choices(normalized, recents, std::nullopt)) {
    QAction* action = menu->addAction(QString::fromStdString(path));
    action->setCheckable(true);
    action->setChecked(normalized && path == *normalized);
    action->setToolTip(plainToolTip(QString::fromStdString(path)));
    // The path and the current directory are copied, so the choice is judged against what the menu
    // showed when it opened.
    connect(action, &QAction::triggered, this, [this, path, normalized] { model_->selectRecentDirectory(path, normalized); });
  }
  if (!options_.pickDirectory) return;
  menu->addSeparator();
  QAction* choose = menu->addAction(tr("Choose\u2026"));
  connect(choose, &QAction::triggered, this, [this] {
    if (options_.pickDirectory) options_.pickDirectory([m = model_](std::string path) { m->chooseDirectory(path); });
  });
}

void GitGraphView::showContextMenu(const GitGraphCommit& commit, QPoint globalPos) {
  // popup() returns at once, so the menu cannot live on the stack and deletes itself when closed.
  // The handlers copy the commit because a load finishing meanwhile may replace the one in the
  // list.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("git-graph-context-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& item : model_->contextMenu(commit)) {
    QAction* action = menu->addAction(Icons::icon(item.symbol), QString::fromStdString(item.label));
    action->setObjectName(QString::fromStdString(item.identifier));
    connect(action, &QAction::triggered, this, [this, commit, a = item.action] { model_->runMenuItem(commit, a); });
  }
  menu->addSeparator();
  QAction* details = menu->addAction(Icons::icon("info.circle"), tr("Show details"));
  details->setObjectName(QString::fromStdString("git-graph-ctx-details-" + commit.hash));
  connect(details, &QAction::triggered, this, [this, commit] { model_->openDetailSheet(commit); });
  menu->popup(globalPos);
}

// Brings the widgets in line with the model and can be run at any time. Reading the revision ties
// the observed call to model changes, and the same number later tells whether the list is out of
// date.
void GitGraphView::render() {
  const std::uint64_t revision = model_->revision.get();
  const GitGraphModel& m = *model_;
  // Bar.
  if (title_) title_->setText(QString::fromStdString(m.navigationTitle()));
  if (cwdLabel_) {
    const QString full = m.hasDirectory() ? QString::fromStdString(*m.cwd()) : tr("No directory");
    cwdLabel_->setToolTip(plainToolTip(full));
    // Before the first layout the label may have almost no width. The lower limit of 120 pixels
    // keeps the path from being reduced to an ellipsis then.
    cwdLabel_->setText(cwdLabel_->fontMetrics().elidedText(full, Qt::ElideLeft, std::max(cwdLabel_->width(), 120)));
  }
  const bool current = m.branchScope() == BranchScope::currentBranch;
  scope_->setText(current ? tr("This") : tr("All"));
  scope_->setIcon(Icons::icon(current ? "arrow.triangle.branch" : "point.3.connected.trianglepath.dotted"));
  for (QAction* action : scope_->menu()->actions()) {
    // The heading of the menu is an action too, but not checkable, and carries no scope to
    // compare.
    if (action->isCheckable()) action->setChecked(action->data().toInt() == static_cast<int>(m.branchScope()));
  }
  refresh_->setEnabled(!m.loading() && m.hasDirectory());
  refresh_->setIcon(Icons::icon(m.loading() ? "hourglass" : "arrow.clockwise"));
  // Content.
  if (!m.hasDirectory()) {
    stack_->setCurrentWidget(noDirectory_);
  } else if (m.loading() && !m.data()) {
    stack_->setCurrentWidget(loadingPage_);
  } else if (m.errorText()) {
    errorLabel_->setText(QString::fromStdString(*m.errorText()));
    stack_->setCurrentWidget(errorPage_);
  } else {
    auto commits = m.displayedCommits();
    if (commits.empty()) {
      stack_->setCurrentWidget(emptyPage_);
    } else {
      const bool wasShown = stack_->currentWidget() == list_;
      // Lane layout and the transfer of commits are costly and are skipped when the list was
      // already built from this revision. The page, the spoken text and the repaint are still
      // brought up to date.
      if (revision != builtRevision_) {
        auto layout = computeGitGraphLayout(commits);
        const std::string signature = inlineSectionSignature(m);
        std::optional<GitGraphCommit> open;
        if (m.expandedHash() && !m.pickMode()) {
          for (const auto& c : commits) {
            // Copied, not pointed to, since the commits are moved into the list a few lines below.
            if (c.hash == *m.expandedHash()) open = c;
          }
        }
        // The layout and the open commit have been taken from `commits` by now. After the move it
        // must not be read again.
        list_->setCommits(std::move(commits), std::move(layout), m.offersLoadMore());
        if (!open) {
          list_->setSection(nullptr);
          sectionSignature_.clear();
        } else if (signature != sectionSignature_ || !list_->section()) {
          // Reached when the signature differs or the widget is gone. Other revisions keep the
          // existing section, so its diffs are not built again and a text selection in it
          // survives.
          list_->setSection(makeInlineSection(*model_, *open, list_->viewport()));
          sectionSignature_ = signature;
        }
        builtRevision_ = revision;
      }
      stack_->setCurrentWidget(list_);
      // The painted rows have no widgets of their own: the list reads out the selected commit.
      QString spoken;
      for (const auto& c : list_->commits()) {
        // A selected file equals no commit hash and leaves the description empty.
        if (m.selected() && c.hash == *m.selected()) spoken = gitGraphRowAccessibleLabel(c);
      }
      list_->setAccessibleDescription(spoken);
      // Focus is taken once, when the list replaces another page, so later updates do not pull it
      // away from other widgets. The call waits for the event loop, and the guarded pointer covers
      // a list destroyed by then.
      if (!wasShown) QTimer::singleShot(0, list_, [l = QPointer<GitGraphList>(list_)] {
          if (l) l->setFocus(Qt::OtherFocusReason);
        });
      list_->viewport()->update();
    }
  }
  renderDialogs();
}

// For each of the three dialogs the model's wish is compared with what was last shown, and nothing
// happens when they agree. The shown value is stored before dialogs are touched, so a nested call
// finds it already settled.
void GitGraphView::renderDialogs() {
  GitGraphModel& m = *model_;
  // The press-and-hold choice.
  const std::optional<std::string> choiceHash = m.pendingChoice() ? std::optional(m.pendingChoice()->hash) : std::nullopt;
  if (choiceHash != shownChoice_) {
    shownChoice_ = choiceHash;
    if (choice_) {
      // Disconnected before closing, because close() emits finished, whose handler would clear the
      // pending choice in the model, including a new one that has just replaced the old. Deletion
      // is deferred since a handler of this dialog may still be running.
      choice_->disconnect(this);
      choice_->close();
      choice_->deleteLater();
    }
    if (m.pendingChoice()) {
      const GitGraphCommit commit = *m.pendingChoice();
      auto* dialog = new QDialog(this);
      dialog->setObjectName(QStringLiteral("git-graph-choice"));
      dialog->setMinimumWidth(320);
      dialog->setWindowModality(Qt::WindowModal);
      dialog->setWindowTitle(QString::fromStdString(commit.shortHash + " \u2014 " + commit.subject));
      auto* v = new QVBoxLayout(dialog);
      auto* title = new QLabel(dialog);
      title->setTextFormat(Qt::PlainText);
      title->setWordWrap(true);
      title->setText(QString::fromStdString(commit.shortHash + " \u2014 " + commit.subject));
      title->setObjectName(QStringLiteral("git-graph-choice-title"));
      setAppFont(title, AppFont::headline());
      v->addWidget(title);
      auto addButton = [&](const QString& text, const char* name, std::function<void()> run) {
        auto* button = new QPushButton(text, dialog);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, dialog, [run] { run(); });
        v->addWidget(button);
        return button;
      };
      GitGraphModel* model = model_.get();
      addButton(tr("View single commit diff  \u25CF"), "git-graph-confirm-single", [model, commit] {
        // The choice is cleared before the diff is requested, so the small dialog is on its way
        // out when the diff dialog is wanted.
        model->clearPendingChoice();
        model->pickDiff(commit, std::string("self"));
      })->setDefault(true);
      if (m.canDiffThrough(commit)) {
        addButton(tr("Diff from here to now  \u25CF\u22EF"), "git-graph-confirm-through", [model, commit] {
          model->clearPendingChoice();
          model->pickDiff(commit, std::nullopt);
        });
      }
      addButton(tr("Cancel"), "git-graph-confirm-cancel", [model] { model->clearPendingChoice(); });
      // Covers Escape and the window's close button, so the model learns of the end however the
      // dialog is dismissed.
      connect(dialog, &QDialog::finished, this, [model] { model->clearPendingChoice(); });
      choice_ = dialog;
      dialog->open();
    }
  }
  // The detail sheet: rebuilt when its commit, detail or loading state changes.
  const auto sheetCommit = m.detailSheetCommit();
  // Describes what the sheet shows: commit "ab12" while loading, with its commit known, gives
  // "ab12|lc", and "ab12|dc" once the detail is there. The change of string is what replaces the
  // spinner with the content.
  const std::string detailState = m.detailSheet() ? *m.detailSheet() + (m.detailLoading() ? "|l" : "|") +
                                                        (m.detail() ? "d" : "") + (sheetCommit ? "c" : "")
                                                  : std::string();
  if (m.detailSheet() != shownDetail_ || detailState != shownDetailState_) {
    // Worked out before shownDetail_ is overwritten. The same commit with new content keeps its
    // open dialog, so its size and place are not lost; another commit gets a new one.
    const bool reuse = detail_ && m.detailSheet() && m.detailSheet() == shownDetail_;
    shownDetail_ = m.detailSheet();
    shownDetailState_ = detailState;
    if (!m.detailSheet()) {
      if (detail_) {
        detail_->disconnect(this);
        detail_->close();
        detail_->deleteLater();
      }
    } else {
      QDialog* dialog = reuse ? detail_.data() : new QDialog(this);
      if (!reuse) {
        dialog->setObjectName(QStringLiteral("git-graph-detail-dialog"));
        dialog->setWindowModality(Qt::WindowModal);
        dialog->resize(480, 520);
        auto* v = new QVBoxLayout(dialog);
        v->setContentsMargins(Metrics::noMargins);
        GitGraphModel* model = model_.get();
        connect(dialog, &QDialog::finished, this, [model] { model->closeDetailSheet(); });
        detail_ = dialog;
      }
      // Empties the dialog of its previous sheet. Taking an item from a layout deletes neither the
      // item nor its widget, so both are deleted here.
      while (QLayoutItem* item = dialog->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
      }
      // If the commit cannot be found, the dialog stays open without content. The "c" in the state
      // string changes when it turns up, which fills the dialog.
      if (sheetCommit) {
        CommitDetailFields fields;
        fields.commit = *sheetCommit;
        fields.detail = m.detail();
        fields.detailLoading = m.detailLoading();
        fields.canDiffToWorking = m.canDiffThrough(*sheetCommit);
        GitGraphModel* model = model_.get();
        const GitGraphCommit commit = *sheetCommit;
        fields.onJustCommit = [model, commit] { model->pickDiff(commit, std::string("self")); };
        fields.onThroughWorking = [model, commit] { model->pickDiff(commit, std::nullopt); };
        fields.dismiss = [model] { model->closeDetailSheet(); };
        dialog->layout()->addWidget(new CommitDetailSheet(std::move(fields), dialog));
      }
      if (!reuse) dialog->open();
    }
  }
  // The diff sheet.
  const std::optional<std::string> diffID = m.diffCover() ? std::optional(m.diffCover()->id()) : std::nullopt;
  if (diffID != shownDiff_) {
    shownDiff_ = diffID;
    if (diff_) {
      diff_->disconnect(this);
      diff_->close();
      diff_->deleteLater();
    }
    if (m.diffCover()) {
      auto* dialog = new QDialog(this);
      dialog->setObjectName(QStringLiteral("git-graph-diff-dialog"));
      dialog->setWindowModality(Qt::WindowModal);
      dialog->resize(900, 640);
      auto* v = new QVBoxLayout(dialog);
      v->setContentsMargins(Metrics::noMargins);
      if (options_.makeDiffViewer) {
        // The host supplies the viewer, which is created as a child of the dialog. Without a
        // factory the dialog shows the diff's ID as text.
        v->addWidget(options_.makeDiffViewer(*m.diffCover(), m.cwd(), dialog));
      } else {
        auto* label = new QLabel(QString::fromStdString(m.diffCover()->id()), dialog);
        label->setAlignment(Qt::AlignCenter);
        v->addWidget(label);
      }
      GitGraphModel* model = model_.get();
      connect(dialog, &QDialog::finished, this, [model] { model->closeDiffCover(); });
      diff_ = dialog;
      dialog->open();
    }
  }
}

void GitGraphView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shown again (its window tab became active): the list takes the keyboard focus without a click.
  if (stack_->currentWidget() == list_) {
    QTimer::singleShot(0, list_, [l = QPointer<GitGraphList>(list_)] {
      // Visibility is checked again because the view may have been hidden between the event and
      // this call, and a hidden list should not receive the focus.
      if (l && l->isVisible()) l->setFocus(Qt::OtherFocusReason);
    });
  }
}

// Icons and the diff theme in the section are chosen when it is built, so a new palette needs a
// new section. A real signature contains at least a "|", so the empty one cannot match, and the
// highest 64-bit number stands for no built revision. render() then rebuilds at once.
void GitGraphView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    sectionSignature_.clear();
    builtRevision_ = ~std::uint64_t{0};
    render();
  }
}

}  // namespace orvek

#include "moc_GitGraphView.cpp"

/*
 * Paints the lines of a diff in a scroll area, wrapped on a character grid, with notes, an inline
 * comment editor and a text selection among them. New rows, another width or font go through
 * relayout(): measure() counts wrapped lines and note heights, and the running sums in tops_ give
 * the row positions that scrolling, hit testing and painting read. Glyph images are kept per line,
 * filled by the paint or by a pool task that works ahead; whatever changes their look must call
 * dropDrawn(). Offsets within a line count UTF-16 units.
 */
#include "App/DiffViewer/DiffRowList.h"

#include <QtCore/QThreadPool>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextDocument>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "App/DiffViewer/DiffIconCache.h"
#include "App/DiffViewer/StyledLineText.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/ReleaseOffMain.h"
#include "Platform/Widgets/KeyText.h"

namespace orvek {

using TolverDiffs::ParsedLine;

namespace {

// A line's text starts after the gutter, this bar and kTextPad. textX, columnsPerLine and the
// paint each add these up, so a part added in one place must be added in the others, or clicks and
// selection drift away from the glyphs.
constexpr int kBar = 3;
constexpr int kTextPad = 8;
constexpr int kTrailingPad = 10;
constexpr int kBadgeRoom = 22;
constexpr int kNoteLeading = 11;
constexpr int kNoteTrailing = 10;
// Space above and below a note's card, outside its border; kNotePadV is the space inside.
// measure() counts both twice into the note's height, and paintEvent takes them off again to find
// the card and its text.
constexpr int kNoteOuterV = 4;
constexpr int kNotePadH = 10;
constexpr int kNotePadV = 7;
constexpr int kNoteSymbol = 12;
constexpr int kEditorMaxWidth = 640;
// A list of up to this many lines (one side of a row each) is laid out ahead of its first paint; a longer one (a large
// file in a page of its own) lays out only what each paint shows, keeping at most 800 lines.
constexpr std::size_t kLinesLaidOutAhead = 600;
// Larger than kLinesLaidOutAhead, so that a list laid out ahead as a whole fits without drawnText
// emptying the store again.
constexpr std::size_t kLinesKept = 800;
// The pool's priority for laying out lines ahead: after the highlighting of files coming into reach, whose rows come
// first.
constexpr int kAfterHighlighting = -1;

// The same font in a private copy: a font shared with a widget must not be drawn with on another thread, which would
// replace the widget's cached font engines under it.
// A drawn line's key: its row, and its side in the split layout as the lowest bit.
std::uint64_t drawnLineKey(std::size_t row, int column) {
  // Row 5 on the right side gives 5 * 2 + 1 = 11. The pool task takes the key apart again with >>
  // 1 and & 1, so the two have to agree.
  return (static_cast<std::uint64_t>(row) << 1) | static_cast<std::uint64_t>(column);
}

// Setting another size and then the old one makes Qt give this copy data of its own; setting the
// size it already has would change nothing. A font sized in pixels reports no positive point size,
// hence the second branch.
QFont ownFont(QFont font) {
  if (font.pointSizeF() > 0) {
    const qreal size = font.pointSizeF();
    font.setPointSizeF(size + 1);
    font.setPointSizeF(size);
  } else {
    const int size = font.pixelSize();
    font.setPixelSize(size + 1);
    font.setPixelSize(size);
  }
  return font;
}

// The one place that maps a row and a column to a line. A unified line counts as column 0 and has
// no column 1; a pair may lack either side; a separator has neither. The pointer reaches into the
// row, so it lasts only as long as the rows do.
const StyledLine* sideOf(const AnnotatedRow& row, int column) {
  if (const auto* line = row.line()) return column == 0 ? line : nullptr;
  if (const auto* pair = row.pair()) {
    const auto& side = column == 0 ? pair->left : pair->right;
    return side ? &*side : nullptr;
  }
  return nullptr;
}

// The concatenated token texts, untrimmed.
std::string rawText(const StyledLine& line) {
  // Nothing is trimmed, because selection offsets count from the first character of this text.
  // They count UTF-16 units, so callers convert to QString before they cut.
  std::string text;
  for (const auto& token : line.tokens) text += token.text;
  return text;
}

bool isLineBreakAt(const QString& text, qsizetype i) {
  const char16_t c = text.at(i).unicode();
  return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Lines are joined with "\n" by the callers, so a break kept at the end would give an empty line
// between them: "abc\r\n" becomes "abc".
QString chopBreaks(QString text) {
  while (!text.isEmpty() && isLineBreakAt(text, text.size() - 1)) text.chop(1);
  return text;
}

// A side that is empty throughout keeps a tenth of the width rather than none, so the split still
// reads as two columns.
double leftFraction(SplitShare share) {
  switch (share) {
    case SplitShare::oldEmpty: return 0.1;
    case SplitShare::newEmpty: return 0.9;
    case SplitShare::even: break;
  }
  return 0.5;
}

std::optional<std::int64_t> numberOf(const StyledLine& line) {
  // The new number is preferred; a line that has just an old one, such as a deletion, falls back
  // to it.
  return line.newLineNumber ? line.newLineNumber : line.oldLineNumber;
}

bool blankText(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

// Takes the two ends in either order and stays on the side of the earlier one. Rows without a line
// there, separators among them, are passed over and leave no blank line. With the rows "foo bar"
// and "baz", from row 0 offset 4 to row 1 offset 2 gives "bar\nba".
std::string selectedRowText(const AnnotatedRows& rows, RowTextPosition from, RowTextPosition to) {
  if (to < from) std::swap(from, to);
  if (from == to || from.row >= rows.size() || to.row < from.row) return {};
  const int side = from.column;
  // An end beyond the last row is cut to it. No row then equals to.row, so the last line is taken
  // whole.
  const std::size_t last = std::min(to.row, rows.size() - 1);
  std::string out;
  bool first = true;
  for (std::size_t r = from.row; r <= last; ++r) {
    const auto* line = sideOf(rows[r], side);
    if (!line) continue;
    const QString text = QString::fromStdString(rawText(*line));
    const int length = static_cast<int>(text.size());
    const int c = r == from.row ? std::clamp(from.offset, 0, length) : 0;
    // An end offset that is negative or past the line's end means the whole rest of the line.
    const int e = r == to.row && to.offset >= 0 && to.offset <= length ? to.offset : length;
    const QString piece = chopBreaks(text.mid(c, std::max(e - c, 0)));
    if (!first) out += "\n";
    first = false;
    out += piece.toStdString();
  }
  return out;
}

// Runs from the first to the last row that has a line on this side, so separators and one-sided
// pairs at the ends are left out. The result is empty when the side has no line at all.
std::optional<std::pair<RowTextPosition, RowTextPosition>> selectAllOnSide(const AnnotatedRows& rows, int column) {
  std::optional<std::size_t> first, last;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!sideOf(rows[r], column)) continue;
    if (!first) first = r;
    last = r;
  }
  if (!first) return std::nullopt;
  const int end = static_cast<int>(QString::fromStdString(rawText(*sideOf(rows[*last], column))).size());
  return std::pair{RowTextPosition{*first, 0, column}, RowTextPosition{*last, end, column}};
}

// Highlights are keyed by line numbers of the new file. A deletion, or a pair without a right
// side, therefore never carries one, even if its old number matches.
std::optional<std::int64_t> highlightLineOf(const AnnotatedRow& row) {
  if (const auto* line = row.line()) {
    if (line->kind == ParsedLine::Kind::deletion) return std::nullopt;
    return line->newLineNumber;
  }
  if (const auto* pair = row.pair()) return pair->right ? pair->right->newLineNumber : std::nullopt;
  return std::nullopt;
}

// The number folded picks the noun: "Show 1 unchanged line", "Hide 12 unchanged lines".
std::string separatorLabel(std::int64_t folded, bool expanded) {
  return std::string(expanded ? "Hide " : "Show ") + std::to_string(folded) + " unchanged " +
         (folded == 1 ? "line" : "lines");
}

// Works out what a comment started at `row` is about. If the row lies within the selected rows the
// comment covers them all; if it lies outside, the selection is ignored and the comment is about
// that row alone.
RowCommentPlace rowCommentPlace(const AnnotatedRows& rows, TolverDiffLayout layout, std::size_t row,
                                const std::optional<RowTextPosition>& anchor, const std::optional<RowTextPosition>& focus,
                                const std::string& selectedText) {
  RowCommentPlace place;
  place.anchorRow = row;
  std::size_t lo = row, hi = row;
  std::optional<int> side;
  bool fromSelection = false;
  if (anchor && focus) {
    const std::size_t a = std::min(anchor->row, focus->row), b = std::max(anchor->row, focus->row);
    if (a <= row && row <= b && b < rows.size()) {
      lo = a;
      hi = b;
      // In the split layout the side the selection began on is quoted. Without a side, a pair
      // gives its right line, and its left one only when there is no right.
      if (layout == TolverDiffLayout::split) side = anchor->column;
      fromSelection = !selectedText.empty();
      // The anchor moves to the last selected row, so that the editor opens under the selection
      // rather than in its midst.
      place.anchorRow = std::min(b, rows.empty() ? std::size_t{0} : rows.size() - 1);
    }
  }
  const auto lineOf = [&](const AnnotatedRow& r) -> const StyledLine* {
    if (const auto* line = r.line()) return line;
    if (const auto* pair = r.pair()) {
      if (side) return sideOf(r, *side);
      if (pair->right) return &*pair->right;
      if (pair->left) return &*pair->left;
    }
    return nullptr;
  };
  std::optional<std::int64_t> low, high;
  // Smallest and largest rather than first and last: in a unified diff old and new numbers mix. A
  // deletion numbered 12 followed by additions 10 and 11 gives 10 to 12. Without a number on any
  // row, lines stays unset.
  for (std::size_t r = lo; r <= hi && r < rows.size(); ++r) {
    const auto* line = lineOf(rows[r]);
    if (!line) continue;
    if (const auto n = numberOf(*line)) {
      low = low ? std::min(*low, *n) : *n;
      high = high ? std::max(*high, *n) : *n;
    }
  }
  if (low) place.lines = DiffLineRange{*low, *high};
  if (fromSelection) {
    // The selected rows' lines whole, as the diff shows them: a drag that began mid-word quotes the word whole.
    std::string whole;
    bool first = true;
    for (std::size_t r = lo; r <= hi && r < rows.size(); ++r) {
      const auto* line = lineOf(rows[r]);
      if (!line) continue;
      if (!first) whole += '\n';
      first = false;
      whole += chopBreaks(QString::fromStdString(rawText(*line))).toStdString();
    }
    place.snippet = std::move(whole);
  } else {
    // With no selected text the first line that is not blank is quoted, with its indentation. If
    // there are blank lines only, the snippet is left as it was.
    for (std::size_t r = lo; r <= hi && r < rows.size(); ++r) {
      const auto* line = lineOf(rows[r]);
      if (!line) continue;
      const std::string text = rawText(*line);
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      place.snippet = text;
      break;
    }
  }
  return place;
}

DiffRowList::DiffRowList(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("tolver-diff-rows");
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(false);
  // Sets the line height and character width, which the measuring divides by, so this has to
  // happen before any content arrives.
  applyFontSize(12);
}


// Three cases. The same rows object keeps all that was derived from it, and just the rest of the
// content is taken over; rows of the same key and count drop the glyphs alone; other rows also
// reset the selection, the editor and the line lengths. A relayout follows in each case, since
// layout, notes or digits may differ.
void DiffRowList::setContent(DiffRowListContent content) {
  // Compares the shared pointers, not the rows behind them. It must be evaluated before content_
  // is overwritten, as must sameTexts.
  const bool sameRows = content.rows == content_.rows;
  // Rows of the same key have the same texts (highlighted rows that replace the same rows unhighlighted): only the
  // glyphs are laid out again; the selection, an open editor, the heights and so the scroll position stay.
  const bool sameTexts = !sameRows && content.rows && content_.rows && content.key && content_.key &&
                         *content.key == *content_.key && content.rows->size() == content_.rows->size();
  // The rows replaced (a large file's tens of thousands, replaced again and again while they highlight) are freed off
  // the main thread.
  SharedRows replaced = std::exchange(content_.rows, nullptr);
  content_ = std::move(content);
  if (!sameRows) platform::releaseOffMain(std::move(replaced));
  if (sameTexts) {
    dropDrawn();
  } else if (!sameRows) {
    dropDrawn();
    reported_.clear();
    anchor_.reset();
    focus_.reset();
    closeEditor();
    lengths_.clear();
    ownBreaks_.clear();
    if (content_.rows) {
      lengths_.reserve(content_.rows->size());
      ownBreaks_.resize(content_.rows->size());
      for (std::size_t i = 0; i < content_.rows->size(); ++i) {
        const auto& row = (*content_.rows)[i];
        // Rows that bring their own measure need no scan of their text here, and their break
        // places stay in the row. For the others the breaks go into ownBreaks_; measure() makes
        // the same choice when it wraps.
        if (row.measure) {
          lengths_.push_back({row.measure->utf16[0], row.measure->utf16[1]});
          continue;
        }
        const auto* a = sideOf(row, 0);
        const auto* b = sideOf(row, 1);
        lengths_.push_back({a ? styledLineUtf16Length(*a) : 0, b ? styledLineUtf16Length(*b) : 0});
        if (a) ownBreaks_[i][0] = styledLineBreaks(*a);
        if (b) ownBreaks_[i][1] = styledLineBreaks(*b);
      }
    }
  }
  relayout();
}

void DiffRowList::clear() {
  // The pulse is stopped before the opacity is reset, or its next step would light the emptied
  // list again.
  if (flash_) flash_->stop();
  flashChunk_.reset();
  flashOpacity_ = 0;
  painted_.clear();
  setContent({});
}

void DiffRowList::setFontSize(double points) {
  // The same size again keeps the laid-out lines and draws nothing new.
  if (points == fontSize_) return;
  applyFontSize(points);
}

void DiffRowList::applyFontSize(double points) {
  fontSize_ = points;
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(points);
  // Set on the viewport alone: the code lines use this font, while notes are measured and drawn
  // with the widget's own font().
  viewport()->setFont(font);
  const QFontMetrics metrics(font);
  lineHeight_ = std::max(1, metrics.height() + 2);
  // The width of one grid cell in whole pixels. Wrapping, selection and hit testing divide or
  // multiply by it, so it is kept at 1 or more.
  charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
  // The glyph images kept are drawn on the old grid, so they go before the rows are laid out on
  // the new one.
  dropDrawn();
  relayout();
}

int DiffRowList::noteTextWidth(bool highlight) const {
  // measure() and paintEvent both ask here, so the text wraps when drawn as it did when its height
  // was taken. A viewport of 600 leaves 600 - 11 - 10 - 20 - 12 - 8 = 539; a highlight gives up
  // more for its button. The floor of 40 keeps a very narrow list from asking for a negative
  // width.
  int w = viewport()->width() - kNoteLeading - kNoteTrailing - 2 * kNotePadH - kNoteSymbol - 8;
  if (highlight && commenting()) w -= QFontMetrics(font()).horizontalAdvance(tr("Comment")) + 24;
  return std::max(w, 40);
}

// Fills notes_, rowLines_ and wrapStarts_ from the rows, the width and the lengths in lengths_. It
// sets no positions; relayout() adds those up from what is found here.
void DiffRowList::measure() {
  notes_.clear();
  rowLines_.clear();
  if (!content_.rows) return;
  const auto& rows = *content_.rows;
  rowLines_.reserve(rows.size());
  const int cols0 = columnsPerLine(0);
  const int cols1 = columnsPerLine(1);
  // The lines laid out for other wrap places (another width) are not drawn under the new ones.
  if (measuredCols_ != std::array<int, 2>{cols0, cols1}) {
    // columnsPerLine never returns less than 1, so {0, 0} cannot be a real measure: it means
    // nothing was measured before, and there is nothing to drop.
    if (measuredCols_ != std::array<int, 2>{0, 0}) dropDrawn();
    measuredCols_ = {cols0, cols1};
  }
  const bool split = content_.layout == TolverDiffLayout::split;
  const QFontMetrics noteMetrics(font());
  const auto noteHeight = [&](const std::string& text, bool highlight) {
    const QRect r = noteMetrics.boundingRect(QRect(0, 0, noteTextWidth(highlight), 100000), Qt::TextWordWrap,
                                             QString::fromStdString(text));
    // One line of 16 pixels makes a note of 16 + 2 + 14 + 8 = 40. The text's height never counts
    // as less than one line, so an empty text still gets a full card.
    return std::max(r.height(), noteMetrics.height()) + 2 + 2 * kNotePadV + 2 * kNoteOuterV;
  };
  wrapStarts_.assign(rows.size(), {});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    int lines = 1;
    if (!row.separator()) {
      // Lines wrap at the last blank or punctuation that fits; a word longer than the width is cut.
      const auto wrap = [&](int column, int cols) {
        // A line that fits leaves its entry in wrapStarts_ empty, which segmentCount reads as one
        // segment. A longer one stores the offsets where its second and later segments begin, so
        // {40, 75} stands for three.
        if (lengths_[i][std::size_t(column)] <= cols) return 1;
        const auto& breaks = row.measure ? row.measure->breaks[column] : ownBreaks_[i][std::size_t(column)];
        wrapStarts_[i][std::size_t(column)] = wrapStarts(lengths_[i][std::size_t(column)], breaks, cols);
        return int(wrapStarts_[i][std::size_t(column)].size()) + 1;
      };
      // A side the split leaves empty is not drawn, so its text must not make the row taller.
      // Otherwise the taller of the two sides sets the row's height.
      const bool hasLeft = sideOf(row, 0) && !(split && content_.share == SplitShare::oldEmpty);
      const bool hasRight = split && sideOf(row, 1) && content_.share != SplitShare::newEmpty;
      if (hasLeft) lines = std::max(lines, wrap(0, cols0));
      if (hasRight) lines = std::max(lines, wrap(1, cols1));
    }
    rowLines_.push_back(lines);
    std::vector<Note> notes;
    if (!content_.highlightsByLine.empty()) {
      if (const auto n = highlightLineOf(row)) {
        if (const auto it = content_.highlightsByLine.find(*n); it != content_.highlightsByLine.end()) {
          for (std::size_t k = 0; k < it->second.size(); ++k) {
            // The index within the line's highlights is kept with the note: the button on the card
            // passes it to commentOnHighlight, which looks the text up again.
            notes.push_back({true, it->second[k], k, noteHeight(it->second[k], true)});
          }
        }
      }
    }
    // Drafts are keyed by row index, highlights by line number. Drafts are added after the
    // highlights, and paintEvent and placeChildren stack the cards in this order.
    if (const auto it = content_.draftsByRow.find(i); it != content_.draftsByRow.end()) {
      for (const auto& d : it->second) {
        notes.push_back({false, d.text, 0, noteHeight(d.text.empty() ? std::string("(no comment)") : d.text, false)});
      }
    }
    if (!notes.empty()) notes_.emplace(i, std::move(notes));
  }
}

// Rebuilds everything that depends on heights. tops_ holds one entry more than there are rows:
// with a line height of 18, rows of 1, 2 and 1 lines give 0, 18, 54, 72, and the last entry is the
// content's height.
void DiffRowList::relayout() {
  measure();
  tops_.assign(1, 0);
  if (content_.rows) {
    tops_.reserve(content_.rows->size() + 1);
    for (std::size_t i = 0; i < content_.rows->size(); ++i) {
      int h = lineHeight_ * rowLines_[i];
      if (const auto it = notes_.find(i); it != notes_.end()) {
        for (const auto& note : it->second) h += note.height;
      }
      // The open editor is part of its anchor row's height, below the notes, so the rows after it
      // move down to make room.
      if (editorRow_ == i) h += editorHeight_;
      tops_.push_back(tops_.back() + h);
    }
  }
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(lineHeight_);
  verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
  placeChildren();
  viewport()->update();
  // After measure(), because the task started here copies the fresh wrap places.
  layOutAhead();
  if (contentHeight() != emittedHeight_) {
    // Stored before the signal goes out. A receiver that resizes the list comes back here through
    // resizeEvent, and the test above then finds the height unchanged and ends the round.
    emittedHeight_ = contentHeight();
    Q_EMIT contentHeightChanged(emittedHeight_);
  }
}

int DiffRowList::rowTop(std::size_t row) const { return row < tops_.size() ? tops_[row] : contentHeight(); }
int DiffRowList::rowHeight(std::size_t row) const {
  return row + 1 < tops_.size() ? tops_[row + 1] - tops_[row] : 0;
}
int DiffRowList::contentHeight() const { return tops_.empty() ? 0 : tops_.back(); }

std::optional<std::size_t> DiffRowList::rowAt(int viewportY) const {
  const int y = viewportY + verticalScrollBar()->value();
  if (tops_.size() < 2 || y < 0 || y >= contentHeight()) return std::nullopt;
  // Finds the first top beyond y, and the row is the one before it. With tops 0, 18, 54, 72 a y of
  // 18 finds 54 and gives row 1. The checks above keep both ends in range.
  const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
  return static_cast<std::size_t>(it - tops_.begin() - 1);
}

// One pixel goes to the divider and the right side takes the remainder, so rounding never leaves a
// gap. A width of 801 with an empty old side splits into 80 and 720.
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
  // Room for the line numbers, with two digits at least, so that short files do not get a cramped
  // gutter. Four digits at 12 points give 4 * 12 * 0.62 + 8 = 37 in whole pixels, plus 4 makes 41.
  return static_cast<int>(std::max(content_.digits, 2) * fontSize_ * 0.62 + 8) + 4;
}

int DiffRowList::textX(int column) const { return columnX(column) + gutterWidth() + kBar + kTextPad; }

int DiffRowList::columnsPerLine(int column) const {
  // The column at the trailing edge keeps room for the chunk numbers drawn there.
  const bool trailing = content_.layout != TolverDiffLayout::split || column == 1;
  // A unified list 800 wide leaves 800 - 3 - 8 - 10 - 22 = 757 pixels, which is 94 cells of 8. The
  // result is at least 1, so that wrapping always gets ahead by a character.
  const int width = columnWidth(column) - gutterWidth() - kBar - kTextPad - kTrailingPad - (trailing ? kBadgeRoom : 0);
  return std::max(width / charWidth_, 1);
}

int DiffRowList::segmentCount(std::size_t row, int column) const {
  return row < wrapStarts_.size() ? int(wrapStarts_[row][std::size_t(column)].size()) + 1 : 1;
}

// Segment 0 starts at 0 and is not stored, so segment k is entry k - 1. With {40, 75}, segments 1
// and 2 start at 40 and 75, and a larger k is held at the last entry.
int DiffRowList::segmentStart(std::size_t row, int column, int k) const {
  if (k <= 0 || row >= wrapStarts_.size()) return 0;
  const auto& starts = wrapStarts_[row][std::size_t(column)];
  return starts.empty() ? 0 : starts[std::size_t(std::min<int>(k, int(starts.size())) - 1)];
}

// A segment ends where the next one starts, and the last at the line's length: with {40, 75} and a
// length of 90 the segments are 0-40, 40-75 and 75-90.
int DiffRowList::segmentEnd(std::size_t row, int column, int k) const {
  const int length = row < lengths_.size() ? lengths_[row][std::size_t(column)] : 0;
  return k + 1 < segmentCount(row, column) ? segmentStart(row, column, k + 1) : length;
}

// An offset right at a wrap belongs to the lower segment: with {40, 75}, 39 gives segment 0 and 40
// gives segment 1.
int DiffRowList::segmentOf(std::size_t row, int column, int offset) const {
  if (row >= wrapStarts_.size()) return 0;
  const auto& starts = wrapStarts_[row][std::size_t(column)];
  return int(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
}

// Turns a point in the viewport into a row, side and offset, or nothing when no row is there. A
// point below the side's own text, in the notes, the editor or beside a taller side, counts as the
// end of the line.
std::optional<RowTextPosition> DiffRowList::positionAt(const QPoint& p) const {
  const auto row = rowAt(p.y());
  if (!row || !content_.rows) return std::nullopt;
  const int column = content_.layout == TolverDiffLayout::split && p.x() >= columnX(1) ? 1 : 0;
  const int length = lengths_[*row][column];
  const int cols = columnsPerLine(column);
  const int within = p.y() + verticalScrollBar()->value() - rowTop(*row);
  const int line = within / lineHeight_;
  if (line >= rowLines_[*row]) return RowTextPosition{*row, length, column};  // in the notes under the row
  // Half a cell is added so that the nearer edge of a character is chosen: with cells of 8, a
  // point 11 pixels in gives 1 and one 12 pixels in gives 2.
  const int col = std::clamp((p.x() - textX(column) + charWidth_ / 2) / charWidth_, 0, cols);
  if (line >= segmentCount(*row, column)) return RowTextPosition{*row, length, column};  // under the shorter side
  const int start = segmentStart(*row, column, line);
  // Held within the segment, so that a click to the right of a wrapped line's text does not land
  // on the next segment.
  return RowTextPosition{*row, std::clamp(start + col, start, segmentEnd(*row, column, line)), column};
}

void DiffRowList::select(RowTextPosition anchor, RowTextPosition focus) {
  anchor_ = anchor;
  focus_ = focus;
  placeSelectionActions();
  viewport()->update();
}

void DiffRowList::selectAll() {
  if (!content_.rows) return;
  // Keeps to the side the reader last pressed in, and takes the left one if there is none.
  const int side = anchor_ ? anchor_->column : 0;
  if (const auto all = selectAllOnSide(*content_.rows, side)) select(all->first, all->second);
}

// A plain click sets both ends to the same place, which counts as no selection.
bool DiffRowList::hasSelection() const { return anchor_ && focus_ && *anchor_ != *focus_; }

std::string DiffRowList::selectedText() const {
  if (!hasSelection() || !content_.rows) return {};
  return selectedRowText(*content_.rows, *anchor_, *focus_);
}

void DiffRowList::copySelection() const {
  if (!hasSelection()) return;
  const std::string text = selectedText();
  if (!text.empty()) QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

// The owner's builder goes first, when it set one; otherwise the target is a place in the file at
// content_.path.
DiffCommentTarget DiffRowList::makeTarget(const std::optional<DiffLineRange>& lines, const std::string& snippet,
                                          const std::optional<std::string>& highlight) const {
  if (content_.commentTarget) return content_.commentTarget(lines, snippet, highlight);
  return DiffCommentTarget::file(content_.path, lines, snippet, highlight);
}

void DiffRowList::beginComment(std::size_t row, const QString& text) {
  if (!content_.rows || row >= content_.rows->size() || (*content_.rows)[row].separator()) return;
  // The selected text is passed only while there is a selection. rowCommentPlace takes an empty
  // text to mean that a single line is to be quoted.
  const auto place = rowCommentPlace(*content_.rows, content_.layout, row, anchor_, focus_, hasSelection() ? selectedText() : "");
  auto target = makeTarget(place.lines, place.snippet, std::nullopt);
  // With onAddComment the comment is written here in the inline editor; otherwise the target is
  // handed over at once, and `text` is not used.
  if (onAddComment) {
    openEditor(place.anchorRow, std::move(target), text);
  } else if (onComment) {
    onComment(target);
  }
}

// Row and index come back from properties stored on a reused button, so each is checked against
// the present content before it is used.
void DiffRowList::commentOnHighlight(std::size_t row, std::size_t index) {
  if (!content_.rows || row >= content_.rows->size()) return;
  const auto n = highlightLineOf((*content_.rows)[row]);
  if (!n) return;
  const auto it = content_.highlightsByLine.find(*n);
  if (it == content_.highlightsByLine.end() || index >= it->second.size()) return;
  const auto& r = (*content_.rows)[row];
  const StyledLine* line = r.line();
  // The highlight belongs to the new file, so a pair quotes its right side.
  if (const auto* pair = r.pair()) line = pair->right ? &*pair->right : nullptr;
  auto target = makeTarget(DiffLineRange{*n, *n}, line ? rawText(*line) : std::string(), it->second[index]);
  if (onAddComment) {
    openEditor(row, std::move(target), {});
  } else if (onComment) {
    onComment(target);
  }
}

void DiffRowList::openEditor(std::size_t anchorRow, DiffCommentTarget target, const QString& text) {
  // The editor is built at first need and used again afterwards; opening it at another row
  // replaces the text it held. It is a child of the viewport, so it is clipped with the rows.
  if (!editorBox_) {
    editorBox_ = new QFrame(viewport());
    editorBox_->setObjectName("diff-inline-comment");
    auto* layout = new QVBoxLayout(editorBox_);
    layout->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
    layout->setSpacing(Metrics::compact);
    editor_ = new QPlainTextEdit(editorBox_);
    editor_->setObjectName("diff-inline-comment-field");
    editor_->setPlaceholderText(tr("Write a comment…"));
    editor_->setTabChangesFocus(true);
    // The field would take Escape and Ctrl+Return for itself; eventFilter sees them first.
    editor_->installEventFilter(this);
    layout->addWidget(editor_);
    editorError_ = new QLabel(editorBox_);
    editorError_->setObjectName("diff-inline-comment-error");
    editorError_->setTextFormat(Qt::PlainText);
    editorError_->setWordWrap(true);
    setTextRole(editorError_, ColorRole::error);
    editorError_->hide();
    layout->addWidget(editorError_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(Metrics::compact);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), editorBox_);
    cancel->setObjectName("diff-inline-comment-cancel");
    editorAdd_ = new QPushButton(tr("Comment"), editorBox_);
    editorAdd_->setObjectName("diff-inline-comment-add");
    editorAdd_->setToolTip(tr("Add the comment (Ctrl+Return)"));
    editorAdd_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(editorAdd_);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { closeEditor(); });
    connect(editorAdd_, &QPushButton::clicked, this, [this] { submitComment(); });
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
      editorAdd_->setEnabled(!blankText(editor_->toPlainText()));
      resizeEditor();
    });
    restyle();
  }
  composingTarget_ = std::move(target);
  // Row and target are set before the text: setPlainText can fire textChanged, which leads to
  // resizeEditor and relayout, and relayout makes room only under a row that is set.
  editorRow_ = anchorRow;
  editorError_->hide();
  editor_->setPlainText(text);
  editor_->moveCursor(QTextCursor::End);
  editorAdd_->setEnabled(!blankText(text));
  // The rows make room under the anchor row again, also when the editor keeps the height it had last time.
  editorHeight_ = 0;
  resizeEditor();
  editorBox_->show();
  editor_->setFocus();
  revealEditor();
}

// Scrolls as little as will show the whole editor, with one line's height to spare.
void DiffRowList::revealEditor() {
  if (!editorBox_ || !editorRow_) return;
  const int bottom = rowTop(*editorRow_) + rowHeight(*editorRow_);
  const int top = bottom - editorHeight_;
  QScrollBar* bar = verticalScrollBar();
  const int margin = lineHeight_;
  int value = bar->value();
  if (bottom - value > viewport()->height()) value = bottom - viewport()->height() + margin;
  // Tested after the bottom, so an editor taller than the viewport shows its top. For a viewport
  // of 300, a line height of 18 and an editor of 120 that ends at 500, the bar goes from 0 to 218
  // and the editor's top stands at 162.
  if (top - value < 0) value = top - margin;
  bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
  // If the bar already stood there, setValue causes no scroll and nothing else would place the
  // editor.
  placeEditor();
  const QPoint origin = viewport()->mapTo(this, QPoint(0, 0));
  // The rectangle is in this widget's coordinates, so a receiver that scrolls around the list can
  // bring it into view.
  Q_EMIT editorOpened(QRect(origin.x(), origin.y() + top - bar->value(), viewport()->width(), bottom - top));
}

// Gives copies of row, target and text, which outlive a change of content; reopenComment takes
// them back.
std::optional<DiffRowList::OpenComment> DiffRowList::openComment() const {
  if (!editorRow_ || !composingTarget_ || !editor_) return std::nullopt;
  return OpenComment{*editorRow_, *composingTarget_, editor_->toPlainText()};
}

void DiffRowList::reopenComment(const OpenComment& comment) {
  // The row is checked against the rows shown now. The target is taken as it was saved and is not
  // worked out again for them.
  if (!content_.rows || comment.row >= content_.rows->size()) return;
  openEditor(comment.row, comment.target, comment.text);
  if (editorBox_ && !editorBox_->isVisible()) scrollToRow(comment.row, 0.3);
}

void DiffRowList::resizeEditor() {
  if (!editorBox_) return;
  const QFontMetrics fm(editor_->font());
  // A QPlainTextEdit's document gives its height in lines, not pixels.
  const int lines = std::max(1, static_cast<int>(editor_->document()->size().height()));
  // The field grows with its text between 54 and 180 pixels and scrolls inside beyond that. Five
  // lines of 16 with a frame of 1 give 80 + 12 + 2 = 94.
  const int field = std::clamp(lines * fm.lineSpacing() + 12 + 2 * editor_->frameWidth(), 54, 180);
  editor_->setFixedHeight(field);
  // Brings the layout up to date, so that the size hint below counts the field's new height.
  editorBox_->layout()->activate();
  // The extra 12 is the gap round the box: placeEditor starts it 6 pixels down and makes it 12
  // shorter.
  const int height = editorBox_->sizeHint().height() + 12;
  if (height != editorHeight_) {
    editorHeight_ = height;
    // A changed height shifts the rows below, so they are laid out anew; with the same height it
    // is enough to put the box in its place.
    relayout();
  } else {
    placeEditor();
  }
}

bool DiffRowList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      closeEditor();
      setFocus();
      // Returning true keeps the key from the field, where Ctrl+Return could otherwise still act
      // on the text.
      return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
      submitComment();
      return true;
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void DiffRowList::submitComment() {
  if (!editor_ || !editorRow_ || !composingTarget_) return;
  const std::string text = editor_->toPlainText().toStdString();
  // The button is disabled for a blank text, but Ctrl+Return comes here without it.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  // The callback answers whether the comment was taken. Only on true are the editor and the
  // selection cleared; without a callback nothing is taken.
  const bool kept = onAddComment ? onAddComment(*composingTarget_, text) : false;
  if (!kept) {
    // Nothing is dropped: the comment stays in its editor until the draft can take it.
    editorError_->setText(tr("The draft is being sent right now. Your comment is still here; add it again in a moment."));
    editorError_->show();
    resizeEditor();
    return;
  }
  closeEditor();
  anchor_.reset();
  focus_.reset();
  placeSelectionActions();
  viewport()->update();
}

void DiffRowList::closeEditor() {
  if (!editorRow_) return;
  // Cleared before relayout(), so that the anchor row gives its extra height back. The typed text
  // is not saved here; a caller that needs it asks openComment() first.
  editorRow_.reset();
  composingTarget_.reset();
  if (editorBox_) editorBox_->hide();
  relayout();
}

void DiffRowList::placeEditor() {
  if (!editorBox_ || !editorRow_) return;
  const std::size_t row = *editorRow_;
  // The editor fills the lowest editorHeight_ pixels of its row, under the text and the notes.
  const int top = rowTop(row) + rowHeight(row) - editorHeight_ - verticalScrollBar()->value() + 6;
  // The editor exists on screen only while its row does, unless the keys go to it: hidden, it would give the keyboard
  // focus away under the reader's typing (the rest of the comment would go nowhere). The window's own focus widget
  // answers that also while another window has the keyboard: hidden then, the editor would hand the keys to the next
  // widget when the reader comes back.
  const bool visible = top + editorHeight_ > 0 && top < viewport()->height();
  const int width = std::min(viewport()->width() - kNoteLeading - kNoteTrailing, kEditorMaxWidth);
  editorBox_->setGeometry(kNoteLeading, top, std::max(width, 120), editorHeight_ - 12);
  editorBox_->setVisible(visible || editorBox_->isAncestorOf(window()->focusWidget()));
}

// The style sheets hold colours as text, so they do not follow the palette by themselves. Called
// when the editor or the selection bar is first built and again on a palette change, so either may
// still be null.
void DiffRowList::restyle() {
  const bool dark = color(ColorRole::primaryText, this).lightnessF() > 0.5;
  QColor accent = color(ColorRole::accent, this);
  if (editorBox_) {
    QColor border = accent;
    border.setAlphaF(0.7f);
    QColor field = color(ColorRole::secondaryText, this);
    field.setAlphaF(0.08f);
    editorBox_->setStyleSheet(QStringLiteral("#diff-inline-comment { background: %1; border: 1.5px solid %2; border-radius: 10px; }"
                                             "#diff-inline-comment-field { background: %3; border: none; border-radius: 7px; padding: 6px; }")
                                  .arg(cssColor(palette().color(QPalette::Window)), cssColor(border), cssColor(field)));
  }
  if (selectionActions_) {
    const QColor divider = color(ColorRole::onTint, palette(), 0.35);
    selectionActions_->setStyleSheet(
        QStringLiteral("#tolver-diff-selection-actions { background: %1; border-radius: 12px; }"
                       "#tolver-diff-selection-actions QToolButton { color: %3; background: transparent; border: none;"
                       " font-weight: 600; padding: 4px 8px 4px 10px; }"
                       "#tolver-diff-copy-selection { padding: 4px 9px 4px 7px; }"
                       "#tolver-diff-selection-divider { background: %2; }")
            .arg(cssColor(accent), cssColor(divider), cssColor(color(ColorRole::onTint, palette()))));
    selectionComment_->setIcon(Icons::icon("text.bubble.fill", color(ColorRole::onTint, palette())));
    if (auto* copy = selectionActions_->findChild<QToolButton*>("tolver-diff-copy-selection")) {
      copy->setIcon(Icons::icon("doc.on.doc", color(ColorRole::onTint, palette())));
    }
  }
  (void)dark;
  for (auto* b : separatorButtons_) setTextRole(b, ColorRole::secondaryText);
}

// Shows, moves or hides the small bar at the selection. It runs after each change of the
// selection, on scrolling and on layout. While the editor is open the bar stays away.
void DiffRowList::placeSelectionActions() {
  const bool wanted = hasSelection() && !editorRow_ && content_.rows &&
                      std::min(anchor_->row, focus_->row) < content_.rows->size();
  if (!wanted) {
    if (selectionActions_) selectionActions_->hide();
    return;
  }
  if (!selectionActions_) {
    selectionActions_ = new QWidget(viewport());
    selectionActions_->setObjectName("tolver-diff-selection-actions");
    selectionActions_->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(selectionActions_);
    row->setContentsMargins(Metrics::noMargins);
    row->setSpacing(Metrics::none);
    selectionComment_ = new QToolButton(selectionActions_);
    selectionComment_->setObjectName("tolver-diff-comment-selection");
    selectionComment_->setText(tr("Comment"));
    selectionComment_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    selectionComment_->setToolTip(tr("Comment on the selection (or just start typing)"));
    selectionComment_->setCursor(Qt::PointingHandCursor);
    row->addWidget(selectionComment_);
    selectionDivider_ = new QWidget(selectionActions_);
    selectionDivider_->setObjectName("tolver-diff-selection-divider");
    selectionDivider_->setAttribute(Qt::WA_StyledBackground);
    selectionDivider_->setFixedSize(1, 14);
    row->addWidget(selectionDivider_);
    auto* copy = new QToolButton(selectionActions_);
    copy->setObjectName("tolver-diff-copy-selection");
    copy->setToolTip(tr("Copy"));
    copy->setAccessibleName(tr("Copy"));
    copy->setCursor(Qt::PointingHandCursor);
    row->addWidget(copy);
    connect(selectionComment_, &QToolButton::clicked, this, [this] {
      if (anchor_ && focus_) beginComment(std::min(anchor_->row, focus_->row));
    });
    connect(copy, &QToolButton::clicked, this, [this] {
      copySelection();
      anchor_.reset();
      focus_.reset();
      placeSelectionActions();
      viewport()->update();
    });
    restyle();
  }
  // Whether comments are possible can change while the bar exists, so its two parts are shown or
  // hidden each time, before the size is taken.
  selectionComment_->setVisible(commenting());
  selectionDivider_->setVisible(commenting());
  selectionActions_->adjustSize();
  const auto end = std::max(*anchor_, *focus_);
  const auto start = std::min(*anchor_, *focus_);
  const int scroll = verticalScrollBar()->value();
  const QSize size = selectionActions_->sizeHint();
  // The wrapped line that holds the selection's end, held to the lines the row really has.
  const int endLine = std::min(segmentOf(end.row, end.column, end.offset), std::max(rowLines(end.row) - 1, 0));
  int y = rowTop(end.row) + (endLine + 1) * lineHeight_ - scroll + 4;
  // With no room under the end, the bar goes above the first selected row instead.
  if (y + size.height() > viewport()->height()) y = rowTop(start.row) - scroll - size.height() - 4;
  const int x = textX(end.column) + (end.offset - segmentStart(end.row, end.column, endLine)) * charWidth_ - size.width() / 2;
  // clamp needs an upper bound no lower than the lower one, hence the inner max for a viewport
  // narrower than the bar.
  selectionActions_->setGeometry(std::clamp(x, 4, std::max(4, viewport()->width() - size.width() - 4)),
                                 std::clamp(y, 0, std::max(0, viewport()->height() - size.height())), size.width(),
                                 size.height());
  selectionActions_->show();
  selectionActions_->raise();
}

// Puts real buttons over the rows in view. They are reused in order: each pass takes the next from
// the list, makes one when the list runs out and hides the rest, so their number follows the rows
// on screen and not the length of the diff.
void DiffRowList::placeChildren() {
  std::size_t separators = 0, highlights = 0;
  const int scroll = verticalScrollBar()->value();
  const auto first = rowAt(0);
  if (first && content_.rows) {
    for (std::size_t i = *first; i < content_.rows->size(); ++i) {
      const int y = tops_[i] - scroll;
      if (y >= viewport()->height()) break;
      const auto& row = (*content_.rows)[i];
      if (const auto* sep = row.separator()) {
        if (separators == separatorButtons_.size()) {
          auto* b = new QToolButton(viewport());
          b->setAutoRaise(true);
          b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
          b->setCursor(Qt::PointingHandCursor);
          b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
          setTextRole(b, ColorRole::secondaryText);
          connect(b, &QToolButton::clicked, this, [this, b] {
            // Read at the click, not captured: by then the button may stand for another separator
            // than the one it was made for.
            const auto index = b->property("hunkIndex").toLongLong();
            if (onToggleSeparator) onToggleSeparator(content_.entryID + "#hunk-" + std::to_string(index), index);
          });
          separatorButtons_.push_back(b);
        }
        auto* b = separatorButtons_[separators++];
        const std::string id = content_.entryID + "#hunk-" + std::to_string(sep->hunkIndex);
        const bool expanded = content_.expandedSeparators.contains(id);
        b->setProperty("hunkIndex", static_cast<qlonglong>(sep->hunkIndex));
        b->setObjectName(QString::fromStdString("tolver-diff-hunk-separator-" + id));
        b->setText(QString::fromStdString(separatorLabel(sep->folded, expanded)));
        // A scroll places the buttons again: the symbol and font are set only when they change.
        const QColor tone = color(ColorRole::secondaryText, this);
        const QString look = QStringLiteral("%1|%2|%3").arg(expanded).arg(tone.rgba()).arg(fontSize_);
        if (b->property("look").toString() != look) {
          b->setProperty("look", look);
          b->setIcon(Icons::icon(expanded ? "chevron.up.chevron.down" : "arrow.up.and.down", tone));
          QFont f = viewport()->font();
          f.setPointSizeF(std::max(8.0, fontSize_ - 1));
          b->setFont(f);
        }
        b->setGeometry(0, y, viewport()->width(), lineHeight_);
        b->show();
      }
      const auto notes = notes_.find(i);
      if (notes == notes_.end() || !commenting()) continue;
      // Follows the same stacking as paintEvent: below the row's lines, then down by each note's
      // height. Drafts have no button but still count.
      int ny = y + rowLines_[i] * lineHeight_;
      for (const auto& note : notes->second) {
        if (note.highlight) {
          if (highlights == highlightButtons_.size()) {
            auto* b = new QToolButton(viewport());
            b->setObjectName("tolver-diff-highlight-comment");
            b->setText(tr("Comment"));
            b->setToolTip(tr("Comment on this highlight"));
            b->setAccessibleName(tr("Comment on this highlight"));
            b->setAutoRaise(true);
            b->setCursor(Qt::PointingHandCursor);
            QFont f = font();
            f.setWeight(QFont::DemiBold);
            b->setFont(f);
            setTextRole(b, ColorRole::accent);
            connect(b, &QToolButton::clicked, this, [this, b] {
              commentOnHighlight(static_cast<std::size_t>(b->property("row").toULongLong()),
                                 static_cast<std::size_t>(b->property("note").toULongLong()));
            });
            highlightButtons_.push_back(b);
          }
          auto* b = highlightButtons_[highlights++];
          // Which highlight the button now stands for. commentOnHighlight receives both numbers
          // from the click handler.
          b->setProperty("row", static_cast<qulonglong>(i));
          b->setProperty("note", static_cast<qulonglong>(note.index));
          const QSize size = b->sizeHint();
          b->setGeometry(viewport()->width() - kNoteTrailing - kNotePadH - size.width(), ny + kNoteOuterV + kNotePadV - 2,
                         size.width(), std::min(size.height(), note.height - 2 * kNoteOuterV));
          b->show();
        }
        ny += note.height;
      }
    }
  }
  for (std::size_t k = separators; k < separatorButtons_.size(); ++k) separatorButtons_[k]->hide();
  for (std::size_t k = highlights; k < highlightButtons_.size(); ++k) highlightButtons_[k]->hide();
  // The editor and the selection bar move with the rows too, so a scroll needs no call of its own
  // for them.
  placeEditor();
  placeSelectionActions();
}

// Lights the rows of one chunk, quickly up and slowly out. A pulse still running is stopped first
// and the new one starts from the strength it had reached, so there is no jump.
void DiffRowList::flashChunk(std::int64_t chunk) {
  if (flash_) flash_->stop();
  flashChunk_ = chunk;
  // One leg of the pulse, from the strength reached to `to`.
  const auto leg = [this](double to, int ms, QEasingCurve::Type curve) {
    auto* a = new QVariantAnimation(this);
    flash_ = a;
    a->setStartValue(flashOpacity_);
    a->setEndValue(to);
    a->setDuration(ms);
    a->setEasingCurve(curve);
    connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      flashOpacity_ = v.toDouble();
      viewport()->update();
    });
    return a;
  };
  auto* rise = leg(0.32, 120, QEasingCurve::OutCubic);
  connect(rise, &QVariantAnimation::finished, this, [this, rise, leg] {
    // The fading leg is made only now because it takes the opacity reached as its start. The test
    // keeps an older rise from fading a pulse begun after it.
    if (flash_ == rise) leg(0.0, 900, QEasingCurve::InOutQuad)->start(QAbstractAnimation::DeleteWhenStopped);
  });
  rise->start(QAbstractAnimation::DeleteWhenStopped);
  // The first step lands at once, so the chunk shows lit even before the animation's timer runs.
  flashOpacity_ = std::max(flashOpacity_, 0.01);
  viewport()->update();
}

// Draws the visible part of the rows from tops_ and notes which rows it drew. Each row is laid
// down in layers: background, emphasis, selection, glyphs, then the pulse, badge and highlight
// tint, with its notes below.
void DiffRowList::paintEvent(QPaintEvent* event) {
  painted_.clear();
  QPainter p(viewport());
  const QColor text = color(ColorRole::primaryText, this);
  dark_ = text.lightnessF() > 0.5;
  const QColor tertiary = color(ColorRole::tertiaryText, this);
  const QColor secondary = color(ColorRole::secondaryText, this);
  const QColor orange = color(ColorRole::warning, this);
  const QColor accent = color(ColorRole::accent, this);
  QColor selectionFill = accent;
  selectionFill.setAlphaF(0.3f);
  QColor filler = text;
  filler.setAlphaF(dark_ ? 0.04f : 0.03f);
  QColor divider = text;
  divider.setAlphaF(0.12f);
  p.fillRect(viewport()->rect(), color(ColorRole::groupedBackground, this).lighter(dark_ ? 100 : 105));
  if (!content_.rows || content_.rows->empty()) return;
  const GlyphStyle style = glyphStyle();
  const QFont& base = style.base;
  const int scroll = verticalScrollBar()->value();
  // Only the part asked for and on screen is drawn: a list as tall as its rows inside another scroll view (or
  // rendered into a picture) paints that strip alone.
  QRect shown = event->rect();
  // The visible region is empty when the list is rendered without being on screen; then the part
  // asked for is used as it is.
  if (const QRect visible = viewport()->visibleRegion().boundingRect(); !visible.isEmpty()) shown &= visible;
  if (shown.isEmpty()) return;
  const auto first = rowAt(std::max(shown.top(), 0));
  if (!first) return;
  const bool split = content_.layout == TolverDiffLayout::split;
  std::optional<RowTextPosition> selFrom, selTo;
  if (hasSelection()) {
    selFrom = std::min(*anchor_, *focus_);
    selTo = std::max(*anchor_, *focus_);
  }

  // Draws one side of a row. `height` is that of the whole row, so a short side is coloured down
  // to the end of the taller one.
  const auto drawLine = [&](const StyledLine* line, int x, int width, int y, int height, std::size_t row, int column) {
    const int gutter = gutterWidth();
    if (split) {
      p.setFont(base);
      p.setPen(tertiary);
      const auto number = line ? (column == 0 ? line->oldLineNumber : line->newLineNumber) : std::nullopt;
      if (number) {
        p.drawText(QRect(x, y, gutter - 4, lineHeight_), Qt::AlignRight | Qt::AlignVCenter, QString::number(*number));
      }
    }
    const int lx = x + gutter;
    // A pair that lacks this side shows a faint filler, in place of a blank that would look like
    // an empty line.
    if (!line) {
      p.fillRect(QRect(lx, y, width - gutter, height), filler);
      return;
    }
    p.fillRect(QRect(lx, y, width - gutter, height), lineBackground(line->kind, dark_));
    p.fillRect(QRect(lx, y, kBar, height), markerColor(line->kind, dark_));
    const int tx = lx + kBar + kTextPad;
    const int cols = columnsPerLine(column);
    // The reference points into the store of kept lines, which a later call may empty, so it is
    // used up before the next line is asked for.
    const auto& drawn = drawnText(row, column, *line, cols, style);
    const int length = drawn.length;
    const int wraps = segmentCount(row, column);
    // The selected characters of this line: only on the side the selection started on.
    int selA = 0, selB = 0;
    // Rows between the two ends are selected whole, the first from its offset and the last up to
    // it. An end offset beyond the line counts as its end.
    if (selFrom && selFrom->column == column && selFrom->row <= row && row <= selTo->row) {
      selA = selFrom->row == row ? std::min(selFrom->offset, length) : 0;
      selB = selTo->row == row && selTo->offset <= length ? selTo->offset : length;
    }
    p.save();
    p.setClipRect(QRect(lx, y, width - gutter, height));
    for (int k = 0; k < wraps; ++k) {
      const int s = segmentStart(row, column, k), e = std::min(length, segmentEnd(row, column, k));
      const int yy = y + k * lineHeight_;
      // Cuts a range of characters to segment k and turns it into pixels. For a segment of 40 to
      // 75, the range 30 to 50 becomes 10 cells from the left edge; a range outside gives nothing.
      const auto span = [&](int from0, int to0) -> std::optional<QRect> {
        const int from = std::max(from0, s), to = std::min(to0, e);
        if (to <= from) return std::nullopt;
        return QRect(tx + (from - s) * charWidth_, yy, (to - from) * charWidth_, lineHeight_);
      };
      for (const auto& em : drawn.emphasis) {
        if (const auto r = span(em.start, em.start + em.length)) {
          p.fillRect(r->adjusted(0, 1, 0, -1), emphasisBackground(line->kind, dark_));
          p.fillRect(QRect(r->left(), r->bottom() - 1, r->width(), 1), emphasisUnderline(line->kind, dark_));
        }
      }
      if (const auto r = span(selA, selB)) p.fillRect(*r, selectionFill);
    }
    // One image holds all wrapped segments of the line. It is drawn after the fills, so they do
    // not tint the text.
    p.drawImage(tx, y, drawn.glyphs);
    p.restore();
  };

  const QFontMetrics noteMetrics(font());
  for (std::size_t i = *first; i < content_.rows->size(); ++i) {
    const int y = tops_[i] - scroll;
    if (y >= viewport()->height() || y > shown.bottom()) break;
    painted_.push_back(i);
    const auto& row = (*content_.rows)[i];
    const int height = rowLines_[i] * lineHeight_;
    if (row.separator()) {
      QColor blue = accent;
      blue.setAlphaF(dark_ ? 0.12f : 0.08f);
      p.fillRect(QRect(0, y, viewport()->width(), height), blue);
    } else if (const auto* line = row.line()) {
      drawLine(line, 0, viewport()->width(), y, height, i, 0);
    } else if (const auto* pair = row.pair()) {
      const int lw = columnWidth(0);
      // Must agree with measure(), which leaves the text of an empty side out of the row's height.
      if (content_.share == SplitShare::oldEmpty) {
        p.fillRect(QRect(0, y, lw, height), filler);
      } else {
        drawLine(pair->left ? &*pair->left : nullptr, 0, lw, y, height, i, 0);
      }
      p.fillRect(QRect(lw, y, 1, height), divider);
      if (content_.share == SplitShare::newEmpty) {
        p.fillRect(QRect(columnX(1), y, columnWidth(1), height), filler);
      } else {
        drawLine(pair->right ? &*pair->right : nullptr, columnX(1), columnWidth(1), y, height, i, 1);
      }
    }
    if (flashOpacity_ > 0 && row.chunk && row.chunk == flashChunk_) {
      QColor glow = accent;
      glow.setAlphaF(float(flashOpacity_));
      p.fillRect(QRect(0, y, viewport()->width(), height), glow);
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
    const auto notes = notes_.find(i);
    if (notes == notes_.end()) continue;
    // One highlight among the row's notes is enough to mark it; a row with drafts alone keeps its
    // plain look.
    if (std::any_of(notes->second.begin(), notes->second.end(), [](const Note& n) { return n.highlight; })) {
      // A highlighted line: an orange tint and bar over the row itself.
      QColor tint = orange;
      tint.setAlphaF(dark_ ? 0.16f : 0.12f);
      p.fillRect(QRect(0, y, viewport()->width(), height), tint);
      p.fillRect(QRect(0, y, 3, height), orange);
    }
    int ny = y + height;
    for (const auto& note : notes->second) {
      // note.height comes from measure() and includes the outer space, which is taken off here to
      // get the card.
      const QRect card(kNoteLeading, ny + kNoteOuterV, viewport()->width() - kNoteLeading - kNoteTrailing,
                       note.height - 2 * kNoteOuterV);
      const QColor tone = note.highlight ? orange : accent;
      QColor fill = tone, border = tone;
      fill.setAlphaF(note.highlight ? (dark_ ? 0.14f : 0.08f) : (dark_ ? 0.18f : 0.09f));
      border.setAlphaF(note.highlight ? 0.5f : 0.45f);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(border, 1));
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      p.setRenderHint(QPainter::Antialiasing, false);
      const QPixmap symbol = DiffIconCache::pixmap(note.highlight ? "star.fill" : "text.bubble.fill", kNoteSymbol, tone);
      const int textTop = card.top() + kNotePadV;
      p.drawPixmap(card.left() + kNotePadH, textTop + (noteMetrics.height() - kNoteSymbol) / 2, symbol);
      const bool empty = !note.highlight && note.text.empty();
      p.setFont(font());
      p.setPen(empty ? secondary : text);
      p.drawText(QRect(card.left() + kNotePadH + kNoteSymbol + 8, textTop, noteTextWidth(note.highlight),
                       card.height() - 2 * kNotePadV),
                 Qt::TextWordWrap | Qt::TextDontClip | Qt::AlignLeft | Qt::AlignTop,
                 empty ? tr("(no comment)") : QString::fromStdString(note.text));
      ny += note.height;
    }
  }
  // After the loop, when painted_ is complete. The early returns above report nothing.
  reportRows();
}

DiffRowList::GlyphStyle DiffRowList::glyphStyle() const {
  GlyphStyle style;
  style.base = viewport()->font();
  style.bold = style.base;
  style.bold.setBold(true);
  style.italic = style.base;
  style.italic.setItalic(true);
  // Every character takes one whole cell of the grid that selection, emphasis and wrapping count in: the font's own
  // advance is a fraction of a pixel off, which would add up along a line.
  for (QFont* f : {&style.base, &style.bold, &style.italic}) {
    // Letter spacing makes up the difference to a whole cell. With an advance of 7.22 and a cell
    // of 7, a hundred characters would otherwise end 22 pixels off the grid.
    f->setLetterSpacing(QFont::AbsoluteSpacing, charWidth_ - QFontMetricsF(*f).horizontalAdvance(QLatin1Char('M')));
  }
  style.text = color(ColorRole::primaryText, this);
  style.dark = style.text.lightnessF() > 0.5;
  // The line height is the font's height plus 2; one of those pixels goes above the text.
  style.ascent = QFontMetrics(style.base).ascent() + 1;
  style.charWidth = charWidth_;
  style.lineHeight = lineHeight_;
  style.dpr = viewport()->devicePixelRatioF();
  return style;
}

// Runs on the main thread and in the pool alike, so it reads nothing but its arguments and paints
// into a QImage, which Qt allows off the main thread.
DiffRowList::DrawnText DiffRowList::drawGlyphs(const StyledLine& line, const std::vector<std::int32_t>& starts,
                                               int measured, int cols, const GlyphStyle& style) {
  const auto styled = styledLineText(line, style.dark);
  DrawnText out;
  out.length = static_cast<int>(styled.text.size());
  out.emphasis = styled.emphasis;
  const int wraps = int(starts.size()) + 1;
  const auto startOf = [&](int k) { return k <= 0 ? 0 : starts[std::size_t(std::min<int>(k, int(starts.size())) - 1)]; };
  // As wide as the line needs (room for double-width glyphs; a tab may reach anywhere), not the whole column: most
  // lines are short, and up to 800 of them are kept per list.
  const bool tabs = styled.text.contains(QLatin1Char('\t'));
  // With 94 columns, a line of 10 characters gets 21 cells and one with a tab gets 95.
  const int widest = (tabs ? cols : std::min(cols, 2 * out.length)) + 1;
  out.glyphs = QImage(QSize(widest * style.charWidth, wraps * style.lineHeight) * style.dpr,
                      QImage::Format_ARGB32_Premultiplied);
  out.glyphs.setDevicePixelRatio(style.dpr);
  out.glyphs.fill(Qt::transparent);
  QPainter p(&out.glyphs);
  for (int k = 0; k < wraps; ++k) {
    // The same segments as segmentStart and segmentEnd give, so the glyphs fall where selection
    // and emphasis expect them. The text's real length limits the last one.
    const int s = startOf(k), e = std::min(out.length, k + 1 < wraps ? startOf(k + 1) : measured);
    for (const auto& run : styled.runs) {
      const int from = std::max(run.start, s), to = std::min(run.start + run.length, e);
      if (to <= from) continue;
      p.setFont(run.bold ? style.bold : run.italic ? style.italic : style.base);
      p.setPen(run.foreground ? *run.foreground : style.text);
      // Characters sit in the cells of their offsets, as the selection, the emphasis and the wrapping count them:
      // a tab is one blank cell (the painter would move the rest to its own tab stops), and the spaced font keeps
      // each stretch between tabs on the grid.
      const int y = k * style.lineHeight + style.ascent;
      // Draws the stretches between tabs and steps over each tab: "a\tb" puts a in cell 0 and b in
      // cell 2.
      for (int i = from; i < to;) {
        int j = i;
        while (j < to && styled.text.at(j) != QLatin1Char('\t')) ++j;
        if (j > i) p.drawText(QPoint((i - s) * style.charWidth, y), styled.text.mid(i, j - i));
        i = j + 1;
      }
    }
  }
  return out;
}

// The lines of one lay-out ahead, shared by the pool that lays them out in order and the paint: each line is laid
// out by whichever comes to it first, and the paint takes those the pool finished.
struct DiffRowList::AheadLines {
  struct Line {
    std::uint64_t key;
    // A copy of the wrap places, since the list may measure again while the pool still works with
    // these.
    std::vector<std::int32_t> starts;
    int measured;
  };
  std::vector<Line> lines;                              // fixed before the pool starts
  std::unordered_map<std::uint64_t, std::size_t> index;  // line key: its place in `lines`
  // Read without the mutex, so the main thread can stop the task without waiting for it.
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  // One flag per entry of `lines`: whoever sets it lays the line out.
  std::vector<char> begun;                            // under the mutex
  std::unordered_map<std::uint64_t, DrawnText> done;  // under the mutex
};

// There is no need to wait for the pool: its task holds the rows and the shared lines itself and
// never refers to the list, so it can end after the list is gone.
DiffRowList::~DiffRowList() {
  // A lay-out ahead for a list that went stops.
  if (ahead_) ahead_->cancelled = true;
}

std::size_t DiffRowList::readyLines() const {
  std::size_t ready = drawn_.size();
  if (ahead_) {
    // A line the paint laid out while the pool did too counts once.
    const std::lock_guard lock(ahead_->mutex);
    for (const auto& [key, text] : ahead_->done) ready += drawn_.contains(key) ? 0 : 1;
  }
  return ready;
}

void DiffRowList::dropDrawn() {
  drawn_.clear();
  // The new number tells layOutAhead that what it started belongs to lines no longer kept, so that
  // it may start again.
  ++drawnGeneration_;
  // A lay-out ahead for the lines dropped stops.
  if (ahead_) ahead_->cancelled = true;
  ahead_.reset();
  aheadGeneration_.reset();
}

// Wrap places and colours are part of the glyph images, so a change in either empties the store,
// for both sides at once. Widths are remembered per side, as an uneven split gives the two
// different ones.
void DiffRowList::keepDrawnFor(int column, int cols, bool dark) {
  const auto side = static_cast<std::size_t>(column);
  if (cols == drawnCols_[side] && dark == drawnDark_) return;
  dropDrawn();
  drawnCols_[side] = cols;
  drawnDark_ = dark;
}

// Looks in three places: the lines kept, those the pool has finished, and last it draws the line
// itself. The reference stays good until the store is emptied.
const DiffRowList::DrawnText& DiffRowList::drawnText(std::size_t row, int column, const StyledLine& line, int cols,
                                                     const GlyphStyle& style) {
  // The glyphs of a line are laid out once and kept while the rows, the font, the width and the scheme stay, so a
  // scroll step draws only the lines it uncovers.
  keepDrawnFor(column, cols, style.dark);
  const std::uint64_t key = drawnLineKey(row, column);
  if (const auto it = drawn_.find(key); it != drawn_.end()) return it->second;
  // The whole store goes at once rather than the oldest lines; the rows on screen are drawn again
  // as the paint reaches them.
  if (drawn_.size() > kLinesKept) dropDrawn();
  if (ahead_) {
    std::unique_lock lock(ahead_->mutex);
    if (const auto done = ahead_->done.find(key); done != ahead_->done.end()) {
      // Moved out and removed, so a finished line lives in one place only.
      DrawnText text = std::move(done->second);
      ahead_->done.erase(done);
      lock.unlock();
      return drawn_.emplace(key, std::move(text)).first->second;
    }
    // Not begun by the pool: this paint lays it out, the pool skips it.
    if (const auto at = ahead_->index.find(key); at != ahead_->index.end()) ahead_->begun[at->second] = 1;
  }
  static const std::vector<std::int32_t> none;
  const auto& starts = row < wrapStarts_.size() ? wrapStarts_[row][static_cast<std::size_t>(column)] : none;
  const int measured = row < lengths_.size() ? lengths_[row][static_cast<std::size_t>(column)] : 0;
  return drawn_.emplace(key, drawGlyphs(line, starts, measured, cols, style)).first->second;
}

// Hands the lines of a short list to the pool before they are painted. It does nothing while the
// list is hidden or its rows are not measured, since the wrap places would be missing or out of
// step.
void DiffRowList::layOutAhead() {
  if (!laysOutAhead_ || !content_.rows || content_.rows->empty() || !isVisible() ||
      rowLines_.size() != content_.rows->size()) {
    return;
  }
  const auto& rows = *content_.rows;
  const bool split = content_.layout == TolverDiffLayout::split;
  const std::array<int, 2> cols{columnsPerLine(0), columnsPerLine(1)};
  // The lines a paint would lay out, for the width and scheme it would paint them at.
  const bool dark = color(ColorRole::primaryText, this).lightnessF() > 0.5;
  // Done before the generations are compared: a new width or scheme empties the store and raises
  // the number here. Left to the next paint, it would throw away what the pool is about to draw.
  keepDrawnFor(0, cols[0], dark);
  if (split) keepDrawnFor(1, cols[1], dark);
  // One task per generation: relayout() comes often, and the lines of this one are already under
  // way.
  if (aheadGeneration_ == drawnGeneration_) return;
  const GlyphStyle style = glyphStyle();
  auto ahead = std::make_shared<AheadLines>();
  std::size_t total = 0;
  // Stops counting once the limit is passed, so a huge list costs no more than some 600 lines to
  // turn down.
  for (std::size_t i = 0; i < rows.size() && total <= kLinesLaidOutAhead; ++i) {
    // As the paint draws them: a line on the left; a pair's sides unless the split leaves that side empty.
    const bool pair = rows[i].pair() != nullptr;
    for (int column = 0; column < (pair ? 2 : 1); ++column) {
      if (pair && content_.share == (column == 0 ? SplitShare::oldEmpty : SplitShare::newEmpty)) continue;
      if (!(pair ? sideOf(rows[i], column) : rows[i].line())) continue;
      // Counts the lines already drawn too: the limit is on the size of the list, not on the work
      // left.
      ++total;
      const std::uint64_t key = drawnLineKey(i, column);
      if (drawn_.contains(key)) continue;
      ahead->index.emplace(key, ahead->lines.size());
      ahead->lines.push_back({key, i < wrapStarts_.size() ? wrapStarts_[i][std::size_t(column)] : std::vector<std::int32_t>{},
                              lengths_[i][std::size_t(column)]});
    }
  }
  if (total > kLinesLaidOutAhead || ahead->lines.empty()) return;
  ahead->begun.assign(ahead->lines.size(), 0);
  aheadGeneration_ = drawnGeneration_;
  ahead_ = ahead;
  // The task gets fonts detached from the viewport's, which the main thread goes on drawing with.
  GlyphStyle own = style;
  own.base = ownFont(style.base);
  own.bold = ownFont(style.bold);
  own.italic = ownFont(style.italic);
  // Everything is captured by value or shared pointer, and `this` is not among it, so neither new
  // content nor the end of the list pulls anything away from the task.
  QThreadPool::globalInstance()->start([rows = content_.rows, ahead = std::move(ahead), style = std::move(own), cols] {
    for (std::size_t k = 0; k < ahead->lines.size(); ++k) {
      if (ahead->cancelled) return;
      {
        const std::lock_guard lock(ahead->mutex);
        // Claims the line under the mutex, so that it is not laid out again when a paint has
        // already taken it.
        if (ahead->begun[k]) continue;
        ahead->begun[k] = 1;
      }
      const auto& line = ahead->lines[k];
      const auto column = static_cast<int>(line.key & 1);
      const auto* styled = sideOf((*rows)[std::size_t(line.key >> 1)], column);
      // Drawn without holding the mutex; a paint then waits at most for a short look into the
      // maps. The line is not null, because only sides that have one were listed.
      DrawnText text = drawGlyphs(*styled, line.starts, line.measured, cols[std::size_t(column)], style);
      const std::lock_guard lock(ahead->mutex);
      ahead->done.emplace(line.key, std::move(text));
    }
  }, kAfterHighlighting);
}

void DiffRowList::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  // relayout() passes the work over while the list is hidden, so it is made up for when the list
  // appears.
  layOutAhead();
}

// Tells the minimap which rows came and went between two paints, and where each painted row lies
// in content coordinates. setContent empties reported_ for other rows, so the old ones are not
// reported gone under the new key.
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
  // The fraction is how far down the viewport the row should stand: with 0.3, a viewport of 500
  // and a row at 1000, the bar goes to 850. Near either end the clamp decides.
  const int target = rowTop(row) - static_cast<int>(viewport()->height() * fraction);
  verticalScrollBar()->setValue(std::clamp(target, 0, verticalScrollBar()->maximum()));
}

void DiffRowList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The width sets the wrapping and the height sets the scroll range, so both need a full pass.
  relayout();
}

// No pixels are shifted: the child widgets get new geometry and the viewport is drawn again, which
// is cheap because the glyph images are kept.
void DiffRowList::scrollContentsBy(int, int) {
  placeChildren();
  viewport()->update();
}

void DiffRowList::mousePressEvent(QMouseEvent* event) {
  setFocus();
  const auto row = rowAt(event->position().toPoint().y());
  // Only the left button starts a selection. The right one leaves it as it is, so that the context
  // menu can comment on it.
  if (row && content_.rows && event->button() == Qt::LeftButton) {
    if (const auto* sep = (*content_.rows)[*row].separator()) {
      if (onToggleSeparator) onToggleSeparator(content_.entryID + "#hunk-" + std::to_string(sep->hunkIndex), sep->hunkIndex);
      // A press on a separator leaves the selection as it was.
      return;
    }
    const auto at = positionAt(event->position().toPoint());
    anchor_ = at;
    focus_ = at;
    placeSelectionActions();
    viewport()->update();
  }
}

void DiffRowList::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !anchor_) return;
  // A drag beyond the rows has no position, so the focus stays where it last was.
  if (const auto at = positionAt(event->position().toPoint())) {
    focus_ = at;
    placeSelectionActions();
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
  // Typing over a selection starts a comment on it with the typed text.
  const QString typed = event->text();
  // With Ctrl, Alt or Meta held the key is a shortcut, not text for a comment.
  const bool printable = platform::startsWithPrintable(typed) &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  // Needs onAddComment in particular: just the inline editor can take the typed character along,
  // and onComment would lose it.
  if (printable && onAddComment && anchor_ && focus_ && content_.rows &&
      std::min(anchor_->row, focus_->row) < content_.rows->size() && hasSelection()) {
    beginComment(std::min(anchor_->row, focus_->row), typed);
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void DiffRowList::contextMenuEvent(QContextMenuEvent* event) {
  const auto row = rowAt(event->pos().y());
  if (!row || !content_.rows || (*content_.rows)[*row].separator() || !commenting()) return;
  QMenu menu(this);
  auto* comment = menu.addAction(Icons::icon("text.bubble"), tr("Comment…"));
  comment->setObjectName("tolver-diff-comment-line");
  // The menu runs its own event loop, in which the rows may be replaced; beginComment checks the
  // row against those shown by then.
  if (menu.exec(event->globalPos()) == comment) beginComment(*row);
}

void DiffRowList::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    // The text colours are part of the kept glyph images, so a repaint alone would show the old
    // ones.
    dropDrawn();
    restyle();
    placeChildren();
    viewport()->update();
  }
  // Notes are measured with the widget's font, so their heights, and the places of the rows below
  // them, change with it.
  if (event->type() == QEvent::FontChange) relayout();
}

}  // namespace orvek

#include "moc_DiffRowList.cpp"

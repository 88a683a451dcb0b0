#pragma once

// The rows of one file's diff as a virtual list: only the rows inside the viewport are laid out and painted, from a
// prefix sum of row heights rebuilt when rows, notes, the width or the font change. Long lines wrap at the width left
// for text. Unified rows show the marker bar, tinted background, token colours and word emphasis; split rows add a
// line-number gutter per side, a one-point divider and a filler where a side has no line. Under a row stand its
// review highlights (orange callouts with a Comment button) and the draft's comments on it; separator rows are
// buttons that show or hide their folded lines. Separator and callout buttons, the selection's Comment/Copy pill and
// the inline editor exist only while their row is on screen.
//
// A selection runs across rows on one side (the side it started on): Ctrl+C copies it, Ctrl+A selects that side,
// typing starts a comment with the typed text. "Comment…" in a row's menu, the pill's Comment and a highlight's
// Comment open an inline editor under the (last selected) row whose text goes to `onAddComment`; the editor stays
// with a message when the draft cannot take it. Without `onAddComment` the target goes to `onComment` instead.
//
//   auto* list = new DiffRowList(parent);
//   list->setRows({rows, key, layout, digits, share});
//   list->onToggleSeparator = [&](const std::string& id, std::int64_t index) { ... };

#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QAbstractScrollArea>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/MinimapModel.h"
#include "App/DiffViewer/StyledLineText.h"
#include "AppCore/Git/DiffReviewDrafts.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace orvek {

struct DiffRowListContent {
  SharedRows rows;
  std::string entryID;
  std::string path;  // the file the comments are about
  TolverDiffLayout layout = TolverDiffLayout::unified;
  int digits = 1;
  SplitShare share = SplitShare::even;
  std::map<std::int64_t, std::vector<std::string>> highlightsByLine;
  std::map<std::size_t, std::vector<DiffDraftComment>> draftsByRow;
  // Builds the target of a comment (lines, snippet, highlight); none: a place in `path`.
  std::function<DiffCommentTarget(const std::optional<DiffLineRange>&, const std::string&,
                                  const std::optional<std::string>&)>
      commentTarget;
  // The key the rows were built for; with a minimap the rows on screen report their frames under it.
  std::optional<RowCacheKey> key;
  // Separator ids (entry id + "#hunk-" + index) whose folded lines are shown.
  std::set<std::string> expandedSeparators;
};

// A place in the rows' text: the row, the offset in the line's text (UTF-16 units) and the column (0 left or
// unified, 1 right).
struct RowTextPosition {
  std::size_t row = 0;
  int offset = 0;
  int column = 0;
  friend bool operator==(const RowTextPosition&, const RowTextPosition&) = default;
  // Text order: by row, then column, then offset.
  friend auto operator<=>(const RowTextPosition& a, const RowTextPosition& b) {
    return std::tie(a.row, a.column, a.offset) <=> std::tie(b.row, b.column, b.offset);
  }
};

// The text between two positions on the side of the earlier one: from its offset on the first row to the later
// one's offset on the last (the whole line when that offset is past its end), one piece per row that has a line on
// that side, trailing line breaks removed, pieces joined by line feeds.
std::string selectedRowText(const AnnotatedRows& rows, RowTextPosition from, RowTextPosition to);
// Select all on a side: from the start of the first line on that side to the end of the last; none without any.
std::optional<std::pair<RowTextPosition, RowTextPosition>> selectAllOnSide(const AnnotatedRows& rows, int column);
// The line number review highlights attach to: the new number of a line that is not a deletion, of a pair's right
// line; none for separators, deletions and pairs without a right line.
std::optional<std::int64_t> highlightLineOf(const AnnotatedRow& row);
// "Show 1 unchanged line", "Hide 5 unchanged lines".
std::string separatorLabel(std::int64_t folded, bool expanded);

// The place a comment on row `row` is about. With a selection (both ends set, some text selected) that covers the
// row, the selected rows on the anchor's side (split) with their lines whole as snippet (one a line, without line
// breaks), however far into its first line the selection began; otherwise the row alone. The line range spans the
// new (else old) numbers of the rows' lines; the snippet falls back to the first non-blank line's text.
struct RowCommentPlace {
  std::optional<DiffLineRange> lines;
  std::string snippet;
  std::size_t anchorRow = 0;  // the row the editor opens under: the last selected row when the selection covers it
};
RowCommentPlace rowCommentPlace(const AnnotatedRows& rows, TolverDiffLayout layout, std::size_t row,
                                const std::optional<RowTextPosition>& anchor, const std::optional<RowTextPosition>& focus,
                                const std::string& selectedText);

class DiffRowList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit DiffRowList(QWidget* parent = nullptr);
  ~DiffRowList() override;

  void setContent(DiffRowListContent content);
  // Shows no rows and forgets what was shown: the lines laid out, the selection, an open editor and a flash (a list
  // kept to show another file's rows later).
  void clear();
  const DiffRowListContent& content() const { return content_; }
  void setFontSize(double points);
  double fontSize() const { return fontSize_; }
  // Where the rows on screen report their frames and appearance (none: nowhere).
  void setMinimap(MinimapModel* minimap) { minimap_ = minimap; }
  // Scrolls so that the row lies at `fraction` of the viewport's height.
  void scrollToRow(std::size_t row, double fraction);
  // Lights up the rows of chunk `chunk` in the accent colour: a rise to 0.32 over 0.12 s, then a fade to clear over
  // 0.9 s. A later flash restarts the rise from the strength reached.
  void flashChunk(std::int64_t chunk);
  // The chunk lit up and its strength now (0 when none).
  std::optional<std::int64_t> flashingChunk() const { return flashOpacity_ > 0 ? flashChunk_ : std::nullopt; }
  double flashOpacity() const { return flashOpacity_; }

  // Called with the separator's id (entry id + "#hunk-" + its hunk index) and that index.
  std::function<void(const std::string&, std::int64_t)> onToggleSeparator;
  // Adds a comment; false when it could not be kept (the editor stays open with a message).
  std::function<bool(const DiffCommentTarget&, const std::string&)> onAddComment;
  // Opens a comment on a target elsewhere (a sheet); used when `onAddComment` is not set.
  std::function<void(const DiffCommentTarget&)> onComment;

  std::optional<RowTextPosition> anchor() const { return anchor_; }
  std::optional<RowTextPosition> focus() const { return focus_; }
  void select(RowTextPosition anchor, RowTextPosition focus);
  void selectAll();
  bool hasSelection() const;
  std::string selectedText() const;
  void copySelection() const;
  // Comments on a row (or the selected rows covering it): opens the inline editor with `text` under the last
  // selected row, or hands the target to `onComment`.
  void beginComment(std::size_t row, const QString& text = {});
  // Comments on the `index`-th highlight of a row: the target carries the highlight's text.
  void commentOnHighlight(std::size_t row, std::size_t index);
  // A comment being written: the row its editor is under, what it is about and the text typed so far.
  struct OpenComment {
    std::size_t row = 0;
    DiffCommentTarget target;
    QString text;
  };
  std::optional<OpenComment> openComment() const;
  // Opens the editor again with a comment taken from another list of the same rows (drawn in another scheme).
  void reopenComment(const OpenComment& comment);
  QPlainTextEdit* commentEditor() const { return editor_; }
  std::optional<std::size_t> commentRow() const { return editorRow_; }
  const std::optional<DiffCommentTarget>& commentTarget() const { return composingTarget_; }
  // The Comment/Copy pill over the selection (null until a selection first shows it).
  QWidget* selectionActions() const { return selectionActions_; }
  // Wrapped lines of a row (its taller side).
  int rowLines(std::size_t row) const { return row < rowLines_.size() ? rowLines_[row] : 0; }
  // The lines (one side of a row each) whose glyphs are laid out and ready to paint. Once a shown list has rows and
  // its width, the glyphs of a list of up to 600 lines are laid out on the thread pool, so the frame that scrolls them
  // into view only copies them; a paint that comes first takes those done and lays out the rest it shows itself, as
  // does a longer list. Off: every line is laid out by the paint that first shows it (tests compare the two).
  std::size_t readyLines() const;
  void setLaysOutAhead(bool ahead) { laysOutAhead_ = ahead; }

  // The rows the last paint drew, in order (for checks of the virtual painting).
  const std::vector<std::size_t>& paintedRows() const { return painted_; }
  int rowTop(std::size_t row) const;
  int rowHeight(std::size_t row) const;
  int contentHeight() const;
  int lineHeight() const { return lineHeight_; }
  // The row at a viewport y, if any.
  std::optional<std::size_t> rowAt(int viewportY) const;
  // The viewport x where the text of a side (0: a unified line or the left column, 1: the right column) begins.
  int textX(int column) const;

 Q_SIGNALS:
  // The rows' total height changed (rows, notes, the editor, the width or the font); hosts that show every row
  // follow it.
  void contentHeightChanged(int height);
  // A comment editor opened; `box` is its frame in the list's own coordinates (top to bottom of the editor). Hosts
  // that scroll the whole list (continuous mode) bring it into view; a list that scrolls itself already did.
  void editorOpened(QRect box);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Note {
    bool highlight = true;  // a review highlight, else a draft comment
    std::string text;
    std::size_t index = 0;  // of the highlight within its line
    int height = 0;
  };
  bool commenting() const { return static_cast<bool>(onAddComment) || static_cast<bool>(onComment); }
  void applyFontSize(double points);
  void measure();
  void relayout();
  void reportRows();
  void placeChildren();
  void placeEditor();
  // Scrolls the rows so that the open editor lies whole in view (as far as the rows scroll), then reports it.
  void revealEditor();
  void placeSelectionActions();
  void openEditor(std::size_t anchorRow, DiffCommentTarget target, const QString& text);
  void submitComment();
  void closeEditor();
  void resizeEditor();
  void restyle();
  std::optional<RowTextPosition> positionAt(const QPoint& viewportPoint) const;
  int columnX(int column) const;
  int columnWidth(int column) const;
  int gutterWidth() const;
  int columnsPerLine(int column) const;
  int noteTextWidth(bool highlight) const;
  DiffCommentTarget makeTarget(const std::optional<DiffLineRange>& lines, const std::string& snippet,
                               const std::optional<std::string>& highlight) const;
  bool eventFilter(QObject* watched, QEvent* event) override;
  struct DrawnText {
    QImage glyphs;  // the line's glyphs, wrapped, on a transparent ground
    std::vector<EmphasisSpan> emphasis;
    int length = 0;
  };
  // What a line's glyphs are drawn with: the fonts, the default text colour and the metrics of the list.
  struct GlyphStyle {
    QFont base, bold, italic;
    QColor text;
    bool dark = false;
    int ascent = 0;
    int charWidth = 8;
    int lineHeight = 16;
    qreal dpr = 1;
  };
  GlyphStyle glyphStyle() const;
  // Draws one side of a row: its text wrapped where its later lines start (`starts`), `measured` UTF-16 units long
  // as measured, `cols` characters to a line. Touches no widget, so it runs on any thread.
  static DrawnText drawGlyphs(const StyledLine& line, const std::vector<std::int32_t>& starts, int measured, int cols,
                              const GlyphStyle& style);
  const DrawnText& drawnText(std::size_t row, int column, const StyledLine& line, int cols, const GlyphStyle& style);
  // Keeps the laid-out lines while the wrap width of a side and the scheme stay; else drops them all.
  void keepDrawnFor(int column, int cols, bool dark);
  void dropDrawn();
  void layOutAhead();
  struct AheadLines;

  DiffRowListContent content_;
  double fontSize_ = 12;
  bool dark_ = false;  // follows the palette at each paint
  int lineHeight_ = 16;
  int charWidth_ = 8;
  std::vector<int> tops_;  // prefix sums: tops_[i] is row i's top, tops_.back() the content height
  std::vector<std::array<int, 2>> lengths_;  // UTF-16 length of each side's text, per row
  std::vector<int> rowLines_;                // wrapped lines of each row
  // Break opportunities of each side, per row, for rows measured without them; and where each side's wrapped lines
  // after the first begin at the current width (empty: one line).
  std::vector<std::array<std::vector<std::int32_t>, 2>> ownBreaks_;
  std::vector<std::array<std::vector<std::int32_t>, 2>> wrapStarts_;
  // Wrapped line k of a side of a row: where it starts and ends (UTF-16 offsets), and how many there are.
  int segmentStart(std::size_t row, int column, int k) const;
  int segmentEnd(std::size_t row, int column, int k) const;
  int segmentCount(std::size_t row, int column) const;
  int segmentOf(std::size_t row, int column, int offset) const;
  std::map<std::size_t, std::vector<Note>> notes_;
  std::unordered_map<std::uint64_t, DrawnText> drawn_;
  std::array<int, 2> drawnCols_{0, 0};  // the wrap width each side was laid out for
  std::array<int, 2> measuredCols_{0, 0};  // the wrap width each side's wrap places were found for
  bool drawnDark_ = false;
  // Counts the times the laid-out lines were dropped: lines laid out ahead for an earlier count are not taken.
  std::uint64_t drawnGeneration_ = 0;
  bool laysOutAhead_ = true;
  std::optional<std::uint64_t> aheadGeneration_;  // the laid-out lines the running or last lay-out ahead was for
  std::shared_ptr<AheadLines> ahead_;              // what it laid out so far, shared with the pool
  std::vector<QToolButton*> separatorButtons_;
  std::vector<QToolButton*> highlightButtons_;
  QWidget* selectionActions_ = nullptr;
  QToolButton* selectionComment_ = nullptr;
  QWidget* selectionDivider_ = nullptr;
  std::optional<DiffCommentTarget> composingTarget_;
  int editorHeight_ = 0;
  int emittedHeight_ = -1;
  QPushButton* editorAdd_ = nullptr;
  std::optional<RowTextPosition> anchor_;
  std::optional<RowTextPosition> focus_;
  std::vector<std::size_t> painted_;
  std::vector<std::size_t> reported_;
  MinimapModel* minimap_ = nullptr;
  QWidget* editorBox_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QLabel* editorError_ = nullptr;
  std::optional<std::size_t> editorRow_;
  std::optional<std::int64_t> flashChunk_;
  double flashOpacity_ = 0;
  QPointer<QVariantAnimation> flash_;
};

}  // namespace orvek

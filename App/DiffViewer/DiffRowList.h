#pragma once

// The rows of one file's diff as a virtual list: only the rows inside the viewport are laid out and painted, from a
// prefix sum of row heights rebuilt when rows, notes or the font change. Unified rows show the marker bar, tinted
// background, token colours and word emphasis; split rows add a line-number gutter per side, a one-point divider and
// a filler where a side has no line. Separator rows unfold on a click. A selection runs across rows and both columns
// (Ctrl+C copies it, Ctrl+A selects all); "Comment…" in a row's menu opens an inline editor under the row whose text
// goes to the comment action, and stays with a message when the draft cannot take it.
//
//   auto* list = new DiffRowList(parent);
//   list->setRows({rows, key, layout, digits, share});
//   list->onToggleSeparator = [&](const std::string& id, std::int64_t index) { ... };

#include <QtWidgets/QAbstractScrollArea>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "App/DiffViewer/DiffRows.h"
#include "App/DiffViewer/MinimapModel.h"
#include "AppCore/Git/DiffReviewDrafts.h"

class QLabel;
class QPlainTextEdit;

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
  // Builds the target of a comment (lines, snippet); none: a place in `path`.
  std::function<DiffCommentTarget(const std::optional<DiffLineRange>&, const std::string&)> commentTarget;
  // The key the rows were built for; with a minimap the rows on screen report their frames under it.
  std::optional<RowCacheKey> key;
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

// The text between two positions over the rows' fragments in (row, column) order, fragments joined by line feeds;
// separators and missing sides have no fragment.
std::string selectedRowText(const AnnotatedRows& rows, TolverDiffLayout layout, RowTextPosition from, RowTextPosition to);

class DiffRowList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit DiffRowList(QWidget* parent = nullptr);
  ~DiffRowList() override;

  void setContent(DiffRowListContent content);
  const DiffRowListContent& content() const { return content_; }
  void setFontSize(double points);
  double fontSize() const { return fontSize_; }
  // Where the rows on screen report their frames and appearance (none: nowhere).
  void setMinimap(MinimapModel* minimap) { minimap_ = minimap; }
  // Scrolls so that the row lies at `fraction` of the viewport's height.
  void scrollToRow(std::size_t row, double fraction);

  // Called with the separator's id (entry id + "#hunk-" + its hunk index) and that index.
  std::function<void(const std::string&, std::int64_t)> onToggleSeparator;
  // Adds a comment; false when it could not be kept (the editor stays open with a message).
  std::function<bool(const DiffCommentTarget&, const std::string&)> onAddComment;

  std::optional<RowTextPosition> anchor() const { return anchor_; }
  std::optional<RowTextPosition> focus() const { return focus_; }
  void select(RowTextPosition anchor, RowTextPosition focus);
  void selectAll();
  bool hasSelection() const;
  std::string selectedText() const;
  void copySelection() const;
  // Opens the inline comment editor under a row.
  void beginComment(std::size_t row);
  QPlainTextEdit* commentEditor() const { return editor_; }
  std::optional<std::size_t> commentRow() const { return editorRow_; }

  // The rows the last paint drew, in order (for checks of the virtual painting).
  const std::vector<std::size_t>& paintedRows() const { return painted_; }
  int rowTop(std::size_t row) const;
  int rowHeight(std::size_t row) const;
  int contentHeight() const;
  int lineHeight() const { return lineHeight_; }
  // The row at a viewport y, if any.
  std::optional<std::size_t> rowAt(int viewportY) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void relayout();
  void reportRows();
  void placeEditor();
  void submitComment();
  void closeEditor();
  std::optional<RowTextPosition> positionAt(const QPoint& viewportPoint) const;
  int columnX(int column) const;
  int columnWidth(int column) const;
  int gutterWidth() const;
  std::vector<std::string> notesOf(std::size_t row) const;
  DiffCommentTarget targetFor(std::size_t row) const;

  DiffRowListContent content_;
  double fontSize_ = 12;
  bool dark_ = false;  // follows the palette at each paint
  int lineHeight_ = 16;
  int charWidth_ = 8;
  std::vector<int> tops_;  // prefix sums: tops_[i] is row i's top, tops_.back() the content height
  std::optional<RowTextPosition> anchor_;
  std::optional<RowTextPosition> focus_;
  std::vector<std::size_t> painted_;
  std::vector<std::size_t> reported_;
  MinimapModel* minimap_ = nullptr;
  QWidget* editorBox_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QLabel* editorError_ = nullptr;
  std::optional<std::size_t> editorRow_;
};

}  // namespace orvek

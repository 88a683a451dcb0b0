#pragma once

// One Markdown table of formatted text: a header row, a divider and the body rows, in columns whose widths come
// from the table-layout cache (measured off the main thread). Without cached widths every column is 60 points and
// the owner is told of the miss. A table wider than the message scrolls sideways, without scroll bars.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace orvek {

struct MarkdownBlock;
class MarkdownCaches;
class SelectableTextView;

// Width of a table cell's plain text in the app's table font (14 points, semibold for header cells) at text scale 1:
// the table measure of the app's Markdown caches.
double measureMarkdownTableCell(std::string_view text, bool header);

class MarkdownTableView : public QWidget {
  Q_OBJECT

 public:
  // Draws one cell: text, id and joiner in, a text piece out.
  using InlineText = std::function<SelectableTextView*(const std::string& text, std::int64_t id, const QString& joiner)>;

  MarkdownTableView(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows,
                    std::string parentKey, std::int64_t blockIndex, InlineText inlineText,
                    std::function<void()> onCacheMiss, MarkdownCaches& caches, double textScale,
                    QWidget* parent = nullptr);

  std::size_t columnCount() const { return columnCount_; }
  // Widths in use (cached widths or 60 each), times the text scale.
  const std::vector<double>& columnWidths() const { return widths_; }
  // The cell labels, row by row (header first), padded to the column count.
  const std::vector<std::vector<SelectableTextView*>>& cells() const { return cells_; }
  // True when the grid is wider than the space the table has and scrolls sideways.
  bool scrollsSideways() const;

  // Shows `table` (a table block) in place of the rows shown, when it has the same headers as the shown ones and
  // its measured column widths are the widths in use: the first `keptRows` body rows (which read as before) keep
  // their cells, the rest are drawn anew, each widget made handed to `made` as it is added. A growing table (a
  // streamed reply's tail) costs the rows it changed. False, with nothing changed, when the table must be made anew
  // instead: another column count, other widths, or widths not measured yet.
  bool regrow(const MarkdownBlock& table, std::size_t keptRows, const std::string& parentKey, std::int64_t blockIndex,
              const InlineText& inlineText, MarkdownCaches& caches, double textScale,
              const std::function<void(QWidget*)>& made);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateHeight();
  // The widths in use for the table's cached widths under `layoutKey` (60 each without them), and whether they were
  // cached.
  bool readWidths(const std::string& layoutKey, MarkdownCaches& caches, double textScale,
                  std::vector<double>& widths) const;
  // Adds one row of cells (the header row when `rowID` is 0) below the rows there are, with its divider: below the
  // header, above each body row past the first. `made` (when given) is handed each widget added to the shown grid.
  void addRow(const std::vector<std::string>& cellsOfRow, std::int64_t rowID, bool lastRow, std::int64_t blockIndex,
              const InlineText& inlineText, const std::function<void(QWidget*)>& made);

  // Keeps a widget added to the shown grid out of sight until the grid's layout places it.
  void outOfSight(QWidget* widget);

  std::size_t columnCount_ = 0;
  std::vector<double> widths_;
  std::vector<std::vector<SelectableTextView*>> cells_;
  QWidget* grid_ = nullptr;
  QVBoxLayout* column_ = nullptr;  // the grid's rows, a divider between each two
  QScrollArea* scroll_ = nullptr;
  // Widgets added to the shown grid, not placed yet.
  std::vector<QWidget*> quiet_;
};

}  // namespace orvek

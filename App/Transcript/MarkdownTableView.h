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

namespace orvek {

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

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateHeight();

  std::size_t columnCount_ = 0;
  std::vector<double> widths_;
  std::vector<std::vector<SelectableTextView*>> cells_;
  QWidget* grid_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace orvek

#pragma once

// The compact list of changed files beside the diff: a header with the file count, the review progress and the
// totals of added and removed lines, then one row per folder or file in the order the screen computed. A click on a
// file jumps to it, its box marks it viewed, folders fold, and a file's menu copies paths or adds an ignore rule.
// The rows are painted by one scroll area that draws only those in view, so a list of thousands of files costs what
// the visible rows cost. Up and Down move the keyboard row, Return opens it (or folds a folder), Space marks it.
// The pane keeps no state: values come from the screen, actions go back through the callbacks.

#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppCore/Git/DiffFileTree.h"

class QLabel;

namespace orvek {

struct DiffFileListState {
  std::vector<DiffFileTree::Row> rows;
  std::int64_t fileCount = 0;
  bool byImportance = false;
  bool showsViewed = false;
  std::set<std::string> viewedIDs;
  std::optional<std::string> currentID;
  std::optional<std::string> gitRoot;
};

// "1 file", "0 files", "14 files by importance".
QString fileCountText(std::int64_t count, bool byImportance);
// The added and removed lines of the file rows shown (files in folded folders are not shown).
std::pair<std::int64_t, std::int64_t> changeTotals(const std::vector<DiffFileTree::Row>& rows);
// The last non-empty "/" component, or the whole path.
std::string fileNameOf(const std::string& path);

// One entry of a file row's menu: a text to copy, or an ignore pattern.
struct FileMenuEntry {
  enum class Kind { copy, ignore };
  Kind kind = Kind::copy;
  QString title;
  std::string value;
};
std::vector<FileMenuEntry> fileMenuEntries(const DiffFileListItem& item, const std::optional<std::string>& gitRoot);

// The painted rows of the pane.
class DiffFileRowsView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit DiffFileRowsView(QWidget* parent = nullptr);

  void setState(const DiffFileListState* state);
  int rowHeight() const;
  // Row i in viewport coordinates, and the viewed box of a file row (empty when it has none).
  QRect rowRect(int row) const;
  QRect viewedBoxRect(int row) const;
  // "current", "viewed" or both, as read out for the row.
  QString rowDescription(int row) const;
  // Scrolls so that the row is in view.
  void ensureRowVisible(int row);
  // Draws a row again (its marks changed; the others stay as drawn).
  void updateRow(int row);
  int keyboardRow() const { return keyRow_; }

  std::function<void(int row)> onActivate;
  std::function<void(int row)> onToggleViewed;
  std::function<void(int row, const QPoint& globalPos)> onMenu;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  int rowAt(const QPoint& pos) const;
  void updateScrollRange();

  const DiffFileListState* state_ = nullptr;
  int hover_ = -1;
  int keyRow_ = -1;
};

class DiffFileListPane : public QWidget {
  Q_OBJECT
 public:
  explicit DiffFileListPane(QWidget* parent = nullptr);

  void setState(DiffFileListState state);
  // The rows shown stay (the caller knows they did not change); the rest of `state` is taken, its rows ignored.
  void setStateKeepingRows(DiffFileListState state);
  const DiffFileListState& state() const { return state_; }

  std::function<void(const std::string&)> onSelect;
  std::function<void(const std::string&)> onToggleViewed;
  std::function<void(const std::string&)> onIgnore;
  std::function<void(const std::string&)> onToggleFolder;

  QLabel* countLabel() const { return count_; }
  QLabel* viewedLabel() const { return viewed_; }
  QLabel* additionsLabel() const { return additions_; }
  QLabel* deletionsLabel() const { return deletions_; }
  DiffFileRowsView* rowsView() const { return rows_; }

 protected:
  // Rows are rebuilt in the new scheme's colours.
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  // The row of an entry or folder id (-1: none shown).
  int rowOf(const std::optional<std::string>& id) const;
  void showMenu(int row, const QPoint& globalPos);

  DiffFileListState state_;
  QLabel* count_ = nullptr;
  QLabel* viewed_ = nullptr;
  QLabel* additions_ = nullptr;
  QLabel* deletions_ = nullptr;
  DiffFileRowsView* rows_ = nullptr;
};

}  // namespace orvek

#pragma once

// The git graph screen over a GitGraphModel: a bar with the working directory, the branch scope menu, the
// directory menu and Refresh (and Done when it is a sheet); the no-directory, loading, error and empty states; the
// commit list, painted row by row for the rows in view, with the open commit's files under its row; the commit's
// context menu and its press-and-hold choice; the commit detail sheet and the diff sheet.
//
//   auto* view = new GitGraphView(model, {.embeddedInWindow = true, .recents = recents}, parent);
//
// Main thread only. The view owns no state of the screen besides its widgets.

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/GitGraph/GitGraphLayout.h"
#include "App/GitGraph/GitGraphModel.h"

class QDialog;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class GitGraphInlineSection;

// "Commit 1a2b3c4. Fix parser. by Ada.": what assistive technology reads for a commit row.
QString gitGraphRowAccessibleLabel(const GitGraphCommit& commit);

// Makes assistive technology see each row in view of a GitGraphList as a list item of its own: named by the row's
// accessible label, identified by its row identifier (the item's user text), selected with the list's selection.
// Idempotent.
void installGitGraphListAccessibility();

// The painted commit list with the open commit's section laid between its rows.
class GitGraphList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 30;

  explicit GitGraphList(GitGraphModel& model, QWidget* parent = nullptr);

  // Takes the displayed commits and their layout (computed by the caller once per rebuild).
  void setCommits(std::vector<GitGraphCommit> commits, GitGraphLayout layout, bool loadMore);
  void setSection(QWidget* section);  // shown under the expanded commit; the list owns it
  QWidget* section() const { return section_; }
  const std::vector<GitGraphCommit>& commits() const { return commits_; }
  // The row's rectangle in viewport coordinates (may lie outside the viewport).
  QRect rowRect(std::size_t index) const;
  QRect loadMoreRect() const;
  int contentHeight() const;
  void scrollToSelection();
  // Painted rows of the last paint (for the benchmark and tests).
  int lastPaintedRows() const { return lastPainted_; }
  int rowHeight() const { return rowHeight_; }
  // "git-graph-row-" + the commit's full hash: the row's identifier for assistive technology and tests.
  QString rowIdentifier(std::size_t index) const;
  // The index of the row with that identifier, or -1.
  int rowNamed(const QString& identifier) const;
  // The rows at least partly in view, in order.
  std::vector<std::size_t> visibleRows() const;
  // "Load 500 more…" is offered and at least partly in view.
  bool loadMoreInView() const;

  std::function<void(const GitGraphCommit&, QPoint globalPos)> onContextMenu;
  std::function<void(const GitGraphCommit&)> onLongPress;
  GitGraphModel& model() const { return model_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  std::optional<std::size_t> rowAt(int y) const;
  std::optional<std::size_t> expandedIndex() const;
  void layoutSection();
  void updateScrollBar();
  void moveSelection(int delta);

  friend class GitGraphListAccessible;
  GitGraphModel& model_;
  std::vector<GitGraphCommit> commits_;
  GitGraphLayout layout_;
  bool loadMore_ = false;
  QPointer<QWidget> section_;
  QTimer* holdTimer_;
  std::optional<std::size_t> pressedRow_;
  QPoint pressPos_;
  bool held_ = false;
  int lastPainted_ = 0;
  int rowHeight_ = kRowHeight;
};

struct GitGraphViewOptions {
  bool embeddedInWindow = false;
  // The recent directories of the agent, newest first, for the directory menu.
  std::function<std::vector<std::string>()> recents;
  // Asks for a directory (the directory picker); the view passes the answer to the model.
  std::function<void(std::function<void(std::string)>)> pickDirectory;
  // Builds the diff viewer of the diff sheet; none: the sheet names the range.
  std::function<QWidget*(const DiffPick&, const std::optional<std::string>& cwd, QWidget* parent)> makeDiffViewer;
  // Closes the sheet that holds the screen (Done or Cancel).
  std::function<void()> close;
};

class GitGraphView : public QWidget {
  Q_OBJECT
 public:
  GitGraphView(std::shared_ptr<GitGraphModel> model, GitGraphViewOptions options, QWidget* parent = nullptr);
  ~GitGraphView() override;

  GitGraphModel& model() const { return *model_; }
  GitGraphList* list() const { return list_; }
  // Shows the commit's context menu at a global position (what a right click does).
  void showContextMenu(const GitGraphCommit& commit, QPoint globalPos);
  QDialog* choiceDialog() const { return choice_; }
  QDialog* detailDialog() const { return detail_; }
  QDialog* diffDialog() const { return diff_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void renderDialogs();
  void buildBar(QVBoxLayout* layout);
  void fillDirectoryMenu();

  std::shared_ptr<GitGraphModel> model_;
  GitGraphViewOptions options_;
  QLabel* cwdLabel_ = nullptr;
  QToolButton* scope_ = nullptr;
  QToolButton* directory_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QLabel* title_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* noDirectory_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* errorPage_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  GitGraphList* list_ = nullptr;
  std::string sectionSignature_;
  std::uint64_t builtRevision_ = ~std::uint64_t{0};
  QPointer<QDialog> choice_;
  QPointer<QDialog> detail_;
  QPointer<QDialog> diff_;
  std::optional<std::string> shownChoice_;
  std::optional<std::string> shownDetail_;
  std::string shownDetailState_;
  std::optional<std::string> shownDiff_;
};

}  // namespace orvek

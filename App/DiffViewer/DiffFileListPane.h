#pragma once

// The compact list of changed files beside the diff: a header with the file count, the review progress and the
// totals of added and removed lines, then one row per folder or file in the order the screen computed. A click on a
// file jumps to it, a checkbox marks it viewed, folders fold, and a file's menu copies paths or adds an ignore rule.
// The pane keeps no state: values come from the screen, actions go back through the callbacks.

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
class QScrollArea;
class QVBoxLayout;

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

class DiffFileListPane : public QWidget {
  Q_OBJECT
 public:
  explicit DiffFileListPane(QWidget* parent = nullptr);

  void setState(DiffFileListState state);
  const DiffFileListState& state() const { return state_; }

  std::function<void(const std::string&)> onSelect;
  std::function<void(const std::string&)> onToggleViewed;
  std::function<void(const std::string&)> onIgnore;
  std::function<void(const std::string&)> onToggleFolder;

  QLabel* countLabel() const { return count_; }
  QLabel* viewedLabel() const { return viewed_; }
  QLabel* additionsLabel() const { return additions_; }
  QLabel* deletionsLabel() const { return deletions_; }

 protected:
  // Rows are rebuilt in the new scheme's colours.
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  QWidget* folderRow(const DiffFileTree::Row& row, const DiffFileTree::Row::Folder& folder);
  QWidget* fileRow(const DiffFileTree::Row& row, const DiffFileListItem& item);

  DiffFileListState state_;
  QLabel* count_ = nullptr;
  QLabel* viewed_ = nullptr;
  QLabel* additions_ = nullptr;
  QLabel* deletions_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  bool rebuilding_ = false;
};

}  // namespace orvek

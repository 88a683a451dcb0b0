#pragma once

// A run of the agent's tool calls as one transcript row: a chevron, a symbol for the kind of work, one sentence
// that sums the calls up, the lines their edits added and removed, and a spinner while a call runs. A click unfolds
// the detail of every call below the line; the unfolded state is kept for the life of the process under
// "tools:" + group id, so a row built anew keeps it.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>
#include <vector>

#include "App/Transcript/ToolCallViews.h"

class QMenu;
class QHBoxLayout;
class QVBoxLayout;

namespace orvek {

class ToolGroupRow : public QWidget {
  Q_OBJECT

 public:
  // `isExpanded` seeds the row (from the environment's rowExpansion of expansionKey()), where each toggle is
  // recorded.
  ToolGroupRow(std::string groupID, std::vector<MessageSnapshot> messages, ToolResultMap toolResults,
               std::optional<std::string> title, bool isExpanded, const ToolCallEnvironment& environment,
               QWidget* parent = nullptr);

  // Shows new messages and results (a call got its result, a message grew).
  void setContent(std::vector<MessageSnapshot> messages, ToolResultMap toolResults, std::optional<std::string> title);

  static std::string expansionKey(const std::string& groupID) { return "tools:" + groupID; }
  // The id under which the collapsed row's size is cached, and its content version (1 while a call runs).
  std::string collapsedSizeKey() const { return "collapsed:" + expansionKey(groupID_); }
  int contentVersion() const { return running_ ? 1 : 0; }

  bool isExpanded() const { return expanded_; }
  // Where each toggle is recorded from now on, in place of the environment's rowExpansion; none: nowhere.
  void setRowExpansion(TranscriptRowExpansion* expansion) { expansion_ = expansion; }
  bool isRunning() const { return running_; }
  const std::vector<ToolGroupCall>& calls() const { return calls_; }
  QString headerText() const;
  QAbstractButton* headerButton() const { return header_; }
  QWidget* details() const { return details_; }

  // Unfolds or folds the details and records the new state.
  void toggle();
  // Copies the copy text of every call, one a line.
  void copyCommands();
  // "Copy Commands" and "Collapse"/"Expand", built anew each time.
  QMenu* makeContextMenu(QWidget* parent);

  // Folded, the row takes its size from the environment's row-size cache (under collapsedSizeKey(), its width,
  // content version and text scale), measuring and storing it on a miss; unfolded it is measured every time.
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override;

 private:
  void render();
  void renderDetails();

  std::string groupID_;
  std::vector<MessageSnapshot> messages_;
  ToolResultMap toolResults_;
  std::optional<std::string> title_;
  bool expanded_;
  const ToolCallEnvironment& environment_;
  TranscriptRowExpansion* expansion_;
  std::vector<ToolGroupCall> calls_;
  bool running_ = false;

  QAbstractButton* header_;
  SymbolLabel* chevron_;
  SymbolLabel* glyph_;
  ElidedLabel* text_;
  QWidget* counts_ = nullptr;
  QHBoxLayout* headerLayout_;
  MiniSpinner* spinner_ = nullptr;
  QWidget* details_ = nullptr;
  QVBoxLayout* layout_;
};

}  // namespace orvek

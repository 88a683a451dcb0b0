#pragma once

// The conversation list sheet ("conversation-list-sheet", titled "Conversations") over a ConversationListModel:
// Done and the refresh button (a spinner while a refresh runs) in its header, the action rows, the "All
// Conversations" section with one row per conversation (or the empty state), and the error banner above them.
// A row's actions are its hover buttons and its context menu (the Menu key or Shift+F10 opens it from the
// keyboard); F5 refreshes. The rename alert and the tags sheet open over it; the sheet closes itself once the model
// made a callback.
//
//   auto* sheet = new ConversationListView(model, hostWidget);
//   sheet->open();

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>

#include <memory>
#include <string>
#include <vector>

#include "App/Conversation/ConversationList.h"
#include "Platform/Widgets/HoverChange.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class UnreadTitle;

// One conversation row: icon, title with the unread dot, draft badge, spinner and activity badge, the preview, the
// age and generation line, the tag pills, and the row's action buttons at its trailing end while it is hovered or
// has the keyboard focus. Clicking it (or Return or Space) selects it.
class ConversationRowView : public QAbstractButton {
 public:
  ConversationRowView(ConversationListModel& model, ConversationSummary conversation, QWidget* parent);

  const ConversationSummary& conversation() const { return conversation_; }
  // The context menu's actions in order, by id (for tests and the keyboard).
  std::vector<ConversationListModel::RowAction> contextActions() const;
  void openContextMenu(const QPoint& globalPos);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showActions(bool shown);
  void fitTitle();

  ConversationListModel& model_;
  ConversationSummary conversation_;
  QWidget* actions_ = nullptr;
  UnreadTitle* title_ = nullptr;
  QString fullTitle_;
  std::vector<QWidget*> titleMarks_;  // the badges after the title
  bool hovered_ = false;
  // The actions follow the pointer on the turn after its enter or leave event.
  platform::HoverChange actionsFollowHover_{[this] { showActions(hovered_); }};
};

// The rename alert: a field named "conversation-rename-field", Cancel and Rename.
class ConversationRenameDialog : public QDialog {
 public:
  ConversationRenameDialog(ConversationListModel& model, QWidget* parent);

  void accept() override;
  void reject() override;

 private:
  ConversationListModel& model_;
  LineField* field_;
};

class ConversationListView : public QDialog {
 public:
  explicit ConversationListView(std::shared_ptr<ConversationListModel> model, QWidget* parent = nullptr);
  ~ConversationListView() override;

  ConversationListModel& model() const { return *model_; }
  std::vector<ConversationRowView*> rows() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void renderRows();
  void renderDialogs();

  std::shared_ptr<ConversationListModel> model_;
  QToolButton* refresh_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QStackedWidget* refreshStack_ = nullptr;
  QLabel* banner_ = nullptr;
  QVBoxLayout* actionRows_ = nullptr;
  QWidget* actionSection_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QWidget* rowsSection_ = nullptr;
  std::vector<ConversationSummary> shownRows_;
  std::vector<ConversationListModel::ActionRow> shownActions_;
  bool rowsBuilt_ = false;
  QDialog* renameDialog_ = nullptr;
  QDialog* tagsSheet_ = nullptr;
  bool started_ = false;
};

}  // namespace orvek

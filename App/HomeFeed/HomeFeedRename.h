#pragma once

// Three small views the feed places in rows and sheets:
// - InlineRenameField: the borderless one-line field that stands in for a conversation's title while it is being
//   renamed. Return commits, Escape cancels, and losing the keyboard focus commits as well, so one edit may commit
//   twice (Return, then the focus leaving); the feed's commit ignores a second one. The field takes the focus one
//   main-queue turn after it is shown, so the caret is in it without a click.
// - ClearTapButton: a button that draws nothing and takes clicks over its whole frame, behind a row's content.
// - AccountUnavailableSheet: the sheet shown instead of the new-VM or voice sheet when the chosen account has no
//   services in the feed; "Close" and Escape dismiss it.
//
//   auto* field = makeInlineRenameField(model, conversation, parent);   // bound to the feed's rename state

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>

#include <functional>

#include "App/Look/LineField.h"

namespace orvek {

class HomeFeedModel;
struct RecentConversation;

class InlineRenameField : public LineField {
  Q_OBJECT
 public:
  explicit InlineRenameField(QWidget* parent = nullptr);

  std::function<void()> onCommit;
  std::function<void()> onCancel;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool focused_ = false;
};

// A field over the feed's rename state of the conversation: it starts with the rename text, writes each edit back
// to it, commits through the feed's commit and cancels through its cancel.
InlineRenameField* makeInlineRenameField(HomeFeedModel& model, const RecentConversation& conversation,
                                         QWidget* parent = nullptr);

class ClearTapButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ClearTapButton(std::function<void()> action, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class AccountUnavailableSheet : public QDialog {
  Q_OBJECT
 public:
  explicit AccountUnavailableSheet(QWidget* parent = nullptr);
};

}  // namespace orvek

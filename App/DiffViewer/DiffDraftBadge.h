#pragma once

// What has been drafted so far: a badge counting the comments of the target conversation's draft, whose popover shows
// the whole draft with a way to the conversation and a Send button; and the comment sheet that writes one comment on
// a target and hands its text to the caller (the sheet stays open with a message when the draft cannot take it).

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtGui/QColor>
#include <QtWidgets/QToolButton>

#include <functional>
#include <string>

#include "App/DiffViewer/DiffComments.h"
#include "AppCore/Git/DiffReviewDrafts.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvek {

// "1 comment", "3 comments".
QString draftCommentLabel(std::int64_t count);

class DiffDraftBadge : public QToolButton {
  Q_OBJECT
 public:
  explicit DiffDraftBadge(DiffDraftTarget target, QWidget* parent = nullptr);

  void setDraft(std::string draft);
  const std::string& draft() const { return draft_; }
  std::int64_t count() const { return count_; }
  // Opens the popover (what a click does); it closes itself on a button or on a click outside.
  void showDraft();
  QWidget* popover() const { return popover_; }

 protected:
  // The badge's colours follow the scheme.
  void changeEvent(QEvent* event) override;

 private:
  void render();

  DiffDraftTarget target_;
  std::string draft_;
  std::int64_t count_ = 0;
  QPointer<QWidget> popover_;  // cleared by Qt when the popover closes, even while the badge is being destroyed
  QColor renderedTone_;  // the secondary text colour the badge was drawn with
};

class DiffCommentSheet : public QDialog {
  Q_OBJECT
 public:
  // `onAdd` gets the text as typed; false keeps the sheet open with a message.
  DiffCommentSheet(DiffCommentTarget target, std::function<bool(const std::string&)> onAdd, QWidget* parent = nullptr);

  QPlainTextEdit* field() const { return field_; }
  QPushButton* addButton() const { return add_; }

 private:
  void add();

  DiffCommentTarget target_;
  std::function<bool(const std::string&)> onAdd_;
  QPlainTextEdit* field_ = nullptr;
  QPushButton* add_ = nullptr;
  QLabel* error_ = nullptr;
};

}  // namespace orvek

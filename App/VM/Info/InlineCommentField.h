#pragma once

// A one-line field that edits a short comment in place ("vm-info-comment-field", prompt "Add a short comment…"): it
// shows the saved comment and follows its changes while not being edited, and hands the trimmed text to `onCommit`
// once, when an edit (ended by Return, focus loss or Escape) changed it. Escape puts the text back. A pencil beside
// it, shown while the field is not being edited, starts an edit.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>

#include "App/VM/VMInfoEditing.h"

namespace orvek {
class LineField;
}  // namespace orvek
class QToolButton;

namespace orvek {

class InlineCommentField : public QWidget {
  Q_OBJECT

 public:
  explicit InlineCommentField(std::function<void(std::string)> onCommit, QWidget* parent = nullptr);

  void setSaved(const std::string& saved);
  LineField* field() const { return field_; }
  QToolButton* pencil() const { return pencil_; }
  const InlineCommentState& state() const { return state_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void commit();
  void show(const std::string& text);

  std::function<void(std::string)> onCommit_;
  InlineCommentState state_;
  LineField* field_;
  QToolButton* pencil_;
};

}  // namespace orvek

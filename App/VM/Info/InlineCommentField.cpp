/*
 * Keeps a frameless line field and an InlineCommentState in step: typed text goes into the state,
 * and show() puts the state's text back into the field. Focus decides which side leads: without it
 * the field follows the saved comment, with it the user's text stays. The event filter turns focus
 * changes and Escape into state changes, and each way of ending an edit runs through commit().
 */
#include "App/VM/Info/InlineCommentField.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/LineField.h"
#include "App/Look/Metrics.h"

namespace orvek {

InlineCommentField::InlineCommentField(std::function<void(std::string)> onCommit, QWidget* parent)
    : QWidget(parent), onCommit_(std::move(onCommit)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  field_ = new LineField(this);
  field_->setObjectName(QStringLiteral("vm-info-comment-field"));
  field_->setAccessibleName(tr("Comment"));
  field_->setPlaceholderText(tr("Add a short comment\u2026"));
  field_->setFrame(false);
  field_->setBackgroundVisible(false);  // reads as text until edited
  field_->installEventFilter(this);
  row->addWidget(field_, 1);
  pencil_ = new QToolButton(this);
  pencil_->setObjectName(QStringLiteral("vm-info-comment-edit"));
  pencil_->setAccessibleName(tr("Edit comment"));
  pencil_->setAutoRaise(true);
  // The pencil never takes the focus itself. Its click moves the focus to the field, and the
  // resulting FocusIn starts the edit.
  pencil_->setFocusPolicy(Qt::NoFocus);
  setButtonRole(pencil_, ColorRole::tertiaryText, "pencil");
  pencil_->setIconSize(QSize(12, 12));
  row->addWidget(pencil_);
  connect(pencil_, &QToolButton::clicked, this, [this] { field_->setFocus(Qt::MouseFocusReason); });
  connect(field_, &LineField::textEdited, this, [this](const QString& text) { state_.text = text.toStdString(); });
  connect(field_, &LineField::returnPressed, this, [this] {
    commit();
    // Dropping the focus runs commit() a second time through FocusOut, which finds nothing new to
    // hand on.
    field_->clearFocus();
  });
}

void InlineCommentField::show(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (field_->text() != shown) field_->setText(shown);
}

void InlineCommentField::setSaved(const std::string& saved) {
  state_.savedChanged(saved);
  // The state learns of a new saved comment even during an edit, but the field is left alone so
  // that typing is not overwritten.
  if (!state_.focused) show(state_.text);
}

void InlineCommentField::commit() {
  auto committed = state_.commit();
  show(state_.text);
  // The callback comes last, when state and field are already settled, in case it leads back to
  // setSaved().
  if (committed && onCommit_) onCommit_(std::move(*committed));
}

bool InlineCommentField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    switch (event->type()) {
      case QEvent::FocusIn:
        state_.focused = true;
        pencil_->hide();
        break;
      case QEvent::FocusOut:
        state_.focused = false;
        pencil_->show();
        commit();
        break;
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && state_.focused) {
          // The text is reverted before the focus goes, because FocusOut commits whatever the
          // state holds then. Returning true consumes the key, so Escape does not also close a
          // surrounding sheet.
          state_.revert();
          show(state_.text);
          field_->clearFocus();
          return true;
        }
        break;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvek

#include "moc_InlineCommentField.cpp"

/*
 * Turns keyboard and focus events into rename commits or cancels, and builds a click-only button
 * and a small notice dialog. The rename field knows nothing of the feed: it only calls its two
 * callbacks, which makeInlineRenameField binds to the model. Typed text flows into the model's
 * rename text as it changes, so the commit passes just the conversation.
 */
#include "App/HomeFeed/HomeFeedRename.h"

#include <QtCore/QPointer>
#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Look/LineField.h"
#include "Platform/MainQueue.h"

namespace orvek {

// ---- Inline rename field ----

InlineRenameField::InlineRenameField(QWidget* parent) : LineField(parent) {
  setObjectName(QStringLiteral("home-rename-field"));
  setPlaceholderText(tr("Title"));
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette pal = palette();
  // A transparent base lets the row's background show through the field.
  pal.setColor(QPalette::Base, Qt::transparent);
  setPalette(pal);
  setAppFont(this, AppFont::body());
}

void InlineRenameField::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Return and the keypad's Enter are separate keys in Qt. Accepting the event keeps it from
    // travelling on to a parent widget.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      if (onCommit) onCommit();
      return;
    case Qt::Key_Escape:
      event->accept();
      if (onCancel) onCancel();
      return;
    default:
      LineField::keyPressEvent(event);
  }
}

void InlineRenameField::focusInEvent(QFocusEvent* event) {
  focused_ = true;
  LineField::focusInEvent(event);
}

void InlineRenameField::focusOutEvent(QFocusEvent* event) {
  LineField::focusOutEvent(event);
  // The field's own context menu takes the focus for a moment; that is no end of the edit.
  if (!focused_ || event->reason() == Qt::PopupFocusReason) return;
  // Cleared before the callback, so another focus loss during the commit does not commit again.
  // The popup case above leaves it set, so a real loss after the menu closes still commits.
  focused_ = false;
  if (onCommit) onCommit();
}

void InlineRenameField::showEvent(QShowEvent* event) {
  LineField::showEvent(event);
  // The field may be deleted or hidden before the posted turn runs; the guarded pointer and the
  // visibility check cover both.
  QPointer<InlineRenameField> self(this);
  platform::postToMain([self] {
    if (self && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
  });
}

InlineRenameField* makeInlineRenameField(HomeFeedModel& model, const RecentConversation& conversation,
                                         QWidget* parent) {
  auto* field = new InlineRenameField(parent);
  field->setText(QString::fromStdString(model.actions().renameText.peek()));
  // The callbacks hold a raw model pointer, so each one checks this scope before touching it.
  const auto scope = model.tasks().ref();
  HomeFeedModel* m = &model;
  QObject::connect(field, &LineField::textEdited, field, [m, scope](const QString& text) {
    if (scope.isActive()) m->actions().renameText.set(text.toStdString());
  });
  // The conversation is captured by value, so the commit does not depend on the caller's reference
  // outliving this call.
  field->onCommit = [m, scope, conversation] {
    if (scope.isActive()) m->commitRename(conversation);
  };
  field->onCancel = [m, scope] {
    if (scope.isActive()) m->cancelRename();
  };
  return field;
}

// ---- Clear tap button ----

ClearTapButton::ClearTapButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
  // A click must not take the keyboard focus, since that would end an open rename through its
  // focus-out commit.
  setFocusPolicy(Qt::NoFocus);
  // The row's own content carries the accessible element; the button says nothing.
  setAccessibleName(QString());
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

// The base class leaves painting pure virtual, so this empty body is required.
void ClearTapButton::paintEvent(QPaintEvent*) {}

// ---- Account unavailable sheet ----

AccountUnavailableSheet::AccountUnavailableSheet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("account-unavailable-sheet"));
  setMinimumSize(320, 200);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::pixmap("person.crop.circle.badge.exclamationmark", 40, palette().color(QPalette::WindowText)));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  auto* title = new QLabel(tr("Account Unavailable"), this);
  title->setObjectName(QStringLiteral("account-unavailable-title"));
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title2());
  layout->addWidget(title);
  auto* description = new QLabel(tr("Choose a signed-in account and try again."), this);
  description->setAlignment(Qt::AlignCenter);
  description->setWordWrap(true);
  setAppFont(description, AppFont::subheadline());
  layout->addWidget(description);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName(QStringLiteral("account-unavailable-close"));
  // Dialog buttons are auto-default in Qt; turning that off keeps Return from pressing Close.
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addStretch(1);
}

}  // namespace orvek

#include "moc_HomeFeedRename.cpp"

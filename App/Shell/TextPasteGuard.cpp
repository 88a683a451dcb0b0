#include "App/Shell/TextPasteGuard.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include "App/Networking/Clipboard.h"

namespace orvek {

// The standard menus' Paste: named "edit-paste" by the text editors, and by the line field only through its text
// ("&Paste", a tab, the paste key).
bool isPasteAction(const QAction* action) {
  static const QString suffix = QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
  return action->objectName() == QStringLiteral("edit-paste") || action->shortcut() == QKeySequence(QKeySequence::Paste) ||
         action->text().endsWith(suffix);
}

namespace {

// The editable text field an event reaches: the field itself, or the field whose viewport it is.
QWidget* editableFieldOf(QObject* watched) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return nullptr;
  for (QWidget* candidate : {widget, widget->parentWidget()}) {
    if (!candidate) continue;
    if (auto* line = qobject_cast<QLineEdit*>(candidate)) return line->isReadOnly() ? nullptr : line;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(candidate)) {
      return plain->isReadOnly() || (candidate != widget && plain->viewport() != widget) ? nullptr : plain;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(candidate)) {
      return rich->isReadOnly() || (candidate != widget && rich->viewport() != widget) ? nullptr : rich;
    }
  }
  return nullptr;
}

// Inserts the text of a one-pass copy of the clipboard's (or the selection's) offer at the field's cursor.
void pasteCopy(QWidget* field, QClipboard::Mode mode) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  const auto copy = mode == QClipboard::Clipboard ? clipboardSnapshot() : snapshotMimeData(clipboard->mimeData(mode));
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    const QString text = copy && copy->hasText() ? copy->text() : QString();
    if (!text.isEmpty() || line->hasSelectedText()) line->insert(text);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
    if (copy && copy->hasText()) plain->insertPlainText(copy->text());
  } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
    if (!copy) return;
    if (rich->acceptRichText() && copy->hasHtml()) {
      rich->insertHtml(copy->html());
    } else if (copy->hasText()) {
      rich->insertPlainText(copy->text());
    }
  }
}

// Paste in the menu a field shows (its own standard menu, or a menu of its own that holds the standard actions)
// reads the copy; once per menu.
void redirectMenuPaste(QMenu* menu, QWidget* field) {
  if (menu->property("orvekPasteRedirected").toBool()) return;
  menu->setProperty("orvekPasteRedirected", true);
  for (QAction* action : menu->actions()) {
    if (!isPasteAction(action)) continue;
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    QPointer<QWidget> target(field);
    QObject::connect(action, &QAction::triggered, field, [target] {
      if (target) pasteCopy(target, QClipboard::Clipboard);
    });
  }
}

// Every way into a text field's paste (the paste key, the context menu's Paste, the middle button's paste of the
// selection) reads a one-pass copy of the offer, which may belong to a program that has gone: Qt's own paste reads
// the offer twice and crashes when it vanished in between.
class TextPasteGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show) {
      // A context menu of a field, about to show.
      if (auto* menu = qobject_cast<QMenu*>(watched)) {
        QWidget* field = editableFieldOf(menu->parentWidget());
        if (field && !field->property(kPastesThroughOwnCopy).toBool()) redirectMenuPaste(menu, field);
      }
      return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::ContextMenu) {
      return false;
    }
    QWidget* field = editableFieldOf(watched);
    if (!field || field->property(kPastesThroughOwnCopy).toBool()) return false;
    switch (type) {
      case QEvent::ContextMenu:
        // The field's menu asks the offer whether there is text to paste. A first read made here lets an offer that
        // has gone be dropped before that, so the menu asks the clipboard's next, valid content.
        (void)clipboardSnapshot();
        return false;
      case QEvent::KeyPress:
        if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) return false;
        pasteCopy(field, QClipboard::Clipboard);
        return true;
      default: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (mouse->button() != Qt::MiddleButton || !clipboard || !clipboard->supportsSelection()) return false;
        if (type == QEvent::MouseButtonRelease) {
          // The selection goes where the button was let go, as the field's own middle-click paste puts it.
          const QPoint at = static_cast<QWidget*>(watched)->mapTo(field, mouse->position().toPoint());
          if (auto* line = qobject_cast<QLineEdit*>(field)) {
            line->setCursorPosition(line->cursorPositionAt(at));
          } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            plain->setTextCursor(plain->cursorForPosition(plain->viewport()->mapFrom(field, at)));
          } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
            rich->setTextCursor(rich->cursorForPosition(rich->viewport()->mapFrom(field, at)));
          }
          pasteCopy(field, QClipboard::Selection);
        }
        return true;
      }
    }
  }
};

}  // namespace

void installTextPasteGuard() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const QString name = QStringLiteral("text-paste-guard");
  if (!app || app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
  auto* guard = new TextPasteGuard(app);
  guard->setObjectName(name);
  app->installEventFilter(guard);
}

}  // namespace orvek

#include "App/Shell/TextPasteGuard.h"

#include <QtCore/QMimeData>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include "App/Networking/Clipboard.h"

namespace orvek {

namespace {

class TextPasteGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) return false;
    if (watched->property(kPastesThroughOwnCopy).toBool()) return false;
    if (auto* line = qobject_cast<QLineEdit*>(watched)) {
      if (line->isReadOnly()) return false;
      const auto copy = clipboardSnapshot();
      const QString text = copy && copy->hasText() ? copy->text() : QString();
      if (!text.isEmpty() || line->hasSelectedText()) line->insert(text);
      return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(watched)) {
      if (plain->isReadOnly()) return false;
      const auto copy = clipboardSnapshot();
      if (copy && copy->hasText()) plain->insertPlainText(copy->text());
      return true;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(watched)) {
      if (rich->isReadOnly()) return false;
      const auto copy = clipboardSnapshot();
      if (!copy) return true;
      if (rich->acceptRichText() && copy->hasHtml()) {
        rich->insertHtml(copy->html());
      } else if (copy->hasText()) {
        rich->insertPlainText(copy->text());
      }
      return true;
    }
    return false;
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

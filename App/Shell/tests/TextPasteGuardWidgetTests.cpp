// Every way into a text field's paste reads a one-pass copy of the clipboard's offer: the paste key and the context
// menu's Paste, in a line field and a text editor, with an offer whose program has gone (its first read replaces the
// clipboard's content, deleting the offer) and with a plain text offer.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>

#include <functional>
#include <memory>

#include "App/Shell/TextPasteGuard.h"

namespace {

// The offer of a program that has closed: its first read drops it from the clipboard, which deletes it.
class GoneProgramOffer : public QMimeData {
 public:
  QStringList formats() const override { return {QStringLiteral("text/plain")}; }
  bool hasFormat(const QString& format) const override { return format == QStringLiteral("text/plain"); }

 protected:
  QVariant retrieveData(const QString&, QMetaType) const override {
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    return {};
  }
};

QMimeData* textOffer() {
  auto* offer = new QMimeData;
  offer->setText(QStringLiteral("alpha"));
  return offer;
}

// Opens the field's context menu where its text is and chooses Paste in it when it is offered.
void pasteFromContextMenu(QWidget* eventTarget) {
  const QPoint at(5, 5);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, eventTarget->mapToGlobal(at));
  QApplication::sendEvent(eventTarget, &event);
  QApplication::processEvents();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QAction* paste = nullptr;
  for (QAction* action : menu->actions()) {
    if (orvek::isPasteAction(action)) paste = action;
  }
  ASSERT_NE(paste, nullptr);
  if (paste->isEnabled()) paste->trigger();
  menu->close();
  QApplication::processEvents();
}

TEST(TextPasteGuardWidget, PasteByKeyAndByContextMenuSurvivesAnOfferThatVanishes) {
  orvek::installTextPasteGuard();
  QLineEdit line;
  QPlainTextEdit editor;
  line.show();
  editor.show();
  struct Field {
    const char* name;
    QWidget* field;
    QWidget* eventTarget;
    std::function<QString()> text;
    std::function<void()> clear;
  };
  const Field fields[] = {
      {"line field", &line, &line, [&] { return line.text(); }, [&] { line.clear(); }},
      {"text editor", &editor, editor.viewport(), [&] { return editor.toPlainText(); }, [&] { editor.clear(); }},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    for (const bool byMenu : {false, true}) {
      SCOPED_TRACE(byMenu ? "context menu" : "paste key");
      for (const bool gone : {true, false}) {
        f.clear();
        f.field->setFocus(Qt::OtherFocusReason);
        QGuiApplication::clipboard()->setMimeData(gone ? static_cast<QMimeData*>(new GoneProgramOffer) : textOffer());
        if (byMenu) {
          pasteFromContextMenu(f.eventTarget);
        } else {
          QTest::keyClick(f.field, Qt::Key_V, Qt::ControlModifier);
        }
        EXPECT_EQ(f.text(), gone ? QString() : QStringLiteral("alpha"));
      }
    }
  }
  QGuiApplication::clipboard()->clear();
}

}  // namespace

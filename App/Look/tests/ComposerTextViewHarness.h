#pragma once

// What the composer's text view's tests share: the view beside the toolkit's plain text editor in windows of the
// same size and font, the steps a user takes sent to both, what differs between the two after each, and their
// pictures compared.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QStyleHints>
#include <QtGui/QTextCharFormat>
#include <QtGui/QWheelEvent>
#include <QtGui/QTextBlock>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtGui/QPainter>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <tuple>
#include <string>
#include <variant>
#include <vector>

#include "App/Look/ComposerTextView.h"
#include "ComposerTextTestSupport.h"

using composer_test_support::shown;
using orvek::ComposerTextView;

namespace composer_text_view_tests {

inline QFont testFont() {
  QFont font = QApplication::font();
  font.setPixelSize(15);
  return font;
}


// One thing a user does: a key (with the text it types), a click (`clicks` in a row) or a drag between the points of
// two text positions (as the plain text editor places them when the step starts), a paste of text.
struct Key {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  QString text;
};
struct Click {
  int position;
  int clicks = 1;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  // How far right of and below the position's cursor the pointer goes down.
  int dx = 0;
  int dy = 0;
};
struct Drag {
  int from;
  int to;
};
struct Paste {
  QString text;
};
// A double click held down and dragged through positions (extending the selection by words).
struct WordDrag {
  int from;
  std::vector<int> through;
};
// A text put in by the program at the cursor: the first piece replaces the selection as an undo step of its own, each
// other joins the last step (one text put in over several turns).
struct Piece {
  QString text;
  bool first = false;
};
// A move of the cursor by the program.
struct CursorMove {
  QTextCursor::MoveOperation operation;
  QTextCursor::MoveMode mode = QTextCursor::MoveAnchor;
};
using Action = std::variant<Key, Click, Drag, Paste, WordDrag, Piece, CursorMove>;

inline Key key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { return Key{k, modifiers, {}}; }
inline std::vector<Action> typed(const QString& text) {
  std::vector<Action> out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    QString one = text.mid(i, 1);
    if (text[i].isHighSurrogate() && i + 1 < text.size()) one = text.mid(i++, 2);
    if (one == QStringLiteral("\n")) {
      out.push_back(Key{Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")});
    } else {
      const QChar c = one.at(0);
      const Qt::Key k = c == u' '                  ? Qt::Key_Space
                        : c.isLetter() && c.unicode() < 0x80 ? Qt::Key(Qt::Key_A + (c.toUpper().unicode() - 'A'))
                                                   : Qt::Key_unknown;
      out.push_back(Key{k, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, one});
    }
  }
  return out;
}
inline std::vector<Action> repeated(const Action& action, int times) { return std::vector<Action>(times, action); }

// The toolkit's editor and ours side by side, each in its own window of the same size with the same font.
struct Pair {
  QPlainTextEdit reference;
  ComposerTextView view;
  // `margin`: the space around the text (the plain editor's document margin).
  explicit Pair(int width, int height = 240, qreal margin = ComposerTextView::kDefaultMargin) {
    reference.document()->setDocumentMargin(margin);
    view.setDocumentMargin(margin);
    for (QAbstractScrollArea* editor : {static_cast<QAbstractScrollArea*>(&reference),
                                        static_cast<QAbstractScrollArea*>(&view)}) {
      editor->setFont(testFont());
      editor->resize(width, height);
      editor->show();
    }
  }
  void setText(const QString& text, int position) {
    reference.setPlainText(text);
    view.setPlainText(text);
    layOutReferenceWhole();
    QTextCursor cursor = reference.textCursor();
    cursor.setPosition(position);
    reference.setTextCursor(cursor);
    view.setCursorPosition(position);
  }
  // The plain editor lays a paragraph out when it first needs it, counting it as one line until then, and its
  // scroll range grows as it does: laid out whole, as ours always is up to a few hundred paragraphs.
  void layOutReferenceWhole() {
    for (QTextBlock block = reference.document()->firstBlock(); block.isValid(); block = block.next()) {
      reference.document()->documentLayout()->blockBoundingRect(block);
    }
    QResizeEvent taller(reference.viewport()->size(), reference.viewport()->size() + QSize(0, 1));
    QApplication::sendEvent(reference.viewport(), &taller);
  }
  QPoint pointOf(int position, int dx = 0, int dy = 0) const {
    QTextCursor cursor = reference.textCursor();
    cursor.setPosition(position);
    const QRect rect = reference.cursorRect(cursor);
    return QPoint(rect.left() + dx, rect.center().y() + dy);
  }
  // What the clipboard held after the plain editor's step and after ours, where they differed.
  std::string clipboardDifference;
  void act(const Action& action) {
    if (const auto* k = std::get_if<Key>(&action)) {
      QStringList clipboard;
      for (QWidget* editor : {static_cast<QWidget*>(&reference), static_cast<QWidget*>(&view)}) {
        QKeyEvent press(QEvent::KeyPress, k->key, k->modifiers, k->text);
        // (As the window sends it: a key the shortcuts do not take.)
        QKeyEvent shortcut(QEvent::ShortcutOverride, k->key, k->modifiers, k->text);
        QApplication::sendEvent(editor, &shortcut);
        QApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, k->key, k->modifiers, k->text);
        QApplication::sendEvent(editor, &release);
        clipboard << QGuiApplication::clipboard()->text();
      }
      if (clipboard[0] != clipboard[1]) {
        clipboardDifference = " clipboard " + shown(clipboard[1]) + " (expected " + shown(clipboard[0]) + ")";
      }
    } else if (const auto* click = std::get_if<Click>(&action)) {
      const QPoint at = pointOf(click->position, click->dx, click->dy);
      for (QWidget* target : {reference.viewport(), view.viewport()}) {
        if (click->clicks == 1) {
          QTest::mouseClick(target, Qt::LeftButton, click->modifiers, at);
        } else {
          QTest::mouseDClick(target, Qt::LeftButton, click->modifiers, at);
          if (click->clicks == 3) QTest::mouseClick(target, Qt::LeftButton, click->modifiers, at);
        }
      }
    } else if (const auto* drag = std::get_if<Drag>(&action)) {
      const QPoint from = pointOf(drag->from);
      const QPoint to = pointOf(drag->to);
      for (QWidget* target : {reference.viewport(), view.viewport()}) {
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), target->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to);
      }
    } else if (const auto* wordDrag = std::get_if<WordDrag>(&action)) {
      const QPoint from = pointOf(wordDrag->from, 1);
      std::vector<QPoint> through;
      for (const int position : wordDrag->through) through.push_back(pointOf(position, 1));
      for (QWidget* target : {reference.viewport(), view.viewport()}) {
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
          QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                            Qt::NoModifier);
          QApplication::sendEvent(target, &event);
        };
        // (As the window gives a double click: its second press comes as the double click alone.)
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, from, Qt::LeftButton);
        for (const QPoint at : through) {
          QMouseEvent move(QEvent::MouseMove, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::NoButton,
                           Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(target, &move);
        }
        send(QEvent::MouseButtonRelease, through.empty() ? from : through.back(), Qt::NoButton);
      }
    } else if (const auto* paste = std::get_if<Paste>(&action)) {
      QGuiApplication::clipboard()->setText(paste->text);
      act(key(Qt::Key_V, Qt::ControlModifier));
    } else if (const auto* piece = std::get_if<Piece>(&action)) {
      QTextCursor cursor = reference.textCursor();
      if (piece->first) {
        cursor.beginEditBlock();
      } else {
        cursor.joinPreviousEditBlock();
      }
      cursor.insertText(piece->text);
      cursor.endEditBlock();
      reference.setTextCursor(cursor);
      view.replaceText(view.selectionStart(), view.selectionEnd() - view.selectionStart(), piece->text, !piece->first);
    } else if (const auto* move = std::get_if<CursorMove>(&action)) {
      reference.moveCursor(move->operation, move->mode);
      view.moveCursor(move->operation, move->mode);
    }
  }
  // The signals each sent, as counts.
  std::vector<std::unique_ptr<QSignalSpy>> referenceSignals;
  std::vector<std::unique_ptr<QSignalSpy>> viewSignals;
  void watchSignals() {
    referenceSignals.clear();
    viewSignals.clear();
    referenceSignals.push_back(std::make_unique<QSignalSpy>(&reference, &QPlainTextEdit::textChanged));
    referenceSignals.push_back(std::make_unique<QSignalSpy>(&reference, &QPlainTextEdit::cursorPositionChanged));
    referenceSignals.push_back(std::make_unique<QSignalSpy>(&reference, &QPlainTextEdit::selectionChanged));
    referenceSignals.push_back(std::make_unique<QSignalSpy>(&reference, &QPlainTextEdit::copyAvailable));
    referenceSignals.push_back(std::make_unique<QSignalSpy>(&reference, &QPlainTextEdit::undoAvailable));
    referenceSignals.push_back(std::make_unique<QSignalSpy>(&reference, &QPlainTextEdit::redoAvailable));
    viewSignals.push_back(std::make_unique<QSignalSpy>(&view, &ComposerTextView::textChanged));
    viewSignals.push_back(std::make_unique<QSignalSpy>(&view, &ComposerTextView::cursorPositionChanged));
    viewSignals.push_back(std::make_unique<QSignalSpy>(&view, &ComposerTextView::selectionChanged));
    viewSignals.push_back(std::make_unique<QSignalSpy>(&view, &ComposerTextView::copyAvailable));
    viewSignals.push_back(std::make_unique<QSignalSpy>(&view, &ComposerTextView::undoAvailable));
    viewSignals.push_back(std::make_unique<QSignalSpy>(&view, &ComposerTextView::redoAvailable));
    seen = now();
  }
  // The view's state when the signals were last read.
  struct Seen {
    QString text;
    int position = 0;
    int anchor = 0;
    bool undo = false;
    bool redo = false;
  } seen;
  Seen now() const {
    return {view.toPlainText(), view.position(), view.anchor(), view.isUndoAvailable(), view.isRedoAvailable()};
  }
  // The view tells of a change of its text when the plain editor does, and (`single`: for a step of one event) of a
  // change of its cursor, selection and undo history when and only when there was one.
  std::string signalDifference(bool single = true) {
    std::string out;
    const Seen after = now();
    const auto expect = [&](const char* name, bool sent, bool should) {
      if (sent != should) out += std::string(" ") + name + (sent ? " sent" : " not sent");
    };
    expect("textChanged", !viewSignals[0]->isEmpty(), !referenceSignals[0]->isEmpty());
    if (after.text != seen.text && viewSignals[0]->isEmpty()) out += " text changed untold";
    if (!single) {
      for (auto& spy : viewSignals) spy->clear();
      for (auto& spy : referenceSignals) spy->clear();
      seen = after;
      return out;
    }
    expect("cursorPositionChanged", !viewSignals[1]->isEmpty(), after.position != seen.position);
    const bool had = seen.position != seen.anchor;
    const bool has = after.position != after.anchor;
    expect("selectionChanged", !viewSignals[2]->isEmpty(),
           (had || has) && (after.position != seen.position || after.anchor != seen.anchor));
    expect("copyAvailable", !viewSignals[3]->isEmpty(), had != has);
    expect("undoAvailable", !viewSignals[4]->isEmpty(), seen.undo != after.undo);
    expect("redoAvailable", !viewSignals[5]->isEmpty(), seen.redo != after.redo);
    if (!viewSignals[3]->isEmpty() && viewSignals[3]->last().at(0).toBool() != has) out += " copyAvailable says wrong";
    if (!viewSignals[4]->isEmpty() && viewSignals[4]->last().at(0).toBool() != after.undo) out += " undoAvailable wrong";
    if (!viewSignals[5]->isEmpty() && viewSignals[5]->last().at(0).toBool() != after.redo) out += " redoAvailable wrong";
    for (auto& spy : viewSignals) spy->clear();
    for (auto& spy : referenceSignals) spy->clear();
    seen = after;
    return out;
  }
  // What differs between the two, or "".
  std::string difference() const {
    std::string out = clipboardDifference;
    const QTextCursor cursor = reference.textCursor();
    if (view.toPlainText() != reference.toPlainText()) {
      out += " text " + shown(view.toPlainText()) + " (expected " + shown(reference.toPlainText()) + ")";
    }
    if (view.position() != cursor.position() || view.anchor() != cursor.anchor()) {
      out += " cursor " + std::to_string(view.anchor()) + ".." + std::to_string(view.position()) + " (expected " +
             std::to_string(cursor.anchor()) + ".." + std::to_string(cursor.position()) + ")";
    }
    if (view.selectedText() != cursor.selectedText().replace(QChar::ParagraphSeparator, u'\n')) {
      out += " selected text differs";
    }
    const QRect rect = view.cursorRect();
    const QRect expected = reference.cursorRect();
    if (out.empty() && rect != expected) {
      out += " cursor rect " + std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
             std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + " (expected " +
             std::to_string(expected.x()) + "," + std::to_string(expected.y()) + " " +
             std::to_string(expected.width()) + "x" + std::to_string(expected.height()) + ")";
    }
    const QScrollBar* bar = view.verticalScrollBar();
    const QScrollBar* expectedBar = reference.verticalScrollBar();
    if (bar->value() != expectedBar->value() || bar->maximum() != expectedBar->maximum()) {
      out += " scroll " + std::to_string(bar->value()) + " of " + std::to_string(bar->maximum()) + " (expected " +
             std::to_string(expectedBar->value()) + " of " + std::to_string(expectedBar->maximum()) + ")";
    }
    if (view.isUndoAvailable() != reference.document()->isUndoAvailable() ||
        view.isRedoAvailable() != reference.document()->isRedoAvailable()) {
      out += " undo/redo availability";
    }
    return out;
  }
};

inline const QString kEnglish = QStringLiteral(
    "The quick brown fox jumps over the lazy dog, then it's naïve-ish (really) and "
    "supercalifragilisticexpialidociousandmoreletters.\nSecond paragraph, short.\n\nFourth after an empty one "
    "with several words that wrap onto the next lines at narrow widths.");
inline const QString kHebrew = QStringLiteral(
    "שלום עולם, זה טקסט ארוך מאוד של בדיקה בעברית (עם סוגריים) ועוד מילים שנשברות לשורות.\nשורה שנייה קצרה.\n"
    "פסקה שלישית עם build ו-cache באנגלית, ומספר 2024 בתוכה.");
inline const QString kMixed = QStringLiteral(
    "English first then עברית באמצע and back again, مرحبا بالعالم النص العربي then more English words to wrap.\n"
    "שורה בעברית with English inside, ועוד.\nEmoji 😀 and e\u0301 accents é.");

struct Case {
  const char* name;
  QString text;
  int start;
  std::vector<Action> actions;
};

inline std::vector<Action> concat(std::initializer_list<std::vector<Action>> parts) {
  std::vector<Action> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline int firstBreakOf(const QString& text) { return static_cast<int>(text.indexOf(u'\n')); }

inline void runCase(const Case& c, int width, qreal margin = ComposerTextView::kDefaultMargin) {
  Pair pair(width, 240, margin);
  pair.setText(c.text, c.start);
  ASSERT_EQ(pair.difference(), "") << c.name << " at the start, width " << width;
  const auto state = [&] {
    return pair.reference.toPlainText().toStdString() + " " + std::to_string(pair.reference.textCursor().anchor()) +
           ".." + std::to_string(pair.reference.textCursor().position());
  };
  const auto before = state();
  pair.watchSignals();
  for (std::size_t i = 0; i < c.actions.size(); ++i) {
    pair.act(c.actions[i]);
    ASSERT_EQ(pair.difference(), "") << c.name << " after step " << i << ", width " << width;
    const auto* click = std::get_if<Click>(&c.actions[i]);
    const bool single = std::holds_alternative<Key>(c.actions[i]) || std::holds_alternative<Paste>(c.actions[i]) ||
                        std::holds_alternative<Piece>(c.actions[i]) ||
                        std::holds_alternative<CursorMove>(c.actions[i]) ||
                        (click && click->clicks < 3);
    EXPECT_EQ(pair.signalDifference(single), "") << c.name << " after step " << i << ", width " << width;
  }
  // (Each case changes something.)
  EXPECT_NE(state(), before) << c.name;
}

class ComposerTextViewKeys : public testing::TestWithParam<int> {};

inline QImage shot(QAbstractScrollArea& editor) { return editor.viewport()->grab().toImage(); }

// The y of each line's top in the plain editor's viewport.
inline std::vector<int> lineTops(const QPlainTextEdit& editor) {
  std::vector<int> tops;
  for (QTextBlock block = editor.document()->firstBlock(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      QTextCursor cursor(block);
      cursor.setPosition(block.position() + layout->lineAt(i).textStart());
      tops.push_back(editor.cursorRect(cursor).top());
    }
  }
  return tops;
}

// How far a glyph's tail reaches past its line, in pixels.
constexpr int kTailReach = 6;

// Where the two pictures differ (saved beside the test's other files), or "". With `lines` (a selection is drawn),
// pixels as close to where two lines meet as a glyph's tail reaches may differ: the paragraph layout cuts a glyph
// reaching into the selected part of the next line at its own line, where one layout of the whole paragraph draws it
// on in the selection's colours.
inline std::string pictureDifference(const QImage& actual, const QImage& expected, const std::string& name,
                              const std::vector<int>& lines = {}) {
  if (actual == expected) return "";
  if (actual.size() == expected.size()) {
    int stray = 0;
    for (int y = 0; y < actual.height(); ++y) {
      const bool nearMeeting = std::any_of(lines.begin(), lines.end(), [&](int top) {
        return top > kTailReach && std::abs(y - top) <= kTailReach;
      });
      for (int x = 0; x < actual.width() && !nearMeeting; ++x) stray += actual.pixel(x, y) != expected.pixel(x, y);
    }
    if (stray == 0) return "";
  }
  const QString base = QString::fromStdString(testing::TempDir() + name);
  actual.save(base + QStringLiteral("-view.png"));
  expected.save(base + QStringLiteral("-plain.png"));
  int differing = 0;
  if (actual.size() == expected.size()) {
    for (int y = 0; y < actual.height(); ++y) {
      for (int x = 0; x < actual.width(); ++x) differing += actual.pixel(x, y) != expected.pixel(x, y);
    }
  }
  return name + ": " + std::to_string(differing) + " pixels differ (pictures in " + testing::TempDir() + ")";
}

// Gives `editor` the focus in its active window.
inline bool focus(QAbstractScrollArea& editor) {
  editor.activateWindow();
  editor.setFocus();
  return QTest::qWaitForWindowActive(&editor) && QTest::qWaitFor([&] { return editor.hasFocus(); });
}

// Resizes both editors and checks they lay out, place the cursor and draw alike; then scrolls both by the wheel.
inline void resizeAndWheel(Pair& pair, int width) {
  for (const QSize size : {QSize(width + 90, 200), QSize(width / 2 + 60, 320), QSize(width, 240)}) {
    for (QAbstractScrollArea* editor : {static_cast<QAbstractScrollArea*>(&pair.reference),
                                        static_cast<QAbstractScrollArea*>(&pair.view)}) {
      editor->resize(size);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.view.size() == size && pair.reference.size() == size; }));
    pair.layOutReferenceWhole();
    ASSERT_EQ(pair.difference(), "") << size.width() << "x" << size.height();
    EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), "resized" + std::to_string(size.width())), "");
  }
  for (const int delta : {-120, -240, -120, 360, 120}) {
    for (QWidget* target : {pair.reference.viewport(), pair.view.viewport()}) {
      const QPointF at(20, 20);
      QWheelEvent wheel(at, target->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &wheel);
    }
    ASSERT_EQ(pair.difference(), "") << "wheel " << delta;
    EXPECT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), "wheel" + std::to_string(delta)), "");
  }
}

inline QString manyLines() {
  QString lines;
  for (int i = 0; i < 40; ++i) lines += kMixed.left(20 + i * 3) + u'\n';
  return lines;
}

}  // namespace composer_text_view_tests

// The composer's text view against the toolkit's plain text editor, as laid out: a field growing with its lines,
// resizing, the wheel and a long text laid out as it comes into view place and draw lines alike; and long runs of
// random keys and clicks; and a tab, where ours keeps to the tab stops that the plain editor misses.

#include <gtest/gtest.h>

#include <cmath>

#include "ComposerTextViewHarness.h"

namespace composer_text_view_tests {

// A field without a frame, 2 pixels around its text, that grows a line's height with each line of its text from one
// to twelve and then scrolls, its scroll bar shown only then (as the composer grows): typing, breaking lines and
// deleting them back, both editors keep the same cursor, scroll position and picture at every height.
TEST_P(ComposerTextViewKeys, AFieldGrowingWithItsLinesScrollsAndDrawsAsThePlainEditor) {
  constexpr int kMaxLines = 12;
  Pair pair(GetParam(), 40, 2);
  const int spacing = QFontMetrics(testFont()).lineSpacing();
  const auto grow = [&] {
    const int lines = std::clamp(pair.view.lineCount(), 1, kMaxLines);
    const bool capped = pair.view.paragraphCount() > kMaxLines || pair.view.lineCount() > kMaxLines;
    const int height = lines * spacing + 2 * 2 + 4;
    for (QAbstractScrollArea* editor : {static_cast<QAbstractScrollArea*>(&pair.reference),
                                        static_cast<QAbstractScrollArea*>(&pair.view)}) {
      const auto policy = capped ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
      if (editor->verticalScrollBarPolicy() != policy) editor->setVerticalScrollBarPolicy(policy);
      editor->setFixedHeight(height);
    }
    return QTest::qWaitFor([&] { return pair.view.height() == height && pair.reference.height() == height; });
  };
  for (QAbstractScrollArea* editor : {static_cast<QAbstractScrollArea*>(&pair.reference),
                                      static_cast<QAbstractScrollArea*>(&pair.view)}) {
    editor->setFrameShape(QFrame::NoFrame);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  ASSERT_TRUE(grow());
  std::vector<Action> steps = typed(kEnglish.left(150));
  for (int i = 0; i < 14; ++i) {
    steps.push_back(Key{Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r")});
    for (const Action& a : typed(QStringLiteral("line %1").arg(i))) steps.push_back(a);
  }
  for (const Action& a : repeated(key(Qt::Key_Backspace, Qt::ControlModifier), 30)) steps.push_back(a);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    pair.act(steps[i]);
    ASSERT_TRUE(grow()) << "step " << i;
    ASSERT_EQ(pair.difference(), "") << "after step " << i;
    if (i % 9 == 0 || i + 1 == steps.size()) {
      ASSERT_EQ(pictureDifference(shot(pair.view), shot(pair.reference), "grown" + std::to_string(i)), "")
          << "after step " << i;
    }
  }
}

TEST_P(ComposerTextViewKeys, ResizingAndTheWheelLayOutAndScrollAsInThePlainEditor) {
  Pair pair(GetParam());
  pair.setText(manyLines(), 30);
  resizeAndWheel(pair, GetParam());
  // A key that changes nothing still brings the cursor back into view.
  pair.act(key(Qt::Key_Home, Qt::ControlModifier));
  for (QWidget* target : {pair.reference.viewport(), pair.view.viewport()}) {
    const QPointF at(20, 20);
    QWheelEvent wheel(at, target->mapToGlobal(at), {}, QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
  }
  ASSERT_EQ(pair.difference(), "");
  ASSERT_GT(pair.view.verticalScrollBar()->value(), 0);
  pair.act(key(Qt::Key_Backspace));
  ASSERT_EQ(pair.difference(), "");
}

// A text of more paragraphs than the view lays out ahead (the rest is laid out as it comes into view, counted as a
// line until then): moving through it by keys and the wheel, typing in it and resizing it show and place the cursor
// as the plain editor laid out whole does.
TEST_P(ComposerTextViewKeys, ALongTextIsLaidOutAsItComesIntoViewAndShowsAsThePlainEditor) {
  QString text;
  for (int i = 0; i < 1'200; ++i) {
    text += QStringLiteral("%1 ").arg(i) + QString(i % 3 ? kEnglish : kMixed).left(i * 37 % 160).replace(u'\n', u' ') +
            u'\n';
  }
  Pair pair(GetParam());
  pair.setText(text, 0);
  const auto wheel = [&](int delta) {
    for (QWidget* target : {pair.reference.viewport(), pair.view.viewport()}) {
      const QPointF at(20, 20);
      QWheelEvent event(at, target->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &event);
    }
  };
  const auto same = [&](const std::string& step) {
    pair.layOutReferenceWhole();
    EXPECT_EQ(pair.view.toPlainText(), pair.reference.toPlainText()) << step;
    EXPECT_EQ(pair.view.position(), pair.reference.textCursor().position()) << step;
    EXPECT_EQ(pair.view.cursorRect(), pair.reference.cursorRect()) << step;
    // The pictures of the text, the cursor's few pixels aside: without the focus the plain editor shows its cursor
    // after some keys and not after others.
    const auto text = [&](QAbstractScrollArea& editor) {
      QImage picture = shot(editor);
      QPainter painter(&picture);
      painter.fillRect(pair.reference.cursorRect().adjusted(-4, -2, 4, 2), Qt::magenta);
      return picture;
    };
    EXPECT_EQ(pictureDifference(text(pair.view), text(pair.reference), "long" + step), "") << step;
  };
  const std::vector<std::pair<std::string, std::vector<Action>>> steps = {
      {"to the end", {key(Qt::Key_End, Qt::ControlModifier)}},
      {"a page up", {key(Qt::Key_PageUp)}},
      {"another page up and a line up", {key(Qt::Key_PageUp), key(Qt::Key_Up)}},
      {"typed there", typed(QStringLiteral("typed words that wrap onto the next line of the view "))},
      {"to the start", {key(Qt::Key_Home, Qt::ControlModifier)}},
      {"two pages down", {key(Qt::Key_PageDown), key(Qt::Key_PageDown)}},
  };
  for (const auto& [name, actions] : steps) {
    for (const Action& action : actions) pair.act(action);
    same(name);
  }
  wheel(-720);
  same("wheel down");
  wheel(360);
  same("wheel up");
  for (QAbstractScrollArea* editor : {static_cast<QAbstractScrollArea*>(&pair.reference),
                                      static_cast<QAbstractScrollArea*>(&pair.view)}) {
    editor->resize(GetParam() / 2 + 60, 320);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return pair.view.width() == pair.reference.width(); }));
  pair.act(key(Qt::Key_Down));
  same("resized, a line down");
  pair.act(key(Qt::Key_End, Qt::ControlModifier));
  same("resized, to the end");
}

// Resized while scrolled so that the top paragraph loses lines (its top just past its last one), the top becomes the
// next paragraph's first line, as in the plain editor.
TEST_P(ComposerTextViewKeys, ResizingWhileScrolledKeepsTheTopAsThePlainEditor) {
  Pair pair(GetParam());
  pair.setText(manyLines(), 300);
  pair.act(key(Qt::Key_Down));
  resizeAndWheel(pair, GetParam());
}

// Whether the plain editor's cursor after an undo stands where the toolkit's undo misplaces it and ours is right: text
// put in at a paragraph's start (a paste, or a paste and the typing it joined) undone, the plain editor's cursor goes
// to the start of the next paragraph, away from where the text was taken out; ours stays there, as both do for the
// same undo anywhere else in a paragraph.
bool undoneAtAParagraphsStart(const Pair& pair) {
  const QTextCursor cursor = pair.reference.textCursor();
  const int at = pair.view.position();
  const int paragraph = pair.view.paragraphAt(at);
  return pair.view.toPlainText() == pair.reference.toPlainText() && !pair.view.hasSelection() &&
         !cursor.hasSelection() && pair.view.paragraphStart(paragraph) == at &&
         paragraph + 1 < pair.view.paragraphCount() && cursor.position() == pair.view.paragraphStart(paragraph + 1);
}

// Thousands of keys and clicks drawn at random (fixed seed): typing in both directions, line breaks, deleting,
// moving, selecting, undoing, copying and pasting; after each the same text, cursor, selection, rectangle and scroll.
TEST_P(ComposerTextViewKeys, RandomKeysAndClicksLeaveWhatThePlainEditorLeaves) {
  // (What a paste puts in does not hang on the tests before.)
  QGuiApplication::clipboard()->setText(QStringLiteral("w"));
  std::mt19937 random(GetParam());
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const Qt::Key moves[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up,   Qt::Key_Down,     Qt::Key_Home,
                           Qt::Key_End,  Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Backspace, Qt::Key_Delete};
  const QStringList words{QStringLiteral("word "), QStringLiteral("שלום "), QStringLiteral("مرحبا "),
                          QStringLiteral("(x) "), QStringLiteral("2024 "), QStringLiteral("e\u0301"),
                          QStringLiteral("😀"), QStringLiteral("\n"), QStringLiteral("long-words-without-spaces ")};
  Pair pair(GetParam(), 160);
  pair.setText(kMixed, 10);
  std::vector<std::string> history;
  for (int step = 0; step < 1500; ++step) {
    Action action = key(Qt::Key_Right);
    const int kind = pick(20);
    if (kind < 7) {
      const auto chosen = typed(words[pick(static_cast<int>(words.size()))]);
      action = chosen[pick(static_cast<int>(chosen.size()))];
    } else if (kind < 15) {
      Qt::KeyboardModifiers modifiers;
      if (pick(3) == 0) modifiers |= Qt::ShiftModifier;
      if (pick(4) == 0) modifiers |= Qt::ControlModifier;
      action = key(moves[pick(10)], modifiers);
    } else if (kind < 16) {
      action = key(pick(2) ? Qt::Key_Z : Qt::Key_Y, Qt::ControlModifier);
    } else if (kind < 17) {
      action = key(pick(2) ? Qt::Key_C : Qt::Key_X, Qt::ControlModifier);
    } else if (kind < 18) {
      action = key(Qt::Key_V, Qt::ControlModifier);
    } else {
      const int length = pair.view.length();
      action = Click{pick(length + 1), 1 + pick(2), pick(3) == 0 ? Qt::ShiftModifier : Qt::NoModifier};
    }
    const std::string before = " cursor before " + std::to_string(pair.reference.textCursor().anchor()) + ".." +
                               std::to_string(pair.reference.textCursor().position()) + " top " +
                               std::to_string(pair.reference.verticalScrollBar()->value()) + " rect " +
                               std::to_string(pair.reference.cursorRect().y());
    pair.act(action);
    const auto* pressed = std::get_if<Key>(&action);
    if (pressed && pressed->key == Qt::Key_Z && pressed->modifiers == Qt::ControlModifier &&
        undoneAtAParagraphsStart(pair)) {
      // (The plain editor's cursor goes where ours is, and both go on from there.)
      QTextCursor cursor = pair.reference.textCursor();
      cursor.setPosition(pair.view.position());
      pair.reference.setTextCursor(cursor);
    }
    std::string what;
    if (const auto* k = std::get_if<Key>(&action)) {
      what = "key " + std::to_string(k->key) + " modifiers " + std::to_string(k->modifiers.toInt()) + " " + shown(k->text);
    } else if (const auto* click = std::get_if<Click>(&action)) {
      what = "click " + std::to_string(click->position) + " x" + std::to_string(click->clicks) +
             (click->modifiers ? " shift" : "");
    }
    history.push_back(what + before);
    std::string recent;
    for (std::size_t i = history.size() > 12 ? history.size() - 12 : 0; i < history.size(); ++i) {
      recent += "\n  " + history[i];
    }
    ASSERT_EQ(pair.difference(), "") << "step " << step << " " << what << before << " text "
                                     << shown(pair.reference.toPlainText()) << recent;
  }
}

// A tab typed on a line below text with ligatures, emoji and marks reaches the next tab stop from its line's start,
// as wide as the line's break measured it (there the plain editor draws it off the stop, moved by how many glyphs the
// text before the line shaped to).
TEST(ComposerTextViewTabs, ATabTypedBelowLigaturesEmojiAndMarksReachesTheNextTabStop) {
  for (const QString& sentence : {QStringLiteral("find the fine file of fifty flies in a field "),
                                  QStringLiteral("one \U0001F600 two \U0001F600 three words here "),
                                  QStringLiteral("cafe\u0301 nai\u0308ve re\u0301sume\u0301 words ")}) {
    Pair pair(390);
    QString before;
    for (int i = 0; i < 4; ++i) before += sentence;
    for (const Action& a : typed(before + QStringLiteral("abc"))) pair.act(a);
    pair.act(Key{Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")});
    for (const Action& a : typed(QStringLiteral("def"))) pair.act(a);
    ASSERT_EQ(pair.view.toPlainText(), before + QStringLiteral("abc\tdef"));
    const int tab = static_cast<int>(before.size()) + 3;
    // The tab's line, from where it starts.
    const qreal top = pair.view.cursorRectF(tab).top();
    int start = tab;
    while (start > 0 && pair.view.cursorRectF(start - 1).top() == top) --start;
    ASSERT_GT(start, 0) << shown(sentence);
    ASSERT_EQ(pair.view.cursorRectF(tab + 1).top(), top) << shown(sentence);
    const qreal reach = pair.view.cursorRectF(tab + 1).left() - pair.view.cursorRectF(start).left();
    const qreal stop = pair.reference.tabStopDistance();
    ASSERT_GT(stop, 0);
    EXPECT_GT(reach, 0) << shown(sentence);
    EXPECT_EQ(std::fmod(reach, stop), 0) << shown(sentence) << ": the tab ends " << reach << " from the line's start";
  }
}

}  // namespace composer_text_view_tests

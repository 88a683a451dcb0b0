// The composer's text view against the toolkit's plain text editor, under the pointer: clicks, double and triple
// clicks, drags, text dropped in and the context menu leave the same text, cursor and selection.

#include <gtest/gtest.h>

#include "ComposerTextViewHarness.h"

namespace composer_text_view_tests {

// Each case holds only a name, a text, a number and the actions to play. No expected cursor or
// selection is written down, so a new case needs none either.
TEST_P(ComposerTextViewKeys, ClicksAndDragsLeaveWhatThePlainEditorLeaves) {
  // The break is looked up in the English text alone. The Hebrew and mixed texts reuse the number
  // as a plain position, which need not be a break there.
  const int firstBreak = static_cast<int>(kEnglish.indexOf(u'\n'));
  std::vector<Case> cases;
  for (const auto& text : {kEnglish, kHebrew, kMixed}) {
    cases.push_back({"clicks", text, 0,
                     {Click{5}, Click{17, 1, {}, 3}, Click{40, 1, {}, -2}, Click{60, 1, Qt::ShiftModifier},
                      Click{30, 1, Qt::ShiftModifier}, Click{firstBreak + 3}, Click{firstBreak, 1, {}, 60},
                      Click{static_cast<int>(text.size()), 1, {}, 30, 40}, Click{0, 1, {}, -3, -6}, Click{9, 1, {}, 2}}});
    // The click at 70 between drags drops the selection. Without it the drag from 50 would start
    // at the edge of 4 to 50, and a press on a selection is another case, tried next.
    cases.push_back({"drags", text, 0, {Drag{4, 50}, Click{70}, Drag{50, 2}, Click{70}, Drag{firstBreak + 2, 10}, key(Qt::Key_Right)}});
    // A press on the selection that drags it (to no drop) or does not move puts the cursor where it lets go.
    cases.push_back({"on the selection", text, 0, {Drag{4, 50}, Drag{30, 2}, Drag{4, 40}, Click{20}, key(Qt::Key_Right)}});
    cases.push_back({"double and triple clicks", text, 0,
                     {Click{6, 2}, Click{30, 1, Qt::ShiftModifier}, Click{45, 2}, Click{12, 1, Qt::ShiftModifier},
                      Click{firstBreak + 4, 2}, Click{firstBreak + 4, 3}, Click{3, 1, Qt::ShiftModifier},
                      Click{20, 3}, Click{static_cast<int>(text.size()) - 3, 1, Qt::ShiftModifier}}});
  }
  // The first drag goes forward from 12 to 30 and then back past its start to 1, so the selection
  // has to turn round the word it began on. The second crosses the paragraph break, and the empty
  // list is a double click that never moves.
  cases.push_back({"double click dragged by words", kEnglish, 0,
                   {WordDrag{12, {14, 22, 27, 30, 8, 3, 1}}, WordDrag{40, {52, firstBreak + 3}}, WordDrag{6, {}},
                    Click{50}}});
  // Counting from 0, 5 is the comma, 6 a space, 7 the opening bracket, 9 inside a word, 22 the
  // second dash, 27 the first of two spaces, 35 the full stop and 36 the end of the text.
  cases.push_back({"double click on punctuation and space", QStringLiteral("words, (punctuation) -- and  spaces."), 0,
                   {Click{5, 2}, Click{6, 2}, Click{7, 2}, Click{9, 2}, Click{22, 2}, Click{27, 2},
                    Click{35, 2}, Click{36, 2}}});
  // The breaks are at 3 and 4, so position 4 is the empty paragraph between them.
  cases.push_back({"double click in an empty paragraph", QStringLiteral("one\n\nthree"), 0, {Click{4, 2}}});
  // A double click that took no word extends nothing with Shift; one whose word the typing after it removed neither.
  cases.push_back({"Shift-click after a double click on nothing", QStringLiteral("one  \nnext"), 0,
                   {Click{5, 2, {}, 20}, Click{1, 1, Qt::ShiftModifier}}});
  // Taking out "beta" (6 to 10) leaves two spaces, so 11 falls in "gamma" and 2 in "alpha": one
  // click on either side of the gap.
  cases.push_back({"Shift-click after the double-clicked word is gone", QStringLiteral("alpha beta gamma"), 0,
                   {Click{7, 2}, key(Qt::Key_Backspace), Click{11, 1, Qt::ShiftModifier}, Click{2, 1, Qt::ShiftModifier}}});
  // On one line, "xy " typed at the start moves "beta" from 6 to 9. Position 16 is then in "gamma"
  // and 1 in "xy", so both clicks depend on the remembered word moving along with the text.
  cases.push_back({"Shift-click after typing before the double-clicked word", QStringLiteral("alpha beta gamma"), 0,
                   concat({{Click{7, 2}, key(Qt::Key_Home)}, typed(QStringLiteral("xy ")),
                           {Click{16, 1, Qt::ShiftModifier}, Click{1, 1, Qt::ShiftModifier}}})});
  // Typed on where the word or paragraph a double or triple click took ends, the word or paragraph takes it in.
  cases.push_back({"Shift-click after typing at the double-clicked word's end", QStringLiteral("one two"), 0,
                   concat({{Click{5, 2}, key(Qt::Key_End)}, typed(QStringLiteral(" three12")),
                           {Click{1, 1, Qt::ShiftModifier}}})});
  cases.push_back({"Shift-click after typing at the triple-clicked paragraph's end", QStringLiteral("one two"), 0,
                   concat({{Click{5, 3}, key(Qt::Key_End)}, typed(QStringLiteral(" three12")),
                           {Click{1, 1, Qt::ShiftModifier}}})});

  for (const Case& c : cases) runCase(c, GetParam());
}

TEST_P(ComposerTextViewKeys, TextDraggedInIsDroppedAsInThePlainEditor) {
  Pair pair(GetParam());
  pair.setText(kMixed, 8);
  pair.view.setCursorPosition(3);
  // Passing true keeps the anchor at 3, as KeepAnchor does below, so both editors start with 3 to
  // 12 selected when the drops arrive.
  pair.view.setCursorPosition(12, true);
  QTextCursor cursor = pair.reference.textCursor();
  cursor.setPosition(3);
  cursor.setPosition(12, QTextCursor::KeepAnchor);
  pair.reference.setTextCursor(cursor);
  QMimeData data;
  data.setText(QStringLiteral("dropped\ntext"));
  QMimeData image;
  // An image carries no text, so the plain editor refuses it. It is offered before the text at
  // each position.
  image.setImageData(QImage(4, 4, QImage::Format_RGB32));
  // (Not yet the same: a drop at a paragraph's start undone leaves the plain editor's cursor elsewhere.)
  for (const int position : {30, 50, static_cast<int>(kMixed.size()) - 2}) {
    // Worked out anew for each position, as the drop before has changed the layout.
    const QPoint at = pair.pointOf(position, 1);
    for (QMimeData* offered : {&image, &data}) {
      std::vector<bool> accepted;
      std::vector<QImage> shown;
      for (QAbstractScrollArea* editor : {static_cast<QAbstractScrollArea*>(&pair.reference),
                                          static_cast<QAbstractScrollArea*>(&pair.view)}) {
        QDragEnterEvent enter(at, Qt::CopyAction, offered, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, offered, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor->viewport(), &move);
        accepted.push_back(move.isAccepted());
        // Taken between the move and the drop, while the drop cursor is still showing.
        shown.push_back(shot(*editor));
        // Sent even when the move was refused, so the drop handler has to turn the image away by
        // itself.
        QDropEvent drop(at, Qt::CopyAction, offered, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor->viewport(), &drop);
      }
      // Index 0 is the plain editor and 1 is ours, in the order of the loop above.
      EXPECT_EQ(accepted[1], accepted[0]) << position;
      // (The cursor shows where it would go.)
      EXPECT_EQ(pictureDifference(shown[1], shown[0], "dragged over" + std::to_string(position), lineTops(pair.reference)),
                "");
      ASSERT_EQ(pair.difference(), "") << position;
    }
  }
  // Text was offered three times, so the fourth undo also covers asking for one more than the
  // drops made.
  for (int i = 0; i < 4; ++i) {
    pair.act(key(Qt::Key_Z, Qt::ControlModifier));
    ASSERT_EQ(pair.difference(), "") << "undone " << i;
  }
}

// The menu's entries as text: label, enabled, name.
std::string entries(QMenu* menu) {
  std::string out;
  for (const QAction* action : menu->actions()) {
    // An entry reads like "label (off) #name; ", so a difference in order, wording, state or
    // object name shows up in one string comparison.
    out += action->isSeparator() ? std::string("-")
                                 : shown(action->text()) + (action->isEnabled() ? "" : " (off)") + " #" +
                                       action->objectName().toStdString();
    out += "; ";
  }
  return out;
}

TEST_P(ComposerTextViewKeys, TheContextMenuOffersAndDoesWhatThePlainEditorsDoes) {
  Pair pair(GetParam());
  pair.setText(kEnglish, 10);
  QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
  const auto both = [&](const std::function<void(QMenu*)>& use) {
    // Both menus are built afresh on each call and before either is used, since entries are
    // enabled for the state at that moment. The caller owns them, hence the unique_ptr.
    std::unique_ptr<QMenu> expected(pair.reference.createStandardContextMenu());
    std::unique_ptr<QMenu> actual(pair.view.createStandardContextMenu());
    EXPECT_EQ(entries(actual.get()), entries(expected.get()));
    if (use) {
      use(expected.get());
      // The two editors share one clipboard. What the plain editor's entry left there is noted
      // before ours runs, and has to be there afterwards too.
      const QString clipboard = QGuiApplication::clipboard()->text();
      use(actual.get());
      EXPECT_EQ(QGuiApplication::clipboard()->text(), clipboard);
    }
  };
  // Entries are found by object name, which does not change with the language of the label.
  const auto trigger = [](const char* name) {
    return [name](QMenu* menu) { menu->findChild<QAction*>(QString::fromLatin1(name))->trigger(); };
  };
  // An empty function compares the entries and triggers nothing.
  both({});
  for (const Action& action : repeated(key(Qt::Key_Right, Qt::ShiftModifier), 6)) pair.act(action);
  // The order matters: copy and cut need the six selected characters, undo needs the cut, redo
  // needs that undo, and the last undo brings back the text that was deleted whole. Paste then
  // puts in what the cut left on the clipboard.
  for (const char* name : {"edit-copy", "edit-cut", "edit-undo", "edit-redo", "edit-undo", "select-all",
                           "edit-delete", "edit-undo", "edit-paste"}) {
    both(trigger(name));
    ASSERT_EQ(pair.difference(), "") << name;
  }
  both({});
  // Read-only, the plain editor leaves out the entries that edit; emptied as well, it has nothing
  // to select.
  pair.reference.setReadOnly(true);
  pair.view.setReadOnly(true);
  both({});
  pair.setText({}, 0);
  both({});
}

}  // namespace composer_text_view_tests

// The composer's text model on its own, with no view or layout: its paragraphs and the positions in them, changes
// within a paragraph and across breaks with what each tells a layout, where positions move with a change, and undo
// and redo bringing the text back with the cursor where the plain text editor leaves it.

#include <gtest/gtest.h>

#include <vector>

#include "App/Look/ComposerTextDocument.h"

namespace {

using orvek::ComposerTextDocument;
using Change = ComposerTextDocument::Change;
using Edit = ComposerTextDocument::Edit;
using Kind = ComposerTextDocument::Kind;

// A document that keeps what each change told of.
struct Told {
  ComposerTextDocument document;
  std::vector<Edit> edits;
  Told() {
    document.setEdited([this](const Change&, const Edit& edit) { edits.push_back(edit); });
  }
  // Puts `text` in at `at` as a key types it (one undo step with the typing before it where it joins).
  void type(int at, const QString& text, Kind kind = Kind::Typing) {
    const Change change = document.insertion(at, text);
    document.apply(change);
    document.record({change}, kind);
  }
  void erase(int from, int to, Kind kind = Kind::Deleting) {
    const Change change = document.removal(from, to);
    document.apply(change);
    document.record({change}, kind);
  }
};

TEST(ComposerTextDocument, ParagraphsAndPositionsOfATextSet) {
  ComposerTextDocument document;
  EXPECT_EQ(document.paragraphCount(), 1);
  EXPECT_EQ(document.length(), 0);
  // Every kind of paragraph break is one.
  document.setText(QStringLiteral("one\r\ntwo\rthree") + QChar(QChar::ParagraphSeparator) + QStringLiteral("\nfive"));
  ASSERT_EQ(document.paragraphCount(), 5);
  EXPECT_EQ(document.paragraphText(2), QStringLiteral("three"));
  EXPECT_EQ(document.paragraphText(3), QString());
  EXPECT_EQ(document.paragraphStart(1), 4);
  EXPECT_EQ(document.paragraphStart(4), 15);
  EXPECT_EQ(document.length(), 19);
  // A position at a paragraph's end is in it; one past, in the next.
  struct Case {
    int position;
    int paragraph;
    QChar character;
  };
  const QChar end(QChar::ParagraphSeparator);
  for (const Case& c : {Case{0, 0, u'o'}, Case{3, 0, end}, Case{4, 1, u't'}, Case{14, 3, end}, Case{18, 4, u'e'},
                        Case{19, 4, end}}) {
    EXPECT_EQ(document.paragraphAt(c.position), c.paragraph) << c.position;
    EXPECT_EQ(document.characterAt(c.position), c.character) << c.position;
  }
  EXPECT_EQ(document.textBetween(2, 6), QStringLiteral("e\ntw"));
  EXPECT_EQ(document.textBetween(-5, 100), document.toPlainText()) << "clamped to the text";
  EXPECT_EQ(document.textBetween(6, 2), QString());
}

TEST(ComposerTextDocument, GivesTextOutAsThePlainTextEditorDoes) {
  ComposerTextDocument document;
  document.setText(QStringLiteral("a") + QChar(QChar::Nbsp) + QStringLiteral("b") + QChar(QChar::LineSeparator) +
                   QStringLiteral("c"));
  EXPECT_EQ(document.paragraphCount(), 1) << "a line separator breaks no paragraph";
  EXPECT_EQ(document.toPlainText(), QStringLiteral("a b\nc"));
  EXPECT_EQ(document.textBetween(1, 4), QStringLiteral(" b\n"));
  EXPECT_EQ(document.paragraphText(0).at(1), QChar(QChar::Nbsp)) << "the text itself keeps its characters";
}

TEST(ComposerTextDocument, ChangesWithinAndAcrossParagraphsAndWhatTheyTell) {
  Told told;
  told.document.setText(QStringLiteral("hello\nworld"));
  const int revision = told.document.revision();

  told.type(5, QStringLiteral("!"));
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("hello!\nworld"));
  EXPECT_EQ(told.document.paragraphStart(1), 7) << "the paragraphs after it start later";
  ASSERT_EQ(told.edits.size(), 1u);
  EXPECT_TRUE(told.edits[0].insert);
  EXPECT_EQ(told.edits[0].paragraph, 0);
  EXPECT_EQ(told.edits[0].at, 5);
  EXPECT_EQ(told.edits[0].lines, QStringList{QStringLiteral("!")});
  EXPECT_EQ(told.edits[0].lengthBefore, 11);

  // A text of two breaks splits the paragraph: its rest goes after the last line put in.
  told.type(2, QStringLiteral("A\nB\nC"), Kind::Block);
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("heA\nB\nCllo!\nworld"));
  ASSERT_EQ(told.document.paragraphCount(), 4);
  EXPECT_EQ(told.document.paragraphText(2), QStringLiteral("Cllo!"));
  EXPECT_EQ(told.document.paragraphStart(3), 12);
  EXPECT_EQ(told.edits.back().lines.size(), 3);
  EXPECT_EQ(told.edits.back().lastParagraph, 2);

  // Taken out across three breaks: the first paragraph keeps its head and the last one's tail.
  told.erase(1, 14, Kind::Block);
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("hrld"));
  EXPECT_EQ(told.document.paragraphCount(), 1);
  const Edit& removal = told.edits.back();
  EXPECT_FALSE(removal.insert);
  EXPECT_EQ(removal.paragraph, 0);
  EXPECT_EQ(removal.at, 1);
  EXPECT_EQ(removal.lastParagraph, 3);
  EXPECT_EQ(removal.lastAt, 2);
  EXPECT_EQ(removal.length, 13);
  EXPECT_EQ(told.document.revision(), revision + 3);

  // A change of no text tells of none but still counts as one.
  told.document.apply(told.document.insertion(0, {}));
  EXPECT_EQ(told.edits.size(), 3u);
  EXPECT_EQ(told.document.revision(), revision + 4);
}

TEST(ComposerTextDocument, PositionsMoveWithTheText) {
  struct Case {
    bool insert;
    int position;
    int length;
    int before;
    int after;
  };
  // Put in: a position at the change or after it moves after the text; taken out: one within it goes to its start.
  for (const Case& c : {Case{true, 4, 3, 3, 3}, Case{true, 4, 3, 4, 7}, Case{true, 4, 3, 9, 12},
                        Case{false, 4, 3, 3, 3}, Case{false, 4, 3, 4, 4}, Case{false, 4, 3, 6, 4},
                        Case{false, 4, 3, 7, 4}, Case{false, 4, 3, 10, 7}}) {
    const Change change{c.insert, c.position, QString(c.length, u'x'), {}};
    EXPECT_EQ(ComposerTextDocument::moved(change, c.before), c.after)
        << (c.insert ? "insert" : "remove") << " at " << c.position << " of " << c.before;
  }
}

TEST(ComposerTextDocument, UndoAndRedoBringTheTextBackWithTheCursorAfterTheLastChange) {
  Told told;
  told.document.setText(QStringLiteral("ab"));
  EXPECT_FALSE(told.document.canUndo());
  EXPECT_EQ(told.document.replay(true).cursor, -1) << "nothing to undo changes nothing";
  told.type(2, QStringLiteral("c"));
  told.type(3, QStringLiteral("d"));
  EXPECT_EQ(told.document.stepCount(), 1u) << "typing on joins its step";
  told.type(0, QStringLiteral("x\ny"), Kind::Block);
  ASSERT_EQ(told.document.toPlainText(), QStringLiteral("x\nyabcd"));

  ComposerTextDocument::Replay replay = told.document.replay(true);
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("abcd"));
  EXPECT_EQ(told.document.paragraphCount(), 1);
  EXPECT_EQ(replay.cursor, 0) << "where the text taken back was";
  EXPECT_FALSE(replay.cursorStays);
  replay = told.document.replay(true);
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("ab"));
  EXPECT_EQ(replay.cursor, 2);
  EXPECT_FALSE(told.document.canUndo());
  EXPECT_TRUE(told.document.canRedo());

  replay = told.document.replay(false);
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("abcd"));
  EXPECT_EQ(replay.cursor, 4) << "after the text put in again";
  replay = told.document.replay(false);
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("x\nyabcd"));
  EXPECT_EQ(told.document.paragraphStart(1), 2);
  EXPECT_FALSE(told.document.canRedo());

  // A new change after an undo drops the step undone.
  told.document.replay(true);
  told.type(4, QStringLiteral("e"), Kind::Block);
  EXPECT_FALSE(told.document.canRedo());
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("abcde"));
}

TEST(ComposerTextDocument, AStepOfSeveralChangesIsTakenBackFromTheLast) {
  Told told;
  told.document.setText(QStringLiteral("one two"));
  // A selection replaced: the removal and the insert in one step.
  const Change removal = told.document.removal(4, 7);
  told.document.apply(removal);
  const Change insertion = told.document.insertion(4, QStringLiteral("2\n3"));
  told.document.apply(insertion);
  told.document.record({removal, insertion}, Kind::Block);
  told.document.setLastStepCursorStays();
  ASSERT_EQ(told.document.toPlainText(), QStringLiteral("one 2\n3"));
  told.edits.clear();
  const ComposerTextDocument::Replay replay = told.document.replay(true);
  EXPECT_EQ(told.document.toPlainText(), QStringLiteral("one two"));
  ASSERT_EQ(told.edits.size(), 2u);
  EXPECT_FALSE(told.edits[0].insert) << "the insert is taken back first";
  EXPECT_TRUE(told.edits[1].insert);
  EXPECT_TRUE(replay.cursorStays);

  // Off, the history keeps no steps; a text set drops them.
  told.document.setUndoEnabled(false);
  EXPECT_FALSE(told.document.canRedo());
  told.type(0, QStringLiteral("z"));
  EXPECT_FALSE(told.document.canUndo());
  told.document.setUndoEnabled(true);
  told.type(0, QStringLiteral("y"));
  EXPECT_TRUE(told.document.canUndo());
  told.document.setText(QStringLiteral("new"));
  EXPECT_FALSE(told.document.hasSteps());
}

}  // namespace

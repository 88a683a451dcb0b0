// The composer's text view's undo history on its own, with no view: typing on where the last insert ended joins its
// step, deleting joins only over characters put in together, an undone step goes once a new change is recorded, and
// a history turned off keeps nothing.

#include <gtest/gtest.h>

#include "App/Look/ComposerTextHistory.h"

namespace {

using orvek::ComposerTextHistory;
using Kind = ComposerTextHistory::Kind;

// Records the insert of `text` at `position` as a key types it.
void type(ComposerTextHistory& history, int position, const QString& text) {
  const auto change = history.insertion(position, text);
  history.applied(change);
  history.record({change}, Kind::Typing);
}

// Records the removal of `text` from `position` as a key deletes it.
void erase(ComposerTextHistory& history, int position, const QString& text) {
  const auto change = history.removal(position, text);
  history.applied(change);
  history.record({change}, Kind::Deleting);
}

TEST(ComposerTextHistory, TypingOnJoinsItsStepAndTypingElsewhereStartsOne) {
  ComposerTextHistory history;
  history.reset(10);
  EXPECT_FALSE(history.canUndo());
  type(history, 10, QStringLiteral("a"));
  type(history, 11, QStringLiteral("b"));
  ASSERT_EQ(history.stepCount(), 1u);
  EXPECT_EQ(history.next(true).changes.front().text, QStringLiteral("ab"));
  type(history, 3, QStringLiteral("c"));
  EXPECT_EQ(history.stepCount(), 2u);
}

TEST(ComposerTextHistory, DeletingJoinsOnlyOverCharactersPutInTogether) {
  ComposerTextHistory history;
  history.reset(0);
  type(history, 0, QStringLiteral("abc"));
  type(history, 0, QStringLiteral("xy"));  // "xyabc": two runs
  ASSERT_EQ(history.stepCount(), 2u);
  erase(history, 4, QStringLiteral("c"));
  erase(history, 3, QStringLiteral("b"));
  EXPECT_EQ(history.stepCount(), 3u) << "two backspaces in one run are one step";
  erase(history, 2, QStringLiteral("a"));
  erase(history, 1, QStringLiteral("y"));
  EXPECT_EQ(history.stepCount(), 4u) << "a backspace into another run starts a step";
}

TEST(ComposerTextHistory, AnUndoneStepGoesWithTheNextChangeAndOffKeepsNothing) {
  ComposerTextHistory history;
  history.reset(0);
  type(history, 0, QStringLiteral("one"));
  type(history, 0, QStringLiteral("two"));
  history.replayed(true);
  EXPECT_TRUE(history.canRedo());
  type(history, 0, QStringLiteral("three"));
  EXPECT_FALSE(history.canRedo());
  EXPECT_EQ(history.stepCount(), 2u);
  history.setEnabled(false);
  EXPECT_FALSE(history.canUndo());
  type(history, 0, QStringLiteral("four"));
  EXPECT_FALSE(history.hasSteps());
}

}  // namespace

#pragma once

// The composer's text as a model of its own: its paragraphs, the positions in them, the changes made to them and the
// undo history of those changes. It knows no widget, font or pixel: the text view edits it, and a layout of its
// paragraphs (ComposerTextLayout) follows each edit it tells of.
//
//   ComposerTextDocument document;
//   document.setEdited([&](const ComposerTextDocument::Change& change, const ComposerTextDocument::Edit& edit) {...});
//   document.setText(QStringLiteral("one\ntwo"));
//   const auto change = document.insertion(3, QStringLiteral("!"));
//   document.apply(change);                                       // "one!\ntwo", told to the edited callback
//   document.record({change}, ComposerTextDocument::Kind::Typing);
//   document.replay(true);                                        // an undo: "one\ntwo" again

#include <QtCore/QChar>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "App/Look/ComposerTextHistory.h"

namespace orvek {

class ComposerTextDocument {
 public:
  using Change = ComposerTextHistory::Change;
  using Kind = ComposerTextHistory::Kind;
  using Step = ComposerTextHistory::Step;

  // What one change did to the paragraphs, for a layout of them to do the same: text put in at `at` of paragraph
  // `paragraph` (its `lines`: more than one, the paragraph split at each break, its rest after the last), or taken
  // out from there up to `lastAt` of paragraph `lastParagraph` (the paragraphs after the first up to that one gone).
  struct Edit {
    bool insert = true;
    int position = 0;
    // Characters put in or taken out, and the text's length before.
    int length = 0;
    int lengthBefore = 0;
    int paragraph = 0;
    int at = 0;
    QStringList lines;
    int lastParagraph = 0;
    int lastAt = 0;
  };
  // What an undo or redo did to the cursor: where the last change it made left it (-1: none moved it), or that it
  // stays where the text around it takes it.
  struct Replay {
    int cursor = -1;
    bool cursorStays = false;
  };

  ComposerTextDocument();

  // Replaces the text (every kind of paragraph break read as one): the undo history goes.
  void setText(const QString& text);
  // Told of each change applied, once the paragraphs hold it (a change of no text tells of none).
  void setEdited(std::function<void(const Change&, const Edit&)> edited) { edited_ = std::move(edited); }

  // Positions count the characters of the paragraphs and one between each two.
  int paragraphCount() const { return static_cast<int>(paragraphs_.size()); }
  const QString& paragraphText(int paragraph) const { return paragraphs_[paragraph]; }
  int paragraphLength(int paragraph) const { return static_cast<int>(paragraphs_[paragraph].size()); }
  int paragraphStart(int paragraph) const { return starts_[paragraph]; }
  // The paragraph holding `position`.
  int paragraphAt(int position) const;
  int length() const;
  // The character at `position` (a paragraph separator at a paragraph's end).
  QChar characterAt(int position) const;
  // The text between two positions (clamped to the text), and all of it, with line separators as line breaks and
  // no-break spaces as spaces, as the plain text editor gives them out.
  QString textBetween(int from, int to) const;
  QString toPlainText() const;
  // Counts the changes of the text (each applied, each text set).
  int revision() const { return revision_; }

  // The change that puts `text` in at `position` as new text, and the one that takes text[from, to) out: one change
  // however many paragraphs either spans.
  Change insertion(int position, const QString& text) { return history_.insertion(position, text); }
  Change removal(int from, int to) const;
  // Applies one change to the paragraphs without recording it.
  void apply(const Change& change);
  // Where a position ends up when `change` is applied: after what it puts in when at or after its position, at its
  // position when within what it takes out.
  static int moved(const Change& change, int position);

  // Makes `changes` (each applied) one undo step, or part of the last one; false when none was recorded.
  bool record(std::vector<Change> changes, Kind kind) { return history_.record(std::move(changes), kind); }
  // Undoes (`back`) or redoes the next step: each change taken back from the last, or made again from the first.
  Replay replay(bool back);
  bool canUndo() const { return history_.canUndo(); }
  bool canRedo() const { return history_.canRedo(); }
  bool hasSteps() const { return history_.hasSteps(); }
  std::size_t stepCount() const { return history_.stepCount(); }
  // The last step, undone or redone, leaves the cursor where the text around it takes it.
  void setLastStepCursorStays() { history_.setLastStepCursorStays(); }
  void setUndoEnabled(bool enabled) { history_.setEnabled(enabled); }
  bool undoEnabled() const { return history_.enabled(); }

 private:
  // The paragraphs' starts from paragraph `from` on.
  void placeFrom(int from);
  // text[from, to) as the paragraphs hold it, joined by line breaks.
  QString ownText(int from, int to) const;

  std::vector<QString> paragraphs_;
  std::vector<int> starts_;
  ComposerTextHistory history_;
  int revision_ = 0;
  std::function<void(const Change&, const Edit&)> edited_;
};

}  // namespace orvek

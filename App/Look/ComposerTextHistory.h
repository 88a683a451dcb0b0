#pragma once

// The composer's text's undo history, apart from its paragraphs and their layout: the changes of the text as
// steps an undo takes back, and where each run of the text's characters came from (the order in which text was put
// in), which decides whether a change joins the step before it as the plain text editor's do. It knows positions and
// texts only: the text's model (ComposerTextDocument) applies each change to its paragraphs and tells the history of
// it.
//
//   ComposerTextHistory history;
//   history.reset(text.size());
//   auto change = history.insertion(5, QStringLiteral("typed"));
//   history.applied(change);                    // once the view's paragraphs hold it
//   history.record({change}, ComposerTextHistory::Kind::Typing);
//   const auto& step = history.next(true);      // what an undo takes back, then history.replayed(true)

#include <QtCore/QString>

#include <cstddef>
#include <vector>

namespace orvek {

class ComposerTextHistory {
 public:
  // A run of the text's characters put in together: the order in which text was put in (each insert takes the next
  // numbers). Deletions join in one undo step only over characters put in together.
  struct Run {
    int length = 0;
    int origin = 0;
  };
  // One change of the text: text inserted or removed at a position, with the runs it came from.
  struct Change {
    bool insert = true;
    int position = 0;
    QString text;
    std::vector<Run> runs;
  };
  // How a change came about, which decides whether it joins the undo step before it: a key typing text without a
  // selection, a key deleting one character, anything else (a step of its own, which typing may join), or a change
  // that joins the last step whatever it was.
  enum class Kind { Typing, Deleting, Block, Join };
  // What one undo takes back: its changes in the order they were made.
  struct Step {
    std::vector<Change> changes;
    bool block = false;
    // Undone or redone, the cursor moves with the text around it instead of going to the change (an input method's).
    bool cursorStays = false;
  };

  // A text of `length` characters was set: one run, no steps, not changed since.
  void reset(int length);
  // The change that puts `text` in at `position` as new text, and the one that removes `text` from there.
  Change insertion(int position, const QString& text);
  Change removal(int position, const QString& text) const;
  // Keeps the runs in step with a change made to the text (recorded or replayed).
  void applied(const Change& change);
  // Makes `changes` (each already applied) one undo step, or part of the last one; false when none was recorded (no
  // changes, or the history is off).
  bool record(std::vector<Change> changes, Kind kind);

  bool canUndo() const { return undone_ < static_cast<int>(steps_.size()); }
  bool canRedo() const { return undone_ > 0; }
  bool hasSteps() const { return !steps_.empty(); }
  std::size_t stepCount() const { return steps_.size(); }
  // The step an undo (`back`) or a redo replays next, and that it was replayed.
  const Step& next(bool back) const;
  void replayed(bool back);
  void setLastStepCursorStays();
  // Off, the history keeps no steps.
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }

 private:
  // The runs of text[position, position + length), and splitting, taking and putting them.
  std::vector<Run> runsOf(int position, int length) const;
  std::size_t splitRunsAt(int position);
  void takeRuns(int position, int length);
  void putRuns(int position, const std::vector<Run>& runs);

  std::vector<Step> steps_;
  std::vector<Run> runs_;
  int nextOrigin_ = 1;
  // How many of the last steps were undone.
  int undone_ = 0;
  bool enabled_ = true;
  // Whether the text changed since it was set (a first change does not join the one before).
  bool modified_ = false;
};

}  // namespace orvek

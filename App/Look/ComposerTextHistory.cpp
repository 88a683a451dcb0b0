/*
 * Keeps two lists in step: the undo steps, and the runs telling in which order the present
 * characters were put in. A change is made by insertion or removal, passed to applied once the
 * text holds it, then to record. removal reads the runs as they stand, so it must be called before
 * its change is applied. Joining is decided from the origins stored in the changes themselves, not
 * from the runs of the text.
 */
#include "App/Look/ComposerTextHistory.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace orvek {

// nextOrigin_ runs on instead of starting again, so no number is given out twice, even across
// texts. An empty text has no run at all.
void ComposerTextHistory::reset(int length) {
  runs_.clear();
  if (length > 0) runs_.push_back(Run{length, nextOrigin_});
  nextOrigin_ += length;
  steps_.clear();
  undone_ = 0;
  modified_ = false;
}

// The origins are taken at once, applied or not: with nextOrigin_ at 6, "abc" gets Run{3, 6} and
// the next insert starts at 9.
ComposerTextHistory::Change ComposerTextHistory::insertion(int position, const QString& text) {
  const int length = static_cast<int>(text.size());
  Change change{true, position, text, {Run{length, nextOrigin_}}};
  nextOrigin_ += length;
  return change;
}

ComposerTextHistory::Change ComposerTextHistory::removal(int position, const QString& text) const {
  return Change{false, position, text, runsOf(position, static_cast<int>(text.size()))};
}

void ComposerTextHistory::applied(const Change& change) {
  // An insert of no text carries a run of length 0, which must not get among the runs.
  if (change.text.isEmpty()) return;
  if (change.insert) {
    putRuns(change.position, change.runs);
  } else {
    takeRuns(change.position, static_cast<int>(change.text.size()));
  }
}

bool ComposerTextHistory::record(std::vector<Change> changes, Kind kind) {
  if (changes.empty() || !enabled_) return false;
  // The undone steps are the last ones of the list; a new change cuts them off, and with them what
  // could be redone.
  steps_.erase(steps_.end() - undone_, steps_.end());
  undone_ = 0;
  bool joined = false;
  if (kind == Kind::Join && !steps_.empty()) {
    auto& last = steps_.back().changes;
    last.insert(last.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
    joined = true;
  } else if (modified_ && !steps_.empty() && changes.size() == 1) {
    // Several changes recorded together never join here; a single one is held against the last
    // change of the last step.
    Step& lastStep = steps_.back();
    Change& last = lastStep.changes.back();
    const Change& next = changes.front();
    // Typing joins an insert of several lines as it would join that insert's last line (not one that ends in a
    // break); deleting joins no change that took a break.
    const bool nextBreaks = next.text.contains(u'\n');
    const auto runEnd = [](const Run& run) { return run.origin + run.length; };
    const int length = static_cast<int>(next.text.size());
    if (!nextBreaks && !last.text.isEmpty() && !next.runs.empty() && !last.runs.empty()) {
      // "ab" at 3 with Run{2, 10} ends at position 5 and origin 12, so "c" at 5 with Run{1, 12}
      // joins it. Had other text been put in meanwhile, the origin would be higher.
      if (kind == Kind::Typing && !last.text.endsWith(u'\n') && last.insert &&
          last.position + last.text.size() == next.position &&
          runEnd(last.runs.back()) == next.runs.front().origin) {
        // Typing on where the last insert ended, with nothing put in between.
        last.text += next.text;
        last.runs.back().length += length;
        joined = true;
      } else if (kind == Kind::Deleting && !last.text.contains(u'\n') && !lastStep.block &&
                 lastStep.changes.size() == 1 && !last.insert &&
                 last.runs.size() == 1 && next.runs.size() == 1) {
        // The Delete key: the position stays while the origins go up. In "abcd" with origins 1 to
        // 4, "b" then "c", both taken at 1, become "bc".
        if (last.position == next.position && runEnd(last.runs.front()) == next.runs.front().origin) {
          last.text += next.text;
          last.runs.front().length += length;
          joined = true;
        } else if (next.position + length == last.position && runEnd(next.runs.front()) == last.runs.front().origin) {
          last.text.prepend(next.text);
          last.position = next.position;
          last.runs.front() = Run{last.runs.front().length + length, next.runs.front().origin};
          joined = true;
        }
      }
    }
  }
  // A block step takes no later deletion in, though typing may still join it.
  if (!joined) steps_.push_back(Step{std::move(changes), kind == Kind::Block || kind == Kind::Join});
  modified_ = true;
  return true;
}

// With three steps and one undone, an undo gets index 1 and a redo index 2. There is no step to
// give unless canUndo or canRedo says so.
const ComposerTextHistory::Step& ComposerTextHistory::next(bool back) const {
  return steps_[steps_.size() - static_cast<std::size_t>(undone_) - (back ? 1 : 0)];
}

void ComposerTextHistory::replayed(bool back) { undone_ += back ? 1 : -1; }

void ComposerTextHistory::setLastStepCursorStays() {
  if (!steps_.empty()) steps_.back().cursorStays = true;
}

// Only the steps go. The runs are still kept by applied, so origins are right when the history is
// turned on again.
void ComposerTextHistory::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled) return;
  steps_.clear();
  undone_ = 0;
}


// Over Run{4, 1} and Run{5, 9}, position 2 and length 5 give Run{2, 3} and Run{3, 9}.
std::vector<ComposerTextHistory::Run> ComposerTextHistory::runsOf(int position, int length) const {
  std::vector<Run> out;
  int at = 0;
  const int end = position + length;
  for (const Run& run : runs_) {
    const int from = std::max(at, position);
    const int to = std::min(at + run.length, end);
    if (from < to) out.push_back(Run{to - from, run.origin + (from - at)});
    at += run.length;
    if (at >= end) break;
  }
  return out;
}

// Gives the index of the run starting at `position`, cutting the run that covers it: at 3, Run{5,
// 1} becomes Run{3, 1} and Run{2, 4}, and the index is 1. At the text's end it is the number of
// runs.
std::size_t ComposerTextHistory::splitRunsAt(int position) {
  int at = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (at == position) return i;
    if (position < at + runs_[i].length) {
      const int head = position - at;
      const Run tail{runs_[i].length - head, runs_[i].origin + head};
      runs_[i].length = head;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
      return i + 1;
    }
    at += runs_[i].length;
  }
  return runs_.size();
}

void ComposerTextHistory::takeRuns(int position, int length) {
  // The start is split first: the second split lies at or after it and leaves its index valid.
  const std::size_t start = splitRunsAt(position);
  const std::size_t end = splitRunsAt(position + length);
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(start),
              runs_.begin() + static_cast<std::ptrdiff_t>(std::max(start, end)));
  // Taking out what was put into the middle of a run makes that run whole again: Run{3, 1} and
  // Run{2, 4} become Run{5, 1}.
  if (start > 0 && start < runs_.size() &&
      runs_[start - 1].origin + runs_[start - 1].length == runs_[start].origin) {
    runs_[start - 1].length += runs_[start].length;
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(start));
  }
}

void ComposerTextHistory::putRuns(int position, const std::vector<Run>& runs) {
  std::size_t at = splitRunsAt(position);
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(at), runs.begin(), runs.end());
  // Runs that follow on from each other are one.
  const std::size_t last = std::min(runs_.size(), at + runs.size() + 1);
  // Begins at the run before those put in. After a merge `i` stays, so the grown run is held
  // against its next neighbour too.
  for (std::size_t i = at > 0 ? at - 1 : 0; i < last && i + 1 < runs_.size();) {
    if (runs_[i].origin + runs_[i].length == runs_[i + 1].origin) {
      runs_[i].length += runs_[i + 1].length;
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
}

}  // namespace orvek

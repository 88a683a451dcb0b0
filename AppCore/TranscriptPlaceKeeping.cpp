/*
 * Saves the reader's row after a quiet period, picks the opening position once the list can be
 * placed, and decides when row changes move the view. The saver's timer callback reaches it
 * through a weak pointer to a shared cell, so a late callback finds the saver gone instead of
 * using a dead object.
 */
#include "AppCore/TranscriptPlaceKeeping.h"

#include "Platform/MainQueue.h"

namespace orvek {

TranscriptPlaceSaver::TranscriptPlaceSaver(platform::Scheduler& scheduler, platform::Duration delay,
                                           std::string headerID, RowAtTop rowAtTop, Save save)
    : scheduler_(scheduler),
      delay_(delay),
      headerID_(std::move(headerID)),
      rowAtTop_(std::move(rowAtTop)),
      save_(std::move(save)),
      self_(std::make_shared<TranscriptPlaceSaver*>(this)) {}

// Clears the cell as well as releasing it, which covers a callback that has already locked its
// weak pointer.
TranscriptPlaceSaver::~TranscriptPlaceSaver() { *self_ = nullptr; }

void TranscriptPlaceSaver::setTailing(bool tailing) {
  const bool was = isTailing_;
  isTailing_ = tailing;
  if (tailing && !was) {
    // Cancelled before saving, so an older timer cannot replace this save with a row. As
    // isTailing_ starts true, a first setTailing(true) saves nothing.
    pendingSave_.reset();
    if (save_) save_(std::nullopt, true);
  }
}

void TranscriptPlaceSaver::scheduleSave() {
  pendingSave_.reset();
  std::weak_ptr<TranscriptPlaceSaver*> weak = self_;
  pendingSave_ = scheduler_.schedule(delay_, platform::mainExecutor(), [weak] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    TranscriptPlaceSaver& saver = **self;
    // The row is read when the timer fires, not when it was scheduled, so the last scroll position
    // counts.
    std::optional<std::string> row = saver.rowAtTop_ ? saver.rowAtTop_() : std::nullopt;
    if (row && *row == saver.headerID_) row.reset();
    if (saver.save_) saver.save_(row, saver.isTailing_);
  });
}

TranscriptOpenPosition TranscriptOpenPosition::resolve(const std::optional<std::string>& savedRow,
                                                       std::optional<bool> pinnedToBottom,
                                                       const std::function<bool(const std::string&)>& hasRow) {
  // An absent pinned flag counts as unknown and opens at the bottom, even if the saved row still
  // exists.
  if (savedRow && pinnedToBottom && !*pinnedToBottom && hasRow && hasRow(*savedRow)) return atRow(*savedRow);
  return bottom();
}

std::optional<TranscriptOpenPosition> TranscriptOpenGate::open(long rowCount, const std::optional<std::string>& savedRow,
                                                               std::optional<bool> pinnedToBottom,
                                                               const std::function<bool(const std::string&)>& hasRow,
                                                               double viewportHeight, double tableWidth) {
  // A failed attempt leaves the gate waiting, so the call can be repeated after the next layout or
  // row change.
  if (!isWaiting || !canOpen(rowCount, viewportHeight, tableWidth)) return std::nullopt;
  isWaiting = false;
  return TranscriptOpenPosition::resolve(savedRow, pinnedToBottom, hasRow);
}

namespace TranscriptKeepPlace {

bool shouldRestore(bool isLiveScrolling, long firstChange, bool onlyReloads, long anchorIndex, bool anchorMissing) {
  if (!isLiveScrolling) return true;
  // With the anchor at row 5, a first change at row 3 moves the view, while one at row 6 does not.
  return !onlyReloads && !anchorMissing && anchorIndex >= firstChange;
}

}  // namespace TranscriptKeepPlace

}  // namespace orvek

#pragma once

// Keeping the reader's place in a transcript: whether the list follows the end, when a freshly shown conversation
// can be placed and where, and whether a change of rows during a live scroll should move the view. Pure decisions;
// the transcript list supplies the geometry and does the scrolling. Main thread only.
//
//   TranscriptPlaceSaver saver(scheduler, platform::seconds(0.3), "transcript-header", rowAtTop, save);
//   saver.setTailing(false);      // the reader scrolled up
//   saver.scheduleSave();         // saves rowAtTop() 0.3 s after the last call

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

namespace orvek {

class TranscriptPlaceSaver {
 public:
  using RowAtTop = std::function<std::optional<std::string>()>;
  using Save = std::function<void(const std::optional<std::string>& rowID, bool tailing)>;

  TranscriptPlaceSaver(platform::Scheduler& scheduler, platform::Duration delay, std::string headerID,
                       RowAtTop rowAtTop, Save save);
  ~TranscriptPlaceSaver();
  TranscriptPlaceSaver(const TranscriptPlaceSaver&) = delete;
  TranscriptPlaceSaver& operator=(const TranscriptPlaceSaver&) = delete;

  bool isTailing() const { return isTailing_; }
  // Switching from not tailing to tailing cancels a pending save and saves "no row, tailing" at once; every other
  // change only stores the value.
  void setTailing(bool tailing);
  // (Re)starts the quiet period; when it ends the row at the top (none for the header) is saved with the tailing
  // flag of that moment.
  void scheduleSave();
  bool hasPendingSave() const { return pendingSave_.isPending(); }
  platform::Duration delay() const { return delay_; }

 private:
  platform::Scheduler& scheduler_;
  bool isTailing_ = true;
  platform::Duration delay_;
  std::string headerID_;
  RowAtTop rowAtTop_;
  Save save_;
  platform::ScopedTimer pendingSave_;
  std::shared_ptr<TranscriptPlaceSaver*> self_;
};

// Where a freshly shown conversation opens.
struct TranscriptOpenPosition {
  // None: at the bottom; else with that item at the top.
  std::optional<std::string> row;

  static TranscriptOpenPosition bottom() { return {}; }
  static TranscriptOpenPosition atRow(std::string id) { return {std::move(id)}; }
  bool isBottom() const { return !row.has_value(); }

  // A saved row that is still in the list and explicitly not pinned to the bottom opens at that row; everything
  // else opens at the bottom.
  static TranscriptOpenPosition resolve(const std::optional<std::string>& savedRow,
                                        std::optional<bool> pinnedToBottom,
                                        const std::function<bool(const std::string&)>& hasRow);
  friend bool operator==(const TranscriptOpenPosition&, const TranscriptOpenPosition&) = default;
};

// Holds back the opening position until the list has rows and a size; answers once per conversation shown.
struct TranscriptOpenGate {
  bool isWaiting = true;

  static bool canOpen(long rowCount, double viewportHeight, double tableWidth) {
    return rowCount > 0 && viewportHeight > 1 && tableWidth > 1;
  }
  std::optional<TranscriptOpenPosition> open(long rowCount, const std::optional<std::string>& savedRow,
                                             std::optional<bool> pinnedToBottom,
                                             const std::function<bool(const std::string&)>& hasRow,
                                             double viewportHeight, double tableWidth);
};

namespace TranscriptKeepPlace {

// Whether a change of rows should move the view to keep the anchor row in place: always outside a live scroll;
// during one only for rows inserted or removed at or above the anchor.
bool shouldRestore(bool isLiveScrolling, long firstChange, bool onlyReloads, long anchorIndex, bool anchorMissing);

}  // namespace TranscriptKeepPlace

}  // namespace orvek

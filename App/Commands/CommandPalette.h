#pragma once

// The open-quickly palette of a main window: a query over the window's tabs, commands, chats, VMs and full-text
// hits in message bodies. The window's feed supplies the items and what choosing one does; the palette owns the
// query, the loading of chats and text hits, the ranked list, the highlight and the keys.
//
//   CommandPaletteModel palette(sources, scheduler);     // ranking runs on a background executor by default
//   palette.start();                                      // loads chats, ranks the base items
//   palette.setQuery("login");                            // re-ranks; text search 0.12 s after the last edit
//   palette.move(+1); palette.runHighlighted(OpenPlace::newTab);
//
// Full-text search starts from three characters, 0.12 s after the last keystroke; its batches join the list as
// they arrive and hits of an older query take no part. Every re-ranking cancels the one still running and
// highlights the first row. Main thread only; only the ranker runs elsewhere.

#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Commands/PaletteRanker.h"
#include "App/Tabs/Tab.h"
#include "App/Workspace/Palette.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class SerialExecutor;
}

namespace orvek {

class CommandPaletteModel {
 public:
  using Batch = std::vector<PaletteItem>;
  struct Sources {
    std::vector<PaletteItem> baseItems;
    std::function<QCoro::Task<std::vector<PaletteItem>>()> loadChats;
    // A stream of hit batches for (trimmed query, chat titles by chat key); dropping it stops the search.
    std::function<std::shared_ptr<platform::AsyncChannel<Batch>>(const std::string& query,
                                                                 const std::map<std::string, std::string>& titles)>
        searchText;
    // Runs an item's action so that what it opens lands in the place.
    std::function<void(OpenPlace, const std::function<void()>&)> opening;
    std::function<void()> onDismiss;
  };
  // Ranks the entries for the query; an empty answer when the token fired.
  using Ranker = std::function<QCoro::Task<std::vector<std::size_t>>(std::vector<PaletteRanker::Entry>, std::string,
                                                                       platform::CancellationToken)>;

  static constexpr double kSearchDelaySeconds = 0.12;

  explicit CommandPaletteModel(Sources sources, Ranker ranker = {});
  ~CommandPaletteModel();
  CommandPaletteModel(const CommandPaletteModel&) = delete;
  CommandPaletteModel& operator=(const CommandPaletteModel&) = delete;

  // A ranker on a background executor (made once for the process).
  static Ranker backgroundRanker();

  platform::Observed<std::string> query;
  platform::Observed<std::vector<PaletteItem>> results;
  platform::Observed<int> highlight{0};
  // The row the keyboard last moved to; the list scrolls to it.
  platform::Observed<std::optional<std::string>> keyboardTarget;
  // Whether a ranking has finished since the palette was shown.
  platform::Observed<bool> ranked{false};

  std::int64_t textBatches() const { return textBatches_; }
  const std::vector<PaletteItem>& textHits() const { return textHits_; }
  const std::string& textHitsQuery() const { return textHitsQuery_; }

  // Loads the chats and ranks the base items.
  void start();
  void setQuery(std::string text);

  // The candidates: base items, chats, and the hits gathered for the current trimmed query.
  std::vector<PaletteItem> allItems() const;

  void move(int delta);
  void runHighlighted(OpenPlace place);
  void run(const PaletteItem& item, OpenPlace place);
  void dismiss();

  // Where a click opens: Alt gives a split, else Ctrl a new tab, else the current tab; a right click (and every
  // other event) the current tab.
  static OpenPlace placeForClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  // The subtitle as rich text: spans between U+0002 and U+0003 bold, the rest plain; marks never shown.
  static QString subtitleRichText(const std::string& subtitle);
  // The line shown while the list is empty.
  std::string emptyText() const { return query.get().empty() ? "Loading\u2026" : "No matches"; }

 private:
  void rerank();
  void restartSearch();
  QCoro::Task<void> search(std::string trimmed, platform::CancellationToken token);

  Sources sources_;
  Ranker ranker_;
  std::vector<PaletteItem> chats_;
  std::vector<PaletteItem> textHits_;
  std::string textHitsQuery_;
  std::int64_t textBatches_ = 0;
  platform::TaskHandle<void> ranking_;
  platform::TaskHandle<void> searching_;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek

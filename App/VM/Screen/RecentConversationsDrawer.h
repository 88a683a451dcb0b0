#pragma once

// The recent-conversations drawer of a VM's detail pane, without widgets: the account's recent conversations from the
// cache, filtered to all VMs or the pane's own, in an order that holds still while the user looks at it, with the
// card menu and the rename flow.
//
//   RecentDrawerModel::Inputs in;
//   in.services = RecentDrawerServices::of(engine, api);    // cache reads, list refreshes, hydration, rename
//   in.currentVMName = "box1";  in.activeConversationID = shownID;
//   auto drawer = std::make_unique<RecentDrawerModel>(std::move(in));
//   drawer->start();                  // on screen: load, refresh the running VMs' lists, load again, warm the cache
//   drawer->shownItems();             // what the grid shows, in order
//
// Order: a newly seen conversation appears first at once; otherwise positions change at most once every 15 s while
// the same conversations stay visible, however often their activity times move. Cache saves of the stream kinds do not
// reload; others do. Rename posts to the VM's agent and refreshes its list; a failure is kept for an alert.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/VMValues.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
class UserDefaults;
}

namespace orvek {

class APIClient;
class DrevanKitEngine;

// What the drawer reaches outside itself.
struct RecentDrawerServices {
  std::function<QCoro::Task<std::vector<RecentConversation>>(std::int64_t limit)> recentConversations;
  std::function<QCoro::Task<void>()> refreshRunningVMLists;
  std::function<QCoro::Task<void>(std::string agentURL, std::string vmName)> refreshConversationList;
  std::function<QCoro::Task<void>(std::string conversationID, std::string vmName)> hydrate;
  std::function<QCoro::Task<std::string>(std::string agentURL, std::string conversationID, std::string name)> rename;

  // Through the account's sync engine (its cache and client) and API client.
  static RecentDrawerServices of(std::shared_ptr<DrevanKitEngine> engine, std::shared_ptr<APIClient> api);
};

// One entry of a card's context menu; a divider has no title.
struct RecentCardMenuEntry {
  std::string title;
  std::string symbol;
  std::string identifier;
  bool destructive = false;
  std::function<void()> action;
  bool isDivider() const { return title.empty(); }
};

class RecentDrawerModel {
 public:
  static constexpr double kOrderDebounceSeconds = 15;
  static constexpr const char* kThisVMOnlyKey = "recentDrawer.thisVMOnly";

  // The host's handlers; an absent one hides its menu entry.
  struct Handlers {
    std::function<void(const RecentConversation&)> onSelect;
    std::function<void()> onDismiss;
    std::function<void(const RecentConversation&)> onArchive;
    std::function<void(const RecentConversation&)> onDistill;
    std::function<void(const RecentConversation&)> onOpenDiffViewer;
    std::function<void(const RecentConversation&)> onOpenGitGraph;
    std::function<void(const RecentConversation&)> onMarkAsRead;
    std::function<void(const RecentConversation&)> onCopyLink;
    std::function<void(const RecentConversation&)> onCopyName;
  };

  struct Inputs {
    RecentDrawerServices services;
    std::optional<std::string> activeConversationID;
    std::optional<std::string> currentVMName;
    Handlers handlers;
    std::int64_t maxCards = 30;
    std::int64_t maxCardsThisVM = 250;
    // The app's settings and clock; both required.
    platform::UserDefaults* defaults = nullptr;
    platform::Scheduler* scheduler = nullptr;
  };

  explicit RecentDrawerModel(Inputs inputs);
  ~RecentDrawerModel();

  platform::Observed<std::vector<RecentConversation>> items;
  platform::Observed<bool> thisVMOnly{false};
  // The rename prompt's conversation and text, and the failure the alert reports.
  platform::Observed<std::optional<RecentConversation>> renaming;
  platform::Observed<std::string> renameText;
  platform::Observed<std::optional<std::string>> renameError;
  // Bumped when the frozen order is recomputed (views re-render).
  platform::Observed<std::uint64_t> orderVersion{0};

  const Inputs& inputs() const { return in_; }
  const Handlers& handlers() const { return in_.handlers; }
  platform::Scheduler& clock() const { return *in_.scheduler; }

  // The drawer came on screen: load, refresh the running VMs' lists, load again, then warm the first cards one by
  // one. Ends (and stops) with stop() or the model.
  void start();
  void stop();
  QCoro::Task<void> reload();
  // Pull to refresh: the pane's own VM's list in the This VM mode when a card of it carries an agent URL, else
  // every running VM's; then load.
  QCoro::Task<void> refresh();
  // A cache save of `kind` (none: no kind given).
  void handleStoreSave(const std::optional<std::string>& kind);
  void setThisVMOnly(bool on);

  std::vector<RecentConversation> filteredItems() const;
  std::vector<RecentConversation> orderedItems(const std::vector<RecentConversation>& list) const;
  // What the grid shows: the ordered filtered items.
  std::vector<RecentConversation> shownItems() const { return orderedItems(filteredItems()); }
  bool isActive(const RecentConversation& conv) const;
  void refreshStableOrder();
  void recomputeStableRank(const std::vector<RecentConversation>& list);
  bool orderRecomputePending() const { return rankDebounce_ != nullptr; }

  std::vector<RecentCardMenuEntry> contextMenu(const RecentConversation& conv);
  void beginRename(const RecentConversation& conv);
  QCoro::Task<void> rename(RecentConversation conv);
  // "Rename" in the prompt: runs rename() for the prompted conversation as its own task and closes the prompt.
  void commitRename();
  void cancelRename() { renaming.set(std::nullopt); }

  // Texts of the card.
  static std::string cardTitle(const RecentConversation& conv);
  static std::string cardSnippet(const RecentConversation& conv);
  // The name the agent's model list (as last stored) gives the card's model; none while the list does not name it
  // (a model id is no name to show).
  std::optional<std::string> cardModelName(const RecentConversation& conv) const;
  // The settings the model lists are stored in.
  platform::UserDefaults& defaults() const;

 private:
  QCoro::Task<void> initialLoad(platform::CancellationToken token);

  Inputs in_;
  std::map<std::string, std::int64_t> stableRank_;
  platform::ContinuousInstant stableRankAt_{};
  bool ranked_ = false;
  std::unique_ptr<platform::TaskScope> rankDebounce_;  // the pending delayed recomputation's; reset to cancel it
  std::unique_ptr<platform::TaskScope> appearance_;
  platform::TaskScope tasks_;
};

}  // namespace orvek

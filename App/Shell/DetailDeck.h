#pragma once

// The pages mounted in a main window's detail pane: which page a target goes to (a new page, the tab's current page,
// a kept page of the tab that already shows the conversation, or a recycled one), which page has focus, which two
// stand side by side, and which are dropped. Holds no views: the detail controller hosts one view per slot.
//
//   DetailDeck deck;
//   deck.onEvict = [](const std::string& entryID, const OpenedVMTarget& target) { ... release its model ... };
//   deck.showPage(target, tab.id);                    // a chat tab
//   deck.show(target, "shared", std::nullopt);        // a web, terminal or info tab, or no tab
//   deck.retain(tabIDs, toolVMs);                     // whenever the tab list changes
//   deck.startObservingMemoryPressure(*services.shell.memoryPressure);
//
// Page keys: a chat tab's first page is keyed by the tab id; further pages by "<tab id>#<n>". Shared pages (one per
// VM for its tool tabs) are keyed "shared" or "shared.split", stored as "shared|<vm>" / "shared.split|<vm>".
// Limits: pruning keeps the 32 most recently shown evictable tab pages and 8 shared pages besides the focused page,
// the split's pages and protected current pages; a tab recycles its own pages from 12 on.
//
// Main thread only; nothing throws.

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Services/MemoryPressure.h"
#include "App/Tabs/Tab.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

struct DeckWindowTitle {
  std::string title;
  std::string subtitle;
  friend bool operator==(const DeckWindowTitle&, const DeckWindowTitle&) = default;
};

// The identity of one page for its views.
class DeckSlot {
 public:
  DeckSlot(std::string id, std::optional<std::string> tabID) : id_(std::move(id)), tabID_(std::move(tabID)) {}
  DeckSlot(const DeckSlot&) = delete;
  DeckSlot& operator=(const DeckSlot&) = delete;

  const std::string& id() const { return id_; }
  // The tab whose page this is (a tab id string); none for a shared page.
  const std::optional<std::string>& tabID() const { return tabID_; }

  platform::Observed<bool> isActive{false};
  platform::Observed<bool> isBeside{false};
  platform::Observed<DeckWindowTitle> windowTitle;
  // The title-bar view the shell shows while this page is on screen; none by default.
  platform::Observed<QPointer<QWidget>> titleBarHost;

 private:
  std::string id_;
  std::optional<std::string> tabID_;
};

class DetailDeck {
 public:
  static constexpr std::size_t kTabPageLimit = 32;
  static constexpr std::size_t kSharedPageLimit = 8;
  static constexpr std::size_t kRecycleFrom = 12;

  struct Pane {
    enum class Kind { detail, overlay };
    Kind kind = Kind::detail;
    std::string entryID;  // detail panes
    QUuid tabID;          // overlay panes
    static Pane detail(std::string id) { return Pane{Kind::detail, std::move(id), {}}; }
    static Pane overlay(QUuid id) { return Pane{Kind::overlay, {}, id}; }
    friend bool operator==(const Pane&, const Pane&) = default;
  };

  struct Split {
    Pane left;
    Pane right;
    double fraction = 0.5;
    bool focusLeft = true;
    // Floating-point equality: a NaN fraction equals nothing.
    friend bool operator==(const Split&, const Split&) = default;
    const Pane& focused() const { return focusLeft ? left : right; }
  };

  struct Entry {
    std::string id;
    OpenedVMTarget target;
    std::shared_ptr<DeckSlot> slot;
  };

  struct PageKey {
    std::string key;
    bool kept = false;
    friend bool operator==(const PageKey&, const PageKey&) = default;
  };

  DetailDeck();
  ~DetailDeck();
  DetailDeck(const DetailDeck&) = delete;
  DetailDeck& operator=(const DetailDeck&) = delete;

  // ---- observed state ----
  const std::optional<Split>& split() const { return split_.get(); }
  // An equal split is stored silently; a different one notifies and updates the beside flags.
  void setSplit(std::optional<Split> split);
  const std::vector<Entry>& entries() const { return entries_.get(); }
  const std::shared_ptr<DeckSlot>& activeSlot() const { return activeSlot_.get(); }

  // ---- plain state ----
  const std::vector<std::string>& recency() const { return recency_; }
  const std::map<std::string, std::string>& currentPages() const { return currentPage_; }
  std::int64_t nextPage() const { return nextPage_; }

  // ---- callbacks ----
  // A tab's page was dropped or moved to another VM.
  std::function<void(const std::string& entryID, const OpenedVMTarget& target)> onEvict;
  // Whether a tab's current page must survive pruning (the tab that owns a recording in progress).
  std::function<bool(const std::string& tabID)> keepsMounted = [](const std::string&) { return false; };
  // The conversation a page really shows now.
  std::function<std::optional<std::string>(const std::string& entryID, const OpenedVMTarget& target)>
      shownConversation = [](const std::string&, const OpenedVMTarget&) { return std::nullopt; };
  // Told after a memory-pressure event was handled.
  std::function<void()> onMemoryPressure;
  // Where the page-switch lines go; the "switch" log by default.
  std::function<void(const std::string& line)> logSwitch;

  // ---- pages, keys and activation ----
  void show(const std::optional<OpenedVMTarget>& target, const std::string& key, const std::optional<std::string>& tab);
  void mount(const OpenedVMTarget& target, const std::string& key, const std::optional<std::string>& tab);
  bool showPage(const OpenedVMTarget& target, const QUuid& tab);
  PageKey pageKey(const OpenedVMTarget& target, const std::string& tab);
  std::string newPageKey(const std::string& tab);
  std::optional<std::string> page(const QUuid& tab) const;
  std::optional<std::string> conversationID(const std::string& entryID) const;
  std::set<std::string> splitPageKeys() const;
  void activate(const std::shared_ptr<DeckSlot>& slot);
  void updateBesideFlags();
  const Entry* entry(const std::string& id) const;

  static std::string entryID(const std::string& key, const std::string& vm);
  static bool isShared(const std::string& id);
  // A tab's id in the deck's form: the canonical upper-case text without braces.
  static std::string tabKey(const QUuid& tab);

  // ---- pruning, retention and memory pressure ----
  void prune();
  void evict(const std::vector<Entry>& victims);
  std::vector<std::string> evictablePageKeys(bool protectingTabPages) const;
  std::vector<std::string> evictableSharedKeys() const;
  void retain(const std::set<QUuid>& tabs, const std::optional<std::set<std::string>>& vms);
  static std::set<std::string> sharedKeys(const std::set<std::string>& vms);
  void startObservingMemoryPressure(MemoryPressure& source);
  bool isObservingMemoryPressure() const { return memoryPressure_.isActive(); }
  void relieveMemoryPressure();

 private:
  // Steps 2 to 4 of show: finds or makes the entry for the key and stores the target. Returns its index.
  std::size_t place(const OpenedVMTarget& target, const std::string& key, const std::optional<std::string>& tab);
  void evictIDs(const std::set<std::string>& ids);

  platform::Observed<std::optional<Split>> split_;
  platform::Observed<std::vector<Entry>> entries_;
  platform::Observed<std::shared_ptr<DeckSlot>> activeSlot_;
  std::vector<std::string> recency_;
  std::map<std::string, std::string> currentPage_;
  std::int64_t nextPage_ = 0;
  MemoryPressure::Subscription memoryPressure_;
  platform::TaskScope tasks_;  // last: ends first
};

// ---- Overlay tabs (viewer, diff and git-graph tabs), page activation and the page environment ----

// The slot of one mounted overlay tab.
class OverlayTabSlot {
 public:
  explicit OverlayTabSlot(QUuid tabID) : tabID_(tabID) {}
  OverlayTabSlot(const OverlayTabSlot&) = delete;
  OverlayTabSlot& operator=(const OverlayTabSlot&) = delete;
  const QUuid& tabID() const { return tabID_; }
  platform::Observed<bool> isActive{false};

 private:
  QUuid tabID_;
};

// The overlay tabs the detail pane keeps mounted, least recently selected first (at most 24).
struct OverlayTabs {
  static constexpr std::size_t kLimit = 24;
  std::vector<QUuid> mounted;

  static bool isOverlayKind(TabKind kind) {
    return kind == TabKind::viewer || kind == TabKind::diff || kind == TabKind::gitGraph;
  }
  // Drops the ids that are not live; moves the active one to the end; keeps the 24 most recent.
  void update(const std::optional<QUuid>& active, const std::set<QUuid>& live);
  // Keeps only that id (every copy of it); with none, nothing.
  void trim(const std::optional<QUuid>& keeping);
};

// Tells a page's view when its page gains focus (one main-queue turn later, and only if it still has it) and
// loses it (at once). Lives as a child of the view.
class DeckActivation : public QObject {
 public:
  DeckActivation(QWidget* view, std::shared_ptr<DeckSlot> slot, std::function<void(bool)> action);
  ~DeckActivation() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void track();
  QWidget* view_;
  std::shared_ptr<DeckSlot> slot_;
  std::function<void(bool)> action_;
  bool lastActive_ = false;
  bool onScreen_ = false;
  platform::ObservationHandle tracking_;
  platform::TaskScope tasks_;  // last: ends first
};

// The page environment, set on the host widget of a page and found up the parent chain.
void setDeckSlot(QWidget* host, const std::shared_ptr<DeckSlot>& slot);
std::shared_ptr<DeckSlot> deckSlotOf(const QWidget* widget);
void setOverlayTabSlot(QWidget* host, const std::shared_ptr<OverlayTabSlot>& slot);
std::shared_ptr<OverlayTabSlot> overlayTabSlotOf(const QWidget* widget);
// Whether the chat of the VM screen a widget belongs to is shown; true outside such a screen.
void setChatShown(QWidget* screen, bool shown);
bool chatShownOf(const QWidget* widget);

}  // namespace orvek

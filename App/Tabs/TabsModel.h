#pragma once

// The tab model of one main window: the tabs in strip order, the selection and the recently selected tabs, each
// tab's back and forward history, the two-pane splits, the closed-tab memory, hand-offs waiting for tabs being
// opened, and the transient state of a tab drag. Every change of tabs, selection, histories or splits ends by saving
// the whole state as one JSON document per window and account scope in the standard user defaults.
//
// Operations never throw or report errors: a missing tab, selection or partner makes them fall back or do nothing;
// a refusal caused by a user gesture (closing or moving a held-open tab, moving the only tab out) beeps.
// Observed fields notify only when a value different from the current one is assigned. Main thread only.

#include "App/Look/StatusMark.h"
#include "App/Tabs/Tab.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace orvek {

class ChatOpenTimer;
class OpenTabsDirectory;

// What the window's detail area shows for the current selection.
struct SplitShown {
  std::optional<TabSplit> split;
  std::optional<Tab> selected;
  std::optional<Tab> partner;
  friend bool operator==(const SplitShown&, const SplitShown&) = default;
};

class TabsModel {
 public:
  // Where a dragged tab would drop in a window's strip: before a tab, or at the end (no id).
  struct DropPlace {
    std::optional<QUuid> before;
    static DropPlace end() { return {}; }
    static DropPlace beforeTab(const QUuid& id) { return DropPlace{id}; }
    friend bool operator==(const DropPlace&, const DropPlace&) = default;
  };

  // Tabs taken out of one window to be inserted into another.
  struct Moving {
    std::vector<Tab> tabs;
    std::map<QUuid, TabHistory> histories;
    std::optional<TabSplit> split;
    QUuid selection;
  };

  struct ClosedTab {
    Tab tab;
    std::optional<TabHistory> history;
  };

  // Services the model reads; tests and the app pass their own.
  struct Environment {
    // The owner tab of the composer recording in progress (upper-case id text), absent while the recorder is idle.
    std::function<std::optional<std::string>()> recordingOwnerTab;
    // Whether a ready machine serves the conversation: absent when not known yet.
    std::function<std::optional<bool>(const std::optional<std::string>& conversationID)> conversationMachineReady;
    // Registers a call made after every answer of the machine directory, for as long as `owner` lives; the model
    // registers once, when it is made, and then falls its waiting terminal tabs back (machinesAnswered).
    std::function<void(std::weak_ptr<const void> owner, std::function<void()> onAnswer)> observeMachineAnswers;
    // Whether that recording is running now (else it waits unsent).
    std::function<bool()> recordingIsLive;
    // The refusal sound of a gesture; the default is the application's beep.
    std::function<void()> beep;
    // The stopwatch of conversation openings (the app's, AppServices::chatOpenTimer): back and forward to a chat
    // tab start a record, and the window's detail area notes a kept page shown. None: openings are not timed.
    ChatOpenTimer* openTimer = nullptr;
    // What the terminal feature answers for terminal tabs (fillTerminalTabs): the name of a new session on the VM
    // numbered past `held` and every live session of the VM (none when no name is left to give), the title the
    // program in a terminal tab's live session set, and the command lines typed into a new shell (a command run in
    // a directory; a directory quoted as one shell word). Unset: new terminal tabs are told apart by a salt, tabs show
    // the model's numbered titles, and commands run where the shell starts.
    std::function<std::optional<std::string>(const std::string& vmName, const std::set<std::string>& held)>
        newTerminalSessionName;
    std::function<std::optional<std::string>(const Tab& tab)> liveTerminalTitle;
    // What the program in a terminal tab's live session reports: the glyph it is drawn with and its one-line summary
    // ("make: Working 40%").
    std::function<std::optional<StatusMark>(const Tab& tab)> liveProgramStatus;
    std::function<std::string(std::string_view command, const std::optional<std::string>& directory)>
        terminalCommand;
    std::function<std::string(std::string_view path)> terminalShellQuote;
    // The app's directory of what every window's tabs show (VM names and conversation ids), which this model keeps
    // told of its own; held, since a window's model may go after the app that made it. None: what this window shows
    // counts nowhere else.
    std::shared_ptr<OpenTabsDirectory> openTabs;
  };

  static constexpr std::size_t kRecentSelectionLimit = 50;
  static constexpr std::size_t kClosedTabLimit = 20;
  static constexpr std::size_t kHistoryLimit = 50;
  static constexpr std::string_view kStoragePrefix = "macTabs.v1.";
  // Documents that could not be read are kept under this prefix (same account and window part) instead of being
  // overwritten.
  static constexpr std::string_view kUnreadablePrefix = "macTabsUnreadable.v1.";

  TabsModel();
  explicit TabsModel(Environment environment);
  ~TabsModel();
  TabsModel(const TabsModel&) = delete;
  TabsModel& operator=(const TabsModel&) = delete;

  // ---- observed state --------------------------------------------------------------------------------------------
  const std::vector<Tab>& tabs() const { return tabs_.get(); }
  int tabCount() const { return tabCount_.get(); }
  const std::optional<QUuid>& selection() const { return selection_.get(); }
  const std::map<QUuid, TabHistory>& histories() const { return histories_.get(); }
  const std::vector<TabSplit>& splits() const { return splits_.get(); }
  bool splitCollapsed() const { return splitCollapsed_.get(); }
  std::int64_t navigation() const { return navigation_.get(); }
  bool hasBack() const { return hasBack_.get(); }
  bool hasForward() const { return hasForward_.get(); }
  bool showsNumberHints() const { return showsNumberHints_.get(); }
  const std::optional<DropPlace>& dropPlace() const { return dropPlace_.get(); }
  const std::optional<QUuid>& draggedTab() const { return draggedTab_.get(); }

  // Setters through which every change goes: equal values notify nobody; `tabCount` follows `tabs`; the selection
  // setter keeps the recent selections.
  void setTabs(std::vector<Tab> tabs);
  void setSelection(std::optional<QUuid> selection);
  void setHistories(std::map<QUuid, TabHistory> histories) { histories_.set(std::move(histories)); }
  void setSplits(std::vector<TabSplit> splits) { splits_.set(std::move(splits)); }
  void setSplitCollapsed(bool collapsed) { splitCollapsed_.set(collapsed); }
  void setShowsNumberHints(bool shows) { showsNumberHints_.set(shows); }
  void setDropPlace(std::optional<DropPlace> place) { dropPlace_.set(std::move(place)); }
  void setDraggedTab(std::optional<QUuid> id) { draggedTab_.set(std::move(id)); }
  void raiseNavigation() { navigation_.increment(); }

  // ---- plain state -----------------------------------------------------------------------------------------------
  const std::vector<QUuid>& recentSelections() const { return recentSelections_; }
  const std::optional<std::string>& storageKey() const { return storageKey_; }
  const std::vector<ClosedTab>& closedTabs() const { return closedTabs_; }
  OpenPlace openPlace = OpenPlace::current;
  std::map<QUuid, std::string> pendingTerminalCommands;
  std::map<QUuid, std::optional<std::string>> awaitingMachine;
  std::map<QUuid, QUrl> pendingWebURLs;

  // A tab that owns the composer recording while the recorder is not idle: it is not closed, replaced or stepped
  // away from.
  bool isHeldOpen(const QUuid& id) const;
  std::optional<std::string> recordingOwnerTab() const {
    return env_.recordingOwnerTab ? env_.recordingOwnerTab() : std::nullopt;
  }
  bool recordingIsLive() const { return env_.recordingIsLive && env_.recordingIsLive(); }
  void beep() const { env_.beep(); }
  // The stopwatch of conversation openings in this window; none: openings are not timed.
  ChatOpenTimer* openTimer() const { return env_.openTimer; }
  // Ends when the model goes: lets watchers of a window hold the model weakly.
  platform::TaskScope::Ref lifetime() const { return lifetime_.ref(); }

  // ---- selection -------------------------------------------------------------------------------------------------
  // The selected tab, else the first tab; absent only for an empty strip.
  std::optional<Tab> selectedTab() const;
  std::optional<TabSplit> split(const QUuid& containing) const;
  std::optional<TabSplit> selectedSplit() const;
  std::optional<bool> selectedIsLeftPane() const;
  std::optional<Tab> partnerTab() const;
  SplitShown shown() const;
  // Where a new tab goes: right after the selected tab, or after the selected pair; the end without selection.
  std::size_t insertionIndex() const;
  std::optional<std::string> shownConversationID(const std::string& vmName) const;
  std::optional<std::string> selectedChatConversationID(const std::string& vmName) const;

  void select(const QUuid& id);
  // n as typed with Ctrl and a digit: 9 is the last tab, otherwise the n-th.
  void selectTab(int number);
  void selectAdjacentTab(int offset);

  // ---- back and forward -------------------------------------------------------------------------------------------
  // For display: the flag, with a selected tab that is not held open.
  bool canGoBack() const;
  bool canGoForward() const;
  bool canGo(bool back) const;
  void go(bool back);
  // Shows the newest back value in place (the current one is dropped), else closes the tab; true only when closed.
  bool stepBackOrClose(const QUuid& id, bool remember);
  // Drop values from every stack without saving (the caller saves).
  void dropChatHistory(const std::set<std::string>& conversationIDs);
  void dropTerminalHistory(const std::string& vmName, const std::string& session);

  // ---- opening and binding ---------------------------------------------------------------------------------------
  Tab open(const Tab& value, OpenDisposition disposition);
  Tab openInNewTab(const Tab& value);
  Tab replaceTab(const QUuid& id, const Tab& value, bool pushingHistory);
  Tab openInSplit(const Tab& value);
  // The selected tab, then its split partner, each when present.
  std::vector<Tab> shownTabs() const;
  std::optional<std::string> reusableTerminalSession(const std::string& vmName,
                                                     const std::optional<std::string>& conversationID) const;
  Tab tabForOpening(TabKind kind, const std::string& vmName, const std::optional<std::string>& accountID,
                    const std::optional<std::string>& conversationID);
  Tab tabForOpenedTarget(const OpenedVMTarget& target, TabKind kind, OpenDisposition disposition);
  void openGit(TabKind kind, const std::string& vmName, const std::optional<std::string>& accountID,
               const std::optional<std::string>& repoCwd, const std::optional<std::string>& diffCommit,
               const std::optional<std::string>& diffTo, const std::optional<std::string>& conversationID);
  // The git graph tab shows another folder (one the user picked in it): the tab keeps it, for Back and the next
  // launch, and its title names it. Nothing for another kind of tab, or the folder it already shows.
  void showGitFolder(const QUuid& tabID, const std::string& repoCwd);
  void openChat(const std::string& vmName, const std::optional<std::string>& accountID,
                const std::string& conversationID, const std::optional<std::string>& title);
  void openWeb(const std::string& vmName, const std::optional<std::string>& accountID, const std::optional<QUrl>& url);
  void bindChat(const std::string& vmName, const std::optional<std::string>& conversationID,
                const std::optional<std::string>& title);
  void attachSource(const QUuid& tabID, const std::string& conversationID, const std::optional<std::string>& title);
  // Steps back or closes the tabs of archived conversations; the VM of the first closed tab when none is left.
  std::optional<std::string> sweepArchivedConversations(const std::set<std::string>& conversationIDs);

  // ---- terminal commands and web addresses ---------------------------------------------------------------------------
  // "cd -- <folder> && <command>" (the folder quoted as one shell word) queued for the terminal tab it opens.
  void openTerminal(const std::string& vmName, const std::optional<std::string>& accountID,
                    const std::optional<std::string>& command, const std::optional<std::string>& directory,
                    const std::optional<std::string>& conversationID);
  // Taken once: the command (address) waiting for the shown terminal (web) tab of the VM.
  std::optional<std::string> takeTerminalCommand(const std::string& vmName);
  void handWebURL(const QUrl& url, const QUuid& toTab);
  std::optional<QUrl> takeWebURL(const std::string& vmName);
  bool isConversationTerminal(const QUuid& id) const;
  // Run after every answer of the machine directory: terminal tabs whose conversation has no ready machine fall
  // back to a terminal on the VM itself.
  void machinesAnswered();

  // ---- terminal sessions held by tabs ------------------------------------------------------------------------------
  void bindTerminal(const std::string& vmName, const std::string& session);
  bool closeTerminal(const std::string& vmName, const std::string& session,
                     const std::optional<std::string>& replacement);
  std::optional<Tab> otherTabHolding(const std::string& session, const std::string& vmName) const;
  std::string terminalTitle(const Tab& tab) const;
  void openTerminalSession(const std::string& vmName, const std::optional<std::string>& accountID,
                           const std::optional<std::string>& session);
  void focusTerminalSession(const std::string& vmName, const std::string& session);
  std::vector<std::string> terminalSessionsInTabs(const std::string& vmName) const;
  // The name of a new session for a new terminal tab on the VM: the terminal host's generated form ("mac-" and a
  // number), numbered past every session that this window's tabs (strip and histories) and the live terminals of
  // the VM hold, so it never names one of them. None without a VM name, or when no unused number is left.
  std::optional<std::string> newTerminalSessionName(const std::string& vmName) const;
  // The title the program in the terminal tab's live session set; none for every other tab (Environment).
  std::optional<std::string> liveTerminalTitle(const Tab& tab) const {
    return env_.liveTerminalTitle ? env_.liveTerminalTitle(tab) : std::nullopt;
  }
  // The status of the program in the terminal tab's live session; none for every other tab (Environment).
  std::optional<StatusMark> liveProgramStatus(const Tab& tab) const {
    return env_.liveProgramStatus ? env_.liveProgramStatus(tab) : std::nullopt;
  }
  // A new terminal tab on the VM, opened where the next open lands: named by newTerminalSessionName, else told apart
  // by a random salt. The opened tab waits for its machine when awaitMachineIfUnknown says so.
  Tab openNewTerminalTab(const std::string& vmName, const std::optional<std::string>& accountID);
  // Records a just-opened terminal tab in awaitingMachine (no command) when it has no session but a terminal
  // conversation whose machine readiness is not known yet; any other tab is left alone.
  void awaitMachineIfUnknown(const Tab& opened);

  // ---- closing and reopening ---------------------------------------------------------------------------------------
  // False with nothing changed for an unknown id, or (with a beep) for a held-open tab.
  bool closeTab(const QUuid& id, bool remember);
  void reopenClosedTab();
  void closeOthers(const QUuid& keeping);

  // ---- splits ----------------------------------------------------------------------------------------------------
  bool canShowBeside(const QUuid& id) const;
  void showBeside(const QUuid& left, const QUuid& right, std::optional<double> fraction = std::nullopt);
  void swapSides(const QUuid& ofSplitContaining);
  void separate(const QUuid& id);
  // Clamps to 0.1...0.9; saves when `save` is set (a divider drag saves once, when it ends).
  void setSplitFraction(double fraction, const QUuid& forSplitContaining, bool save);
  // The window shell's form: the split is found by its left id.
  void setSplitFraction(const TabSplit& of, double fraction, bool ended) {
    setSplitFraction(fraction, of.left, ended);
  }
  void focusPane(bool left);
  void focusSplitPane(bool left) { focusPane(left); }
  void normalizeSplits();

  // ---- moving between windows --------------------------------------------------------------------------------------
  QUuid splitLead(const QUuid& id) const;
  bool canMoveOut(const QUuid& id) const;
  // Takes the tab (with `withSplit`, also its split partner and the split) out of this window; nothing when the
  // tab is not here or a moving tab is held open.
  std::optional<Moving> detachForMove(const QUuid& id, bool withSplit);
  void insert(const Moving& moving, const std::optional<QUuid>& before);
  void insert(const Moving& moving, std::size_t at);
  void moveTab(const QUuid& id, const std::optional<QUuid>& before);
  void moveTabs(const std::vector<QUuid>& ids, const std::optional<QUuid>& anchor);

  // ---- persistence -----------------------------------------------------------------------------------------------
  static std::string makeStorageKey(std::string_view accountKey, std::string_view windowID);
  // Binds the model to the document of (account key, window id) in `defaults` and loads it. A tab, history entry or
  // split that cannot be read is dropped alone; a document that cannot be read at all (or lost entries) is kept aside
  // under kUnreadablePrefix before the repaired state is written.
  void restore(std::string_view accountKey, std::string_view windowID, platform::UserDefaults& defaults);
  void save();
  // Removes every document (and kept-aside document) of a window. The window id is the text after the last "@" of
  // a key, so account ids that contain "@" are handled.
  static void purgeClosedWindows(std::string_view windowID, platform::UserDefaults& defaults);

  // The stored document of the current state, and a lenient reading of one (for tests and tools).
  std::string encodedDocument() const;
  struct Decoded {
    std::vector<Tab> tabs;
    std::optional<QUuid> selection;
    std::map<QUuid, TabHistory> histories;
    std::vector<TabSplit> splits;
    bool damaged = false;  // some part could not be read and was left out
  };
  // Nothing when the text is not a JSON object with a "tabs" array.
  static std::optional<Decoded> decodeDocument(std::string_view json);

 private:
  // Tells the app's directory what this window's tabs show.
  void recordOpenTabs();
  // Inserts a copy with a fresh id at the insertion index (selection and saving are the caller's).
  Tab insertAsNewTab(const Tab& value);
  std::optional<bool> machineReady(const std::optional<std::string>& conversationID) const {
    return env_.conversationMachineReady ? env_.conversationMachineReady(conversationID) : std::nullopt;
  }

  Environment env_;
  platform::TaskScope lifetime_;
  // Held by this model alone: the machine directory's observer of it lapses with it.
  std::shared_ptr<const int> answerOwner_ = std::make_shared<const int>(0);

  platform::Observed<std::vector<Tab>> tabs_;
  platform::Observed<int> tabCount_{0};
  platform::Observed<std::optional<QUuid>> selection_;
  std::vector<QUuid> recentSelections_;
  platform::Observed<std::map<QUuid, TabHistory>> histories_;
  platform::Observed<std::vector<TabSplit>> splits_;
  platform::Observed<bool> splitCollapsed_{false};
  platform::Observed<std::int64_t> navigation_{0};
  std::optional<std::string> storageKey_;
  platform::UserDefaults* storage_ = nullptr;  // where the document is, once bound
  platform::Observed<bool> hasBack_{false};
  platform::Observed<bool> hasForward_{false};
  platform::Observed<bool> showsNumberHints_{false};
  platform::Observed<std::optional<DropPlace>> dropPlace_;
  platform::Observed<std::optional<QUuid>> draggedTab_;
  std::vector<ClosedTab> closedTabs_;
};

}  // namespace orvek

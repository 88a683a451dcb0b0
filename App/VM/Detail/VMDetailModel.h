#pragma once

// The state of one VM screen (main thread): the per-VM scopes, the five modes with their first-show flags,
// conversation selection and new chats, links clicked inside the screen, the terminal sessions it shows and the
// requests of its window tab, the tasks that run per VM (viewed mark, stream, refresh, initial actions, creation
// polling) and its reactions to saves, waking and activation. The screen can be re-pointed at another VM
// (`setInputs` with another name): each VM's scope stays and comes back.
//
//   VMDetailModel model(environment, inputs);
//   model.appeared();                          // starts the per-VM task
//   model.selectMode(VMMode::terminal);        // builds the terminal pane once, keeps it after
//   model.handleOpenURL(url);                  // approval, conversation, own site, else the desktop's opener

#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Conversation/ActiveConversationTracker.h"
#include "App/Tabs/Tab.h"
#include "App/Tabs/TabActions.h"
#include "App/Tabs/TabFollower.h"
#include "App/VM/Detail/VMDetailScope.h"
#include "App/VM/Detail/VMDetailSheets.h"
#include "App/Workspace/Presentation.h"
#include "AppCore/ConversationRefreshPolicies.h"
#include "AppCore/DrevanConversationLink.h"
#include "AppCore/IntegrationApprovalPush.h"
#include "AppCore/LiveCallTarget.h"
#include "DrevanWire/QueuedMessage.h"
#include "Platform/AsyncSemaphore.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

class LiveCallController;

// The conversation model the screen drives (the app's is ChannelViewModel's adapter, VMDetailChannelChat).
class VMDetailChat {
 public:
  virtual ~VMDetailChat() = default;
  virtual std::optional<std::string> conversationID() const = 0;
  virtual std::optional<std::string> drevanURL() const = 0;
  virtual void setDrevanURL(const std::optional<std::string>& url) = 0;
  virtual std::optional<std::string> workingDirectory() const = 0;
  // A fresh unsaved conversation whose draft is kept under `draftScope`.
  virtual void newConversation(const std::optional<std::string>& draftScope) = 0;
  virtual void selectConversation(const std::string& id) = 0;
  virtual void requestComposerFocus() = 0;
  virtual void markReadIfActive(bool changed) = 0;
  virtual QCoro::Task<void> refreshConversation(ConversationRefreshReason cause, bool force) = 0;
  // Model catalogue from the cache, then thinking levels, home folder, profiles and models from the agent.
  virtual void applyCachedModelCatalog() = 0;
  virtual QCoro::Task<void> reloadHostInfo() = 0;
  virtual QCoro::Task<void> sendMessage(std::string text) = 0;
  // The bar's and the menus' calls; a chat without them does nothing.
  virtual std::optional<std::string> conversationSlug() const { return std::nullopt; }
  virtual void clearManualSelection() {}
  // Throws when the agent refused the switch.
  virtual QCoro::Task<void> switchModel(std::optional<std::string> modelID,
                                        std::optional<DrevanWire::ThinkingLevel> level) {
    co_return;
  }
  virtual QCoro::Task<void> applyProfile(std::string name) { co_return; }
  virtual QCoro::Task<void> unarchive() { co_return; }
  // Shows the conversation screen's diff viewer (diff) or git graph (any other kind).
  virtual void showGitSheet(TabKind kind) {}
  virtual void showContextUsage() {}
  virtual void setMessageUserBrief(bool brief) {}
  // What a live call into the chat needs: whether the chat shows its unsaved draft, the new conversation's options
  // (model, folder, reasoning level) and the draft conversation itself, made when needed (throws when it cannot be).
  virtual bool showsDraft() const { return false; }
  virtual std::optional<LiveConversationSettings> newConversationSettings() const { return std::nullopt; }
  virtual QCoro::Task<std::string> ensureDraftConversation() { co_return std::string(); }
};

// A conversation's agent machine as the machines list knows it.
struct VMDetailMachineRecord {
  std::string conversationID;
  std::string vmName;
  std::string dir;
  bool isReady = false;
  bool runsTerminals = false;
};

// What the screen reaches outside itself. Every member may be left empty; an empty one does nothing.
struct VMDetailEnvironment {
  std::shared_ptr<VMDetailChat> chat;
  ActiveConversationTracker* tracker = nullptr;
  // The account's cache: a VM's row, marking it viewed, refreshing the VM list from the service.
  std::function<QCoro::Task<std::optional<VMListItem>>(std::string vmName)> readVM;
  // Marks the VM viewed in the account's cache (last viewed now, nothing unread).
  std::function<QCoro::Task<void>(std::string vmName)> markViewed;
  std::function<QCoro::Task<void>()> refreshVMs;
  std::function<void(const std::string& vmName, const std::string& agentURL)> connectStream;
  // GET agent "/api/conversation-by-slug/<slug>": the conversation's id.
  std::function<QCoro::Task<std::string>(std::string agentURL, std::string slugOrID)> resolveSlug;
  // The agent version check: (should notify, latest tag).
  std::function<QCoro::Task<std::pair<bool, std::optional<std::string>>>(std::string agentURL, bool refresh)>
      checkAgentVersion;
  std::function<std::optional<std::string>(const std::string& key)> readSetting;
  // Conversation machines: the record, whether the agent answered at all, and a refresh.
  std::function<std::optional<VMDetailMachineRecord>(const std::string& agentURL, const std::string& conversationID)>
      machine;
  std::function<bool(const std::string& agentURL)> machinesAnswered;
  std::function<QCoro::Task<void>(std::string agentURL, std::string conversationID)> refreshMachines;
  const TerminalEndpoints* terminalEndpoints = nullptr;
  // The VM's terminals (its own sessions and its conversations' machine sessions), the same for every VM screen of
  // the account that shows the VM and kept beyond them, so that a window tab turning from chat to terminal (another
  // page) or a screen made again keeps the sessions, screens and connections; none: each screen makes its own.
  std::function<std::shared_ptr<VMTerminals>(const std::string& vmName)> vmTerminals;
  // Opening outside the app (http, https and mailto only reach it) and the approval sheet.
  std::function<void(const QUrl&)> openExternally;
  std::function<void(const IntegrationApprovalPush&)> presentApproval;
  std::function<std::optional<TabActions::MouseEvent>()> currentMouseEvent;
  // The VMs every window's tabs show, whose per-VM state is always kept; none: none is kept for its tabs.
  std::function<std::set<std::string>()> vmNamesInTabs;
  std::function<void(const std::string& message, const std::map<std::string, std::string>& attributes)> warn;
  // Conversation actions: the cache's archived mark and the agent's archive, unarchive and compaction (each throws
  // when the agent refuses).
  std::function<QCoro::Task<void>(bool archived, std::string conversationID, std::string vmName)> setArchived;
  std::function<QCoro::Task<void>(std::string agentURL, std::string conversationID)> archiveOnAgent;
  std::function<QCoro::Task<void>(std::string agentURL, std::string conversationID)> unarchiveOnAgent;
  std::function<QCoro::Task<void>(std::string agentURL, std::string conversationID)> compactOnAgent;
  std::function<void(const std::string& key, const std::string& value)> writeSetting;
  // Posts "macShowVMConversations" for the VM (the home feed lists its chats).
  std::function<void(const std::string& vmName)> showVMChats;
  // The cached working directory of a conversation.
  std::function<QCoro::Task<std::optional<std::string>>(std::string vmName, std::string conversationID)> fetchCwd;
  std::function<void(const std::string& text)> copyText;
  // The app's one live call (none: the screen offers no call) and the agent's capability list its support probe
  // reads.
  std::shared_ptr<LiveCallController> liveCall;
  std::function<QCoro::Task<std::optional<std::vector<std::string>>>(std::string agentURL)> fetchAgentCapabilities;
};

// One archive the toast offers to take back.
struct ArchiveUndoState {
  QUuid id;
  std::string conversationID;
  // The VM whose cache holds the conversation.
  std::string vmName;
  std::optional<std::string> slug;
  std::optional<std::string> drevanURL;
  friend bool operator==(const ArchiveUndoState&, const ArchiveUndoState&) = default;
};

// Hands an undo offer from the screen that made it to the screen shown next in the same window.
struct VMArchiveUndoRelay {
  platform::Observed<std::optional<ArchiveUndoState>> offer;
};

// A conversation row the recent drawer hands to the screen.
struct DrawerConversation {
  std::string conversationID;
  std::string vmName;
  std::optional<std::string> title;
  std::optional<std::string> drevanURL;
};

class VMDetailModel {
 public:
  struct Inputs {
    std::string vmName;
    std::string accountID;
    VMListItem initialVM;
    std::optional<std::string> initialConversationID;
    std::optional<std::string> initialDraftMessage;
    bool forceNewConversation = false;
    std::int64_t newChatSalt = 0;
    std::optional<VMMode> initialMode;
    std::optional<std::string> initialTerminalSession;
    std::optional<std::string> initialTerminalConversationID;
    // The title and subtitle the hosting window tab gives the screen (a viewer, diff or git-graph tab over it);
    // they replace the screen's own in every mode.
    std::optional<TabTitle> tabTitle;
    // Present when the screen is a window tab's content.
    std::shared_ptr<TabActions::Box> tabActions;
    // Present when the screen is the page that a window's terminal, web and info tabs of the VM share: it belongs to
    // no one tab, but shows the selected one, whose terminal session, new session and command apply to it.
    std::shared_ptr<TabActions::Box> sharedTabActions;
    std::function<void(const OpenedVMTarget&)> onNavigateToVM;
    std::function<void(const std::string& vmName, const std::string& slugOrID)> onNavigateToConversationLink;
    // Told after the info pane deleted the VM.
    std::function<void()> onDeleted;
  };

  struct NewChatRequest {
    std::string vmName;
    std::int64_t salt = 0;
    friend bool operator==(const NewChatRequest&, const NewChatRequest&) = default;
  };

  enum class LinkOutcome { approval, conversation, web, external, refused };

  VMDetailModel(VMDetailEnvironment environment, Inputs inputs);
  ~VMDetailModel();
  VMDetailModel(const VMDetailModel&) = delete;
  VMDetailModel& operator=(const VMDetailModel&) = delete;

  // ---- Observed state ----
  platform::Observed<std::map<std::string, VMScope>> scopes;
  // Bumped on every stored scope write (not on skipped ones).
  platform::Observed<std::int64_t> scopeWrites{0};
  // Bumped on every new set of inputs (a VM not written yet reads its scope from them).
  platform::Observed<std::int64_t> inputsVersion{0};
  // A short message for the user (a refused link); empty when none.
  platform::Observed<std::string> notice;
  // The deck slot's activity (true without a slot) and whether the window is in front.
  platform::Observed<bool> slotActive{true};
  platform::Observed<bool> sceneActive{true};

  const Inputs& inputs() const { return inputs_; }
  const std::string& vmName() const { return inputs_.vmName; }
  VMDetailEnvironment& environment() { return env_; }

  // ---- Scope ----
  VMScope scope() const;
  // Stores the scope under the current VM only when it differs from the stored one. Returns whether it stored.
  bool setScope(const VMScope& scope);
  VMMode mode() const { return scope().selectedMode; }
  bool isVMBeingCreated() const;
  std::optional<std::string> agentURL() const;
  bool agentUpgradeWanted() const;

  // New inputs from the host; a new VM name re-points the screen.
  void setInputs(Inputs inputs);
  static std::optional<NewChatRequest> newChatRequest(const Inputs& inputs);

  // ---- Modes and conversations ----
  // `focusComposer` false: a mode the host or the screen's appearance sets, which leaves the keyboard where it is.
  void selectMode(VMMode mode, bool focusComposer = true);
  void startNewChat();
  // `focusComposer` false: the host's own selection (a sidebar click), which keeps the keyboard where it is.
  void selectConversation(const std::string& id, bool focusComposer = true);
  bool popSubagent();
  void requestComposerFocus();
  void openLinkedConversation(const std::string& id);
  void syncVisibleChat(std::optional<bool> explicitSceneActive = std::nullopt);
  void deckActivationChanged(bool active);
  void appeared();
  void disappeared();
  // The chat's conversation changed (the host observes the chat model).
  void conversationChanged();
  // In a window tab, in chat mode and in the active slot: tells the tab which conversation it shows, with the
  // conversation's slug as the tab's title.
  void reportChatToTab();

  // ---- Links ----
  LinkOutcome handleOpenURL(const QUrl& url);
  bool isOwnSiteLink(const QUrl& url) const;
  void openConversationLink(const std::string& linkVM, const std::string& slugOrID);

  // ---- Terminal ----
  VMScopedObjects& scopedObjects() { return objects_; }
  std::optional<std::string> terminalConversationID() const;
  std::optional<TerminalMachine> terminalMachine() const;
  bool isAwaitingMachineAnswer() const;
  std::shared_ptr<VMTerminalSessions> terminalSessions();
  void applyTabActions();
  // The terminal part of the hosting tab's requests (the screen shows terminal mode).
  void applyTerminalRequests(const TabActions::Handlers& handlers);
  // The handlers of the window tab whose terminal the screen shows: its own tab's, or the shared page's window's.
  TabActions::Handlers terminalTabHandlers() const;
  void activeTerminalRenamed(const std::optional<std::string>& oldName, const std::optional<std::string>& newName);
  void closeEndedTerminals();
  void runShellCommand(const std::string& command);
  QCoro::Task<void> loadConversationMachines();
  // The key of the machines load: the agent URL, "|", the terminal's conversation (each empty when unknown).
  std::string machinesLoadKey() const;
  // Starts the machines load again when its key changed since the last start (while the screen is shown).
  void syncMachinesLoad();
  std::int64_t handledTerminalSalt() const { return handledTerminalSalt_; }

  // ---- Lifecycle ----
  QCoro::Task<void> runVMTask();
  QCoro::Task<void> refreshCurrentVM();
  void applyInitialActionsIfNeeded();
  void agentURLChanged(const std::optional<std::string>& oldURL, const std::optional<std::string>& newURL);
  QCoro::Task<void> pollCreation(platform::CancellationToken token);
  void finishCreation();
  QCoro::Task<void> checkAgentVersion(bool refresh);
  void loadDismissedUpgradeTag();
  bool isPollingCreation() const { return pollToken_.has_value(); }

  // ---- Reactions ----
  void storeDidSave(const std::optional<std::string>& kind);
  void didWake();
  void scenePhaseChanged(bool active);
  // The info pane changed the VM (refresh the list, then re-read the row) or deleted it.
  void infoChanged();
  void infoDeleted();

  // ---- Bar and menu actions ----
  // The bar's mode buttons and the menu commands: in a window tab the mode opens as a tab where the click says.
  void showMode(VMMode mode);
  void switchModeInPlace(VMMode mode);
  void openGit(TabKind kind);
  void newChat();
  // The agent's own page of the chat (its "/c/<id>" page with a conversation).
  std::optional<QUrl> drevanWebURL() const;
  // What Open in Browser opens: the agent's page in chat, the page shown (else the VM's site) in web mode.
  std::optional<QUrl> openInBrowserURL() const;
  void webGoHome();
  void webReload();
  void openSubagent(const std::string& conversationID);
  // A conversation picked in the conversation list: in a window tab where the click says, else here in chat.
  void openConversationFromList(const std::string& conversationID);
  void showChats();
  void showContextUsage();
  void setMessageUserBrief(bool brief);

  // ---- Conversation actions ----
  static constexpr double kUndoSeconds = 5;
  static constexpr double kNoticeSeconds = 4;
  platform::Observed<std::optional<ArchiveUndoState>> archiveUndo;
  void archiveCurrentConversation();
  void archiveFromDrawer(const DrawerConversation& conversation);
  void undoArchive(const ArchiveUndoState& state);
  void dismissArchiveUndo();
  // Shows the toast for an archive with its own five seconds (also one a replaced screen was offering).
  void offerUndo(ArchiveUndoState state);
  void compactCurrentConversation();
  void compactConversation(const std::string& agentURL, const std::string& conversationID);
  void switchModel(std::optional<std::string> modelID, std::optional<DrevanWire::ThinkingLevel> level);
  void applyProfile(const std::string& name);
  void unarchiveCurrent();
  // A notice shown for a few seconds (the outcome of an action).
  void flashNotice(std::string text);

  // ---- Agent upgrade notice ----
  void upgradeSheetPresentationChanged(bool shown);

  // ---- Sheets, drawer and the live call ----
  // The screen's one sheet (presentations::agentsMdEditor, modelSwitcher, drevanUpgrade, vmConversations, and
  // recentDrawerDiff / recentDrawerGitGraph with the card's agent URL, and its folder when known, as arguments).
  PresentationSlot sheet;
  platform::Observed<bool> showingRecentDrawer{false};
  platform::Observed<double> recentDrawerDragOffset{0};
  static double recentDrawerWidth(double available);
  // Whether a drag of the drawer that ended closes it: past 0.3 of its width, or flung past 200 points.
  static bool recentDrawerDragCloses(double translation, double predictedTranslation, double width);
  static double recentDrawerDimOpacity(double offset, double width);
  void recentDrawerDragChanged(double translation);
  void recentDrawerDragEnded(double translation, double predictedTranslation, double width);
  void openRecentDrawer();
  void closeRecentDrawer();
  void drawerSelect(const DrawerConversation& conversation);
  void drawerCompact(const DrawerConversation& conversation);
  void drawerOpenDiff(const DrawerConversation& conversation);
  void drawerOpenGitGraph(const DrawerConversation& conversation);
  void drawerMarkRead(const DrawerConversation& conversation);
  void drawerCopyLink(const DrawerConversation& conversation);
  void drawerCopyName(const DrawerConversation& conversation);
  // The live call asks to show its conversation (empty: none to open).
  void returnToCall(const std::string& conversationID);
  // The call this chat offers: with the app's call, an agent the VM gives shell access to that supports calls, and
  // no call of this chat running. A chat without a saved conversation (or showing its draft) calls with the new
  // conversation's options; one without a conversation makes its draft before the call starts.
  std::optional<LiveCallRequest> startCallRequest() const;
  // A call of this chat is running (the bar keeps the call button's place for it).
  bool isCallActiveHere() const;
  // Starts the call; while another call runs, asks that call to offer switching to this one instead.
  void startLiveCall(const LiveCallRequest& request);
  // The bar's and the menu's call action: the request of now, when there is one.
  void startLiveCall();
  // The chat's slug changed after the screen showed it: a running call of the chat takes it as its title.
  void conversationSlugChanged(const std::optional<std::string>& slug);
  const std::shared_ptr<LiveCallController>& liveCall() const { return env_.liveCall; }

  // Waits until every task the model started has ended (tests).
  bool hasRunningTasks() const;

 private:
  void modeChanged(VMMode mode);
  // The call's visible chat: this chat in chat mode; out of chat mode no chat of this VM.
  void syncCallVisibleChat();
  // Gives back the call's detail VM and visible chat where they still name this VM.
  void releaseCall(const std::string& vmName);
  // Asks the app's call once whether the VM's agent (with shell access only) supports calls.
  void probeLiveCallSupport();
  void vmDidChange(const std::string& oldVM);
  void syncCreationTask();
  void bindDiffToChat(VMScope& scope);
  // Refreshes the account's VM list (a failure is ignored), then re-reads the VM's row from the cache.
  QCoro::Task<void> refreshListThenRow();
  void start(std::function<QCoro::Task<void>()> body);
  std::optional<std::string> chatConversation() const;
  TabActions::Handlers tabHandlers() const;
  bool inTab() const;
  // Runs `open` where the click being handled says (Alt: split, Ctrl: new tab) unless an enclosing opening chose.
  void openWhereClicked(const std::function<void()>& open) const;
  QCoro::Task<void> archiveTask(std::string conversationID, std::string vmName, std::optional<std::string> agentURL,
                                bool clearIfOpen);
  QCoro::Task<void> undoTask(ArchiveUndoState state);
  std::shared_ptr<platform::AsyncSemaphore> conversationLock(const std::string& conversationID);
  QCoro::Task<void> resolveAndOpen(std::int64_t generation, std::string linkVM, std::string slugOrID,
                                   std::optional<OpenPlace> tabPlace);

  VMDetailEnvironment env_;
  Inputs inputs_;
  VMScopedObjects objects_;
  std::int64_t handledTerminalSalt_ = 0;
  std::int64_t linkGeneration_ = 0;
  bool appeared_ = false;
  // Keeps the screen and its tab in step: the tab's mode applied, the shown conversation reported back.
  TabFollower::Inputs followerInputs() const;
  TabFollower follower_;
  // Counts the modes the follower applied, so an input change that switched the mode is told apart.
  int followerModeApplications_ = 0;
  std::optional<bool> creatingKey_;
  std::optional<platform::CancellationToken> pollToken_;
  std::optional<platform::CancellationToken> vmTaskToken_;
  std::optional<std::string> machinesKey_;
  std::shared_ptr<int> running_ = std::make_shared<int>(0);
  std::optional<platform::CancellationToken> undoTimer_;
  std::optional<platform::CancellationToken> noticeTimer_;
  // One archive or undo of a conversation talks to the agent at a time, in the order the user acted.
  std::map<std::string, std::shared_ptr<platform::AsyncSemaphore>> conversationLocks_;
  platform::TaskScope tasks_;
};

}  // namespace orvek

#pragma once

// The conversation screen of one VM's chat: the state that fills it (loading, unable to load, a new conversation or
// the conversation), the banner slot, the transcript area with its overlays and the agent-upgrade callout, and the
// bottom bar (catching-up pill, archived bar or composer with the new-conversation options card). Every rule comes
// from ChannelScreenRules; the widgets only render them and call the model.
//
//   ChannelViewHost host;                       // what the VM screen hands down (services, chooser, streams, ...)
//   auto* screen = new ChannelView(model, host, parent);
//
// The screen evaluates its state once per change of what it reads; an evaluation that finds the same state as the
// last one rebuilds nothing. Each evaluation counts "ChannelView" in the app's re-evaluation counters while counting
// is on. The transcript list is supplied by `host.transcriptList`; without one the screen shows a plain transcript.

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Composer/ChatAttachments.h"
#include "App/Composer/ItemProvider.h"
#include "App/Conversation/ChannelEnvironment.h"
#include "App/Conversation/ChannelScreenRules.h"
#include "App/Conversation/ComposerBarHelpers.h"
#include "App/Conversation/ComposerScreenState.h"
#include "App/Conversation/VMChooser.h"
#include "App/Tabs/TabActions.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

class QDialog;
class QLabel;
class QMimeData;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class AccountsSource;
class ComposerDrop;
class ComposerPlusMenuModel;
class ComposerRow;
class LocalDraftStore;
class RecordingSenderRegistration;
class ComposerSettingsMenuModel;
struct TOCEntry;
class InputBarState;
class InputBarView;
class ChannelViewModel;
class CommandRouter;
class ConnDiagnosticsOverlay;
class DeckSlot;
class VMStreamManager;
struct AppServices;

namespace channelview {
class BannerSlot;
class ComposerMenuOverlay;
class LoadingPlaceholder;
class NewConversationOptionsCard;
class StatusPillView;
class UnableToLoadView;
class UpgradeCallout;
}  // namespace channelview

// The transcript list placed in the transcript area: made once per screen from the model; it follows the model.
using ChannelTranscriptListFactory = std::function<QWidget*(const std::shared_ptr<ChannelViewModel>&, QWidget* parent)>;

// What the VM screen hands the conversation screen.
struct ChannelViewHost {
  const AppServices* services = nullptr;
  // The accounts, for the signed-out notice and the unable-to-load text; none: never signed out.
  std::shared_ptr<AccountsSource> accounts;
  std::optional<VMChooser> vmChooser;
  std::shared_ptr<VMStreamManager> vmStreamManager;
  // The deck slot that shows the screen; none outside a deck.
  std::shared_ptr<DeckSlot> slot;
  // The command router whose active conversation the screen becomes while it is shown.
  CommandRouter* router = nullptr;
  // The host's identity, part of the ids of the actions it hands down (so they stay equal while the host lives).
  const void* hostIdentity = nullptr;
  // The account's app token, for the views inside the transcript (sent only to the agent's own origin).
  std::optional<std::string> authToken;
  // How the host opens another conversation; none: the screen's model switches to it.
  std::function<void(const std::string& conversationID)> openLinkedConversation;
  // How the host runs a shell command for the composer; none: not offered.
  std::optional<EnvironmentAction<std::string>> runShellCommand;
  // How the host opens a link clicked in the transcript; none: web and mail links go to the desktop.
  std::optional<EnvironmentAction<std::string>> openURL;
  // The window's tab actions; commit diffs open in a tab with them, else in the screen's own sheet.
  std::optional<TabActions> tabActions;
  // Asks for the host's working-directory picker (the options card's "Choose…").
  std::function<void()> chooseDirectory;
  // The process's memory of VMs whose upgrade callout was dismissed; none: a set of this screen's own.
  std::shared_ptr<std::set<std::string>> dismissedUpgradeCallouts;
  ChannelTranscriptListFactory transcriptList;
  // The composer's recorder of the screen; none: one that records nothing.
  std::shared_ptr<RecordingStarter> recorder;
};

class ChannelView : public QWidget {
  Q_OBJECT

 public:
  ChannelView(std::shared_ptr<ChannelViewModel> model, ChannelViewHost host, QWidget* parent = nullptr);
  ~ChannelView() override;

  const std::shared_ptr<ChannelViewModel>& model() const { return model_; }
  // The window's tab actions the host handed over (none: the host opens no tabs).
  const std::optional<TabActions>& tabActions() const { return host_.tabActions; }
  // Whether the screen takes input now.
  bool showsComposer() const;
  // Opens a commit's diff: in a tab when the host opens tabs, else in the screen's sheet.
  void showDiffViewerForCommit(const std::string& commit, const std::optional<std::string>& cwd);
  // Moves the transcript to a message (the reply quote's jump).
  void jumpToTranscriptMessage(const std::string& messageID);
  // Moves the transcript to a table-of-contents entry (the composer's "Jump to a message").
  void showTocEntry(const TOCEntry& entry);
  // Opens a linked conversation: through the host, else in this screen's model.
  void openLinkedConversation(const std::string& conversationID);
  // The account's token changed (the host's key follows it).
  void setAuthToken(std::optional<std::string> token);
  // What the screen hands to the views inside its transcript (found there with findChannelEnvironment).
  const ChannelEnvironment& transcriptEnvironment() const;
  // The attachments of the current composer session (a new session starts with an empty bucket).
  AttachmentBucket& attachments() { return *attachments_; }
  // Takes dropped content: refused (false) while the screen takes no input; otherwise its files (else its images,
  // else its data) go through the composer's intake into the attachments and are uploaded to the VM's agent.
  bool takeDrop(const QMimeData& data);
  // The composer of the current composer session.
  ComposerRow* composerRow() const { return composerRow_.get(); }
  // The composer's shared objects: its pop-up menu and its expansion.
  ComposerMenuBridge& composerMenu() { return composerMenu_; }
  // The binding through which the composer opens the model's git-graph and diff-viewer sheets (never with tabs).
  ComposerBar::BoolBinding modelSheetBinding(std::string_view sheet) const;
  // The add menu's screen recording: asks the recorder for one owned by this model and the deck slot's tab.
  void recordScreen();
  // Whether the drop highlight is shown (a drag is over the screen or the composer while it takes input).
  bool showsDropHighlight() const;

  // The table-of-contents request the transcript list takes (and clears).
  const std::optional<ChannelScreen::JumpEntry>& tocSelection() const { return tocSelection_; }
  void clearTocSelection() { tocSelection_.reset(); }
  // Evaluations of the screen so far, and the ones that changed something.
  int evaluations() const { return evaluations_; }
  int rebuilds() const { return rebuilds_; }
  // The open sheets (none while closed).
  const std::optional<ChannelScreen::GitInfoDiffTarget>& gitInfoDiff() const { return gitInfoDiff_; }
  bool upgradeCalloutDismissed() const { return upgradeCalloutDismissed_; }
  // The upgrade sheet's completion: reconnects the VM's stream with the agent URL the sheet was opened with and lets
  // the callout show again.
  void upgradeCompleted(const std::string& agentURL);

 Q_SIGNALS:
  void tocSelectionChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Shown;
  void build();
  void evaluate();
  void render(const Shown& shown);
  void takeRouter();
  void leaveRouter();
  void startScreenTask();
  void presentDiffSheet(const ChannelScreen::GitInfoDiffTarget& target);
  // The diff viewer as a sheet over the screen, on a directory and, for a commit, that commit against its parent.
  QDialog* openDiffViewerSheet(const QString& objectName, const QString& title, const std::optional<std::string>& dir,
                               const std::optional<std::string>& commit);
  // The diff viewer the conversation asked for ("/diff"): a tab of the window when it has tabs, else a sheet.
  void showDiffViewer();
  // Opens a diff or the git graph in a tab of the window, at the place the click asks for.
  void openGitTab(TabKind kind, const std::optional<std::string>& dir, const std::optional<std::string>& commit,
                  const std::optional<std::string>& to);
  // Shows the git graph the model asks for (its open sheet), as a tab or as a sheet; closing the sheet takes the ask
  // back.
  void showGitGraph();
  void presentUpgradeSheet();
  // The composer's working-directory choice when the host offers no picker of its own: a path typed in a sheet.
  void chooseWorkingDirectory();
  void dismissUpgradeCallout();
  void placeDiagnostics();
  void placeDropHighlight();
  void placeMenuOverlay();
  // Builds the input bar and composer of the model's composer session (once per session).
  void buildComposer();
  // Hosts the attachment, menu and recording pieces in the new input bar's slots.
  void fillComposerSlots();
  // Hands pasted or dropped content to the composer's intake; false when it carries nothing to attach.
  bool intake(const QMimeData& data);
  bool intake(std::vector<ItemProvider> providers);
  AttachmentUploadFunction attachmentUpload() const;
  void sendRecording();
  // The app's drafts store; a screen of no app (or of one that gives none) keeps one of its own over the process's
  // drafts suite.
  std::shared_ptr<LocalDraftStore> drafts();
  void makeDiagnostics();
  ChannelEnvironmentHooks environmentHooks();
  // The diagnostics gate: the overlay follows the setting; counting follows the setting while the screen is shown.
  void setShowConnectivity(bool on);
  void gateCounters(bool on);
  bool vmUnsupported() const;
  std::optional<std::string> signedOutAccountLabel(std::string* accountID) const;

  std::shared_ptr<ChannelViewModel> model_;
  ChannelViewHost host_;
  std::unique_ptr<Shown> shown_;
  std::optional<ChannelScreen::JumpEntry> tocSelection_;
  std::optional<ChannelScreen::GitInfoDiffTarget> gitInfoDiff_;
  bool showDrevanUpgrade_ = false;
  bool upgradeCalloutDismissed_ = false;
  bool screenTaskStarted_ = false;
  std::shared_ptr<AttachmentBucket> attachments_ = std::make_shared<AttachmentBucket>();
  std::shared_ptr<LocalDraftStore> ownDrafts_;
  std::unique_ptr<ComposerPlusMenuModel> plusMenu_;
  QPointer<QDialog> camera_;  // the camera sheet while it is open
  std::shared_ptr<ComposerSettingsMenuModel> settingsMenu_;
  ComposerMenuBridge composerMenu_;
  ComposerExpansion composerExpansion_;
  bool isPaneDropTargeted_ = false;
  bool isComposerDropTargeted_ = false;
  bool showConnectivity_ = false;
  platform::ObserverToken connectivityObserver_{};
  int evaluations_ = 0;
  int rebuilds_ = 0;

  QStackedWidget* content_ = nullptr;
  channelview::LoadingPlaceholder* loading_ = nullptr;
  channelview::UnableToLoadView* unable_ = nullptr;
  QWidget* welcome_ = nullptr;
  QWidget* column_ = nullptr;
  channelview::BannerSlot* banner_ = nullptr;
  QWidget* transcriptArea_ = nullptr;
  QWidget* transcriptList_ = nullptr;
  channelview::LoadingPlaceholder* overlayLoading_ = nullptr;
  QWidget* overlayEmpty_ = nullptr;
  QWidget* overlayError_ = nullptr;
  channelview::UpgradeCallout* callout_ = nullptr;
  QWidget* bottomBar_ = nullptr;
  channelview::StatusPillView* pill_ = nullptr;
  QWidget* archivedBar_ = nullptr;
  QPushButton* unarchive_ = nullptr;
  channelview::NewConversationOptionsCard* optionsCard_ = nullptr;
  // The composer's text field (of the current composer session's input bar).
  QWidget* composer_ = nullptr;
  QWidget* composerHost_ = nullptr;
  InputBarView* inputBar_ = nullptr;
  std::optional<QUuid> inputBarSession_;
  std::unique_ptr<InputBarState> inputBarState_;
  std::unique_ptr<ComposerRow> composerRow_;
  // The floating recording panel sends this conversation's recording through this view.
  std::unique_ptr<RecordingSenderRegistration> recordingSender_;
  ComposerDrop* composerDrop_ = nullptr;
  ConnDiagnosticsOverlay* diagnostics_ = nullptr;
  QWidget* dropHighlight_ = nullptr;
  channelview::ComposerMenuOverlay* menuOverlay_ = nullptr;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek

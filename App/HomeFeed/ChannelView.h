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

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "App/Conversation/ChannelScreenRules.h"
#include "App/HomeFeed/HomeFeedVMDetail.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class AccountsSource;
class ChannelViewModel;
class CommandRouter;
class ConnDiagnosticsOverlay;
class DeckSlot;
class VMStreamManager;
struct AppServices;

namespace channelview {
class BannerSlot;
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
  // How the host opens another conversation; none: the screen's model switches to it.
  std::function<void(const std::string& conversationID)> openLinkedConversation;
  // Opens a commit's diff in a tab (windows with tabs); none: the screen's own sheet.
  std::function<void(const ChannelScreen::GitInfoDiffTarget&, ChannelScreen::DiffPlace)> openDiffInTab;
  // Asks for the host's working-directory picker (the options card's "Choose…").
  std::function<void()> chooseDirectory;
  // The process's memory of VMs whose upgrade callout was dismissed; none: a set of this screen's own.
  std::shared_ptr<std::set<std::string>> dismissedUpgradeCallouts;
  ChannelTranscriptListFactory transcriptList;
};

class ChannelView : public QWidget {
  Q_OBJECT

 public:
  ChannelView(std::shared_ptr<ChannelViewModel> model, ChannelViewHost host, QWidget* parent = nullptr);
  ~ChannelView() override;

  const std::shared_ptr<ChannelViewModel>& model() const { return model_; }
  // Whether the screen takes input now.
  bool showsComposer() const;
  // Opens a commit's diff: in a tab when the host opens tabs, else in the screen's sheet.
  void showDiffViewerForCommit(const std::string& commit, const std::optional<std::string>& cwd);
  // Moves the transcript to a message (the reply quote's jump).
  void jumpToTranscriptMessage(const std::string& messageID);
  // Opens a linked conversation: through the host, else in this screen's model.
  void openLinkedConversation(const std::string& conversationID);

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

 private:
  struct Shown;
  void build();
  void evaluate();
  void render(const Shown& shown);
  void renderUnableToLoad(const Shown& shown);
  void takeRouter();
  void leaveRouter();
  void startScreenTask();
  void presentDiffSheet(const ChannelScreen::GitInfoDiffTarget& target);
  void presentUpgradeSheet();
  void dismissUpgradeCallout();
  void placeDiagnostics();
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
  QPlainTextEdit* composer_ = nullptr;
  ConnDiagnosticsOverlay* diagnostics_ = nullptr;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek

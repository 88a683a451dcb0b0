#pragma once

// The VM screen of one detail page. It follows the window (its basics, accounts and VM screen host): whenever a value of its key changes (the target's listed
// VM record, the account's token, the selected tool tab's title, the all-accounts flag) the page takes the new
// inputs and shows them; a change that leaves the key equal leaves the page alone. The screen shows the VM's
// name and state, the account while several are in view, the selected tool tab's title, the window's sidebar toggle
// and the VM screen (VMDetailView: modes, panes, creation view) whose chat pane is the conversation screen of its
// conversation model (a new screen when the page's model changes; the same VM's scopes stay otherwise). While the page
// is on screen (and its deck slot is the active one) its screen records the conversation as the one the user looks
// at (while the chat shows and the window is active), and the page fills the window's menu commands for its VM (New Chat on this VM and the VM menu's actions), under an owner id
// of its own: again whenever its VM or what the actions depend on changes (the agent URL, the conversation), and it
// clears them, only where it still holds them, when it goes off screen, its slot becomes inactive or it goes.
//
//   auto* page = new VMDetailPane({*basics, *accounts, *screens}, target, context, slot);   // slot: the deck page, or null

#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/VM/Detail/VMDetailInputs.h"
#include "App/Shell/DetailDeck.h"
#include "Platform/NotificationCenter.h"

class QDialog;
class QLabel;
class QToolButton;

namespace orvek {

class ChannelView;
class ChannelViewModel;
class VMDetailModel;
class VMDetailView;
class VMScreenHost;
class WindowAccounts;
class WindowBasics;
struct VMDetailEnvironment;

class LiveCallMorphGeometry;

class VMDetailPane : public QWidget {
  Q_OBJECT
 public:
  // The roles of its window a VM screen uses.
  struct Window {
    WindowBasics& basics;
    WindowAccounts& accounts;
    VMScreenHost& screens;
  };

  VMDetailPane(Window window, OpenedVMTarget target, HomeAccountContext context,
               std::shared_ptr<DeckSlot> slot, QWidget* parent = nullptr);
  ~VMDetailPane() override;

  const VMDetailInputs& inputs() const { return inputs_; }
  // How many times the page took new inputs (1 after it was made).
  int builds() const { return builds_; }
  // The slot key of a deck page: the page id of a tab's page; none for a shared page or no page.
  static std::optional<std::string> channelSlotKey(const std::shared_ptr<DeckSlot>& slot);
  ChannelView* channelView() const { return channel_; }
  VMDetailModel* detailModel() const { return detailModel_.get(); }
  // The id that marks the window's command slots this page fills.
  const QUuid& commandOwner() const { return commandOwner_; }
  // What the VM menu's actions of this page depend on: the agent URL, the conversation id, and the address that
  // Open in Browser opens; each empty when unknown.
  std::vector<std::string> menuState() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow();
  void present(const VMDetailKey& key);
  void showDetail();
  ChannelView* makeChannelView(QWidget* parent);
  QWidget* makeInfoView(VMDetailModel& detail, QWidget* parent);
  // The live call's button, pill and strip in the screen's slots, following the chat `chat` shows.
  void installCallViews(const std::shared_ptr<ChannelViewModel>& chat);
  // Tells the window's tab strip which mode the screen of the page's tab shows.
  void reportShownKind(const std::string& tab, VMMode mode);
  // The conversation its chat shows, for the tab named after it when its screen shows the chat.
  void reportShownConversation(const std::string& tab, const std::optional<std::string>& conversation);
  QWidget* makeTerminalView(VMDetailModel& detail, QWidget* parent);
  // The diff mode: the diff viewer of the conversation the mode is bound to.
  QWidget* makeDiffPane(VMDetailModel& detail, QWidget* parent);
  // The window's archive undo offer: published from the page on screen, taken over by the next one shown.
  void followArchiveUndo();
  void takeArchiveUndo();
  // The VM screen's recent drawer and the sheets its cards open.
  QWidget* makeRecentDrawer(VMDetailModel& detail, QWidget* parent);
  QDialog* makeDiffSheet(const std::string& agentURL, QWidget* parent);
  QDialog* makeGitGraphSheet(const std::string& agentURL, const std::optional<std::string>& cwd, QWidget* parent);
  VMDetailEnvironment detailEnvironment();
  // Registers, re-registers after a change of what the actions depend on (always after new inputs: `rebuilt`), or
  // unregisters while off screen or in an inactive slot.
  void syncMenuRegistration(bool rebuilt = false);
  void registerMenuActions();
  void unregisterMenuActions();
  std::optional<std::string> browserAddress() const;
  // Saves of the account's VM list, waking and the window becoming active reach the screen.
  void followAppEvents();

  WindowBasics& window_;
  WindowAccounts& accounts_;
  VMScreenHost& screens_;
  OpenedVMTarget target_;
  HomeAccountContext context_;
  std::shared_ptr<DeckSlot> slot_;
  VMDetailInputs inputs_;
  int builds_ = 0;
  QToolButton* sidebarToggle_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* account_ = nullptr;
  QLabel* toolTitle_ = nullptr;
  ChannelView* channel_ = nullptr;
  std::unique_ptr<VMDetailModel> detailModel_;
  VMDetailView* detail_ = nullptr;
  // The live call's button frame, recorded for the strip's morph out of it and back.
  std::unique_ptr<LiveCallMorphGeometry> callGeometry_;
  std::shared_ptr<ChannelViewModel> detailChat_;
  struct OnScreen;
  std::shared_ptr<OnScreen> onScreen_;
  QUuid commandOwner_ = QUuid::createUuid();
  // The state the registered actions were made from; none while nothing is registered.
  std::optional<std::vector<std::string>> registeredState_;
  platform::ScopedObserver saveObserver_;
  platform::ScopedObserver wakeObserver_;
  platform::ScopedObserver callObserver_;
  platform::ScopedObserver recordingTabObserver_;
  std::optional<bool> sceneActive_;
  std::optional<QUuid> offeredUndo_;
};

}  // namespace orvek

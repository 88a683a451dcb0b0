#pragma once

// The VM screen's bar: a 38-point row at the top of the screen (also inside a deck slot, with its leading and
// trailing padding tightened). Its leading end is the title block (the VM's emoji, the title and subtitle) and the
// mode switch; its trailing end the controls of VMDetailBarRules for the current fit and mode: the view buttons
// (diff, git graph, terminal, web, the agent's page, VM info), the chat controls (agent upgrade, new chat, VM info
// and the More menu with its glyph), the web controls (home, open in browser, reload) or the Terminal Options menu.
// The bar measures itself on every resize and folds full → compact → minimal through its fit latch.
//
//   auto* bar = new VMDetailBar(model, host, screen);
//   bar->latch();            // the fit shown

#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "App/VM/Detail/VMDetailBarRules.h"
#include "App/VM/Detail/VMDetailCallSlots.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "Platform/Net/AppContext.h"

class QAbstractButton;
class QHBoxLayout;
class QAction;
class QMenu;
class QToolButton;

namespace orvek {

class VMDetailBarBalance;

class BarOpenMenuMonitor;
class ChannelSelectionState;
class ChannelSideData;
class ChannelViewModel;
class DeckSlot;

struct VMDetailBarHost {
  std::shared_ptr<ChannelViewModel> channel;  // none: the chat's values read as empty
  // The chat's selection and side data, for the views that read only those (each keeps the chat alive); none
  // without a chat.
  std::shared_ptr<ChannelSelectionState> channelSelection() const;
  std::shared_ptr<ChannelSideData> channelSideData() const;
  BarOpenMenuMonitor* barMenus = nullptr;
  std::shared_ptr<DeckSlot> deckSlot;
  // Whether the VM's event stream reports an agent too old for this app.
  std::function<bool()> agentUnsupported;
  // Opens an address in the desktop's browser.
  std::function<void(const QUrl&)> openInBrowser;
  bool hasRecentDrawer = false;
  platform::AppContext app;
};

// The chat menu's glyph: the emoji of the context used at 55% opacity, with the red update dot on its corner.
QPixmap chatMenuGlyph(std::uint64_t contextTokensUsed, bool hasDrevanUpdate, qreal devicePixelRatio);

class VMDetailBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 38;

  VMDetailBar(VMDetailModel& model, VMDetailBarHost host, QWidget* parent = nullptr);
  ~VMDetailBar() override;

  const ToolbarFitLatch& latch() const { return latch_; }
  double trailingWidth() const { return trailingWidth_; }
  // The five mode buttons of the switch.
  QAbstractButton* modeButton(VMMode mode) const { return modes_[static_cast<std::size_t>(mode)]; }
  // The title and the object name of a mode's button.
  static QString modeTitle(VMMode mode);
  static const char* modeObjectName(VMMode mode);
  QToolButton* modeMenuButton() const { return modeMenu_; }
  // The More menu as it is built now (rebuilt each time it opens).
  QMenu* buildMoreMenu();
  MoreMenuInputs moreMenuInputs() const;
  QMenu* terminalMenu() const { return terminalMenu_; }
  // The live call's button goes here (VMDetailModel::startLiveCall is its action); the bar shows the slot while the
  // chat offers a call or a call of this chat runs.
  LiveCallSlotHost* callButtonSlot() const { return callSlot_; }
  // Measures again and proposes a fit (also done on every resize).
  void refit();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void rebuildTrailing();
  QWidget* makeControl(BarControl control, const BarControlsInputs& inputs);
  QToolButton* makeIconButton(const QString& title, const std::optional<QString>& shortcut, const char* symbol,
                              const QString& identifier, bool opensTab, std::function<void()> action);
  void runMoreAction(const MoreMenuEntry& entry);
  void addEntries(QMenu* menu, const std::vector<MoreMenuEntry>& entries);
  // The bar's stops in the order they show (title, mode switch, trailing controls), before what follows the bar.
  void fixTabOrder();
  double titleWidth() const;
  // What the title block names: the mode, the VM, the conversation's current name and the hosting tab's title.
  BarTitleInputs titleInputs(bool tracked) const;
  // The mode switch with its five buttons.
  int expandedModeSwitchWidth() const;
  // Shows the five buttons where they fit beside the whole title, else the one menu button; centres them where
  // there is room.
  void unfoldModeSwitch();
  bool inDeck() const;
  bool upgradeShown() const;
  bool hasDrevanUpdate() const;

  VMDetailModel& model_;
  VMDetailBarHost host_;
  ToolbarFitLatch latch_;
  double trailingWidth_ = 0;
  std::optional<ToolbarFitLatch::Proposal> lastProposal_;
  QHBoxLayout* row_ = nullptr;
  QWidget* titleSlot_ = nullptr;
  QWidget* title_ = nullptr;
  QWidget* modeSwitch_ = nullptr;
  // Between the switch and the trailing controls: as wide as keeps the five buttons at the middle of the bar (none
  // where that leaves the title or the trailing controls short), so the switch stays put across modes.
  VMDetailBarBalance* balance_ = nullptr;
  // The widest trailing controls seen at each fit.
  std::array<int, 3> widestTrailing_{};
  std::array<QAbstractButton*, 5> modes_{};
  // At the minimal fit the switch folds into one button with a menu of the modes.
  QToolButton* modeMenu_ = nullptr;
  std::array<QAction*, 5> modeActions_{};  // the menu's items, checked for the mode shown
  QWidget* trailing_ = nullptr;
  QMenu* terminalMenu_ = nullptr;
  LiveCallSlotHost* callSlot_ = nullptr;
  std::string builtKey_;
};

}  // namespace orvek

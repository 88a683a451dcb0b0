#pragma once

// The screen of one VM over a VMDetailModel: a row of mode buttons, then either the creation view (while the VM is
// being built) or the pane area. Panes are built the first time their mode is shown and then kept, hidden and
// without input, so a web page or a terminal keeps its connection. What each pane shows comes from the host through
// one factory per pane; a pane without a factory is a plain page naming the VM. The chat sits behind a size probe
// shield ("Chat Unavailable" for a VM shared with web access only), the web pane says "Web Unavailable" while it
// has no address, and the terminal pane waits with a progress indicator until the conversation's machine is known
// (its content is built again only when the screen changes to another sessions object).
//
//   VMDetailPanes panes;
//   panes.chat = [&](QWidget* parent) { return new ChannelView(model, host, parent); };
//   auto* view = new VMDetailView(detailModel, std::move(panes));

#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/VM/Detail/VMCreationLog.h"
#include "App/VM/Detail/VMDetailBar.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "App/VM/Detail/VMDetailSheets.h"
#include "Platform/Net/AppContext.h"
#include "Platform/TaskScope.h"

class QAbstractButton;
class QDialog;
class QLabel;
class QStackedWidget;

namespace platform {
class ObservationRenderer;
}

namespace orvek {

class APIClient;
class ArchiveUndoToast;
class DrevanKitEngine;
class RecentDrawerLayer;
class TerminalView;
class TerminalViewedTracker;
class VMPaneArea;

struct VMDetailPanes {
  using Factory = std::function<QWidget*(VMDetailModel& model, QWidget* parent)>;
  Factory chat;
  Factory web;
  Factory terminal;
  Factory info;
  Factory diff;
  // The creation stream and stored log of a VM being built; without them the creation view only waits.
  VMCreationLog::OpenStream openCreationStream;
  VMCreationLog::FetchLog fetchCreationLog;
  // The app's settings and notifications, for the creation log's terminal grid (font size, appearance).
  platform::AppContext app;
  // The bar's services (the chat's model, the open menus, the deck slot), and the account's clients the sheets use.
  VMDetailBarHost bar;
  std::shared_ptr<APIClient> api;
  std::shared_ptr<DrevanKitEngine> syncEngine;
  // The recent drawer's content; none: the screen offers no drawer.
  Factory recentDrawer;
  // The screen's sheets by kind; the host adds those made of what only it has (a drawer card's diff viewer and git
  // graph).
  VMDetailSheets sheets = VMDetailSheets::standard();
  // Leaves the screen (an edge swipe with no sub-agent to go back from); none: the swipe only goes back.
  std::function<void()> dismiss;
};

// The creation view: "Waiting for <vm>…", the fed creation log in a read-only terminal grid, and the message line
// (the polling error, else the stream's failure, else that the build goes on in the background).
class VMCreatingView : public QWidget {
  Q_OBJECT
 public:
  VMCreatingView(VMDetailModel& model, const VMDetailPanes& panes, QWidget* parent = nullptr);
  ~VMCreatingView() override;

  VMCreationLog& log() { return *log_; }
  QLabel* messageLine() const { return message_; }
  TerminalView* grid() const { return grid_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void updateAppearance();

  VMDetailModel& model_;
  platform::AppContext app_;
  std::unique_ptr<VMCreationLog> log_;
  QLabel* header_ = nullptr;
  TerminalView* grid_ = nullptr;
  QLabel* message_ = nullptr;
  platform::TaskScope tasks_;
};

class VMDetailView : public QWidget {
  Q_OBJECT
 public:
  VMDetailView(VMDetailModel& model, VMDetailPanes panes, QWidget* parent = nullptr);
  ~VMDetailView() override;

  VMDetailModel& model() { return model_; }
  // The pane of a mode, once built (none before its first show).
  QWidget* pane(VMMode mode) const;
  // How many panes of the mode were built over all VMs (each VM's pane is built once and kept).
  int paneBuilds(VMMode mode) const { return builds_[static_cast<std::size_t>(mode)]; }
  VMCreatingView* creatingView() const { return creating_; }
  QAbstractButton* modeButton(VMMode mode) const { return bar_->modeButton(mode); }
  VMDetailBar* bar() const { return bar_; }
  ArchiveUndoToast* toast() const { return toast_; }
  RecentDrawerLayer* drawerLayer() const { return drawerLayer_; }
  // The sheet open now (none while none is).
  QDialog* sheet() const { return sheet_; }
  // Under the bar: the live call's pill (always there) and its strip for the chat on screen (chat mode only). Both
  // are empty until the call's views are put in; the bar holds the call button's slot.
  LiveCallSlotHost* callPillSlot() const { return pillSlot_; }
  LiveCallSlotHost* callStripSlot() const { return stripSlot_; }
  // The bar and the two slots: the frames of the call button and the strip are measured in it.
  QWidget* topColumn() const { return topColumn_; }

  // The titles and object names of the mode buttons, which the bar shows.
  static QString modeTitle(VMMode mode) { return VMDetailBar::modeTitle(mode); }
  static const char* modeObjectName(VMMode mode) { return VMDetailBar::modeObjectName(mode); }
  // "Chat Unavailable": the owner's address and what to ask for, or that the VM is shared with web access only.
  static QString chatUnavailableText(const VMListItem& vm);
  // The address the web pane opens: the scope's override, else the VM's own site; none when neither parses.
  static std::optional<QUrl> webAddress(const VMScope& scope);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What is kept of one VM's panes.
  struct BuiltPanes {
    std::array<QWidget*, 5> panes{};
    bool chatUnavailable = false;
    // The web pane's pages: its content (built once an address is known) and the unavailable page.
    QStackedWidget* webStack = nullptr;
    QWidget* webContent = nullptr;
    QWidget* webUnavailable = nullptr;
    // The terminal pane's pages: the waiting indicator and the content over one sessions object.
    QStackedWidget* terminalStack = nullptr;
    QWidget* terminalWaiting = nullptr;
    QWidget* terminalContent = nullptr;
    std::shared_ptr<VMTerminalSessions> terminalSessions;
  };

  void render();
  void showPanes(const VMScope& scope);
  QWidget* buildPane(VMMode mode, BuiltPanes& built, const VMScope& scope);
  QWidget* contentOf(VMMode mode, QWidget* parent);
  QWidget* placeholderPane(VMMode mode, QWidget* parent);
  void updateWebPane(BuiltPanes& built, const VMScope& scope);
  void updateTerminalPane(BuiltPanes& built);
  void followTerminal();
  void slotActivityChanged(bool active);
  void followOverlays();
  void followSheets();
  // Where a presentation comes from: the screen's slot or the conversation's open sheet.
  struct SheetOrigin {
    // Whether it is still presented (read without observing).
    std::function<bool()> presenting;
    std::function<void()> dismiss;
  };
  // Shows the registered sheet of a presentation; one that has none or cannot be made now is dismissed at once.
  void showSheet(const Presentation& presentation, SheetOrigin origin);
  void makeSheet(const VMDetailSheets::Sheet& sheet, const Presentation& presentation, const SheetOrigin& origin);
  void present(QDialog* sheet, std::function<void()> closed);

  VMDetailModel& model_;
  VMDetailPanes factories_;
  std::map<std::string, BuiltPanes> panes_;
  std::array<int, 5> builds_{};
  // The active session's name and the ended sessions last seen (the tab's rename binding and ended-session closing
  // react to changes only).
  std::optional<std::string> activeTerminalName_;
  std::vector<QUuid> endedTerminals_;
  // The sessions outlive the tracker that reads them.
  std::shared_ptr<VMTerminalSessions> viewedSessions_;
  std::unique_ptr<TerminalViewedTracker> viewedTracker_;
  std::optional<bool> slotActive_;
  platform::ObservationRenderer* terminalFollower_ = nullptr;
  QWidget* topColumn_ = nullptr;
  VMDetailBar* bar_ = nullptr;
  LiveCallSlotHost* pillSlot_ = nullptr;
  LiveCallSlotHost* stripSlot_ = nullptr;
  ArchiveUndoToast* toast_ = nullptr;
  std::optional<QUuid> toastID_;
  RecentDrawerLayer* drawerLayer_ = nullptr;
  QWidget* edgeSwipe_ = nullptr;
  QDialog* sheet_ = nullptr;
  QLabel* notice_ = nullptr;
  QStackedWidget* body_ = nullptr;
  VMPaneArea* paneStack_ = nullptr;
  QWidget* panesPage_ = nullptr;
  VMCreatingView* creating_ = nullptr;
  std::string creatingVM_;
};

}  // namespace orvek

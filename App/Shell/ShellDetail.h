#pragma once

// The detail pane of a main window: one host per deck page and per mounted overlay tab (hidden, not destroyed, when
// another is shown), the overlay layer, the tab strip across the top, and the two-pane split with its divider and
// focus line. It follows the deck and the tab model one main-queue turn after they change.
//
//   auto* detail = new DetailController(deck, tabs, titleBar);
//   detail->update(content, environment);          // on every update of the shell
//
// Two panes are shown when the usable width (content width − 1) is at least 640, each at least 320 wide; otherwise
// only the focused pane, and the tab model hears that the split is collapsed. A press in the unfocused pane focuses
// it (the press still reaches its target); the keyboard focus then moves into the pane's composer, web view,
// terminal or host.
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/Shell/DetailDeck.h"
#include "App/Shell/ShellContent.h"
#include "App/Shell/ShellServices.h"
#include "App/Tabs/TabsModel.h"
#include "App/Tabs/TitleBarModel.h"

#include "Platform/TaskScope.h"

namespace orvek {

class TabStripRow;

// The 9-point draggable divider between the panes, drawing the 1-point separator in its middle.
class SplitDivider : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 9;
  explicit SplitDivider(QWidget* parent = nullptr);
  // Pointer x in the parent's coordinates, and whether the drag ended.
  std::function<void(int x, bool ended)> onDrag;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The 2-point line over the focused pane: accent in the active window, a muted colour otherwise. Takes no clicks.
class SplitFocusLine : public QWidget {
  Q_OBJECT
 public:
  explicit SplitFocusLine(QWidget* parent = nullptr);
  QColor lineColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

class DetailController : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStripHeight = 36;
  static constexpr int kMinimumPane = 320;
  static constexpr int kTwoPaneWidth = 640;

  using PaneList = std::vector<std::pair<DetailDeck::Pane, QRect>>;

  // Routes the detail pane's clicks through `services.events`.
  DetailController(DetailDeck& deck, TabsModel& tabs, TitleBarModel& bar, const ShellServices& services,
                   QWidget* parent = nullptr);
  ~DetailController() override;

  // Told which deck slot is now the visible one (none while the overlay or an overlay tab is in front).
  std::function<void(const std::shared_ptr<DeckSlot>&)> onShownSlot;
  // The window whose title follows the focused page; set by the shell, then syncWindowTitle().
  QPointer<QWidget> titleWindow;

  void update(const ShellContent& content, const HostedEnvironment& environment);
  void syncWindowTitle();

  // The pane geometry of a split in `rect`, with a live drag fraction when given.
  static PaneList paneLayout(const DetailDeck::Split& split, QRect rect, std::optional<double> dragFraction);
  // The rectangle every host is given: under the strip when it is shown, never of negative height.
  QRect contentRect() const;
  void dividerDragged(int x, bool ended);

  // For tests and the focus steps.
  const std::map<std::string, ShellHost*>& hosts() const { return hosts_; }
  const std::map<QUuid, ShellHost*>& tabHosts() const { return tabHosts_; }
  const std::map<QUuid, std::shared_ptr<OverlayTabSlot>>& tabSlots() const { return tabSlots_; }
  ShellHost* overlayHost() const { return overlay_; }
  SplitDivider* divider() const { return divider_; }
  SplitFocusLine* focusLine() const { return focusLine_; }
  TabStripRow* strip() const { return strip_; }
  bool stripShown() const { return stripShown_; }
  const std::optional<std::pair<QRect, QRect>>& paneFrames() const { return paneFrames_; }
  std::optional<QUuid> activeOverlayTabID() const;
  QWidget* focusedHost() const;
  void focus(QWidget* host);
  // Handles a press anywhere in the application (the click monitor).
  void handlePress(QObject* watched, QEvent* event);
  void trimOverlayTabs();

  static QWidget* composerTextView(QWidget* root);
  static QWidget* webView(QWidget* root);
  static QWidget* terminalView(QWidget* root);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void syncHosts();
  void apply();
  void layoutContent();
  void layoutSplit(const DetailDeck::Split& split, const PaneList& panes);
  void syncOverlayTabs();
  void applyTabHosts(const std::optional<QUuid>& active, const std::function<std::optional<QRect>(const QUuid&)>& frame);
  void dropTabHosts(const std::set<QUuid>& keeping);
  QWidget* rootView(const DetailDeck::Entry& entry);
  QWidget* tabRootView(const QUuid& id, const std::shared_ptr<OverlayTabSlot>& slot);
  void reportShownSlot(const std::shared_ptr<DeckSlot>& slot);
  void showHost(ShellHost* host, const std::string& id);
  void hideHost(QWidget* host);
  void setFrame(QWidget* widget, const QRect& rect);
  void focusPane(const DetailDeck::Split& split);
  void focusAfterSplitClosed();
  void trackDeck();
  void trackTitle();
  void trackStrip();
  void trackOverlayTab();
  void trackOverlay();
  ShellHost* insertHost(QWidget* root);

  DetailDeck& deck_;
  TabsModel& tabs_;
  TitleBarModel& bar_;
  TabStripRow* strip_;
  bool stripShown_ = false;
  std::weak_ptr<DeckSlot> shownSlot_;
  bool reportedShownSlot_ = false;
  std::map<std::string, ShellHost*> hosts_;
  std::map<std::string, OpenedVMTarget> hostTargets_;
  std::set<std::string> staleHosts_;
  std::set<std::string> loadingNow_;
  ShellHost* overlay_;
  OverlayTabs keptTabs_;
  std::map<QUuid, ShellHost*> tabHosts_;
  std::map<QUuid, std::shared_ptr<OverlayTabSlot>> tabSlots_;
  std::set<QUuid> staleTabHosts_;
  // The kind each tab host's page was made for: a tab that becomes another tool (a diff pushed onto a git-graph tab,
  // Back from it) gets the page of its new kind.
  std::map<QUuid, TabKind> tabHostKinds_;
  std::optional<ShellContent> content_;
  HostedEnvironment environment_;
  bool overlayShown_ = false;
  SplitDivider* divider_;
  SplitFocusLine* focusLine_;
  std::optional<double> dragFraction_;
  std::optional<std::pair<QRect, QRect>> paneFrames_;
  std::optional<DetailDeck::Pane> lastSplitFocus_;
  platform::AppEventMonitorRegistration clickMonitor_;
  std::vector<platform::ObservationHandle> chains_;
  platform::ObservationHandle overlayChain_;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek

#pragma once

// Where features plug into the window's workspace. Each feature's install function registers the pages of its tab
// kinds and detail targets and the views of its sheets; the window asks the registry for them and names no
// feature. One registry is filled once at start-up (`main`, or a test's own app) and read by every window.
//
//   void installMyFeature(AppServices& services, WorkspaceRegistry& registry) {
//     registry.registerTabPage(TabKind::diff, [](WindowWorkspace& ws, const Tab& tab) { return new DiffPage(...); });
//     registry.registerSheet(presentations::about, {.make = [](WindowWorkspace&, const Presentation&, QWidget* p) {
//       return new AboutView(p);
//     }});
//     registry.expectPresentation(presentations::netInspector);  // a sheet of another feature this one opens
//   }
//
// A later registration of a kind replaces the earlier one, so a screen installed after a stand-in takes its place.
// The window content (the widget that fills the sidebar column and drives the window for an account) is registered
// the same way, once.
//
// Main thread only.

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Shell/DetailDeck.h"
#include "App/Tabs/Tab.h"
#include "App/Tabs/TabsModel.h"
#include "App/Workspace/Presentation.h"

class QDialog;
class QWidget;

namespace orvek {

struct HomeFeedInputs;
class WindowWorkspace;
class WorkspaceView;

class WorkspaceRegistry {
 public:
  // The page of one detail-deck entry (a chat, web, terminal, info or diff target), keyed by the target's mode (a
  // target without a mode is a chat).
  using DetailPageFactory = std::function<QWidget*(WindowWorkspace&, const DetailDeck::Entry&)>;
  // The page of a tab that the detail pane shows over its deck (viewer, diff and git-graph tabs), keyed by its kind.
  using TabPageFactory = std::function<QWidget*(WindowWorkspace&, const Tab&)>;
  struct SheetFactory {
    // The sheet's dialog; null while its content cannot be made yet (the presenter tries again when a value read
    // by `observe` changes).
    std::function<QDialog*(WindowWorkspace&, const Presentation&, QWidget* parent)> make;
    // Reads (observed) what `make` depends on; optional.
    std::function<void(WindowWorkspace&)> observe;
  };
  // A presentation drawn as a child overlay over the whole window (the quick-open palette) instead of a sheet. The
  // overlay fills `parent` and is deleted when the presentation goes.
  using OverlayFactory = std::function<QWidget*(WindowWorkspace&, QWidget* parent)>;
  // The widget that fills a window for the account of `inputs` and hands the workspace its sidebar side.
  using ContentFactory = std::function<QWidget*(WorkspaceView&, const HomeFeedInputs&)>;

  void registerDetailPage(VMMode mode, DetailPageFactory factory);
  void registerTabPage(TabKind kind, TabPageFactory factory);
  void registerSheet(PresentationKind kind, SheetFactory factory);
  void registerContent(ContentFactory factory);
  void registerOverlay(PresentationKind kind, OverlayFactory factory);
  // A presentation that the feature asking for it shows itself as a pop-up menu (the account pickers): nothing for
  // the window to make.
  void registerMenuPresentation(PresentationKind kind);
  // A presentation this feature opens and another one shows: the composition's check names it when nothing is
  // registered for it.
  void expectPresentation(PresentationKind kind);
  // What a window's tab model asks of the features (whether a conversation's machine is ready, ...): each added
  // filler sets its part of the environment of the tab model made for a window's inputs, in the order added.
  using TabsEnvironmentFiller = std::function<void(TabsModel::Environment&, const HomeFeedInputs&)>;
  void addTabsEnvironment(TabsEnvironmentFiller filler);
  void fillTabsEnvironment(TabsModel::Environment& environment, const HomeFeedInputs& inputs) const;

  // The mode under which an entry's page is registered.
  static VMMode detailMode(const DetailDeck::Entry& entry) { return entry.target.mode.value_or(VMMode::chat); }
  bool hasTabPage(TabKind kind) const { return tabPages_.contains(kind); }
  bool hasSheet(PresentationKind kind) const { return sheets_.contains(kind); }
  bool hasContent() const { return static_cast<bool>(content_); }
  bool hasOverlay(PresentationKind kind) const { return overlays_.contains(kind); }
  // The registered overlay; null when none is registered.
  QWidget* makeOverlay(WindowWorkspace& workspace, PresentationKind kind, QWidget* parent) const;

  // What nothing is registered for, by name ("detail page diff", "tab page gitGraph", "sheet about", "content"):
  // every mode's detail page, every tool tab kind's page, every expected presentation's sheet or overlay and the
  // content.
  std::vector<std::string> unregistered() const;

  // The registered page. A page that is not registered is a fault of the app's composition (its start-up check
  // names it): it is logged, and the page says only that nothing can be shown.
  QWidget* makeDetailPage(WindowWorkspace& workspace, const DetailDeck::Entry& entry) const;
  QWidget* makeTabPage(WindowWorkspace& workspace, const Tab& tab) const;
  // The registered sheet, deleted when it closes and dismissing its kind's presentation when it closes by any means;
  // null when none is registered or it cannot be made yet.
  QDialog* makeSheet(WindowWorkspace& workspace, const Presentation& presentation, QWidget* parent) const;
  void observeSheet(WindowWorkspace& workspace, PresentationKind kind) const;
  // The registered content; null without one.
  QWidget* makeContent(WorkspaceView& view, const HomeFeedInputs& inputs) const;

 private:
  std::map<VMMode, DetailPageFactory> detailPages_;
  std::map<TabKind, TabPageFactory> tabPages_;
  std::map<PresentationKind, SheetFactory> sheets_;
  ContentFactory content_;
  std::map<PresentationKind, OverlayFactory> overlays_;
  std::set<PresentationKind> menuPresentations_;
  std::set<PresentationKind> expectedPresentations_;
  std::vector<TabsEnvironmentFiller> tabsEnvironment_;
};

}  // namespace orvek

#pragma once

// The window's tool tabs (viewer, diff and git-graph tabs) as the detail pane shows them: what the pane of such a
// tab holds (HomeFeedModel::overlayContent), what a diff or git-graph tab shows while its VM is not listed or has no
// agent, the draft target through which review comments of a diff tab reach a chat's composer draft, and the widget
// of an overlay pane.
//
//   auto content = model.overlayContent(tab);            // tool, viewer or nothing
//   auto* pane = new HomeFeedToolTabView(model, tab.id); // follows the tab; rebuilt when its identity changes
//
// The diff and git-graph tabs show the diff viewer and the git graph, embedded.
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "App/DiffViewer/DiffComments.h"
#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/Tabs/Tab.h"
#include "App/Tabs/ViewerTab.h"
#include "Platform/Observation.h"
#include "Platform/Cancellation.h"

namespace platform {
class AppEventMonitors;
class UserDefaults;
}  // namespace platform

namespace orvek {

class MarkdownCaches;
class NDVSnapshotCache;

class HomeFeedModel;

// Opens the range a git graph picked (working directory, first commit, end or none for the working tree).
using GitGraphOpenDiff = std::function<void(const std::optional<std::string>& cwd, const std::string& from,
                                            const std::optional<std::string>& to)>;

// What the pane of a diff or git-graph tab shows.
struct ToolTabDetail {
  enum class Kind { diff, gitGraph, unavailable, loading };
  Kind kind = Kind::loading;
  // The view identity: the tool-tab key for a diff, "graph|" + the key for a graph; empty otherwise.
  std::string identity;
  std::string drevanURL;
  HomeAccountContext context;
  // The unavailable view: "Drevan isn't available" and "<vm> isn't running Drevan.".
  std::string title;
  std::string description;
};

// What an overlay pane holds.
struct OverlayContent {
  enum class Kind { none, tool, viewer };
  Kind kind = Kind::none;
  ToolTabDetail tool;
  // A viewer tab: its content, title and the access its downloads may use.
  std::optional<ViewedContent> content;
  std::string title;
  std::optional<ViewerAccess> access;
  // The HTTP path's services of its downloads (the account's client's).
  std::shared_ptr<const Net::Services> net;
  // The pane's identity: rebuilt when it changes. Viewer tabs: tab id, "|", the content's text form.
  std::string identity;
};

// The tool-tab key: the tab id (upper case), "|", repoCwd, "|", diffCommit, "|", diffTo (absent parts empty).
std::string toolTabKey(const Tab& tab);
// The text form of a viewer document ("html(<key>)" or "remoteFile(<url>, <name>)").
std::string viewedContentText(const ViewedContent& content);

// The overlay pane of one tab: it follows the tab in the model and rebuilds its page when the pane's identity
// changes. A diff tab's page runs the comment-chat binding, restarted when the identity changes and stopped with
// the page.
class HomeFeedToolTabView : public QWidget {
  Q_OBJECT
 public:
  HomeFeedToolTabView(HomeFeedModel& model, QUuid tabID, QWidget* parent = nullptr);
  ~HomeFeedToolTabView() override;

  const std::string& identity() const { return identity_; }
  QWidget* page() const { return page_; }
  // Builds the page for an overlay content (the diff viewer screen, embedded, with the tool-tab key as its snapshot
  // key and `draftTarget` for its review comments; the git graph, which hands the ranges it picks to `openDiff`); a
  // page keeps its settings in `settings`, a viewer page formats Markdown through `markdown` (none: shown as plain
  // text); a diff page takes the window's plain diff keys through `eventMonitors` (none: only while it holds the
  // keyboard).
  static QWidget* makePage(const OverlayContent& content, const Tab& tab, platform::UserDefaults& settings,
                           MarkdownCaches* markdown, std::optional<DiffDraftTarget> draftTarget = std::nullopt,
                           std::shared_ptr<NDVSnapshotCache> snapshots = nullptr, GitGraphOpenDiff openDiff = {},
                           platform::AppEventMonitors* eventMonitors = nullptr);

 private:
  void render();

  HomeFeedModel& model_;
  QUuid tabID_;
  std::string identity_;
  bool built_ = false;
  QPointer<QWidget> page_;
  std::optional<platform::TaskHandle<void>> binding_;
};

}  // namespace orvek

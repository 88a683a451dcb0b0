#pragma once

// The window's tool tabs (viewer, diff and git-graph tabs) as the detail pane shows them: what the pane of such a
// tab holds (HomeFeedModel::overlayContent), what a diff or git-graph tab shows while its VM is not listed or has no
// agent, the draft target through which review comments of a diff tab reach a chat's composer draft, and the pane
// that follows one tab.
//
//   auto content = model.overlayContent(tab);                          // tool, viewer or nothing
//   auto* pane = new HomeFeedTabPane(model, tab.id, makeDiffTabPage);  // rebuilt when its identity changes
//
// The feed knows the tab's VM and account; the page itself is the feature's (the diff viewer's, the git graph's,
// the viewer tab's), which registers the pane of its tab kind with the workspace registry.
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

#include "App/DiffViewer/DiffComments.h"
#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/Tabs/Tab.h"
#include "App/Rich/Views/ViewerTabModel.h"

namespace orvek {

class HomeFeedModel;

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

// A feature's page for the content of its tab (a viewer's document, a diff or git-graph tab whose VM serves its
// agent), over the window's feed; owned by the pane that asks.
using HomeFeedTabPageMaker = std::function<QWidget*(HomeFeedModel& feed, const OverlayContent& content, const Tab& tab)>;

// The pane of one tab: it follows the tab in the feed's workspace and rebuilds its page when the pane's identity
// changes. A tab without content, and a tool tab whose VM is not listed yet or serves no agent, show the pane's
// own pages; the rest are `page`'s.
class HomeFeedTabPane : public QWidget {
  Q_OBJECT
 public:
  HomeFeedTabPane(HomeFeedModel& model, QUuid tabID, HomeFeedTabPageMaker page, QWidget* parent = nullptr);

  const std::string& identity() const { return identity_; }
  QWidget* page() const { return page_; }

 private:
  void render();

  HomeFeedModel& model_;
  QUuid tabID_;
  HomeFeedTabPageMaker makePage_;
  std::string identity_;
  bool built_ = false;
  QPointer<QWidget> page_;
};

// A centred symbol, title and lines of text (object name and text; empty texts are left out) on the window
// background: the pages of tool tabs that cannot show their tool.
QWidget* homeFeedCentredTabPage(const char* name, const char* symbol, const QString& title,
                                const std::vector<std::pair<const char*, QString>>& lines);

}  // namespace orvek

/*
 * Builds the page for a viewer, diff or git-graph tab and keeps it in step with that tab. The
 * view's render looks the tab up by id, asks the model for its content, and replaces the page only
 * when the content's identity differs from the one shown. makePage works from its arguments alone,
 * choosing a widget by content kind and then by tool state. For a diff tab without a source
 * conversation, render also starts a task that binds the tab to a chat; that task is cancelled
 * when the page is replaced or the view is destroyed.
 */
#include "App/HomeFeed/HomeFeedToolTabs.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "App/GitGraph/GitGraphScreen.h"
#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/HomeFeed/DiffViewerHost.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Services/AppServices.h"
#include "App/Rich/Views/ViewerTabView.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QLabel* toolTabsLabel(const QString& text, QWidget* parent, const char* name, const AppFont& font) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(label, font);
  return label;
}

// A centred symbol, title and lines of text on the window background.
QWidget* toolTabsCentredPage(const char* name, const char* symbol, const QString& title,
                             const std::vector<std::pair<const char*, QString>>& lines) {
  // Created without a parent, like the other pages here; render adopts it, and any other caller
  // must take ownership too.
  auto* page = new QWidget();
  page->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setObjectName(QStringLiteral("tool-tab-symbol"));
  icon->setPixmap(Icons::icon(symbol).pixmap(40, 40));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  layout->addWidget(toolTabsLabel(title, page, "tool-tab-title", AppFont::title2()));
  for (const auto& [lineName, text] : lines) {
    if (!text.isEmpty()) layout->addWidget(toolTabsLabel(text, page, lineName, AppFont::subheadline()));
  }
  layout->addStretch(1);
  return page;
}

// An absent text turns into an empty one, which toolTabsCentredPage skips, so a graph tab without
// a directory shows just its title and VM.
QString toolTabsText(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

}  // namespace

// Viewer and empty contents return from the first switch; only tool contents reach the second,
// which reads content.tool. The draft target, snapshots and openDiff callback are moved into the
// page that needs them, so each call needs its own.
QWidget* HomeFeedToolTabView::makePage(const OverlayContent& content, const Tab& tab, platform::UserDefaults& settings,
                                       MarkdownCaches* markdown, std::optional<DiffDraftTarget> draftTarget,
                                       std::shared_ptr<NDVSnapshotCache> snapshots, GitGraphOpenDiff openDiff,
                                       platform::AppEventMonitors* eventMonitors) {
  switch (content.kind) {
    case OverlayContent::Kind::none: {
      auto* empty = new QWidget();
      empty->setObjectName(QStringLiteral("home-overlay-empty"));
      return empty;
    }
    case OverlayContent::Kind::viewer: {
      // Content of the viewer kind must carry its document, since the optional is dereferenced
      // here.
      auto model = std::make_shared<ViewerTabModel>(*content.content, content.title, content.access, content.net);
      auto* viewer = new ViewerTabView(std::move(model), settings, markdown);
      viewer->setObjectName(QStringLiteral("home-viewer-tab"));
      return viewer;
    }
    case OverlayContent::Kind::tool: break;
  }
  const ToolTabDetail& detail = content.tool;
  const QString vm = QString::fromStdString(tab.vmName);
  switch (detail.kind) {
    case ToolTabDetail::Kind::loading: {
      auto* page = new QWidget();
      page->setObjectName(QStringLiteral("home-tool-tab-loading"));
      auto* layout = new QVBoxLayout(page);
      layout->addStretch(1);
      auto* bar = new QProgressBar(page);
      bar->setObjectName(QStringLiteral("tool-tab-progress"));
      // An equal minimum and maximum of 0 makes Qt show a busy indicator with no percentage.
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setMaximumWidth(160);
      layout->addWidget(bar, 0, Qt::AlignCenter);
      layout->addStretch(1);
      return page;
    }
    case ToolTabDetail::Kind::unavailable:
      return toolTabsCentredPage("home-tool-tab-unavailable", "hourglass", QString::fromStdString(detail.title),
                                 {{"tool-tab-description", QString::fromStdString(detail.description)}});
    case ToolTabDetail::Kind::diff: {
      auto* page = new QWidget();
      page->setObjectName(QStringLiteral("home-diff-tab"));
      auto* layout = new QVBoxLayout(page);
      layout->setContentsMargins(0, 0, 0, 0);
      TolverDiffViewerModel::Inputs in;
      in.api = detail.context.api;
      in.drevanURL = detail.drevanURL;
      in.initialCwd = tab.repoCwd;
      in.initialCommit = tab.diffCommit;
      in.initialTo = tab.diffTo;
      in.conversationID = tab.machineConversationID;
      in.draftTarget = std::move(draftTarget);
      in.embeddedInWindow = true;
      // The key joins the tab id, directory and both ends of the range, so a tab that moves to
      // another range gets a different snapshot key.
      in.snapshotKey = toolTabKey(tab);
      // The host gets the same API, URL and conversation as the inputs above, so the two must be
      // changed together. The event monitors may be null, as render passes null when the model has
      // no app services.
      auto host = makeDiffViewerHost({.api = detail.context.api,
                                      .drevanURL = detail.drevanURL,
                                      .conversationID = tab.machineConversationID,
                                      .eventMonitors = eventMonitors},
                                     settings);
      layout->addWidget(new TolverDiffViewerView(std::move(in), settings, std::move(snapshots), std::move(host), page));
      return page;
    }
    case ToolTabDetail::Kind::gitGraph: {
      // Without an API client there is nothing to load a graph with, so a plain page names the VM
      // and directory. It uses the same object name as the real page, so lookups by name find
      // either.
      if (!detail.context.api) {
        return toolTabsCentredPage("home-git-graph-tab", "arrow.triangle.branch", QStringLiteral("Git Graph"),
                                   {{"tool-tab-vm", vm}, {"tool-tab-directory", toolTabsText(tab.repoCwd)}});
      }
      auto* page = new QWidget();
      page->setObjectName(QStringLiteral("home-git-graph-tab"));
      auto* layout = new QVBoxLayout(page);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(makeGitGraphScreen({.api = detail.context.api,
                                            .drevanURL = detail.drevanURL,
                                            .cwd = tab.repoCwd,
                                            .conversationID = tab.sourceConversationID,
                                            .settings = &settings,
                                            .embeddedInWindow = true,
                                            .openDiff = std::move(openDiff)},
                                           page));
      return page;
    }
  }
  // Reached only by a kind outside the enumerators; it keeps the result non-null, which render
  // relies on when it sets the parent.
  return new QWidget();
}

HomeFeedToolTabView::HomeFeedToolTabView(HomeFeedModel& model, QUuid tabID, QWidget* parent)
    : QWidget(parent), model_(model), tabID_(tabID) {
  setObjectName(QStringLiteral("overlay-tab"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Started last because render adds its page to the layout created above.
  platform::observeRendering(this, [this] { render(); });
}

HomeFeedToolTabView::~HomeFeedToolTabView() {
  // The task runs in the model's scope and captures the model, not this view, so destroying the
  // view would not end it by itself.
  if (binding_) binding_->cancel();
}

void HomeFeedToolTabView::render() {
  std::optional<Tab> tab;
  for (const Tab& candidate : model_.workspace().tabs().tabs()) {
    if (candidate.id == tabID_) {
      tab = candidate;
      break;
    }
  }
  // A closed tab keeps its last page until the pane goes.
  if (!tab) return;
  const OverlayContent content = model_.overlayContent(*tab);
  // identity_ starts out empty, so comparing identities alone would skip the first page of any
  // content whose identity is empty; built_ makes sure that one page is built.
  if (built_ && content.identity == identity_) return;
  built_ = true;
  identity_ = content.identity;
  // The binding belongs to the page about to go, so it is stopped before a new page can start its
  // own.
  if (binding_) {
    binding_->cancel();
    binding_.reset();
  }
  // Deleting the widget also takes it out of the layout, so the new page ends up as the only item.
  // The first run has no page, and deleting null does nothing.
  delete page_.data();
  // A commit range picked in the graph opens as a diff tab of this window.
  HomeFeedModel* feed = &model_;
  // The VM, account and conversation are copied into the callback because it runs on a later
  // click, when render's local tab is gone. The feed is held by plain pointer and must outlive the
  // page.
  GitGraphOpenDiff openDiff = [feed, vmName = tab->vmName, accountID = tab->accountID,
                               conversationID = tab->sourceConversationID](const std::optional<std::string>& cwd,
                                                                           const std::string& from,
                                                                           const std::optional<std::string>& to) {
    feed->workspace().tabs().openGit(TabKind::diff, vmName, accountID, cwd, from, to, conversationID);
  };
  const bool isDiff = content.kind == OverlayContent::Kind::tool && content.tool.kind == ToolTabDetail::Kind::diff;
  page_ = makePage(content, *tab, model_.platform().standardDefaults(), model_.markdownCaches(),
                   isDiff ? model_.diffDraftTarget(*tab) : std::nullopt, model_.diffSnapshots(), std::move(openDiff),
                   model_.appServices() ? model_.appServices()->eventMonitors : nullptr);
  page_->setParent(this);
  layout()->addWidget(page_);
  page_->show();
  // A tab that already names its source conversation needs no binding. The task gets its own copy
  // of the tab, as it can still be running after render returns.
  if (content.kind == OverlayContent::Kind::tool && content.tool.kind == ToolTabDetail::Kind::diff &&
      !tab->sourceConversationID) {
    HomeFeedModel* model = &model_;
    binding_ = model_.tasks().start(
        [model, value = *tab](platform::CancellationToken token) -> QCoro::Task<void> {
          // If the page was replaced before the task got its first turn, the token is already
          // cancelled and nothing is bound.
          if (token.isCancelled()) co_return;
          co_await model->bindDiffTabToChat(value, token);
        });
  }
}

}  // namespace orvek

#include "moc_HomeFeedToolTabs.cpp"

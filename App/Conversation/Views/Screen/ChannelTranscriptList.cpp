#include "App/Conversation/Views/Screen/ChannelTranscriptList.h"

#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>

#include <memory>

#include "App/Approval/Views/IntegrationApprovalViews.h"
#include "App/Composer/ComposerStatusViews.h"
#include "App/Composer/Downloads.h"
#include "App/DiffViewer/DiffComments.h"
#include "App/GitGraph/GitInfoCard.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/RemoteLog.h"
#include "App/Networking/SyncTiming.h"
#include "App/Rich/Cards/RichTranscriptCards.h"
#include "App/Rich/Views/WindowImageViewer.h"
#include "App/Services/AppServices.h"
#include "App/Shell/MainWindow.h"
#include "App/Transcript/ConversationImage.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/MessageUserParts.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/ToolGroupRow.h"
#include "App/Transcript/ToolNameLabels.h"
#include "App/Transcript/TranscriptJumpLog.h"
#include "App/Transcript/TranscriptKeys.h"
#include "App/Transcript/VirtualMessageList.h"
#include "Platform/Paths.h"
#include "Platform/TaskScope.h"
#include "App/Conversation/ChannelViewModel.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

// A file link whose file could not be fetched, said in one sentence over the window.
void showFileLinkFailure(QWidget* parent, const std::string& name) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Open File"),
                              QString::fromStdString("Couldn't download " + name + "."), QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("file-link-failed-alert"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// What every transcript list of the process shares; lives as long as the services' factory.
struct SharedTranscriptParts {
  CommittedRowHeightCache heights;
  std::unique_ptr<TranscriptJumpLog> jumpLog;
  std::unique_ptr<TranscriptKeys> keys;
  // The rows' work that outlives them (file openings, downloads, forks): it ends when the app's lists and every row
  // made by them have gone.
  std::shared_ptr<platform::TaskScope> rowWork = std::make_shared<platform::TaskScope>();
};

}  // namespace

std::shared_ptr<MessageGroupContext> transcriptGroupContext(const AppServices& app,
                                                            const std::shared_ptr<ChannelViewModel>& model,
                                                            std::shared_ptr<platform::TaskScope> rowWork,
                                                            std::optional<TabActions> tabActions) {
  auto context = std::make_shared<MessageGroupContext>();
  context->caches = app.conversations.markdownCaches;
  if (app.conversations.rowExpansion) context->rowExpansion = app.conversations.rowExpansion;
  context->tools.rowExpansion = context->rowExpansion.get();
  context->ownedToolCaches = std::make_shared<ToolCallCaches>();
  context->tools.caches = context->ownedToolCaches.get();
  context->tools.diffRows = app.conversations.diffRows;
  // The rows reach the agent on the HTTP path of the screen's client (the app's own when the client has none).
  Net::ServicesPtr net = model->api && model->api->net() ? model->api->net() : app.networking.net;
  context->tools.net = net;
  context->tools.drevanURL = model->drevanURL.peek();
  context->counters = app.diagnostics.reevalCounters;
  context->monitors = app.shell.eventMonitors;
  context->lines.caches = app.conversations.markdownCaches;
  context->lines.monitors = app.shell.eventMonitors;
  context->lines.scheduler = &app.scheduler();
  context->messageUser.net = net;
  context->messageUser.agentURL = model->drevanURL.peek();
  context->messageUser.monitors = app.shell.eventMonitors;
  context->messageUser.scheduler = &app.scheduler();
  // The transcript's own cards, with the screen's client and the app's clock.
  context->cards.api = model->api;
  context->cards.scheduler = &app.scheduler();
  context->kinds = TranscriptKindViews::cards(*context);
  // A git info message is the commit card, which takes the screen's diff action and file lookup from above it.
  context->kinds[ChannelMessageGroupKind::Case::gitInfo] = [](const GroupKindInputs& in) -> QWidget* {
    return new GitInfoCard(in.first);
  };
  installRichCards(*context, RichCardServices{app.web.mcpAppSessions,
                                              app.web.htmlOutputPages,
                                              tabActions, nullptr,
                                              app.platform.urlSession()});
  installIntegrationApprovalCards(*context, app.integrations.approvals);
  // The tool detail sheet shows a call's HTML output in the transcript's own HTML output view, as the row does.
  context->tools.htmlOutput = [weak = std::weak_ptr<MessageGroupContext>(context)](const OutputIframeData& data,
                                                                                   QWidget* parent) -> QWidget* {
    const auto held = weak.lock();
    if (!held || !held->cards.htmlOutput) return nullptr;
    return held->cards.htmlOutput(data, held->cardHost(), parent);
  };
  std::weak_ptr<ChannelViewModel> weakModel = model;
  // Images open in the window's viewer among the conversation's images, with its draft for region comments.
  platform::NotificationCenter* center = &app.notifications();
  auto sends = app.conversations.diffDraftSends;
  auto drafts = app.conversations.drafts;
  context->cards.openImage = [weakModel, center, drafts, sends](const ImageViewerItem& clicked, const QWidget* from) {
    MainWindow* window = MainWindow::of(from);
    const auto model = weakModel.lock();
    if (!window || !model) return;
    const auto agent = model->drevanURL.peek();
    std::vector<ImageViewer::Item> siblings;
    if (agent) {
      const auto& derivation = model->transcript().derivation();
      for (const auto& image : ConversationImage::collect(derivation.transcriptMessages().messages, *agent,
                                                          derivation.toolResults())) {
        siblings.push_back(ImageViewer::Item{image.url, {}, image.name, image.source});
      }
    }
    std::optional<ImageCommentDestination> destination;
    if (auto target = DiffDraftTarget::forChannel(model->selection(), *center, drafts, sends, nullptr)) {
      destination = ImageCommentDestination{target->title, target->append, agent};
    }
    std::vector<QUrl> origins;
    if (agent) origins.emplace_back(QString::fromStdString(*agent));
    ImageViewer::Item item{clicked.url.isEmpty() ? std::nullopt : std::optional<QUrl>(clicked.url), clicked.image,
                           clicked.name.toStdString(), {}};
    for (const auto& sibling : siblings) {
      if (item.url && sibling.url == item.url) item.source = sibling.source;
    }
    windowImageViewer(*window).open(std::move(item), std::move(siblings), rowAuthToken(from, std::nullopt),
                               std::move(destination), std::move(origins));
  };
  // Links to the VM's files: images in the window's viewer, documents in a viewer tab (Markdown in the reader),
  // files that only download into the Downloads folder; a failed download says so.
  context->hasViewerTabs = tabActions.has_value();
  if (tabActions) {
    context->openingLink = [actions = *tabActions](ChatLink::Place place, const std::function<void()>& body) {
      const auto handlers = actions.handlers();
      if (!handlers.opening) {
        body();
        return;
      }
      handlers.opening(place == ChatLink::Place::split ? OpenPlace::split : OpenPlace::newTab, body);
    };
  }
  MessageGroupContext* self = context.get();
  context->openFileLink = [self, tabActions, net, rowWork](const MessageFileLinks::Decision& decision, QWidget* from) {
    using MessageFileLinks::Action;
    const auto token = rowAuthToken(from, std::nullopt);
    switch (decision.action) {
      case Action::imageViewer:
        if (self->cards.openImage) {
          self->cards.openImage(ImageViewerItem{decision.fileURL, {}, QString::fromStdString(decision.name)}, from);
        }
        return;
      case Action::viewerTab:
        if (tabActions) {
          const auto content = ViewedContent::remoteFile(decision.downloadURL.toString().toStdString(), decision.name);
          const auto open = [actions = *tabActions, content, name = decision.name] {
            if (const auto viewer = actions.handlers().openViewer) viewer(content, name);
          };
          // Inside a menu's "Open Link in New Tab" the place is chosen already; a click opens a new tab.
          const auto handlers = tabActions->handlers();
          if (handlers.openPlace && handlers.openPlace() != OpenPlace::current) {
            open();
          } else {
            tabActions->openingInNewTabFromCurrentEvent(open);
          }
          return;
        }
        [[fallthrough]];
      case Action::openFile: {
        QPointer<QWidget> parent(from ? from->window() : nullptr);
        rowWork->start([net, url = decision.downloadURL, token, agent = self->tools.drevanURL, name = decision.name,
                        parent]() -> QCoro::Task<> {
          const auto result = co_await MessageFileOpening::open(
              net, url, token, agent, [parent](const QUrl& local) {
                platform::openOrExplain(local, "the file", parent.data());
              });
          if (result.outcome != MessageFileOpening::Outcome::failed || !parent) co_return;
          showFileLinkFailure(parent, name);
        });
        return;
      }
      case Action::download: {
        QPointer<QWidget> parent(from ? from->window() : nullptr);
        rowWork->start([net, url = decision.downloadURL, token, name = decision.name, parent]() -> QCoro::Task<> {
          const auto outcome = co_await Downloads::downloadInto(net, url, name, token, Downloads::downloadsFolder());
          if (outcome.savedPath) {
            Downloads::revealInFileManager({*outcome.savedPath}, parent.data());
          } else if (parent) {
            // The window may have closed while the file was on its way.
            showFileLinkFailure(parent, name);
          }
        });
        return;
      }
      case Action::inherited:
      case Action::refused: return;
    }
  };
  context->fork = [weakModel, rowWork = std::move(rowWork)](const std::string& messageID) {
    rowWork->start([weakModel, messageID]() -> QCoro::Task<> {
      const auto model = weakModel.lock();
      if (!model) co_return;
      const auto forked = co_await model->forkConversation(messageID);
      (void)forked;
    });
  };
  context->notice.label = [](const std::string& toolName, const std::string& input) {
    return ToolNameLabels::inputSummary(toolName, input, false);
  };
  // A background job's row is the grouped tool-call row of its one synthetic command.
  ToolCallEnvironment* tools = &context->tools;
  context->notice.toolGroupRow = [tools](const NoticeJob& job, bool, bool expanded) -> QWidget* {
    ToolResultMap results{{job.call.messageID(), job.result}};
    auto* row = new ToolGroupRow(job.groupID, {job.call}, std::move(results), job.title, expanded, *tools);
    row->setObjectName(QStringLiteral("background-job-notice"));
    return row;
  };
  return context;
}

void installTranscriptList(AppServices& services) {
  auto shared = std::make_shared<SharedTranscriptParts>();
  RemoteLog* remote = services.networking.remoteLog;
  shared->jumpLog = std::make_unique<TranscriptJumpLog>(
      platform::Paths::applicationSupport() / TranscriptJumpLog::kFileName,
      [remote](const std::string& message, const std::string& stack) {
        if (remote) remote->post(RemoteLog::Level::warn, message, RemoteLog::Attributes{{"stack", stack}});
      });
  if (services.shell.eventMonitors) shared->keys = std::make_unique<TranscriptKeys>(*services.shell.eventMonitors);
  // The menu's Scroll to Top and Scroll to Bottom.
  services.conversations.scrollTranscript = [shared](bool top) {
    return shared->keys && shared->keys->performFromMenu(top ? TranscriptScrollCommand::top
                                                             : TranscriptScrollCommand::bottom);
  };
  // The clock is the one in use when a list is made (test programs install one per run).
  const AppServices* app = &services;
  services.conversations.transcriptList =
      [shared, app](const std::shared_ptr<ChannelViewModel> &model,
                    QWidget *parent) -> QWidget * {
    // The rows are message group views over the real cards. They read the screen's token from its environment
    // each time they send it (to the agent only), so a refreshed token reaches rows already on screen.
    ChannelView* screen = nullptr;
    for (QWidget* w = parent; w && !screen; w = w->parentWidget())
      screen = qobject_cast<ChannelView *>(w);
    auto context = transcriptGroupContext(*app, model, shared->rowWork, screen ? screen->tabActions() : std::nullopt);
    context->cards.rowSizes = &shared->heights;
    context->tools.rowSizes = &shared->heights;
    context->lines.rowSizes = &shared->heights;
    // The footer: the first message on its way, the messages sent meanwhile, the streamed reply and the queued
    // messages around the agent status.
    const TranscriptCardHost footerHost = context->cardHost();
    auto* preview = new StreamingPreviewRow(footerHost);
    auto* queue = new QueuedGhostsRow(queuedGhostActions(model), footerHost);
    const std::shared_ptr<const ChannelComposerSession> composer(model, &model->composer());
    auto* pending = new PendingFirstMessageRow(composer);
    auto* sends = new PendingSendsRow({composer, std::shared_ptr<const ChannelDeliveryState>(model, &model->delivery())});
    VirtualTranscriptServices listServices{&app->scheduler(), &shared->heights, shared->jumpLog.get()};
    listServices.monitors = app->shell.eventMonitors;
    listServices.counters = app->diagnostics.reevalCounters;
    if (ChatOpenTimer *timer = app->diagnostics.chatOpenTimer) {
      listServices.openShown = [timer](const std::optional<std::string>& id) { timer->noteShown(id, "transcript"); };
    }
    // The tool-detail sheet is built with the rows' own tools environment (the list keeps the context alive).
    std::shared_ptr<const ToolCallEnvironment> tools(context, &context->tools);
    auto* list = new VirtualMessageList(model, std::move(listServices), shared->keys.get(), std::move(tools),
                                        messageGroupRowContent(context), parent, {pending, sends, preview, queue});
    context->tools.sheets = &list->sheets();
    bindFooterRows(model, preview, queue);
    // The screen's table of contents (and reply quotes) ask through the screen; the list takes and clears it.
    if (screen) {
      QObject::connect(screen, &ChannelView::tocSelectionChanged, list, [screen, list] {
        const auto entry = screen->tocSelection();
        if (!entry) return;
        screen->clearTocSelection();
        list->showTocEntry(entry->targetID);
      });
    }
    return list;
  };
}

}  // namespace orvek

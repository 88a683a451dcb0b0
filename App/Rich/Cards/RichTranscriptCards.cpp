#include "App/Rich/Cards/RichTranscriptCards.h"

#include <QtCore/QPointer>

#include <memory>

#include "App/Rich/Cards/McpAppCard.h"
#include "App/Rich/Cards/McpAppContextNotes.h"
#include "App/Rich/Cards/OutputIframeCard.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Rich/Views/ViewerTabModel.h"
#include "App/Transcript/TranscriptCardHost.h"
#include "Platform/TaskScope.h"

namespace orvek {

namespace {

// Drops the cached sizes of the rows `card` is shown in, once the card exists.
std::function<void()> invalidator(const TranscriptCardHost& host, const std::shared_ptr<QPointer<QWidget>>& card) {
  return [host, card] {
    if (*card) host.invalidateRowSize(card->data());
  };
}

}  // namespace

std::function<bool(const std::string& html, const std::string& title)> viewerTabOpener(TabActions actions) {
  // The document is stored before the tab opens; a store still running when the transcript goes is cancelled.
  auto tasks = std::make_shared<platform::TaskScope>();
  return [actions = std::move(actions), tasks](const std::string& html, const std::string& title) {
    if (!actions.handlers().openViewer) return false;
    // The click's place is read now: the event is over by the time the document is stored.
    const auto event = TabActions::currentMouseEvent();
    tasks->start([actions, event, html, title]() -> QCoro::Task<> {
      const std::string key = co_await ViewerFiles::storeHTML(html);
      const auto handlers = actions.handlers();
      if (!handlers.openViewer) co_return;
      const ViewedContent content = ViewedContent::html(key);
      auto open = [&] { handlers.openViewer(content, title); };
      const bool placed = handlers.openPlace && handlers.openPlace() != OpenPlace::current;
      if (!placed && event && (event->alt || event->ctrl) && handlers.opening) {
        handlers.opening(TabActions::placeFromEvent(event), open);
      } else {
        open();
      }
    });
    return true;
  };
}

void installRichCards(MessageGroupContext& context, RichCardServices services) {
  const MessageGroupContext* c = &context;
  if (services.sessions) {
    McpAppSessions* sessions = services.sessions;
    context.kinds[ChannelMessageGroupKind::Case::mcpApp] = [c, sessions](const GroupKindInputs& in) -> QWidget* {
      const MessageSnapshot& message = in.first;
      const TranscriptCardHost host = c->cardHost();
      auto holder = std::make_shared<QPointer<QWidget>>();
      McpAppCardHost cardHost;
      cardHost.sessions = sessions;
      cardHost.drevanURL = host.drevanURL;
      cardHost.api = host.api;
      cardHost.invalidateRowSize = invalidator(host, holder);
      auto* card = new McpAppCard(message, std::move(cardHost));
      *holder = card;
      return card;
    };
  }
  context.kinds.mcpContextNotes = [c](const std::vector<MessageSnapshot>& messages) -> QWidget* {
    const TranscriptCardHost host = c->cardHost();
    auto holder = std::make_shared<QPointer<QWidget>>();
    QWidget* view = McpAppContextNotes::make(messages, invalidator(host, holder));
    *holder = view;
    return view;
  };
  if (services.pages) {
    std::function<bool(const std::string&, const std::string&)> opener;
    if (services.tabActions) opener = viewerTabOpener(*services.tabActions);
    context.cards.htmlOutput = [services, opener](const OutputIframeData& data, const TranscriptCardHost& host,
                                          QWidget* parent) -> QWidget* {
      auto holder = std::make_shared<QPointer<QWidget>>();
      OutputIframeCardHost cardHost;
      cardHost.drevanURL = host.drevanURL;
      cardHost.authToken = host.authToken;
      cardHost.session = services.urlSession;
      cardHost.cache = services.pages;
      cardHost.invalidateRowSize = invalidator(host, holder);
      if (services.tabActions) cardHost.openInNewTab = opener;
      cardHost.openLink = services.openLink;
      auto* card = new OutputIframeCard(data, std::move(cardHost), parent);
      *holder = card;
      return card;
    };
  }
}

}  // namespace orvek

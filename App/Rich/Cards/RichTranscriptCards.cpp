#include "App/Rich/Cards/RichTranscriptCards.h"

#include <QtCore/QPointer>

#include <memory>

#include "App/Rich/Cards/McpAppCard.h"
#include "App/Rich/Cards/McpAppContextNotes.h"
#include "App/Rich/Cards/OutputIframeCard.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/TranscriptCardHost.h"

namespace orvek {

namespace {

// Drops the cached sizes of the rows `card` is shown in, once the card exists.
std::function<void()> invalidator(const TranscriptCardHost& host, const std::shared_ptr<QPointer<QWidget>>& card) {
  return [host, card] {
    if (*card) host.invalidateRowSize(card->data());
  };
}

}  // namespace

void installRichCards(MessageGroupContext& context, RichCardServices services) {
  const MessageGroupContext* c = &context;
  if (services.sessions) {
    McpAppSessions* sessions = services.sessions;
    context.kinds.mcpApp = [c, sessions](const MessageSnapshot& message) -> QWidget* {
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
    context.cards.htmlOutput = [services](const OutputIframeData& data, const TranscriptCardHost& host,
                                          QWidget* parent) -> QWidget* {
      auto holder = std::make_shared<QPointer<QWidget>>();
      OutputIframeCardHost cardHost;
      cardHost.drevanURL = host.drevanURL;
      cardHost.authToken = host.authToken;
      cardHost.session = nullptr;
      cardHost.cache = services.pages;
      cardHost.invalidateRowSize = invalidator(host, holder);
      cardHost.openInNewTab = services.openInNewTab;
      cardHost.openLink = services.openLink;
      auto* card = new OutputIframeCard(data, std::move(cardHost), parent);
      *holder = card;
      return card;
    };
  }
}

}  // namespace orvek

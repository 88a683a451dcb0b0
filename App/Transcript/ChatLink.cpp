/*
 * Sorts links by scheme and host, and turns that into menu entries and their effects. actions()
 * builds its list on opensInApp and isWebLink; makeChatLinkMenu makes an item for each action it
 * shows, and a triggered item runs performChatLinkAction. Opening goes through the callbacks in
 * the context, except for the browser action, which goes straight to the platform.
 */
#include "App/Transcript/ChatLink.h"

#include <QtWidgets/QMenu>

#include "App/Look/Icons.h"
#include "App/Markdown/CommitLinks.h"
#include "App/Networking/Clipboard.h"
#include "AppCore/IntegrationApprovalPush.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace ChatLink {

ActionInfo info(Action action) {
  switch (action) {
    case Action::openInNewTab: return {"Open Link in New Tab", "plus.square.on.square", "link-open-new-tab"};
    case Action::openInSplit: return {"Open Link in Split View", "rectangle.split.2x1", "link-open-split"};
    case Action::open: return {"Open Link", "arrow.up.forward.square", "link-open"};
    case Action::openInBrowser: return {"Open Link in Browser", "safari", "link-open-browser"};
    case Action::copy: return {"Copy Link", "link", "link-copy"};
    case Action::share: return {"Share", "square.and.arrow.up", "link-share"};
  }
  // Reached only for a value outside the enum; all three texts are then empty.
  return {};
}

bool isWebLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool opensInApp(const QUrl& url, const std::optional<std::string>& webHost,
                const std::function<bool(const QUrl&)>& isConversationLink) {
  const QString scheme = url.scheme().toLower();
  // A relative link has no scheme and no host to compare, so it counts as in-app.
  if (scheme.isEmpty()) return true;
  if (scheme == QLatin1String("sandbox") || scheme == QString::fromUtf8(kCommitLinkScheme.data(),
                                                                         static_cast<int>(kCommitLinkScheme.size()))) {
    return true;
  }
  // Past this point only http and https remain, so a mailto link is never in-app.
  if (!isWebLink(url)) return false;
  if (isConversationLink && isConversationLink(url)) return true;
  if (IntegrationApprovalPush::tokenFromLink(url.toString().toStdString())) return true;
  if (webHost && !webHost->empty()) {
    // Compares the host alone, ignoring case; the port plays no part.
    return url.host().toLower() == QString::fromStdString(*webHost).toLower();
  }
  return false;
}

// A relative link gives new tab, split and copy; a mailto link gives open and copy; a web link to
// another host gives browser, copy and share. An in-app web link gets both opening actions as well
// as the browser.
std::vector<Action> actions(const QUrl& url, const std::optional<std::string>& webHost,
                            const std::function<bool(const QUrl&)>& isConversationLink) {
  std::vector<Action> out;
  const bool web = isWebLink(url);
  if (opensInApp(url, webHost, isConversationLink)) {
    out = {Action::openInNewTab, Action::openInSplit};
  } else if (!web) {
    out = {Action::open};
  }
  if (web) out.push_back(Action::openInBrowser);
  out.push_back(Action::copy);
  if (web) out.push_back(Action::share);
  return out;
}

bool mayLeaveApp(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return isWebLink(url) || scheme == QLatin1String("mailto");
}

}  // namespace ChatLink

void performChatLinkAction(ChatLink::Action action, const QUrl& url, const ChatLinkContext& context) {
  platform::assertMainThread();
  // Captures url and context by reference, so the opening callback must run it before returning
  // and must not store it.
  const auto open = [&] {
    if (context.openURL) context.openURL(url);
  };
  switch (action) {
    case ChatLink::Action::openInNewTab:
    case ChatLink::Action::openInSplit:
      if (context.opening) {
        context.opening(action == ChatLink::Action::openInNewTab ? ChatLink::Place::newTab : ChatLink::Place::split,
                        open);
      } else {
        // With no tab actions the link still opens, just without a chosen place.
        open();
      }
      return;
    case ChatLink::Action::open:
      // Checked here as well as in the menu, since this function can be called without one.
      if (ChatLink::mayLeaveApp(url)) open();
      return;
    case ChatLink::Action::openInBrowser:
      if (ChatLink::isWebLink(url)) platform::openOrExplain(url, "the link in the browser");
      return;
    case ChatLink::Action::copy:
      // Copies the percent-encoded form, so a space in the path becomes %20 and the link stays in
      // one piece when pasted.
      copyToClipboard(url.toString(QUrl::FullyEncoded).toStdString());
      return;
    case ChatLink::Action::share:
      return;
  }
}

QMenu* makeChatLinkMenu(const QUrl& url, const ChatLinkContext& context, QWidget* parent) {
  platform::assertMainThread();
  const auto list = ChatLink::actions(url, context.webHost, context.isConversationLink);
  auto* menu = new QMenu(parent);
  menu->setObjectName("link-menu");
  for (const ChatLink::Action action : list) {
    // The desktop has no share service to hand a link to.
    if (action == ChatLink::Action::share) continue;
    // Sets copying apart from the opening actions, and avoids a separator at the top of the menu.
    if (action == ChatLink::Action::copy && !menu->actions().isEmpty()) menu->addSeparator();
    const auto info = ChatLink::info(action);
    // The views carry their own length, so it is passed along instead of relying on a terminating
    // null.
    QAction* item = menu->addAction(Icons::icon(info.symbol),
                                    QString::fromUtf8(info.title.data(), static_cast<int>(info.title.size())));
    item->setObjectName(QString::fromUtf8(info.identifier.data(), static_cast<int>(info.identifier.size())));
    if (action == ChatLink::Action::open) item->setEnabled(ChatLink::mayLeaveApp(url));
    // Captured by value because the click comes after this function has returned. With the menu as
    // context object, the connection ends when the menu is deleted.
    QObject::connect(item, &QAction::triggered, menu,
                     [action, url, context] { performChatLinkAction(action, url, context); });
  }
  return menu;
}

}  // namespace orvek

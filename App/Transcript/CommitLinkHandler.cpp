#include "App/Transcript/CommitLinkHandler.h"

#include "App/Markdown/CommitLinks.h"
#include "Platform/MainQueue.h"

namespace orvek {

std::optional<std::string> commitHash(const QUrl& url) {
  if (url.scheme() != QLatin1String("orvek-commit")) return std::nullopt;
  return commitHash(std::string_view(url.toString(QUrl::FullyEncoded).toStdString()));
}

void CommitLinkHandler::open(const QUrl& url) const {
  platform::assertMainThread();
  if (active()) {
    if (const auto hash = commitHash(url)) {
      showDiff->run(GitInfoDiffRequest{*hash, std::nullopt});
      return;
    }
  }
  if (inheritedOpenURL) inheritedOpenURL(url);
}

std::function<void(const QUrl&)> CommitLinkHandler::openURLAction() const {
  if (!active()) return inheritedOpenURL;
  return [handler = *this](const QUrl& url) { handler.open(url); };
}

}  // namespace orvek

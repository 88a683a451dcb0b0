/*
 * Sends a link that yields a commit hash to showDiff while the handler is active, and any other to
 * inheritedOpenURL if set.
 */
#include "App/Transcript/CommitLinkHandler.h"

#include "App/Markdown/CommitLinks.h"
#include "Platform/MainQueue.h"

namespace orvek {

std::optional<std::string> commitHash(const QString& link) {
  // Needs a named string, because the view points into its storage.
  const std::string text = link.toStdString();
  return commitHash(std::string_view(text));
}

void CommitLinkHandler::open(const QString& link) const {
  platform::assertMainThread();
  if (active()) {
    if (const auto hash = commitHash(link)) {
      showDiff->run(GitInfoDiffRequest{*hash, std::nullopt});
      return;
    }
  }
  if (inheritedOpenURL) inheritedOpenURL(QUrl(link));
}

}  // namespace orvek

#pragma once

// Opens commit links ("orvek-commit:<hash>") in the diff viewer instead of handing them on.
//
//   CommitLinkHandler handler{textContainsCommitHash(text), env.showDiffViewer, inheritedOpen};
//   connect(view, &FormattedTextView::linkActivated, [handler](const QString& u) { handler.open(QUrl(u)); });
//
// Without the show-diff action, or when disabled, every link goes to the inherited open-URL action unchanged.

#include <QtCore/QUrl>

#include <functional>
#include <optional>
#include <string>

#include "App/Conversation/ChannelEnvironment.h"

namespace orvek {

// The hash of a commit link, or none (the scheme is compared as written).
std::optional<std::string> commitHash(const QUrl& url);

struct CommitLinkHandler {
  bool enabled = false;
  std::optional<EnvironmentAction<GitInfoDiffRequest>> showDiff;
  std::function<void(const QUrl&)> inheritedOpenURL;

  // Whether the handler replaces the open-URL action at all.
  bool active() const { return enabled && showDiff.has_value(); }
  // The open-URL action below the handler. Main thread.
  void open(const QUrl& url) const;
  // As a plain function, for passing down as the open-URL action.
  std::function<void(const QUrl&)> openURLAction() const;
};

}  // namespace orvek

#pragma once

// Opens commit links ("orvek-commit:<hash>") in the diff viewer instead of handing them on.
//
//   CommitLinkHandler handler{textContainsCommitHash(text), env.showDiffViewer, inheritedOpen};
//   connect(view, &FormattedTextView::linkActivated, [handler](const QString& link) { handler.open(link); });
//
// Without the show-diff action, or when disabled, every link goes to the inherited open-URL action unchanged.

#include <QtCore/QUrl>

#include <functional>
#include <optional>
#include <string>

#include "App/Conversation/ChannelEnvironment.h"

namespace orvek {

// The hash of a commit link as written, or none (the scheme is compared as written: QUrl would lower-case it).
std::optional<std::string> commitHash(const QString& link);

struct CommitLinkHandler {
  bool enabled = false;
  std::optional<EnvironmentAction<GitInfoDiffRequest>> showDiff;
  std::function<void(const QUrl&)> inheritedOpenURL;

  // Whether the handler replaces the open-URL action at all.
  bool active() const { return enabled && showDiff.has_value(); }
  // The open-URL action below the handler, for a link as written. Main thread.
  void open(const QString& link) const;
};

}  // namespace orvek

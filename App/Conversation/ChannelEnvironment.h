#pragma once

// The values the conversation screen hands down to the views inside its transcript (rows, cards, formatted text,
// sheets): the agent's address and client, the account's app token, and the screen-level actions a row may offer
// (fork at a message, jump to a message, open a linked conversation, show a commit's diff) with the commit-file
// lookup of the git cards. A view offers an action only while its value is present.
//
//   auto env = makeChannelEnvironment(model, hooks);                 // the screen, on its transcript area
//   attachChannelEnvironment(transcriptArea, env);
//   if (const auto* env = findChannelEnvironment(rowWidget); env && env->forkConversation) env->forkConversation->run(id);
//
// Actions compare by their ids, which stay the same for as long as the behaviour does (the model object, the jump
// target, a fixed name), so an environment rebuilt for the same screen counts as unchanged for the views below.
// The app token travels only with requests to the agent's own origin (agentAccess).

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/EnvironmentAction.h"
#include "App/Networking/RemoteImage.h"
#include "AppCore/Git/GitWire.h"
#include "Platform/Instant.h"

class QObject;

namespace orvek {

class APIClient;
class ChannelViewModel;

// A request to show one commit's changes; without a directory the screen picks the conversation's.
struct GitInfoDiffRequest {
  std::string commit;
  std::optional<std::string> cwd;
  friend bool operator==(const GitInfoDiffRequest&, const GitInfoDiffRequest&) = default;
};

// The git cards' way to the files of a commit, through the conversation model (held weakly: after the model went
// away every function answers none).
struct GitCommitFilesLookup {
  ActionId id;
  std::function<std::optional<std::string>()> homeDir;
  std::function<std::optional<std::vector<GitFileInfo>>(const std::optional<std::string>& cwd,
                                                         const std::string& commit)>
      known;
  std::function<QCoro::Task<std::optional<std::vector<GitFileInfo>>>(std::optional<std::string> cwd,
                                                                     std::string commit)>
      load;
  friend bool operator==(const GitCommitFilesLookup& a, const GitCommitFilesLookup& b) { return a.id == b.id; }
};

struct ChannelEnvironment {
  std::optional<std::string> drevanURL;
  std::optional<std::string> authToken;
  std::shared_ptr<APIClient> apiClient;
  std::map<std::string, platform::Instant> messageUserTypingStarts;
  std::optional<EnvironmentAction<std::string>> forkConversation;
  std::optional<EnvironmentAction<std::string>> jumpToTranscriptMessage;
  std::optional<EnvironmentAction<std::string>> openLinkedConversation;
  std::optional<EnvironmentAction<std::string>> runShellCommand;
  std::optional<EnvironmentAction<GitInfoDiffRequest>> showDiffViewer;
  std::optional<GitCommitFilesLookup> gitCommitFilesLookup;
  // The app runs in fixture mode: links that would leave the app for another application (Slack) stay inside.
  bool fixtureMode = false;
  // The host's handler of links clicked in the transcript (web and mail links, the agent's conversation links);
  // none: web and mail links go to the desktop.
  std::optional<EnvironmentAction<std::string>> openURL;

  // The token with the one origin it may go to (the agent's), for a view that loads from the agent; none without a
  // token or an agent address.
  std::optional<RemoteImageAccess> agentAccess() const;
};

// What the screen contributes beyond its model.
struct ChannelEnvironmentHooks {
  std::optional<std::string> authToken;
  // The jump target's identity (the screen's table-of-contents navigation) and the jump itself.
  const void* tocNavigation = nullptr;
  std::function<void(const std::string& messageID)> jump;
  // The host's way to open another conversation; none: the model switches to it.
  std::optional<EnvironmentAction<std::string>> hostOpenLinkedConversation;
  std::optional<EnvironmentAction<std::string>> runShellCommand;
  std::optional<EnvironmentAction<std::string>> openURL;
  std::function<void(const GitInfoDiffRequest&)> showDiffViewer;
  // Starts a main-thread task that nobody waits for (the fork).
  std::function<void(std::function<QCoro::Task<void>()>)> startTask;
  bool fixtureMode = false;
};

// The environment of a screen's transcript, built from its model and hooks.
ChannelEnvironment makeChannelEnvironment(const std::shared_ptr<ChannelViewModel>& model, ChannelEnvironmentHooks hooks);

inline constexpr const char* kShowDiffViewerActionID = "ChannelView.showDiffViewerForCommit";

// Attaches (or replaces) the environment of `root`'s subtree.
void attachChannelEnvironment(QObject* root, ChannelEnvironment environment);
// The environment of the nearest object at or above `object` that carries one; none outside a conversation screen.
const ChannelEnvironment* findChannelEnvironment(const QObject* object);

}  // namespace orvek

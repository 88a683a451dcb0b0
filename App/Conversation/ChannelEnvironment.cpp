/*
 * Builds the environment of a conversation screen and hangs it in the QObject tree.
 * makeChannelEnvironment copies plain values from the model and wraps its operations in actions
 * that hold the model weakly. attachChannelEnvironment stores the result in a hidden child of the
 * root, and findChannelEnvironment climbs the parents from a view until it meets such a child.
 */
#include "App/Conversation/ChannelEnvironment.h"

#include <QtCore/QObject>
#include <QtCore/QUrl>

#include "App/Conversation/ChannelViewModel.h"

namespace orvek {

namespace {

// The child object that carries a subtree's environment.
class ChannelEnvironmentHolder : public QObject {
 public:
  // The parent owns the holder, so the environment goes away with the object it was attached to.
  ChannelEnvironmentHolder(ChannelEnvironment environment, QObject* parent)
      : QObject(parent), environment(std::move(environment)) {
    setObjectName(QStringLiteral("channel-environment"));
  }
  ChannelEnvironment environment;
};

ChannelEnvironmentHolder* holderOf(const QObject* object) {
  for (QObject* child : object->children()) {
    // The class has no Q_OBJECT macro, so qobject_cast could not tell it from other children;
    // dynamic_cast can. Only direct children are looked at, which keeps an environment nested
    // deeper from being taken for this object's own.
    if (auto* holder = dynamic_cast<ChannelEnvironmentHolder*>(child)) return holder;
  }
  return nullptr;
}

}  // namespace

std::optional<RemoteImageAccess> ChannelEnvironment::agentAccess() const {
  if (!authToken || authToken->empty() || !drevanURL) return std::nullopt;
  const QUrl origin(QString::fromStdString(*drevanURL));
  // QUrl accepts a bare word such as "dev" as a valid relative path with no host. That names no
  // origin a token could be tied to, so it gives no access.
  if (!origin.isValid() || origin.host().isEmpty()) return std::nullopt;
  return RemoteImageAccess{*authToken, {origin}};
}

ChannelEnvironment makeChannelEnvironment(const std::shared_ptr<ChannelViewModel>& model,
                                          ChannelEnvironmentHooks hooks) {
  ChannelEnvironment env;
  const ChannelViewModel* identity = model.get();
  env.drevanURL = model->drevanURL.get();
  env.authToken = std::move(hooks.authToken);
  env.fixtureMode = hooks.fixtureMode;
  env.apiClient = model->api;
  env.messageUserTypingStarts = model->transcript().messageUserTypingStarts.get();

  // The actions are copied into the views' environment and may outlive the screen's model. A
  // strong pointer in them would keep the model alive for as long as a holder exists.
  std::weak_ptr<ChannelViewModel> weak = model;
  env.forkConversation = EnvironmentAction<std::string>{
      ActionId(identity), [weak, start = hooks.startTask](std::string messageID) {
        auto strong = weak.lock();
        if (!strong || !start) return;
        start([strong, messageID]() -> QCoro::Task<void> { (void)co_await strong->forkConversation(messageID); });
      }};
  if (hooks.jump) {
    env.jumpToTranscriptMessage =
        EnvironmentAction<std::string>{ActionId(hooks.tocNavigation), [jump = hooks.jump](std::string messageID) {
                                         jump(messageID);
                                       }};
  }
  // Unlike the jump and the diff viewer, this action is set either way: without a host handler it
  // falls back to the model, under the model's identity.
  if (hooks.hostOpenLinkedConversation) {
    env.openLinkedConversation = std::move(hooks.hostOpenLinkedConversation);
  } else {
    env.openLinkedConversation = EnvironmentAction<std::string>{ActionId(identity), [weak](std::string id) {
                                                                  if (auto strong = weak.lock()) {
                                                                    strong->selectConversation(id, false);
                                                                  }
                                                                }};
  }
  env.runShellCommand = std::move(hooks.runShellCommand);
  env.openURL = std::move(hooks.openURL);
  if (hooks.showDiffViewer) {
    // Function objects cannot be compared, so a fixed name serves as the id; a rebuild with
    // another hook function still gives an equal action.
    env.showDiffViewer = EnvironmentAction<GitInfoDiffRequest>{
        ActionId(std::string(kShowDiffViewerActionID)),
        [show = hooks.showDiffViewer](GitInfoDiffRequest request) { show(request); }};
  }
  GitCommitFilesLookup lookup{ActionId(identity), {}, {}, {}};
  lookup.homeDir = [weak]() -> std::optional<std::string> {
    auto strong = weak.lock();
    return strong ? strong->settings().hostHomeDir.peek() : std::nullopt;
  };
  lookup.known = [weak](const std::optional<std::string>& cwd,
                        const std::string& commit) -> std::optional<std::vector<GitFileInfo>> {
    auto strong = weak.lock();
    return strong ? strong->cachedCommitFiles(cwd, commit) : std::nullopt;
  };
  lookup.load = [weak](std::optional<std::string> cwd,
                       std::string commit) -> QCoro::Task<std::optional<std::vector<GitFileInfo>>> {
    // The strong pointer lives in the coroutine's frame and keeps the model alive until the load
    // it awaits has ended.
    auto strong = weak.lock();
    if (!strong) co_return std::nullopt;
    co_return co_await strong->loadCommitFiles(std::move(cwd), std::move(commit));
  };
  env.gitCommitFilesLookup = std::move(lookup);
  return env;
}

void attachChannelEnvironment(QObject* root, ChannelEnvironment environment) {
  // Replacing the value in place keeps one holder per root, and a pointer handed out earlier by
  // findChannelEnvironment then reads the new values.
  if (auto* holder = holderOf(root)) {
    holder->environment = std::move(environment);
    return;
  }
  new ChannelEnvironmentHolder(std::move(environment), root);
}

const ChannelEnvironment* findChannelEnvironment(const QObject* object) {
  // The search starts at the object itself, so an environment attached to an inner widget hides
  // the one further up. The returned pointer is valid only while its holder lives.
  for (const QObject* at = object; at; at = at->parent()) {
    if (const auto* holder = holderOf(at)) return &holder->environment;
  }
  return nullptr;
}

}  // namespace orvek

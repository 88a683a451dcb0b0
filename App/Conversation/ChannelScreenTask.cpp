#include "App/Conversation/ChannelScreenTask.h"

#include "App/Conversation/ChannelViewModel.h"
#include "App/SignIn/SessionServices.h"
#include "AppCore/ConversationRefreshPolicies.h"

namespace orvek {

ChannelScreenTaskSteps channelScreenTaskSteps(std::shared_ptr<ChannelViewModel> model,
                                              std::shared_ptr<VMStreamManager> streams,
                                              platform::CancellationToken token) {
  ChannelScreenTaskSteps steps;
  const auto url = model->drevanURL.peek();
  if (url && !url->empty() && streams) {
    steps.connectStream = [streams, vm = model->selection().vmName, url = *url] { streams->connect(vm, url); };
  }
  steps.refreshConversation = [model] {
    return model->refreshConversation(ConversationRefreshReason::chatBecameVisible, false);
  };
  steps.shouldRefreshHostInfo = [model] { return model->shouldRefreshHostInfo(model->appContext.scheduler().now()); };
  steps.refreshThinkingLevelSupport = [model] { return model->refreshThinkingLevelSupport(); };
  steps.loadHostHomeDir = [model] { return model->loadHostHomeDir(); };
  steps.awaitHostHomeDir = [model](bool waiting) { model->awaitHostHomeDir(waiting); };
  steps.loadProfiles = [model] { return model->loadProfiles(); };
  steps.loadModels = [model, token] { return model->loadModels(token); };
  steps.token = token;
  return steps;
}

QCoro::Task<void> runChannelScreenTask(ChannelScreenTaskSteps steps) {
  if (steps.connectStream) steps.connectStream();
  // The conversation's refresh comes first and the composer shows meanwhile: a folder under a home directory not
  // known yet waits from here for the look-up, not only once it starts, so it is never drawn unshortened first.
  if (steps.awaitHostHomeDir) steps.awaitHostHomeDir(true);
  co_await steps.refreshConversation();
  if (steps.token.isCancelled() || !steps.shouldRefreshHostInfo()) {
    if (steps.awaitHostHomeDir) steps.awaitHostHomeDir(false);
    co_return;
  }
  // The three loads run together; the model list follows once all of them are done.
  auto levels = steps.refreshThinkingLevelSupport();
  auto home = steps.loadHostHomeDir();
  auto profiles = steps.loadProfiles();
  co_await std::move(levels);
  co_await std::move(home);
  co_await std::move(profiles);
  if (steps.token.isCancelled()) co_return;
  co_await steps.loadModels();
}

}  // namespace orvek

#pragma once

// The work the conversation screen starts when it appears: connect the VM's event stream (when the model knows its
// agent and a stream manager exists), refresh the conversation, and, when the host information is due, load the
// thinking-level support, the home directory and the profiles together, then the model list.
//
//   co_await runChannelScreenTask(channelScreenTaskSteps(model, streamManager));

#include <QCoroTask>

#include "Platform/Cancellation.h"

#include <functional>
#include <memory>

namespace orvek {

class ChannelViewModel;
class VMStreamManager;

struct ChannelScreenTaskSteps {
  // None: the stream is not connected (no agent URL, or no stream manager).
  std::function<void()> connectStream;
  std::function<QCoro::Task<void>()> refreshConversation;
  std::function<bool()> shouldRefreshHostInfo;
  std::function<QCoro::Task<void>()> refreshThinkingLevelSupport;
  std::function<QCoro::Task<void>()> loadHostHomeDir;
  // Whether the home directory's look-up is still to come (true as the task starts, false when it ends without
  // one); none: nothing waits for it.
  std::function<void(bool)> awaitHostHomeDir;
  std::function<QCoro::Task<void>()> loadProfiles;
  std::function<QCoro::Task<void>()> loadModels;
  // The screen's: once cancelled (the screen closed), the task takes no further step.
  platform::CancellationToken token;
};

// The steps of a model (held strongly while the task runs) and the account's stream manager (may be null). The
// model list's waits between its retries end with `token` (the screen's): a closed screen asks for nothing more.
ChannelScreenTaskSteps channelScreenTaskSteps(std::shared_ptr<ChannelViewModel> model,
                                              std::shared_ptr<VMStreamManager> streams,
                                              platform::CancellationToken token = {});

QCoro::Task<void> runChannelScreenTask(ChannelScreenTaskSteps steps);

}  // namespace orvek

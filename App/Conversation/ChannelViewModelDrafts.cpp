// Saving the composer text as a server-side draft conversation.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"

#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/APIError.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "App/Conversation/ConversationLog.h"

namespace orvek {

// Composer text goes into a draft that already exists, or a new draft is created when there is
// none and the text is not blank. saveDraftText picks the route and keeps the running creation in
// composer_.draftCreateTask, so a second save arriving meanwhile waits for that id instead of
// creating another draft. createServerDraft makes the request and reports a failure as nullopt,
// which the save that started it turns into an error.
QCoro::Task<std::optional<std::string>> ChannelViewModel::createServerDraft(std::string agentURL, std::string text,
                                                                           std::optional<std::string> model,
                                                                           std::optional<std::string> cwd,
                                                                           platform::CancellationToken token) {
  auto client = syncEngine->client();
  try {
    auto conversation = co_await client->createDraft(std::move(agentURL), selection_.vmName, std::move(text), std::move(model),
                                                     std::move(cwd), std::nullopt, token);
    co_return conversation.id();
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "createServerDraft");
    co_return std::nullopt;
  }
}

QCoro::Task<void> ChannelViewModel::saveDraftText(std::string text) {
  auto keepAlive = shared_from_this();
  auto agentURL = drevanURL.peek();
  if (!agentURL) co_return;
  // Remembered before the first suspension, so a save that resumes after the composer has moved to
  // another session can tell and leave that session's state alone.
  const QUuid session = composer_.composerSessionID.peek();
  auto client = syncEngine->client();
  // The first test matters: with no draft and no conversation open, two empty optionals would
  // compare equal and be dereferenced.
  if (composer_.openDraftID.peek() && composer_.openDraftID.peek() == selection_.conversationID().peek()) {
    platform::CancellationToken token;
    co_await client->saveDraft(*agentURL, *composer_.openDraftID.peek(), selection_.vmName, std::move(text), token);
    co_return;
  }
  if (selection_.conversationID().peek()) co_return;
  const bool blank = platform::trimmed(text).empty();
  // Blank text is still sent to an existing draft, so clearing the composer clears the draft too;
  // only creating a new one is refused for blank text.
  if (auto lazy = composer_.lazyDraftID.peek()) {
    platform::CancellationToken token;
    co_await client->saveDraft(*agentURL, *lazy, selection_.vmName, std::move(text), token);
    co_return;
  }
  if (blank) co_return;
  if (auto running = composer_.draftCreateTask.peek(); running.isValid() && !running.isFinished()) {
    std::optional<std::string> id;
    try {
      id = co_await running;
    } catch (const platform::CancellationError&) {
      id.reset();  // the creation was called off: there is no draft to save into
    } catch (...) {
      platform::logCaughtFailure(conversationLog(), "saveDraftText");
      id.reset();
    }
    // The wait may have outlived its situation: the text is dropped if the session changed, a
    // conversation was opened or a first message is pending.
    if (!id || composer_.composerSessionID.peek() != session || selection_.conversationID().peek() || composer_.pendingFirstMessage.peek()) co_return;
    platform::CancellationToken token;
    co_await client->saveDraft(*agentURL, *id, selection_.vmName, std::move(text), token);
    co_return;
  }
  auto model = settings_.selectedModel.peek();
  auto cwd = settings_.selectedCwd.peek();
  // createServerDraft touches the model only before its request.
  auto task = tasks_.start([this, agentURL = *agentURL, text, model, cwd](
                               platform::CancellationToken token) -> QCoro::Task<std::optional<std::string>> {
    co_return co_await createServerDraft(agentURL, text, model, cwd, token);
  });
  // Published before the await, since a save that comes in during the request looks here to find
  // the creation.
  composer_.draftCreateTask.set(task);
  std::optional<std::string> id;
  try {
    id = co_await task;
  } catch (const platform::CancellationError&) {
    id.reset();
  }
  if (composer_.composerSessionID.peek() != session) co_return;
  // Cleared before the failure is thrown, so the next save can start a new creation.
  composer_.draftCreateTask.set(DraftCreateTask());
  if (!id) throw DrevanKit::APIError::serverMessage("draft create failed");
  if (!selection_.conversationID().peek()) composer_.lazyDraftID.set(std::move(id));
}

}  // namespace orvek

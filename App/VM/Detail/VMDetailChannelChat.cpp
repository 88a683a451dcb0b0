/*
 * Answers the VM screen's questions and requests by passing them to one shared conversation model,
 * with no state of its own. Plain reads peek at the model's current values, and requests either
 * set one of its values or call it. The coroutines hold the model themselves while they wait.
 */
#include "App/VM/Detail/VMDetailChannelChat.h"

#include "App/Conversation/ChannelViewModel.h"

namespace orvek {

std::optional<std::string> VMDetailChannelChat::conversationID() const { return model_->selection().conversationID().peek(); }

std::optional<std::string> VMDetailChannelChat::drevanURL() const { return model_->drevanURL.peek(); }

void VMDetailChannelChat::setDrevanURL(const std::optional<std::string>& url) {
  if (model_->drevanURL.peek() != url) model_->drevanURL.set(url);
}

std::optional<std::string> VMDetailChannelChat::workingDirectory() const {
  // The folder in use wins; the selected one only fills in when there is none.
  if (auto active = model_->settings().activeCwd.peek()) return active;
  return model_->settings().selectedCwd.peek();
}

void VMDetailChannelChat::newConversation(const std::optional<std::string>& draftScope) {
  // The feed hands the screen a conversation model that starts on a fresh conversation; the salt names its draft.
  if (draftScope && !model_->selection().conversationID().peek() && model_->composer().newChatDraftScope.peek() != draftScope) {
    model_->composer().newChatDraftScope.set(draftScope);
  }
}

void VMDetailChannelChat::selectConversation(const std::string& id) { model_->selectConversation(id, false); }

void VMDetailChannelChat::requestComposerFocus() {
  // Counting up gives a new value for each request, so asking twice in a row is still seen as two
  // requests.
  model_->composer().focusComposerRequest.set(model_->composer().focusComposerRequest.peek() + 1);
}

void VMDetailChannelChat::markReadIfActive(bool changed) { model_->markReadIfActive(changed); }

QCoro::Task<void> VMDetailChannelChat::refreshConversation(ConversationRefreshReason cause, bool force) {
  // The local copy lives in the coroutine's frame and keeps the model alive across the wait, even
  // if this object is destroyed meanwhile. The other coroutines here do the same.
  auto model = model_;
  co_await model->refreshConversation(cause, force);
}

QCoro::Task<void> VMDetailChannelChat::reloadHostInfo() {
  auto model = model_;
  // Marked before the first wait, so the model already expects the home folder while the
  // thinking-level support is being fetched. The loads then run one after another, each starting
  // when the previous one is done.
  model->awaitHostHomeDir(true);
  co_await model->refreshThinkingLevelSupport();
  co_await model->loadHostHomeDir();
  co_await model->loadProfiles();
  co_await model->loadModels();
}

QCoro::Task<void> VMDetailChannelChat::sendMessage(std::string text) {
  auto model = model_;
  co_await model->sendMessage(std::move(text), false);
}

std::optional<std::string> VMDetailChannelChat::conversationSlug() const { return model_->selection().conversationSlug.peek(); }

void VMDetailChannelChat::clearManualSelection() { model_->clearManualSelection(); }

QCoro::Task<void> VMDetailChannelChat::switchModel(std::optional<std::string> modelID,
                                                   std::optional<DrevanWire::ThinkingLevel> level) {
  auto model = model_;
  co_await model->switchModel(std::move(modelID), level);
}

QCoro::Task<void> VMDetailChannelChat::applyProfile(std::string name) {
  auto model = model_;
  co_await model->applyProfile(std::move(name));
}

QCoro::Task<void> VMDetailChannelChat::unarchive() {
  auto model = model_;
  co_await model->unarchive();
}

void VMDetailChannelChat::showGitSheet(TabKind kind) {
  // Any kind other than diff opens the git graph.
  model_->sideData().presentSheet(kind == TabKind::diff ? channelSheets::diffViewer : channelSheets::gitGraph);
}

void VMDetailChannelChat::showContextUsage() {
  model_->sideData().presentSheet(channelSheets::contextUsage);
}

void VMDetailChannelChat::setMessageUserBrief(bool) { model_->syncMessageUserViewMode(); }

bool VMDetailChannelChat::showsDraft() const { return model_->isOnOpenDraft(); }

std::optional<LiveConversationSettings> VMDetailChannelChat::newConversationSettings() const {
  const auto options = model_->settings().newConversationOptions();
  return LiveConversationSettings{options.model, options.cwd, options.thinkingLevel};
}

QCoro::Task<std::string> VMDetailChannelChat::ensureDraftConversation() {
  auto model = model_;
  const auto id = co_await model->ensureDraftConversation();
  // A draft that got no id comes back as an empty string, which callers must check for.
  co_return id.value_or(std::string());
}

}  // namespace orvek

// Models and reasoning levels: the agent's catalog (cached, refreshed, retried), the composer's model choice, the
// open conversation's model switch, reasoning-level support and the VM's home directory.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ModelCatalog.h"
#include "AppCore/SharedVMCatalog.h"
#include "Platform/Scheduler.h"
#include "Platform/UserDefaults.h"
#include "App/Conversation/ConversationLog.h"
#include "App/Conversation/ReasoningLevels.h"

namespace orvek {

namespace {

// What the agent offers is shown from the defaults first and replaced by the agent's own answer
// when it arrives. Cached values fill only gaps or other cached values, and
// availableModelsAreCached tells the two kinds of catalog apart for the refresh window and the
// retry loop. Requests compare drevanURL before and after their wait, so an answer from an agent
// that has since been replaced does not change the catalog, the level support or the home
// directory.
constexpr double kHostInfoRefreshWindowSeconds = 300;
constexpr int kModelCatalogMaxRetries = 8;
// Holds no agent URL, so one agent's support raises the expectation for all of them.
constexpr std::string_view kEverSawThinkingSupportKey = "drevan.thinkingLevel.everSawSupport";

}  // namespace

double ChannelSettingsState::modelCatalogRetryDelaySeconds(int retriesMade) {
  // The wait grows by 1.5 seconds per retry up to 8: 0 gives 1.5, 1 gives 3, 4 gives 7.5, and 5
  // would give 9 but is held at 8.
  if (retriesMade <= 0) return 1.5;
  return std::min(8.0, (retriesMade + 1) * 1.5);
}

void ChannelSettingsState::saveLastSelectedThinkingLevel(std::optional<ThinkingLevel> level,
                                                     const std::optional<std::string>& agentURL,
                                                     platform::UserDefaults& defaults) {
  ReasoningLevels::saveLastSelected(level, agentURL, defaults);
}

bool ChannelSettingsState::catalogIsFresh() const {
  // An empty answer from the agent does not count as fresh either, so loadModels goes on asking
  // after one.
  return !availableModels.peek().empty() && !availableModelsAreCached.peek();
}

void ChannelViewModel::selectModel(std::optional<std::string> modelID) {
  if (modelID != settings_.selectedModel.peek()) settings_.selectedModel.set(modelID);
  const auto url = drevanURL.peek();
  if (!modelID || !url) return;
  // With a conversation open only its draft may take the model; otherwise the lazily created draft
  // does, if there is one. Without a draft the choice stays local.
  const auto draft = selection_.conversationID().peek() ? composer_.openDraftID.peek() : composer_.lazyDraftID.peek();
  if (!draft) return;
  const auto open = selection_.conversationID().peek();
  if (open && composer_.openDraftID.peek() == open && composer_.isViewingDraft.peek()) settings_.activeModel.set(modelID);
  auto client = api;
  // The task captures copies and not this, so the request does not depend on the view model
  // staying alive.
  Task::start([client, url = *url, draftID = *draft, model = *modelID]() -> QCoro::Task<void> {
    try {
      co_await client->updateDraft(url, draftID, model);
    } catch (...) {
      // The composer's choice stays; the server draft keeps its old model.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(conversationLog(), "selectModel");
    }
  });
}

QCoro::Task<void> ChannelViewModel::switchModel(std::optional<std::string> modelID,
                                                std::optional<ThinkingLevel> level) {
  const auto url = drevanURL.peek();
  const auto conversation = selection_.conversationID().peek();
  if (!url || !conversation) co_return;
  // The switch travels as a chat message: model "m1" alone gives "/model m1", and a level adds its
  // raw value as one more word. An empty model id is left out, and with neither part nothing is
  // sent.
  std::vector<std::string> words;
  if (modelID && !modelID->empty()) words.push_back(*modelID);
  if (level) words.emplace_back(DrevanWire::rawValue(*level));
  if (words.empty()) co_return;
  std::string message = "/model";
  for (const auto& word : words) message += " " + word;
  const auto model = settings_.activeModel.peek();
  co_await postChat(*conversation, std::move(message), model, std::nullopt, std::nullopt, false);
}

bool ChannelViewModel::shouldRefreshHostInfo(platform::ContinuousInstant now) {
  const auto url = drevanURL.peek();
  if (!url) return true;
  // Answers false only for the same agent, less than 300 seconds after the last recorded refresh
  // and with a fresh catalog. At 299 seconds the refresh is skipped, at 300 it runs; a cached or
  // empty catalog lets it run at once.
  if (d_->lastHostInfoRefresh && d_->lastHostInfoRefresh->url == *url &&
      platform::toSeconds(now - d_->lastHostInfoRefresh->at) < kHostInfoRefreshWindowSeconds && settings_.catalogIsFresh()) {
    return false;
  }
  // Asking has a side effect: a true answer for a known agent starts a new window, so call this
  // only when the refresh will follow.
  d_->lastHostInfoRefresh = HostInfoRefresh{*url, now};
  return true;
}

void ChannelViewModel::applyCachedHostInfo() {
  auto& defaults = appContext.standardDefaults();
  if (settings_.availableModels.peek().empty() || settings_.availableModelsAreCached.peek()) {
    auto cached = cachedModelCatalog(drevanURL.peek(), defaults);
    if (!cached.empty()) {
      settings_.availableModels.set(std::move(cached));
      settings_.availableModelsAreCached.set(true);
    }
  }
  if (!settings_.hostHomeDir.peek()) settings_.hostHomeDir.set(cachedHomeDirectory(drevanURL.peek(), defaults));
  // Once any agent has said it takes reasoning levels, the composer counts on them from its first picture, before
  // this agent answers: a level joining the title later would push what stands after it.
  if (!settings_.hostSupportsThinkingLevels.peek() && defaults.boolForKey(kEverSawThinkingSupportKey)) {
    settings_.hostSupportsThinkingLevels.set(true);
  }
}

QCoro::Task<void> ChannelViewModel::refreshModelCatalog() {
  const auto url = drevanURL.peek();
  if (!url) co_return;
  std::vector<DrevanModelInfo> fetched;
  try {
    fetched = co_await tasks_.guard(api->fetchModels(*url));
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(conversationLog(), "refreshModelCatalog");
    co_return;
  }
  // The list belongs to the agent it was asked of.
  if (drevanURL.peek() != url) co_return;
  settings_.availableModels.set(fetched);
  if (settings_.availableModelsAreCached.peek()) settings_.availableModelsAreCached.set(false);
  // The choice is checked against the new list, and only a changed result is written to the
  // defaults, or removed from them when no model is ready.
  const auto ready = readyModelID(settings_.selectedModel.peek(), fetched);
  if (ready == settings_.selectedModel.peek()) co_return;
  settings_.selectedModel.set(ready);
  if (const auto key = lastSelectedModelKey(url)) {
    if (ready) {
      appContext.standardDefaults().set(*key, *ready);
    } else {
      appContext.standardDefaults().removeObject(*key);
    }
  }
}

QCoro::Task<void> ChannelViewModel::loadModels(platform::CancellationToken token) {
  co_await tasks_.guard(refreshModelCatalog());
  for (int retries = 0;;) {
    if (settings_.catalogIsFresh() || retries >= kModelCatalogMaxRetries) co_return;
    const double delay = settings_.modelCatalogRetryDelaySeconds(retries);
    try {
      co_await tasks_.guard(platform::sleep(platform::seconds(delay), token));
    } catch (const platform::CancellationError&) {
      co_return;
    }
    if (token.isCancelled()) co_return;
    co_await tasks_.guard(refreshModelCatalog());
    ++retries;
  }
}

QCoro::Task<void> ChannelViewModel::refreshThinkingLevelSupport() {
  auto& defaults = appContext.standardDefaults();
  if (!settings_.hostSupportsThinkingLevels.peek() && defaults.boolForKey(kEverSawThinkingSupportKey)) {
    settings_.hostSupportsThinkingLevels.set(true);
  }
  const auto url = drevanURL.peek();
  if (!url) co_return;
  const auto lacks = co_await api->hostLacksThinkingLevels(*url);
  // No value means that the agent's support could not be told, and the current setting then
  // stands.
  if (drevanURL.peek() != url || !lacks) co_return;
  if (!*lacks) {
    defaults.set(kEverSawThinkingSupportKey, true);
    settings_.hostSupportsThinkingLevels.set(true);
  } else {
    // The remembered key stays set, so a later call expects support again until this agent's
    // answer arrives. The chosen level is dropped because this agent does not take one.
    settings_.hostSupportsThinkingLevels.set(false);
    if (settings_.selectedThinkingLevel.peek()) settings_.selectedThinkingLevel.set(std::nullopt);
  }
}

void ChannelViewModel::awaitHostHomeDir(bool waiting) {
  if (!waiting) {
    settings_.hostHomeDirLookedUp.set(true);
  } else if (!settings_.hostHomeDir.peek() && drevanURL.peek()) {
    settings_.hostHomeDirLookedUp.set(false);
  }
}

QCoro::Task<void> ChannelViewModel::loadHostHomeDir() {
  if (!settings_.hostHomeDir.peek()) {
    settings_.hostHomeDir.set(cachedHomeDirectory(drevanURL.peek(), appContext.standardDefaults()));
  }
  const auto url = drevanURL.peek();
  if (!url) co_return;
  // The folder waits for the answer only when no home is known yet, and shows again once the look-up ends, with an
  // answer or without one.
  if (!settings_.hostHomeDir.peek()) settings_.hostHomeDirLookedUp.set(false);
  const auto home = co_await api->fetchHomeDirectory(*url);
  if (drevanURL.peek() == url && home) settings_.hostHomeDir.set(home);
  settings_.hostHomeDirLookedUp.set(true);
}

}  // namespace orvek

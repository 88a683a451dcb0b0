// The conversation model's state: construction, the setters of the model and of its parts, and the kept transcripts.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"

#include "App/Services/AppServices.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Markdown/MarkdownCaches.h"
#include "ChatModel/ComposerPrediction.h"
#include "Platform/UserDefaults.h"
#include "Transcript/MessageUserCall.h"

namespace orvek {

// The three ways to start differ in what is settled before the caller gets the model. A given
// conversation is selected and marked as chosen by hand; a new one is only marked. In both cases
// loading then ends. With neither, the model returns early with no choice made and its loading
// flag untouched. An id wins over `startsNewConversation`, which is then not looked at.
std::shared_ptr<ChannelViewModel> ChannelViewModel::make(std::string vmName, std::optional<std::string> drevanURL,
                                                         std::shared_ptr<APIClient> api,
                                                         std::shared_ptr<DrevanKitEngine> syncEngine,
                                                         std::optional<std::string> conversationID,
                                                         bool startsNewConversation, const AppServices& services) {
  auto model = std::make_shared<ChannelViewModel>(std::move(vmName), std::move(drevanURL), std::move(api),
                                                  std::move(syncEngine), services);
  model->applyCachedHostInfo();
  if (conversationID) {
    model->selection().setConversationID(std::move(conversationID));
    model->selection().hasManualSelection.set(true);
  } else if (startsNewConversation) {
    model->selection().hasManualSelection.set(true);
  } else {
    // The model may choose the conversation to show by itself.
    return model;
  }
  // Going through the setter also computes the composer's suggestions for the state just chosen.
  model->setIsLoading(false);
  return model;
}

// Members are initialised in declaration order, and the parts come first. So `transcript_` still
// reads the `syncEngine` parameter, while `appContext` must use `this->syncEngine`, because the
// parameter has been moved from by then. Without an engine both fall back to a default context.
// `services` and `markdownCaches` are references, so what they name must outlive the model.
ChannelViewModel::ChannelViewModel(std::string vmName, std::optional<std::string> drevanURL,
                                   std::shared_ptr<APIClient> api, std::shared_ptr<DrevanKitEngine> syncEngine,
                                   const AppServices& services)
    : selection_(std::move(vmName)),
      // The settings of the model's context (`appContext` below, made later).
      transcript_(MessageUserViewModeSetting::current(
          (syncEngine ? syncEngine->appContext() : platform::AppContext()).standardDefaults())),
      drevanURL(std::move(drevanURL)),
      api(std::move(api)),
      syncEngine(std::move(syncEngine)),
      appContext(this->syncEngine ? this->syncEngine->appContext() : platform::AppContext()),
      services(services),
      markdownCaches(*services.conversations.markdownCaches),
      d_(std::make_unique<ChannelViewModelPrivate>()) {
  diag.maxEvents.set(200);
}

ChannelViewModel::~ChannelViewModel() {
  auto& center = appContext.notificationCenter();
  // An id of 0 marks a token that holds no registration. The tokens live in `d_`, which still
  // exists here because members end only after this body.
  for (auto* token : {&d_->observer, &d_->pushUpdateObserver, &d_->streamResumeObserver, &d_->streamConnectObserver, &d_->timeZoneObserver}) {
    if (token->id != 0) center.removeObserver(*token);
  }
}

// ---- Setters with follow-ups ----

void ChannelViewModel::setIsLoading(bool value) {
  // The value is stored before the refresh, which reads it back from the part; the other way round
  // the suggestions would follow the old state.
  selection_.isLoading_.set(value);
  refreshComposerSuggestions();
}

void ChannelViewModel::setQueuedGhosts(std::vector<QueuedGhostMessage> value) {
  delivery_.queuedGhosts_.set(std::move(value));
  refreshComposerSuggestions();
}

void ChannelViewModel::setNextPromptSuggestion(std::optional<NextPromptSuggestion> value) {
  sideData_.nextPromptSuggestion_.set(std::move(value));
  refreshComposerSuggestions();
}

void ChannelViewModel::setIsWorking(bool value) {
  // Read before the set overwrites it, so the follow-up can tell a change from a repeated value.
  bool previous = stream_.isWorking_.peek();
  stream_.isWorking_.set(value);
  isWorkingDidSet(previous);
}

void ChannelViewModel::setStreamingText(std::string value) {
  // A copy, because the old text must outlast the set that replaces it.
  auto previous = stream_.streamingText_.peek();
  stream_.streamingText_.set(std::move(value));
  streamingTextDidSet(previous);
}

// ---- The parts' own setters ----

void ChannelSelectionState::setConversationID(std::optional<std::string> value) {
  auto previous = conversationID_.peek();
  conversationID_.set(std::move(value));
  conversationIDDidSet(previous);
}

void ChannelSelectionState::conversationIDDidSet(const std::optional<std::string>& previous) {
  // Assigning the id already open changes nothing. Going from "a" to "b", or to none, raises both
  // generations by 1, which makes reads begun for "a" stale, and puts the load state back to
  // loading.
  if (previous == conversationID_.peek()) return;
  conversationSelectionGeneration.increment();
  conversationHydrationGeneration.increment();
  if (conversationLoadState.peek() != ConversationLoadState::loading) {
    conversationLoadState.set(ConversationLoadState::loading);
  }
}

void ChannelSelectionState::setError(std::optional<std::string> value) {
  error_.set(std::move(value));
  // Clearing the error clears its connectivity mark too. Setting a new error leaves the mark as it
  // was, so the caller has to set it to match.
  if (!error_.peek()) errorIsConnectivity.set(false);
}

void ChannelSelectionState::setScrollAnchor(const std::string& id, ScrollAnchor anchor) {
  scrollAnchors.mutate([&](auto& anchors) { anchors[id] = std::move(anchor); });
}

void ChannelTranscriptState::setMessageUserTypingStart(const std::string& rowID, platform::Instant at) {
  // A row that already has a start gets the new instant in its place.
  messageUserTypingStarts.mutate([&](auto& starts) { starts[rowID] = at; });
}

// ---- Composer suggestions ----

void ChannelViewModel::refreshComposerSuggestions() {
  ++sideData_.composerSuggestionRefreshCountForTesting;
  // All inputs are read with `peek`, so a refresh run inside an observer does not subscribe it to
  // them.
  ComposerPrediction prediction(sideData_.nextPromptSuggestion_.peek(), stream_.isWorking_.peek(), selection_.isLoading_.peek(),
                                !delivery_.queuedGhosts_.peek().empty(), transcript_.derivation_.transcriptMessages().messages);
  // Suggestion and quick replies are compared and published separately, so a change in one does
  // not notify readers of the other. Each comparison must precede the move that empties the
  // prediction's value.
  if (prediction.suggestion != sideData_.composerSuggestion.peek()) sideData_.composerSuggestion.set(std::move(prediction.suggestion));
  if (prediction.quickReplies != sideData_.composerQuickReplies.peek()) {
    sideData_.composerQuickReplies.set(std::move(prediction.quickReplies));
  }
}

// ---- Kept transcripts ----

ChannelViewModel::KeptTranscript ChannelViewModel::makeKeptTranscript() const {
  KeptTranscript kept{transcript_.derivation_, sideData_.contextTokensUsed.peek(), std::nullopt};
  const auto& open = selection_.conversationID().peek();
  // A mark held for "a" while "b" is open is left out, since it would otherwise be stored with the
  // wrong transcript. With no open conversation there is no mark either.
  if (loading_.heldChangeMark && open && loading_.heldChangeMark->conversationID == *open) kept.changeMark = loading_.heldChangeMark->mark;
  return kept;
}

std::string_view toString(ChannelViewModel::FetchMode mode) {
  return mode == ChannelViewModel::FetchMode::initial ? "initial" : "appendSinceLatest";
}

std::string_view toString(ChannelViewModel::ConversationLoadState state) {
  // There is no default case, so compilers can warn when a new state is not handled here.
  switch (state) {
    case ChannelViewModel::ConversationLoadState::loading:
      return "loading";
    case ChannelViewModel::ConversationLoadState::loaded:
      return "loaded";
    case ChannelViewModel::ConversationLoadState::failed:
      return "failed";
  }
  // Reached only by a value outside the named states.
  return "loading";
}

}  // namespace orvek

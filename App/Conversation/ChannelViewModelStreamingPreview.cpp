// Follow-ups that feed the composer and the streaming row: the working and streaming-text follow-ups, the
// background formatting of streamed text, the finished preview's expiry and the draft autosave coordinator.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"

#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownStreaming.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

constexpr double kFinishedPreviewSeconds = 2.0;

}  // namespace

void ChannelViewModel::isWorkingDidSet(bool previous) {
  bool working = stream_.isWorking_.peek();
  refreshComposerSuggestions();
  if (!working && delivery_.isCancelling.peek()) delivery_.isCancelling.set(false);
  if (working != previous) refreshDerivationParams();
  if (!working && !stream_.streamingText_.peek().empty() && !stream_.previewAwaitsCommit.peek()) {
    if (previous) {
      settleFinishedPreview();
    } else {
      setStreamingText({});
    }
  } else if (working && !previous && stream_.previewAwaitsCommit.peek()) {
    setStreamingText({});
  }
}

void ChannelViewModel::settleFinishedPreview() {
  stream_.previewAwaitsCommit.set(true);
  if (auto old = stream_.finishedPreviewTimeout.peek(); old.isValid()) old.cancel();
  auto task = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await platform::sleep(platform::seconds(kFinishedPreviewSeconds), token);
    if (token.isCancelled()) co_return;
    expirePreviewAfterTimeout();
  });
  stream_.finishedPreviewTimeout.set(task);
}

void ChannelViewModel::expirePreviewAfterTimeout() {
  if (stream_.previewAwaitsCommit.peek()) setStreamingText({});
}

void ChannelViewModel::streamingTextDidSet(const std::string& previous) {
  const auto& text = stream_.streamingText_.peek();
  if (!text.empty()) {
    if (text != previous) scheduleStreamingFormat();
    return;
  }
  if (stream_.previewAwaitsCommit.peek()) {
    stream_.previewAwaitsCommit.set(false);
    if (auto old = stream_.finishedPreviewTimeout.peek(); old.isValid()) old.cancel();
    stream_.finishedPreviewTimeout.set(Task());
  }
  stream_.streamingRenderText.set(std::string());
  stream_.streamingRenderKey.set(std::string());
  stream_.streamingFormatPending.set(false);
}

std::string ChannelViewModel::streamingCacheKey(const std::string& text) const {
  const auto& open = selection_.conversationID().peek();
  return MarkdownCaches::streamingKey(open ? std::string_view(*open) : std::string_view("draft"), delivery_.sendTick.peek(),
                                      static_cast<std::int64_t>(platform::graphemeCount(text)));
}

void ChannelViewModel::scheduleStreamingFormat() {
  if (stream_.streamingFormatInFlight.peek()) {
    stream_.streamingFormatPending.set(true);
    return;
  }
  stream_.streamingFormatInFlight.set(true);
  std::string text = stream_.streamingText_.peek();
  std::string key = streamingCacheKey(text);
  MarkdownCaches* caches = &markdownCaches;
  auto finish = tasks_.bind([this](std::string t, std::string k) { streamingFormatDidFinish(std::move(t), std::move(k)); });
  backgroundExecutor().post([finish, caches, text = std::move(text), key = std::move(key)]() mutable {
    // The reply is drawn as it will read once its open spans close, never with their markers; the key stays that
    // of the streamed text, whose length grows with every change.
    text = MarkdownStreaming::finishOpenSpans(text);
    caches->prewarm(text, key);
    platform::postToMain([finish, text = std::move(text), key = std::move(key)]() mutable {
      finish(std::move(text), std::move(key));
    });
  });
}

void ChannelViewModel::streamingFormatDidFinish(std::string text, std::string key) {
  stream_.streamingFormatInFlight.set(false);
  if (stream_.streamingText_.peek().empty()) return;
  stream_.streamingRenderText.set(std::move(text));
  stream_.streamingRenderKey.set(std::move(key));
  if (stream_.streamingFormatPending.peek()) {
    stream_.streamingFormatPending.set(false);
    scheduleStreamingFormat();
  }
}

DraftAutosaveCoordinator& ChannelViewModel::draftAutosave() {
  if (!d_->draftAutosave) {
    d_->draftAutosave = DraftAutosaveCoordinator::create(
        platform::seconds(DraftAutosaveCoordinator::kDefaultBaseDelaySeconds),
        platform::seconds(DraftAutosaveCoordinator::kDefaultMaxDelaySeconds), DraftAutosaveCoordinator::schedulerSleep(),
        [this, scope = tasks_.ref()](std::string text) -> QCoro::Task<void> {
          if (scope.isActive()) co_await saveDraftText(std::move(text));
        });
  }
  return *d_->draftAutosave;
}

}  // namespace orvek

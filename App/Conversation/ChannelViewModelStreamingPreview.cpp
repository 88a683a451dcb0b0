// Follow-ups that feed the composer and the streaming row: the working and streaming-text follow-ups, the
// background formatting of streamed text, the finished preview's expiry and the draft autosave coordinator.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"

#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownStreaming.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

constexpr double kFinishedPreviewSeconds = 2.0;

}  // namespace

// Runs after the flag has changed, with the old value passed in, so it can tell a real transition
// from a repeated set. The derivation parameters include the flag and are refreshed only on a
// transition.
void ChannelViewModel::isWorkingDidSet(bool previous) {
  bool working = stream_.isWorking_.peek();
  refreshComposerSuggestions();
  if (!working && delivery_.isCancelling.peek()) delivery_.isCancelling.set(false);
  if (working != previous) refreshDerivationParams();
  if (!working && !stream_.streamingText_.peek().empty() && !stream_.previewAwaitsCommit.peek()) {
    // Work that has just ended leaves its text up for a short wait; text found while work was
    // already over is cleared at once.
    if (previous) {
      settleFinishedPreview();
    } else {
      setStreamingText({});
    }
  } else if (working && !previous && stream_.previewAwaitsCommit.peek()) {
    // New work starts while the last reply's preview still waits. It is dismissed before the
    // catch-up below, which then starts from empty text and does not show the old reply again.
    dismissStreamedReply();
  }
  // The open conversation works: its reply may be streaming already.
  if (working && !previous) catchUpStreamedReply();
}

// Brings the streamed text up to date from the store. True means the store returned a reply, even
// when nothing on screen changed; false means there was no open conversation, client, store or
// reply to read.
bool ChannelViewModel::catchUpStreamedReply() {
  const auto& open = selection_.conversationID().peek();
  const auto& client = syncEngine ? syncEngine->client() : nullptr;
  if (!open || !client || !client->store()) return false;
  const std::string& shown = stream_.streamingText_.peek();
  auto read = client->store()->streamedReplies().readSince(selection_.vmName, *open, stream_.streamedReplyID_,
                                                           shown.size());
  if (!read) return false;
  if (read->id == stream_.dismissedReplyID_) return true;
  // The tail is appended only if it belongs to the shown reply and starts exactly where the shown
  // text ends. With "Hel" on screen, a tail "lo" from 3 gives "Hello". Any other unfinished read
  // replaces the text.
  if (read->id == stream_.streamedReplyID_ && read->from == shown.size()) {
    if (read->text.empty()) return true;
    // Copied first because shown refers to the text that the next step changes.
    const std::string previous = shown;
    stream_.streamingText_.mutate([&](std::string& text) { text += read->text; });
    streamingTextDidSet(previous);
    return true;
  }
  // A finished reply this screen never showed arrives as its message.
  if (read->finished) return true;
  // The id is set before the text so that a cache key built for the new text carries the new
  // reply's id.
  stream_.streamedReplyID_ = read->id;
  setStreamingText(std::move(read->text));
  return true;
}

void ChannelViewModel::dismissStreamedReply() {
  // Id 0 is not recorded, which keeps the previously dismissed id in force.
  if (stream_.streamedReplyID_ != 0) stream_.dismissedReplyID_ = stream_.streamedReplyID_;
  setStreamingText({});
}

void ChannelViewModel::settleFinishedPreview() {
  stream_.previewAwaitsCommit.set(true);
  // An earlier timer left running would end this preview before its full two seconds.
  if (auto old = stream_.finishedPreviewTimeout.peek(); old.isValid()) old.cancel();
  auto task = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await platform::sleep(platform::seconds(kFinishedPreviewSeconds), token);
    if (token.isCancelled()) co_return;
    expirePreviewAfterTimeout();
  });
  stream_.finishedPreviewTimeout.set(task);
}

void ChannelViewModel::expirePreviewAfterTimeout() {
  // The flag is already cleared if the text was emptied in the meantime, and then there is nothing
  // left to dismiss.
  if (stream_.previewAwaitsCommit.peek()) dismissStreamedReply();
}

// Follow-up to a text change. Changed, non-empty text is sent to formatting; empty text ends the
// wait for the finished message, stops its timer and clears what was rendered.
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
  // Only the pending flag is dropped. A pass already running keeps its in-flight flag until
  // streamingFormatDidFinish clears it.
  stream_.streamingFormatPending.set(false);
}

// Conversation "c1" with reply 7 gives the scope "c1#7"; without a conversation the scope begins
// with "draft". The length is counted in graphemes, not bytes.
std::string ChannelViewModel::streamingCacheKey(const std::string& text) const {
  const auto& open = selection_.conversationID().peek();
  std::string scope = open ? *open : std::string("draft");
  // Each reply keys its own texts: two replies of one length never share an entry.
  if (stream_.streamedReplyID_ != 0) scope += "#" + std::to_string(stream_.streamedReplyID_);
  return MarkdownCaches::streamingKey(scope, delivery_.sendTick.peek(),
                                      static_cast<std::int64_t>(platform::graphemeCount(text)));
}

// One pass runs at a time, and changes made meanwhile collapse into a single follow-up: three
// changes during a pass lead to one more pass, over the latest text.
void ChannelViewModel::scheduleStreamingFormat() {
  if (stream_.streamingFormatInFlight.peek()) {
    stream_.streamingFormatPending.set(true);
    return;
  }
  stream_.streamingFormatInFlight.set(true);
  // Text and key are taken together here, so the background work reads no view model state and the
  // two always belong to each other.
  std::string text = stream_.streamingText_.peek();
  std::string key = streamingCacheKey(text);
  MarkdownCaches* caches = &markdownCaches;
  auto finish = tasks_.bind([this](std::string t, std::string k) { streamingFormatDidFinish(std::move(t), std::move(k)); });
  backgroundExecutor().post([finish, caches, text = std::move(text), key = std::move(key)]() mutable {
    // The reply is drawn as it will read once its open spans close, never with their markers; the key stays that
    // of the streamed text, whose length grows with every change.
    text = MarkdownStreaming::finishOpenSpans(text);
    // Finishes before the result is posted, so the text and key are published only after the cache
    // has been prepared for them.
    caches->prewarm(text, key);
    platform::postToMain([finish, text = std::move(text), key = std::move(key)]() mutable {
      finish(std::move(text), std::move(key));
    });
  });
}

void ChannelViewModel::streamingFormatDidFinish(std::string text, std::string key) {
  // Must be cleared before the rescheduling below, which would otherwise only mark itself pending
  // and never start.
  stream_.streamingFormatInFlight.set(false);
  // The text was cleared while the pass ran; publishing the late result would bring the removed
  // reply back.
  if (stream_.streamingText_.peek().empty()) return;
  stream_.streamingRenderText.set(std::move(text));
  stream_.streamingRenderKey.set(std::move(key));
  if (stream_.streamingFormatPending.peek()) {
    stream_.streamingFormatPending.set(false);
    scheduleStreamingFormat();
  }
}

// Created on first use and reused afterwards. The save callback checks the task scope first, so a
// delayed save does nothing once that scope is inactive.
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

/*
 * Holds the logic behind the transcript cards apart from their widgets: it turns snapshots and
 * states into texts, identifiers and small values for the views to draw. ScreenshotLoader and
 * ErrorRetryModel keep state of their own: each runs its work through tasks_, writes the new state
 * first and then calls `changed`, from which a view can read it. ScreenshotLoader also drops the
 * cached row sizes before it changes state, because the card's height may differ afterwards. The
 * host helpers at the top supply the clock, the row size invalidation and the current token to
 * such code.
 */
#include "App/Transcript/TranscriptCardModels.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUuid>

#include <boost/json.hpp>

#include <cassert>
#include <cmath>
#include <variant>

#include "App/Conversation/ChannelEnvironment.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Networking/RemoteImage.h"
#include "App/Networking/RemoteLog.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/ToolDetailSheet.h"
#include "Platform/ErrorText.h"
#include "Platform/Json.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"

namespace orvek {

platform::Scheduler& TranscriptCardHost::clock() const {
  // The pointer is dereferenced without a fallback, so a host given to a card that keeps time must
  // have its scheduler set.
  assert(scheduler && "a transcript card that keeps time needs the app's scheduler");
  return *scheduler;
}

void TranscriptCardHost::invalidateRowSize(const QObject* view) const {
  if (!rowSizes) return;
  // Works on a copy, since the method is const and the ids found from `view` hold for this call
  // only. An id may appear twice, once from each source.
  std::vector<std::string> ids = rowSizeIDs;
  if (view) {
    const auto enclosing = committedRowIDs(view);
    ids.insert(ids.end(), enclosing.begin(), enclosing.end());
  }
  if (!ids.empty()) rowSizes->invalidate(ids);
}

std::optional<std::string> rowAuthToken(const QObject* view, const std::optional<std::string>& fallback) {
  // The environment is looked up on every call and decides alone when one is found; `fallback` is
  // not consulted then.
  if (const ChannelEnvironment* environment = findChannelEnvironment(view)) return environment->authToken;
  return fallback;
}

// ---- Tool use ----

bool ToolUseModel::isRunning(const std::optional<MessageSnapshot>& toolResult) { return !toolResult.has_value(); }

std::optional<QUrl> ToolUseModel::screenshotURL(const std::optional<MessageSnapshot>& toolResult,
                                                const std::optional<std::string>& drevanURL) {
  if (!toolResult) return std::nullopt;
  return ToolDetailSheet::screenshotURL(drevanURL, toolResult->screenshotPath());
}

std::optional<QSizeF> ToolUseModel::screenshotSize(const std::optional<MessageSnapshot>& toolResult) {
  if (!toolResult) return std::nullopt;
  const auto& w = toolResult->screenshotWidth();
  const auto& h = toolResult->screenshotHeight();
  // Both sides must be present and at least 1: 1280 by 0 gives no size at all, so callers need not
  // handle an empty one.
  if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
  return QSizeF(static_cast<double>(*w), static_cast<double>(*h));
}

ToolDetailRequest ToolUseModel::detailRequest(const MessageSnapshot& message,
                                              const std::optional<MessageSnapshot>& toolResult) {
  ToolDetailRequest request;
  // A fresh id makes two requests for the same call distinct. The result is filed under the call's
  // message id, not its own, so the two can be paired by that key.
  request.id = QUuid::createUuid();
  request.messages = {message};
  if (toolResult) request.toolResults.emplace(message.messageID(), *toolResult);
  return request;
}

std::string ToolUseModel::lineIdentifier(const MessageSnapshot& message) {
  return "channel-tool-" + message.messageID();
}

// ---- Screenshot ----

std::optional<ScreenshotStatusLine> screenshotStatusLine(ScreenshotLoadState state) {
  // Idle reads as loading, so the line is the same before load() runs and while it waits. Only the
  // two failing states carry a retry identifier, and a loaded screenshot has no status line.
  switch (state) {
    case ScreenshotLoadState::idle:
    case ScreenshotLoadState::loading:
      return ScreenshotStatusLine{true, "", "Loading screenshot...", ""};
    case ScreenshotLoadState::loaded:
      return std::nullopt;
    case ScreenshotLoadState::unavailable:
      return ScreenshotStatusLine{false, "photo.badge.exclamationmark", "Screenshot unavailable",
                                  "channel-screenshot-retry-unavailable"};
    case ScreenshotLoadState::failed:
      return ScreenshotStatusLine{false, "photo", "Failed to load screenshot", "channel-screenshot-retry-failed"};
  }
  return std::nullopt;
}

// Construction starts nothing; the state first moves when load() is called.
ScreenshotLoader::ScreenshotLoader(QUrl url, TranscriptCardHost host) : url_(std::move(url)), host_(std::move(host)) {}

void ScreenshotLoader::apply(ScreenshotLoadState state, std::optional<QImage> image) {
  // The sizes go before the state changes and `changed` comes last, so a layout triggered by the
  // callback meets neither the old cached height nor the old state.
  host_.invalidateRowSize(view);
  // Without a new image the previous one stays, which is why retry() clears it itself.
  if (image) image_ = std::move(*image);
  state_ = state;
  if (changed) changed();
}

void ScreenshotLoader::load() {
  // The token belongs to the agent: it is sent only to the agent URL's own scheme, host and port.
  std::optional<RemoteImageAccess> access;
  // Read at each load, so a retry picks up a token refreshed since the card was built. Without an
  // agent URL `access` stays empty and the token is not passed on.
  const auto token = rowAuthToken(view, host_.authToken);
  if (token && host_.drevanURL) {
    access = RemoteImageAccess{*token, {QUrl(QString::fromStdString(*host_.drevanURL))}};
  }
  if (!host_.net) {
    // With no network services there is nothing to wait for, so the state goes straight to failed.
    apply(ScreenshotLoadState::failed);
    return;
  }
  auto task = loadRemoteImageData(host_.net, url_, access, std::string("screenshot"), tasks_.token());
  // A cached image or a known missing mark answers at once, without a request and without a loading state.
  if (task.isReady()) {
    // A task can be moved but not copied; holding it through a shared_ptr keeps the lambda
    // copyable. This path leaves requests_ alone and logs no failure.
    tasks_.start([this, task = std::make_shared<QCoro::Task<RemoteImageResult>>(std::move(task))]() -> QCoro::Task<> {
      RemoteImageResult result = co_await tasks_.guard(std::move(*task));
      if (auto* loaded = std::get_if<RemoteImageLoaded>(&result)) {
        apply(ScreenshotLoadState::loaded, loaded->image.image);
      } else if (std::holds_alternative<RemoteImageMissing>(result)) {
        apply(ScreenshotLoadState::unavailable);
      } else {
        apply(ScreenshotLoadState::failed);
      }
    });
    return;
  }
  // Counts only loads that were not ready at once. The loading state is applied before the task
  // starts; applied afterwards, it could overwrite a result that arrived during start().
  ++requests_;
  apply(ScreenshotLoadState::loading);
  tasks_.start([this, task = std::make_shared<QCoro::Task<RemoteImageResult>>(std::move(task))]() -> QCoro::Task<> {
    RemoteImageResult result = co_await tasks_.guard(std::move(*task));
    if (auto* loaded = std::get_if<RemoteImageLoaded>(&result)) {
      apply(ScreenshotLoadState::loaded, loaded->image.image);
    } else if (std::holds_alternative<RemoteImageMissing>(result)) {
      apply(ScreenshotLoadState::unavailable);
    } else {
      // The loaded and missing outcomes are ruled out above, so this takes the remaining one. It
      // may come without an error, in which case nothing is logged but the state still becomes
      // failed.
      const auto& failed = std::get<RemoteImageFailed>(result);
      if (failed.error) {
        RemoteLog::error("[ScreenshotView] Error loading " + url_.toString().toStdString() + ": " +
                         platform::errorText(*failed.error));
      }
      apply(ScreenshotLoadState::failed);
    }
  });
}

void ScreenshotLoader::retry() {
  // Eviction comes first: a remembered missing mark would answer the new load() at once with the
  // same outcome. The image is cleared before apply() so that the callback does not see the old
  // picture beside the idle state.
  evictRemoteImage(url_);
  image_ = QImage();
  apply(ScreenshotLoadState::idle);
  load();
}

// ---- Streaming preview and queued messages ----

std::optional<StreamingPreviewBubbleValue> streamingPreviewBubble(const StreamingPreviewInputs& inputs) {
  // Once work has ended, the bubble still shows while previewAwaitsCommit is set. Empty text or a
  // set briefMessageUserView suppresses it in either case.
  if (!inputs.isWorking && !inputs.previewAwaitsCommit) return std::nullopt;
  if (inputs.text.empty()) return std::nullopt;
  if (inputs.briefMessageUserView) return std::nullopt;
  return StreamingPreviewBubbleValue{inputs.text, inputs.cacheKey};
}

std::string streamingPreviewAccessibilityLabel(const std::string& text) { return "Agent is replying: " + text; }

std::vector<QueuedEntry> queuedEntries(const std::vector<QueuedGhostMessage>& ghosts,
                                       const std::optional<std::string>& sendingNowID) {
  std::vector<QueuedEntry> entries;
  entries.reserve(ghosts.size());
  for (const auto& ghost : ghosts) {
    QueuedEntry entry;
    entry.ghost = ghost;
    entry.identity = "queued-" + ghost.id;
    // With a first message still transcribing and a second one ready, the first becomes a card and
    // the second a bubble without Send Now, because the offer is tied to the front message's id;
    // no entry offers it then.
    if (ghost.transcription && ghost.transcription->state != QueuedGhostMessage::Transcription::State::ready) {
      entry.kind = QueuedEntry::Kind::transcriptionCard;
    } else {
      entry.kind = QueuedEntry::Kind::bubble;
      entry.offersSendNow = ghost.id == ghosts.front().id;
      // An absent sendingNowID equals no id, so nothing is marked as sending.
      entry.isSendingNow = sendingNowID == ghost.id;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string queuedAccessibilityLabel(const QueuedGhostMessage& ghost) {
  if (ghost.source) return "Queued message from " + ghost.source->displayName() + ": " + ghost.text;
  return "Queued message: " + ghost.text;
}

TranscriptionCardContent transcriptionCardContent(const QueuedGhostMessage::Transcription& transcription) {
  TranscriptionCardContent content;
  // Any state but failed gets the in-progress title and the Stop action. queuedEntries() chooses a
  // card only for states other than ready, so a ready transcription shows as a bubble there.
  content.failed = transcription.state == QueuedGhostMessage::Transcription::State::failed;
  content.title = content.failed ? "Transcription failed" : "Transcribing recording\u2026";
  content.context = transcription.context;
  // Keeps the last path part only: "rec/a.m4a" gives "a.m4a".
  content.fileName = QFileInfo(QString::fromStdString(transcription.mediaPath)).fileName().toStdString();
  content.error = transcription.error;
  if (content.failed) {
    content.actions = {{"Retry", "transcription-retry"}, {"Cancel", "transcription-cancel"}};
  } else {
    content.actions = {{"Stop", "transcription-stop"}};
  }
  return content;
}

// ---- Warning and error rows ----

namespace {

// The warning's user data: an object whose "text" and "suppression_text" are each a string, null or missing.
// Anything else decodes to nothing.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> warningUserData(
    const std::string& json) {
  const auto parsed = platform::tryParseJson(json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = parsed->as_object();
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  for (auto [key, field] : {std::pair{"text", &out.first}, std::pair{"suppression_text", &out.second}}) {
    const auto* value = object.if_contains(key);
    if (!value || value->is_null()) continue;
    // A wrong type rejects the whole object, even if the other field was already read, and
    // warningText() then falls back to the display text.
    if (!value->is_string()) return std::nullopt;
    *field = std::string(value->as_string());
  }
  return out;
}

}  // namespace

// Joins the non-empty parts with one space: "Low disk" and "Muted" give "Low disk Muted", and a
// lone second part gets no leading space. If that yields nothing, the display text is used, then
// the fixed word.
std::string WarningErrorTexts::warningText(const MessageSnapshot& message) {
  if (message.userData()) {
    if (const auto data = warningUserData(*message.userData())) {
      std::string joined;
      for (const auto* part : {&data->first, &data->second}) {
        if (!*part || (*part)->empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += **part;
      }
      if (!joined.empty()) return joined;
    }
  }
  if (!message.displayText().empty()) return message.displayText();
  return "Warning";
}

std::string WarningErrorTexts::errorText(const MessageSnapshot& message) {
  return message.displayText().empty() ? std::string("An error occurred") : message.displayText();
}

ErrorRetryModel::ErrorRetryModel(std::function<QCoro::Task<void>()> request, platform::Scheduler& clock)
    : request_(std::move(request)), clock_(clock) {}

std::string ErrorRetryModel::buttonTitle() const { return retrying_ ? "Retrying\u2026" : "Retry"; }

void ErrorRetryModel::retry() {
  // retrying_ blocks a second request while one is running and also through the hold after it. It
  // is set, and the old error dropped, before the callback and the task run.
  if (retrying_ || !request_) return;
  retrying_ = true;
  retryError_.reset();
  ++requests_;
  if (changed) changed();
  tasks_.start([this]() -> QCoro::Task<> {
    bool failed = false;
    std::string description;
    try {
      co_await tasks_.guard(request_());
    } catch (const platform::CancellationError&) {
      // A cancelled request is not treated as a failed one: no error is stored and `changed` is
      // not called.
      throw;
    } catch (...) {
      failed = true;
      description = platform::currentErrorText();
    }
    if (failed) {
      // A failure skips the hold and frees the button at once, with the error text in place before
      // the callback runs.
      retryError_ = description;
      retrying_ = false;
      if (changed) changed();
      co_return;
    }
    // The agent takes a moment to start the turn again: the button stays "Retrying…" meanwhile.
    hold_ = clock_.schedule(platform::seconds(kHoldSeconds), platform::mainExecutor(), tasks_.bind([this] {
      // Runs kHoldSeconds after a successful request; until then retry() returns early.
      retrying_ = false;
      if (changed) changed();
    }));
  });
}

// ---- Compaction and distillation ----

std::string CompactionTexts::inPlaceEmoji() { return "\U0001F5DC\uFE0F"; }
std::string CompactionTexts::inPlaceText() { return "Context compacted"; }

std::string CompactionTexts::carriedForwardText(std::int64_t count) {
  // A count of 1 gives "1 message"; 0 and 2 give "0 messages" and "2 messages".
  return std::to_string(count) + " message" + (count == 1 ? "" : "s") + " carried forward from before compaction";
}

std::string CompactionTexts::summaryCacheKey(const MessageSnapshot& message, const std::string& text) {
  return MarkdownCaches::messageKey(message.conversationID(), message.sequenceID(), text);
}

std::string DistillTexts::statusText(DistillStatus status, const std::string& sourceSlug, bool isCompact) {
  // With the slug "abc" and isCompact set, an error reads: Compaction failed for "abc". An empty
  // slug drops the quoted part, so that no bare pair of quotes appears, and a completed
  // distillation then reads: Distilled from prior conversation.
  const std::string quoted = "\"" + sourceSlug + "\"";
  switch (status) {
    case DistillStatus::inProgress:
      return std::string(isCompact ? "Compacting" : "Distilling") + " conversation" +
             (sourceSlug.empty() ? "" : " " + quoted) + "\u2026";
    case DistillStatus::complete:
      return std::string(isCompact ? "Compacted" : "Distilled") +
             (sourceSlug.empty() ? " from prior conversation" : " from " + quoted);
    case DistillStatus::error:
      return std::string(isCompact ? "Compaction" : "Distillation") + " failed" +
             (sourceSlug.empty() ? "" : " for " + quoted);
  }
  return {};
}

std::string DistillTexts::statusIdentifier(DistillStatus status) {
  switch (status) {
    case DistillStatus::inProgress:
      return "distill-in-progress";
    case DistillStatus::complete:
      return "distill-complete";
    case DistillStatus::error:
      return "distill-error";
  }
  return {};
}

// ---- Work block ----

std::string WorkBlockTexts::accessibilityText(const WorkBlock& block, platform::Instant now) {
  // `now` matters only for an open block, which also gets its activity line at the end. Empty
  // counts are skipped so that no stray comma is left in the text.
  std::string text = block.isOpen ? block.runningText(now) : block.workedForText();
  const std::string counts = block.countTexts();
  if (!counts.empty()) text += ", " + counts;
  if (block.isOpen) text += ", " + block.activityLine();
  return text;
}

std::string WorkBlockTexts::collapsedSizeKey(const WorkBlock& block) { return "collapsed:work:" + block.id; }

std::string WorkBlockTexts::headerIdentifier(const WorkBlock& block) { return "channel-work-block-" + block.id; }

double WorkBlockTexts::secondsToNextTick(platform::Instant start, platform::Instant now) {
  // Gives the time until the elapsed seconds reach the next whole number: 2.3 gives 3 - 2.3 = 0.7.
  // At exactly 2.0 it gives 1.0 and not 0, so a timer set from it does not fire again at once. A
  // start 0.4 seconds in the future gives 0.4, the wait until elapsed is 0.
  const double elapsed = now.timeIntervalSince(start);
  if (elapsed < 0) return -elapsed;
  const double next = std::floor(elapsed) + 1.0;
  return next - elapsed;
}

}  // namespace orvek

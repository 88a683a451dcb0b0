#pragma once

// The logic of the transcript's cards, free of widgets: texts, identifiers, which state shows what, the screenshot
// loader and the error row's retry. The card widgets (ToolUseView.h, ScreenshotView.h, QueuedMessageRows.h,
// WarningErrorRows.h, CompactionCards.h, WorkBlockRow.h) draw from these.

#include <QtCore/QSizeF>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/ConversationValues.h"
#include "App/Transcript/ToolDetailRequest.h"
#include "App/Transcript/TranscriptCardHost.h"
#include "ChatModel/DistillationInfo.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"
#include "Transcript/WorkBlock.h"

namespace orvek {

// ---- Tool use ----

namespace ToolUseModel {
// A call whose result has not arrived yet.
bool isRunning(const std::optional<MessageSnapshot>& toolResult);
// The result's screenshot on the agent: the agent URL with the screenshot path appended to its path. None without
// a result, a screenshot path or an agent URL, or when they do not make a URL.
std::optional<QUrl> screenshotURL(const std::optional<MessageSnapshot>& toolResult,
                                  const std::optional<std::string>& drevanURL);
// The screenshot's size when the result gives both sides, each at least 1.
std::optional<QSizeF> screenshotSize(const std::optional<MessageSnapshot>& toolResult);
// The detail sheet of the call alone, with its result when there is one.
ToolDetailRequest detailRequest(const MessageSnapshot& message, const std::optional<MessageSnapshot>& toolResult);
// "channel-tool-" + message id.
std::string lineIdentifier(const MessageSnapshot& message);
}  // namespace ToolUseModel

// ---- Screenshot ----

enum class ScreenshotLoadState { idle, loading, loaded, unavailable, failed };

// The status line shown without an image: a spinner or a symbol, a text and, after a failure, a Retry button.
struct ScreenshotStatusLine {
  bool spinner = false;
  std::string symbol;
  std::string text;
  std::string retryIdentifier;  // empty: no Retry button
  friend bool operator==(const ScreenshotStatusLine&, const ScreenshotStatusLine&) = default;
};
// None for `loaded`.
std::optional<ScreenshotStatusLine> screenshotStatusLine(ScreenshotLoadState state);

// Loads one screenshot through the remote image cache and keeps what to show. Main thread. The bearer token goes
// only to the agent's origin. `changed` runs after every change of state or image; before each change the row's
// cached sizes are dropped.
class ScreenshotLoader {
 public:
  ScreenshotLoader(QUrl url, TranscriptCardHost host);

  const QUrl& url() const { return url_; }
  ScreenshotLoadState state() const { return state_; }
  const QImage& image() const { return image_; }
  // Requests made by this loader so far (a cached image or a known missing mark makes none).
  int requests() const { return requests_; }

  // Shows the cached image, the known missing mark, or requests the image.
  void load();
  // Forgets the cached image and the missing mark, then loads again.
  void retry();

  std::function<void()> changed;
  // The view the screenshot is shown in: each load reads the token of its conversation screen (rowAuthToken).
  const QObject* view = nullptr;

 private:
  void apply(ScreenshotLoadState state, std::optional<QImage> image = std::nullopt);

  QUrl url_;
  TranscriptCardHost host_;
  ScreenshotLoadState state_ = ScreenshotLoadState::idle;
  QImage image_;
  int requests_ = 0;
  platform::TaskScope tasks_;
};

// ---- Streaming preview and queued messages ----

struct StreamingPreviewInputs {
  bool isWorking = false;
  bool previewAwaitsCommit = false;
  std::string text;
  std::string cacheKey;
  bool briefMessageUserView = false;
};
struct StreamingPreviewBubbleValue {
  std::string text;
  std::string cacheKey;
  friend bool operator==(const StreamingPreviewBubbleValue&, const StreamingPreviewBubbleValue&) = default;
};
// What the preview shows: nothing while the agent neither works nor awaits the commit of a reply, for an empty
// text, and in the brief message-user view.
std::optional<StreamingPreviewBubbleValue> streamingPreviewBubble(const StreamingPreviewInputs& inputs);
// "Agent is replying: " + text.
std::string streamingPreviewAccessibilityLabel(const std::string& text);

// One entry of the queue below the transcript.
struct QueuedEntry {
  enum class Kind { transcriptionCard, bubble };
  Kind kind = Kind::bubble;
  QueuedGhostMessage ghost;
  bool offersSendNow = false;  // only the first entry of the queue
  bool isSendingNow = false;
  // "queued-" + the entry's id.
  std::string identity;
  friend bool operator==(const QueuedEntry&, const QueuedEntry&) = default;
};
std::vector<QueuedEntry> queuedEntries(const std::vector<QueuedGhostMessage>& ghosts,
                                       const std::optional<std::string>& sendingNowID);
// "Queued message from <slug or conversation id>: text" for a message from another conversation, else
// "Queued message: text".
std::string queuedAccessibilityLabel(const QueuedGhostMessage& ghost);

// The transcription card's texts, by state.
struct TranscriptionCardContent {
  bool failed = false;
  std::string title;
  std::optional<std::string> context;
  std::string fileName;  // the media path's last component
  std::optional<std::string> error;
  // Button titles with their identifiers, in order.
  std::vector<std::pair<std::string, std::string>> actions;
};
TranscriptionCardContent transcriptionCardContent(const QueuedGhostMessage::Transcription& transcription);

// ---- Warning and error rows ----

namespace WarningErrorTexts {
// The warning's user-data text and suppression text joined with a space, else the display text, else "Warning".
std::string warningText(const MessageSnapshot& message);
// The display text, or "An error occurred".
std::string errorText(const MessageSnapshot& message);
}  // namespace WarningErrorTexts

// The Retry of an error row: one request at a time, then a hold of 10 seconds before the button reads "Retry"
// again; a failed request shows its description. Main thread.
class ErrorRetryModel {
 public:
  static constexpr double kHoldSeconds = 10;

  // `request` asks the agent to retry the turn; empty when the host has no client or agent URL (Retry then does
  // nothing).
  ErrorRetryModel(std::function<QCoro::Task<void>()> request, platform::Scheduler& clock);

  bool retrying() const { return retrying_; }
  const std::optional<std::string>& retryError() const { return retryError_; }
  // "Retrying…" while retrying, else "Retry".
  std::string buttonTitle() const;
  int requests() const { return requests_; }

  void retry();

  std::function<void()> changed;

 private:
  std::function<QCoro::Task<void>()> request_;
  platform::Scheduler& clock_;
  bool retrying_ = false;
  std::optional<std::string> retryError_;
  int requests_ = 0;
  platform::ScopedTimer hold_;
  platform::TaskScope tasks_;
};

// ---- Compaction and distillation ----

namespace CompactionTexts {
// The compression emoji and "Context compacted".
std::string inPlaceEmoji();
std::string inPlaceText();
// "1 message carried forward from before compaction", "2 messages …".
std::string carriedForwardText(std::int64_t count);
// conversation id + ":" + sequence id + ":" + the summary's length in characters.
std::string summaryCacheKey(const MessageSnapshot& message, const std::string& text);
}  // namespace CompactionTexts

namespace DistillTexts {
std::string statusText(DistillStatus status, const std::string& sourceSlug, bool isCompact);
// "distill-in-progress", "distill-complete", "distill-error".
std::string statusIdentifier(DistillStatus status);
}  // namespace DistillTexts

// ---- Work block ----

namespace WorkBlockTexts {
// The header's accessibility label: the time, the counts when there are any, and while open the activity line.
std::string accessibilityText(const WorkBlock& block, platform::Instant now);
// "collapsed:work:" + block id.
std::string collapsedSizeKey(const WorkBlock& block);
// "channel-work-block-" + block id.
std::string headerIdentifier(const WorkBlock& block);
// Seconds from `now` to the next whole second counted from the block's start (the running time's next tick).
double secondsToNextTick(platform::Instant start, platform::Instant now);
}  // namespace WorkBlockTexts

}  // namespace orvek

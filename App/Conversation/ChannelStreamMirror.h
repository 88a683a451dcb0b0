#pragma once

// The stream part of the conversation model: whether the agent works, the mirror of the VM's event stream, and the
// reply being streamed with its formatted preview. Its owner is ChannelViewModel, which holds it and hands it to the
// views that read it.

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Cancellation.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"

namespace orvek {

class ChannelStreamMirror {
 public:
  const platform::Observed<bool>& isWorking() const { return isWorking_; }
  platform::Observed<bool> previewAwaitsCommit{false};
  platform::Observed<platform::TaskHandle<>> finishedPreviewTimeout;

  platform::Observed<bool> isStreamConnected{false};
  platform::Observed<std::optional<platform::Instant>> streamDisconnectedSince;
  platform::Observed<std::int64_t> streamAttempt{1};
  platform::Observed<std::optional<std::string>> streamErrorKind;
  platform::Observed<std::int64_t> streamLoadingBytes{0};
  platform::Observed<std::int64_t> streamLoadingMessages{0};

  const platform::Observed<std::string>& streamingText() const { return streamingText_; }
  platform::Observed<std::string> streamingRenderText;
  platform::Observed<std::string> streamingRenderKey;
  platform::Observed<bool> streamingFormatInFlight{false};
  platform::Observed<bool> streamingFormatPending{false};

 private:
  // Only the model makes its parts, and only its operations write what they keep private.
  friend class ChannelViewModel;

  ChannelStreamMirror() = default;
  ~ChannelStreamMirror() = default;

  // Written by the model's setters, whose follow-ups reach other parts.
  platform::Observed<bool> isWorking_{false};
  platform::Observed<std::string> streamingText_;
  // The cache's number of the reply in streamingText_ (0: none), and of the last reply let go.
  std::uint64_t streamedReplyID_ = 0;
  std::uint64_t dismissedReplyID_ = 0;
};

}  // namespace orvek

#pragma once

// The transcript part of the conversation model: the rows and groups derived from the messages, what the groups say (an
// open work block, the message-to-user mode and its typing effects) and the transcripts kept for conversations recently
// left. Its owner is ChannelViewModel, which holds it and hands it to the views that read it; every change of the
// derivation goes through mutateDerivation, which announces it and raises rowsGeneration.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "App/Conversation/ChannelViewModelFields.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"
#include "Transcript/MessageUserCall.h"
#include "Transcript/TranscriptDerivation.h"

namespace orvek {

class ChannelTranscriptState {
 public:
  // What is kept of a conversation when the model leaves it.
  struct KeptTranscript {
    TranscriptDerivation transcript;
    std::uint64_t contextTokensUsed = 0;
    std::optional<std::int64_t> changeMark;

    // Whether the transcript holds messages and its first one belongs to the conversation.
    friend bool transcriptBelongsTo(const KeptTranscript& kept, const std::string& conversationID) {
      const auto& messages = kept.transcript.transcriptMessages().messages;
      return !messages.empty() && messages.front().conversationID() == conversationID;
    }
  };

  // The derivation without registering the reader (plain).
  const TranscriptDerivation& derivation() const { return derivation_; }
  // The derivation, registering the reader; views read the transcript this way.
  const TranscriptDerivation& observedDerivation() const {
    derivationSubject_.access();
    return derivation_;
  }
  // Changes the derivation inside one announced mutation of observedDerivation, then raises rowsGeneration.
  template <typename F>
  auto mutateDerivation(F&& change) -> decltype(change(std::declval<TranscriptDerivation&>())) {
    if constexpr (std::is_void_v<decltype(change(derivation_))>) {
      change(derivation_);
      derivationSubject_.announceMutation();
      rowsGeneration.increment();
    } else {
      auto result = change(derivation_);
      derivationSubject_.announceMutation();
      rowsGeneration.increment();
      return result;
    }
  }

  platform::Observed<bool> hasOpenWorkBlock{false};
  platform::Observed<std::int64_t> rowsGeneration{0};

  platform::Observed<bool> messageUserEnabled{false};
  platform::Observed<std::map<std::string, platform::Instant>> messageUserTypingStarts;
  // Sets one entry in place; always notifies.
  void setMessageUserTypingStart(const std::string& rowID, platform::Instant at);
  platform::Observed<MessageUserViewMode> messageUserViewMode;

  RecentTranscripts<KeptTranscript> recentTranscripts;

  // The sequence id of the first message at or after the row, reading the rows from the newest.
  std::optional<std::int64_t> sequenceIDForRow(const std::string& rowID) const;
  // Brief only while the message-to-user mode is on and its view mode is brief; registers the reader.
  MessageUserViewMode effectiveMessageUserViewMode() const;

 private:
  // Only the model makes its parts, and only its operations write what they keep private.
  friend class ChannelViewModel;

  explicit ChannelTranscriptState(MessageUserViewMode viewMode) : messageUserViewMode(viewMode) {}
  ~ChannelTranscriptState() = default;

  // The model's transcript changes write the derivation and announce it themselves.
  TranscriptDerivation derivation_;
  platform::ObservationSubject derivationSubject_;
};

}  // namespace orvek

#pragma once

// The selection part of the conversation model: which conversation is open, how far its loading got, the screen's
// error, its archived state and the saved scroll places. Its owner is ChannelViewModel, which holds it and hands it to
// the views that read it; the part keeps the rule that a real change of the open conversation raises both selection
// counters and puts the load state back to loading.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Observation.h"

namespace orvek {

class ChannelSelectionState {
 public:
  enum class ConversationLoadState { loading, loaded, failed };

  // A saved scroll place: a message, or the bottom of the transcript.
  struct ScrollAnchor {
    std::optional<std::string> messageID;
    bool pinnedToBottom = false;
    std::optional<std::int64_t> sequenceID;
    friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
  };

  const std::string vmName;

  const platform::Observed<std::optional<std::string>>& conversationID() const { return conversationID_; }
  // Stores the open conversation; a real change raises the selection and hydration counters and shows loading.
  void setConversationID(std::optional<std::string> value);
  platform::Observed<ConversationLoadState> conversationLoadState{ConversationLoadState::loading};
  platform::Observed<std::uint64_t> conversationSelectionGeneration{0};
  platform::Observed<std::uint64_t> conversationHydrationGeneration{0};
  platform::Observed<std::optional<std::string>> conversationSlug;

  const platform::Observed<bool>& isLoading() const { return isLoading_; }
  const platform::Observed<std::optional<std::string>>& error() const { return error_; }
  // Stores the screen's error; clearing it also clears the connectivity flag.
  void setError(std::optional<std::string> value);
  platform::Observed<bool> errorIsConnectivity{false};

  platform::Observed<bool> isArchived{false};
  platform::Observed<bool> isUnarchiving{false};

  platform::Observed<std::map<std::string, ScrollAnchor>> scrollAnchors;
  // Sets one entry in place; always notifies.
  void setScrollAnchor(const std::string& conversationID, ScrollAnchor anchor);

  platform::Observed<bool> hasManualSelection{false};

  // The saved scroll place of the open conversation, registering the reader.
  std::optional<ScrollAnchor> scrollAnchorForCurrentConversation() const;

 private:
  // Only the model makes its parts, and only its operations write what they keep private.
  friend class ChannelViewModel;

  explicit ChannelSelectionState(std::string vmName) : vmName(std::move(vmName)) {}
  ~ChannelSelectionState() = default;

  // Written by the model's setter, whose follow-up reaches other parts.
  platform::Observed<bool> isLoading_{true};

 private:
  void conversationIDDidSet(const std::optional<std::string>& previous);

  platform::Observed<std::optional<std::string>> conversationID_;
  platform::Observed<std::optional<std::string>> error_;
};

}  // namespace orvek

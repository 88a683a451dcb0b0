#pragma once

// What a live call calls (the VM, its agent and the conversation) and a request to start one. Every field of a target
// is plain text: a chat without a conversation yet has the empty conversation id, and a comparison with an optional
// id elsewhere counts an absent one as empty.

#include <QCoroTask>
#include <functional>
#include <optional>
#include <string>

#include "AppCore/LiveSessionWire.h"

namespace orvek {

struct LiveCallTarget {
  std::string accountID;
  std::string vmName;
  std::string drevanURL;
  std::string conversationID;
  std::string title;
  std::string vmEmoji;
  friend bool operator==(const LiveCallTarget&, const LiveCallTarget&) = default;
};

struct LiveCallRequest {
  LiveCallTarget target;
  std::optional<LiveConversationSettings> settings;
  // Runs before the agent is asked for a session and returns the conversation id to call into (the VM screen
  // creates the chat's draft conversation with it); may throw.
  std::function<QCoro::Task<std::string>()> prepare;
};

}  // namespace orvek

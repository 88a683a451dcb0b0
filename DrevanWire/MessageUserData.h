#pragma once

// Structured facts carried by a user message's user data: who posted it on behalf of another conversation, and
// notices about background jobs or MCP server changes.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "DrevanWire/WireCoding.h"
#include "DrevanWire/WireHash.h"

namespace DrevanWire {

struct MessageSender {
  enum class Relationship { subagent, parent };

  // Raised when the object is well-formed JSON but names no valid sender.
  struct Invalid : std::runtime_error {
    Invalid() : std::runtime_error("invalid message sender") {}
  };

  std::string conversationID;
  std::string slug;
  Relationship relationship = Relationship::subagent;

  // The sender in raw user data, or nothing (also when the text does not mention "sender_relationship").
  static std::optional<MessageSender> fromUserData(std::optional<std::string_view> userData);

  friend bool operator==(const MessageSender&, const MessageSender&) = default;
};

std::optional<MessageSender::Relationship> relationshipFromText(std::string_view text) noexcept;

// Reads a sender from a JSON object; throws platform::JsonError or MessageSender::Invalid.
void fromJson(const platform::JsonValue& json, MessageSender& out);

struct BackgroundJobNotice {
  enum class State { finished, failed, lost, unknown };

  std::string id;
  std::optional<std::string> command;
  std::optional<std::int64_t> exitCode;
  std::optional<std::string> duration;
  std::optional<std::string> logPath;
  std::optional<std::string> tail;

  // unknown without a command; lost without an exit code; finished for 0; failed otherwise.
  State state() const noexcept;

  friend bool operator==(const BackgroundJobNotice&, const BackgroundJobNotice&) = default;
};

struct MessageNotice {
  struct McpServerChange {
    std::string change;
    std::string serverName;
    friend bool operator==(const McpServerChange&, const McpServerChange&) = default;
  };

  struct Invalid : std::runtime_error {
    Invalid() : std::runtime_error("invalid message notice") {}
  };

  std::variant<BackgroundJobNotice, McpServerChange> value;

  static MessageNotice mcpServerChange(std::string change, std::string serverName) {
    return MessageNotice{McpServerChange{std::move(change), std::move(serverName)}};
  }

  // The job of a background-job notice; nothing for an MCP server change.
  const BackgroundJobNotice* backgroundJob() const noexcept { return std::get_if<BackgroundJobNotice>(&value); }
  const McpServerChange* mcpServerChangeNotice() const noexcept { return std::get_if<McpServerChange>(&value); }

  // The notice in raw user data, or nothing (also when the text mentions neither key).
  static std::optional<MessageNotice> fromUserData(std::optional<std::string_view> userData);

  friend bool operator==(const MessageNotice&, const MessageNotice&) = default;
};

// Reads a notice from a JSON object; throws platform::JsonError or MessageNotice::Invalid.
void fromJson(const platform::JsonValue& json, MessageNotice& out);

}  // namespace DrevanWire

template <>
struct std::hash<DrevanWire::MessageSender> {
  std::size_t operator()(const DrevanWire::MessageSender& v) const noexcept {
    return DrevanWire::hashFields(v.conversationID, v.slug, v.relationship);
  }
};

template <>
struct std::hash<DrevanWire::BackgroundJobNotice> {
  std::size_t operator()(const DrevanWire::BackgroundJobNotice& v) const noexcept {
    return DrevanWire::hashFields(v.id, v.command, v.exitCode, v.duration, v.logPath, v.tail);
  }
};

template <>
struct std::hash<DrevanWire::MessageNotice> {
  std::size_t operator()(const DrevanWire::MessageNotice& v) const noexcept {
    if (const auto* job = v.backgroundJob()) return DrevanWire::hashFields(0, *job);
    const auto& change = *v.mcpServerChangeNotice();
    return DrevanWire::hashFields(1, change.change, change.serverName);
  }
};

#pragma once

// Small request and reply records of the calls around conversations, workspaces and VMs: the distilled new
// generation of a conversation, the integrations list, a file read, the working-directory check, the agent's
// terminals, the workspace's conversation-to-machine map, the VM delete result and the VM creation stream's events.
//
// Replies decode from JSON objects through the API reply decoder (DrevanWire::APIWireDecoding); keys not listed are
// ignored, an optional key may be missing or null, and a required key that is missing or of the wrong type fails the
// whole reply with platform::JsonError.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "App/Networking/API/ConversationValues.h"
#include "DrevanWire/WireCoding.h"

namespace orvek {

// Body of the distill-new-generation request. "model" and "cwd" are written only when present.
struct DistillNewGenerationBody {
  std::string sourceConversationID;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::string method;  // "compact" or "default"
  std::string instructions;

  friend bool operator==(const DistillNewGenerationBody&, const DistillNewGenerationBody&) = default;
};

boost::json::value toJson(const DistillNewGenerationBody& value);
// The body as JSON text, keys in the order above.
std::string encodeDistillNewGenerationBody(const DistillNewGenerationBody& value);

// Reply of the distill-new-generation request; all three keys are required.
struct DistillNewGenerationResponse {
  std::string status;
  std::string conversationID;
  std::int64_t currentGeneration = 0;

  friend bool operator==(const DistillNewGenerationResponse&, const DistillNewGenerationResponse&) = default;
};

void fromJson(const platform::JsonValue& json, DistillNewGenerationResponse& out);

// Reply of the service's integrations list. Its keys are lower camel case ("tagIntegrationSummaries", "allTags").
struct IntegrationsResponse {
  std::optional<std::vector<TagIntegrationSummary>> tagIntegrationSummaries;
  std::optional<std::vector<std::string>> allTags;

  friend bool operator==(const IntegrationsResponse&, const IntegrationsResponse&) = default;
};

void fromJson(const platform::JsonValue& json, IntegrationsResponse& out);

// Reply of the agent's file read: the file's text ("content", required).
struct ReadFileResponse {
  std::string content;

  friend bool operator==(const ReadFileResponse&, const ReadFileResponse&) = default;
};

void fromJson(const platform::JsonValue& json, ReadFileResponse& out);

// Reply of the working-directory check ("valid", a required Boolean).
struct ValidateCwdResponse {
  bool valid = false;

  friend bool operator==(const ValidateCwdResponse&, const ValidateCwdResponse&) = default;
};

void fromJson(const platform::JsonValue& json, ValidateCwdResponse& out);

// One terminal the agent keeps. `createdAt` is the agent's text, ordered as text and never read as a date.
struct DrevanTerminal {
  std::string id;
  std::optional<std::string> conversationID;  // absent: the terminal belongs to no conversation
  std::string createdAt;

  friend bool operator==(const DrevanTerminal&, const DrevanTerminal&) = default;
};

void fromJson(const platform::JsonValue& json, DrevanTerminal& out);

// One entry of the workspace's conversation-to-machine map.
struct ConversationVMRecord {
  std::string conversationID;
  std::string vmName;
  std::string status;
  std::optional<std::string> httpsURL;
  std::optional<std::string> dir;
  std::optional<bool> replaced;

  friend bool operator==(const ConversationVMRecord&, const ConversationVMRecord&) = default;
};

void fromJson(const platform::JsonValue& json, ConversationVMRecord& out);

// Reply of the workspace endpoint.
struct WorkspaceVMs {
  std::optional<std::vector<ConversationVMRecord>> vms;

  friend bool operator==(const WorkspaceVMs&, const WorkspaceVMs&) = default;
};

void fromJson(const platform::JsonValue& json, WorkspaceVMs& out);

// Reply of the VM delete command: the VMs removed and the VMs that were not.
struct DeleteVMResponse {
  std::optional<std::vector<std::string>> deleted;
  std::optional<std::vector<std::string>> failed;

  friend bool operator==(const DeleteVMResponse&, const DeleteVMResponse&) = default;
};

void fromJson(const platform::JsonValue& json, DeleteVMResponse& out);

// One event of the VM creation stream: a piece of console output, the end of the creation with the service's text,
// or its failure with the service's text.
struct CreationStreamEvent {
  struct Output {
    std::string bytes;
    friend bool operator==(const Output&, const Output&) = default;
  };
  struct Done {
    std::string text;
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Output, Done, Failed> value;

  static CreationStreamEvent output(std::string bytes) { return {Output{std::move(bytes)}}; }
  static CreationStreamEvent done(std::string text) { return {Done{std::move(text)}}; }
  static CreationStreamEvent failed(std::string text) { return {Failed{std::move(text)}}; }

  const Output* asOutput() const noexcept { return std::get_if<Output>(&value); }
  const Done* asDone() const noexcept { return std::get_if<Done>(&value); }
  const Failed* asFailed() const noexcept { return std::get_if<Failed>(&value); }

  friend bool operator==(const CreationStreamEvent&, const CreationStreamEvent&) = default;
};

}  // namespace orvek

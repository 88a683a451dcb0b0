/*
 * Decodes the JSON in a message's user data into a MessageSender or a MessageNotice. Each
 * fromUserData first searches the raw text for a telling key, so text without one is turned away
 * before any JSON decoding, and the matching fromJson then checks the fields and throws if they
 * name nothing usable. A job's state is not stored but worked out from its command and exit code.
 */
#include "DrevanWire/MessageUserData.h"

#include "Platform/DescribedJson.h"

namespace DrevanWire {

std::optional<MessageSender::Relationship> relationshipFromText(std::string_view text) noexcept {
  if (text == "subagent") return MessageSender::Relationship::subagent;
  if (text == "parent") return MessageSender::Relationship::parent;
  return std::nullopt;
}

void fromJson(const platform::JsonValue& json, MessageSender& out) {
  auto o = json.object();
  std::string conversationID = o.required<std::string>("sender_conversation_id");
  std::string relationshipText = o.required<std::string>("sender_relationship");
  if (conversationID.empty()) throw MessageSender::Invalid();
  auto relationship = relationshipFromText(relationshipText);
  if (!relationship) throw MessageSender::Invalid();
  // Read before the other members are assigned, so a failure here or in the checks above leaves
  // out unchanged.
  out.slug = o.required<std::string>("sender_slug");
  out.conversationID = std::move(conversationID);
  out.relationship = *relationship;
}

std::optional<MessageSender> MessageSender::fromUserData(std::optional<std::string_view> userData) {
  if (!userData) return std::nullopt;
  // This is a plain substring test: the word may also sit inside some value, so a hit only means
  // that a full decode is worth trying.
  if (userData->find("sender_relationship") == std::string_view::npos) return std::nullopt;
  return platform::tryDecodeJson<MessageSender>(*userData);
}

BackgroundJobNotice::State BackgroundJobNotice::state() const noexcept {
  // The command is tested first, so exit code 0 without a command is unknown, not finished.
  if (!command || command->empty()) return State::unknown;
  if (!exitCode) return State::lost;
  return *exitCode == 0 ? State::finished : State::failed;
}

// The job's details; its id comes from "background_job_id", which also tells the kind of notice.
BOOST_DESCRIBE_STRUCT(BackgroundJobNotice, (), (command, exitCode, duration, logPath, tail))

void fromJson(const platform::JsonValue& json, MessageNotice& out) {
  auto o = json.object();
  auto jobID = o.optional<std::string>("background_job_id");
  // A job id wins when both keys are present; an empty one counts as absent and falls through to
  // the server change.
  if (jobID && !jobID->empty()) {
    BackgroundJobNotice job;
    job.id = std::move(*jobID);
    // The id is not among the described members, which is why it is set by hand above.
    platform::decodeDescribedMembers<platform::SnakeCaseKeys>(o, job);
    out.value = std::move(job);
    return;
  }
  auto change = o.optional<std::string>("mcp_server_change");
  if (change && !change->empty()) {
    out.value = MessageNotice::McpServerChange{std::move(*change), o.value<std::string>("server_name", {})};
    return;
  }
  throw MessageNotice::Invalid();
}

std::optional<MessageNotice> MessageNotice::fromUserData(std::optional<std::string_view> userData) {
  if (!userData) return std::nullopt;
  if (userData->find("background_job_id") == std::string_view::npos &&
      userData->find("mcp_server_change") == std::string_view::npos) {
    return std::nullopt;
  }
  return platform::tryDecodeJson<MessageNotice>(*userData);
}

}  // namespace DrevanWire

/*
 * Connects the reply and request records to JSON by listing their members once and letting the
 * shared described-record codec do the work. Each conversion then only picks the key style: snake
 * case for the agent and VM records, plain member names for the integrations list.
 */
#include "App/Networking/API/ReplyRecords.h"

#include "Platform/DescribedJson.h"

namespace orvek {

// These lists are what the codec sees: a member added to a struct but not here is neither read nor
// written. For this body the order also sets the order of keys in the encoded text.
BOOST_DESCRIBE_STRUCT(DistillNewGenerationBody, (), (sourceConversationID, model, cwd, method, instructions))
BOOST_DESCRIBE_STRUCT(DistillNewGenerationResponse, (), (status, conversationID, currentGeneration))
BOOST_DESCRIBE_STRUCT(IntegrationsResponse, (), (tagIntegrationSummaries, allTags))
BOOST_DESCRIBE_STRUCT(ReadFileResponse, (), (content))
BOOST_DESCRIBE_STRUCT(ValidateCwdResponse, (), (valid))
BOOST_DESCRIBE_STRUCT(DrevanTerminal, (), (id, conversationID, createdAt))
BOOST_DESCRIBE_STRUCT(ConversationVMRecord, (), (conversationID, vmName, status, httpsURL, dir, replaced))
BOOST_DESCRIBE_STRUCT(WorkspaceVMs, (), (vms))
BOOST_DESCRIBE_STRUCT(DeleteVMResponse, (), (deleted, failed))

boost::json::value toJson(const DistillNewGenerationBody& value) {
  return platform::encodeDescribed<platform::SnakeCaseKeys>(value);
}

std::string encodeDistillNewGenerationBody(const DistillNewGenerationBody& value) {
  return platform::encodeJson(value);
}

void fromJson(const platform::JsonValue& json, DistillNewGenerationResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, IntegrationsResponse& out) {
  // With snake-case keys neither list would be found, and as both are optional the reply would
  // decode as empty instead of failing.
  platform::decodeDescribed<platform::MemberNameKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ReadFileResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ValidateCwdResponse& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, DrevanTerminal& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, ConversationVMRecord& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, WorkspaceVMs& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

void fromJson(const platform::JsonValue& json, DeleteVMResponse& out) {
  // A list missing from the reply stays absent, which differs from a list that is present but
  // empty.
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

}  // namespace orvek

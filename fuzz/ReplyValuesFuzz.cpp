// The API client's reply values: each either decodes or throws. A decoded model catalog, JSON value or agent profile
// encodes to JSON that decodes to the same value (a parse never yields NaN, so == holds). The options text parser
// never fails.

#include "App/Networking/API/AgentMaintenance.h"
#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ConversationSettings.h"
#include "App/Networking/API/ConversationValues.h"
#include "App/Networking/API/ReplyRecords.h"
#include "App/Networking/API/VMValues.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Turns a std::exception thrown by the decoder into nullopt, so refused text is an ordinary
// result. An exception of another type, or a crash, still ends the run. Many cases below drop the
// value, since decoding the text is the whole test.
template <class T>
std::optional<T> decode(std::string_view text) {
  try {
    return DrevanWire::APIWireDecoding::decode<T>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Decodes, encodes and decodes again, then compares the two values and not the texts, so the
// encoder need not reproduce the input's spacing. T needs an encoding for encodeJson and an
// operator==.
template <class T>
void roundTrip(std::string_view text) {
  auto value = decode<T>(text);
  // Refused text leaves nothing to compare and is no failure.
  if (!value) return;
  auto again = decode<T>(platform::encodeJson(*value));
  orvekfuzz::check(again.has_value(), "an encoded value does not decode");
  orvekfuzz::check(*again == *value, "an encoded value decodes to another value");
}

void profileRoundTrip(std::string_view text) {
  auto profile = decode<orvek::DrevanProfile>(text);
  if (!profile) return;
  // The settings with the name put back form a profile object again.
  orvek::JSONValue::Object object(profile->settings.begin(), profile->settings.end());
  // insert_or_assign replaces a member of the same name already copied from settings, so the
  // profile's own fields decide these three. With a plain insert an existing member would stay.
  object.insert_or_assign("name", orvek::JSONValue(profile->name));
  object.insert_or_assign("default", orvek::JSONValue(profile->isDefault));
  object.insert_or_assign("builtin", orvek::JSONValue(profile->builtin));
  auto again = decode<orvek::DrevanProfile>(orvek::encodeJSONValue(orvek::JSONValue(std::move(object))));
  orvekfuzz::check(again.has_value(), "a profile's own members do not decode as a profile");
  orvekfuzz::check(*again == *profile, "a profile decoded from its own members differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  // The first byte picks the decoder and the rest is its text: 42 % 29 = 13 selects the model
  // list. Changing the modulus sends existing inputs to other decoders; with 30, the same byte
  // would select 12.
  const std::uint8_t which = reader.byte();
  const std::string_view text = reader.rest();
  switch (which % 29) {
    case 0: decode<orvek::DistillNewGenerationResponse>(text); break;
    case 1: decode<orvek::IntegrationsResponse>(text); break;
    case 2: decode<orvek::ReadFileResponse>(text); break;
    case 3: decode<orvek::ValidateCwdResponse>(text); break;
    case 4: decode<std::vector<orvek::DrevanTerminal>>(text); break;
    case 5: decode<orvek::WorkspaceVMs>(text); break;
    case 6: decode<orvek::DeleteVMResponse>(text); break;
    case 7: decode<orvek::VMListResponse>(text); break;
    case 8: decode<orvek::Conversation>(text); break;
    case 9: decode<std::vector<orvek::ConversationWithState>>(text); break;
    case 10: decode<std::vector<orvek::ConversationSearchHit>>(text); break;
    case 11: decode<orvek::ChatResponse>(text); break;
    case 12: decode<orvek::TagIntegrationSummary>(text); break;
    case 13: roundTrip<std::vector<orvek::DrevanModelInfo>>(text); break;
    case 14: profileRoundTrip(text); break;
    case 15: decode<orvek::DrevanVersion>(text); break;
    case 16: decode<orvek::ListDirectoryResponse>(text); break;
    case 17: decode<orvek::HostnameCheckResponse>(text); break;
    case 18: decode<orvek::DrevanUploadResponse>(text); break;
    case 19: decode<orvek::BillingPlan>(text); break;
    case 20: decode<orvek::AppStoreVerifyResponse>(text); break;
    case 21: roundTrip<orvek::JSONValue>(text); break;
    case 22: decode<orvek::McpAppContext>(text); break;
    case 24: decode<orvek::DrevanVersionInfo>(text); break;
    case 25: decode<std::vector<orvek::DrevanCommitInfo>>(text); break;
    case 26: decode<orvek::DrevanHeadlessUpgradeResult>(text); break;
    case 27: decode<orvek::DrevanServerInstallResult>(text); break;
    case 28: decode<orvek::UserAgentsMdResponse>(text); break;
    // Of the remainders 0 to 28 only 23 has no label, so bytes such as 23 and 52 come here. The
    // call is not wrapped in decode, so an exception from the parser ends the run instead of
    // counting as a refusal.
    default: (void)orvek::parseConversationSettings(std::string(text)); break;
  }
  return 0;
}

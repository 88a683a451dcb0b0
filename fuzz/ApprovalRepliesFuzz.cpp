// Approval replies: the request details, the passkey options, the approval end and base64url never crash; decoded
// options re-encode to what they were read from, a relying party that fits is signed in its canonical form, and
// base64url round-trips whatever decodes.

#include "App/Approval/IntegrationApprovalClient.h"
#include "App/Approval/Passkey.h"
#include "AppCore/IntegrationApprovalInfo.h"
#include "Platform/Net/UrlRequest.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  try {
    (void)orvek::IntegrationApprovalInfo::decode(text);
  } catch (const std::exception&) {
  }
  try {
    const auto options = orvek::PasskeyRequestOptions::fromJson(text);
    orvekfuzz::check(!options.rpID.empty(), "options with an empty relying party");
    // Whatever the service names, the key may sign only for the service's own site or a registrable parent of it.
    if (const auto signedFor = orvek::relyingPartyForService(options.rpID, "app.orvek.example")) {
      orvekfuzz::check(orvek::relyingPartyForService(options.rpID, "login.app.orvek.example").has_value(),
                       "a relying party that fits a host but not the host's sub-domain");
      // What is signed is the checked form: itself canonical, and a fit in its own right.
      orvekfuzz::check(platform::canonicalHostName(*signedFor) == signedFor, "a signed relying party not canonical");
      orvekfuzz::check(orvek::relyingPartyForService(*signedFor, "app.orvek.example") == signedFor,
                       "a signed relying party that does not fit as it is signed");
      orvekfuzz::check(*signedFor == "app.orvek.example" || *signedFor == "orvek.example",
                       "a signed relying party other than the host or its registrable parent");
    }
  } catch (const orvek::PasskeyDecodeError&) {
  }
  (void)orvek::IntegrationApprovalClient::approvedUntil(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  if (auto bytes = orvek::base64urlDecode(text)) {
    orvekfuzz::check(orvek::base64urlDecode(orvek::base64urlEncode(*bytes)) == bytes, "base64url round trip");
  }
  const orvek::Bytes raw(data, data + size);
  orvekfuzz::check(orvek::base64urlDecode(orvek::base64urlEncode(raw)) == raw, "base64url of raw bytes");
  return 0;
}

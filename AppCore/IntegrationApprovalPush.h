#pragma once

// One integration approval request as the app received it (a push of the service, a notification relayed from a
// VM, or an approval link), with the rules for reading links, payloads and the approval token's own layout.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AppCore/IntegrationApprovalInfo.h"
#include "AppCore/WebURL.h"
#include "Platform/Instant.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

struct IntegrationApprovalPush {
  enum class Source { request, relayed, link };

  static constexpr std::string_view pushType = "integration_approval";
  static constexpr std::string_view relayCategoryPrefix = "ORVEK_INTEGRATION_APPROVAL_";
  static constexpr std::string_view relayURLKey = "orvek_approval_url";
  static constexpr std::string_view relayAccountKey = "orvek_approval_account";

  std::string token;
  Source source = Source::link;
  std::optional<std::string> vmName;
  std::optional<std::string> integration;
  std::optional<std::string> account;
  std::optional<std::string> accountID;

  const std::string& id() const { return token; }

  // 16 to 128 characters, each a to z or 0 to 9.
  static bool isValidToken(std::string_view token);
  // The token of an https link to a service host whose path is exactly "/a/<token>" (no port, query or fragment).
  static std::optional<std::string> tokenFromLink(const std::optional<std::string>& link);
  // A record for an opened approval link.
  static std::optional<IntegrationApprovalPush> fromURL(const WebURL& url, const std::optional<std::string>& accountID);
  // Reads a notification payload (the service's own push, or one relayed from a VM under its category).
  static std::optional<IntegrationApprovalPush> fromUserInfo(const platform::UserInfo& userInfo,
                                                             std::string_view category);
  // Distinct link tokens in the texts, in order of first appearance.
  static std::vector<std::string> linkTokens(const std::vector<std::string>& texts);
  // For pairs (token, owner): per approval request the token with the latest expiry, mapped to its owner.
  static std::map<std::string, std::string> newestTokenOwners(const std::vector<std::pair<std::string, std::string>>& pairs);

  // base + "/a/" + token, when that parses as a URL.
  std::optional<WebURL> linkURL(std::string_view base) const;
  // The expiry and request key carried inside the token (version-1 tokens of at least 15 bytes).
  std::optional<platform::Instant> tokenExpiry() const;
  std::optional<std::vector<std::uint8_t>> requestKey() const;
  // The payload of a local notification for this request, readable by fromUserInfo.
  platform::UserInfo userInfo(const std::optional<IntegrationApprovalInfo>& info, std::string_view base) const;
  // Whether the details returned for a token belong to what this record (and the text shown with it) announced.
  bool matches(const IntegrationApprovalInfo& info, std::string_view text) const;

  friend bool operator==(const IntegrationApprovalPush&, const IntegrationApprovalPush&) = default;
};

// Base-32 (RFC 4648 alphabet in lower case, no padding): bytes of the text, or nothing for a character outside it.
std::optional<std::vector<std::uint8_t>> decodeApprovalTokenBytes(std::string_view token);

}  // namespace orvek

/*
 * Turns approval links and notification payloads into records, and reads the bytes packed into a
 * record's token. Links from either source pass through tokenFromLink, so the factories give a
 * record only for a token it accepted. userInfo writes what fromUserInfo reads, so the two must
 * agree on keys and value types. isValidToken is wider than the decoder's alphabet (it lets 0, 1,
 * 8 and 9 through), so a valid token may still have no expiry or request key.
 */
#include "AppCore/IntegrationApprovalPush.h"

#include <algorithm>
#include <any>
#include <limits>

#include "AppCore/AppEnvironment.h"
#include "Platform/Utf8Contains.h"
#include "Platform/Regex.h"

namespace orvek {
namespace {

struct TokenContents {
  platform::Instant expiry;
  std::vector<std::uint8_t> key;
};

// Byte 0 must be 1, bytes 1 to 4 hold the expiry, and the key is what lies between them and the
// last 8 bytes. The minimum of 15 bytes thus leaves a key of at least 2 bytes (15 - 5 - 8) and
// takes a token of 24 characters.
std::optional<TokenContents> tokenContents(std::string_view token) {
  const auto bytes = decodeApprovalTokenBytes(token);
  if (!bytes || bytes->size() < 15 || (*bytes)[0] != 1) return std::nullopt;
  // Big-endian Unix seconds: 00 00 01 02 gives 258. Each byte is widened first, since a shift by
  // 24 could overflow a plain int.
  const std::uint32_t seconds = (std::uint32_t{(*bytes)[1]} << 24) | (std::uint32_t{(*bytes)[2]} << 16) |
                                (std::uint32_t{(*bytes)[3]} << 8) | std::uint32_t{(*bytes)[4]};
  TokenContents contents{platform::Instant::fromUnix(static_cast<double>(seconds)), {}};
  contents.key.assign(bytes->begin() + 5, bytes->end() - 8);
  return contents;
}

// Points into the map, so the result lasts only as long as the entry. A value of another type
// gives null, just like an absent key.
const std::string* textValue(const std::map<std::string, std::any, std::less<>>& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  return std::any_cast<std::string>(&it->second);
}

std::optional<std::string> nonEmptyText(const platform::UserInfo& map, std::string_view key) {
  const std::string* value = textValue(map, key);
  if (!value || value->empty()) return std::nullopt;
  return *value;
}

// The first lookahead stops the match from backing off to a shorter token: in /a/abc/d neither abc
// nor ab may match. The second refuses a query or fragment, yet accepts /a/abc? before a space,
// where the mark ends a sentence.
const platform::Regex& linkPattern() {
  static const platform::Regex pattern(
      R"(https:\/\/[A-Za-z0-9.\-]+\/a\/[a-z0-9]+(?![A-Za-z0-9\/])(?![?#]\S))");
  return pattern;
}

}  // namespace

// Each character adds 5 bits and a byte leaves once 8 are there: "ae" is 00000 00100, which gives
// the byte 1 and two bits over. Bits left at the end are dropped, and empty text gives an empty
// list, not nullopt.
std::optional<std::vector<std::uint8_t>> decodeApprovalTokenBytes(std::string_view token) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(token.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : token) {
    std::uint32_t value;
    if (c >= 'a' && c <= 'z') {
      value = static_cast<std::uint32_t>(c - 'a');
    } else if (c >= '2' && c <= '7') {
      value = static_cast<std::uint32_t>(c - '2' + 26);
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | value;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
    buffer &= (1u << bits) - 1;
  }
  return bytes;
}

bool IntegrationApprovalPush::isValidToken(std::string_view token) {
  if (token.size() < 16 || token.size() > 128) return false;
  for (char c : token) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::optional<std::string> IntegrationApprovalPush::tokenFromLink(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  const auto url = WebURL::parse(*link);
  if (!url || url->lowerScheme() != "https" || !url->host) return std::nullopt;
  if (!AppEnvironments::isServiceHost(*url->host)) return std::nullopt;
  if (url->port || url->query || url->fragment) return std::nullopt;
  const std::string path = url->decodedPath();
  if (!path.starts_with("/a/")) return std::nullopt;
  std::string token = path.substr(3);
  if (token.find('/') != std::string::npos) return std::nullopt;
  if (!isValidToken(token)) return std::nullopt;
  return token;
}

std::optional<IntegrationApprovalPush> IntegrationApprovalPush::fromURL(const WebURL& url,
                                                                        const std::optional<std::string>& accountID) {
  auto token = tokenFromLink(url.absoluteString);
  if (!token) return std::nullopt;
  return IntegrationApprovalPush{std::move(*token), Source::link, std::nullopt, std::nullopt, std::nullopt, accountID};
}

std::optional<WebURL> IntegrationApprovalPush::linkURL(std::string_view base) const {
  return WebURL::parse(std::string(base) + "/a/" + token);
}

std::vector<std::string> IntegrationApprovalPush::linkTokens(const std::vector<std::string>& texts) {
  std::vector<std::string> result;
  for (const auto& text : texts) {
    if (!platform::utf8Contains(text, "/a/")) continue;
    linkPattern().forEachMatch(text, [&](const platform::RegexMatch& match) {
      if (auto found = match.group(text, 0)) {
        if (auto token = tokenFromLink(std::string(*found))) {
          if (std::find(result.begin(), result.end(), *token) == result.end()) result.push_back(std::move(*token));
        }
      }
      return true;
    });
  }
  return result;
}

std::optional<platform::Instant> IntegrationApprovalPush::tokenExpiry() const {
  if (auto contents = tokenContents(token)) return contents->expiry;
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> IntegrationApprovalPush::requestKey() const {
  if (auto contents = tokenContents(token)) return std::move(contents->key);
  return std::nullopt;
}

// Tokens with the same request key compete and one survives: with expiries 100, 200 and 150 the
// 200 stays. A later pair wins a tie, so a token listed twice ends up with its last owner.
std::map<std::string, std::string> IntegrationApprovalPush::newestTokenOwners(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  struct Kept {
    std::string token;
    std::string owner;
    platform::Instant expiry;
  };
  std::map<std::string, Kept> byKey;
  for (const auto& [token, owner] : pairs) {
    std::string key;
    // A token that doesn't decode serves as its own key; with this lowest expiry on both sides, a
    // repeat of it counts as a tie.
    platform::Instant expiry{-std::numeric_limits<double>::max()};
    if (auto contents = tokenContents(token)) {
      key.assign(contents->key.begin(), contents->key.end());
      expiry = contents->expiry;
    } else {
      key = token;
    }
    auto it = byKey.find(key);
    if (it != byKey.end() && it->second.expiry > expiry) continue;
    byKey.insert_or_assign(key, Kept{token, owner, expiry});
  }
  std::map<std::string, std::string> result;
  for (const auto& [key, kept] : byKey) result[kept.token] = kept.owner;
  return result;
}

// The fields may sit at the top level or under "data"; a "data" value of neither map type leaves
// the outer map in use. A service push whose link is refused can still be read as a relayed one if
// the category fits.
std::optional<IntegrationApprovalPush> IntegrationApprovalPush::fromUserInfo(const platform::UserInfo& userInfo,
                                                                             std::string_view category) {
  const platform::UserInfo* working = &userInfo;
  platform::UserInfo converted;
  if (auto it = userInfo.find("data"); it != userInfo.end()) {
    if (const auto* nested = std::any_cast<platform::UserInfo>(&it->second)) {
      working = nested;
    } else if (const auto* texts = std::any_cast<std::map<std::string, std::string>>(&it->second)) {
      for (const auto& [k, v] : *texts) converted.emplace(k, v);
      working = &converted;
    }
  }
  const platform::UserInfo& map = *working;

  if (const std::string* type = textValue(map, "type"); type && *type == pushType) {
    const std::string* url = textValue(map, "url");
    if (auto token = tokenFromLink(url ? std::optional<std::string>(*url) : std::nullopt)) {
      // Filled by position: vmName, integration and account share a type, so reordering those
      // fields in the header would still compile but swap their values.
      return IntegrationApprovalPush{std::move(*token),           Source::request,
                                     nonEmptyText(map, "vm_name"), nonEmptyText(map, "integration"),
                                     nonEmptyText(map, "account"), std::nullopt};
    }
  }
  if (category.starts_with(relayCategoryPrefix)) {
    const std::string* url = textValue(map, relayURLKey);
    if (auto token = tokenFromLink(url ? std::optional<std::string>(*url) : std::nullopt)) {
      return IntegrationApprovalPush{std::move(*token), Source::relayed, nonEmptyText(map, "vm_name"),
                                     std::nullopt,      nonEmptyText(map, relayAccountKey), std::nullopt};
    }
  }
  return std::nullopt;
}

// Values from info win over the record's own. Read back, the payload gives Source::request
// whatever the source was here, and no accountID, as that is not written. Without a parsable link
// there is no url, and fromUserInfo returns nullopt.
platform::UserInfo IntegrationApprovalPush::userInfo(const std::optional<IntegrationApprovalInfo>& info,
                                                     std::string_view base) const {
  platform::UserInfo data;
  // Stored as std::string because textValue casts to exactly that type; a string_view would read
  // back as absent.
  data.emplace("type", std::string(pushType));
  if (auto url = WebURL::parse(std::string(base) + "/a/" + token)) data.emplace("url", url->absoluteString);
  const std::optional<std::string> vm = info ? std::optional<std::string>(info->vm) : vmName;
  const std::optional<std::string> integrationName = info ? std::optional<std::string>(info->integration) : integration;
  if (vm) data.emplace("vm_name", *vm);
  if (integrationName) data.emplace("integration", *integrationName);
  if (account) data.emplace("account", *account);
  platform::UserInfo payload;
  payload.emplace("data", std::move(data));
  return payload;
}

// A link announced no names to compare, so it never matches. A relayed record carries no
// integration of its own, which leaves only the text to check.
bool IntegrationApprovalPush::matches(const IntegrationApprovalInfo& info, std::string_view text) const {
  // find reports an empty string at position 0, so without the empty check a missing name would
  // count as found.
  auto found = [&](const std::string& part) { return !part.empty() && text.find(part) != std::string_view::npos; };
  switch (source) {
    case Source::link:
      return false;
    case Source::relayed:
      return found(info.integration);
    case Source::request:
      return vmName && *vmName == info.vm && integration && *integration == info.integration && found(info.vm) &&
             found(info.integration);
  }
  return false;
}

}  // namespace orvek

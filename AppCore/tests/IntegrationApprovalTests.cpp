/*
 * Checks the path of an integration approval from link or payload to a decision by the user.
 * Links, chat text and notification payloads are turned into `Push` values, which are compared
 * field by field, written out as payloads again and matched against approval info. Tokens with
 * known contents come from `makeToken`, which packs bytes and passes them to `base32`, so the
 * expiry and request key read back can be checked exactly. The remaining tests cover decoding the
 * approval info from JSON and mapping an HTTP status and body to an error.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "AppCore/AppEnvironment.h"
#include "AppCore/IntegrationApprovalInfo.h"
#include "AppCore/IntegrationApprovalPush.h"
#include "Platform/Json.h"

using namespace orvek;
using Push = IntegrationApprovalPush;

namespace {

const std::string kHost(AppEnvironments::kProductionServiceHost);
// Must stay below `kHost`: globals in one source file are initialised from top to bottom, and this
// one reads the other.
const std::string kBase = "https://" + kHost;

// Lower-case base 32 without `=` padding. Bits collect in `buffer`, and a digit is taken from the
// top whenever five are present, so n bytes give 8n/5 digits, rounded up.
std::string base32(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (auto b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    // At most 4 bits are left over from the byte before, so there are at most 12 here and one byte
    // yields one or two digits.
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 31]);
    }
    // Drops the bits already written, which keeps `buffer` small however long the input is.
    buffer &= (1u << bits) - 1;
  }
  // The last 1 to 4 bits are moved to the top of a final digit and filled with zeros. The 15-byte
  // tokens below are exactly 120 bits, so they skip this step.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

// A version-1 token: expiry (big-endian seconds since 1970), the request key, then eight more bytes.
std::string makeToken(std::uint32_t expiry, const std::vector<std::uint8_t>& key, std::uint8_t tail = 7) {
  // The casts keep the low byte of each shift. An expiry of 1'800'000'000 is 0x6B49D200, so the
  // token starts with the bytes 01 6B 49 D2 00.
  std::vector<std::uint8_t> bytes{1, static_cast<std::uint8_t>(expiry >> 24), static_cast<std::uint8_t>(expiry >> 16),
                                  static_cast<std::uint8_t>(expiry >> 8), static_cast<std::uint8_t>(expiry)};
  bytes.insert(bytes.end(), key.begin(), key.end());
  // A different `tail` gives a different token even for an equal key and expiry.
  for (int i = 0; i < 8; ++i) bytes.push_back(tail);
  return base32(bytes);
}

Push record(const std::string& token, Push::Source source = Push::Source::link) {
  return Push{token, source, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

TEST(IntegrationApprovalPush, TokenFromLink) {
  const std::string t16(16, 'a');
  struct Case {
    std::optional<std::string> link;
    std::optional<std::string> expected;
  };
  // Scheme and host match in either case, but the token does not: fifteen letters plus `B` has a
  // valid length of 16 and still fails. Lengths 16 and 128 pass while 15 and 129 fail. The rest of
  // the link must be exact, so a trailing slash, a query, a fragment or even the default port 443
  // spelled out gives no token.
  const Case cases[] = {
      {kBase + "/a/" + t16, t16},
      {"https://" + std::string(AppEnvironments::kStagingServiceHost) + "/a/" + t16, t16},
      {"HTTPS://ORVEK.EXAMPLE/a/" + t16, t16},
      {kBase + "/a/" + std::string(15, 'a'), std::nullopt},
      {kBase + "/a/" + std::string(129, 'a'), std::nullopt},
      {kBase + "/a/" + std::string(128, 'z'), std::string(128, 'z')},
      {kBase + "/a/" + std::string(15, 'a') + "B", std::nullopt},
      {kBase + "/a/" + t16 + "/more", std::nullopt},
      {kBase + "/a/" + t16 + "/", std::nullopt},
      {"http://" + kHost + "/a/" + t16, std::nullopt},
      {kBase + ":443/a/" + t16, std::nullopt},
      {kBase + "/a/" + t16 + "?x=1", std::nullopt},
      {kBase + "/a/" + t16 + "#f", std::nullopt},
      {"https://evil.example/a/" + t16, std::nullopt},
      {"https://" + kHost + ".evil.example/a/" + t16, std::nullopt},
      {kBase + "/b/" + t16, std::nullopt},
      {std::nullopt, std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Push::tokenFromLink(c.link), c.expected) << c.link.value_or("(none)");

  // The second argument ends up in the last field of the result, not in the account field before
  // it, which stays empty.
  const auto opened = Push::fromURL(*WebURL::parse("HTTPS://ORVEK.EXAMPLE/a/" + t16), std::string("acct"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (Push{t16, Push::Source::link, std::nullopt, std::nullopt, std::nullopt, "acct"}));
  EXPECT_FALSE(Push::fromURL(*WebURL::parse("https://evil.example/a/" + t16), std::nullopt));
}

TEST(IntegrationApprovalPush, LinkTokensInChatText) {
  const std::string a(16, 'a'), b = std::string(16, 'b');
  const std::string link = kBase + "/a/" + a;
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> expected;
  };
  // Tokens come back without repeats, in order of first appearance across all the texts: `b` then
  // `a` in the second case. Sentence punctuation after a link is left out, so `?` before a space
  // is harmless, while `?x`, `#x`, `/more` or a capital letter discards the whole link instead of
  // shortening it. Unlike `tokenFromLink`, the search does not find an upper-case scheme and host.
  const Case cases[] = {
      {{"see " + link + " and again " + link}, {a}},
      {{"first " + kBase + "/a/" + b, "then " + link + " and " + kBase + "/a/" + b}, {b, a}},
      {{"Approve at " + link + "."}, {a}},
      {{"(" + link + ")"}, {a}},
      {{"Did you open " + link + "? thanks"}, {a}},
      {{link + "?x"}, {}},
      {{link + "#x"}, {}},
      {{link + "/more"}, {}},
      {{link + "X"}, {}},
      {{"HTTPS://ORVEK.EXAMPLE/a/" + a}, {}},
      {{"https://evil.example/a/" + a}, {}},
      {{"no links here"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Push::linkTokens(c.texts), c.expected) << c.texts.front();
}

TEST(IntegrationApprovalPush, TokenContents) {
  const std::string token = makeToken(1'800'000'000, {0xAB, 0xCD});
  // One version byte, 4 of expiry, 2 of key and 8 of tail make 15 bytes, and 120 bits fill 24
  // digits with none left over.
  ASSERT_EQ(token.size(), 24u);
  const Push push = record(token);
  ASSERT_TRUE(push.tokenExpiry());
  EXPECT_DOUBLE_EQ(push.tokenExpiry()->unixSeconds(), 1'800'000'000);
  EXPECT_EQ(push.requestKey(), (std::vector<std::uint8_t>{0xAB, 0xCD}));

  // 23 characters decode to 14 bytes: a valid link token, but no expiry.
  const std::string shortToken = token.substr(0, 23);
  EXPECT_TRUE(Push::isValidToken(shortToken));
  EXPECT_FALSE(record(shortToken).tokenExpiry());
  EXPECT_FALSE(record(shortToken).requestKey());

  // Digits outside the base-32 alphabet make it undecodable.
  std::string withDigit = token;
  withDigit[3] = '8';
  // Validity concerns length and permitted characters, not contents, so a link can carry a token
  // that cannot be decoded.
  EXPECT_TRUE(Push::isValidToken(withDigit));
  EXPECT_FALSE(record(withDigit).tokenExpiry());

  // Another version carries nothing.
  std::string v2 = base32({2, 0, 0, 0, 1, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(record(v2).tokenExpiry());

  // All-255 expiry bytes read as an unsigned value (year 2106), never negative.
  const Push late = record(makeToken(0xFFFFFFFFu, {1, 2}));
  ASSERT_TRUE(late.tokenExpiry());
  EXPECT_DOUBLE_EQ(late.tokenExpiry()->unixSeconds(), 4294967295.0);
}

TEST(IntegrationApprovalPush, NewestTokenOwners) {
  // `older` and `newer` share the request key {5, 5} and differ in expiry; `other` has its own
  // key. One token is kept per key, the one that expires last, whichever order the pairs come in.
  const std::string older = makeToken(1000, {5, 5}, 1);
  const std::string newer = makeToken(2000, {5, 5}, 2);
  const std::string other = makeToken(1500, {6, 6}, 3);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(Push::newestTokenOwners(Pairs{{older, "g1"}, {newer, "g2"}, {other, "g3"}}),
            (Map{{newer, "g2"}, {other, "g3"}}));
  EXPECT_EQ(Push::newestTokenOwners(Pairs{{newer, "g2"}, {older, "g1"}}), (Map{{newer, "g2"}}));
  // When the same token is listed twice, the later owner replaces the earlier one.
  EXPECT_EQ(Push::newestTokenOwners(Pairs{{newer, "g1"}, {newer, "g9"}}), (Map{{newer, "g9"}}));
  // The digit 9 is not in the base-32 alphabet, so these tokens have no request key to be grouped
  // by and both stay.
  const std::string plainA(16, '9'), plainB(17, '9');
  EXPECT_EQ(Push::newestTokenOwners(Pairs{{plainA, "x"}, {plainB, "y"}}), (Map{{plainA, "x"}, {plainB, "y"}}));
}

TEST(IntegrationApprovalPush, PayloadsRoundTrip) {
  const std::string token(20, 'k');
  const std::string url = kBase + "/a/" + token;

  platform::UserInfo data{{"type", std::string("integration_approval")},
                          {"url", url},
                          {"vm_name", std::string("box")},
                          {"integration", std::string("github")},
                          {"account", std::string("me@example.com")}};
  const Push expected{token, Push::Source::request, "box", "github", "me@example.com", std::nullopt};
  // The fields are accepted either nested under `data` or at the top level, and with this `type`
  // the second argument makes no difference.
  EXPECT_EQ(Push::fromUserInfo(platform::UserInfo{{"data", data}}, ""), expected);
  EXPECT_EQ(Push::fromUserInfo(data, "whatever"), expected);

  // An empty name counts as absent, so callers need not test for both.
  platform::UserInfo emptyVM = data;
  emptyVM["vm_name"] = std::string("");
  EXPECT_EQ(Push::fromUserInfo(emptyVM, "")->vmName, std::nullopt);

  // The relayed form has no `type`; it is recognised by its second argument and uses its own keys
  // for link and account. The integration it carries is not taken over.
  platform::UserInfo relayed{{"orvek_approval_url", url}, {"vm_name", std::string("box")},
                             {"orvek_approval_account", std::string("a@b.example")}, {"integration", std::string("x")}};
  EXPECT_EQ(Push::fromUserInfo(relayed, "ORVEK_INTEGRATION_APPROVAL_REQUEST"),
            (Push{token, Push::Source::relayed, "box", std::nullopt, "a@b.example", std::nullopt}));
  EXPECT_EQ(Push::fromUserInfo(relayed, "OTHER"), std::nullopt);

  // A service push whose link is not ours falls through to the relay rule.
  platform::UserInfo badPush{{"type", std::string("integration_approval")}, {"url", std::string("https://evil.example/a/" + token)}};
  EXPECT_EQ(Push::fromUserInfo(badPush, ""), std::nullopt);

  // Built payloads read back.
  const Push source{token, Push::Source::link, "vm1", "linear", "acct", "id-1"};
  const auto payload = source.userInfo(std::nullopt, kBase);
  // Reading back is not an exact inverse: the source becomes `request` whatever it was before, and
  // the last field, `id-1` here, is lost.
  EXPECT_EQ(Push::fromUserInfo(payload, ""), (Push{token, Push::Source::request, "vm1", "linear", "acct", std::nullopt}));
  IntegrationApprovalInfo info;
  info.vm = "vm2";
  info.integration = "slack";
  // A name in the info wins over the one stored in the push, `vm2` over `vm1`.
  EXPECT_EQ(Push::fromUserInfo(source.userInfo(info, kBase), "")->vmName, "vm2");
  // A base that cannot form a link does not make the call fail; the payload is built without
  // `url`. `inner` refers into `bad`, which has to outlive it.
  const auto bad = record(token).userInfo(std::nullopt, "not a base");
  const auto& inner = std::any_cast<const platform::UserInfo&>(bad.at("data"));
  EXPECT_FALSE(inner.contains("url"));
  EXPECT_FALSE(inner.contains("vm_name"));

  EXPECT_EQ(source.linkURL(kBase)->absoluteString, url);
  EXPECT_FALSE(source.linkURL("bad base"));
}

TEST(IntegrationApprovalPush, Matches) {
  IntegrationApprovalInfo info;
  info.vm = "box";
  info.integration = "github";
  const std::string token(16, 't');
  // The three sources differ in strictness. A link does not match even when the text names both
  // parts, a relayed push needs the integration in the text with the same capitals, and a request
  // needs its own VM and integration as well as both names in the text.
  EXPECT_FALSE(record(token, Push::Source::link).matches(info, "box github"));
  EXPECT_TRUE(record(token, Push::Source::relayed).matches(info, "allow github?"));
  EXPECT_FALSE(record(token, Push::Source::relayed).matches(info, "allow GitHub?"));
  Push request{token, Push::Source::request, "box", "github", std::nullopt, std::nullopt};
  EXPECT_TRUE(request.matches(info, "box wants github"));
  EXPECT_FALSE(request.matches(info, "box wants it"));
  request.vmName.reset();
  EXPECT_FALSE(request.matches(info, "box wants github"));
  // Info with nothing filled in matches no text, even under the looser relayed rule.
  IntegrationApprovalInfo empty;
  EXPECT_FALSE(record(token, Push::Source::relayed).matches(empty, "anything"));
}

TEST(IntegrationApprovalInfo, Decoding) {
  // `vm` and `integration` are the required keys; the others fall back to none, false or empty.
  const auto minimal = IntegrationApprovalInfo::decode(R"({"vm":"box","integration":"github"})");
  EXPECT_EQ(minimal.vm, "box");
  EXPECT_FALSE(minimal.team);
  EXPECT_FALSE(minimal.hasPasskeys);
  EXPECT_TRUE(minimal.method.empty());
  EXPECT_TRUE(minimal.durations.empty());

  const auto full = IntegrationApprovalInfo::decode(
      R"({"vm":"box","integration":"gh","team":null,"method":"passkey","approvedUntil":"2026-01-01",
          "hasPasskeys":true,"durations":[{"value":"1h","label":"One hour"}],"defaultDuration":"1h","reason":"r",
          "extra":5})");
  // An explicit null reads like a missing key, and the unknown key `extra` is ignored. A value of
  // the wrong type is an error, as the `team` string below shows.
  EXPECT_FALSE(full.team);
  EXPECT_EQ(full.method, IntegrationApprovalInfo::passkeyMethod);
  ASSERT_EQ(full.durations.size(), 1u);
  EXPECT_EQ(full.durations[0], (IntegrationApprovalInfo::Duration{"1h", "One hour"}));

  for (const char* bad : {R"({"vm":"box"})", R"({"vm":"box","integration":"gh","team":"yes"})",
                          R"({"vm":"box","integration":"gh","durations":[{"value":"1h"}]})", "[]", "nope"}) {
    EXPECT_THROW(IntegrationApprovalInfo::decode(bad), platform::JsonError) << bad;
  }
}

TEST(IntegrationApprovalError, FromStatusAndBody) {
  using E = IntegrationApprovalError;
  struct Case {
    int status;
    std::string body;
    E expected;
  };
  // The status picks the kind of error and the body can supply its text. An empty body, an empty
  // `error` or JSON that is not an object falls back to the fixed text for that status. Status 401
  // ignores the body's text, and a status without its own kind, even 200, gives the generic
  // message with its number.
  const Case cases[] = {
      {410, R"({"error":"gone"})", E::expired("gone")},
      {410, "", E::expired("This link has expired. Retry from the VM for a new one.")},
      {410, R"({"error":""})", E::linkExpired()},
      {401, R"({"error":"x"})", E::signedOut()},
      {500, "", E::other("Something went wrong (HTTP 500). Try again.")},
      {500, R"({"error":"boom","code":5})", E::other("Something went wrong (HTTP 500). Try again.")},
      {200, "", E::other("Something went wrong (HTTP 200). Try again.")},
      {403, R"({"error":"Use your passkey"})", E::needsPasskey("Use your passkey")},
      {404, "[1]", E::notFound("This link is invalid, no longer applies, or is not yours to approve.")},
      {409, "", E::nothingToApprove("This integration has nothing to approve.")},
  };
  for (const auto& c : cases) EXPECT_EQ(E::from(c.status, c.body), c.expected) << c.status << " " << c.body;
  EXPECT_EQ(E::signedOut().message(), "Sign in to approve.");
  // Equality covers both kind and text.
  EXPECT_NE(E::expired("a"), E::expired("b"));
  EXPECT_NE(E::expired("a"), E::notFound("a"));
}

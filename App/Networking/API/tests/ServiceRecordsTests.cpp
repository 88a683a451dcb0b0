// Decoding of the service's small reply records, and the voice credential's error texts.

#include <gtest/gtest.h>

#include <sstream>

#include "App/Networking/API/ServiceRecords.h"
#include "Platform/Json.h"

using namespace orvek;

namespace {

// Feeds literal JSON through the platform decoder and compares the resulting records field by
// field, with an empty optional standing for a refused reply. The tables and checks pin down which
// members are required, which may be null or absent, and that values of the wrong JSON type are
// not converted. The remaining tests build errors and records directly and check their message
// texts and their printed form. The tests share no state, so they can run in any order.
template <typename T>
std::optional<T> decodedRecord(std::string_view json) {
  return platform::tryDecodeJson<T>(json);
}

TEST(ServiceRecordsTest, VoiceCredentialWire) {
  struct Case {
    const char* json;
    std::optional<double> unixExpiry;  // nothing: decoding fails
  };
  // An expiry may be zero or fractional, and the unlisted member "extra" is ignored. A missing
  // grant_ref, the string "60" in place of a number, a null token and a top-level array each fail
  // the whole decode.
  const Case cases[] = {
      {R"({"token":"ek_1","expires_at":60,"model":"m","grant_ref":"g"})", 60},
      {R"({"token":"ek_1","expires_at":0,"model":"m","grant_ref":"g","extra":[1]})", 0},
      {R"({"token":"ek_1","expires_at":90.5,"model":"m","grant_ref":"g"})", 90.5},
      {R"({"token":"ek_1","expires_at":60,"model":"m"})", std::nullopt},            // no grant_ref
      {R"({"token":"ek_1","expires_at":"60","model":"m","grant_ref":"g"})", std::nullopt},
      {R"({"token":null,"expires_at":60,"model":"m","grant_ref":"g"})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = decodedRecord<VoiceCredential>(c.json);
    // Stops the test on a mismatch, so past the continue both optionals hold a value and can be
    // dereferenced.
    ASSERT_EQ(value.has_value(), c.unixExpiry.has_value()) << c.json;
    if (!value) continue;
    EXPECT_EQ(value->token, "ek_1");
    EXPECT_EQ(value->model, "m");
    EXPECT_EQ(value->grantRef, "g");
    EXPECT_DOUBLE_EQ(value->expiresAt.unixSeconds(), *c.unixExpiry) << c.json;
  }
}

TEST(ServiceRecordsTest, VoiceCredentialErrorTexts) {
  // A body of 200 characters has to come through whole, without being shortened.
  EXPECT_EQ(VoiceCredentialError::upstream(500, std::string(200, 'x')).errorDescription(),
            "server returned HTTP 500: " + std::string(200, 'x'));
  // An empty body still leaves the colon and the space after it at the end of the text.
  EXPECT_EQ(VoiceCredentialError::upstream(502, "").errorDescription(), "server returned HTTP 502: ");
  EXPECT_EQ(VoiceCredentialError::upstream(1234567, "x").errorDescription(), "server returned HTTP 1234567: x");
  EXPECT_EQ(VoiceCredentialError::decode("no HTTP response").errorDescription(), "decode error: no HTTP response");
  EXPECT_EQ(VoiceCredentialError::notConfigured().errorDescription(), "server has no voice key configured");
  // A transport failure keeps the platform error inside it: both texts are passed on unchanged,
  // and callers can still read the code, here timedOut.
  const platform::UrlError timedOut(platform::UrlErrorCode::timedOut, "https://x");
  const auto transport = VoiceCredentialError::transport(timedOut);
  EXPECT_EQ(transport.errorDescription(), timedOut.description());
  EXPECT_EQ(transport.kind(), VoiceCredentialError::Kind::transport);
  ASSERT_TRUE(transport.transportError().has_value());
  EXPECT_EQ(transport.transportError()->code(), platform::UrlErrorCode::timedOut);
  EXPECT_STREQ(transport.what(), timedOut.what());
}

TEST(ServiceRecordsTest, VMWebSessionWire) {
  // The unlisted member "path" is ignored, and an expiry of 0 is read as the Unix epoch, not as a
  // missing date.
  auto session = decodedRecord<VMWebSession>(R"({"cookie_value":"c=1","host":"vm.example","expires_at":0,"path":"/"})");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->cookieValue, "c=1");
  EXPECT_EQ(session->host, "vm.example");
  EXPECT_EQ(session->expiresAt, platform::Instant::fromUnix(0));
  // The expiry must be a whole number here: 1.5 is refused, although the voice credential accepts
  // 90.5. The last two rows lack the expiry and the cookie value.
  for (const char* bad : {R"({"cookie_value":"c","host":"h","expires_at":"0"})",
                          R"({"cookie_value":"c","host":"h","expires_at":1.5})", R"({"cookie_value":"c","host":"h"})",
                          R"({"host":"h","expires_at":0})"}) {
    EXPECT_FALSE(decodedRecord<VMWebSession>(bad).has_value()) << bad;
  }
  EXPECT_EQ(vmSurfaceName(VMSurface::terminal), "terminal");
  EXPECT_EQ(vmSurfaceName(VMSurface::web), "web");
}

TEST(ServiceRecordsTest, PrintersLeaveTheSecretsOut) {
  std::ostringstream os;
  // Both secret values contain the word "secret" and both printers write to the same stream, so
  // one search below covers the two of them.
  PrintTo(VoiceCredential{"ek_secret", platform::Instant::fromUnix(60), "m", "g"}, &os);
  PrintTo(VMWebSession{"cookie-secret", "vm.example", platform::Instant::fromUnix(0)}, &os);
  EXPECT_EQ(os.str().find("secret"), std::string::npos) << os.str();
  // The host has to stay readable; without this check a printer that wrote nothing would pass too.
  EXPECT_NE(os.str().find("vm.example"), std::string::npos);
}

TEST(ServiceRecordsTest, ProfileRecords) {
  // The second box has a null status, which decodes to an empty optional instead of failing the
  // record.
  auto profile = decodedRecord<ProfileInfo>(R"({"user":{"email":"a@b.c","region":"fra","regionDisplay":"Frankfurt"},
      "boxes":[{"name":"box1","status":"running"},{"name":"box2","status":null}],
      "availableRegions":[{"code":"fra","display":"Frankfurt"}]})");
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->user, (ProfileUser{"a@b.c", "fra", "Frankfurt"}));
  EXPECT_EQ(profile->boxes, (std::vector<ProfileBox>{{"box1", "running"}, {"box2", std::nullopt}}));
  EXPECT_EQ(profile->availableRegions, (std::vector<ProfileRegionOption>{{"fra", "Frankfurt"}}));

  // Absent lists stay empty optionals, so a caller can tell "not sent" from a list with no
  // entries.
  auto bare = decodedRecord<ProfileInfo>(R"({"user":{"email":"a","region":"r","regionDisplay":"R"}})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->boxes.has_value());
  EXPECT_FALSE(bare->availableRegions.has_value());
  // regionDisplay is required, and the next check shows that the spelling region_display does not
  // stand in for it.
  EXPECT_FALSE(decodedRecord<ProfileInfo>(R"({"user":{"email":"a","region":"r"}})").has_value());
  EXPECT_FALSE(decodedRecord<ProfileInfo>(R"({"user":{"email":"a","region":"r","region_display":"R"}})").has_value());
  // One box that cannot be decoded fails the whole profile; it is not dropped from the list.
  EXPECT_FALSE(decodedRecord<ProfileInfo>(R"({"user":{"email":"a","region":"r","regionDisplay":"R"},"boxes":[{}]})")
                   .has_value());

  // Comparing the optional with a plain record checks success and content at once, since an empty
  // optional equals no record.
  EXPECT_EQ(decodedRecord<ProfileRegionResponse>(R"({"region":"iad","regionDisplay":"Virginia"})"),
            (ProfileRegionResponse{"iad", "Virginia"}));
  EXPECT_FALSE(decodedRecord<ProfileRegionResponse>(R"({"region":"iad"})").has_value());

  // This reply spells its members with underscores, unlike the profile replies above. The count
  // must be present and must be a number: "3" in quotes is refused.
  EXPECT_EQ(decodedRecord<DeleteAccountResult>(R"({"user_id":"u1","email":"a@b.c","boxes_deleted":3})"),
            (DeleteAccountResult{"u1", "a@b.c", 3}));
  EXPECT_FALSE(decodedRecord<DeleteAccountResult>(R"({"user_id":"u1","email":"a@b.c"})").has_value());
  EXPECT_FALSE(decodedRecord<DeleteAccountResult>(R"({"user_id":"u1","email":"a@b.c","boxes_deleted":"3"})").has_value());
}

}  // namespace

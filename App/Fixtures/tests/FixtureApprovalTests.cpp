/*
 * Checks the canned approval flow, from the links in the reply texts to the info, approve and deny
 * answers behind them. Link ids are pulled out of the texts and either decoded byte by byte or put
 * back into request paths. Approving stores one expiry that info then reports for other links as
 * well, and denying clears it, so that state is reset around each test. Most tests call
 * approvalResponse directly with the test clock's time, while the last one sends the same routes
 * through the backend.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QtCore/QByteArray>

#include <regex>
#include <string>

#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using fixturetest::primaryAuth;
using fixturetest::send;
using fixturetest::serviceURL;

// RFC 4648 base32 in lower case without padding, decoded.
std::string base32Decode(std::string_view text) {
  // A character's position here is its five-bit value. Input must stay within this alphabet,
  // because find returns npos for anything else and that would set every bit of the buffer.
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    buffer = (buffer << 5) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 5;
    // A byte is emitted as soon as eight bits are pending. For "ae" the values 0 and 4 give ten
    // bits, the top eight are 0x01 and two stay pending. Older bits may shift out of the buffer
    // harmlessly, and fewer than eight bits left at the end are dropped as filler.
    if (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// The link ids of the two canned approval texts, in order.
std::vector<std::string> linkIDs(const FixtureEnv& env) {
  std::vector<std::string> ids;
  // The capture group takes the id alone, and its character set is the alphabet base32Decode
  // accepts.
  const std::regex link("https://[^/]+/a/([a-z2-7]+)");
  for (const auto& text : UITestFixtureData::approvalReplyTexts(env, kFixtureServiceHost)) {
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) ids.push_back((*it)[1]);
  }
  return ids;
}

class FixtureApprovalTest : public fixturetest::RouterFixture {
 protected:
  // The base runs first here and last in TearDown, so the approval state is reset while the router
  // fixture is set up.
  void SetUp() override {
    RouterFixture::SetUp();
    UITestFixtureData::resetApprovalForTesting(env);
  }
  void TearDown() override {
    UITestFixtureData::resetApprovalForTesting(env);
    RouterFixture::TearDown();
  }

  // Fetches the info of a link that is expected to be valid. A missing answer is recorded as a
  // failure and replaced by an empty object, so parsing still has a text to work on.
  json::object info(const std::string& id) {
    auto answer = UITestFixtureData::approvalResponse(env, "GET", "/a/" + id + "/info", {}, clock.nowWall());
    EXPECT_TRUE(answer && answer->status == 200);
    return json::parse(answer ? answer->body : "{}").as_object();
  }
};

TEST_F(FixtureApprovalTest, LinkIDsEncodeTheExpiryAndIntegration) {
  const auto ids = linkIDs(env);
  ASSERT_EQ(ids.size(), 4u);
  const char* integrations[] = {"int_github", "int_github", "int_linear", "int_slack"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The length follows from the record: 6 + 10 + 8 = 24 bytes are 192 bits, which need 39
    // characters of five bits. int_slack is one byte shorter, so 184 bits need 37.
    EXPECT_EQ(ids[i].size(), i == 3 ? 37u : 39u) << ids[i];
    const auto record = base32Decode(ids[i]);
    const std::string id = integrations[i];
    // Record layout: a 0x01 byte, four bytes of expiry, a 0x07 byte, the integration id, then
    // eight bytes of 0x5A. The size must be right before the fixed offsets below are read.
    ASSERT_EQ(record.size(), 6 + id.size() + 8);
    EXPECT_EQ(record[0], '\x01');
    EXPECT_EQ(record[5], '\x07');
    EXPECT_EQ(record.substr(6, id.size()), id);
    EXPECT_EQ(record.substr(6 + id.size()), std::string(8, '\x5A'));
  }
  // A known expiry round-trips big-endian.
  const auto record = base32Decode(UITestFixtureData::approvalLinkID(platform::Instant::fromUnix(0x01020304 + 0.9), "x"));
  // The extra 0.9 seconds shows that the fraction is cut off; rounding up would end in 0x05.
  EXPECT_EQ(record.substr(1, 4), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(FixtureApprovalTest, InfoOfGithubAndLinear) {
  const auto ids = linkIDs(env);
  const auto github = info(ids[0]);
  EXPECT_EQ(github.at("integration"), "github");
  EXPECT_EQ(github.at("reason"), "Push the fix branch and open a PR");
  EXPECT_EQ(github.at("approvedUntil"), "");
  EXPECT_EQ(github.at("method"), "web");
  EXPECT_EQ(github.at("team"), false);
  EXPECT_EQ(github.at("hasPasskeys"), false);
  EXPECT_EQ(github.at("defaultDuration"), "1h");
  EXPECT_EQ(github.at("vm"), json::value(env.alphaVMName()));
  ASSERT_EQ(github.at("durations").as_array().size(), 4u);
  EXPECT_EQ(github.at("durations").as_array()[2], (json::object{{"value", "6h"}, {"label", "6 hours"}}));
  // Together with the keys checked above, the count makes sure that no further key is sent.
  EXPECT_EQ(github.size(), 9u);
  EXPECT_EQ(info(ids[1]).at("integration"), "github");  // the retried link too

  const auto linear = info(ids[2]);
  EXPECT_EQ(linear.at("integration"), "linear");
  EXPECT_EQ(linear.at("reason"), "");
  // The end of the UTC day, in the form of every approval time the app writes (the local hour and minute), not a
  // text of its own.
  const double day = std::floor(clock.nowWall().unixSeconds() / 86400.0) * 86400.0;
  // 86340 is one minute short of a day, so the expected time is 23:59 UTC of the clock's current
  // day.
  EXPECT_EQ(std::string(linear.at("approvedUntil").as_string()),
            UITestFixtureData::approvalTimeText(platform::Instant::fromUnix(day + 86340.0)));
  EXPECT_EQ(linear.at("approvedUntil").as_string().find("UTC"), json::string::npos);
}

TEST_F(FixtureApprovalTest, ApproveStoresTheChosenDurationAndDenyClearsIt) {
  const auto ids = linkIDs(env);
  struct Case {
    std::map<std::string, std::string> form;
    double seconds;
  };
  // The last two rows show the fallback: a duration of "2h" and a form without any duration both
  // give one hour.
  const Case cases[] = {{{{"duration", "6h"}}, 21600}, {{{"duration", "10m"}}, 600}, {{{"duration", "1d"}}, 86400},
                        {{{"duration", "1h"}}, 3600},  {{{"duration", "2h"}}, 3600}, {{}, 3600}};
  // Nothing is reset between rows, so each approval also has to replace the one before it.
  for (const auto& c : cases) {
    const auto answer = UITestFixtureData::approvalResponse(env, "POST", "/a/" + ids[2] + "/approve", c.form, clock.nowWall());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // Computed from the clock again after the request, so the match relies on the clock giving the
    // same second both times.
    const auto expiry = clock.nowWall().addingSeconds(c.seconds);
    // The answer carries whole seconds. In a date text such as 2026-12-16T08:00:00.000Z, the four
    // characters from position 19 are ".000", and removing them leaves 2026-12-16T08:00:00Z.
    const auto expected = fixture::writeSorted(json::object{
        {"expires_at", fixture::jsonString(fixtureDateString(platform::Instant::fromUnix(std::floor(expiry.unixSeconds())))
                                               .replace(19, 4, ""))}});
    EXPECT_EQ(answer->body, expected);
    // The stored approval is shared: github reports the linear approval's time.
    EXPECT_EQ(info(ids[0]).at("approvedUntil"), json::value(UITestFixtureData::approvalTimeText(expiry)));
  }
  // Denies through the github link although the approval was made through the linear one, which
  // shows that deny clears the shared state.
  const auto denied = UITestFixtureData::approvalResponse(env, "POST", "/a/" + ids[0] + "/deny", {}, clock.nowWall());
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->body, "{}");
  EXPECT_EQ(info(ids[0]).at("approvedUntil"), "");
}

TEST_F(FixtureApprovalTest, UnknownAndMalformedRoutes) {
  const auto ids = linkIDs(env);
  const std::string expired = R"({"error":"This link has expired. Retry from the VM for a new one."})";
  const std::string noRoute = R"({"error":"fixture: no approval route"})";
  // An empty status means that approvalResponse gives no answer at all, unlike a 404, which is an
  // answer for a path it recognises as its own.
  struct Case {
    std::string method;
    std::string path;
    std::optional<int> status;
    std::string body;
  };
  // An id that is not a fixture link gets the same 410 as an expired one. A valid id with the
  // wrong method, an extra path piece or an unknown action gets 404.
  const Case cases[] = {
      {"GET", "/a/" + ids[3] + "/info", 410, expired},               // the expired slack link
      {"GET", "/a/notafixtureid/info", 410, expired},
      {"POST", "/a/" + ids[0] + "/info", 404, noRoute},
      {"GET", "/a/" + ids[0] + "/info/more", 404, noRoute},
      {"POST", "/a/" + ids[0] + "/passkey/start", 404, noRoute},
      {"GET", "/a/" + ids[0], std::nullopt, ""},                      // two pieces
      {"GET", "/b/" + ids[0] + "/info", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto answer = UITestFixtureData::approvalResponse(env, c.method, c.path, {}, clock.nowWall());
    ASSERT_EQ(answer.has_value(), c.status.has_value()) << c.path;
    // Rows without an answer end here, since the checks below dereference it.
    if (!answer) continue;
    EXPECT_EQ(answer->status, *c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
  }
}

TEST_F(FixtureApprovalTest, TheServiceRoutesThroughTheRouter) {
  const auto ids = linkIDs(env);
  auto infoAnswer = send(backend, "GET", serviceURL("/a/" + ids[0] + "/info"), primaryAuth(env));
  EXPECT_EQ(infoAnswer->status(), 200);
  EXPECT_EQ(infoAnswer->header("Content-Type"), "application/json");
  // The form travels as raw body text here, so this also covers its parsing, which the direct
  // calls skip by passing a map.
  auto approved = send(backend, "POST", serviceURL("/a/" + ids[0] + "/approve"), primaryAuth(env), "duration=10m");
  EXPECT_EQ(approved->status(), 200);
  // Only the presence of the key is checked, as the exact value for each duration is covered by
  // the direct test above.
  EXPECT_NE(json::parse(approved->body()).as_object().if_contains("expires_at"), nullptr);
  EXPECT_EQ(send(backend, "POST", serviceURL("/a/" + ids[0] + "/deny"), primaryAuth(env))->body(), "{}");
}

}  // namespace
}  // namespace orvek

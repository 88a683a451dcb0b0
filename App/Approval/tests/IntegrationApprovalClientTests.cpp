// The approval client against a loopback service: the five calls as they go out, the status table, the answers it
// reads, and the checks made before anything is sent.
#include <gmock/gmock.h>

#include "ApprovalTestSupport.h"
#include "App/Networking/NetInspector.h"

using approvaltest::ApprovalTest;
using approvaltest::kInfo;
using approvaltest::kToken;
using orvek::IntegrationApprovalClient;
using orvek::IntegrationApprovalError;
using K = orvek::IntegrationApprovalError::Kind;
using testsupport::HttpReply;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ApprovalClientTest : public ApprovalTest {};

// Built outside the call: GCC 12 destroys a braced list handed straight to a coroutine twice.
IntegrationApprovalClient::Form form(std::string name, std::string value) {
  IntegrationApprovalClient::Form f;
  f.emplace_back(std::move(name), std::move(value));
  return f;
}

TEST_F(ApprovalClientTest, InfoGoesOutAsAPlainGetWithTheBearerAndDecodesCamelCase) {
  routeInfo();
  // The client is built directly with app-token-1, so no account is resolved and the header
  // checked below comes straight from that token.
  const auto info = run(client().info(kToken));
  EXPECT_EQ(info.vm, "dev-box");
  EXPECT_EQ(info.defaultDuration, "1h");
  ASSERT_EQ(info.durations.size(), 2u);
  EXPECT_EQ(info.durations[1].label, "1 hour");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer app-token-1");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  // A GET has no body, so it must not announce a type for one.
  EXPECT_FALSE(requests[0].header("Content-Type"));
  EXPECT_TRUE(requests[0].body.empty());
}

// Both answers come with status 200, so the error stems from decoding. Without vm the answer is
// refused; without durations it is accepted and the list is empty.
TEST_F(ApprovalClientTest, InfoAnswersThatDoNotDecode) {
  routeInfo(200, R"({"integration":"github"})");
  EXPECT_EQ(errorOf(client().info(kToken)), IntegrationApprovalError::other("Unexpected answer from Orvek."));
  routeInfo(200, R"({"vm":"a","integration":"b"})");
  EXPECT_TRUE(run(client().info(kToken)).durations.empty());
}

TEST_F(ApprovalClientTest, ApproveAndDenyAreFormPosts) {
  server.route("POST", "/a/" + kToken + "/approve", HttpReply::json(200, R"({"expires_at":"2026-03-01T12:00:00Z"})"));
  server.route("POST", "/a/" + kToken + "/deny", HttpReply::json(200, "{}"));
  // The value holds a plus and a space on purpose. In form data a bare plus is read as a space, so
  // it has to go out as %2B, and the space goes out as %20.
  const auto answer = run(client().post("approve", kToken, form("duration", "1h+x y")));
  // 1772366400 is 2026-03-01 12:00:00 UTC in Unix seconds, the same moment as in the routed
  // answer.
  EXPECT_EQ(IntegrationApprovalClient::approvedUntil(answer), platform::Instant::fromUnix(1772366400));
  // An empty form is still a form post: the content type is sent even though the body is empty.
  run(client().post("deny", kToken, IntegrationApprovalClient::Form()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "duration=1h%2Bx%20y");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(ApprovalClientTest, StatusesBecomeErrorsWithTheServiceTextOrTheDefault) {
  struct Case {
    int status;
    std::string body;
    IntegrationApprovalError expected;
  };
  // The service's text is used when the body is an object made of strings and error is not empty.
  // A number beside it, an empty text or a body that is not JSON brings the default for the
  // status. 401 ignores the text altogether, and 201 and 204 count as failures although they are
  // 2xx codes.
  const std::vector<Case> cases = {
      {401, R"({"error":"nope"})", IntegrationApprovalError::signedOut()},
      {403, "", IntegrationApprovalError::needsPasskey("This integration requires approval with a passkey.")},
      {403, R"({"error":"x","n":1})", IntegrationApprovalError::needsPasskey("This integration requires approval with a passkey.")},
      {404, R"({"error":"Not yours."})", IntegrationApprovalError::notFound("Not yours.")},
      {404, R"({"error":""})", IntegrationApprovalError::notFound("This link is invalid, no longer applies, or is not yours to approve.")},
      {404, "not json", IntegrationApprovalError::notFound("This link is invalid, no longer applies, or is not yours to approve.")},
      {409, "", IntegrationApprovalError::nothingToApprove("This integration has nothing to approve.")},
      {410, "", IntegrationApprovalError::expired("This link has expired. Retry from the VM for a new one.")},
      {204, "", IntegrationApprovalError::other("Something went wrong (HTTP 204). Try again.")},
      {201, "{}", IntegrationApprovalError::other("Something went wrong (HTTP 201). Try again.")},
      {500, R"({"error":"Down for a bit."})", IntegrationApprovalError::other("Down for a bit.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case routes the same path again, and the new answer takes the place of the last.
    server.route("POST", "/a/" + kToken + "/approve", HttpReply::json(c.status, c.body));
    EXPECT_EQ(errorOf(client().post("approve", kToken, form("duration", "1h"))), c.expected);
  }
  EXPECT_EQ(IntegrationApprovalError::signedOut().message(), "Sign in to approve.");
}

TEST_F(ApprovalClientTest, InvalidTokensAndURLsSendNothing) {
  // A capital letter, 15 characters, 129 characters and an empty token are each refused, while the
  // 20 characters of kToken pass in the other tests.
  const std::vector<std::string> tokens = {"abcdefghijklmnoP0123", std::string(15, 'a'), std::string(129, 'a'), ""};
  for (const auto& token : tokens) {
    EXPECT_EQ(errorOf(client().info(token)), IntegrationApprovalError::notFound("This link is invalid."));
  }
  // The token is good here, so the refusal comes from the base address, and it gives the same
  // message as a bad token.
  IntegrationApprovalClient broken{net, "not a url", "t"};
  EXPECT_EQ(errorOf(broken.info(kToken)), IntegrationApprovalError::notFound("This link is invalid."));
  // No request arrived, so the tokens were checked before anything was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApprovalClientTest, ApprovalEndIsReadOnlyFromAnAllStringObject) {
  struct Case {
    std::string body;
    std::optional<platform::Instant> until;
  };
  // 13:00 at +01:00 is 12:00 UTC, so the first two cases name the same instant. A fraction of a
  // second, a missing zone or a single member that is not a string makes the end unknown.
  const std::vector<Case> cases = {
      {R"({"expires_at":"2026-03-01T12:00:00Z"})", platform::Instant::fromUnix(1772366400)},
      {R"({"expires_at":"2026-03-01T13:00:00+01:00","note":"x"})", platform::Instant::fromUnix(1772366400)},
      {R"({"expires_at":"2026-03-01T12:00:00.5Z"})", std::nullopt},
      {R"({"expires_at":"2026-03-01T12:00:00"})", std::nullopt},
      {R"({"expires_at":"soon"})", std::nullopt},
      {R"({"expires_at":"2026-03-01T12:00:00Z","n":1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // An unreadable end comes back as no value and raises no error, so the caller has to cope with
    // an approval whose end it does not know.
    EXPECT_EQ(IntegrationApprovalClient::approvedUntil(QByteArray::fromStdString(c.body)), c.until) << c.body;
  }
}

TEST_F(ApprovalClientTest, PasskeyStartDecodesOptionsAndRejectsBadOnes) {
  // The loopback service's own host is the one relying party it may name.
  server.route("POST", "/a/" + kToken + "/passkey/start",
               HttpReply::json(200, R"({"publicKey":{"challenge":"AQID","rpId":"127.0.0.1","allowCredentials":[{"id":"BAU"}]}})"));
  const auto options = run(client().passkeyStart(kToken, "1h"));
  // Challenge and credential IDs arrive as unpadded base64url: AQID stands for the bytes 1, 2, 3
  // and BAU for 4, 5.
  EXPECT_EQ(options.challenge, (orvek::Bytes{1, 2, 3}));
  EXPECT_EQ(options.rpID, "127.0.0.1");
  EXPECT_EQ(options.allowedCredentialIDs, (std::vector<orvek::Bytes>{{4, 5}}));
  // The chosen duration already goes out with the start call.
  EXPECT_EQ(server.requests().at(0).body, "duration=1h");
  // The missing credential list is not what fails here, since answers without one are accepted
  // elsewhere. The empty rpId is.
  server.route("POST", "/a/" + kToken + "/passkey/start",
               HttpReply::json(200, R"({"publicKey":{"challenge":"AQID","rpId":""}})"));
  EXPECT_EQ(errorOf(client().passkeyStart(kToken, "1h")), IntegrationApprovalError::other("Unexpected answer from Orvek."));
}

TEST_F(ApprovalClientTest, PasskeyStartNamingAnotherSiteIsAnUnexpectedAnswer) {
  for (const char* rp : {"accounts.example", "example", "0.0.1", "127.0.0.1.evil.example", "localhost"}) {
    SCOPED_TRACE(rp);
    server.route("POST", "/a/" + kToken + "/passkey/start",
                 HttpReply::json(200, std::string(R"({"publicKey":{"challenge":"AQID","rpId":")") + rp + R"("}})"));
    EXPECT_EQ(errorOf(client().passkeyStart(kToken, "1h")), IntegrationApprovalError::other("Unexpected answer from Orvek."));
  }
}

TEST_F(ApprovalClientTest, TransportErrorsPassThroughAndTheInspectorNotesEachCall) {
  IntegrationApprovalClient closed{net, "http://127.0.0.1:1", "t"};
  // A failed connection surfaces as the platform's UrlError, which errorOf would not catch, hence
  // the direct check. Turning it into a text for the user is left to the model.
  EXPECT_THROW(run(closed.info(kToken)), platform::UrlError);

  // This inspector hides the fixture's, so the failed call above, sent through the fixture's net,
  // does not appear among its entries.
  auto inspector = std::make_shared<orvek::NetInspector>(context);
  IntegrationApprovalClient recorded{orvek::Net::makeServices(context, inspector), accounts->base, "t"};
  routeInfo();
  server.route("POST", "/a/" + kToken + "/deny", HttpReply::json(200, "{}"));
  run(recorded.info(kToken));
  run(recorded.post("deny", kToken, IntegrationApprovalClient::Form()));
  // The entries are read after the remaining scheduled work has run.
  vs.runUntilIdle();
  std::vector<std::string> notes;
  // A call without a note becomes an empty string, so it would show up as a mismatch instead of
  // being skipped.
  for (const auto& e : inspector->recent()) notes.push_back(e.note.value_or(""));
  EXPECT_THAT(notes, ::testing::UnorderedElementsAre("integration approval info", "integration approval deny"));
}

}  // namespace

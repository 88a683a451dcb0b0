// The start-a-conversation exchange: request bodies and the conversation id of the agent's answer.

#include <gtest/gtest.h>

#include <variant>

#include "App/Sharing/PendingShare.h"
#include "App/Sharing/ShareRequests.h"

namespace orvek {
namespace {

// Feeds literal values to the request encoder, the conversation id lookup and the error payload
// decoder, with no server involved. Encoded bodies are compared as exact strings, so key order and
// spacing count. The lookup either returns an id or throws, and one table covers both outcomes.
TEST(ShareRequests, RequestBody) {
  // Without a directory the cwd key is left out, not written as null.
  EXPECT_EQ((ShareConversationRequest{"hi \"you\"", std::nullopt}.encode()), R"({"message":"hi \"you\""})");
  EXPECT_EQ((ShareConversationRequest{"m", std::string("/home/me")}.encode()), R"({"message":"m","cwd":"/home/me"})");
}

TEST(ShareRequests, ShareConversationIDTable) {
  using Outcome = std::variant<std::string, ShareUploadError::Kind>;
  struct Case {
    const char* name;
    std::optional<int> status;
    std::string body;
    std::optional<std::string> existing;
    // The alternative held here picks the loop's branch: a string is the id to return, a Kind the
    // error to be thrown.
    Outcome expected;
    // Set only in the badStatus rows; an invalidResponse error must carry no status, even when the
    // answer was a 200.
    std::optional<int> badStatus = std::nullopt;
  };
  using K = ShareUploadError::Kind;
  // An existing id outranks the body's, so c0 beats other. A queued answer never takes the body's
  // id, so c1 is refused there.
  const std::vector<Case> cases = {
      {"accepted: the body's id", 200, R"({"status":"accepted","conversation_id":"c1"})", std::nullopt, "c1"},
      {"accepted: the existing id wins", 200, R"({"status":"accepted","conversation_id":"other"})", "c0", "c0"},
      {"accepted without any id", 200, R"({"status":"accepted"})", std::nullopt, K::invalidResponse},
      {"queued: the existing id", 202, R"({"status":"queued"})", "c0", "c0"},
      {"queued without an existing id", 200, R"({"status":"queued","conversation_id":"c1"})", std::nullopt,
       K::invalidResponse},
      {"unknown status", 200, R"({"status":"done","conversation_id":"c1"})", std::nullopt, K::invalidResponse},
      {"blank id", 200, R"({"status":"accepted","conversation_id":"  "})", std::nullopt, K::invalidResponse},
      {"spaces kept", 200, R"({"status":"accepted","conversation_id":" c1 "})", std::nullopt, " c1 "},
      {"empty body", 200, "", std::nullopt, K::invalidResponse},
      {"not JSON", 201, "<html>", "c0", K::invalidResponse},
      {"not HTTP", std::nullopt, R"({"status":"accepted","conversation_id":"c1"})", std::nullopt, K::invalidResponse},
      {"redirect", 302, R"({"status":"accepted","conversation_id":"c1"})", std::nullopt, K::badStatus, 302},
      {"server error", 500, "", "c0", K::badStatus, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (const auto* id = std::get_if<std::string>(&c.expected)) {
      EXPECT_EQ(shareConversationID(c.status, c.body, c.existing), *id);
      continue;
    }
    try {
      shareConversationID(c.status, c.body, c.existing);
      // Reached only if the call returned; the failure is recorded and the remaining rows still
      // run.
      ADD_FAILURE() << "no error";
    } catch (const ShareUploadError& e) {
      EXPECT_EQ(e.kind(), std::get<ShareUploadError::Kind>(c.expected));
      EXPECT_EQ(e.status(), c.badStatus);
    }
  }
}

TEST(ShareRequests, ErrorPayload) {
  EXPECT_EQ(SharedUploadErrorPayload::decode(R"({"error":"e","message":"m"})")->message, "m");
  // One mistyped field rejects the whole payload, even though error is valid.
  EXPECT_FALSE(SharedUploadErrorPayload::decode(R"({"error":"e","message":3})"));
  EXPECT_FALSE(SharedUploadErrorPayload::decode("[1]"));
  // Absent keys are accepted: the empty object decodes with error unset.
  EXPECT_FALSE(SharedUploadErrorPayload::decode(R"({})")->error);
}

}  // namespace
}  // namespace orvek

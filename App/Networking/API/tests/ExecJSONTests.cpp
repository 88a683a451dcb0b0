// Service commands whose reply is JSON: the command goes through /exec and the reply decodes as the asked type.

#include <gtest/gtest.h>

#include "APITestSupport.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/ServiceRecords.h"
#include "Platform/Json.h"
#include "TestSupport/LoopbackHttpServer.h"

using namespace orvek;

namespace {

using DrevanKit::APIError;
using testsupport::HttpReply;

class ExecJSONTest : public apitest::APIClientFixture {};

TEST_F(ExecJSONTest, DecodesTheReplyOfTheCommand) {
  server.route("POST", "/exec", HttpReply::json(200, R"({"region":"iad","regionDisplay":"Virginia","extra":1})"));
  const auto reply = run(client.execJSON<orvek::ProfileRegionResponse>("region --json"));
  EXPECT_EQ(reply, (orvek::ProfileRegionResponse{"iad", "Virginia"}));
  const auto request = server.lastRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->body, "region --json");
  EXPECT_EQ(request->header("Authorization"), "Bearer tok");
}

TEST_F(ExecJSONTest, OptionalResultsReadNullAsNothing) {
  server.route("POST", "/exec", HttpReply::json(200, "null"));
  EXPECT_EQ(run(client.execJSON<std::optional<orvek::ProfileRegionResponse>>("share show x --json")), std::nullopt);
}

TEST_F(ExecJSONTest, FailuresOfTheCommandAndOfDecodingPassThrough) {
  server.route("POST", "/exec", HttpReply::json(500, R"({"error":"boom"})"));
  auto status = errorOf<APIError>(client.execJSON<orvek::DeleteAccountResult>("delete-account 'a@b.c' --yes --json"));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->kind(), APIError::Kind::badStatus);
  EXPECT_EQ(status->statusCode(), 500);

  // "boxes_deleted" is required: a reply without it does not decode.
  server.route("POST", "/exec", HttpReply::json(200, R"({"user_id":"u1","email":"a@b.c"})"));
  auto decoding = errorOf<platform::JsonError>(client.execJSON<orvek::DeleteAccountResult>("delete-account"));
  EXPECT_TRUE(decoding.has_value());

  server.route("POST", "/exec", HttpReply::json(200, "not json"));
  EXPECT_TRUE(errorOf<platform::JsonError>(client.execJSON<orvek::ProfileRegionResponse>("x")).has_value());
}

}  // namespace

// The user text of a failed agent upload.

#include <gtest/gtest.h>

#include "App/Networking/API/APIClient.h"

using namespace orvek;

namespace {

// Checks how a status and a raw body become the text shown to the user: the size limit is
// recognised first, then a usable "message" member, then the trimmed body, and nothing at all when
// no readable text is left.
TEST(UploadErrorMessage, Table) {
  const std::string limit = "This file is larger than Drevan's upload limit.";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> expected;
  };
  // A blank or non-string message does not end the search: {"message":5} is shown as the body text
  // itself. Status 413 and the too-large code win even when a message is present.
  const std::vector<Case> cases = {
      {"413 whatever the body says", 413, R"({"message":"nope"})", limit},
      {"413 with no body", 413, "", limit},
      {"the too-large code", 400, R"({"error":"request_body_too_large","message":"x"})", limit},
      {"the message, trimmed", 500, "{\"message\":\"  disk full\\n\"}", "disk full"},
      {"a blank message: the body text", 500, R"( {"message":"   "} )", R"({"message":"   "})"},
      {"an object without either member", 500, R"({"detail":"x"})", R"({"detail":"x"})"},
      {"a member of another type: the body text", 500, R"({"message":5})", R"({"message":5})"},
      {"plain text, trimmed", 502, "\n Bad gateway \n", "Bad gateway"},
      {"an empty body", 500, "", std::nullopt},
      {"a blank body", 500, " \n\t", std::nullopt},
      {"bytes that are not UTF-8", 500, "\xff\xfe\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvek::APIClient::uploadErrorMessage(c.status, QByteArray::fromStdString(c.body)), c.expected);
  }
}

}  // namespace

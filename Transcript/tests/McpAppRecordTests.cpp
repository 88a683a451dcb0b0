/*
 * Pins down how McpAppRecord reads JSON: which texts it refuses, which defaults it fills in and
 * what text it takes from a result. Parsing is strict about server, resource and tool but lenient
 * about the other fields, where a wrong type yields an empty or null value, not a failed parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transcript/McpAppRecord.h"
#include "TranscriptTestMessages.h"

using namespace orvek::testing;

namespace orvek {
namespace {

TEST(McpAppRecord, RejectsWhatIsNoRecord) {
  const std::vector<std::string> texts = {
      "[]", "null", "{}", "not json",
      R"({"server":"","resource":"ui://x","tool":{}})",
      R"({"server":"s","resource":"","tool":{}})",
      R"({"server":"s","resource":"ui://x","tool":"read"})",
      R"({"server":"s","resource":"ui://x"})",
      R"({"server":5,"resource":"ui://x","tool":{}})",
  };
  for (const auto& t : texts) EXPECT_FALSE(McpAppRecord::parse(t)) << t;
  // An absent text is refused just like a malformed one.
  EXPECT_FALSE(McpAppRecord::parse(std::optional<std::string>()));
}

TEST(McpAppRecord, ParsesFieldsAndDefaults) {
  auto r = McpAppRecord::parse(std::string(R"({"server":"s","resource":"ui://x","tool":{}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->server, "s");
  EXPECT_EQ(r->serverID, "");
  EXPECT_EQ(r->resource, "ui://x");
  EXPECT_EQ(r->toolName, "");
  // Arguments missing from both the tool and the top level default to an empty object, not to
  // null.
  EXPECT_EQ(r->arguments, McpJSON(McpJSON::Object{}));
  EXPECT_EQ(r->result, McpJSON(McpJSON::Object{}));
  EXPECT_EQ(r->qualifiedName(), "s.");

  // The top-level arguments win over those inside the tool even when unusable: the array [1,2]
  // gives null and doesn't fall back to {"x":1}.
  r = McpAppRecord::parse(std::string(
      R"({"server":"files","server_id":"srv-1","resource":"ui://r","tool":{"name":"read_file","arguments":{"x":1}},)"
      R"("arguments":[1,2],"result":null})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->serverID, "srv-1");
  EXPECT_EQ(r->qualifiedName(), "files.read_file");
  EXPECT_TRUE(r->arguments.isNull()) << "arguments that are not an object read as null";
  EXPECT_TRUE(r->result.isNull()) << "a null result stays null";

  // A tool name of the wrong type reads as empty, and the record still parses.
  r = McpAppRecord::parse(std::string(R"({"server":"s","resource":"u","tool":{"name":5},"arguments":{"a":"b"}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->toolName, "");
  ASSERT_TRUE(r->arguments["a"]);
  EXPECT_EQ(*r->arguments["a"], McpJSON("b"));

  McpAppRecord built("s", "", "u", McpJSON::object({{"name", "t"}}), McpJSON::object({}), McpJSON::object({}));
  EXPECT_EQ(built.toolName, "t");
}

TEST(McpAppRecord, ResultTextReadsTheTextBlocksOfTheContent) {
  struct Case {
    const char* result;
    const char* text;
  };
  // Blocks are joined by a newline and not trimmed, which leaves the space in "a \nb". The image
  // block adds no blank line, and content that isn't an array gives no text.
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":" a "},{"type":"image"},{"type":"text","text":"b"}]})", "a \nb"},
      {R"({"content":{"type":"text","text":"x"}})", ""},
      {R"({"structuredContent":{"a":1}})", ""},
      {R"("plain")", ""},
  };
  for (const auto& c : cases) {
    const std::string json = std::string(R"({"server":"s","resource":"u","tool":{},"result":)") + c.result + "}";
    const auto r = McpAppRecord::parse(json);
    ASSERT_TRUE(r) << json;
    EXPECT_EQ(r->resultText(), c.text) << json;
  }
}

}  // namespace
}  // namespace orvek

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transcript/McpAppRecord.h"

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
  EXPECT_FALSE(McpAppRecord::parse(std::optional<std::string>()));
}

TEST(McpAppRecord, ParsesFieldsAndDefaults) {
  auto r = McpAppRecord::parse(std::string(R"({"server":"s","resource":"ui://x","tool":{}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->server, "s");
  EXPECT_EQ(r->serverID, "");
  EXPECT_EQ(r->resource, "ui://x");
  EXPECT_EQ(r->toolName, "");
  EXPECT_EQ(r->arguments, boost::json::value(boost::json::object()));
  EXPECT_EQ(r->result, boost::json::value(boost::json::object()));
  EXPECT_EQ(r->qualifiedName(), "s.");

  r = McpAppRecord::parse(std::string(
      R"({"server":"files","server_id":"srv-1","resource":"ui://r","tool":{"name":"read_file","arguments":{"x":1}},)"
      R"("arguments":[1,2],"result":null})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->serverID, "srv-1");
  EXPECT_EQ(r->qualifiedName(), "files.read_file");
  EXPECT_TRUE(r->arguments.is_null()) << "arguments that are not an object read as null";
  EXPECT_TRUE(r->result.is_null()) << "a null result stays null";

  r = McpAppRecord::parse(std::string(R"({"server":"s","resource":"u","tool":{"name":5},"arguments":{"a":"b"}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->toolName, "");
  EXPECT_EQ(r->arguments.at("a"), "b");

  McpAppRecord built("s", "", "u", boost::json::object{{"name", "t"}}, boost::json::object(), boost::json::object());
  EXPECT_EQ(built.toolName, "t");
}

}  // namespace
}  // namespace orvek

/*
 * Checks three things: the JSON that chat requests encode to, the decoding of version, model and
 * app-context records, and the reading of the transcription flag out of an HTML page. Failures
 * take two forms here: a record that does not fit its type makes APIWireDecoding throw
 * platform::JsonError, while the page reader answers with an absent result. The tests share no
 * state and can run in any order.
 */
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/DrevanInitData.h"

#include <gtest/gtest.h>

using DrevanWire::APIWireDecoding;
using namespace DrevanWire;

TEST(ChatRequest, Encoding) {
  struct Case {
    ChatRequest request;
    const char* json;
  };
  // Absent and empty are treated differently by level. An empty model or cwd is still written as
  // "", but an empty thinking level or profile inside the options is dropped, leaving {} when both
  // are empty. An options value that is present but empty still produces its key, and a false
  // queue or an empty context list produces none.
  const Case cases[] = {
      {{"hi", {}, {}, {}}, R"({"message":"hi"})"},
      {{"hi", {}, {}, ConversationOptionsPayload{""}}, R"({"message":"hi","conversation_options":{}})"},
      {{"hi", {}, {}, ConversationOptionsPayload{}}, R"({"message":"hi","conversation_options":{}})"},
      {{"hi", {}, {}, ConversationOptionsPayload{"high"}},
       R"({"message":"hi","conversation_options":{"thinking_level":"high"}})"},
      {{"a \"b\"\n", "m", "/w", {}}, R"({"message":"a \"b\"\n","model":"m","cwd":"\/w"})"},
      {{"hi", "", "", {}, false, {}}, R"({"message":"hi","model":"","cwd":""})"},
      {{"hi", {}, {}, {}, true, {}}, R"({"message":"hi","queue":true})"},
      {{"hi", {}, {}, ConversationOptionsPayload{"", "reviewer"}, false, {{"app", "note"}, {"b", ""}}},
       R"({"message":"hi","conversation_options":{"profile":"reviewer"},
           "app_context":[{"source":"app","text":"note"},{"source":"b","text":""}]})"},
      {{"hi", {}, {}, ConversationOptionsPayload{"low", ""}}, R"({"message":"hi","conversation_options":{"thinking_level":"low"}})"},
  };
  for (const auto& c : cases) {
    std::string encoded = encodeChatRequest(c.request);
    // Both sides are parsed before comparing, so line breaks in the expected text and the choice
    // between "/w" and its escaped form do not matter.
    EXPECT_EQ(platform::parseJson(encoded), platform::parseJson(c.json)) << encoded;
  }
}

TEST(ChatRequest, VersionAndModels) {
  // No member of the version record is required, so an empty object decodes to all fields absent.
  auto empty = APIWireDecoding::decode<DrevanVersion>("{}");
  EXPECT_FALSE(empty.version || empty.tag || empty.commit || empty.commitTime || empty.capabilities);
  auto v = APIWireDecoding::decode<DrevanVersion>(
      R"({"version":"1.2","tag":"v1.2","commit":"abc","commit_time":"not a date","capabilities":["a","b"]})");
  // The commit time stays plain text, so a value that is no date must not fail the decode.
  EXPECT_EQ(v.commitTime, "not a date");
  EXPECT_EQ(v.capabilities, (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW(APIWireDecoding::decode<DrevanVersion>(R"({"capabilities":"a"})"), platform::JsonError);

  auto models = APIWireDecoding::decode<std::vector<DrevanModelInfo>>(
      R"([{"id":"m","ready":false},{"id":"n","ready":true,"display_name":"","max_context_tokens":9007199254740993},
          {"id":"o","ready":true,"display_name":"Model O","source":"s"}])");
  ASSERT_EQ(models.size(), 3u);
  EXPECT_FALSE(models[0].displayName || models[0].source || models[0].maxContextTokens);
  EXPECT_EQ(models[0].displayLabel(), "m");
  // An empty display name counts like a missing one: the label falls back to the id.
  EXPECT_EQ(models[1].displayLabel(), "n");
  // This is 2^53 + 1, which a double cannot hold; a detour through floating point would give
  // 9007199254740992.
  EXPECT_EQ(models[1].maxContextTokens, 9007199254740993LL);
  EXPECT_EQ(models[2].displayLabel(), "Model O");
  // The second entry has one good element and one bad one: a single bad element fails the whole
  // list. A null id throws, since the id has no default to fall back on.
  const char* bad[] = {R"([{"ready":true}])", R"([{"id":"m","ready":true},{"id":1,"ready":true}])",
                       R"([{"id":"m","ready":"yes"}])", R"([{"id":"m","tier":1.5}])",
                       R"([{"id":"m","reasoning_levels":"high"}])", R"([{"id":null}])"};
  for (const char* b : bad) {
    EXPECT_THROW(APIWireDecoding::decode<std::vector<DrevanModelInfo>>(b), platform::JsonError) << b;
  }

  EXPECT_TRUE(isNilOrEmpty(std::nullopt));
  EXPECT_TRUE((ConversationOptionsPayload{"", std::nullopt}.isEmpty()));
  EXPECT_TRUE(ConversationOptionsPayload{}.isEmpty());
  EXPECT_FALSE((ConversationOptionsPayload{std::nullopt, "p"}.isEmpty()));
  EXPECT_FALSE((ConversationOptionsPayload{"off", std::nullopt}.isEmpty()));
  auto context = APIWireDecoding::decode<McpAppContext>(R"({"source":"s","text":"t"})");
  EXPECT_EQ(context, (McpAppContext{"s", "t"}));
  EXPECT_THROW(APIWireDecoding::decode<McpAppContext>(R"({"source":"s"})"), platform::JsonError);
  EXPECT_TRUE(isNilOrEmpty(std::string()));
  // Only zero length counts as empty; blanks are not trimmed.
  EXPECT_FALSE(isNilOrEmpty(std::string(" ")));
}

TEST(ChatRequest, ModelCatalogEntriesDefaultAndRoundTrip) {
  // Only the id is required; the rest falls back to its default when missing or null.
  auto bare = APIWireDecoding::decode<DrevanModelInfo>(R"({"id":"m","tier":null})");
  // Reasoning support is the one flag that defaults to true; a null tier becomes 0.
  EXPECT_EQ(bare, (DrevanModelInfo{"m", std::nullopt, std::nullopt, false, std::nullopt, false, 0, true, {}, std::nullopt}));
  // Compared as text, so key order counts too. Defaults are written out, while absent optional
  // members are left out.
  EXPECT_EQ(platform::encodeJson(bare),
            R"({"id":"m","ready":false,"is_default":false,"tier":0,"supports_reasoning":true,"reasoning_levels":[]})");

  auto full = APIWireDecoding::decode<DrevanModelInfo>(
      R"({"id":"m","display_name":"M","source":"custom","ready":true,"max_context_tokens":200000,"is_default":true,
          "tier":2,"supports_reasoning":false,"reasoning_levels":["low","high"],"default_reasoning_level":"low"})");
  EXPECT_FALSE(full.supportsReasoning);
  EXPECT_EQ(full.reasoningLevels, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(platform::encodeJson(full),
            R"({"id":"m","display_name":"M","source":"custom","ready":true,"max_context_tokens":200000,)"
            R"("is_default":true,"tier":2,"supports_reasoning":false,"reasoning_levels":["low","high"],)"
            R"("default_reasoning_level":"low"})");
  EXPECT_EQ(APIWireDecoding::decode<DrevanModelInfo>(platform::encodeJson(full)), full);

  auto other = full;
  other.reasoningLevels.pop_back();
  EXPECT_NE(other, full);
  // Dropping "high" from the list must change the hash, which shows that the list contents feed
  // into it.
  EXPECT_NE(std::hash<DrevanModelInfo>{}(other), std::hash<DrevanModelInfo>{}(full));
}

TEST(DrevanInitData, TranscriptionAvailability) {
  using T = DrevanInitData::Transcription;
  auto page = [](const std::string& script) { return "<html><script>" + script + "</script></html>"; };
  struct Case {
    std::string html;
    std::optional<T> result;
  };
  // Three outcomes are kept apart: a missing key means unsupported, false means notConfigured, and
  // an absent result means that no object could be read or the flag is not a boolean. The object
  // must be followed by a semicolon and then directly by the closing script tag. The first such
  // ending after the assignment counts, even inside a JSON string, so that row is cut short and
  // fails to parse. Of two assignments, the first wins.
  const Case cases[] = {
      {page(R"(window.__DREVAN_INIT__={"transcription_available":true};)"), T::available},
      {page(R"(window.__DREVAN_INIT__={"transcription_available":false,"x":1};)"), T::notConfigured},
      {page(R"(window.__DREVAN_INIT__={"other":1};)"), T::unsupported},
      {page(R"(window.__DREVAN_INIT__={};)"), T::unsupported},
      {page(R"(window.__DREVAN_INIT__= {"transcription_available":true}  ;)"), T::available},
      {page(R"(window.__DREVAN_INIT__={"transcription_available":"true"};)"), std::nullopt},
      {page(R"(window.__DREVAN_INIT__={"transcription_available":null};)"), std::nullopt},
      {page(R"(window.__DREVAN_INIT__=[1];)"), std::nullopt},
      {page(R"(window.__DREVAN_INIT__={"transcription_available":tru};)"), std::nullopt},
      {page(R"(window.__DREVAN_INIT__={"s":"a;</script>b","transcription_available":true};)"), std::nullopt},
      {"<script>var x=1;</script>", std::nullopt},
      {R"(<script>window.__DREVAN_INIT__={"transcription_available":true}</script>)", std::nullopt},
      {R"(;</script><script>window.__DREVAN_INIT__={"transcription_available":true}</script>)", std::nullopt},
      {page(R"(window.__DREVAN_INIT__={"transcription_available":false};)") +
           page(R"(window.__DREVAN_INIT__={"transcription_available":true};)"),
       T::notConfigured},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DrevanInitData::transcriptionAvailability(c.html), c.result) << c.html;
  }
  auto init = DrevanInitData::initJSON(page(R"(window.__DREVAN_INIT__={"a":[1,"b"],"n":2.5};)"));
  // Stops the test here if nothing was read, since the lines below dereference the result.
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->size(), 2u);
  EXPECT_EQ(*init->at("n").number(), 2.5);
}

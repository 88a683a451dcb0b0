// The live-call messages: offer encoding, answer decoding, instructions, the stream's line parser and events body.

#include <gtest/gtest.h>

#include "AppCore/LiveSessionWire.h"
#include "Platform/Json.h"

using namespace orvek;

namespace {

using Instr = LiveInstruction;

// An empty string counts as unset here: settings made of three empty strings encode to the same
// body as no settings at all. The thinking level goes inside a nested conversation_options object,
// and that object is left out together with the level, as the row with just "m1" shows.
TEST(LiveSessionWire, OfferEncodingLeavesOutEmptySettings) {
  struct Case {
    std::optional<LiveConversationSettings> settings;
    std::string json;
  };
  const std::vector<Case> cases = {
      {std::nullopt, R"({"sdp":"v=0"})"},
      {LiveConversationSettings{}, R"({"sdp":"v=0"})"},
      {LiveConversationSettings{"", "", ""}, R"({"sdp":"v=0"})"},
      {LiveConversationSettings{"m1", std::nullopt, std::nullopt}, R"({"sdp":"v=0","model":"m1"})"},
      {LiveConversationSettings{"m1", "~/src", "high"},
       R"({"sdp":"v=0","model":"m1","cwd":"~\/src","conversation_options":{"thinking_level":"high"}})"},
  };
  for (const auto& c : cases) {
    const std::string text = LiveSessionRequest{"v=0", c.settings}.encode();
    // Both sides are parsed before they are compared, so key order and escapes such as "\/" for
    // "/" make no difference.
    EXPECT_EQ(platform::parseJson(text), platform::parseJson(c.json)) << text;
  }
}

// The four keys are session, its id, transport and its sdp. Extra keys at either level are
// ignored, but a value of the wrong type is refused: the id 7 is not turned into the text "7".
// Text that is no JSON, the empty text included, raises the same JsonError as a missing key, so a
// caller has one error type to handle.
TEST(LiveSessionWire, AnswerNeedsAllFourKeys) {
  EXPECT_EQ(LiveSessionAnswer::decode(R"({"session":{"id":"ls1","x":1},"transport":{"sdp":"v=0"},"more":[]})"),
            (LiveSessionAnswer{{"ls1"}, {"v=0"}}));
  for (const char* bad : {R"({"session":{"id":"ls1"}})", R"({"session":{},"transport":{"sdp":"v"}})",
                          R"({"session":{"id":7},"transport":{"sdp":"v"}})", R"({"session":"ls1","transport":{}})",
                          R"([])", "not json", ""}) {
    EXPECT_THROW(LiveSessionAnswer::decode(bad), platform::JsonError) << bad;
  }
}

// Decoding reports failure by an empty result, not by throwing. A type that is a string but not
// recognised still gives an Unknown instruction, while a missing or non-string type gives nothing.
// What a bad field does depends on the kind: send is refused without an object as its event, error
// keeps an empty message, and stop puts in its own text.
TEST(LiveSessionWire, InstructionDecoding) {
  struct Case {
    std::string json;
    std::optional<Instr> expected;
  };
  // The numbers 1 and 0 are accepted as Booleans for handing_off, but the string "yes" and a
  // missing key both read as false.
  const std::vector<Case> cases = {
      {R"({"type":"send","event":{"type":"response.create"}})", Instr{Instr::Send{R"({"type":"response.create"})"}}},
      {R"({"type":"send","event":"text"})", std::nullopt},
      {R"({"type":"send"})", std::nullopt},
      {R"({"type":"error","message":"mic lost"})", Instr{Instr::Error{"mic lost"}}},
      {R"({"type":"error","message":5})", Instr{Instr::Error{std::nullopt}}},
      {R"({"type":"error"})", Instr{Instr::Error{std::nullopt}}},
      {R"({"type":"activity","handing_off":true})", Instr{Instr::Activity{true}}},
      {R"({"type":"activity","handing_off":1})", Instr{Instr::Activity{true}}},
      {R"({"type":"activity","handing_off":0})", Instr{Instr::Activity{false}}},
      {R"({"type":"activity","handing_off":"yes"})", Instr{Instr::Activity{false}}},
      {R"({"type":"activity"})", Instr{Instr::Activity{false}}},
      {R"({"type":"stop","message":"bye"})", Instr{Instr::Stop{"bye"}}},
      {R"({"type":"stop","message":null})", Instr{Instr::Stop{"The call ended."}}},
      {R"({"type":"later.kind"})", Instr{Instr::Unknown{"later.kind"}}},
      {R"({"type":3})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {R"(["send"])", std::nullopt},
      {R"("send")", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Instr::decode(c.json), c.expected) << c.json;
}

// The parser holds a single pending id. An id line sets it, and the next data line takes it,
// whether or not its payload decodes. A data line gives its record at once, without waiting for
// the blank line that ends an event in standard server-sent events, and neither blank, event nor
// comment lines disturb the id.
TEST(LiveSessionWire, ParserPairsEachDataLineWithTheLastId) {
  LiveInstructionParser parser;
  const std::string stop = R"({"type":"stop","message":"done"})";
  struct Step {
    std::string line;
    std::optional<LiveInstructionRecord> record;
    std::optional<std::int64_t> idAfter;
  };
  // Ids are signed 64-bit decimals, with spaces and tabs trimmed and a leading plus allowed. An
  // unusable id line also clears the id before it: after "id: 12", the line "id: 1 2" leaves none,
  // so later data cannot be paired with a stale 12.
  const std::vector<Step> steps = {
      {"data: " + stop, std::nullopt, std::nullopt},  // no id yet: dropped
      {": keep-alive", std::nullopt, std::nullopt},
      {"id: \t 42 ", std::nullopt, 42},
      {"event: instruction", std::nullopt, 42},
      {"", std::nullopt, 42},
      {"data:\t" + stop + "  ", LiveInstructionRecord{42, Instr{Instr::Stop{"done"}}}, std::nullopt},
      {"data: " + stop, std::nullopt, std::nullopt},  // the id was used
      {"id:+7", std::nullopt, 7},
      {"data: not json", std::nullopt, std::nullopt},  // a bad payload still uses the id
      {"id: -9223372036854775808", std::nullopt, INT64_MIN},
      {"id: 9223372036854775808", std::nullopt, std::nullopt},  // overflow
      {"id: 12", std::nullopt, 12},
      {"id: 1 2", std::nullopt, std::nullopt},
      {"id: 5", std::nullopt, 5},
      {"id:", std::nullopt, std::nullopt},
      {"id:0x1", std::nullopt, std::nullopt},
      {"id:3", std::nullopt, 3},
      {": id: 4", std::nullopt, 3},
      {R"(data: {"type":"error"})", LiveInstructionRecord{3, Instr{Instr::Error{}}}, std::nullopt},
  };
  // All steps feed the same parser, so each row depends on the id left by the rows above it.
  // Adding or moving a row can change what later rows must expect.
  for (const auto& s : steps) {
    EXPECT_EQ(parser.feed(s.line), s.record) << s.line;
    EXPECT_EQ(parser.id(), s.idAfter) << s.line;
  }
}

// Each event comes in as JSON text and has to be an object or an array. A bare string or number
// throws although it is valid JSON, and one bad event fails the whole body even when the one
// before it was good.
TEST(LiveSessionWire, EventsBodyReencodesEveryEventOrFails) {
  EXPECT_EQ(LiveEventsBody::encode({}), R"({"events":[]})");
  EXPECT_EQ(platform::parseJson(LiveEventsBody::encode({R"({ "type" : "a" })", "[1, 2]"})),
            platform::parseJson(R"({"events":[{"type":"a"},[1,2]]})"));
  for (const char* bad : {"nope", "\"text\"", "42", ""}) {
    EXPECT_THROW(LiveEventsBody::encode({R"({"type":"a"})", bad}), platform::JsonError) << bad;
  }
}

}  // namespace

// The realtime socket's JSON: client events encoded with short decimals, microphone frames, and server events read
// into plain values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <boost/json.hpp>

#include "App/VoiceMode/RealtimeEvents.h"

namespace {

using orvek::RealtimeServerEvent;

// The expected values are exact texts, not parsed JSON: a parser would accept a long spelling of
// 1.1 just as well, so only a text comparison shows that the short form went out.
TEST(RealtimeClientEvents, NumbersGoOutAsShortDecimals) {
  struct Case {
    boost::json::value value;
    const char* text;
  };
  // Covers the edges of the number format: 2.0 loses its decimal point, 1e-7 is too small for the
  // decimals kept and becomes 0, while integers, booleans and escaped strings pass through
  // unchanged.
  const std::vector<Case> cases{
      {1.1, "1.1"},   {0.75, "0.75"}, {2.0, "2"},       {24000, "24000"}, {true, "true"},
      {-0.5, "-0.5"}, {1e-7, "0"},    {"a\"b", "\"a\\\"b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvek::encodeClientEvent(c.value), std::optional<std::string>(c.text)) << c.text;
  }
  // Numbers nested in objects and arrays are shortened too, and members keep the order they were
  // inserted in, which the text comparison relies on.
  const boost::json::object session{{"type", "session.update"},
                                    {"session", {{"speed", 1.1}, {"list", boost::json::array{0.75, 1, false}}}}};
  EXPECT_EQ(orvek::encodeClientEvent(session),
            std::optional<std::string>(R"({"type":"session.update","session":{"speed":1.1,"list":[0.75,1,false]}})"));
  // JSON cannot carry these: the event is dropped.
  EXPECT_EQ(orvek::encodeClientEvent(boost::json::object{{"x", std::numeric_limits<double>::quiet_NaN()}}),
            std::nullopt);
  // One infinite number deep in a value drops the whole event; no null is put in its place.
  EXPECT_EQ(orvek::encodeClientEvent(boost::json::array{std::numeric_limits<double>::infinity()}), std::nullopt);
}

TEST(RealtimeClientEvents, MicrophoneFramesAreBase64InAFixedFrame) {
  // Five bytes exercise both the alphabet and the padding: 00 01 fe becomes "AAH+", and the
  // remaining ff 10 becomes "/xA=", so "+" and "/" must come out as in standard base64, not the
  // URL variant.
  const std::vector<std::uint8_t> chunk{0x00, 0x01, 0xfe, 0xff, 0x10};
  const auto frame = orvek::audioAppendFrame(chunk.data(), chunk.size());
  EXPECT_EQ(frame, R"({"type":"input_audio_buffer.append","audio":"AAH+/xA="})");
  const auto parsed = boost::json::parse(frame).as_object();
  EXPECT_EQ(parsed.at("type").as_string(), "input_audio_buffer.append");
  // A null pointer is allowed when the length is zero; the frame is still complete, with empty
  // audio.
  EXPECT_EQ(orvek::audioAppendFrame(nullptr, 0), R"({"type":"input_audio_buffer.append","audio":""})");
}

TEST(RealtimeServerEvents, FramesAreReadIntoTheirFields) {
  // Nothing is decoded unless the text is a JSON object whose "type" is a string: here it is not
  // JSON, an array, a numeric type and a missing type.
  EXPECT_FALSE(orvek::decodeServerEvent("not json"));
  EXPECT_FALSE(orvek::decodeServerEvent("[1,2]"));
  EXPECT_FALSE(orvek::decodeServerEvent(R"({"type":5})"));
  EXPECT_FALSE(orvek::decodeServerEvent(R"({"delta":"x"})"));

  // An unfamiliar type is not a failure: the event comes back as "other" with its type kept.
  auto unknown = orvek::decodeServerEvent(R"({"type":"rate_limits.updated"})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, RealtimeServerEvent::Kind::other);
  EXPECT_EQ(unknown->type, "rate_limits.updated");

  // Of the four entries, the number 7 is not counted and the nameless object adds no name, so the
  // count is 3 with two names, in the order received rather than sorted.
  auto updated = orvek::decodeServerEvent(
      R"({"type":"session.updated","session":{"tools":[{"name":"b"},{"type":"function"},{"name":"a"},7]}})");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->kind, RealtimeServerEvent::Kind::sessionUpdated);
  EXPECT_EQ(updated->toolCount, 3u);  // objects only, with or without a name
  EXPECT_EQ(updated->toolNames, (std::vector<std::string>{"b", "a"}));
  // Without a tool list the names are absent, which differs from an empty list.
  EXPECT_EQ(orvek::decodeServerEvent(R"({"type":"session.updated"})")->toolNames, std::nullopt);

  // Both namings of one event read alike.
  for (const char* type : {"response.output_audio.delta", "response.audio.delta"}) {
    auto e = orvek::decodeServerEvent(std::string(R"({"type":")") + type + R"(","delta":"AAA="})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, RealtimeServerEvent::Kind::audioDelta);
    EXPECT_EQ(e->delta, "AAA=");
  }
  for (const char* type : {"response.output_audio_transcript.done", "response.audio_transcript.done"}) {
    EXPECT_EQ(orvek::decodeServerEvent(std::string(R"({"type":")") + type + R"("})")->kind,
              RealtimeServerEvent::Kind::transcriptDone);
  }
  // A field of the wrong type is left out, but the event itself is still decoded.
  EXPECT_EQ(orvek::decodeServerEvent(R"({"type":"response.audio_transcript.delta","delta":5})")->delta, std::nullopt);

  // Here the response id comes from the nested "response" object; the item event below carries it
  // in a top-level "response_id".
  auto done = orvek::decodeServerEvent(R"({"type":"response.done","response":{"id":"r1"}})");
  EXPECT_EQ(done->responseID, "r1");

  auto call = orvek::decodeServerEvent(
      R"({"type":"response.output_item.added","response_id":"r1",)"
      R"("item":{"type":"function_call","id":"i1","name":"get_weather","call_id":"c1"}})");
  EXPECT_EQ(call->itemID, "i1");
  EXPECT_EQ(call->toolName, "get_weather");
  EXPECT_EQ(call->callID, "c1");
  EXPECT_EQ(call->responseID, "r1");
  // The item's fields are read only for a function call, so the message's "id" leaves itemID
  // empty.
  auto message = orvek::decodeServerEvent(
      R"({"type":"response.output_item.added","item":{"type":"message","id":"i2","name":"x","call_id":"c"}})");
  EXPECT_EQ(message->itemID, std::nullopt);

  // Absent arguments stay distinct from an empty string, so a session can use the pieces it
  // gathered from earlier delta events.
  auto args = orvek::decodeServerEvent(R"({"type":"response.function_call_arguments.done","item_id":"i1"})");
  EXPECT_EQ(args->itemID, "i1");
  EXPECT_EQ(args->arguments, std::nullopt);

  auto error = orvek::decodeServerEvent(R"({"type":"error","error":{"code":"x"}})");
  // An error without a message reads "unknown"; the description still carries the error's JSON, so
  // its code is not lost.
  EXPECT_EQ(error->kind, RealtimeServerEvent::Kind::error);
  EXPECT_EQ(error->errorMessage, "unknown");
  EXPECT_NE(error->description.find("\"code\":\"x\""), std::string::npos);
  EXPECT_EQ(orvek::decodeServerEvent(R"({"type":"error","error":{"message":"boom"}})")->errorMessage, "boom");
}

}  // namespace

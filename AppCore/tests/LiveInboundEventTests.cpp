// The data channel's messages: every inbound event case, the lenient transcript text and the delegation offset.

#include <gtest/gtest.h>

#include <limits>

#include "AppCore/LiveSessionWire.h"

using namespace orvek;

namespace {

using Ev = LiveInboundEvent;

TEST(LiveInboundEvent, DecodesEveryCase) {
  struct Case {
    std::string json;
    // Empty means the input is no event at all: not JSON, not an object, or without a string
    // `type`. An unfamiliar type is still an event and decodes to `Other` with its name.
    std::optional<Ev> expected;
  };
  // Transcript text is lenient, so the number 12 becomes "12" and null becomes empty, but times
  // must be real numbers: "5" and true count as 0. A delegation's offset is read from the top
  // level, not from inside `delegation`. Missing or null means 0, while a negative or non-numeric
  // one means no offset, so the two outcomes must be kept apart. Ids and error messages that are
  // not strings are not converted: the id becomes empty and the message a fixed text.
  const std::vector<Case> cases = {
      {R"({"type":"session.started","x":1})", Ev{Ev::Started{}}},
      {R"({"type":"session.closed"})", Ev{Ev::Closed{}}},
      {R"([{"type":"session.started"}])", std::nullopt},
      {"not json", std::nullopt},
      {R"("session.started")", std::nullopt},
      {R"({"type":5})", std::nullopt},
      {R"({"type":"session.input_transcript.delta","delta":"hi","start_ms":1200,"end_ms":3400.5})",
       Ev{Ev::InputTranscript{{"hi", 1200, 3400.5}}}},
      {R"({"type":"session.input_transcript.delta"})", Ev{Ev::InputTranscript{{"", 0, 0}}}},
      {R"({"type":"session.input_transcript.delta","delta":12})", Ev{Ev::InputTranscript{{"12", 0, 0}}}},
      {R"({"type":"session.input_transcript.delta","delta":null,"start_ms":"5","end_ms":true})",
       Ev{Ev::InputTranscript{{"", 0, 0}}}},
      {R"({"type":"session.output_transcript.delta","delta":"yo","end_ms":9})",
       Ev{Ev::OutputTranscript{{"yo", 0, 9}}}},
      {R"({"type":"session.delegation.created","delegation":{"id":"d1","target":"client"},"offset_ms":8000})",
       Ev{Ev::Delegation{"d1", "client", 8000.0}}},
      {R"({"type":"session.delegation.created","delegation":{"id":"d1","offset_ms":5},"offset_ms":-1})",
       Ev{Ev::Delegation{"d1", std::nullopt, std::nullopt}}},
      {R"({"type":"session.delegation.created","delegation":{"id":"d1","offset_ms":5}})",
       Ev{Ev::Delegation{"d1", std::nullopt, 0.0}}},
      {R"({"type":"session.delegation.created","delegation":{"id":7},"offset_ms":null})",
       Ev{Ev::Delegation{"", std::nullopt, 0.0}}},
      {R"({"type":"session.delegation.created","delegation":"d1","offset_ms":true})",
       Ev{Ev::Delegation{"", std::nullopt, std::nullopt}}},
      {R"({"type":"session.delegation.created","offset_ms":"8"})", Ev{Ev::Delegation{"", std::nullopt, std::nullopt}}},
      {R"({"type":"error","error":{"message":"quota"}})", Ev{Ev::Error{"quota"}}},
      {R"({"type":"error","error":"quota"})", Ev{Ev::Error{"Live session error"}}},
      {R"({"type":"error","error":{"message":3}})", Ev{Ev::Error{"Live session error"}}},
      {R"({"type":"delegation.created"})", Ev{Ev::Other{"delegation.created"}}},
      {R"({"type":"response.done"})", Ev{Ev::Other{"response.done"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ev::decode(c.json), c.expected) << c.json;
}

TEST(LiveInboundEvent, HugeOffsetsAreKeptAsNumbers) {
  // Far beyond the range of a 64-bit integer, so the offset has to stay a double all the way
  // through; converting it to an integer would overflow.
  const auto event = Ev::decode(R"({"type":"session.delegation.created","offset_ms":1e300})");
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<Ev::Delegation>(event->value).offsetMs, 1e300);
}

TEST(LiveOutboundEvent, CloseIsTwentyFourCompactBytes) {
  const std::string data = liveOutboundEventData(LiveOutboundEvent::close);
  EXPECT_EQ(data, R"({"type":"session.close"})");
  // The braces take 2 bytes, the quoted key 6, the colon 1 and the quoted value 15. A single space
  // after the colon would already make it 25.
  EXPECT_EQ(data.size(), 24U);
}

}  // namespace

// The live call's instruction stream and replies: any bytes go through the line parser, the instruction and answer
// decoders and the events body without crashing; a decoded "send" carries a JSON object, and ids only come from
// "id:" lines.

#include <string>
#include <vector>

#include "AppCore/LiveSessionWire.h"
#include "DrevanWire/SSE.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = orvekfuzz::text(data, size);

  orvek::LiveInstructionParser parser;
  for (const auto& line : DrevanWire::SSELineSplitter::lines(bytes)) {
    const bool hadID = parser.id().has_value();
    const auto record = parser.feed(line);
    if (!record) continue;
    orvekfuzz::check(hadID && line.starts_with("data:"), "a record without a pending id or a data line");
    orvekfuzz::check(!parser.id().has_value(), "a data line left its id pending");
    if (const auto* send = std::get_if<orvek::LiveInstruction::Send>(&record->instruction.value)) {
      const auto value = platform::tryParseJson(send->bytes);
      orvekfuzz::check(value && value->is_object(), "a send instruction that is not a JSON object");
    }
  }

  (void)orvek::LiveInstruction::decode(bytes);
  try {
    (void)orvek::LiveSessionAnswer::decode(bytes);
  } catch (const platform::JsonError&) {
  }
  try {
    const std::string body = orvek::LiveEventsBody::encode({std::string(bytes)});
    orvekfuzz::check(platform::tryParseJson(body).has_value(), "an events body that is not JSON");
  } catch (const platform::JsonError&) {
  }
  return 0;
}

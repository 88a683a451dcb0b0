// Message-to-user calls: the display JSON, the rich text and the link detector take any text.

#include "Transcript/MessageUserCall.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  (void)orvek::MessageUserDisplay::fromJSONText(text);
  (void)orvek::MessageUserCall::makeRichText(text);
  for (const auto& link : orvek::detectLinks(text)) {
    orvekfuzz::check(link.begin <= link.end && link.end <= text.size(), "a link range outside the text");
  }
  (void)orvek::MessageUserCall::baseMessageID(text);
  return 0;
}

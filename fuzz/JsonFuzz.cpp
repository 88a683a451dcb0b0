// JSON parsing: whatever parses can be written as JSON, and that text parses and writes back to itself (text is
// compared, since a double like 2.0 is written "2" and reads back as an integer of the same value).

#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = platform::tryParseJson(orvekfuzz::text(data, size));
  if (!parsed) return 0;
  std::string written;
  try {
    written = platform::writeJson(*parsed);
  } catch (const platform::JsonError&) {
    orvekfuzz::fail("a parsed value cannot be written back");
  }
  auto again = platform::tryParseJson(written);
  orvekfuzz::check(again.has_value(), "written JSON does not parse");
  orvekfuzz::check(platform::writeJson(*again) == written, "JSON round trip changed the value");
  return 0;
}

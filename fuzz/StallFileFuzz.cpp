// The stall inspector's file: a list that reads writes back, and reads back the same.

#include "App/Diagnostics/StallInspector.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = orvek::StallInspector::decodeFile(orvekfuzz::text(data, size));
  if (!decoded) return 0;
  auto again = orvek::StallInspector::decodeFile(orvek::StallInspector::encodeFile(*decoded));
  orvekfuzz::check(again.has_value(), "a written stall file does not read");
  orvekfuzz::check(*again == *decoded, "entries changed in a stall file round trip");
  return 0;
}

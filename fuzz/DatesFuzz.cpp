// Dates: the fast reader and the full wire rule never crash, and agree where the fast reader succeeds.

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/FastISO8601.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  auto fast = DrevanWire::FastISO8601::parse(text);
  auto full = DrevanWire::APIWireDecoding::parseDate(text);
  if (fast) {
    orvekfuzz::check(full.has_value(), "the wire rule lost a date the fast reader read");
    orvekfuzz::check(full->secondsSinceReference == fast->secondsSinceReference, "date readers disagree");
  }
  return 0;
}

// The live call's data-channel messages: any bytes decode without crashing, transcript times and delegation offsets
// come out as numbers, and an offset is never negative or infinite.

#include <cmath>
#include <string>

#include "AppCore/LiveSessionWire.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = orvekfuzz::text(data, size);
  const auto event = orvek::LiveInboundEvent::decode(bytes);
  if (!event) return 0;
  if (const auto* delegation = std::get_if<orvek::LiveInboundEvent::Delegation>(&event->value)) {
    if (delegation->offsetMs) {
      orvekfuzz::check(std::isfinite(*delegation->offsetMs) && *delegation->offsetMs >= 0, "a bad delegation offset");
    }
  }
  return 0;
}

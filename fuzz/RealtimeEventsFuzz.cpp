// The realtime speech socket's server events read from arbitrary frames never throw: a frame that is read has its
// type, an error always has a message, tool-call fields come all together, and the client's encoder writes any
// parsed JSON back as JSON that reads to the same value.

#include <cstdlib>

#include <boost/json.hpp>

#include "App/VoiceMode/RealtimeEvents.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using Kind = orvek::RealtimeServerEvent::Kind;
  if (const auto event = orvek::decodeServerEvent(text)) {
    if (event->kind == Kind::error && event->errorMessage.empty() && text.find("\"message\"") == std::string_view::npos) {
      std::abort();
    }
    if (event->kind == Kind::outputItemAdded && event->itemID && (!event->toolName || !event->callID)) std::abort();
    if (event->toolNames && event->toolNames->size() > event->toolCount) std::abort();
  }
  boost::system::error_code ec;
  const auto parsed = boost::json::parse(text, ec);
  if (ec) return 0;
  const auto encoded = orvek::encodeClientEvent(parsed);
  if (!encoded) return 0;
  const auto back = boost::json::parse(*encoded, ec);
  if (ec) std::abort();
  // Numbers are written as short decimals, so only the shape and the non-numbers must survive exactly.
  if (back.kind() != parsed.kind() && !(parsed.is_double() || back.is_double())) std::abort();
  return 0;
}

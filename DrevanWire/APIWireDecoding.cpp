/*
 * Turns the wire's date strings into instants and hands that rule to the JSON decoder. Each
 * Decoder holds its own options while the static path shares one set, but both point at
 * decodeDate, so they accept the same dates.
 */
#include "DrevanWire/APIWireDecoding.h"

namespace DrevanWire {

APIWireDecoding::Decoder::Decoder() { options_.dateRule = &APIWireDecoding::decodeDate; }

platform::Instant APIWireDecoding::decodeDate(const platform::JsonValue& value) {
  std::string_view text = value.stringView();
  if (auto instant = parseDate(text)) return *instant;
  // Must not return: no value follows it.
  value.failDataCorrupted("Cannot decode date: " + std::string(text));
}

std::optional<platform::Instant> APIWireDecoding::parseDate(std::string_view text) noexcept {
  if (auto instant = FastISO8601::parse(text)) return instant;
  if (auto instant = fractionalFormatter().date(text)) return instant;
  return plainFormatter().date(text);
}

const RFC3339Formatter& APIWireDecoding::fractionalFormatter() noexcept {
  // Built on first use; C++ guards this initialisation, so concurrent first calls are fine.
  static const RFC3339Formatter formatter(true);
  return formatter;
}

const RFC3339Formatter& APIWireDecoding::plainFormatter() noexcept {
  static const RFC3339Formatter formatter(false);
  return formatter;
}

const platform::JsonDecodeOptions& APIWireDecoding::wireOptions() {
  static const platform::JsonDecodeOptions options = [] {
    platform::JsonDecodeOptions o;
    o.dateRule = &APIWireDecoding::decodeDate;
    return o;
  }();
  return options;
}

}  // namespace DrevanWire

#pragma once

// The one decoding entry point for every JSON body of the agent server and the service.
//
// This header pulls in Boost.JSON through Platform/Json.h: include it from .cpp files.

#include <optional>
#include <string>
#include <string_view>

#include "DrevanWire/FastISO8601.h"
#include "Platform/Json.h"

namespace DrevanWire {

class APIWireDecoding {
 public:
  APIWireDecoding() = delete;

  // A decoder configured with the wire date rule; decodes any number of values.
  class Decoder {
   public:
    Decoder();

    template <class T>
    T decode(std::string_view bytes) const {
      return platform::decodeJson<T>(bytes, options_);
    }

    const platform::JsonDecodeOptions& options() const noexcept { return options_; }

   private:
    platform::JsonDecodeOptions options_;
  };

  // Decodes UTF-8 JSON bytes as T; throws platform::JsonError. Keys are matched exactly as each type declares.
  template <class T>
  static T decode(std::string_view bytes) {
    return platform::decodeJson<T>(bytes, wireOptions());
  }

  static Decoder makeDecoder() { return Decoder(); }

  // The date rule: a JSON string read by parseDate. A non-string fails with the decoder's type error; a string
  // that no parser reads fails with "Cannot decode date: " + the string, at the member's coding path.
  static platform::Instant decodeDate(const platform::JsonValue& value);

  // FastISO8601, then the fractional formatter, then the plain formatter; the first result wins.
  static std::optional<platform::Instant> parseDate(std::string_view text) noexcept;

  static const RFC3339Formatter& fractionalFormatter() noexcept;
  static const RFC3339Formatter& plainFormatter() noexcept;

  // Decoder settings with the wire date rule, shared by all threads (immutable).
  static const platform::JsonDecodeOptions& wireOptions();
};

}  // namespace DrevanWire

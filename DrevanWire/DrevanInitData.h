#pragma once

// Reads the init object that the agent's own web page assigns to a global in an inline script.

#include <optional>
#include <string>
#include <string_view>

#include "DrevanWire/DrevanMessage.h"

namespace DrevanWire {

struct DrevanInitData {
  DrevanInitData() = delete;

  enum class Transcription { available, notConfigured, unsupported };

  // The init object: the JSON text between the marker and the first ";</script>" after it, when it parses as a
  // JSON object; nothing otherwise.
  static std::optional<AnyCodable::Object> initJSON(std::string_view html);

  // Whether the agent offers transcription; nothing when the page gives no usable answer.
  static std::optional<Transcription> transcriptionAvailability(std::string_view html);
};

}  // namespace DrevanWire

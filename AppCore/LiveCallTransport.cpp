/*
 * Turns an audio route into display text, an external device giving its own name.
 */
#include "AppCore/LiveCallTransport.h"

namespace orvek {

std::string LiveAudioRoute::label() const {
  if (const auto* external = std::get_if<External>(&value)) return external->name;
  if (std::holds_alternative<Speaker>(value)) return "Speaker";
  return "iPhone";
}

}  // namespace orvek

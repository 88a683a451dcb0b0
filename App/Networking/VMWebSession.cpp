/*
 * Turns VM surfaces into text and a JSON record into a web session, and prints a session without
 * its cookie value.
 */
#include "App/Networking/VMWebSession.h"

#include <cstdint>

#include "Platform/DescribedJson.h"

namespace orvek {

std::string_view vmSurfaceName(VMSurface surface) {
  switch (surface) {
    case VMSurface::web: return "web";
    case VMSurface::terminal: return "terminal";
  }
  return "web";
}

void fromJson(const platform::JsonValue& json, VMWebSession& out) {
  const platform::JsonObject object = json.object();
  out.cookieValue = object.required<std::string>("cookie_value");
  out.host = object.required<std::string>("host");
  // Read as an integer first, so a fraction is not silently accepted; widening to double is exact
  // up to 2^53.
  out.expiresAt = platform::Instant::fromUnix(static_cast<double>(object.required<std::int64_t>("expires_at")));
}

void PrintTo(const VMWebSession& value, std::ostream* os) {
  *os << "VMWebSession{cookieValue: <redacted>, host: " << value.host << ", expiresAt: " << value.expiresAt.unixSeconds()
      << "}";
}

}  // namespace orvek

#pragma once

// The web session of a VM: the cookie with which a VM's terminal or web pane authenticates at the VM's host, as the
// service hands it out. The service client fetches it; the terminal core presents it.
//
// The cookie is a short-lived grant: it lives in these values in memory only. Nothing in the client writes it to a
// log, a file or the settings, and the printer below (used by test failure messages) writes "<redacted>" in its place.

#include <ostream>
#include <string>
#include <string_view>

#include "Platform/Instant.h"

namespace platform {
class JsonValue;
}

namespace orvek {

// The surface of a VM a web session is asked for.
enum class VMSurface { web, terminal };

// "web" or "terminal".
std::string_view vmSurfaceName(VMSurface surface);

// A session cookie with which a VM's terminal or web pane authenticates at the VM's host.
struct VMWebSession {
  std::string cookieValue;
  std::string host;  // the host at which the cookie is presented
  platform::Instant expiresAt;

  friend bool operator==(const VMWebSession&, const VMWebSession&) = default;
};

// The web-session wire record: "cookie_value", "host" and "expires_at" (whole seconds since 1970, an integer), all
// required; other keys are ignored.
void fromJson(const platform::JsonValue& json, VMWebSession& out);
void PrintTo(const VMWebSession& value, std::ostream* os);

}  // namespace orvek

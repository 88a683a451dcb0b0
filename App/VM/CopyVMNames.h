#pragma once

// The VM name rules of the copy and new-VM sheets, and the copy command.
//
//   randomVMName();                              // "amber-ridge": a fresh default name
//   normalizedVMName("  Dev-Box\n");             // "dev-box": lower-cased, trimmed; nothing else is enforced here
//   hostnameRefusal(reply);                      // none when the service accepted the name
//   vmNameRefusal("my vm!");                     // "\"my vm!\" is not a valid VM name"
//   copyVMCommandLine("dev", "dev-2");           // "cp 'dev' 'dev-2'"
//
// The typed name is only lower-cased and trimmed: the service decides what a usable name is. The copy command is
// composed for host labels only, so a name the service should have refused still never reaches its command shell.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "App/Networking/API/AgentValues.h"

namespace orvek {

// The refusal shown when the service refuses a name without saying why.
inline constexpr const char* kVMNameNotAvailable = "Name is not available.";

// The words default names are made of: distinct, lower-case ASCII letters only.
std::span<const std::string_view> vmNameWords();

// Two different words of vmNameWords(), drawn uniformly, joined by "-".
std::string randomVMName();

// The name lower-cased, then stripped of white space and newlines at both ends.
std::string normalizedVMName(std::string_view typed);

// None when the reply accepts the name (valid and available); otherwise the reply's message, or
// kVMNameNotAvailable when it has none.
std::optional<std::string> hostnameRefusal(const HostnameCheckResponse& reply);

// None when the typed name, stripped of white space at both ends, is a host label (a VM name the service's commands
// take; letter case does not matter); otherwise why not, quoting it as the user typed it, before it was lower-cased
// ("\"My vm!\" is not a valid VM name").
std::optional<std::string> vmNameRefusal(std::string_view typed);

// "cp '<source>' '<newName>'" with both names quoted as single shell words. Throws DrevanKit::APIError (server
// message) when either name is not a host label; then nothing is composed.
std::string copyVMCommandLine(std::string_view sourceVMName, std::string_view newName);

}  // namespace orvek

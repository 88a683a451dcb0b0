#pragma once

// Open in Terminal and Copy SSH Command for a VM's ssh host. A host reaches a handler or ssh only when it is
// "[user@]host[:port]" of host-label characters and does not begin with "-" (a "host" such as "-oProxyCommand=..."
// would otherwise run a command); anything else leaves both items disabled.
//
//   if (auto plan = SshLaunch::plan(host, hasSshHandler)) run(*plan);

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::SshLaunch {

bool isSafeHost(std::string_view host);

// How a terminal is opened on the host: an "ssh://" URL for the desktop's handler when one exists, else the
// terminal emulator program with an argument list (never a shell line).
struct Plan {
  std::optional<std::string> url;
  std::string program;
  std::vector<std::string> arguments;
  friend bool operator==(const Plan&, const Plan&) = default;
};
std::optional<Plan> plan(std::string_view host, bool hasSchemeHandler);

// "ssh " followed by the host; none for a host that is not safe.
std::optional<std::string> copyCommand(std::string_view host);

}  // namespace orvek::SshLaunch

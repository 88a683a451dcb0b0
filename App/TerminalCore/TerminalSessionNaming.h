#pragma once

// Names of new terminal sessions of a VM: a prefix ("mac-" for terminal-host sessions, "drevan-new-" for agent exec
// sessions that the agent has not named yet) and a number that only grows, raised past the number at the end of
// every session name adopted from elsewhere so that generated names never collide with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::TerminalSessionNaming {

inline constexpr std::string_view kHostPrefix = "mac-";
inline constexpr std::string_view kAgentPrefix = "drevan-new-";

// The generated name for the number.
std::string sessionName(bool agentSessions, std::int64_t index);
// The number after the last hyphen of the name (optional sign, then digits only), when it fits.
std::optional<std::int64_t> numericSuffix(std::string_view name);
// The next number after adopting `name`: at least its suffix + 1, saturating at the integer maximum.
std::int64_t nextIndexAfterAdopting(std::int64_t nextIndex, std::string_view name);
// The number after `index`, saturating at the integer maximum.
std::int64_t incremented(std::int64_t index);

}  // namespace orvek::TerminalSessionNaming

#pragma once

// What closing terminal sessions takes and says: the sessions a close command of a chip takes, the confirmation's
// title, message and button, and which session a window tab shows instead of a closed active one.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvek {

enum class TerminalCloseScope { thisSession, others, toTheRight };

namespace TerminalCloseRules {

// thisSession: the name when listed; others: every other name, in order; toTheRight: the names after its first
// occurrence (none when it does not occur).
std::vector<std::string> closeTargets(TerminalCloseScope scope, const std::string& name,
                                      const std::vector<std::string>& names);
// "Close “mac-2”?" for one name, "Close 3 Sessions?" for any other count.
std::string alertTitle(const std::vector<std::string>& names);
std::string alertMessage(const std::vector<std::string>& names);
// "Close Sessions" for more than one name, else "Close Session".
std::string confirmTitle(const std::vector<std::string>& names);
// The nearest surviving neighbour of the closed active session (the right one first at equal distance) that no
// other window tab shows; when all are shown elsewhere, the nearest; none when nothing survives.
std::optional<std::string> replacementSession(const std::string& active, const std::vector<std::string>& names,
                                              const std::set<std::string>& avoiding);

}  // namespace TerminalCloseRules
}  // namespace orvek

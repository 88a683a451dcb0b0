/*
 * Works out which sessions a close command takes, words the confirmation for them and picks the
 * session to show next. All functions are free of state and depend only on their arguments. The
 * order of `names` matters, since "right" and "nearest" are both read from positions in it.
 */
#include "App/Terminal/TerminalCloseRules.h"

#include <algorithm>
#include <cstdlib>

namespace orvek::TerminalCloseRules {

std::vector<std::string> closeTargets(TerminalCloseScope scope, const std::string& name,
                                      const std::vector<std::string>& names) {
  std::vector<std::string> out;
  switch (scope) {
    case TerminalCloseScope::thisSession:
      if (std::find(names.begin(), names.end(), name) != names.end()) out.push_back(name);
      break;
    case TerminalCloseScope::others:
      // Leaves out every entry equal to `name`; if it isn't listed, the whole list is taken.
      std::copy_if(names.begin(), names.end(), std::back_inserter(out), [&](const auto& n) { return n != name; });
      break;
    case TerminalCloseScope::toTheRight:
      // `it + 1` is valid because `it` isn't the end; for the last name the range is empty.
      if (auto it = std::find(names.begin(), names.end(), name); it != names.end()) out.assign(it + 1, names.end());
      break;
  }
  return out;
}

std::string alertTitle(const std::vector<std::string>& names) {
  if (names.size() == 1) return "Close \u201c" + names.front() + "\u201d?";
  return "Close " + std::to_string(names.size()) + " Sessions?";
}

std::string alertMessage(const std::vector<std::string>& names) {
  if (names.size() > 1) return "Their shells and whatever is running in them end, on every device attached to them.";
  return "Its shell and whatever is running in it end, on every device attached to it.";
}

std::string confirmTitle(const std::vector<std::string>& names) {
  return names.size() > 1 ? "Close Sessions" : "Close Session";
}

std::optional<std::string> replacementSession(const std::string& active, const std::vector<std::string>& names,
                                              const std::set<std::string>& avoiding) {
  // Distances are measured from the closed session's place, so `names` must still contain it;
  // otherwise there is no answer.
  const auto at = std::find(names.begin(), names.end(), active);
  if (at == names.end()) return std::nullopt;
  const auto k = static_cast<long>(at - names.begin());
  std::vector<long> order;
  for (long i = 0; i < static_cast<long>(names.size()); ++i) {
    if (i != k) order.push_back(i);
  }
  // With a, b, c, d and b closed, a and c are both at distance 1 and d at 2, so the order is c, a,
  // d. If c is in `avoiding`, a is chosen.
  std::stable_sort(order.begin(), order.end(), [k](long a, long b) {
    const long da = std::labs(a - k);
    const long db = std::labs(b - k);
    if (da != db) return da < db;
    return a > b;  // the right-hand neighbour first
  });
  if (order.empty()) return std::nullopt;
  for (long i : order) {
    if (!avoiding.contains(names[static_cast<std::size_t>(i)])) return names[static_cast<std::size_t>(i)];
  }
  return names[static_cast<std::size_t>(order.front())];
}

}  // namespace orvek::TerminalCloseRules

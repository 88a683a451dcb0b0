#include "TestSupport/FreshLoopbackPort.h"

#include <deque>
#include <mutex>
#include <set>

namespace testsupport {

bool claimFreshLoopbackPort(std::uint16_t port) {
  static std::mutex mutex;
  static std::set<std::uint16_t> given;
  static std::deque<std::uint16_t> order;  // oldest first
  std::lock_guard lock(mutex);
  if (!given.insert(port).second) return false;
  order.push_back(port);
  // The oldest go back to the system's choice, so a program that makes many thousands of servers (a test repeated
  // in one process) still finds ports.
  if (order.size() > kFreshLoopbackPorts) {
    given.erase(order.front());
    order.pop_front();
  }
  return true;
}

}  // namespace testsupport

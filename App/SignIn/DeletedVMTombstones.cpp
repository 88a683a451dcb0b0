/*
 * Remembers deleted VM names with their deletion times under one lock; old entries leave only when
 * freshNames is called, and recording a name again restarts its lifetime.
 */
#include "App/SignIn/DeletedVMTombstones.h"

namespace orvek {

void DeletedVMTombstones::record(const std::string& vmName, platform::Instant at) {
  std::lock_guard guard(lock_);
  storage_[vmName] = at;
}

std::set<std::string> DeletedVMTombstones::freshNames(platform::Instant now) {
  std::lock_guard guard(lock_);
  std::set<std::string> names;
  for (auto it = storage_.begin(); it != storage_.end();) {
    if (now.secondsSinceReference - it->second.secondsSinceReference >= lifetimeSeconds) {
      it = storage_.erase(it);
    } else {
      names.insert(it->first);
      ++it;
    }
  }
  return names;
}

}  // namespace orvek

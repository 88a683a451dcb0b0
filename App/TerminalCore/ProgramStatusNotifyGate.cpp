/*
 * Compares `now` with the key's stored time: with an interval of 5, a post at 10 blocks 14.9 and
 * allows 15.
 */
#include "App/TerminalCore/ProgramStatusNotifyGate.h"

namespace orvek {

bool ProgramStatusNotifyGate::shouldPost(const std::string& key, platform::Instant now) {
  if (const auto it = lastPosted.find(key); it != lastPosted.end() && now.timeIntervalSince(it->second) < interval) {
    return false;
  }
  lastPosted.insert_or_assign(key, now);
  return true;
}

}  // namespace orvek

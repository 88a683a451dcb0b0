/*
 * Keeps one set for the whole process, read by reference and replaced as a whole.
 */
#include "App/Conversation/OpenTabConversations.h"

namespace orvek::OpenTabConversations {

namespace {
std::set<std::string>& storage() {
  static std::set<std::string> ids;
  return ids;
}
}  // namespace

// The reference stays valid across `replace`, but iterators into the set do not.
const std::set<std::string>& ids() { return storage(); }
void replace(std::set<std::string> ids) { storage() = std::move(ids); }

}  // namespace orvek::OpenTabConversations

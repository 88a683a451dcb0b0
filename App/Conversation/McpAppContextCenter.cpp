/*
 * Serves conversation notes to several threads by forwarding to one store under one mutex; the
 * rules for notes live in the store.
 */
#include "App/Conversation/McpAppContextCenter.h"

namespace orvek {

void McpAppContextCenter::update(const std::string& conversationKey, const std::string& view,
                                 std::optional<McpAppContext> context) {
  std::lock_guard lock(mutex_);
  store_.update(conversationKey, view, std::move(context));
}

void McpAppContextCenter::add(const std::string& conversationKey, McpAppContext context) {
  // The source is copied out before the move: inside one call, the order in which arguments are
  // initialized is unspecified.
  const std::string view = context.source;
  // No lock is held here, since `update` takes the mutex itself and a std::mutex cannot be locked
  // twice by one thread.
  update(conversationKey, view, std::move(context));
}

McpAppContextCenter::Taken McpAppContextCenter::take(const std::string& conversationKey) {
  std::lock_guard lock(mutex_);
  return store_.take(conversationKey);
}

void McpAppContextCenter::restoreUnaccepted(const std::string& conversationKey, const Taken& taken,
                                            std::optional<std::string_view> acceptedHeader) {
  std::lock_guard lock(mutex_);
  store_.restoreUnaccepted(conversationKey, taken, acceptedHeader);
}

std::vector<McpAppContext> McpAppContextCenter::pending(const std::string& conversationKey) const {
  std::lock_guard lock(mutex_);
  return store_.contexts(conversationKey);
}

}  // namespace orvek

/*
 * Remembers parse results by message id and user data, in one map for sources and one for notices,
 * both guarded by the same mutex. Each getter hands its map and parse callback to one shared
 * lookup.
 */
#include "ChatModel/UserDataParseCache.h"

#include "ChatModel/Hashing.h"

namespace orvek {

namespace {

template <class Map, class Parse>
auto lookup(std::mutex& lock, Map& map, const UserDataParseCache::Key& key, const Parse& parse) ->
    typename Map::mapped_type {
  {
    std::lock_guard guard(lock);
    auto it = map.find(key);
    if (it != map.end()) return it->second;
  }
  // The lock is free here, so two threads missing the same key may both parse; the later insert
  // replaces the earlier result.
  typename Map::mapped_type result = parse();
  std::lock_guard guard(lock);
  // A full map is emptied rather than trimmed, so earlier entries are parsed again when next asked
  // for.
  if (map.size() >= UserDataParseCache::limit) map.clear();
  map.insert_or_assign(key, result);
  return result;
}

}  // namespace

std::size_t UserDataParseCache::KeyHash::operator()(const Key& key) const noexcept {
  Hasher h;
  h.combine(std::string_view(key.messageID));
  // Hashing the presence flag separates absent user data from an empty string, which are unequal
  // keys.
  h.combine(key.userData.has_value());
  if (key.userData) h.combine(std::string_view(*key.userData));
  return static_cast<std::size_t>(h.finalize());
}

UserDataParseCache& UserDataParseCache::shared() {
  static UserDataParseCache cache;
  return cache;
}

std::optional<ConversationMessageSource> UserDataParseCache::source(
    const Key& key, const std::function<std::optional<ConversationMessageSource>()>& parse) {
  return lookup(lock_, sources_, key, parse);
}

std::optional<DrevanWire::MessageNotice> UserDataParseCache::notice(
    const Key& key, const std::function<std::optional<DrevanWire::MessageNotice>()>& parse) {
  return lookup(lock_, notices_, key, parse);
}

std::size_t UserDataParseCache::sourceCount() const {
  std::lock_guard guard(lock_);
  return sources_.size();
}

std::size_t UserDataParseCache::noticeCount() const {
  std::lock_guard guard(lock_);
  return notices_.size();
}

void UserDataParseCache::removeAll() {
  std::lock_guard guard(lock_);
  sources_.clear();
  notices_.clear();
}

}  // namespace orvek

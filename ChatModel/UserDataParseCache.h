#pragma once

// The process-wide cache of the sources and notices parsed from messages' user data.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "ChatModel/MessageSnapshot.h"
#include "DrevanWire/MessageUserData.h"

namespace orvek {

class UserDataParseCache {
 public:
  struct Key {
    std::string messageID;
    std::optional<std::string> userData;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  static constexpr std::size_t limit = 20000;

  static UserDataParseCache& shared();

  // Looks the key up; on a miss runs parse outside the lock and stores its result (absent results included).
  std::optional<ConversationMessageSource> source(const Key& key,
                                                  const std::function<std::optional<ConversationMessageSource>()>& parse);
  std::optional<DrevanWire::MessageNotice> notice(const Key& key,
                                                  const std::function<std::optional<DrevanWire::MessageNotice>()>& parse);

  // Entry counts and a reset, for tests and diagnostics.
  std::size_t sourceCount() const;
  std::size_t noticeCount() const;
  void removeAll();

  UserDataParseCache() = default;
  UserDataParseCache(const UserDataParseCache&) = delete;
  UserDataParseCache& operator=(const UserDataParseCache&) = delete;

 private:
  mutable std::mutex lock_;
  std::unordered_map<Key, std::optional<ConversationMessageSource>, KeyHash> sources_;
  std::unordered_map<Key, std::optional<DrevanWire::MessageNotice>, KeyHash> notices_;
};

}  // namespace orvek

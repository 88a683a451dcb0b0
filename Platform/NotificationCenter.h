#pragma once

// Process-wide broadcast of named notifications.
//
// A notification has a name, an optional sender (compared by pointer identity only, never dereferenced) and a user
// info dictionary of typed values.
//
//   auto& center = platform::NotificationCenter::defaultCenter();
//   auto token = center.addObserver("SyncEngineDidSave", nullptr, platform::DeliveryQueue::main,
//                                   [](const platform::Notification& n) {
//                                     if (auto* kind = n.value<std::string>("kind")) { ... }
//                                   });
//   center.post("SyncEngineDidSave", nullptr, {{"kind", std::string("vms")}});
//   center.removeObserver(token);
//
// Delivery:
// - `DeliveryQueue::postingThread`: the observer runs synchronously inside `post`, on the posting thread.
// - `DeliveryQueue::main`: on the main thread. A post made on the main thread calls the observer before `post`
//   returns; a post from another thread queues the call on the main queue (the poster does not wait), so posts
//   from one thread reach the observer in posting order.
// Observers run in registration order. An observer removed before a queued delivery runs never sees it; removal
// from inside an observer is allowed. The centre never holds its lock while calling an observer, so observers may
// post, add and remove freely.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using UserInfo = std::map<std::string, std::any, std::less<>>;

struct Notification {
  std::string name;
  const void* object = nullptr;
  UserInfo userInfo;

  bool has(std::string_view key) const { return userInfo.find(key) != userInfo.end(); }

  // The value under `key` when it is present and holds exactly a T; nullptr otherwise.
  template <typename T>
  const T* value(std::string_view key) const {
    auto it = userInfo.find(key);
    if (it == userInfo.end()) return nullptr;
    return std::any_cast<T>(&it->second);
  }
};

enum class DeliveryQueue { postingThread, main };

// Identifies one registration. Default-constructed tokens identify nothing.
struct ObserverToken {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(ObserverToken, ObserverToken) = default;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  // Registers `handler` for notifications named `name` (every name when absent) from `object` (any sender when
  // nullptr).
  ObserverToken addObserver(std::optional<std::string> name, const void* object, DeliveryQueue queue,
                            Handler handler);
  // Removes a registration; unknown or already removed tokens are ignored.
  void removeObserver(ObserverToken token);

  void post(Notification notification);
  void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});

  std::size_t observerCount() const;

 private:
  struct Entry;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::uint64_t nextID_ = 1;
};

// Removes its registration when destroyed or reset. Movable.
class ScopedObserver {
 public:
  ScopedObserver() = default;
  ScopedObserver(NotificationCenter& center, ObserverToken token) : center_(&center), token_(token) {}
  ScopedObserver(ScopedObserver&& other) noexcept { *this = std::move(other); }
  ScopedObserver& operator=(ScopedObserver&& other) noexcept;
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;
  ~ScopedObserver() { reset(); }

  void reset();
  ObserverToken token() const { return token_; }

 private:
  NotificationCenter* center_ = nullptr;
  ObserverToken token_;
};

}  // namespace platform

#include "Platform/NotificationCenter.h"

#include "Platform/MainQueue.h"

#include <atomic>

namespace platform {

struct NotificationCenter::Entry {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  const void* object = nullptr;
  DeliveryQueue queue = DeliveryQueue::postingThread;
  Handler handler;
  std::atomic<bool> removed{false};

  bool matches(const Notification& n) const {
    if (name && *name != n.name) return false;
    if (object && object != n.object) return false;
    return true;
  }
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;  // lives for the whole process
  return *center;
}

ObserverToken NotificationCenter::addObserver(std::optional<std::string> name, const void* object,
                                              DeliveryQueue queue, Handler handler) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->object = object;
  entry->queue = queue;
  entry->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  entry->id = nextID_++;
  entries_.push_back(entry);
  return ObserverToken{entry->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
  if (!token) return;
  std::shared_ptr<Entry> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((*it)->id == token.id) {
        removed = *it;
        entries_.erase(it);
        break;
      }
    }
  }
  if (removed) removed->removed.store(true, std::memory_order_release);
}

void NotificationCenter::post(Notification notification) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e->matches(notification)) targets.push_back(e);
    }
  }
  if (targets.empty()) return;

  const bool onMain = isMainThread();
  std::shared_ptr<const Notification> queued;  // one copy shared by every queued main-thread delivery
  for (const auto& entry : targets) {
    if (entry->queue == DeliveryQueue::postingThread || onMain) {
      if (!entry->removed.load(std::memory_order_acquire)) entry->handler(notification);
      continue;
    }
    if (!queued) queued = std::make_shared<const Notification>(notification);
    postToMain([entry, queued] {
      if (!entry->removed.load(std::memory_order_acquire)) entry->handler(*queued);
    });
  }
}

void NotificationCenter::post(std::string name, const void* object, UserInfo userInfo) {
  post(Notification{std::move(name), object, std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept {
  if (this != &other) {
    reset();
    center_ = other.center_;
    token_ = other.token_;
    other.center_ = nullptr;
    other.token_ = ObserverToken{};
  }
  return *this;
}

void ScopedObserver::reset() {
  if (center_ && token_) center_->removeObserver(token_);
  center_ = nullptr;
  token_ = ObserverToken{};
}

}  // namespace platform

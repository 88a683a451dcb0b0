/*
 * Polls a pressure file on a timer and tells subscribers when the level rises. All mutable state
 * sits in one shared block: the object owns it, while subscriptions, queued events and the poll
 * callback hold weak references, so each of them may outlive the object. The first subscriber
 * starts the timer, which re-arms itself after each poll and stops when the last handler leaves. A
 * reading goes through parse and classify to poll, which compares it with the last level and
 * passes a rise to trigger for delivery on the main queue.
 */
#include "App/Services/MemoryPressure.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "App/Networking/RemoteImage.h"
#include "Platform/MainQueue.h"

namespace orvek {

struct MemoryPressure::Shared {
  std::filesystem::path file;
  platform::Duration interval;
  std::map<std::uint64_t, std::shared_ptr<std::function<void(Level)>>> handlers;
  std::uint64_t nextID = 1;
  Level last = Level::normal;
  platform::ScopedTimer timer;
};

namespace {

// The value of "avg10=" in one line of the file.
std::optional<double> avg10In(std::string_view line) {
  // "some avg10=12.50 avg60=3.00" gives 12.5: the value ends at the first blank, and trailing
  // characters that are not part of the number make the whole field invalid.
  constexpr std::string_view kField = "avg10=";
  const auto at = line.find(kField);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at + kField.size());
  const auto end = rest.find_first_of(" \t\r");
  rest = rest.substr(0, end);
  if (rest.empty()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0 || value > 100) return std::nullopt;
  return value;
}

}  // namespace

// Only the first "some" and the first "full" line count. A malformed one rejects the whole text,
// whereas an absent "full" line reads as 0.
std::optional<MemoryPressure::Reading> MemoryPressure::parse(std::string_view text) {
  std::optional<double> some;
  std::optional<double> full;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const auto line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.starts_with("some ") && !some) {
      some = avg10In(line);
      if (!some) return std::nullopt;
    } else if (line.starts_with("full ") && !full) {
      full = avg10In(line);
      if (!full) return std::nullopt;
    }
  }
  if (!some) return std::nullopt;
  return Reading{*some, full.value_or(0)};
}

MemoryPressure::Level MemoryPressure::classify(const Reading& reading) {
  // Critical is tested first because both thresholds are 10: some 30 with full 12 is critical,
  // some 30 with full 4 is a warning.
  if (reading.fullAvg10 >= kCriticalPercent) return Level::critical;
  if (reading.someAvg10 >= kWarningPercent) return Level::warning;
  return Level::normal;
}

MemoryPressure::MemoryPressure(std::filesystem::path file, platform::Duration interval)
    : shared_(std::make_shared<Shared>()) {
  shared_->file = std::move(file);
  shared_->interval = interval;
}

// The poll callback uses this object, and a delivery under way may still keep the shared state
// alive, so the timer is stopped here explicitly.
MemoryPressure::~MemoryPressure() { shared_->timer.reset(); }

MemoryPressure::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_), remove_(other.remove_) {
  // With id 0 the moved-from subscription no longer removes the handler when it is destroyed.
  other.id_ = 0;
}

MemoryPressure::Subscription& MemoryPressure::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The handler held so far is unregistered before the other one is taken over.
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    remove_ = other.remove_;
    other.id_ = 0;
  }
  return *this;
}

void MemoryPressure::Subscription::reset() {
  // Once the MemoryPressure is gone the weak state no longer locks, and there is nothing to
  // remove.
  if (auto state = state_.lock(); state && id_ != 0 && remove_) remove_(state, id_);
  state_.reset();
  id_ = 0;
}

void MemoryPressure::removeHandler(const std::shared_ptr<void>& state, std::uint64_t id) {
  auto shared = std::static_pointer_cast<Shared>(state);
  shared->handlers.erase(id);
  // Polling ends with the last handler; the last level is kept for the next subscriber.
  if (shared->handlers.empty()) shared->timer.reset();
}

MemoryPressure::Subscription MemoryPressure::subscribe(std::function<void(Level)> handler) {
  const auto id = shared_->nextID++;
  shared_->handlers[id] = std::make_shared<std::function<void(Level)>>(std::move(handler));
  Subscription subscription;
  subscription.state_ = std::static_pointer_cast<void>(shared_);
  subscription.id_ = id;
  subscription.remove_ = &MemoryPressure::removeHandler;
  // A pending timer already serves the new handler; a second one would replace it and put off the
  // next reading.
  if (!shared_->timer.isPending()) schedulePoll();
  return subscription;
}

void MemoryPressure::schedulePoll() {
  // A missing file ends the polling without an error; the next subscribe looks for it again.
  if (shared_->handlers.empty() || !std::filesystem::exists(shared_->file)) return;
  std::weak_ptr<Shared> weak = shared_;
  shared_->timer = platform::postToMainAfter(shared_->interval, [this, weak] {
    if (!weak.lock()) return;
    poll();
    schedulePoll();
  });
}

void MemoryPressure::poll() {
  std::ifstream in(shared_->file);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const auto reading = parse(text.str());
  if (!reading) return;
  const auto level = classify(*reading);
  const auto previous = shared_->last;
  // Stored on a fall too, which re-arms the event: warning, normal, warning sends two events,
  // while critical, warning sends nothing for the second reading.
  shared_->last = level;
  if (static_cast<int>(level) > static_cast<int>(previous)) trigger(level);
}

// Leaves the last level untouched, so an event sent by hand does not change what the next poll
// counts as a rise.
void MemoryPressure::trigger(Level level) {
  std::weak_ptr<Shared> weak = shared_;
  platform::postToMain([weak, level] {
    const auto shared = weak.lock();
    if (!shared) return;
    // A handler may unsubscribe itself or others while the event is delivered.
    std::vector<std::pair<std::uint64_t, std::weak_ptr<std::function<void(Level)>>>> handlers;
    for (const auto& [id, handler] : shared->handlers) handlers.emplace_back(id, handler);
    for (const auto& [id, weakHandler] : handlers) {
      // The snapshot keeps the loop valid while the map changes; this check skips handlers removed
      // by an earlier one, and the lock below keeps a handler alive while it removes itself.
      // Handlers added during delivery miss this event.
      if (!shared->handlers.contains(id)) continue;
      if (auto handler = weakHandler.lock()) (*handler)(level);
    }
  });
}

MemoryPressure::Level MemoryPressure::lastLevel() const { return shared_->last; }

std::size_t MemoryPressure::handlerCount() const { return shared_->handlers.size(); }

MemoryPressure::Subscription relieveRemoteImageCacheUnderPressure(MemoryPressure& pressure) {
  return pressure.subscribe([](MemoryPressure::Level level) {
    if (level != MemoryPressure::Level::normal) shrinkRemoteImageCache(level == MemoryPressure::Level::critical);
  });
}

}  // namespace orvek

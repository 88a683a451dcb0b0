/*
 * Queues keyed repair work, runs it on one worker and reports finished keys to the main thread,
 * where token generations change so that the views reading them render again. A job goes from
 * enqueue() through drain() and deliverLanded() to bump(). Queue state is shared between threads
 * under the Core's lock, while the token map has no lock and is changed on the main thread. The
 * miss counters at the top are independent of the queue and have their own locks.
 */
#include "App/Markdown/MarkdownRepair.h"

#include <deque>
#include <utility>

#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {
// The repair record's stamps are continuous-clock nanoseconds; the age test takes them as unsigned.
std::uint64_t repairStamp(std::int64_t nanoseconds) { return static_cast<std::uint64_t>(nanoseconds); }
}  // namespace

void MarkdownParseAudit::recordMiss() {
  {
    std::lock_guard lock(totalLock_);
    ++totalMisses_;
  }
  if (!platform::isMainThread()) return;
  std::int64_t n = 0;
  {
    std::lock_guard lock(mainLock_);
    n = ++mainThreadMisses_;
  }
  // Reached with neither lock held, so logging does not block other threads that count; n was
  // copied under mainLock_ and belongs to this miss.
  static const platform::Logger log("perf");
  log.error("markdown parsed on MAIN thread (count=" + std::to_string(n) + ")");
}

std::int64_t MarkdownParseAudit::mainThreadMisses() const {
  std::lock_guard lock(mainLock_);
  return mainThreadMisses_;
}

std::int64_t MarkdownParseAudit::totalMisses() const {
  std::lock_guard lock(totalLock_);
  return totalMisses_;
}

std::int64_t MarkdownParseAudit::takeMainThreadMisses() {
  std::int64_t taken = 0;
  {
    std::lock_guard lock(mainLock_);
    taken = std::exchange(mainThreadMisses_, 0);
  }
  {
    std::lock_guard lock(totalLock_);
    totalMisses_ = 0;
  }
  return taken;
}

void MarkdownRepairTokens::observe(const std::string& key) {
  platform::assertMainThread();
  auto& token = tokens_[key];
  if (!token) token = std::make_shared<MarkdownRepairToken>();
  (void)token->generation.get();
}

void MarkdownRepairTokens::bump(const std::vector<std::string>& keys) {
  platform::assertMainThread();
  for (const auto& key : keys) {
    auto it = tokens_.find(key);
    if (it == tokens_.end()) continue;
    // The entry leaves the map before its generation changes, so an observe() set off by that
    // change gets a fresh token and cannot disturb the iterator. The local pointer keeps the old
    // token alive until set() returns.
    auto token = std::move(it->second);
    tokens_.erase(it);
    token->generation.set(token->generation.get() + 1);
  }
}

std::shared_ptr<MarkdownRepairToken> MarkdownRepairTokens::token(const std::string& key) const {
  auto it = tokens_.find(key);
  return it == tokens_.end() ? nullptr : it->second;
}

struct MarkdownRepair::Core : std::enable_shared_from_this<MarkdownRepair::Core> {
  struct State {
    std::unordered_map<std::string, std::function<void()>> jobs;
    std::deque<std::string> order;
    bool draining = false;
    std::vector<std::string> landed;
    bool deliveryScheduled = false;
    std::unordered_map<std::string, std::int64_t> lastRepaired;
    std::int64_t completed = 0;
  };

  std::mutex lock;
  State state;
  // Weak, so a delivery that runs after the owner is gone finds no tokens and does nothing. This
  // and clock are set in the constructor, before a job can be posted, and are read without the
  // lock.
  std::weak_ptr<MarkdownRepairTokens> tokens;
  MarkdownRepair::Clock clock;

  std::int64_t now() const { return clock().nanoseconds; }

  void drain() {
    while (true) {
      std::string key;
      std::function<void()> warm;
      bool found = false;
      {
        std::lock_guard guard(lock);
        while (!state.order.empty()) {
          auto it = state.jobs.find(state.order.front());
          if (it != state.jobs.end()) {
            key = state.order.front();
            // Copied, with the entry left in jobs while the work runs, so an enqueue() of the same
            // key meanwhile counts as already queued.
            warm = it->second;
            state.order.pop_front();
            found = true;
            break;
          }
          state.order.pop_front();
        }
        if (!found) {
          // Cleared under the same lock that found the queue empty: a concurrent enqueue() either
          // has its key taken by this loop or sees false and posts a new drain.
          state.draining = false;
          return;
        }
      }
      // Runs without the lock, so the work may itself call enqueue().
      if (warm) warm();
      const std::int64_t done = now();
      bool scheduleDelivery = false;
      {
        std::lock_guard guard(lock);
        // Removal and stamp share one locked step; between them a key would look neither queued
        // nor recently finished and could be queued again.
        state.jobs.erase(key);
        state.lastRepaired[key] = done;
        if (state.lastRepaired.size() >= kPruneAt) {
          // With done at 5,000,000,000, a stamp of 3,000,000,000 is dropped and 3,000,000,001
          // stays. If all are recent the map keeps growing past the limit.
          std::erase_if(state.lastRepaired,
                        [&](const auto& entry) {
                          return !isRecentRepair(repairStamp(done), repairStamp(entry.second));
                        });
        }
        ++state.completed;
        state.landed.push_back(key);
        if (!state.deliveryScheduled) {
          state.deliveryScheduled = true;
          scheduleDelivery = true;
        }
      }
      if (scheduleDelivery) {
        platform::postToMain([self = shared_from_this()] { self->deliverLanded(); });
      }
    }
  }

  void deliverLanded() {
    std::vector<std::string> keys;
    {
      std::lock_guard guard(lock);
      keys.swap(state.landed);
      // Reset together with the swap, so a key landing after this posts a delivery of its own.
      state.deliveryScheduled = false;
    }
    if (auto t = tokens.lock()) t->bump(keys);
  }
};

// The scheduler is held by reference and must outlive every drain that reads the clock.
MarkdownRepair::MarkdownRepair(platform::Scheduler& clock)
    : MarkdownRepair(Clock([&clock] { return clock.now(); })) {}

MarkdownRepair::MarkdownRepair(Clock clock)
    : tokens_(std::make_shared<MarkdownRepairTokens>()),
      core_(std::make_shared<Core>()),
      worker_(std::make_unique<platform::SerialExecutor>("markdown-repair")) {
  core_->tokens = tokens_;
  core_->clock = std::move(clock);
}

// Defined here, where Core and SerialExecutor are complete types. Members go in reverse order, the
// worker first.
MarkdownRepair::~MarkdownRepair() = default;

bool MarkdownRepair::enqueue(const std::string& key, std::function<void()> warm) {
  const std::int64_t now = core_->now();
  {
    std::lock_guard guard(core_->lock);
    auto& s = core_->state;
    if (s.jobs.count(key) != 0) return true;
    if (auto it = s.lastRepaired.find(key);
        it != s.lastRepaired.end() && isRecentRepair(repairStamp(now), repairStamp(it->second))) {
      return false;
    }
    // A job with no work still lands and wakes its views.
    s.jobs.emplace(key, warm ? std::move(warm) : std::function<void()>([] {}));
    s.order.push_back(key);
    if (s.draining) return true;
    s.draining = true;
  }
  worker_->post([core = core_] { core->drain(); });
  return true;
}

std::int64_t MarkdownRepair::completed() const {
  std::lock_guard guard(core_->lock);
  return core_->state.completed;
}

std::size_t MarkdownRepair::lastRepairedCount() const {
  std::lock_guard guard(core_->lock);
  return core_->state.lastRepaired.size();
}

}  // namespace orvek

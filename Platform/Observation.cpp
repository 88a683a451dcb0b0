#include "Platform/Observation.h"

#include <algorithm>

#include "Platform/MainQueue.h"

namespace platform {

namespace detail {

struct SubjectState {
  mutable std::mutex mutex;
  // Armed trackings are owned by the subjects they watch: a tracking lives until it fires or is cancelled.
  std::vector<std::shared_ptr<ObservationTracking>> observers;

  void add(const std::shared_ptr<ObservationTracking>& tracking) {
    std::lock_guard lock(mutex);
    // Drop trackings that already fired or were cancelled, so a field read on every render of a view that re-arms
    // after other fields' changes keeps one entry, not one per render.
    std::erase_if(observers, [&](const std::shared_ptr<ObservationTracking>& t) {
      return t->isDone() || t == tracking;
    });
    observers.push_back(tracking);
  }
};

namespace {

// The innermost tracking of this thread, with the subjects it already registered with.
struct Frame {
  std::shared_ptr<ObservationTracking> tracking;
  std::vector<const SubjectState*> seen;
  Frame* parent = nullptr;
};

thread_local Frame* currentFrame = nullptr;

}  // namespace

void ObservationTracking::fire() {
  if (fired.exchange(true, std::memory_order_acq_rel)) return;
  std::function<void()> handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = std::move(onChange);
    onChange = nullptr;
  }
  if (handler) handler();
}

void ObservationTracking::cancel() {
  fired.store(true, std::memory_order_release);
  std::function<void()> released;
  {
    std::lock_guard lock(handlerMutex);
    released = std::move(onChange);
    onChange = nullptr;
  }
  // `released` is destroyed here, outside the lock: its captures may own further observed objects.
}

void assertObservedWriteOnMainThread(const char* where) { assertMainThread(where); }

void recordAccess(const std::shared_ptr<SubjectState>& subject) {
  Frame* frame = currentFrame;
  if (!frame) return;
  if (std::find(frame->seen.begin(), frame->seen.end(), subject.get()) != frame->seen.end()) return;
  frame->seen.push_back(subject.get());
  subject->add(frame->tracking);
}

ObservationHandle trackAccesses(const std::function<void()>& apply, std::function<void()> onChange) {
  auto tracking = std::make_shared<ObservationTracking>(std::move(onChange));
  Frame frame;
  frame.tracking = tracking;
  frame.parent = currentFrame;
  currentFrame = &frame;
  try {
    apply();
  } catch (...) {
    currentFrame = frame.parent;
    tracking->cancel();
    throw;
  }
  currentFrame = frame.parent;
  if (frame.seen.empty()) tracking->cancel();  // nothing read: nothing can ever fire it
  return ObservationHandle(tracking);
}

}  // namespace detail

ObservationSubject::ObservationSubject() : state_(std::make_shared<detail::SubjectState>()) {}

void ObservationSubject::access() const { detail::recordAccess(state_); }

void ObservationSubject::announceMutation() {
  std::vector<std::shared_ptr<detail::ObservationTracking>> observers;
  {
    std::lock_guard lock(state_->mutex);
    observers.swap(state_->observers);
  }
  for (auto& tracking : observers) tracking->fire();
}

std::size_t ObservationSubject::observerCount() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->observers.begin(), state_->observers.end(),
                                                         [](const auto& t) { return !t->isDone(); }));
}

void ObservationHandle::cancel() {
  if (tracking_) tracking_->cancel();
}

bool ObservationHandle::isArmed() const { return tracking_ && !tracking_->isDone(); }

ObservationHandle trackObservation(const std::function<void()>& apply, std::function<void()> onChange) {
  return detail::trackAccesses(apply, std::move(onChange));
}

namespace {

// One follow. The owner's handle holds it (through the handler of a tracking that nothing fires, so cancelling the
// handle releases it); the armed observation and the turns it posts refer to it weakly.
struct Follower : std::enable_shared_from_this<Follower> {
  std::function<bool()> alive;
  std::function<void()> read;
  std::function<void()> react;
  std::weak_ptr<detail::ObservationTracking> handle;
  ObservationHandle armed;

  ~Follower() { armed.cancel(); }

  bool isCancelled() const {
    auto held = handle.lock();
    return !held || held->isDone();
  }

  void end() {
    if (auto held = handle.lock()) held->cancel();
  }

  void arm() {
    if (!alive()) {
      end();
      return;
    }
    armed = trackObservation(read, [weak = weak_from_this()] {
      postToMain([weak] {
        auto self = weak.lock();
        if (!self || self->isCancelled()) return;
        if (!self->alive()) {
          self->end();
          return;
        }
        self->react();
        // The reaction may have cancelled the follow (or let its owner go).
        if (self->isCancelled()) return;
        self->arm();
      });
    });
  }
};

}  // namespace

ObservationHandle followObservation(std::function<bool()> alive, std::function<void()> read,
                                    std::function<void()> react) {
  auto follower = std::make_shared<Follower>();
  follower->alive = std::move(alive);
  follower->read = std::move(read);
  follower->react = std::move(react);
  auto handle = std::make_shared<detail::ObservationTracking>([follower] {});
  follower->handle = handle;
  follower->arm();
  return ObservationHandle(std::move(handle));
}

}  // namespace platform

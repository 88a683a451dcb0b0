/*
 * Appends events to an observable list and empties it, checking each new event against the last
 * kept one first.
 */
#include "App/Networking/ConnDiagnostics.h"

#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"

namespace orvek {

void ConnDiagnostics::record(const std::string& kind, const std::string& detail) {
  platform::assertMainThread();
  const platform::Instant now = platform_.nowWall();
  const auto& current = events.peek();
  if (!current.empty()) {
    const Event& last = current.back();
    // Dropping a repeat leaves the kept event's time alone: identical events at 0, 0.03 and 0.06 s
    // keep the first and third.
    if (last.kind == kind && last.detail == detail && now.timeIntervalSince(last.at) < repeatWindowSeconds) return;
  }
  const std::size_t limit = maxEvents.peek();
  events.mutate([&](std::vector<Event>& list) {
    list.push_back(Event{QUuid::createUuid(), now, kind, detail});
    if (list.size() > limit) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - limit));
  });
}

void ConnDiagnostics::clear() {
  platform::assertMainThread();
  events.set({});
}

}  // namespace orvek

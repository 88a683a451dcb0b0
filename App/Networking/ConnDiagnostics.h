#pragma once

// A short, bounded journal of the connection events of one conversation screen (stream state changes, hydrations,
// received batches, working-state changes, repeated fetches), listed by the connection diagnostics overlay.
//
//   ConnDiagnostics journal;
//   journal.record("stream", "connected attempt=2");
//   for (const auto& e : journal.events.get()) ...      // observable: views re-render when it changes
//   journal.clear();
//
// An event equal in kind and detail to the last one, recorded less than 0.05 s after it, is dropped, so a burst of
// identical events keeps one per 0.05 s measured from the last kept one. At most `maxEvents` (200) are kept; the
// oldest go first. Main thread only; nothing is written to disk.

#include <QtCore/QUuid>

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/Instant.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Observation.h"

namespace orvek {

class ConnDiagnostics {
 public:
  struct Event {
    QUuid id;
    platform::Instant at;
    std::string kind;
    std::string detail;
    friend bool operator==(const Event&, const Event&) = default;
  };

  // Identical events closer together than this are recorded once.
  static constexpr double repeatWindowSeconds = 0.05;

  // Events are stamped on `platform`'s wall clock (default: the process's own).
  explicit ConnDiagnostics(platform::AppContext platform = {}) : platform_(std::move(platform)) {}
  ConnDiagnostics(const ConnDiagnostics&) = delete;
  ConnDiagnostics& operator=(const ConnDiagnostics&) = delete;

  // Oldest first.
  platform::Observed<std::vector<Event>> events;
  platform::Observed<std::size_t> maxEvents{200};

  // Records one event at the current wall-clock time (see above).
  void record(const std::string& kind, const std::string& detail);
  // Empties the journal; maxEvents stays.
  void clear();

 private:
  platform::AppContext platform_;
};

}  // namespace orvek

#pragma once

// Field kinds the conversation model's parts are built from: an observable field that announces every assignment,
// and the bounded list of transcripts kept for conversations recently left.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Observation.h"

namespace orvek {

// An observable field whose every assignment notifies, equal or not.
template <typename T>
class AnnouncedObserved {
 public:
  AnnouncedObserved() = default;
  const T& get() const { return field_.get(); }
  const T& operator()() const { return field_.get(); }
  const T& peek() const { return field_.peek(); }
  void set(T value) { field_.setAlways(std::move(value)); }
  platform::ObservationSubject& subject() { return field_.subject(); }

 private:
  platform::Observed<T> field_;
};

// Transcripts of conversations recently left, oldest first, at most one per conversation. At most
// `unprotectedLimit` entries whose conversation is not protected are kept; protected entries (conversations open in
// window tabs) come on top and are never evicted. A transcript is kept only when it holds messages of the
// conversation it is kept for (`transcriptBelongsTo(transcript, id)`, found by argument-dependent lookup).
template <typename T>
class RecentTranscripts {
 public:
  static constexpr std::size_t unprotectedLimit = 4;

  struct Entry {
    std::string id;
    T transcript;
  };

  std::vector<Entry> entries;

  template <typename ProtectedSet>
  void keep(T transcript, const std::string& id, const ProtectedSet& protecting) {
    std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
    if (!transcriptBelongsTo(transcript, id)) return;
    entries.push_back(Entry{id, std::move(transcript)});
    std::ptrdiff_t protectedCount = 0;
    for (const auto& e : entries) protectedCount += protecting.contains(e.id) ? 1 : 0;
    std::ptrdiff_t excess = static_cast<std::ptrdiff_t>(entries.size()) -
                            static_cast<std::ptrdiff_t>(unprotectedLimit) - protectedCount;
    for (auto it = entries.begin(); excess >= 1 && it != entries.end();) {
      if (it->id == id || protecting.contains(it->id)) {
        ++it;
        continue;
      }
      it = entries.erase(it);
      --excess;
    }
  }

  // Removes and returns the first entry of `id`, if any.
  std::optional<T> take(const std::string& id) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->id != id) continue;
      std::optional<T> taken(std::move(it->transcript));
      entries.erase(it);
      return taken;
    }
    return std::nullopt;
  }
};

}  // namespace orvek

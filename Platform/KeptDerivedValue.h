#pragma once

// A value derived from observed state, made once and kept until one of the states it read changes; then the next
// read makes it again. Main thread only, like the observables it reads.

#include <functional>
#include <memory>

#include "Platform/Observation.h"

namespace platform {

template <typename T>
class KeptDerivedValue {
 public:
  // The kept value, or a new one from `make` (whose reads are observed) when a state it was made from changed.
  // The caller reads the same states itself when its own observer must hear of their changes.
  std::shared_ptr<const T> get(const std::function<std::shared_ptr<const T>()>& make) const {
    auto& kept = *kept_;
    if (!kept.valid || !kept.value) {
      kept.watch.cancel();
      std::weak_ptr<Kept> weak = kept_;
      std::shared_ptr<const T> value;
      kept.watch = trackObservation([&] { value = make(); },
                                    [weak] {
                                      if (auto held = weak.lock()) held->valid = false;
                                    });
      kept.value = std::move(value);
      kept.valid = true;
    }
    return kept.value;
  }

 private:
  struct Kept {
    std::shared_ptr<const T> value;
    bool valid = false;
    ObservationHandle watch;
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace platform

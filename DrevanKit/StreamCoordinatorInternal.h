#pragma once

// The coordinator's guarded store write (for its own source files only).

#include "DrevanKit/Store.h"
#include "DrevanKit/StreamCoordinator.h"

namespace DrevanKit {

struct StreamCoordinator::UnsyncedStreamGroup {
  std::shared_ptr<StreamWrites> connection;
  std::vector<StreamFrame> frames;
  std::vector<StreamFrameWrite> writes;
  Store::PendingStreamFrames pending;
};

template <typename Fn>
auto StreamCoordinator::guardedWrite(const std::optional<std::int64_t>& wipeGeneration, Fn&& fn,
                                     decltype(fn()) skipped) {
  if (!wipeGeneration) return fn();
  // The generation is compared inside the store's serial context, so a wipe cannot slip in between.
  return store_->serialized([&]() -> decltype(fn()) {
    if (store_->wipeGeneration() != *wipeGeneration) return skipped;
    return fn();
  });
}

}  // namespace DrevanKit

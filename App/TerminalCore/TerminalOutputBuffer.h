#pragma once

// Collects a session's output between the transport and the view model. Appends (any thread) coalesce into one
// flush on the main thread 16 ms after the first append since the last drain; beyond 4 MiB the oldest bytes are
// dropped behind a visible marker, and the drop is reported to the remote log at most once a second.

#include "Platform/Clock.h"
#include "Platform/Instant.h"
#include "Platform/Net/AppContext.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvek {

class TerminalOutputBuffer {
 public:
  using Attributes = std::map<std::string, std::string>;
  using WarningSink = std::function<void(std::string message, Attributes attributes)>;

  static constexpr std::size_t kMaxBufferedBytes = 4194304;
  static constexpr double kDropWarningInterval = 1.0;
  // "\r\n[Orvek: output rate limit — bytes dropped]\r\n"
  static const std::string& dropMarker();

  // `warn` receives the cap warnings (the remote log when none is given); `platform` gives the clock of the warning
  // interval (default: the process's own).
  explicit TerminalOutputBuffer(platform::Duration minimumFlushDelay = std::chrono::milliseconds(16),
                                WarningSink warn = {}, platform::AppContext platform = {});

  // Adds a chunk; when no flush is pending, `flush` runs on the main thread after the flush delay.
  void append(std::string_view chunk, std::function<void()> flush);
  // Takes every buffered byte; the next append schedules a new flush.
  std::string takeAll();
  // Drops every buffered byte; the next append schedules a new flush.
  void reset();

  std::size_t bufferedBytes() const;

 private:
  const platform::AppContext platform_;
  mutable std::mutex mutex_;
  std::string buffer_;
  bool flushScheduled_ = false;
  platform::Instant lastDropWarningAt_ = platform::Instant::fromReference(-1e12);
  const platform::Duration minimumFlushDelay_;
  WarningSink warn_;
};

}  // namespace orvek

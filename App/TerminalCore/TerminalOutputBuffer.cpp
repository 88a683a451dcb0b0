/*
 * Gathers output chunks under a mutex and arranges for the caller's flush to run later on the main
 * thread. The first append after a drain sets a flag and posts the flush; later ones only add
 * bytes until the buffer is taken or reset. The flush is therefore expected to call takeAll, since
 * otherwise the flag stays set and no further flush is posted.
 */
#include "App/TerminalCore/TerminalOutputBuffer.h"

#include "App/TerminalCore/TerminalOutputBufferLimiter.h"
#include "App/Networking/RemoteLog.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"

namespace orvek {

const std::string& TerminalOutputBuffer::dropMarker() { return TerminalOutputBufferLimiter::dropMarker(); }

TerminalOutputBuffer::TerminalOutputBuffer(platform::Duration minimumFlushDelay, WarningSink warn,
                                           platform::AppContext platform)
    : platform_(std::move(platform)), minimumFlushDelay_(minimumFlushDelay), warn_(std::move(warn)) {
  if (!warn_) warn_ = [](std::string message, Attributes attributes) { RemoteLog::warn(std::move(message), attributes); };
}

void TerminalOutputBuffer::append(std::string_view chunk, std::function<void()> flush) {
  std::size_t dropped = 0;
  std::size_t buffered = 0;
  bool shouldWarn = false;
  bool wasScheduled = false;
  {
    std::lock_guard lock(mutex_);
    // Keep the newest bytes behind the marker once the cap is passed.
    const auto trimmed = TerminalOutputBufferLimiter::append(chunk, buffer_, static_cast<int>(kMaxBufferedBytes),
                                                             TerminalOutputBufferLimiter::dropMarker());
    dropped = static_cast<std::size_t>(trimmed.bytesDropped);
    if (dropped > 0) {
      const auto now = platform_.nowWall();
      // The start value lies far in the past, so the first drop warns. After a warning at 10.0, a
      // drop at 10.4 is silent and one at 11.0 warns again, reporting only its own dropped bytes.
      if (now.timeIntervalSince(lastDropWarningAt_) >= kDropWarningInterval) {
        lastDropWarningAt_ = now;
        buffered = buffer_.size();
        shouldWarn = true;
      }
    }
    // Read and set under one lock, so of several threads appending at once just one posts a flush.
    wasScheduled = flushScheduled_;
    flushScheduled_ = true;
  }
  // The sink runs after the lock is released, so it may call back into this buffer without
  // deadlock.
  if (shouldWarn) {
    warn_("[terminal] output buffer cap exceeded; dropped bytes",
          Attributes{{"kind", "terminal-output-rate-limit"},
                     {"bytes_dropped", std::to_string(dropped)},
                     {"buffered_bytes", std::to_string(buffered)},
                     {"max_buffered_bytes", std::to_string(kMaxBufferedBytes)}});
  }
  if (!wasScheduled) platform::postToMainAfter(minimumFlushDelay_, std::move(flush));
}

std::string TerminalOutputBuffer::takeAll() {
  std::lock_guard lock(mutex_);
  std::string out = std::move(buffer_);
  // A moved-from string has unspecified content, so it is cleared explicitly.
  buffer_.clear();
  flushScheduled_ = false;
  return out;
}

// A flush already posted is not cancelled and may find the buffer empty.
void TerminalOutputBuffer::reset() {
  std::lock_guard lock(mutex_);
  buffer_.clear();
  flushScheduled_ = false;
}

std::size_t TerminalOutputBuffer::bufferedBytes() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

}  // namespace orvek

#pragma once

// Input typed before a terminal socket opens: texts in order, at most 64 KiB in all. When a new text pushes the
// total over the cap the oldest texts are dropped; push() says so once per connection, so the terminal can show
// that typing was lost instead of losing it silently.

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

namespace orvek {

class TerminalInputQueue {
 public:
  static constexpr std::size_t kMaxBytes = 65536;

  // Queues the text; true the first time since the last clear() that older input had to be dropped.
  bool push(std::string text) {
    bytes_ += text.size();
    texts_.push_back(std::move(text));
    bool dropped = false;
    while (bytes_ > kMaxBytes && !texts_.empty()) {
      bytes_ -= texts_.front().size();
      texts_.pop_front();
      dropped = true;
    }
    if (!dropped || noticeShown_) return false;
    noticeShown_ = true;
    return true;
  }
  // The queued texts, oldest first; the queue is empty afterwards.
  std::deque<std::string> takeAll() {
    bytes_ = 0;
    return std::exchange(texts_, {});
  }
  // Empties the queue and re-arms the drop notice (a new connection).
  void clear() {
    texts_.clear();
    bytes_ = 0;
    noticeShown_ = false;
  }
  // A new connection: the next drop shows the notice again.
  void rearmNotice() { noticeShown_ = false; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::deque<std::string> texts_;
  std::size_t bytes_ = 0;
  bool noticeShown_ = false;
};

}  // namespace orvek

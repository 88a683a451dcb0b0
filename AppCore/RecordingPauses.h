#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace orvek {

// Pauses of a recording on the media clock (nanoseconds of the capture's clock). It decides which samples fall
// into a pause and are left out, and how far every later sample moves back so the file plays without gaps.
// Used only on the recording's writer queue.
class RecordingPauses {
 public:
  using Time = std::chrono::nanoseconds;

  // Opens a pause at the time unless one is open (then the first start stays).
  void pause(Time at);
  // Closes the open pause; it is kept only when the time is later than its start.
  void resume(Time at);

  // How far to move a sample back, or nothing when the sample is to be left out. A duration of zero or less
  // counts as a sample that ends where it starts.
  std::optional<Time> offset(Time presentation, Time duration) const;

  const std::vector<std::pair<Time, Time>>& closed() const noexcept { return closed_; }
  std::optional<Time> open() const noexcept { return open_; }

 private:
  std::vector<std::pair<Time, Time>> closed_;
  std::optional<Time> open_;
};

}  // namespace orvek

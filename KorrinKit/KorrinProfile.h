#pragma once

// One finished capture of the profiler: every sample (one thread's stack at one moment, named frames innermost
// first), the run's timing and the build it profiled. Plain values, safe to hand to any thread.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Instant.h"

namespace KorrinKit {

inline constexpr std::string_view version = "0.1.0";

// Immutable text that copies share: a run names the same few thousand functions and images in millions of frames,
// so each name is stored once and a frame holds a counted handle to it. Safe to copy and destroy on any thread.
class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string text);  // implicit: a frame's fields are set from plain text
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~SharedText() { release(); }

  const std::string& str() const noexcept { return block_ ? block_->text : emptyText(); }
  operator const std::string&() const noexcept { return str(); }  // reads as the text it holds
  const char* c_str() const noexcept { return str().c_str(); }
  std::size_t size() const noexcept { return str().size(); }
  bool empty() const noexcept { return str().empty(); }
  std::size_t find(std::string_view part, std::size_t from = 0) const noexcept { return str().find(part, from); }
  // Equal for copies of one text (as the names one symbolicator gives out are); unequal texts never share it.
  const void* storage() const noexcept { return block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_ == b.block_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return std::string_view(a.str()) == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.str() == b; }

 private:
  struct Block {
    std::atomic<std::size_t> references{1};
    std::string text;
  };
  static const std::string& emptyText() noexcept;
  void retain() const noexcept {
    if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

// One text per distinct name: every text it gives out for equal names shares one storage. Not thread-safe.
class TextInterner {
 public:
  SharedText operator()(std::string_view text);
  std::size_t size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string_view, SharedText> texts_;  // keys view the values' own storage
};

struct KorrinFrame {
  SharedText symbol;
  SharedText image;  // file name of the image holding the address, "?" when unknown
  std::uint64_t address = 0;

  bool operator==(const KorrinFrame&) const = default;
};

struct KorrinSample {
  std::uint64_t threadID = 0;
  std::vector<KorrinFrame> frames;  // innermost first
  double timestamp = 0;             // seconds from the capture's start

  bool operator==(const KorrinSample&) const = default;
};

struct KorrinProfile {
  platform::Instant startedAt;
  double duration = 0;
  double sampleRateHz = 0;
  std::optional<std::uint64_t> mainThreadID;
  std::vector<KorrinSample> samples;
  std::map<std::uint64_t, std::string> threadNames;
  std::string buildLabel;

  bool operator==(const KorrinProfile&) const = default;

  std::size_t sampleCount() const { return samples.size(); }
  // The threads that have samples: the main thread first, then by sample count, most first.
  std::vector<std::uint64_t> threadIDs() const;
  // "<name> (main)", "<name>", "Main Thread" or "Thread <id>".
  std::string displayName(std::uint64_t thread) const;
  // Seconds one sample stands for: 1 / rate, or 0.01 when the rate is not above 0.
  double sampleInterval() const { return sampleRateHz > 0 ? 1.0 / sampleRateHz : 0.01; }
};

// The profile as compact JSON text, dates as ISO 8601 in UTC with whole seconds; and back (nothing when any required
// key is missing or of the wrong kind).
std::string encodeProfile(const KorrinProfile& profile);
std::optional<KorrinProfile> decodeProfile(std::string_view text);

// ISO 8601 internet date-time in UTC, whole seconds, "Z" (2026-12-16T01:30:00Z); and back.
std::string isoDateText(platform::Instant instant);
std::optional<platform::Instant> parseIsoDate(std::string_view text);

}  // namespace KorrinKit

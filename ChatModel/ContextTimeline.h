#pragma once

// The history of a conversation's context size: the sizes the agent reported for its model calls, the compactions
// between them, and an estimate of the size now when a compaction followed the last report.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChatModel/UsageCounts.h"
#include "Platform/Instant.h"

namespace platform {
class JsonValue;
}

namespace orvek {

class MessageSnapshot;

struct ContextTimeline {
  struct Point {
    std::int64_t sequenceID = 0;
    platform::Instant date;
    std::int64_t tokens = 0;
    std::int64_t generation = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };

  enum class CompactionKind { generation, inPlace };

  struct Compaction {
    CompactionKind kind = CompactionKind::generation;
    std::int64_t sequenceID = 0;
    platform::Instant date;
    std::int64_t pointsBefore = 0;
    friend bool operator==(const Compaction&, const Compaction&) = default;
  };

  // The usage counts this timeline reads from a usage record.
  using UsageBlob = UsageCounts;

  std::vector<Point> points;
  std::vector<Compaction> compactions;
  std::optional<std::int64_t> estimatedCurrent;
  std::int64_t currentGeneration = 0;

  ContextTimeline() = default;
  // Walks the messages once, in transcript order.
  explicit ContextTimeline(const std::vector<MessageSnapshot>& messages);

  // The sum of the four usage counts of a usage record (saturating); nothing when the record is absent or is not an
  // object of non-negative integer counts.
  static std::optional<std::uint64_t> usageTotal(const std::optional<std::string>& usageData);
  // The context size of one model call, as a signed count.
  static std::optional<std::int64_t> contextTokens(const std::optional<std::string>& usageData);

  // The current context size this timeline tells (0 when it tells none).
  std::int64_t currentTokens() const;

  // From the newest messages alone: (size, whether the full walk is needed instead).
  static std::pair<std::int64_t, bool> quickCurrentTokens(const std::vector<MessageSnapshot>& messages);
  static std::int64_t currentContextTokens(const std::vector<MessageSnapshot>& messages);

  friend bool operator==(const ContextTimeline&, const ContextTimeline&) = default;
};

// The reported size of every model call of a message list, kept current as the tail of the list changes.
struct ContextSizes {
  struct Call {
    std::size_t index = 0;  // position of the message in the list
    std::int64_t sequenceID = 0;
    std::optional<std::uint64_t> tokens;
    friend bool operator==(const Call&, const Call&) = default;
  };

  std::vector<Call> calls;
  std::vector<std::uint64_t> tokens;

  ContextSizes() = default;

  // Drops every entry at index `from` or later and recomputes them from the messages. `from` is clamped to the
  // number of messages.
  void update(const std::vector<MessageSnapshot>& messages, std::size_t from);

  friend bool operator==(const ContextSizes&, const ContextSizes&) = default;
};

}  // namespace orvek

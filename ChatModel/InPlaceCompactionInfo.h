#pragma once

// What an in-place compaction removed from the agent's context, read from the compaction message's user data.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct InPlaceCompactionInfo {
  struct Squish {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string summary;
    friend bool operator==(const Squish&, const Squish&) = default;
  };
  struct Trim {
    std::int64_t sequenceID = 0;
    std::string toolUseID;
    friend bool operator==(const Trim&, const Trim&) = default;
  };

  std::vector<Squish> squishes;
  std::vector<Trim> trims;
  std::vector<std::int64_t> hiddenSequenceIDs;
  std::vector<std::string> hiddenToolUseIDs;

  // The record in a message's user data; nothing when it is absent, not JSON, not an object, or malformed.
  static std::optional<InPlaceCompactionInfo> fromUserData(const std::optional<std::string>& userData);

  std::size_t hashValue() const;

  friend bool operator==(const InPlaceCompactionInfo&, const InPlaceCompactionInfo&) = default;
};

}  // namespace orvek

template <>
struct std::hash<orvek::InPlaceCompactionInfo> {
  std::size_t operator()(const orvek::InPlaceCompactionInfo& info) const { return info.hashValue(); }
};

#pragma once

// Why one file's diff is not drawn: too large, binary, refused by the agent, or holding a line too long to draw.
// The local check looks at a bounded prefix of each text only, so it stays cheap for any file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

struct DiffSkipReason {
  enum class Kind { tooLarge, binary, limited, longLines };

  // Largest total of old and new UTF-8 bytes that is still drawn (2 MiB).
  static constexpr std::int64_t maxTotalBytes = 2'097'152;
  // Leading bytes of each text searched for a zero byte.
  static constexpr std::size_t binaryProbeBytes = 8'193;
  // Leading bytes of each text searched for a long line.
  static constexpr std::size_t lineProbeBytes = 262'145;
  // Longest line still drawn, in bytes without its line feed.
  static constexpr std::size_t maxLineBytes = 5'000;

  Kind kind = Kind::longLines;
  std::int64_t bytes = 0;     // tooLarge: the total of both texts
  std::int64_t oldBytes = 0;  // binary
  std::int64_t newBytes = 0;  // binary
  std::string reason;         // limited: the agent's reason, possibly empty

  static DiffSkipReason tooLarge(std::int64_t bytes) { return {Kind::tooLarge, bytes, 0, 0, {}}; }
  static DiffSkipReason binary(std::int64_t oldBytes, std::int64_t newBytes) {
    return {Kind::binary, 0, oldBytes, newBytes, {}};
  }
  static DiffSkipReason limited(std::string reason) { return {Kind::limited, 0, 0, 0, std::move(reason)}; }
  static DiffSkipReason longLines() { return {Kind::longLines, 0, 0, 0, {}}; }

  // The size, zero-byte and long-line tests over two texts, in that order; never gives `limited`.
  static std::optional<DiffSkipReason> check(std::string_view oldText, std::string_view newText);

  // The main line shown in place of the rows.
  std::string message() const;
  // A second line under the message, when there is one.
  std::optional<std::string> detail() const;

  friend bool operator==(const DiffSkipReason&, const DiffSkipReason&) = default;
};

// A byte count in the file style of the desktop's size texts: decimal units (1 KB = 1,000 bytes), "Zero KB" for 0,
// "1 byte" / "N bytes" below 1 KB, whole KB, MB with one decimal and larger units with two, trailing zeros dropped
// ("2.5 MB", "2 MB", "1.23 GB").
std::string formattedFileSize(std::int64_t bytes);

}  // namespace orvek

#pragma once

// One finished capture of the profiler: every sample (one thread's stack at one moment, named frames innermost
// first), the run's timing and the build it profiled. Plain values, safe to hand to any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"

namespace KorrinKit {

inline constexpr std::string_view version = "0.1.0";

struct KorrinFrame {
  std::string symbol;
  std::string image;  // file name of the image holding the address, "?" when unknown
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

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Instant.h"

namespace orvek {

// Helpers shared by the JSON sidecars of a recording (browser activity log, cursor track) and their chat summaries.

// Recording time as "%02d:%02d.%d" of minutes, seconds and tenths (minutes are not folded into hours); negative
// times read 00:00.0.
std::string clockTimeText(double seconds);

// The text on one line (line breaks become " ⏎ ", empty lines dropped), cut to limit characters with "…", between
// double quotes. An absent text gives "".
std::string quotedSnippet(const std::optional<std::string>& text, std::size_t limit);

// Seconds to the millisecond, halves away from zero.
double roundedToMillisecond(double seconds) noexcept;
// Seconds to 1/100 s, halves away from zero (the cursor track's times).
double roundedToHundredth(double seconds) noexcept;

// Whether the difference between the media duration and the clock's duration is moved into the sidecar's times:
// only when 5 ms < d < 3 s.
bool clockCorrectionApplies(double difference) noexcept;

// ISO 8601 internet form in UTC with whole seconds ("2025-03-01T10:15:00Z"); fractions are cut off.
std::string internetDateText(platform::Instant date);
// Reads that form (fractions of a second and numeric offsets are accepted too); absent when it is not a date.
std::optional<platform::Instant> parseInternetDate(std::string_view text);

}  // namespace orvek

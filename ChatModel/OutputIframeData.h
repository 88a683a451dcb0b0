#pragma once

// HTML output that a tool asks to show inline, read from a message's display data, and the small process-wide
// memo of those reads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct OutputIframeData {
  std::string html;
  std::optional<std::string> title;
  std::vector<std::string> libraries;

  friend bool operator==(const OutputIframeData&, const OutputIframeData&) = default;
};

// The first "output_iframe" display entry with non-empty HTML, or nothing.
std::optional<OutputIframeData> parseOutputIframe(std::string_view displayData);

namespace OutputIframeMemo {

inline constexpr std::size_t kCapacity = 64;

// The parse of a message's display data, memoised per message id; a changed display data is parsed again.
std::optional<OutputIframeData> data(const std::string& messageID, const std::string& displayData);

// Number of memoised messages (for tests and diagnostics).
std::size_t count();
// Empties the memo (for tests).
void removeAll();

}  // namespace OutputIframeMemo

}  // namespace orvek

#include "AppCore/Git/DiffSkipReason.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvek {

namespace {

bool looksBinary(std::string_view text) {
  auto probe = text.substr(0, std::min(text.size(), DiffSkipReason::binaryProbeBytes));
  return probe.find('\0') != std::string_view::npos;
}

bool hasLongLine(std::string_view text) {
  auto probe = text.substr(0, std::min(text.size(), DiffSkipReason::lineProbeBytes));
  std::size_t run = 0;
  for (char c : probe) {
    if (c == '\n') {
      run = 0;
      continue;
    }
    if (run == DiffSkipReason::maxLineBytes) return true;
    ++run;
  }
  return false;
}

// `value` with at most `digits` decimals, trailing zeros and a bare point removed.
std::string trimmedDecimal(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  std::string text(buffer);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

std::optional<DiffSkipReason> DiffSkipReason::check(std::string_view oldText, std::string_view newText) {
  const auto total = static_cast<std::int64_t>(oldText.size()) + static_cast<std::int64_t>(newText.size());
  if (total > maxTotalBytes) return tooLarge(total);
  if (looksBinary(newText) || looksBinary(oldText)) {
    return binary(static_cast<std::int64_t>(oldText.size()), static_cast<std::int64_t>(newText.size()));
  }
  if (hasLongLine(newText) || hasLongLine(oldText)) return longLines();
  return std::nullopt;
}

std::string DiffSkipReason::message() const {
  switch (kind) {
    case Kind::tooLarge:
      return "File too large to show (" + formattedFileSize(bytes) + ")";
    case Kind::binary:
      return "Binary file not shown";
    case Kind::limited:
      return "File too large to show";
    case Kind::longLines:
      return "Lines too long to show";
  }
  return {};
}

std::optional<std::string> DiffSkipReason::detail() const {
  switch (kind) {
    case Kind::binary:
      if (oldBytes == 0 && newBytes == 0) return std::nullopt;
      if (oldBytes == 0 || oldBytes == newBytes) return formattedFileSize(newBytes);
      if (newBytes == 0) return formattedFileSize(oldBytes);
      return formattedFileSize(oldBytes) + " \u2192 " + formattedFileSize(newBytes);
    case Kind::limited:
      if (reason.empty()) return std::nullopt;
      return reason;
    case Kind::tooLarge:
    case Kind::longLines:
      break;
  }
  return std::nullopt;
}

std::string formattedFileSize(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const bool negative = bytes < 0;
  const double magnitude = std::fabs(static_cast<double>(bytes));
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) return sign + std::to_string(static_cast<std::int64_t>(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static constexpr int decimals[] = {0, 1, 2, 2, 2, 2};
  double value = magnitude / 1000.0;
  std::size_t unit = 0;
  // Moves up a unit while the value would show as 1,000 or more once rounded.
  while (unit + 1 < std::size(units)) {
    const double scale = std::pow(10.0, decimals[unit]);
    if (std::round(value * scale) / scale < 1000.0) break;
    value /= 1000.0;
    ++unit;
  }
  const double scale = std::pow(10.0, decimals[unit]);
  return sign + trimmedDecimal(std::round(value * scale) / scale, decimals[unit]) + " " + units[unit];
}

}  // namespace orvek

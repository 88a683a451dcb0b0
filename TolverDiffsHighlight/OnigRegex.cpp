#include "TolverDiffsHighlight/OnigRegex.h"

#include <oniguruma.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Platform/Text.h"
#include "TolverDiffsHighlight/OnigLibrary.h"
#include "TolverDiffsHighlight/TextUnits.h"

namespace TolverDiffsHighlight {

OnigError::OnigError(std::int32_t c, std::string m)
    : code(c), message(std::move(m)), description_("OnigError(" + std::to_string(c) + "): " + message) {}

std::string OnigError::description() const { return description_; }

void ensureOnigInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[1] = {onigUtf8Encoding()};
    onig_initialize(encodings, 1);
  });
}

std::string onigErrorMessage(int code, const void* errorInfo) {
  constexpr std::size_t kBufferSize = ONIG_MAX_ERROR_MESSAGE_LEN + 1;  // 91
  OnigUChar buffer[kBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  int n = onigErrorCodeToString(buffer, code, static_cast<const OnigErrorInfo*>(errorInfo));
  if (n < 1) return {};
  std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), kBufferSize);
  std::string text(reinterpret_cast<const char*>(buffer), len);
  if (!platform::isValidUtf8(text)) return "unknown oniguruma error";
  return text;
}

OnigRegex::OnigRegex(std::string pattern, OnigOptions options, OnigSyntax syntax) : pattern_(std::move(pattern)) {
  // The library decodes an ill-formed pattern leniently: an overlong form such as C1 9E reads as "^", so a pattern
  // would mean something else to it than its bytes say to anything reading the text (the scanner's start sets), and
  // a truncated sequence at the end may be read past. Such a pattern is refused like any other that does not compile.
  if (!platform::isValidUtf8(pattern_)) {
    throw OnigError(ONIGERR_INVALID_CODE_POINT_VALUE, "ill-formed UTF-8 in the pattern");
  }
  ensureOnigInitialized();
  const auto* start = reinterpret_cast<const OnigUChar*>(pattern_.data());
  const auto* end = start + pattern_.size();
  OnigSyntaxType* table = syntax == OnigSyntax::oniguruma ? onigSyntaxOniguruma() : onigDefaultSyntax();
  OnigErrorInfo info{};
  OnigRegexType* handle = nullptr;
  int r = onig_new(&handle, start, end, options.rawValue, onigUtf8Encoding(), table, &info);
  if (r != ONIG_NORMAL) {
    if (handle) onig_free(handle);
    throw OnigError(r, onigErrorMessage(r, &info));
  }
  regex_ = handle;
}

OnigRegex::~OnigRegex() {
  if (regex_) onig_free(static_cast<OnigRegexType*>(regex_));
}

namespace {

// Converts one register to a capture; positions not on a cluster boundary fall back to the text's ends.
OnigCapture convertCapture(long b, long e, std::string_view text, const std::vector<std::size_t>& boundaries) {
  OnigCapture c;
  if (b < 0 || e < 0) return c;
  c.isMatched = true;
  c.byteRange = {b, e};
  auto onBoundary = [&](long off) {
    return std::binary_search(boundaries.begin(), boundaries.end(), static_cast<std::size_t>(off));
  };
  std::int64_t lo = onBoundary(b) ? b : 0;
  std::int64_t hi = onBoundary(e) ? e : static_cast<std::int64_t>(text.size());
  c.range = {lo, hi};
  c.utf16Range = {static_cast<std::int64_t>(text::utf16Length(text.substr(0, static_cast<std::size_t>(lo)))),
                  static_cast<std::int64_t>(text::utf16Length(text.substr(0, static_cast<std::size_t>(hi))))};
  return c;
}

}  // namespace

std::optional<OnigMatch> OnigRegex::search(std::string_view input, std::optional<OffsetRange> range) const {
  if (!regex_) return std::nullopt;
  // The library needs well-formed UTF-8 (it may read past a truncated sequence at the end); malformed bytes are
  // searched as U+FFFD, and the offsets then refer to that repaired text.
  std::string repaired;
  std::string_view text = input;
  if (!platform::isValidUtf8(input)) {
    repaired = text::repairedUtf8(input);
    text = repaired;
  }
  auto boundaries = text::graphemeBoundaries(text);
  auto onBoundary = [&](std::int64_t off) {
    return off >= 0 && std::binary_search(boundaries.begin(), boundaries.end(), static_cast<std::size_t>(off));
  };
  std::int64_t lower = 0;
  std::int64_t upper = static_cast<std::int64_t>(text.size());
  if (range) {
    lower = onBoundary(range->lowerBound) ? range->lowerBound : 0;
    upper = onBoundary(range->upperBound) ? range->upperBound : static_cast<std::int64_t>(text.size());
  }
  OnigRegion* region = onig_region_new();
  if (!region) return std::nullopt;
  const auto* str = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* strEnd = str + text.size();
  // The library may miss a match that starts before the search range ends but runs past it (its literal-string
  // optimisation looks for the whole literal inside the range), so search to the end and check the start instead.
  int r = onig_search(static_cast<OnigRegexType*>(regex_), str, strEnd, str + lower, strEnd, region, ONIG_OPTION_NONE);
  if (r >= 0 && (r > upper || (r == upper && upper != lower))) r = ONIG_MISMATCH;
  if (r == ONIG_MISMATCH) {
    onig_region_free(region, 1);
    return std::nullopt;
  }
  if (r < 0) {
    onig_region_free(region, 1);
    throw OnigError(r, onigErrorMessage(r, nullptr));
  }
  OnigMatch m;
  m.captures.reserve(static_cast<std::size_t>(region->num_regs));
  for (int i = 0; i < region->num_regs; ++i) {
    m.captures.push_back(convertCapture(region->beg[i], region->end[i], text, boundaries));
  }
  onig_region_free(region, 1);
  if (!m.captures.empty()) m.overall = m.captures.front();
  return m;
}

}  // namespace TolverDiffsHighlight

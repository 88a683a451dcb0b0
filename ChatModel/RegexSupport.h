#pragma once

// Small helpers over platform::Regex for the message model's parsers. Internal to ChatModel.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Regex.h"
#include "Platform/Text.h"

namespace orvek::detail {

// A view of a text that is guaranteed to be valid UTF-8, so that match byte ranges refer to it directly.
class Utf8Text {
 public:
  explicit Utf8Text(std::string_view text) {
    if (platform::isValidUtf8(text)) {
      view_ = text;
    } else {
      repaired_ = platform::repairedUtf8(text);
      view_ = *repaired_;
    }
  }
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  std::string_view view() const noexcept { return view_; }

 private:
  std::optional<std::string> repaired_;
  std::string_view view_;
};

inline std::string_view groupText(std::string_view text, const platform::RegexMatch& m, std::size_t i) {
  auto g = m.group(text, i);
  return g ? *g : std::string_view{};
}

// Replaces every match of re in text (valid UTF-8), left to right in one pass, by fn(match). When the regex engine
// gives up part way (platform::RegexLimitError on a huge text), the matches found so far are replaced and the rest
// of the text is kept as it is: the text is shown less styled, never cut and never an error.
template <class F>
std::string replaceEachMatch(const platform::Regex& re, std::string_view text, F&& fn) {
  std::string out;
  std::size_t last = 0;
  bool any = false;
  try {
    re.forEachMatch(text, [&](const platform::RegexMatch& m) {
      auto r = m.range(0);
      if (!r) return true;
      if (!any) out.reserve(text.size());
      any = true;
      out.append(text.substr(last, r->begin - last));
      out.append(fn(m));
      last = r->end;
      return true;
    });
  } catch (const platform::RegexLimitError&) {
  }
  if (!any) return std::string(text);
  out.append(text.substr(last));
  return out;
}

}  // namespace orvek::detail

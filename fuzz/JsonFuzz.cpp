// JSON parsing: the parse gives exactly what Boost's parser alone gives (the same value with the same kinds of
// numbers, or a failure for both); whatever parses can be written as JSON, and that text parses back to the same
// value. Numbers of the round trip are compared by value: a double like 2.0 is written "2" and reads back as an
// integer, and -0.0 reads back as 0.

#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool sameValue(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_double() || b.is_double()) return a.to_number<double>() == b.to_number<double>();
    return a == b;
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.get_array();
    const auto& y = b.get_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!sameValue(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.get_object();
    const auto& y = b.get_object();
    if (x.size() != y.size()) return false;
    for (const auto& member : x) {
      const auto* other = y.if_contains(member.key());
      if (other == nullptr || !sameValue(member.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = platform::tryParseJson(orvekfuzz::text(data, size));
  const auto byBoost = platform::tryParseJsonWithBoostAlone(orvekfuzz::text(data, size));
  orvekfuzz::check(parsed.has_value() == byBoost.has_value(), "the fast parser and Boost's disagree on the text");
  if (!parsed) return 0;
  orvekfuzz::check(*parsed == *byBoost, "the fast parser and Boost's give different values");
  std::string written;
  try {
    written = platform::writeJson(*parsed);
  } catch (const platform::JsonError&) {
    orvekfuzz::fail("a parsed value cannot be written back");
  }
  auto again = platform::tryParseJson(written);
  orvekfuzz::check(again.has_value(), "written JSON does not parse");
  orvekfuzz::check(sameValue(*parsed, *again), "JSON round trip changed the value");
  return 0;
}

// The settings file: what reads writes back, and reads back the same.

#include <cmath>

#include "Platform/UserDefaults.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Looks for a NaN at any depth, through arrays and dictionary values. NaN is unequal to itself, so
// one inside a container can make the whole value differ from an exact copy.
bool hasNaN(const platform::DefaultsValue& v) {
  if (const double* d = v.get<double>()) return std::isnan(*d);
  if (const auto* a = v.get<platform::DefaultsArray>()) {
    for (const auto& e : *a) {
      if (hasNaN(e)) return true;
    }
  }
  if (const auto* m = v.get<platform::DefaultsDictionary>()) {
    for (const auto& [_, e] : *m) {
      if (hasNaN(e)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = platform::decodeDefaultsFile(orvekfuzz::text(data, size));
  if (!decoded) return 0;
  for (const auto& [_, v] : *decoded) {
    orvekfuzz::check(platform::defaultsNestingDepth(v) <= platform::kDefaultsMaxNesting, "read past the limit");
  }
  auto again = platform::decodeDefaultsFile(platform::encodeDefaultsFile(*decoded));
  orvekfuzz::check(again.has_value(), "a written settings file does not read");
  // Equal sizes, with every key found again below, mean that the key sets match, so an added entry
  // fails as well as a lost one.
  orvekfuzz::check(again->size() == decoded->size(), "entries lost in a settings round trip");
  for (const auto& [k, v] : *decoded) {
    auto it = again->find(k);
    orvekfuzz::check(it != again->end(), "key lost in a settings round trip");
    // A value such as [1, NaN] skips only this comparison; its key must still survive.
    if (!hasNaN(v)) orvekfuzz::check(it->second == v, "value changed in a settings round trip");
  }
  return 0;
}

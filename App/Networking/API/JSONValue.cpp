/*
 * Values are hashed, decoded and encoded by recursion over the seven cases, with nested arrays and
 * objects going through the same functions as the outermost value.
 */
#include "App/Networking/API/JSONValue.h"

#include "Platform/Json.h"
#include "Platform/Numeric.h"

namespace orvek {

std::size_t JSONValue::hashValue() const noexcept {
  // Starting from the case index lets the integer 1 and the double 1.0, which are unequal, start
  // from different seeds.
  std::size_t seed = storage_.index();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          // no payload
        } else if constexpr (std::is_same_v<T, double>) {
          // 0 and -0 are equal, so they hash alike.
          platform::hashCombine(seed, std::hash<double>{}(v == 0 ? 0.0 : v));
        } else if constexpr (std::is_same_v<T, Array>) {
          platform::hashCombine(seed, v.size());
          for (const auto& e : v) platform::hashCombine(seed, e.hashValue());
        } else if constexpr (std::is_same_v<T, Object>) {
          // The map keeps its members sorted by key, so equal objects are walked in the same order.
          platform::hashCombine(seed, v.size());
          for (const auto& [key, member] : v) {
            platform::hashCombine(seed, std::hash<std::string>{}(key));
            platform::hashCombine(seed, member.hashValue());
          }
        } else {
          platform::hashCombine(seed, std::hash<T>{}(v));
        }
      },
      storage_);
  return seed;
}

void fromJson(const platform::JsonValue& json, JSONValue& out) {
  if (json.isNull()) {
    out = JSONValue();
  } else if (json.isBool()) {
    out = JSONValue(json.boolean());
  } else if (json.isNumber()) {
    // The decoder's integer rule first: an integral number that fits in 64 bits is an int.
    if (auto i = json.exactInt64()) {
      // 5 ends here as an integer. 3.5 and 9223372036854775808, which is one past the largest
      // signed 64-bit value, go on to the double branch.
      out = JSONValue(*i);
    } else {
      out = JSONValue(json.number());
    }
  } else if (json.isString()) {
    out = JSONValue(json.string());
  } else if (json.isArray()) {
    out = JSONValue(json.array().elements<JSONValue>());
  } else {
    // Only an object is left after the tests above. Its members are built in a separate map and
    // then moved in, so out is not assigned if decoding a member throws.
    JSONValue::Object members;
    fromJson(json, members);
    out = JSONValue(std::move(members));
  }
}

boost::json::value toJson(const JSONValue& value) {
  return std::visit(
      [](const auto& v) -> boost::json::value {
        using T = std::decay_t<decltype(v)>;
        // Null has no payload to pass on, so it is written directly. The other cases go to the
        // platform's encoder for their payload type.
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return boost::json::value(nullptr);
        } else {
          return platform::toJson(v);
        }
      },
      value.storage());
}

// A non-finite double anywhere inside the value makes the whole call throw, and no partial text is
// returned.
std::string encodeJSONValue(const JSONValue& value) { return platform::writeJson(toJson(value)); }

}  // namespace orvek

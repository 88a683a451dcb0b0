#pragma once

// Hashing of wire values: every value that compares field by field also hashes every field, so that it can key
// an unordered set or map. The std::hash specialisations sit beside each type.

#include <cstddef>
#include <functional>
#include <optional>

#include "Platform/Instant.h"
#include "Platform/Numeric.h"

namespace DrevanWire {

using platform::hashCombine;

inline std::size_t hashOf(const platform::Instant& value) noexcept {
  return std::hash<double>{}(value.secondsSinceReference);
}

template <class T>
std::size_t hashOf(const T& value) noexcept {
  return std::hash<T>{}(value);
}

template <class T>
std::size_t hashOf(const std::optional<T>& value) noexcept {
  return value ? hashOf(*value) * 31 + 1 : 0;
}

// One hash over all the given fields, in order.
template <class... Fields>
std::size_t hashFields(const Fields&... fields) noexcept {
  std::size_t seed = sizeof...(Fields);
  (hashCombine(seed, hashOf(fields)), ...);
  return seed;
}

}  // namespace DrevanWire

/*
 * Folds values one by one into a single running hash: each add overload mixes its argument into
 * the state and returns the hasher, so calls chain until value() reads the result. Containers
 * recurse into the overload that fits their elements. The macro turns hashValue overloads into
 * std::hash specializations, so these structs can key unordered containers.
 */
#pragma once

// Hashing of the store's values: every field in declaration order, an optional field as a presence
// mark followed by its value, a share kind as its raw text. Usable as std::hash.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DrevanKit/MessageSnapshot.h"
#include "DrevanKit/StoreFeedValues.h"
#include "DrevanKit/StoreValues.h"
#include "Platform/Numeric.h"

namespace DrevanKit {

class StoreHasher {
 public:
  template <typename T>
  StoreHasher& add(const T& value) {
    mix(std::hash<T>{}(value));
    return *this;
  }
  template <typename T>
  StoreHasher& add(const std::optional<T>& value) {
    // The mark keeps an empty optional apart from a present zero: the first mixes 0 alone, the
    // second mixes 1 and then the hash of 0.
    mix(value ? 1 : 0);
    if (value) add(*value);
    return *this;
  }
  template <typename T>
  StoreHasher& add(const std::vector<T>& values) {
    // The length goes in first so neighbouring lists keep their borders: {a},{b,c} mixes 1,a,2,b,c
    // but {a,b},{c} mixes 2,a,b,1,c.
    mix(values.size());
    for (const auto& v : values) add(v);
    return *this;
  }
  StoreHasher& add(const platform::Instant& d) { return add(d.secondsSinceReference); }
  StoreHasher& add(DrevanWire::VMShareKind k) { return add(std::string(DrevanWire::rawValue(k))); }
  StoreHasher& add(const DrevanWire::BackgroundActivity& a) { return add(a.jobs).add(a.subagents); }
  std::size_t value() const { return state_; }

 private:
  void mix(std::size_t h) { platform::hashCombine(state_, h); }
  std::size_t state_ = 0;
};

std::size_t hashValue(const RecentVM& v);
std::size_t hashValue(const RecentConversation& c);
std::size_t hashValue(const RecentFeedItem& item);
std::size_t hashValue(const VMSnapshot& s);
std::size_t hashValue(const HomeFeedStats& s);
std::size_t hashValue(const NextPromptSuggestion& s);
std::size_t hashValue(const PaletteConversation& p);
std::size_t hashValue(const MessageTextHit& h);
std::size_t hashValue(const MessageSnapshot& s);

}  // namespace DrevanKit

// Expanded at global scope, since std::hash cannot be specialized from inside DrevanKit.
#define DREVANKIT_STORE_HASH(T) \
  template <>                   \
  struct std::hash<DrevanKit::T> { \
    std::size_t operator()(const DrevanKit::T& v) const { return DrevanKit::hashValue(v); } \
  };
DREVANKIT_STORE_HASH(RecentVM)
DREVANKIT_STORE_HASH(RecentConversation)
DREVANKIT_STORE_HASH(RecentFeedItem)
DREVANKIT_STORE_HASH(VMSnapshot)
DREVANKIT_STORE_HASH(HomeFeedStats)
DREVANKIT_STORE_HASH(NextPromptSuggestion)
DREVANKIT_STORE_HASH(PaletteConversation)
DREVANKIT_STORE_HASH(MessageTextHit)
DREVANKIT_STORE_HASH(MessageSnapshot)
#undef DREVANKIT_STORE_HASH

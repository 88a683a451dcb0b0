#pragma once

// JSON codecs derived from a Boost.Describe list of a value type's members.
//
// A type whose JSON keys follow one rule lists its members once, in the .cpp file of its codec (the description
// defines inline functions in the type's namespace: describe a type in one place only):
//
//   BOOST_DESCRIBE_STRUCT(StreamDelta, (), (type, text, index))
//
//   void fromJson(const platform::JsonValue& json, StreamDelta& out) {
//     platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
//   }
//   boost::json::value toJson(const StreamDelta& value) {
//     return platform::encodeDescribed<platform::SnakeCaseKeys>(value);
//   }
//
// Decoding reads each described member, in the described order, through JsonObject, so the rules of Json.h hold:
// - a std::optional member is absent when its key is missing or null;
// - any other member is required: a missing key fails with keyNotFound, a null with valueNotFound; unless the
//   coding lists it as defaulted, in which case a missing key or a null gives the member's default value;
// - a value of the wrong JSON type fails with the coding path; keys that are not described are ignored;
// - members that are not described are left as they are.
// Encoding writes the described members in the described order through JsonObjectBuilder (absent optionals are left
// out); writeJson then applies its escaping and, when asked, its key sorting.
//
// The coding is either a key rule (MemberNameKeys, SnakeCaseKeys, CapitalizedKeys) or a struct naming one, with
// optional lists of the exceptions; names in the lists must be described members (checked when compiling):
//
//   struct ContentBlockCoding {
//     using keys = platform::CapitalizedKeys;
//     static constexpr platform::JsonRename renamed[] = {{"id", "ID"}};  // keys that do not follow the rule
//     static constexpr std::string_view defaulted[] = {"status"};        // members that may be missing or null
//   };
//
// This header pulls in Boost.JSON and Boost.Describe: include it from .cpp files.

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Platform/Json.h"

namespace platform {

// ---------------------------------------------------------------------------------------------------------------
// Key rules. Each one maps a member name to its JSON key: `convert(member, out)` writes the key to out (when out is
// not null) and returns its length.

// The key is the member name.
struct MemberNameKeys {
  static constexpr std::size_t convert(std::string_view member, char* out) {
    for (std::size_t i = 0; i < member.size(); ++i) {
      if (out != nullptr) out[i] = member[i];
    }
    return member.size();
  }
};

namespace json_keys_detail {
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace json_keys_detail

// Lower-case words joined by "_". A word starts at an upper-case letter after a lower-case letter or a digit, and at
// the last capital of a run of capitals that a lower-case letter follows: "conversationID" → "conversation_id",
// "httpsURL" → "https_url", "URLSession" → "url_session", "nextPromptSuggestionSeq" → "next_prompt_suggestion_seq".
struct SnakeCaseKeys {
  static constexpr std::size_t convert(std::string_view member, char* out) {
    using namespace json_keys_detail;
    std::size_t n = 0;
    auto put = [&](char c) {
      if (out != nullptr) out[n] = c;
      ++n;
    };
    for (std::size_t i = 0; i < member.size(); ++i) {
      const char c = member[i];
      if (i > 0 && isUpper(c)) {
        const char before = member[i - 1];
        const bool afterLower = isLower(before) || isDigit(before);
        const bool endsCapitalRun = isUpper(before) && i + 1 < member.size() && isLower(member[i + 1]);
        if (afterLower || endsCapitalRun) put('_');
      }
      put(toLower(c));
    }
    return n;
  }
};

// The member name with its first letter in upper case: "toolUseID" → "ToolUseID".
struct CapitalizedKeys {
  static constexpr std::size_t convert(std::string_view member, char* out) {
    for (std::size_t i = 0; i < member.size(); ++i) {
      if (out != nullptr) out[i] = i == 0 ? json_keys_detail::toUpper(member[i]) : member[i];
    }
    return member.size();
  }
};

// A member whose key does not follow the coding's rule.
struct JsonRename {
  std::string_view member;
  std::string_view key;
};

namespace described_json_detail {

template <class C>
concept KeyRule = requires(std::string_view member, char* out) {
  { C::convert(member, out) } -> std::convertible_to<std::size_t>;
};

template <class C>
struct RuleOf {
  using type = C;
};
template <class C>
  requires requires { typename C::keys; }
struct RuleOf<C> {
  using type = typename C::keys;
};

template <class C>
constexpr std::string_view renamedKey(std::string_view member) {
  if constexpr (requires { C::renamed; }) {
    for (const JsonRename& r : C::renamed) {
      if (r.member == member) return r.key;
    }
  }
  return {};
}

template <class C>
constexpr bool isDefaulted(std::string_view member) {
  if constexpr (requires { C::defaulted; }) {
    for (std::string_view d : C::defaulted) {
      if (d == member) return true;
    }
  }
  return false;
}

template <class C>
constexpr std::size_t keyLength(std::string_view member) {
  if (std::string_view r = renamedKey<C>(member); !r.empty()) return r.size();
  return RuleOf<C>::type::convert(member, nullptr);
}

template <class C, std::size_t N>
constexpr std::array<char, N + 1> keyText(std::string_view member) {
  std::array<char, N + 1> out{};
  if (std::string_view r = renamedKey<C>(member); !r.empty()) {
    for (std::size_t i = 0; i < N; ++i) out[i] = r[i];
  } else {
    RuleOf<C>::type::convert(member, out.data());
  }
  return out;
}

// The key of one described member, computed once when compiling.
template <class C, class D>
struct Key {
  static constexpr std::size_t size = keyLength<C>(D::name);
  static constexpr std::array<char, size + 1> text = keyText<C, size>(D::name);
  static constexpr std::string_view value{text.data(), size};
};

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
constexpr bool isDescribedMember(std::string_view name) {
  bool found = false;
  boost::mp11::mp_for_each<Members<T>>([&](auto d) {
    if (std::string_view(decltype(d)::name) == name) found = true;
  });
  return found;
}

// Every name in the coding's exception lists is a described member of T.
template <class T, class C>
constexpr bool exceptionsNameMembers() {
  if constexpr (requires { C::renamed; }) {
    for (const JsonRename& r : C::renamed) {
      if (!isDescribedMember<T>(r.member)) return false;
    }
  }
  if constexpr (requires { C::defaulted; }) {
    for (std::string_view d : C::defaulted) {
      if (!isDescribedMember<T>(d)) return false;
    }
  }
  return true;
}

template <class T, class C>
void checkCoding() {
  static_assert(boost::describe::has_describe_members<T>::value,
                "describe the type's members with BOOST_DESCRIBE_STRUCT before deriving its JSON");
  static_assert(KeyRule<typename RuleOf<C>::type>, "the coding names no key rule");
  static_assert(exceptionsNameMembers<T, C>(), "a renamed or defaulted name is not a described member");
}

// Default values of T's members, for defaulted members that are missing or null.
template <class T>
const T& defaults() {
  static const T value{};
  return value;
}

}  // namespace described_json_detail

// Reads the described members of out from the members of an object.
template <class Coding, class T>
void decodeDescribedMembers(const JsonObject& object, T& out) {
  namespace d = described_json_detail;
  d::checkCoding<T, Coding>();
  boost::mp11::mp_for_each<d::Members<T>>([&](auto descriptor) {
    using D = decltype(descriptor);
    constexpr std::string_view key = d::Key<Coding, D>::value;
    auto& member = out.*D::pointer;
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (IsStdOptional<M>::value) {
      member = object.template optional<typename M::value_type>(key);
    } else if constexpr (d::isDefaulted<Coding>(D::name)) {
      if (auto v = object.template optional<M>(key)) {
        member = std::move(*v);
      } else {
        member = d::defaults<T>().*D::pointer;
      }
    } else {
      member = object.template required<M>(key);
    }
  });
}

// Reads out from a JSON object (any other JSON type fails with typeMismatch, a null with valueNotFound).
template <class Coding, class T>
void decodeDescribed(const JsonValue& json, T& out) {
  decodeDescribedMembers<Coding>(json.object(), out);
}

// Adds the described members of value to an object being built.
template <class Coding, class T>
void encodeDescribedMembers(const T& value, JsonObjectBuilder& builder) {
  namespace d = described_json_detail;
  d::checkCoding<T, Coding>();
  boost::mp11::mp_for_each<d::Members<T>>([&](auto descriptor) {
    using D = decltype(descriptor);
    builder.set(d::Key<Coding, D>::value, value.*D::pointer);
  });
}

// The described members of value as a JSON object.
template <class Coding, class T>
boost::json::value encodeDescribed(const T& value) {
  JsonObjectBuilder builder;
  encodeDescribedMembers<Coding>(value, builder);
  return std::move(builder).build();
}

// The JSON key a coding gives a member name, for tests and for the hand-written parts of a codec.
template <class Coding>
constexpr std::string describedJsonKey(std::string_view member) {
  std::string key(described_json_detail::keyLength<Coding>(member), '\0');
  if (std::string_view r = described_json_detail::renamedKey<Coding>(member); !r.empty()) return std::string(r);
  described_json_detail::RuleOf<Coding>::type::convert(member, key.data());
  return key;
}

}  // namespace platform

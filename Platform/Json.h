#pragma once

// Typed JSON reading and writing over Boost.JSON.
//
// Reading: a type T gets a free function in its own namespace
//
//   void fromJson(const platform::JsonValue& json, T& out);
//
// which reads members through JsonObject::required / JsonObject::optional. The rules:
// - a missing key or a JSON null makes an optional member absent;
// - a value of the wrong JSON type fails with a JsonError that carries the coding path ("messages[3].created_at");
// - keys a type does not read are ignored;
// - 64-bit integers are read exactly (int64 and uint64), never through double;
// - a decode either returns a whole value or throws.
//
// Writing: a type T gets `boost::json::value toJson(const T&)`; JsonObjectBuilder leaves absent optionals out.
// writeJson() turns a value into text: compact by default, optionally pretty-printed and/or with sorted keys.
// Like the encoders that stored files and fixtures were made with, "/" is written as "\/" unless
// withoutEscapingSlashes is set.
//
// This header pulls in Boost.JSON: include it from .cpp files, not from widely included headers.

#include <boost/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Instant.h"

namespace platform {

// ---------------------------------------------------------------------------------------------------------------
// Errors

class JsonError : public std::runtime_error {
 public:
  enum class Kind {
    syntax,         // the text is not JSON
    typeMismatch,   // a value of another JSON type than expected
    keyNotFound,    // a required key is missing
    valueNotFound,  // a required value is null
    dataCorrupted,  // the value has the right type but cannot be read (a number out of range, a bad date)
    invalidValue,   // encoding: a value that JSON cannot represent (a non-finite number)
  };

  JsonError(Kind kind, std::string codingPath, std::string description);

  Kind kind() const noexcept { return kind_; }
  // Dotted path from the root to the failing value, e.g. "messages[3].created_at"; empty at the root.
  const std::string& codingPath() const noexcept { return codingPath_; }
  // Human-readable description without the path.
  const std::string& description() const noexcept { return description_; }

 private:
  Kind kind_;
  std::string codingPath_;
  std::string description_;
};

// ---------------------------------------------------------------------------------------------------------------
// Coding path: one step per nesting level, kept on the stack and only turned into text when an error is raised.

struct JsonPathStep {
  const JsonPathStep* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  enum class Kind : std::uint8_t { root, key, index } kind = Kind::root;
};

std::string jsonPathString(const JsonPathStep* step);

class JsonValue;

// Settings of one decode. The date rule reads an Instant member; the default reads a number of seconds since
// 2001-01-01T00:00:00Z.
struct JsonDecodeOptions {
  std::function<Instant(const JsonValue&)> dateRule;
};

class JsonObject;
class JsonArray;

// A JSON value being decoded, together with its coding path and the decode's settings.
class JsonValue {
 public:
  JsonValue(const boost::json::value& value, JsonPathStep step, const JsonDecodeOptions* options)
      : value_(&value), step_(step), options_(options) {}

  const boost::json::value& raw() const noexcept { return *value_; }
  const JsonPathStep* pathStep() const noexcept { return &step_; }
  const JsonDecodeOptions* options() const noexcept { return options_; }
  std::string codingPath() const { return jsonPathString(&step_); }

  bool isNull() const noexcept { return value_->is_null(); }
  bool isString() const noexcept { return value_->is_string(); }
  bool isBool() const noexcept { return value_->is_bool(); }
  bool isNumber() const noexcept { return value_->is_number(); }
  bool isObject() const noexcept { return value_->is_object(); }
  bool isArray() const noexcept { return value_->is_array(); }

  // Typed reads; each fails with a JsonError located at this value: valueNotFound for a null, typeMismatch for
  // another type. Whether null is acceptable is thus up to each type's decoder (a type that reads null as a value
  // of its own checks isNull() first).
  std::string_view stringView() const;
  std::string string() const { return std::string(stringView()); }
  bool boolean() const;
  std::int64_t int64() const;
  std::uint64_t uint64() const;
  double number() const;
  Instant instant() const;  // through the decode's date rule
  JsonObject object() const;
  JsonArray array() const;

  // Non-throwing integer read: an integer, or a double with an integral value, that fits in int64.
  std::optional<std::int64_t> exactInt64() const noexcept;

  template <class T>
  T as() const;

  [[noreturn]] void failTypeMismatch(std::string_view expected) const;
  [[noreturn]] void failDataCorrupted(std::string description) const;
  [[noreturn]] void failValueNotFound() const;

  // A name for the JSON type of a value, as error texts use it ("a string", "null", ...).
  static std::string_view kindName(const boost::json::value& value) noexcept;

 private:
  const boost::json::value* value_;
  JsonPathStep step_;
  const JsonDecodeOptions* options_;
};

class JsonObject {
 public:
  JsonObject(const boost::json::object& object, JsonPathStep step, const JsonDecodeOptions* options)
      : object_(&object), step_(step), options_(options) {}

  const boost::json::object& raw() const noexcept { return *object_; }
  std::string codingPath() const { return jsonPathString(&step_); }
  std::size_t size() const noexcept { return object_->size(); }
  bool empty() const noexcept { return object_->empty(); }

  // True when the key is present, even with a null value.
  bool contains(std::string_view key) const noexcept { return object_->if_contains(key) != nullptr; }

  // The member under key (possibly null), or nothing when the key is missing.
  std::optional<JsonValue> member(std::string_view key) const;

  // The member decoded as T. A missing key fails (keyNotFound); a null fails (valueNotFound) unless T reads null
  // (an optional, or a type of its own that accepts it).
  template <class T>
  T required(std::string_view key) const;

  // The member decoded as T, or absent when the key is missing or null. A wrong type still fails.
  template <class T>
  std::optional<T> optional(std::string_view key) const;

  // As optional(), but a missing or null key gives the fallback.
  template <class T>
  T value(std::string_view key, T fallback) const {
    auto v = optional<T>(key);
    return v ? std::move(*v) : std::move(fallback);
  }

  // Calls f(std::string_view key, const JsonValue& value) for every member, in storage order.
  template <class F>
  void forEach(F&& f) const {
    for (const auto& kv : *object_) {
      std::string_view key(kv.key().data(), kv.key().size());
      JsonValue child(kv.value(), JsonPathStep{&step_, key, 0, JsonPathStep::Kind::key}, options_);
      f(key, child);
    }
  }

  [[noreturn]] void failKeyNotFound(std::string_view key) const;

 private:
  const boost::json::object* object_;
  JsonPathStep step_;
  const JsonDecodeOptions* options_;
};

class JsonArray {
 public:
  JsonArray(const boost::json::array& array, JsonPathStep step, const JsonDecodeOptions* options)
      : array_(&array), step_(step), options_(options) {}

  const boost::json::array& raw() const noexcept { return *array_; }
  std::size_t size() const noexcept { return array_->size(); }
  bool empty() const noexcept { return array_->empty(); }

  JsonValue at(std::size_t index) const {
    return JsonValue((*array_)[index], JsonPathStep{&step_, {}, index, JsonPathStep::Kind::index}, options_);
  }

  template <class F>
  void forEach(F&& f) const {
    for (std::size_t i = 0; i < array_->size(); ++i) f(at(i));
  }

  template <class T>
  std::vector<T> elements() const;

 private:
  const boost::json::array* array_;
  JsonPathStep step_;
  const JsonDecodeOptions* options_;
};

// ---------------------------------------------------------------------------------------------------------------
// Decoders of the standard types. A type of another namespace adds its own fromJson overload beside the type.

void fromJson(const JsonValue& json, std::string& out);
void fromJson(const JsonValue& json, bool& out);
void fromJson(const JsonValue& json, double& out);
void fromJson(const JsonValue& json, Instant& out);

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
void fromJson(const JsonValue& json, T& out) {
  if constexpr (std::is_signed_v<T>) {
    std::int64_t v = json.int64();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      json.failDataCorrupted("Number " + std::to_string(v) + " does not fit in the expected integer type.");
    }
    out = static_cast<T>(v);
  } else {
    std::uint64_t v = json.uint64();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      json.failDataCorrupted("Number " + std::to_string(v) + " does not fit in the expected integer type.");
    }
    out = static_cast<T>(v);
  }
}

template <class T>
void fromJson(const JsonValue& json, std::optional<T>& out);
template <class T>
void fromJson(const JsonValue& json, std::vector<T>& out);
template <class T>
void fromJson(const JsonValue& json, std::map<std::string, T, std::less<>>& out);
template <class T>
void fromJson(const JsonValue& json, std::map<std::string, T>& out);

template <class T>
void fromJson(const JsonValue& json, std::optional<T>& out) {
  if (json.isNull()) {
    out.reset();
    return;
  }
  T value{};
  fromJson(json, value);
  out = std::move(value);
}

template <class T>
void fromJson(const JsonValue& json, std::vector<T>& out) {
  out = json.array().template elements<T>();
}

template <class T>
void fromJson(const JsonValue& json, std::map<std::string, T, std::less<>>& out) {
  out.clear();
  json.object().forEach([&](std::string_view key, const JsonValue& v) {
    T value{};
    fromJson(v, value);
    out.insert_or_assign(std::string(key), std::move(value));
  });
}

template <class T>
void fromJson(const JsonValue& json, std::map<std::string, T>& out) {
  out.clear();
  json.object().forEach([&](std::string_view key, const JsonValue& v) {
    T value{};
    fromJson(v, value);
    out.insert_or_assign(std::string(key), std::move(value));
  });
}

template <class T>
struct IsStdOptional : std::false_type {};
template <class T>
struct IsStdOptional<std::optional<T>> : std::true_type {};

template <class T>
T JsonValue::as() const {
  T out{};
  fromJson(*this, out);
  return out;
}

template <class T>
T JsonObject::required(std::string_view key) const {
  const boost::json::value* v = object_->if_contains(key);
  if (v == nullptr) {
    if constexpr (IsStdOptional<T>::value) return T{};
    failKeyNotFound(key);
  }
  JsonValue child(*v, JsonPathStep{&step_, key, 0, JsonPathStep::Kind::key}, options_);
  T out{};
  fromJson(child, out);
  return out;
}

template <class T>
std::optional<T> JsonObject::optional(std::string_view key) const {
  const boost::json::value* v = object_->if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  JsonValue child(*v, JsonPathStep{&step_, key, 0, JsonPathStep::Kind::key}, options_);
  T out{};
  fromJson(child, out);
  return std::optional<T>(std::move(out));
}

template <class T>
std::vector<T> JsonArray::elements() const {
  std::vector<T> out;
  out.reserve(array_->size());
  for (std::size_t i = 0; i < array_->size(); ++i) {
    JsonValue child = at(i);
    T value{};
    fromJson(child, value);
    out.push_back(std::move(value));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Entry points

// Deepest nesting of arrays and objects a parse accepts (Boost's own default of 32 is too low for tool inputs and
// patch values).
inline constexpr std::size_t kJsonMaxDepth = 512;

// Parses JSON text. Any top-level value is accepted. Fails with JsonError::Kind::syntax.
// Numbers with a fraction or an exponent are read as the nearest double (std::from_chars); one too small for a
// double reads as zero ("1e-400", "0e808"), one too large for it ("1e400") fails the parse, so no infinity or NaN
// ever comes out of a parse. Integers that fit are read exactly as int64 or uint64.
boost::json::value parseJson(std::string_view text, boost::json::storage_ptr storage = {});

// Parses JSON text as parseJson does, or nothing when it is not JSON.
std::optional<boost::json::value> tryParseJson(std::string_view text);
// The same parse by Boost's own parser alone, which parseJson leaves whatever its faster one is not sure of (for the
// tests and fuzz target that hold the two to the same values).
std::optional<boost::json::value> tryParseJsonWithBoostAlone(std::string_view text);

// Parses JSON text as parseJson does, in the form of boost::json::parse with an error code: on text that is not
// JSON, `error` is set and the value is null.
boost::json::value parseJson(std::string_view text, boost::system::error_code& error);

// Decodes an already parsed value as T.
template <class T>
T decodeJsonValue(const boost::json::value& value, const JsonDecodeOptions& options = {}) {
  JsonValue root(value, JsonPathStep{}, &options);
  return root.as<T>();
}

// Parses and decodes JSON text as T; throws JsonError (or whatever a type's decoder throws).
//
// A type whose replies are large may read the text itself, without a parsed tree, through a function beside it
//
//   void decodeJsonText(std::string_view text, const platform::JsonDecodeOptions& options, T& out);
//
// which must give the same values and fail with the same errors (and coding paths) as decoding the parsed tree.
template <class T>
T decodeJson(std::string_view text, const JsonDecodeOptions& options = {}) {
  if constexpr (requires(T& out) { decodeJsonText(text, options, out); }) {
    T out{};
    decodeJsonText(text, options, out);
    return out;
  } else {
    unsigned char buffer[4096];
    boost::json::monotonic_resource resource(buffer, sizeof buffer);
    boost::json::value value = parseJson(text, &resource);
    return decodeJsonValue<T>(value, options);
  }
}

// For the handlers of boost::json::basic_parser that read values as they are parsed, the rules parseJson follows:
// its parse options (the nesting limit), its reading of a number with a fraction or an exponent whose text
// `number` Boost read as `approximate` (nothing when the number is too large for a double, which fails the parse;
// `failure` then says so), and its error for text that is not JSON.
boost::json::parse_options jsonParseOptions();
std::optional<double> exactJsonDouble(std::string_view number, double approximate, std::string* failure);
JsonError jsonSyntaxError(std::string_view failure);

// As decodeJson, with every failure turned into nothing.
template <class T>
std::optional<T> tryDecodeJson(std::string_view text, const JsonDecodeOptions& options = {}) {
  try {
    return decodeJson<T>(text, options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Encoding

inline boost::json::value toJson(const std::string& v) { return boost::json::value(boost::json::string(v)); }
inline boost::json::value toJson(std::string_view v) { return boost::json::value(boost::json::string(v)); }
inline boost::json::value toJson(const char* v) { return boost::json::value(boost::json::string(v)); }
inline boost::json::value toJson(bool v) { return boost::json::value(v); }
inline boost::json::value toJson(double v) { return boost::json::value(v); }
// The default date form: a number of seconds since 2001-01-01T00:00:00Z.
inline boost::json::value toJson(Instant v) { return boost::json::value(v.secondsSinceReference); }
inline boost::json::value toJson(const boost::json::value& v) { return v; }

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
boost::json::value toJson(T v) {
  if constexpr (std::is_signed_v<T>) {
    return boost::json::value(static_cast<std::int64_t>(v));
  } else {
    return boost::json::value(static_cast<std::uint64_t>(v));
  }
}

template <class T>
boost::json::value toJson(const std::optional<T>& v);
template <class T>
boost::json::value toJson(const std::vector<T>& v);
template <class T, class C>
boost::json::value toJson(const std::map<std::string, T, C>& v);

template <class T>
boost::json::value toJson(const std::optional<T>& v) {
  if (!v) return boost::json::value(nullptr);
  return toJson(*v);
}

template <class T>
boost::json::value toJson(const std::vector<T>& v) {
  boost::json::array out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(toJson(e));
  return boost::json::value(std::move(out));
}

template <class T, class C>
boost::json::value toJson(const std::map<std::string, T, C>& v) {
  boost::json::object out;
  out.reserve(v.size());
  for (const auto& [key, value] : v) out.insert_or_assign(key, toJson(value));
  return boost::json::value(std::move(out));
}

// Builds one JSON object member by member. Absent optionals are left out, never written as null.
class JsonObjectBuilder {
 public:
  template <class T>
  JsonObjectBuilder& set(std::string_view key, const T& value) {
    object_.insert_or_assign(key, toJson(value));
    return *this;
  }

  template <class T>
  JsonObjectBuilder& set(std::string_view key, const std::optional<T>& value) {
    if (value) object_.insert_or_assign(key, toJson(*value));
    return *this;
  }

  // Writes an explicit null.
  JsonObjectBuilder& setNull(std::string_view key) {
    object_.insert_or_assign(key, nullptr);
    return *this;
  }

  boost::json::value build() && { return boost::json::value(std::move(object_)); }
  boost::json::value build() const& { return boost::json::value(object_); }

 private:
  boost::json::object object_;
};

struct JsonWriteOptions {
  bool prettyPrinted = false;           // two-space indents, one member or element per line, "key" : value
  bool sortedKeys = false;              // object members in ascending byte order of their keys
  bool withoutEscapingSlashes = false;  // write "/" as is instead of "\/"
};

// Writes a value as JSON text. Fails with JsonError::Kind::invalidValue for a non-finite number.
std::string writeJson(const boost::json::value& value, const JsonWriteOptions& options = {});

// Appends a JSON string literal for text (quotes and escapes included).
void appendJsonStringLiteral(std::string& out, std::string_view text, bool escapeSlashes = true);

// The shortest decimal text that reads back as the same double: plain decimals ("2.5", "-3", "0.0001") except for
// magnitudes above 2^53 or below 1e-4, which take the exponent form ("1e+20", "1e-05"); "nan"/"inf" for
// non-finite values.
std::string shortestDoubleText(double value);

template <class T>
std::string encodeJson(const T& value, const JsonWriteOptions& options = {}) {
  return writeJson(toJson(value), options);
}

}  // namespace platform

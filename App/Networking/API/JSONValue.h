#pragma once

// Any JSON value, held by value: the free-form settings of agent profiles.
//
// Seven cases in this order: null, bool, int (64-bit), double, string, array, object. Equality is by case and
// payload: doubles compare numerically (NaN equals nothing, 0 equals -0), arrays element by element, objects entry
// by entry whatever the order of their members. The hash agrees with equality.
//
// Decoding a single value tries, in order: null, Boolean, integer (an integral number that fits in 64 bits, by the
// decoder's integer rule), number, string, array, object; so true is a bool and never an int, and 3.5 is a double.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "DrevanWire/WireCoding.h"

namespace orvek {

class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue, std::less<>>;
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object>;

  // The cases, numbered as declared.
  enum class Kind : std::uint8_t { null, boolean, integer, number, string, array, object };

  JSONValue() : storage_(nullptr) {}
  JSONValue(std::nullptr_t) : storage_(nullptr) {}                 // NOLINT(google-explicit-constructor)
  JSONValue(bool v) : storage_(v) {}                               // NOLINT(google-explicit-constructor)
  JSONValue(int v) : storage_(std::int64_t{v}) {}                  // NOLINT(google-explicit-constructor)
  JSONValue(std::int64_t v) : storage_(v) {}                       // NOLINT(google-explicit-constructor)
  JSONValue(double v) : storage_(v) {}                             // NOLINT(google-explicit-constructor)
  JSONValue(const char* v) : storage_(std::string(v)) {}           // NOLINT(google-explicit-constructor)
  JSONValue(std::string v) : storage_(std::move(v)) {}             // NOLINT(google-explicit-constructor)
  JSONValue(std::string_view v) : storage_(std::string(v)) {}      // NOLINT(google-explicit-constructor)
  JSONValue(Array v) : storage_(std::move(v)) {}                   // NOLINT(google-explicit-constructor)
  JSONValue(Object v) : storage_(std::move(v)) {}                  // NOLINT(google-explicit-constructor)

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  const Storage& storage() const noexcept { return storage_; }

  bool isNull() const noexcept { return kind() == Kind::null; }
  const bool* boolValue() const noexcept { return std::get_if<bool>(&storage_); }
  const std::int64_t* intValue() const noexcept { return std::get_if<std::int64_t>(&storage_); }
  const double* doubleValue() const noexcept { return std::get_if<double>(&storage_); }
  const std::string* stringValue() const noexcept { return std::get_if<std::string>(&storage_); }
  const Array* arrayValue() const noexcept { return std::get_if<Array>(&storage_); }
  const Object* objectValue() const noexcept { return std::get_if<Object>(&storage_); }

  // True only for the Boolean true.
  bool isTrue() const noexcept { return boolValue() != nullptr && *boolValue(); }

  std::size_t hashValue() const noexcept;

  friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.storage_ == b.storage_; }

 private:
  Storage storage_;
};

void fromJson(const platform::JsonValue& json, JSONValue& out);
// Fails with platform::JsonError (invalidValue) when written, for a non-finite double.
boost::json::value toJson(const JSONValue& value);

// JSON text of a value (compact).
std::string encodeJSONValue(const JSONValue& value);

}  // namespace orvek

template <>
struct std::hash<orvek::JSONValue> {
  std::size_t operator()(const orvek::JSONValue& v) const noexcept { return v.hashValue(); }
};

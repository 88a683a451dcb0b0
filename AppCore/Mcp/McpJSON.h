#pragma once

// The JSON value of MCP app views: every JSON-RPC message between an app view and its host, the app record and
// resource of a tool message and the host context are held as McpJSON.
//
// Six cases: bool, number (64-bit floating point; there is no integer case), string, array, object, null. A value
// type: copies are independent. Equality is by case and payload; numbers compare numerically (0 == -0, NaN equals
// nothing), strings compare canonically (after Unicode normalisation), objects by key set and values. The hash
// agrees with equality.
//
//   McpJSON m = McpJSON::object({{"jsonrpc", "2.0"}, {"id", 1}, {"result", McpJSON::object({})}});
//   m["id"]->numberValue();           // 1.0
//   m.jsonText();                     // {"id":1,"jsonrpc":"2.0","result":{}}  (sorted keys, "/" unescaped)
//   McpJSON::parse("[1,\"a\"]");      // an array, or nothing for text that is not JSON

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class JsonValue;
}

namespace orvek {

class McpJSONObject;

class McpJSON {
 public:
  using Array = std::vector<McpJSON>;
  // Members in ascending byte order of their keys, the order jsonText writes them in (a map kept as one sorted
  // run, so a large result's members lie together).
  using Object = McpJSONObject;
  enum class Kind : std::uint8_t { boolean, number, string, array, object, null };

  McpJSON() noexcept : kind_(Kind::null) {}
  McpJSON(std::nullptr_t) noexcept : kind_(Kind::null) {}                           // NOLINT
  McpJSON(bool v) noexcept : kind_(Kind::boolean), bool_(v) {}                      // NOLINT
  McpJSON(int v) noexcept : kind_(Kind::number), number_(v) {}                      // NOLINT
  McpJSON(long v) noexcept : kind_(Kind::number), number_(static_cast<double>(v)) {}       // NOLINT
  McpJSON(long long v) noexcept : kind_(Kind::number), number_(static_cast<double>(v)) {}  // NOLINT
  McpJSON(unsigned v) noexcept : kind_(Kind::number), number_(v) {}                 // NOLINT
  McpJSON(unsigned long v) noexcept : kind_(Kind::number), number_(static_cast<double>(v)) {}  // NOLINT
  McpJSON(double v) noexcept : kind_(Kind::number), number_(v) {}                   // NOLINT
  McpJSON(const char* v) : kind_(Kind::string), payload_(std::make_shared<const std::string>(v)) {}        // NOLINT
  McpJSON(std::string v) : kind_(Kind::string), payload_(std::make_shared<const std::string>(std::move(v))) {}  // NOLINT
  McpJSON(std::string_view v) : kind_(Kind::string), payload_(std::make_shared<const std::string>(v)) {}   // NOLINT
  McpJSON(Array v) : kind_(Kind::array), payload_(std::make_shared<const Array>(std::move(v))) {}           // NOLINT
  McpJSON(Object v);  // NOLINT

  // An object from key-value pairs; of a key given twice the later pair wins.
  static McpJSON object(std::initializer_list<std::pair<std::string, McpJSON>> pairs);
  static McpJSON object(std::vector<std::pair<std::string, McpJSON>> pairs);
  static McpJSON array(std::initializer_list<McpJSON> elements) { return McpJSON(Array(elements)); }

  Kind kind() const noexcept { return kind_; }
  bool isNull() const noexcept { return kind_ == Kind::null; }
  bool isObject() const noexcept { return kind_ == Kind::object; }
  bool isArray() const noexcept { return kind_ == Kind::array; }
  bool isString() const noexcept { return kind_ == Kind::string; }
  bool isNumber() const noexcept { return kind_ == Kind::number; }
  bool isBool() const noexcept { return kind_ == Kind::boolean; }

  // The member of `key` of an object; none for a missing key and for every other case.
  const McpJSON* operator[](std::string_view key) const;
  // The payload when the value is of that case; none otherwise.
  std::optional<bool> boolValue() const noexcept;
  std::optional<double> numberValue() const noexcept;
  const std::string* stringValue() const noexcept;
  const Array* arrayValue() const noexcept;
  const Object* objectValue() const noexcept;

  // One JSON value from text or bytes; none for empty input, text that is not JSON or nesting deeper than 512.
  static std::optional<McpJSON> parse(std::string_view text);

  // Compact JSON text with sorted keys, "/" unescaped, whole numbers below 2^53 written as integers. A non-finite
  // number anywhere makes the whole text "null".
  std::string jsonText() const;
  // Appends the text to `out`; false (and `out` left as it was) when a number is not finite.
  bool appendJSONText(std::string& out) const;

  friend bool operator==(const McpJSON& a, const McpJSON& b);
  friend bool operator!=(const McpJSON& a, const McpJSON& b) { return !(a == b); }
  std::size_t hash() const;

 private:
  Kind kind_;
  bool bool_ = false;
  double number_ = 0;
  const std::string* string() const noexcept { return static_cast<const std::string*>(payload_.get()); }
  const Array* array() const noexcept { return static_cast<const Array*>(payload_.get()); }
  const Object* object() const noexcept { return static_cast<const Object*>(payload_.get()); }

  // The one payload of a string, array or object (by kind_). Payloads are shared and never changed, so copying a
  // large tool result is cheap; one pointer keeps the value small, and with it the trees of large results.
  std::shared_ptr<const void> payload_;
};

// The members of an object, with a sorted map's interface: unique keys in ascending byte order, looked up by
// binary search. Building one member by member costs a shift per insertion; `fromPairs` sorts once.
class McpJSONObject {
 public:
  using value_type = std::pair<std::string, McpJSON>;
  using Members = std::vector<value_type>;
  using iterator = Members::iterator;
  using const_iterator = Members::const_iterator;

  McpJSONObject() = default;
  // Of a key given twice the first pair is kept, as a map's list construction does.
  McpJSONObject(std::initializer_list<value_type> pairs);
  // Of a key given twice the later pair wins.
  static McpJSONObject fromPairs(Members pairs);

  iterator begin() noexcept { return members_.begin(); }
  iterator end() noexcept { return members_.end(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }
  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  const McpJSON& at(std::string_view key) const;
  McpJSON& operator[](std::string_view key);

  // Adds the member unless the key is there; the member with the key and whether it was added.
  std::pair<iterator, bool> emplace(std::string key, McpJSON value);
  std::pair<iterator, bool> try_emplace(std::string key, McpJSON value) { return emplace(std::move(key), std::move(value)); }
  // Adds the member or replaces the value of the key.
  std::pair<iterator, bool> insert_or_assign(std::string key, McpJSON value);
  std::size_t erase(std::string_view key);
  iterator erase(const_iterator at) { return members_.erase(at); }

  friend bool operator==(const McpJSONObject& a, const McpJSONObject& b) { return a.members_ == b.members_; }
  friend bool operator!=(const McpJSONObject& a, const McpJSONObject& b) { return !(a == b); }

 private:
  const_iterator lowerBound(std::string_view key) const;

  Members members_;
};

inline McpJSON::McpJSON(Object v) : kind_(Kind::object), payload_(std::make_shared<const Object>(std::move(v))) {}

struct McpJSONHash {
  std::size_t operator()(const McpJSON& v) const { return v.hash(); }
};

// Decoding inside larger records (platform::decodeJson): any JSON value.
void fromJson(const platform::JsonValue& json, McpJSON& out);

}  // namespace orvek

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
#include <map>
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

class McpJSON {
 public:
  using Array = std::vector<McpJSON>;
  // Keys are kept in ascending byte order, the order jsonText writes them in.
  using Object = std::map<std::string, McpJSON, std::less<>>;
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
  McpJSON(const char* v) : kind_(Kind::string), string_(std::make_shared<std::string>(v)) {}        // NOLINT
  McpJSON(std::string v) : kind_(Kind::string), string_(std::make_shared<std::string>(std::move(v))) {}  // NOLINT
  McpJSON(std::string_view v) : kind_(Kind::string), string_(std::make_shared<std::string>(v)) {}   // NOLINT
  McpJSON(Array v) : kind_(Kind::array), array_(std::make_shared<Array>(std::move(v))) {}           // NOLINT
  McpJSON(Object v) : kind_(Kind::object), object_(std::make_shared<Object>(std::move(v))) {}       // NOLINT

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
  // Payloads are shared and copied on write, so copying a large tool result is cheap.
  std::shared_ptr<const std::string> string_;
  std::shared_ptr<const Array> array_;
  std::shared_ptr<const Object> object_;
};

struct McpJSONHash {
  std::size_t operator()(const McpJSON& v) const { return v.hash(); }
};

// Decoding inside larger records (platform::decodeJson): any JSON value.
void fromJson(const platform::JsonValue& json, McpJSON& out);

}  // namespace orvek

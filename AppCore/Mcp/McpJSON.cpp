#include "AppCore/Mcp/McpJSON.h"

#include <boost/json.hpp>

#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <functional>

#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

constexpr double kIntegerLimit = 9007199254740992.0;  // 2^53
constexpr std::size_t kMaxDepth = 512;

McpJSON fromBoost(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return McpJSON();
    case boost::json::kind::bool_: return McpJSON(v.get_bool());
    case boost::json::kind::int64: return McpJSON(static_cast<double>(v.get_int64()));
    case boost::json::kind::uint64: return McpJSON(static_cast<double>(v.get_uint64()));
    case boost::json::kind::double_: return McpJSON(v.get_double());
    case boost::json::kind::string: return McpJSON(std::string_view(v.get_string()));
    case boost::json::kind::array: {
      McpJSON::Array out;
      out.reserve(v.get_array().size());
      for (const auto& e : v.get_array()) out.push_back(fromBoost(e));
      return McpJSON(std::move(out));
    }
    case boost::json::kind::object: {
      McpJSON::Object out;
      for (const auto& m : v.get_object()) out.insert_or_assign(std::string(m.key()), fromBoost(m.value()));
      return McpJSON(std::move(out));
    }
  }
  return McpJSON();
}

// Escapes `"`, `\` and control characters; true when the text holds a byte above ASCII.
bool appendEscaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;
  bool high = false;
  for (std::size_t i = 0; i < size; ++i) {
    // Eight plain ASCII bytes at a time (no control character, quote, backslash or byte above ASCII).
    while (i + 8 <= size) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ULL;
      constexpr std::uint64_t highs = 0x8080808080808080ULL;
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t slash = w ^ (ones * '\\');
      const std::uint64_t control = (w - ones * 0x20) & ~w;
      const std::uint64_t quotes = (quote - ones) & ~quote;
      const std::uint64_t slashes = (slash - ones) & ~slash;
      if ((w | control | quotes | slashes) & highs) break;
      i += 8;
    }
    if (i >= size) break;
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      high |= c >= 0x80;
      continue;
    }
    out.append(data + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out.append(esc, 6);
      }
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
  return high;
}

void appendString(std::string& out, const std::string& text) {
  const std::size_t start = out.size();
  // Text that is not valid UTF-8 is written with each ill-formed sequence replaced.
  if (appendEscaped(out, text) && !platform::isValidUtf8(text)) {
    out.resize(start);
    appendEscaped(out, platform::repairedUtf8(text));
  }
}

bool appendNumber(std::string& out, double x) {
  if (!std::isfinite(x)) return false;
  std::array<char, 32> buf{};
  const double r = std::round(x);  // halves away from zero
  if (x == r && std::fabs(x) < kIntegerLimit) {
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<std::int64_t>(r));
    out.append(buf.data(), res.ptr);
    return true;
  }
  // Whole numbers too large for an integer keep an exponent, so they never read as integers.
  const auto res = x == r ? std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific)
                          : std::to_chars(buf.data(), buf.data() + buf.size(), x);
  out.append(buf.data(), res.ptr);
  return true;
}

bool appendValue(std::string& out, const McpJSON& v) {
  switch (v.kind()) {
    case McpJSON::Kind::null: out.append("null"); return true;
    case McpJSON::Kind::boolean: out.append(*v.boolValue() ? "true" : "false"); return true;
    case McpJSON::Kind::number: return appendNumber(out, *v.numberValue());
    case McpJSON::Kind::string: appendString(out, *v.stringValue()); return true;
    case McpJSON::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : *v.arrayValue()) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendValue(out, e)) return false;
      }
      out.push_back(']');
      return true;
    }
    case McpJSON::Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : *v.objectValue()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, key);
        out.push_back(':');
        if (!appendValue(out, member)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return false;
}

bool stringsEqual(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (platform::isAscii(a) && platform::isAscii(b)) return false;
  return platform::canonicallyEquivalent(a, b);
}

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t stringHash(const std::string& s) {
  return platform::isAscii(s) ? std::hash<std::string>{}(s) : std::hash<std::string>{}(platform::nfc(s));
}

}  // namespace

McpJSON McpJSON::object(std::initializer_list<std::pair<std::string, McpJSON>> pairs) {
  Object out;
  for (const auto& [key, value] : pairs) out.insert_or_assign(key, value);
  return McpJSON(std::move(out));
}

McpJSON McpJSON::object(std::vector<std::pair<std::string, McpJSON>> pairs) {
  Object out;
  for (auto& [key, value] : pairs) out.insert_or_assign(std::move(key), std::move(value));
  return McpJSON(std::move(out));
}

const McpJSON* McpJSON::operator[](std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  const auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->second;
}

std::optional<bool> McpJSON::boolValue() const noexcept {
  return kind_ == Kind::boolean ? std::optional<bool>(bool_) : std::nullopt;
}
std::optional<double> McpJSON::numberValue() const noexcept {
  return kind_ == Kind::number ? std::optional<double>(number_) : std::nullopt;
}
const std::string* McpJSON::stringValue() const noexcept { return kind_ == Kind::string ? string_.get() : nullptr; }
const McpJSON::Array* McpJSON::arrayValue() const noexcept { return kind_ == Kind::array ? array_.get() : nullptr; }
const McpJSON::Object* McpJSON::objectValue() const noexcept {
  return kind_ == Kind::object ? object_.get() : nullptr;
}

std::optional<McpJSON> McpJSON::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec) return std::nullopt;
  return fromBoost(value);
}

std::string McpJSON::jsonText() const {
  std::string out;
  out.reserve(256);
  if (!appendValue(out, *this)) return "null";
  return out;
}

bool McpJSON::appendJSONText(std::string& out) const {
  const std::size_t size = out.size();
  if (appendValue(out, *this)) return true;
  out.resize(size);
  return false;
}

bool operator==(const McpJSON& a, const McpJSON& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case McpJSON::Kind::null: return true;
    case McpJSON::Kind::boolean: return a.bool_ == b.bool_;
    case McpJSON::Kind::number: return a.number_ == b.number_;
    case McpJSON::Kind::string: return a.string_ == b.string_ || stringsEqual(*a.string_, *b.string_);
    case McpJSON::Kind::array: return a.array_ == b.array_ || *a.array_ == *b.array_;
    case McpJSON::Kind::object: return a.object_ == b.object_ || *a.object_ == *b.object_;
  }
  return false;
}

std::size_t McpJSON::hash() const {
  std::size_t h = static_cast<std::size_t>(kind_ == Kind::null ? 0 : static_cast<int>(kind_) + 1);
  switch (kind_) {
    case Kind::null: return h;
    case Kind::boolean: return mix(h, bool_ ? 1 : 0);
    case Kind::number: return mix(h, std::hash<double>{}(number_ == 0 ? 0.0 : number_));
    case Kind::string: return mix(h, stringHash(*string_));
    case Kind::array: {
      h = mix(h, array_->size());
      for (const auto& e : *array_) h = mix(h, e.hash());
      return h;
    }
    case Kind::object: {
      // Keys are kept sorted, so the order members were given in never reaches the hash.
      for (const auto& [key, value] : *object_) h = mix(mix(h, stringHash(key)), value.hash());
      return h;
    }
  }
  return h;
}

void fromJson(const platform::JsonValue& json, McpJSON& out) { out = fromBoost(json.raw()); }

}  // namespace orvek

#include "AppCore/Mcp/McpJSON.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>

#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

constexpr double kIntegerLimit = 9007199254740992.0;  // 2^53
constexpr std::size_t kMaxDepth = 512;

// Whether the tree holds a number that a 64-bit float cannot hold (1e400 reads as an infinity): such a document does
// not decode, rather than turning into a value whose text is "null".
bool holdsNumberOutOfRange(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::double_: return !std::isfinite(v.get_double());
    case boost::json::kind::array:
      for (const auto& e : v.get_array()) {
        if (holdsNumberOutOfRange(e)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const auto& m : v.get_object()) {
        if (holdsNumberOutOfRange(m.value())) return true;
      }
      return false;
    default: return false;
  }
}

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
      McpJSON::Object::Members members;
      members.reserve(v.get_object().size());
      for (const auto& m : v.get_object()) members.emplace_back(std::string(m.key()), fromBoost(m.value()));
      return McpJSON(McpJSON::Object::fromPairs(std::move(members)));
    }
  }
  return McpJSON();
}

// Writes text into a string through a cursor, growing the string by doubling: the writing below makes many short
// appends, each a pointer bump here. `finish` trims the string to what was written.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {
    const std::size_t used = out.size();
    out_.resize(std::max(out_.capacity(), used + 256));
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  [[gnu::always_inline]] inline void push_back(char c) {
    if (p_ == end_) grow(1);
    *p_++ = c;
  }
  [[gnu::always_inline]] inline void append(const char* text, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    std::memcpy(p_, text, n);
    p_ += n;
  }
  [[gnu::always_inline]] inline void append(const char* text) { append(text, std::strlen(text)); }
  [[gnu::always_inline]] inline void append(const char* begin, const char* end) { append(begin, static_cast<std::size_t>(end - begin)); }
  [[gnu::always_inline]] inline void append(std::string_view text) { append(text.data(), text.size()); }
  std::size_t size() const { return static_cast<std::size_t>(p_ - out_.data()); }
  // Only back to an earlier size (dropping what was written since).
  void resize(std::size_t n) { p_ = out_.data() + n; }
  void finish() { out_.resize(size()); }

 private:
  void grow(std::size_t n) {
    const std::size_t used = size();
    out_.resize(std::max(out_.size() * 2, used + n));
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* p_;
  char* end_;
};

// Escapes `"`, `\` and control characters; true when the text holds a byte above ASCII.
bool appendEscaped(TextWriter& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;
  bool high = false;
  for (std::size_t i = 0; i < size; ++i) {
#if defined(__SSE2__)
    // Sixteen plain bytes at a time (no control character, quote or backslash); bytes above ASCII are noted.
    {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i space = _mm_set1_epi8(0x20);
      while (i + 16 <= size) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int above = _mm_movemask_epi8(w);
        // Signed: bytes above ASCII compare below a space too, so they are taken out again.
        const int needsEscape = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                                           _mm_cmplt_epi8(w, space))) &
                            ~above;
        if (needsEscape != 0) {
          const int plain = __builtin_ctz(static_cast<unsigned>(needsEscape));
          high |= (above & ((1 << plain) - 1)) != 0;
          i += static_cast<std::size_t>(plain);
          break;
        }
        high |= above != 0;
        i += 16;
      }
    }
#endif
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

void appendString(TextWriter& out, const std::string& text) {
  const std::size_t start = out.size();
  // Text that is not valid UTF-8 is written with each ill-formed sequence replaced.
  if (appendEscaped(out, text) && !platform::isValidUtf8(text)) {
    out.resize(start);
    appendEscaped(out, platform::repairedUtf8(text));
  }
}

bool appendNumber(TextWriter& out, double x) {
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

// The payload of a value (the object, array or string record), asked for ahead of its turn: a large result's tree
// is read once from memory, and overlapping the reads is what keeps writing it fast.
inline __attribute__((always_inline)) void prefetchPayload(const McpJSON& v) {
  switch (v.kind()) {
    case McpJSON::Kind::string: __builtin_prefetch(v.stringValue()); break;
    case McpJSON::Kind::array: __builtin_prefetch(v.arrayValue()); break;
    case McpJSON::Kind::object: __builtin_prefetch(v.objectValue()); break;
    default: break;
  }
}

// One level further: the members, elements or characters behind a payload asked for earlier.
inline __attribute__((always_inline)) void prefetchContents(const McpJSON& v) {
  switch (v.kind()) {
    case McpJSON::Kind::string: __builtin_prefetch(v.stringValue()->data()); break;
    case McpJSON::Kind::array: __builtin_prefetch(v.arrayValue()->data()); break;
    case McpJSON::Kind::object: {
      const auto* members = v.objectValue();
      if (members->empty()) break;
      const char* first = reinterpret_cast<const char*>(&*members->begin());
      const char* last = reinterpret_cast<const char*>(&*(members->end() - 1)) + sizeof(McpJSON::Object::value_type);
      for (const char* line = first; line < last; line += 64) __builtin_prefetch(line);
      break;
    }
    default: break;
  }
}

// Two levels further for an object: the payloads of its members (its members asked for earlier), and then what
// lies behind those payloads.
inline __attribute__((always_inline)) void prefetchMembers(const McpJSON& v) {
  if (const auto* members = v.objectValue()) {
    for (const auto& member : *members) prefetchPayload(member.second);
  }
}
inline __attribute__((always_inline)) void prefetchMemberContents(const McpJSON& v) {
  if (const auto* members = v.objectValue()) {
    for (const auto& member : *members) prefetchContents(member.second);
  }
}

bool appendValue(TextWriter& out, const McpJSON& v) {
  switch (v.kind()) {
    case McpJSON::Kind::null: out.append("null"); return true;
    case McpJSON::Kind::boolean: out.append(*v.boolValue() ? "true" : "false"); return true;
    case McpJSON::Kind::number: return appendNumber(out, *v.numberValue());
    case McpJSON::Kind::string: appendString(out, *v.stringValue()); return true;
    case McpJSON::Kind::array: {
      const auto& elements = *v.arrayValue();
      const std::size_t n = elements.size();
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < std::min(n, kAhead); ++i) prefetchPayload(elements[i]);
      out.push_back('[');
      for (std::size_t i = 0; i < n; ++i) {
        // In steps: the payloads of later elements, the contents of nearer ones, the members' payloads of the next.
        if (i + kAhead < n) prefetchPayload(elements[i + kAhead]);
        if (i + kAhead / 2 < n) prefetchContents(elements[i + kAhead / 2]);
        if (i + kAhead / 4 < n) prefetchMembers(elements[i + kAhead / 4]);
        if (i + kAhead / 8 < n) prefetchMemberContents(elements[i + kAhead / 8]);
        if (i > 0) out.push_back(',');
        if (!appendValue(out, elements[i])) return false;
      }
      out.push_back(']');
      return true;
    }
    case McpJSON::Kind::object: {
      const auto& members = *v.objectValue();
      for (const auto& member : members) prefetchPayload(member.second);
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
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
  return McpJSON(Object::fromPairs(Object::Members(pairs)));
}

McpJSON McpJSON::object(std::vector<std::pair<std::string, McpJSON>> pairs) {
  return McpJSON(Object::fromPairs(std::move(pairs)));
}

// ---- Object ----

McpJSONObject::McpJSONObject(std::initializer_list<value_type> pairs) {
  members_.reserve(pairs.size());
  for (const auto& pair : pairs) emplace(pair.first, pair.second);
}

McpJSONObject McpJSONObject::fromPairs(Members pairs) {
  // Sorted by key with equal keys in the order given; of each run of equal keys the last stays.
  std::stable_sort(pairs.begin(), pairs.end(), [](const value_type& a, const value_type& b) { return a.first < b.first; });
  McpJSONObject out;
  out.members_.reserve(pairs.size());
  for (auto& pair : pairs) {
    if (!out.members_.empty() && out.members_.back().first == pair.first) {
      out.members_.back().second = std::move(pair.second);
    } else {
      out.members_.push_back(std::move(pair));
    }
  }
  return out;
}

McpJSONObject::const_iterator McpJSONObject::lowerBound(std::string_view key) const {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const value_type& member, std::string_view k) { return std::string_view(member.first) < k; });
}

McpJSONObject::const_iterator McpJSONObject::find(std::string_view key) const {
  const auto it = lowerBound(key);
  return it != members_.end() && it->first == key ? it : members_.end();
}

McpJSONObject::iterator McpJSONObject::find(std::string_view key) {
  return members_.begin() + (static_cast<const McpJSONObject&>(*this).find(key) - members_.cbegin());
}

const McpJSON& McpJSONObject::at(std::string_view key) const {
  const auto it = find(key);
  if (it == members_.end()) throw std::out_of_range("McpJSONObject::at: no member " + std::string(key));
  return it->second;
}

McpJSON& McpJSONObject::operator[](std::string_view key) { return emplace(std::string(key), McpJSON()).first->second; }

std::pair<McpJSONObject::iterator, bool> McpJSONObject::emplace(std::string key, McpJSON value) {
  const auto at = members_.begin() + (lowerBound(key) - members_.cbegin());
  if (at != members_.end() && at->first == key) return {at, false};
  return {members_.emplace(at, std::move(key), std::move(value)), true};
}

std::pair<McpJSONObject::iterator, bool> McpJSONObject::insert_or_assign(std::string key, McpJSON value) {
  auto [at, added] = emplace(std::move(key), McpJSON());
  at->second = std::move(value);
  return {at, added};
}

std::size_t McpJSONObject::erase(std::string_view key) {
  const auto it = find(key);
  if (it == members_.end()) return 0;
  members_.erase(it);
  return 1;
}

const McpJSON* McpJSON::operator[](std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  const auto it = object()->find(key);
  return it == object()->end() ? nullptr : &it->second;
}

std::optional<bool> McpJSON::boolValue() const noexcept {
  return kind_ == Kind::boolean ? std::optional<bool>(bool_) : std::nullopt;
}
std::optional<double> McpJSON::numberValue() const noexcept {
  return kind_ == Kind::number ? std::optional<double>(number_) : std::nullopt;
}
const std::string* McpJSON::stringValue() const noexcept { return kind_ == Kind::string ? string() : nullptr; }
const McpJSON::Array* McpJSON::arrayValue() const noexcept { return kind_ == Kind::array ? array() : nullptr; }
const McpJSON::Object* McpJSON::objectValue() const noexcept {
  return kind_ == Kind::object ? object() : nullptr;
}

std::optional<McpJSON> McpJSON::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The platform's parse reads each number as the double nearest its text and refuses one too large for a double.
  static_assert(kMaxDepth == platform::kJsonMaxDepth);
  const auto value = platform::tryParseJson(text);
  if (!value || holdsNumberOutOfRange(*value)) return std::nullopt;
  return fromBoost(*value);
}

std::string McpJSON::jsonText() const {
  std::string out;
  TextWriter writer(out);
  if (!appendValue(writer, *this)) return "null";
  writer.finish();
  return out;
}

bool McpJSON::appendJSONText(std::string& out) const {
  const std::size_t size = out.size();
  TextWriter writer(out);
  const bool written = appendValue(writer, *this);
  if (!written) writer.resize(size);
  writer.finish();
  return written;
}

bool operator==(const McpJSON& a, const McpJSON& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case McpJSON::Kind::null: return true;
    case McpJSON::Kind::boolean: return a.bool_ == b.bool_;
    case McpJSON::Kind::number: return a.number_ == b.number_;
    case McpJSON::Kind::string: return a.payload_ == b.payload_ || stringsEqual(*a.string(), *b.string());
    case McpJSON::Kind::array: return a.payload_ == b.payload_ || *a.array() == *b.array();
    case McpJSON::Kind::object: return a.payload_ == b.payload_ || *a.object() == *b.object();
  }
  return false;
}

std::size_t McpJSON::hash() const {
  std::size_t h = static_cast<std::size_t>(kind_ == Kind::null ? 0 : static_cast<int>(kind_) + 1);
  switch (kind_) {
    case Kind::null: return h;
    case Kind::boolean: return mix(h, bool_ ? 1 : 0);
    case Kind::number: return mix(h, std::hash<double>{}(number_ == 0 ? 0.0 : number_));
    case Kind::string: return mix(h, stringHash(*string()));
    case Kind::array: {
      h = mix(h, array()->size());
      for (const auto& e : *array()) h = mix(h, e.hash());
      return h;
    }
    case Kind::object: {
      // Keys are kept sorted, so the order members were given in never reaches the hash.
      for (const auto& [key, value] : *object()) h = mix(mix(h, stringHash(key)), value.hash());
      return h;
    }
  }
  return h;
}

void fromJson(const platform::JsonValue& json, McpJSON& out) {
  if (holdsNumberOutOfRange(json.raw())) json.failDataCorrupted("Number out of range of a 64-bit float.");
  out = fromBoost(json.raw());
}

}  // namespace orvek

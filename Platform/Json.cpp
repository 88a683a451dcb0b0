/*
 * Turns JSON text into Boost.JSON trees, reads typed values out of those trees and writes them
 * back as text. Parsing goes through parseExact: FastJsonParser tries first, and when it gives up
 * Boost's basic_parser reads the whole text again; both feed an ExactNumberHandler, whose value
 * stack builds the tree. JsonValue and JsonObject read the tree and carry a path step with them,
 * so that a failed read throws a JsonError naming the place where it happened. Writer walks a tree
 * recursively and appends to one string, sharing shortestDoubleText and appendJsonStringLiteral
 * with the callers outside it.
 */
#include "Platform/Json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

// An empty path, as for a failure at the root or a syntax error, leaves the description without a
// location. Otherwise "No value" at path a.b becomes "No value (at a.b)".
std::string describeError(std::string codingPath, const std::string& description) {
  if (codingPath.empty()) return description;
  return description + " (at " + codingPath + ")";
}

// An integral double that lies inside the int64 range, as an int64.
std::optional<std::int64_t> integralDoubleAsInt64(double d) noexcept {
  // The finite test comes first because infinity equals its own truncation and would pass the
  // second test. 3.0 goes on, 3.5 stops here.
  if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
  // The bounds are -2^63, which an int64 can hold, and 2^63, which it can't, hence < on one side
  // and >= on the other. Casting a double outside this range is undefined behaviour, so the test
  // has to come before the cast.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Used to quote the number in the "does not fit" messages. Both callers have ruled out other kinds
// before they get here, so the empty default text isn't reached from them.
std::string numberText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return std::to_string(v.get_int64());
    case boost::json::kind::uint64: return std::to_string(v.get_uint64());
    case boost::json::kind::double_: return shortestDoubleText(v.get_double());
    default: return {};
  }
}

}  // namespace

// The base class is initialised before the members, so the message is composed while both strings
// are still whole; the moves into the members come after that.
JsonError::JsonError(Kind kind, std::string codingPath, std::string description)
    : std::runtime_error(describeError(codingPath, description)),
      kind_(kind),
      codingPath_(std::move(codingPath)),
      description_(std::move(description)) {}

// Steps link from the leaf up to the root, so they are collected first and then printed in
// reverse. Key "messages", index 0, key "id" gives messages[0].id; a null step, or a root alone,
// gives an empty string.
std::string jsonPathString(const JsonPathStep* step) {
  std::vector<const JsonPathStep*> steps;
  for (const JsonPathStep* s = step; s != nullptr; s = s->parent) {
    if (s->kind != JsonPathStep::Kind::root) steps.push_back(s);
  }
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const JsonPathStep* s = *it;
    if (s->kind == JsonPathStep::Kind::key) {
      // The dot goes between a key and whatever precedes it, so a leading key has none and an
      // index, which brings its own brackets, needs none: [2].name.
      if (!out.empty()) out += '.';
      out.append(s->key);
    } else {
      out += '[';
      out += std::to_string(s->index);
      out += ']';
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// JsonValue

std::string_view JsonValue::kindName(const boost::json::value& value) noexcept {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "a number";
    case boost::json::kind::string: return "a string";
    case boost::json::kind::array: return "an array";
    case boost::json::kind::object: return "an object";
  }
  return "a value";
}

// Throws on both paths, and the accessors depend on that: stringView() and boolean() dereference
// their pointer right after calling it. A null is reported as valueNotFound instead of
// typeMismatch, so that a caller can tell an empty value from one of the wrong type.
void JsonValue::failTypeMismatch(std::string_view expected) const {
  if (value_->is_null()) {
    throw JsonError(JsonError::Kind::valueNotFound, codingPath(),
                    "Expected " + std::string(expected) + " value but found null instead.");
  }
  throw JsonError(JsonError::Kind::typeMismatch, codingPath(),
                  "Expected to decode " + std::string(expected) + " but found " + std::string(kindName(*value_)) +
                      " instead.");
}

void JsonValue::failDataCorrupted(std::string description) const {
  throw JsonError(JsonError::Kind::dataCorrupted, codingPath(), std::move(description));
}

void JsonValue::failValueNotFound() const {
  throw JsonError(JsonError::Kind::valueNotFound, codingPath(), "Expected a value but found null instead.");
}

// The view points into the string held by the tree, without a copy, so it is valid only while that
// tree lives and the string is unchanged.
std::string_view JsonValue::stringView() const {
  const boost::json::string* s = value_->if_string();
  if (s == nullptr) failTypeMismatch("String");
  return std::string_view(s->data(), s->size());
}

bool JsonValue::boolean() const {
  const bool* b = value_->if_bool();
  if (b == nullptr) failTypeMismatch("Bool");
  return *b;
}

// The value as an int64 when nothing is lost by it, whichever number kind the parser chose: 5 and
// 5.0 both give 5. Empty for 5.5, for anything past the int64 range and also for values that
// aren't numbers, so a caller that must tell these apart checks the kind first, as int64() does.
std::optional<std::int64_t> JsonValue::exactInt64() const noexcept {
  switch (value_->kind()) {
    case boost::json::kind::int64: return value_->get_int64();
    case boost::json::kind::uint64:
      // The limit is widened to unsigned for the comparison; a value that passes can be cast
      // without changing.
      if (value_->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value_->get_uint64());
      }
      return std::nullopt;
    case boost::json::kind::double_: return integralDoubleAsInt64(value_->get_double());
    default: return std::nullopt;
  }
}

std::int64_t JsonValue::int64() const {
  // A wrong kind and a number that doesn't fit are different errors: "5" as a string is a
  // typeMismatch here, while 5.5 gets past this line and ends as dataCorrupted below.
  if (!value_->is_number()) failTypeMismatch("Int64");
  if (auto v = exactInt64()) return *v;
  failDataCorrupted("Parsed JSON number <" + numberText(*value_) + "> does not fit in Int64.");
}

// The number cases that don't fit break out of the switch to the dataCorrupted error at the end:
// -1, 1.5 and 1e30 all arrive there. Other kinds fail inside the switch as a type mismatch.
std::uint64_t JsonValue::uint64() const {
  switch (value_->kind()) {
    case boost::json::kind::int64:
      if (value_->get_int64() >= 0) return static_cast<std::uint64_t>(value_->get_int64());
      break;
    case boost::json::kind::uint64: return value_->get_uint64();
    case boost::json::kind::double_: {
      double d = value_->get_double();
      // The upper bound is 2^64 and is exclusive, since the largest uint64 is one below it. A
      // double of -0.0 passes d >= 0 and becomes 0.
      if (std::isfinite(d) && d == std::trunc(d) && d >= 0 && d < 18446744073709551616.0) {
        return static_cast<std::uint64_t>(d);
      }
      break;
    }
    default: failTypeMismatch("UInt64");
  }
  failDataCorrupted("Parsed JSON number <" + numberText(*value_) + "> does not fit in UInt64.");
}

// Accepts every number kind. Integers beyond 2^53 are rounded to the nearest double without an
// error: 9007199254740993 reads as 9007199254740992. Use int64() or uint64() where each digit
// counts.
double JsonValue::number() const {
  switch (value_->kind()) {
    case boost::json::kind::int64: return static_cast<double>(value_->get_int64());
    case boost::json::kind::uint64: return static_cast<double>(value_->get_uint64());
    case boost::json::kind::double_: return value_->get_double();
    default: failTypeMismatch("Double");
  }
}

// A date rule in the options takes over completely and is given this value, so it may accept kinds
// other than numbers. Without one the value must be a number, counted in seconds from the
// reference date: 0 is the start of 2001, not of 1970.
Instant JsonValue::instant() const {
  if (options_ != nullptr && options_->dateRule) return options_->dateRule(*this);
  return Instant::fromReference(number());
}

// The step and the options are passed on unchanged, because seeing a value as an object doesn't
// move to another place in the document; member() adds the next step.
JsonObject JsonValue::object() const {
  const boost::json::object* o = value_->if_object();
  if (o == nullptr) failTypeMismatch("Dictionary");
  return JsonObject(*o, step_, options_);
}

JsonArray JsonValue::array() const {
  const boost::json::array* a = value_->if_array();
  if (a == nullptr) failTypeMismatch("Array");
  return JsonArray(*a, step_, options_);
}

// ---------------------------------------------------------------------------------------------------------------
// JsonObject

std::optional<JsonValue> JsonObject::member(std::string_view key) const {
  // An absent key gives an empty optional, while a key whose value is null gives a JsonValue
  // holding null. Callers can therefore treat the two differently.
  const boost::json::value* v = object_->if_contains(key);
  if (v == nullptr) return std::nullopt;
  // The child's step points at this object's step_ as its parent. The path is put together only
  // when it is asked for, so step_ must still exist at that time.
  return JsonValue(*v, JsonPathStep{&step_, key, 0, JsonPathStep::Kind::key}, options_);
}

void JsonObject::failKeyNotFound(std::string_view key) const {
  // The missing member has no value to carry a path, so a step is made for it on the stack. It is
  // turned into text before the throw, and nothing in the error refers to it afterwards.
  JsonPathStep missing{&step_, key, 0, JsonPathStep::Kind::key};
  throw JsonError(JsonError::Kind::keyNotFound, jsonPathString(&missing),
                  "No value associated with key \"" + std::string(key) + "\".");
}

// ---------------------------------------------------------------------------------------------------------------
// Standard decoders

void fromJson(const JsonValue& json, std::string& out) { out.assign(json.stringView()); }
void fromJson(const JsonValue& json, bool& out) { out = json.boolean(); }
void fromJson(const JsonValue& json, double& out) { out = json.number(); }
void fromJson(const JsonValue& json, Instant& out) { out = json.instant(); }

// ---------------------------------------------------------------------------------------------------------------
// Parsing

namespace {

// Builds values as Boost's own parser does, except for numbers with a fraction or an exponent: Boost 1.81 reads
// those with an approximation that can miss the nearest double by one unit, reads "0e808" as NaN and an
// overflowing "1e400" as infinity, none of which can be written back as JSON. Here such a number is read from its
// text with std::from_chars (the nearest double, always), a number too small for a double reads as zero, and a
// number too large for a double makes the parse fail with a clear error.
struct ExactNumberHandler {
  // Boost's basic_parser requires these four limits of its handler. They are set to what the Boost
  // containers themselves can hold, so they add no tighter limit.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // Holds finished values and keys until their container closes. This is why the begin callbacks
  // have nothing to do: the end callbacks receive the count and fold that many entries from the
  // top into one array or object.
  boost::json::value_stack st;
  std::string numberParts;    // the leading parts of a number the parser handed over in pieces
  std::string overflowingNumber;  // why a number failed the parse

  explicit ExactNumberHandler(boost::json::storage_ptr storage) : st(std::move(storage)) {}

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::json::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    // Pieces pushed this way are joined by the stack to the text of the push_key or push_string
    // that follows, so a long string needs no buffer here.
    st.push_chars(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
    numberParts.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    // The integer has already been computed by the parser, so collected pieces of its text aren't
    // needed. They must still be dropped, or they would be put in front of the text of the next
    // fraction.
    numberParts.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    numberParts.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double approximate, boost::json::string_view last, boost::json::error_code& ec) {
    std::string_view text(last.data(), last.size());
    // A number given in pieces has only its tail in `last`: with "12." collected and "5e1" as the
    // tail, the text to read is "12.5e1". When there were no pieces, the tail is the whole number
    // and no copy is made.
    if (!numberParts.empty()) {
      numberParts.append(last.data(), last.size());
      text = numberParts;
    }
    const auto exact = exactJsonDouble(text, approximate, &overflowingNumber);
    // Cleared only after the conversion, because `text` may be a view of this very string.
    numberParts.clear();
    if (!exact) {
      // The parser needs some error code in order to stop. The readable reason is in
      // overflowingNumber, which parseExact prefers over the code's own message.
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    st.push_double(*exact);
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

// A parser for the common case, much faster than Boost's on long strings with escapes (a stream frame's model
// content is JSON inside a JSON string, so every quote in it is escaped): it hands the same calls to the same handler,
// so the value it builds is the one Boost's parser would build. Whatever it is not sure of (text that is not JSON,
// a number outside the int64 range or one that reads as -0, a lone surrogate, nesting near the limit) it leaves to
// Boost's parser: parse() then answers false and the caller parses the text again with it, for its value or its
// error.
class FastJsonParser {
 public:
  // Keeps a view of the text and a reference to the handler, so both must outlive the parser.
  // Serves for one parse: after a false the position, the depth and the handler's stack are left
  // as they were at that point, and the handler has to be discarded.
  FastJsonParser(std::string_view text, ExactNumberHandler& handler)
      : p_(text.data()), end_(text.data() + text.size()), h_(handler) {}

  bool parse() {
    skipSpace();
    if (!value()) return false;
    skipSpace();
    // Anything but white space after the value makes this false, so "1 2" goes to Boost's parser,
    // which reports the extra data.
    return p_ == end_;
  }

 private:
  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object();
      case '[': return array();
      case '"': return string(false);
      case 't': return literal("true") && h_.on_bool(true, ec_);
      case 'f': return literal("false") && h_.on_bool(false, ec_);
      case 'n': return literal("null") && h_.on_null(ec_);
      // Anything that starts no other kind lands here, including stray characters and a closing
      // bracket after a comma; number() rejects them because it finds no digit.
      default: return number();
    }
  }

  bool literal(std::string_view word) {
    // Checks the remaining length before comparing. What follows the word isn't looked at: in
    // "truex" the x is refused by the caller, which expects a comma, a closing bracket or the end.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // The members of an object or the elements of an array, each read by `member`, up to `close`; `n` counts them.
  template <class Member>
  bool container(char close, std::size_t& n, Member&& member) {
    // Called with p_ on the opening bracket. Each level also costs several stack frames, so the
    // limit bounds the recursion as well. Text nested to the limit isn't refused here for good:
    // Boost's parser makes that decision under the same kJsonMaxDepth.
    if (++depth_ >= kJsonMaxDepth) return false;
    ++p_;
    skipSpace();
    // The empty container is handled apart, because in the loop a closing bracket counts only
    // after an element. That also makes "[1,]" fail: after the comma another element is required.
    if (p_ < end_ && *p_ == close) {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (!member()) return false;
      ++n;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != close) return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  bool object() {
    std::size_t n = 0;
    return container('}', n, [this] {
      // The order of calls matters to the value stack: string(true) pushes the key, then value()
      // pushes what belongs to it, and on_object_end folds n such pairs into the object.
      if (p_ == end_ || *p_ != '"' || !string(true)) return false;
      skipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipSpace();
      return value();
    }) && h_.on_object_end(n, ec_);
  }

  bool array() {
    std::size_t n = 0;
    return container(']', n, [this] { return value(); }) && h_.on_array_end(n, ec_);
  }

  // The next byte from p that ends a plain run of string text: a quote, a backslash, a control character or a byte
  // of a multi-byte character.
  static const char* plainRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    // Reads 16 bytes at a time and only while that many are left, so it doesn't read past the end.
    // The shorter rest, or the whole text without SSE2, is left to the loop below.
    for (; end - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
      // SSE2 has no unsigned "less or equal" for bytes. The larger of v and 0x1F equals 0x1F
      // exactly when v isn't above it, which gives the same answer.
      hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl));  // v <= 0x1F
      // A byte of 0x80 or above has its top bit set, which movemask reads directly.
      const int mask = _mm_movemask_epi8(hits) | _mm_movemask_epi8(v);
      // Bit i of the mask stands for byte i, so the lowest set bit is the first hit: a quote at
      // byte 5 and a backslash at byte 9 set bits 5 and 9, and the result is p + 5. The zero test
      // is needed because __builtin_ctz is undefined for 0.
      if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return end;
  }

  // Steps over one well-formed UTF-8 character of two to four bytes (the Unicode standard's table of well-formed
  // byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF).
  bool multiByteCharacter() {
    // The caller has made sure that one byte is there. Every branch compares `left` before it
    // looks at later bytes, and the short circuit of || keeps a character cut off at the end from
    // being read past it.
    const auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    const std::ptrdiff_t left = end_ - p_;
    const unsigned char c = at(0);
    const auto continuation = [&](std::ptrdiff_t i) { return (at(i) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
      if (left < 2 || !continuation(1)) return false;
      p_ += 2;
      return true;
    }
    if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !continuation(1) || !continuation(2)) return false;
      // The lead bytes E0, ED, F0 and F4 allow a narrower range for the second byte. E0 below A0
      // would be an overlong form, ED above 9F a surrogate; further down, F0 below 90 is overlong
      // and F4 above 8F lies beyond U+10FFFF.
      if (c == 0xE0 && at(1) < 0xA0) return false;
      if (c == 0xED && at(1) > 0x9F) return false;
      p_ += 3;
      return true;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return false;
      if (c == 0xF0 && at(1) < 0x90) return false;
      if (c == 0xF4 && at(1) > 0x8F) return false;
      p_ += 4;
      return true;
    }
    // Left over are a continuation byte without a lead, C0 and C1, which could only start overlong
    // forms, and F5 and above.
    return false;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u", or -1.
  int hexQuad() {
    // p_ moves only when all four digits are good. "00e9" gives 0xE9; -1 can't be mistaken for a
    // value, since four digits are never negative.
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(p_[i]);
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    p_ += 4;
    return value;
  }

  // Writes one to four bytes according to the size of the code: 0xE9 becomes C3 A9 and 0x20AC
  // becomes E2 82 AC. It doesn't check for surrogates; string() passes it none, as it combines a
  // pair before calling.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Reads a string from its opening quote and hands it over as a key or a value. Without an escape
  // the result is a view of the input itself and nothing is copied here; with the first backslash
  // it switches to scratch_ and every later run is appended there.
  bool string(bool isKey) {
    ++p_;  // the opening quote
    const char* start = p_;
    bool escaped = false;
    for (;;) {
      const char* run = plainRunEnd(p_, end_);
      if (escaped) scratch_.append(p_, static_cast<std::size_t>(run - p_));
      p_ = run;
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      // JSON doesn't allow raw control characters inside a string; a newline has to be written as
      // \n.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const char* from = p_;
        if (!multiByteCharacter()) return false;
        if (escaped) scratch_.append(from, static_cast<std::size_t>(p_ - from));
        continue;
      }
      // A backslash: from here on the string is built in scratch_.
      if (!escaped) {
        escaped = true;
        // Copies what was read in place before the backslash. Using assign also removes what an
        // earlier string left in the buffer, whose memory is kept for reuse.
        scratch_.assign(start, static_cast<std::size_t>(p_ - start));
      }
      if (++p_ == end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          const int high = hexQuad();
          if (high < 0) return false;
          if (high < 0xD800 || high > 0xDFFF) {
            appendUtf8(scratch_, static_cast<unsigned>(high));
            break;
          }
          // A surrogate pair; anything else is left to Boost's parser.
          if (high > 0xDBFF || end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          const int low = hexQuad();
          // A -1 from hexQuad is below 0xDC00, so bad digits are caught by this range test too.
          if (low < 0xDC00 || low > 0xDFFF) return false;
          appendUtf8(scratch_, 0x10000u + ((static_cast<unsigned>(high) - 0xD800u) << 10) +
                                   (static_cast<unsigned>(low) - 0xDC00u));
          break;
        }
        default: return false;
      }
    }
    const std::string_view text = escaped ? std::string_view(scratch_) : std::string_view(start, p_ - start);
    ++p_;  // the closing quote
    const boost::json::string_view view(text.data(), text.size());
    return isKey ? h_.on_key(view, text.size(), ec_) : h_.on_string(view, text.size(), ec_);
  }

  // Checks the JSON grammar by hand before converting, since std::from_chars alone would accept
  // forms that JSON forbids, such as "01" or "1.". It reads as far as the number goes; the caller
  // judges the character after it.
  bool number() {
    const char* start = p_;
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    const auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) return false;
    if (*p_ == '0') {
      ++p_;
      if (digit()) return false;  // a leading zero
    } else {
      while (digit()) ++p_;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      const char* exponent = p_;
      while (digit()) ++p_;
      // Exponents of four digits and more (far beyond a double's range, or past what Boost's parser reads as an
      // exponent) are Boost's to read.
      if (p_ - exponent > 3) return false;
    }
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    const boost::json::string_view view(text.data(), text.size());
    if (integral) {
      // Up to 18 digits always fit an int64; longer integers, and -0, are Boost's to read.
      if (text.size() - (negative ? 1 : 0) > 18 || text == "-0") return false;
      std::int64_t i = 0;
      // The result needs no check: the text is an optional minus and 1 to 18 digits, and
      // 999999999999999999 is still below the int64 maximum.
      std::from_chars(text.data(), text.data() + text.size(), i);
      return h_.on_int64(i, view, ec_);
    }
    // A long fraction is Boost's to read as well: its rounding is Boost's own.
    if (text.size() > 32) return false;
    double approximate = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), approximate);
    // "1e400" and "1e-400" both end here as out of range. from_chars doesn't say which side was
    // missed, so Boost's parser reads them again and exactJsonDouble decides between zero and an
    // error.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    return h_.on_double(approximate, view, ec_);
  }

  const char* p_;
  const char* end_;
  ExactNumberHandler& h_;
  boost::json::error_code ec_;
  std::size_t depth_ = 0;
  std::string scratch_;
};

// Parses text into value; on failure returns the reason (empty on success).
std::string parseExact(std::string_view text, boost::json::storage_ptr storage, boost::json::value& value,
                       bool fast = true) {
  // The attempt has a handler of its own, so when it fails half way, its partly filled stack goes
  // away with it and Boost's parser starts on an empty one.
  if (fast) {
    ExactNumberHandler handler{boost::json::storage_ptr()};
    // The constructor's storage serves the stack's temporary memory; reset() names the storage for
    // the values it builds. It is copied here and not moved, because the second attempt may still
    // need it.
    handler.st.reset(storage);
    if (FastJsonParser(text, handler).parse()) {
      value = handler.st.release();
      return {};
    }
  }
  boost::json::basic_parser<ExactNumberHandler> parser(jsonParseOptions(), boost::json::storage_ptr());
  parser.handler().st.reset(std::move(storage));
  boost::json::error_code ec;
  // The false says that no more text follows, so a document cut short is an error and not a
  // request for the next piece. The parser stops after one complete value, and text beyond it is
  // turned into an error on the next line.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    if (!parser.handler().overflowingNumber.empty()) return parser.handler().overflowingNumber;
    return ec.message();
  }
  value = parser.handler().st.release();
  return {};
}

}  // namespace

boost::json::parse_options jsonParseOptions() {
  boost::json::parse_options options;
  options.max_depth = kJsonMaxDepth;
  return options;
}

// Reads the number again from its text and falls back on `approximate` only to interpret a
// failure. An empty result means too large for a double, with the reason in `failure` if the
// caller gave one.
std::optional<double> exactJsonDouble(std::string_view number, double approximate, std::string* failure) {
  double exact = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), exact);
  if (error == std::errc::result_out_of_range) {
    // Out of range either way; Boost's reading tells which: zero below the smallest double, infinity above.
    if (!std::isfinite(approximate)) {
      // The text is cut to 64 characters, so a number of thousands of digits doesn't fill the
      // message.
      if (failure != nullptr) {
        *failure = "the number " + std::string(number.substr(0, 64)) + " is too large for a double";
      }
      return std::nullopt;
    }
    // Too small for a double: "1e-400" becomes 0.0, and "-1e-400" keeps its sign as -0.0.
    exact = number.starts_with('-') ? -0.0 : 0.0;
  } else if (error != std::errc() || end != number.data() + number.size()) {
    exact = approximate;  // not expected for text the parser accepted as a number
  }
  return exact;
}

JsonError jsonSyntaxError(std::string_view failure) {
  return JsonError(JsonError::Kind::syntax, {}, "The given data was not valid JSON: " + std::string(failure) + ".");
}

boost::json::value parseJson(std::string_view text, boost::json::storage_ptr storage) {
  // The parsed tree lives in the given storage; the value it is moved into must have that storage too, or the move
  // turns into a copy of the whole tree onto the heap.
  boost::json::value value(storage);
  // An empty string means success, so parseExact must give a non-empty reason for every failure;
  // an empty one would pass an unfilled value to the caller as a result.
  std::string failure = parseExact(text, std::move(storage), value);
  if (!failure.empty()) throw jsonSyntaxError(failure);
  return value;
}

boost::json::value parseJson(std::string_view text, boost::system::error_code& error) {
  boost::json::value value;
  error = {};
  if (!parseExact(text, {}, value).empty()) {
    // Each failure gives this one code, and the detailed reason is dropped. The null returned with
    // it is also what the valid text "null" gives, so the caller has to look at `error`, not at
    // the value.
    error = boost::json::make_error_code(boost::json::error::syntax);
    return nullptr;
  }
  return value;
}

// An empty optional means that the text didn't parse. The text "null" does parse, and gives an
// optional that holds a null value.
std::optional<boost::json::value> tryParseJson(std::string_view text) {
  boost::json::value value;
  if (!parseExact(text, {}, value).empty()) return std::nullopt;
  return value;
}

std::optional<boost::json::value> tryParseJsonWithBoostAlone(std::string_view text) {
  boost::json::value value;
  // The false skips FastJsonParser. For any text the result has to equal that of tryParseJson,
  // which makes the pair usable for comparing the two parsers.
  if (!parseExact(text, {}, value, false).empty()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

std::string shortestDoubleText(double value) {
  // Neither word is valid JSON. Writer therefore tests for a finite value before writing and uses
  // these texts only in its error message.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits; exponent form above 2^53 and below 1e-4, plain decimals in between.
  char buffer[64];
  const double magnitude = std::fabs(value);
  // 0.5 gives "0.5", 1e16 gives "1e+16" and 0.00001 gives "1e-05". Zero is excluded from the lower
  // test and stays plain. A whole double is written without a point, 3.0 as "3", so it comes back
  // from the parser as an integer kind.
  const bool exponent = magnitude > 9007199254740992.0 || (magnitude != 0 && magnitude < 1e-4);
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              exponent ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

void appendJsonStringLiteral(std::string& out, std::string_view text, bool escapeSlashes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t runStart = 0;
  // Stretches that need no escape are appended in one go: runStart marks where the pending stretch
  // begins, and flush writes it up to the given position. For a, newline, b it writes "a", then
  // the escape, then "b" after the loop.
  auto flush = [&](std::size_t end) { out.append(text.data() + runStart, end - runStart); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char unicodeEscape[7];
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '/':
        if (escapeSlashes) escape = "\\/";
        break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default:
        if (c < 0x20) {
          unicodeEscape[0] = '\\';
          unicodeEscape[1] = 'u';
          unicodeEscape[2] = '0';
          unicodeEscape[3] = '0';
          unicodeEscape[4] = kHex[c >> 4];
          unicodeEscape[5] = kHex[c & 0xF];
          unicodeEscape[6] = '\0';
          escape = unicodeEscape;
        }
        break;
    }
    if (escape != nullptr) {
      flush(i);
      out += escape;
      // The next stretch begins after the escaped byte, so that it isn't written a second time in
      // its raw form.
      runStart = i + 1;
    }
  }
  flush(text.size());
  out += '"';
}

namespace {

// Holds references to the output and the options, so it must not outlive either. `depth` counts
// the containers around a value and affects nothing but the indentation.
class Writer {
 public:
  Writer(std::string& out, const JsonWriteOptions& options) : out_(out), options_(options) {}

  void write(const boost::json::value& v, int depth) {
    switch (v.kind()) {
      case boost::json::kind::null: out_ += "null"; break;
      case boost::json::kind::bool_: out_ += v.get_bool() ? "true" : "false"; break;
      case boost::json::kind::int64: appendInteger(v.get_int64()); break;
      case boost::json::kind::uint64: appendInteger(v.get_uint64()); break;
      case boost::json::kind::double_: {
        double d = v.get_double();
        // JSON has no spelling for NaN or infinity, so the write fails as a whole. out_ then holds
        // half a document; writeJson throws it away, because the string is local to it.
        if (!std::isfinite(d)) {
          throw JsonError(JsonError::Kind::invalidValue, {},
                          "Unable to encode " + shortestDoubleText(d) + " directly in JSON.");
        }
        out_ += shortestDoubleText(d);
        break;
      }
      case boost::json::kind::string: {
        const auto& s = v.get_string();
        appendJsonStringLiteral(out_, std::string_view(s.data(), s.size()), !options_.withoutEscapingSlashes);
        break;
      }
      case boost::json::kind::array: writeArray(v.get_array(), depth); break;
      case boost::json::kind::object: writeObject(v.get_object(), depth); break;
    }
  }

 private:
  template <class I>
  void appendInteger(I i) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, i);
    out_.append(buffer, result.ptr);
  }

  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void writeArray(const boost::json::array& a, int depth) {
    // An empty array stays "[]" in pretty form too, with no line break inside; writeObject does
    // the same with "{}".
    if (a.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& e : a) {
      if (!first) out_ += ',';
      first = false;
      // Elements stand one level deeper than their brackets, and the closing one returns to
      // `depth`: [1,2] at depth 0 puts 1 and 2 on lines indented by two spaces and the bracket in
      // the first column.
      if (options_.prettyPrinted) newline(depth + 1);
      write(e, depth + 1);
    }
    if (options_.prettyPrinted) newline(depth);
    out_ += ']';
  }

  // `first` belongs to the caller and is changed through the reference, so the comma is right
  // whether the members come sorted or in the object's own order.
  void writeMember(std::string_view key, const boost::json::value& value, int depth, bool& first) {
    if (!first) out_ += ',';
    first = false;
    if (options_.prettyPrinted) newline(depth + 1);
    appendJsonStringLiteral(out_, key, !options_.withoutEscapingSlashes);
    out_ += options_.prettyPrinted ? " : " : ":";
    write(value, depth + 1);
  }

  void writeObject(const boost::json::object& o, int depth) {
    if (o.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    if (options_.sortedKeys) {
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(o.size());
      for (const auto& kv : o) members.push_back(&kv);
      // Sorts pointers, so the members themselves aren't copied or moved. Keys compare byte by
      // byte, without regard to language or numbers: "Z" comes before "a", and "item10" before
      // "item2".
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->key().data(), a->key().size()) < std::string_view(b->key().data(), b->key().size());
      });
      for (const auto* kv : members) {
        writeMember(std::string_view(kv->key().data(), kv->key().size()), kv->value(), depth, first);
      }
    } else {
      for (const auto& kv : o) writeMember(std::string_view(kv.key().data(), kv.key().size()), kv.value(), depth, first);
    }
    if (options_.prettyPrinted) newline(depth);
    out_ += '}';
  }

  std::string& out_;
  const JsonWriteOptions& options_;
};

}  // namespace

std::string writeJson(const boost::json::value& value, const JsonWriteOptions& options) {
  std::string out;
  Writer(out, options).write(value, 0);
  return out;
}

}  // namespace platform

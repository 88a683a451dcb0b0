/*
 * Turns the payload of an OSC 7501 sequence into a status report or the reply to a query. handle()
 * is the entry: parse() splits and checks the fields and yields a record of small integer codes,
 * which report() maps to enums and optionals for the status board. Some faults reject the whole
 * payload with a logged reason, while fields with unknown keys or disallowed characters are merely
 * skipped. No state is kept between payloads.
 */
#include "App/TerminalCore/ProgramStatusSequence.h"

#include <array>

#include "Platform/Logging.h"
#include "Platform/Text.h"

namespace orvek::ProgramStatusSequence {
namespace {

const platform::Logger& logger() {
  static const platform::Logger log("terminal");
  return log;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Characters a value may hold at all.
bool isValueCharacter(char c) {
  return isAsciiAlnum(c) || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

// Characters of an id segment and of an app name.
bool isNameCharacter(char c) { return isAsciiAlnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; }

// True for empty text, so callers that need at least one character must check that themselves.
bool allOf(std::string_view text, bool (*predicate)(char)) {
  for (const char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}

// Checks each segment between slashes. The empty-segment test rejects "", "/a", "a/" and "a//b",
// so an id field with no value is an error, unlike a missing id field.
bool isValidID(std::string_view id) {
  if (id.size() > kMaxIDBytes) return false;
  std::size_t segments = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = id.find('/', start);
    const std::string_view segment =
        id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment.size() > kMaxIDSegmentBytes || !allOf(segment, isNameCharacter)) return false;
    if (++segments > kMaxIDSegments) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The -1 also covers "=", so padding anywhere but at the end makes decodeBase64() fail.
int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard-alphabet base64. A value that ends with "=" is padded and must be a multiple of 4 long; any other value
// is unpadded, where a length of 4n + 1 cannot occur.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (!text.empty() && text.back() == '=') {
    if (text.size() % 4 != 0) return std::nullopt;
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '=') text.remove_suffix(1);
  }
  // One leftover digit holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (const char c : text) {
    const int digit = base64Digit(c);
    if (digit < 0) return std::nullopt;
    // Older bits are never cleared; bitCount tells how many low bits are still unread. For "TQ",
    // 19 and 16 give 1232 in 12 bits, and shifting by 4 yields 77, "M"; the last 4 bits are
    // dropped.
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
  return out;
}

// Well-formed UTF-8 that cannot carry a control sequence: no C0 control, no DEL and no C1 control.
bool isEscapeSafeUtf8(std::string_view text) {
  if (!platform::isValidUtf8(text)) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    // Tests whole scalars, not bytes: U+009B is a control encoded as C2 9B, while the byte 80 also
    // occurs inside the ordinary letter U+00C0 (C3 80).
    const auto decoded = platform::decodeUtf8(text, at);
    if (decoded.scalar < 0x20 || (decoded.scalar >= 0x7F && decoded.scalar <= 0x9F)) return false;
    at += decoded.length;
  }
  return true;
}

struct DecodedText {
  std::string text;
  const char* error = nullptr;
};

// On failure `name` comes back as the error; a null error means success, even when the decoded
// text is empty.
DecodedText decodeText(std::string_view encoded, std::size_t maxDecoded, const char* name) {
  auto decoded = decodeBase64(encoded);
  if (!decoded) return {{}, name};
  if (decoded->size() > maxDecoded || !isEscapeSafeUtf8(*decoded)) return {{}, name};
  return {std::move(*decoded), nullptr};
}

// The index in kWords is the code that parse() and report() test, from idle 0 to clear 5, so
// reordering the words changes their meaning.
int stateCode(std::string_view word) {
  static constexpr std::array<std::string_view, 6> kWords{"idle", "working", "done", "blocked", "error", "clear"};
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<int>(i);
  }
  return -1;
}

// 0 stands for an unknown word; report() then leaves the kind unset and the report still counts.
int kindCode(std::string_view word) {
  if (word == "permission") return 1;
  if (word == "question") return 2;
  if (word == "auth") return 3;
  return 0;
}

// Checking the limit after each digit stops long input before the int can overflow and keeps the
// result within int8. "007" gives 7, "100" gives 100, and "101" gives -1.
std::int8_t progressValue(std::string_view digits) {
  if (digits.empty()) return -1;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > 100) return -1;
  }
  return static_cast<std::int8_t>(value);
}

Parsed invalid(const char* reason) { return Parsed{Outcome::invalid, {}, reason}; }

}  // namespace

Parsed parse(std::string_view payload) {
  if (payload.size() >= kMaxPayloadBytes) return Parsed{Outcome::tooLong, {}, {}};
  if (payload == "?") return Parsed{Outcome::query, {}, {}};

  // Views into the payload, copied or decoded only after the loop. A repeated key overwrites the
  // earlier one, so "state=done:state=error" means error.
  std::optional<std::string_view> state, kind, progress, id, app, title, message;
  std::size_t start = 0;
  // At start == size one last empty field is read, which is skipped for having no "="; the next
  // start is size + 1 and ends the loop.
  while (start <= payload.size()) {
    const std::size_t colon = payload.find(':', start);
    const std::size_t end = colon == std::string_view::npos ? payload.size() : colon;
    const std::string_view field = payload.substr(start, end - start);
    start = end + 1;

    // Splits at the first "=", so base64 padding stays in the value: "title=TQ==" gives "TQ==".
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimBlanks(field.substr(0, equals));
    const std::string_view value = trimBlanks(field.substr(equals + 1));
    if (key.size() > kMaxKeyBytes) return invalid("keyTooLong");
    // Runs before the key is looked at, so an id containing a space inside is ignored instead of
    // failing as "badID".
    if (!allOf(value, isValueCharacter)) continue;

    if (key == "state") {
      state = value;
    } else if (key == "kind") {
      kind = value;
    } else if (key == "progress") {
      progress = value;
    } else if (key == "id") {
      if (!isValidID(value)) return invalid("badID");
      id = value;
    } else if (key == "app") {
      if (value.size() > kMaxAppBytes) return invalid("appTooLong");
      app = value;
    } else if (key == "title") {
      if (value.size() > kMaxTitleEncodedBytes) return invalid("titleTooLong");
      title = value;
    } else if (key == "msg") {
      if (value.size() > kMaxMessageEncodedBytes) return invalid("messageTooLong");
      message = value;
    }
  }

  WireRecord record;
  if (title) {
    auto decoded = decodeText(*title, kMaxTitleDecodedBytes, "badTitle");
    if (decoded.error) return invalid(decoded.error);
    record.title = std::move(decoded.text);
  }
  if (message) {
    auto decoded = decodeText(*message, kMaxMessageDecodedBytes, "badMessage");
    if (decoded.error) return invalid(decoded.error);
    record.message = std::move(decoded.text);
  }
  if (!state) return invalid("missingState");
  record.state = stateCode(*state);
  if (record.state < 0) return invalid("badState");
  // Kind is kept for blocked (3) alone, and progress for working (1) or blocked; elsewhere they
  // are ignored without an error.
  if (record.state == 3 && kind) record.kind = kindCode(*kind);
  if ((record.state == 1 || record.state == 3) && progress) record.progress = progressValue(*progress);
  if (id) record.id = std::string(*id);
  // An app with "/", "," or "=" passes the value check but not this one; it is left out and the
  // report stands.
  if (app && allOf(*app, isNameCharacter)) record.app = std::string(*app);
  return Parsed{Outcome::report, std::move(record), {}};
}

// A clear leaves the state empty, which ProgramStatusBoard::apply() takes as withdrawing the id
// and everything below it.
ProgramStatusReport report(const WireRecord& record) {
  ProgramStatusReport out;
  switch (record.state) {
    case 1: out.state = ProgramStatusState::working; break;
    case 2: out.state = ProgramStatusState::done; break;
    case 3: out.state = ProgramStatusState::blocked; break;
    case 4: out.state = ProgramStatusState::error; break;
    case 5: break;  // clear
    default: out.state = ProgramStatusState::idle; break;
  }
  switch (record.kind) {
    case 1: out.kind = ProgramStatusKind::permission; break;
    case 2: out.kind = ProgramStatusKind::question; break;
    case 3: out.kind = ProgramStatusKind::auth; break;
    default: break;
  }
  if (record.progress >= 0) out.progress = record.progress;
  out.id = platform::repairedUtf8(record.id);
  // Makes an empty value the same as an absent one, so "title=" yields no title.
  const auto text = [](const std::string& bytes) -> std::optional<std::string> {
    if (bytes.empty()) return std::nullopt;
    return platform::repairedUtf8(bytes);
  };
  out.app = text(record.app);
  out.title = text(record.title);
  out.message = text(record.message);
  return out;
}

// The reply ends as the query did, with BEL or with ESC and a backslash.
std::string queryAnswer(bool belTerminated) {
  return belTerminated ? std::string("\x1b]7501;?\x07") : std::string("\x1b]7501;?\x1b\\");
}

Handled handle(std::string_view payload, bool belTerminated) {
  Parsed parsed = parse(payload);
  switch (parsed.outcome) {
    case Outcome::query:
      return Handled{std::nullopt, queryAnswer(belTerminated)};
    case Outcome::report:
      return Handled{report(parsed.record), {}};
    case Outcome::tooLong:
      // Logs the length, not the payload, which comes from the program in the terminal.
      logger().warning("OSC 7501 sequence too long len=" + std::to_string(payload.size()));
      return {};
    case Outcome::invalid:
      logger().warning("invalid OSC 7501 report err=" + parsed.reason);
      return {};
  }
  return {};
}

}  // namespace orvek::ProgramStatusSequence

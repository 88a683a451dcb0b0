#pragma once

// The program-status escape sequence: operating system command 7501, which programs in a terminal write to report
// what they are doing.
//
//   ESC ] 7501 ; <payload> BEL        (or ST = ESC \ in place of BEL)
//
// A payload of exactly "?" is a support query, answered with ESC ] 7501 ; ? and the query's terminator. Any other
// payload is a report: fields "key=value" separated by ":", blanks around keys and values ignored. Keys: state
// (idle, working, done, blocked, error, clear; required), kind (permission, question, auth; only with blocked),
// progress (0-100; only with working or blocked), id (a path of 1-8 segments of 1-32 letters, digits, "+-._";
// 128 bytes at most), app (32 bytes at most), title and msg (base64 of UTF-8 text without control characters;
// 192 and 2048 bytes once decoded). A report that breaks a rule is dropped as a whole.
//
// The emulator bridge hands the payload of every OSC 7501 to `handle` and gets back the answer to write back (for a
// query) and the report to deliver (for a valid report).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "App/TerminalCore/ProgramStatus.h"

namespace orvek::ProgramStatusSequence {

inline constexpr int kCommand = 7501;
// Payloads of this length or longer are dropped unread.
inline constexpr std::size_t kMaxPayloadBytes = 4088;
inline constexpr std::size_t kMaxKeyBytes = 16;
inline constexpr std::size_t kMaxIDBytes = 128;
inline constexpr std::size_t kMaxIDSegments = 8;
inline constexpr std::size_t kMaxIDSegmentBytes = 32;
inline constexpr std::size_t kMaxAppBytes = 32;
inline constexpr std::size_t kMaxTitleEncodedBytes = 256;
inline constexpr std::size_t kMaxTitleDecodedBytes = 192;
inline constexpr std::size_t kMaxMessageEncodedBytes = 2732;
inline constexpr std::size_t kMaxMessageDecodedBytes = 2048;

// One valid report in the emulator core's numeric form: state 0 idle, 1 working, 2 done, 3 blocked, 4 error,
// 5 clear; kind 0 none, 1 permission, 2 question, 3 auth; progress -1 for none; empty strings for absent texts.
struct WireRecord {
  int state = 0;
  int kind = 0;
  std::int8_t progress = -1;
  std::string id;
  std::string app;
  std::string title;
  std::string message;

  friend bool operator==(const WireRecord&, const WireRecord&) = default;
};

enum class Outcome { report, query, tooLong, invalid };

struct Parsed {
  Outcome outcome = Outcome::invalid;
  WireRecord record;   // for Outcome::report
  std::string reason;  // for Outcome::invalid: why the report was dropped
};

// Reads one payload (the bytes between "7501;" and the terminator). Logs nothing.
Parsed parse(std::string_view payload);

// The report a wire record stands for. Any state number outside 0-5 counts as idle, 5 as clear; kind 1-3 map to
// their kinds, anything else to none; a negative progress is none; texts are repaired UTF-8, and an empty app,
// title or message is none.
ProgramStatusReport report(const WireRecord& record);

// The answer to a support query: ESC ] 7501 ; ? followed by BEL or by ST, as the query ended.
std::string queryAnswer(bool belTerminated);

struct Handled {
  std::optional<ProgramStatusReport> report;
  std::string answer;  // bytes to write back to the program; empty for everything but a query
};

// parse(), then: a query gets its answer, a valid report comes back as a report, and an over-long or invalid one is
// logged ("OSC 7501 sequence too long len=N", "invalid OSC 7501 report err=reason") and has no other effect.
Handled handle(std::string_view payload, bool belTerminated);

}  // namespace orvek::ProgramStatusSequence

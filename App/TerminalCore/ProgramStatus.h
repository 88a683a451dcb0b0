#pragma once

// The status that programs in a terminal session report (working, needs you, done, failed): the state and kind
// values, one report as the emulator hands it over, the stored record, the per-session board that keeps the
// current records, and the events a chunk of output yields in stream order.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

enum class ProgramStatusState { idle, working, done, blocked, error };

inline constexpr std::array<ProgramStatusState, 5> kAllProgramStatusStates{
    ProgramStatusState::idle, ProgramStatusState::working, ProgramStatusState::done, ProgramStatusState::blocked,
    ProgramStatusState::error};

std::string_view rawValue(ProgramStatusState state);
std::optional<ProgramStatusState> programStatusStateFromRaw(std::string_view raw);
// idle 0, done 1, working 2, error 3, blocked 4.
int urgency(ProgramStatusState state);
// True for done, blocked and error.
bool needsAttention(ProgramStatusState state);

enum class ProgramStatusKind { permission, question, auth };

std::string_view rawValue(ProgramStatusKind kind);
std::optional<ProgramStatusKind> programStatusKindFromRaw(std::string_view raw);

// One accepted report. A missing state means "clear": withdraw the status of `id` and of every id below it.
struct ProgramStatusReport {
  std::optional<ProgramStatusState> state;
  std::optional<ProgramStatusKind> kind;
  std::optional<int> progress;
  std::string id;
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::optional<std::string> message;

  static ProgramStatusReport clear(std::string id);
  friend bool operator==(const ProgramStatusReport&, const ProgramStatusReport&) = default;
};

struct ProgramStatusRecord {
  std::string id;
  ProgramStatusState state = ProgramStatusState::idle;
  std::optional<ProgramStatusKind> kind;
  std::optional<int> progress;
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::uint64_t updated = 0;  // the board's counter at the record's last update

  friend bool operator==(const ProgramStatusRecord&, const ProgramStatusRecord&) = default;
};

// The records of one session, keyed by id. Ids are paths: "a/b" is a child of "a", and the empty id is the root
// above every id without "/". A record without an app shows the app of its nearest ancestor that has one.
class ProgramStatusBoard {
 public:
  static constexpr std::size_t kMaxRecords = 256;
  static constexpr std::size_t kMaxAppLength = 32;
  static constexpr std::size_t kMaxTitleLength = 80;
  static constexpr std::size_t kMaxMessageLength = 200;

  // Stores the report (or withdraws the id's subtree for a clear). Returns the record worth a notification: one
  // whose state needs attention and differs from the id's previous state, with its app resolved.
  std::optional<ProgramStatusRecord> apply(const ProgramStatusReport& report);
  // Removes the id and every id below it; the empty id removes everything.
  void remove(std::string_view id);
  // A new shell prompt began: keeps only done and error records.
  void dropUnfinished();
  // The session is looked at: removes done and error records.
  void clearFinished();
  // The most urgent record (newer wins between equals), its app resolved; none when empty.
  std::optional<ProgramStatusRecord> current() const;

  const std::map<std::string, ProgramStatusRecord, std::less<>>& records() const { return records_; }
  std::uint64_t counter() const { return counter_; }

  friend bool operator==(const ProgramStatusBoard&, const ProgramStatusBoard&) = default;

 private:
  ProgramStatusRecord resolved(ProgramStatusRecord record) const;

  std::map<std::string, ProgramStatusRecord, std::less<>> records_;
  std::uint64_t counter_ = 0;
};

// What the emulator saw in one chunk of output, in stream order: an accepted report, or the start of a shell
// prompt.
struct TerminalStatusEvent {
  enum class Kind { report, promptStart };
  Kind kind = Kind::promptStart;
  ProgramStatusReport report;  // meaningful for Kind::report

  static TerminalStatusEvent makeReport(ProgramStatusReport report) {
    return TerminalStatusEvent{Kind::report, std::move(report)};
  }
  static TerminalStatusEvent makePromptStart() { return TerminalStatusEvent{}; }
  friend bool operator==(const TerminalStatusEvent&, const TerminalStatusEvent&) = default;
};

}  // namespace orvek

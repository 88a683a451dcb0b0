#pragma once

// Voice mode's in-memory diagnostics: the rolling debug log and the recorder of the running session's transcript.
//
//   VoiceDebugLog log;                                   // one per app, handed to every voice component
//   log.log("openai", "recv session.updated", VoiceDebugLog::Level::info);
//   VoiceSessionRecorder recorder(log);
//   recorder.start("openai");
//   recorder.assistantDelta("Hello");  recorder.flushAssistant();
//   recorder.end();                                      // the transcript lands in log.sessions
//
// Both live on the main thread. Nothing here is written to disk or to the system log: the debug window's copy and
// share actions are the only way out. The log keeps the newest 500 lines and the newest 20 finished sessions.
// Writers off the main thread post each line to the main queue (see AudioIO).

#include <QtCore/QUuid>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"
#include "Platform/Observation.h"

namespace orvek {

// The calendar time; tests pass a fixed one.
using VoiceClock = std::function<platform::Instant()>;
VoiceClock systemVoiceClock();

// "2025-01-31T09:05:07.042Z": UTC with milliseconds.
std::string voiceIsoTime(platform::Instant t);

class VoiceSessionRecorder;

struct VoiceSession {
  enum class Kind { user, assistant, toolCall, toolResult, system };
  struct Entry {
    platform::Instant time;
    Kind kind = Kind::system;
    std::string text;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  QUuid id;
  platform::Instant startedAt;
  std::optional<platform::Instant> endedAt;
  std::string providerKind;
  std::vector<Entry> entries;

  // "USER", "ASSISTANT", "TOOL_CALL", "TOOL_RESULT", "SYSTEM".
  static const char* kindText(Kind kind);
  // Whole seconds from the start to the end (or to `now` while open), truncated toward zero.
  long long durationSeconds(platform::Instant now) const;
  // "2025-01-31 10:05:07  ·  12s  ·  openai", the start in the local time zone.
  std::string summary(platform::Instant now) const;
  // The plain-text transcript: a five-line header (four while open), an empty line, one line per entry.
  std::string exportText(platform::Instant now) const;

  friend bool operator==(const VoiceSession&, const VoiceSession&) = default;
};

class VoiceDebugLog {
 public:
  enum class Level { info, warn, error };
  struct Entry {
    QUuid id;
    platform::Instant time;
    std::string provider;
    Level level = Level::info;
    std::string text;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr std::size_t cap = 500;
  static constexpr std::size_t sessionCap = 20;

  explicit VoiceDebugLog(VoiceClock clock = systemVoiceClock());

  // Writable from the main thread (the debug window's clear actions empty them).
  platform::Observed<std::vector<Entry>> entries;
  platform::Observed<std::vector<VoiceSession>> sessions;

  static const char* levelText(Level level);

  // Appends a line stamped now and keeps the newest `cap`.
  void log(std::string_view provider, std::string_view message, Level level = Level::info);
  // Appends a finished session and keeps the newest `sessionCap`. Only the recorder calls it.
  void addSession(VoiceSession session);
  // One line per entry, oldest first: "<ISO time> [<provider>] [<level>] <message>", no final line feed.
  std::string exportText() const;

  platform::Instant now() const { return clock_(); }

 private:
  VoiceClock clock_;
};

// Turns the one running realtime session into a transcript. Every call but start() is ignored between sessions.
class VoiceSessionRecorder {
 public:
  static constexpr std::size_t toolResultLimit = 2000;

  explicit VoiceSessionRecorder(VoiceDebugLog& log);

  const std::optional<VoiceSession>& current() const { return current_; }
  const std::string& assistantBuffer() const { return assistantBuffer_; }

  // Ends an open session first (as end()), then opens a new one.
  void start(std::string providerKind);
  void system(std::string_view text);
  void assistantDelta(std::string_view delta);
  void flushAssistant();
  void user(std::string_view transcript);
  void toolCall(std::string_view name, std::string_view arguments);
  void toolResult(std::string_view name, std::string_view result);
  void end();

 private:
  void commitAssistant();
  void append(VoiceSession::Kind kind, std::string text);

  VoiceDebugLog& log_;
  std::optional<VoiceSession> current_;
  std::string assistantBuffer_;
};

}  // namespace orvek

#pragma once

// Structured logging to the system log.
//
// A `Logger` writes under a subsystem (the app bundle identifier by default) and a category ("perf", "timing",
// "BlockingIPC", ...). Lines go out through Qt logging categories named "<subsystem>.<category>", so they reach
// stderr or the journal and can be filtered with QT_LOGGING_RULES (for example "dev.orvek.app.perf.info=false").
//
// Every line passes through `redactSecrets` first: a bearer credential or an app token never reaches a log. Qt's own
// messages (qWarning() and the warnings of Qt's modules) are redacted too once `installLogMessageHandler()` ran; the
// app and the test programs call it first thing in main().
//
//   static const platform::Logger log("perf");
//   log.info(platform::formatInterval("fetchMessages.initial", 12));   // "fetchMessages.initial 12ms"
//
// Tests capture lines with a `LogCapture`: while one exists, lines are recorded (after redaction) instead of
// printed.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug, Info, Notice, Warning, Error, Fault };

std::string_view logLevelName(LogLevel level);

struct LogLine {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::Info;
  std::string message;
};

namespace detail {
struct LogCategoryHandle;
}

class Logger {
 public:
  // A logger of the app bundle identifier's subsystem.
  explicit Logger(std::string_view category);
  Logger(std::string_view subsystem, std::string_view category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  void log(LogLevel level, std::string_view message) const;
  void debug(std::string_view message) const { log(LogLevel::Debug, message); }
  void info(std::string_view message) const { log(LogLevel::Info, message); }
  void notice(std::string_view message) const { log(LogLevel::Notice, message); }
  void warning(std::string_view message) const { log(LogLevel::Warning, message); }
  void error(std::string_view message) const { log(LogLevel::Error, message); }
  void fault(std::string_view message) const { log(LogLevel::Fault, message); }

 private:
  std::string subsystem_;
  std::string category_;
  const detail::LogCategoryHandle* handle_;
};

// The line of a timed interval: "<name> <ms>ms", and with a detail text "<name> <ms>ms <detail>".
std::string formatInterval(std::string_view name, std::int64_t milliseconds);
std::string formatInterval(std::string_view name, std::int64_t milliseconds, std::string_view detail);

// Replaces credentials in a text with "<redacted>": the credential after "Bearer" or "Basic" (any letter case,
// followed by blanks, tabs or an encoded blank "%20"), the rest of the line after "Cookie:" (also "Set-Cookie:"), the
// value of a "token" query parameter ("?token=" or "&token="), and every app token (a run that begins with the
// app-token prefix in any letter case).
std::string redactSecrets(std::string_view text);

// Installs (once per process; later calls do nothing) a Qt message handler that passes every message, Qt's own
// included, through `redactSecrets` before handing it to the handler that was installed before.
void installLogMessageHandler();

// The lines a capture has collected, safe to read and append from any thread.
class CapturedLines {
 public:
  CapturedLines() = default;
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  std::vector<LogLine> lines() const;
  // Messages of one category (all categories when empty), in logging order.
  std::vector<std::string> messages(std::string_view category = {}) const;
  void clear();

  void append(const LogLine& line);

 protected:
  ~CapturedLines() = default;

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// Tests: records every line that reaches the output through the message handler (level, Qt category name in
// `category`, redacted message; `subsystem` stays empty) instead of writing it out, while it exists.
class LogOutputCapture : public CapturedLines {
 public:
  LogOutputCapture();
  ~LogOutputCapture();
};

// Records every line logged while it exists (from any thread). Captures nest; each live capture sees every line.
class LogCapture : public CapturedLines {
 public:
  LogCapture();
  ~LogCapture();
};

}  // namespace platform

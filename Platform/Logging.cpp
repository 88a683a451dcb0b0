/*
 * Turns log calls into Qt messages with credentials removed, and can divert them into memory. A
 * line goes through Logger::log and redactSecrets, then to the live LogCaptures or, when there are
 * none, to a Qt category. Once redactingMessageHandler is installed it receives what Qt emits,
 * redacts it and passes it to the live LogOutputCaptures or the earlier handler. Each of the two
 * stages has its own never-destroyed registry and mutex. A capture's mutex is taken while a
 * registry's is held, so code holding a capture's lock must not log.
 */
#include "Platform/Logging.h"

#include "Platform/BundleInfo.h"
#include "Platform/Text.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMessageLogger>
#include <QtCore/qlogging.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

namespace platform {

namespace detail {
struct LogCategoryHandle {
  std::string name;  // must outlive the category, which keeps a pointer to it
  std::unique_ptr<QLoggingCategory> category;
};
}  // namespace detail

namespace {

// The map holds pointers, so a handle keeps its address as entries are added. Entries are never
// erased, which lets each Logger keep a raw pointer.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<detail::LogCategoryHandle>> categories;
  std::vector<LogCapture*> captures;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: loggers may log during static destruction
  return *r;
}

// Finds or creates the handle for the joined name. Loggers whose joined names are equal share one:
// "a.b" with "c" and "a" with "b.c" both give "a.b.c".
const detail::LogCategoryHandle* categoryHandle(const std::string& subsystem, const std::string& category) {
  std::string name = subsystem + "." + category;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.categories[name];
  if (!slot) {
    slot = std::make_unique<detail::LogCategoryHandle>();
    // The name must be in its final place before the category takes c_str(); a later move or
    // change of the string could leave that pointer dangling.
    slot->name = name;
    slot->category = std::make_unique<QLoggingCategory>(slot->name.c_str(), QtDebugMsg);
  }
  return slot.get();
}

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// may hold for non-ASCII bytes.
bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

// Starts with '<', which is no token character and ends a query value. Text redacted by
// Logger::log therefore passes the handler's second pass without a doubled marker:
// "token=<redacted>" stays as it is.
constexpr std::string_view kRedacted = "<redacted>";

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Notice: return "notice";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    case LogLevel::Fault: return "fault";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

Logger::Logger(std::string_view category) : Logger(kBundleIdentifier, category) {}

// The handle is built from the two member strings, so they must stay declared before handle_ in
// the class.
Logger::Logger(std::string_view subsystem, std::string_view category)
    : subsystem_(subsystem), category_(category), handle_(categoryHandle(subsystem_, category_)) {}

void Logger::log(LogLevel level, std::string_view message) const {
  // Runs before the level check, so a line of a disabled level pays for redaction too.
  std::string text = redactSecrets(message);
  auto& r = registry();
  {
    // Held while appending, so a capture's destructor on another thread waits until the line is
    // stored. It is released before Qt is called.
    std::lock_guard lock(r.mutex);
    if (!r.captures.empty()) {
      LogLine line{subsystem_, category_, level, text};
      for (auto* capture : r.captures) capture->append(line);
      return;
    }
  }
  const QLoggingCategory& cat = *handle_->category;
  QMessageLogger logger(nullptr, 0, nullptr, cat.categoryName());
  switch (level) {
    case LogLevel::Debug:
      // The text goes in as an argument, not as the format, so a '%' in a message is printed as it
      // stands.
      if (cat.isDebugEnabled()) logger.debug(cat, "%s", text.c_str());
      break;
    case LogLevel::Info:
    case LogLevel::Notice:
      if (cat.isInfoEnabled()) logger.info(cat, "%s", text.c_str());
      break;
    case LogLevel::Warning:
      if (cat.isWarningEnabled()) logger.warning(cat, "%s", text.c_str());
      break;
    case LogLevel::Error:
    // Fault goes out as critical, since a fatal Qt message would end the program.
    case LogLevel::Fault:
      if (cat.isCriticalEnabled()) logger.critical(cat, "%s", text.c_str());
      break;
  }
}

std::string formatInterval(std::string_view name, std::int64_t milliseconds) {
  std::string out(name);
  out += ' ';
  out += std::to_string(milliseconds);
  out += "ms";
  return out;
}

std::string formatInterval(std::string_view name, std::int64_t milliseconds, std::string_view detail) {
  std::string out = formatInterval(name, milliseconds);
  out += ' ';
  out += detail;
  return out;
}

namespace {

// `at` must not exceed text.size(), or the unsigned subtraction wraps. The largest offset used, i
// + 1 with i inside the text, just meets this.
bool startsWithCaseInsensitive(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && equalsAsciiCaseInsensitive(text.substr(at, prefix.size()), prefix);
}

// Only an ASCII letter or digit before `at` normally prevents a word start, so the "Cookie:"
// inside "Set-Cookie:" is found after its '-'.
bool isWordStart(std::string_view text, std::size_t at) {
  return at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
}

// The end of the blanks after an authorization scheme: spaces, tabs and their URL encodings.
std::size_t skipSchemeSeparator(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\t') {
      ++at;
    } else if (startsWithCaseInsensitive(text, at, "%20") || startsWithCaseInsensitive(text, at, "%09")) {
      at += 3;
    } else {
      break;
    }
  }
  return at;
}

std::size_t endOfTokenRun(std::string_view text, std::size_t at) {
  while (at < text.size() && isTokenChar(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Bytes from 0x80 up do not end a value; the unsigned copy keeps them from comparing as negative
// and so below a blank.
bool endsQueryValue(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || c == '&' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' || u == 0x7f;
}

}  // namespace

// Scans once from left to right; each rule copies the harmless lead-in, adds the marker and moves
// i past the secret. "/a?token=abc&x=1" becomes "/a?token=<redacted>&x=1", with scanning resumed
// at '&' so that a following "&token=" is seen as well.
std::string redactSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    // "Bearer" or "Basic" at a word start, a separator, then the credential.
    if ((c == 'b') && isWordStart(text, i)) {
      std::size_t scheme = 0;
      if (startsWithCaseInsensitive(text, i, "bearer")) scheme = 6;
      else if (startsWithCaseInsensitive(text, i, "basic")) scheme = 5;
      if (scheme != 0) {
        const std::size_t credential = skipSchemeSeparator(text, i + scheme);
        // Needs at least one separator and then a token character, so "basically" and a bare
        // "Bearer" at the end are copied unchanged. In "Bearer abc", credential is 7 and the scan
        // resumes at 10.
        if (credential > i + scheme && credential < text.size() &&
            isTokenChar(static_cast<unsigned char>(text[credential]))) {
          out.append(text.substr(i, credential - i));
          out.append(kRedacted);
          i = endOfTokenRun(text, credential);
          continue;
        }
      }
    }
    // A cookie header: its value runs to the end of the line and holds several name=value pairs.
    if (c == 'c' && isWordStart(text, i) && startsWithCaseInsensitive(text, i, "cookie:")) {
      std::size_t value = i + 7;
      while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
      std::size_t end = value;
      while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
      out.append(text.substr(i, value - i));
      if (end > value) out.append(kRedacted);
      // Stops on the line break, which is then copied, so the next header line is examined on its
      // own.
      i = end;
      continue;
    }
    // A "token" query parameter.
    if ((text[i] == '?' || text[i] == '&') && startsWithCaseInsensitive(text, i + 1, "token=")) {
      // Seven characters: the '?' or '&' and the six of "token=".
      const std::size_t value = i + 7;
      std::size_t end = value;
      while (end < text.size() && !endsQueryValue(text[end])) ++end;
      out.append(text.substr(i, value - i));
      if (end > value) out.append(kRedacted);
      i = end;
      continue;
    }
    // No word start is asked for, so a token glued to other text is caught too. c is in lower
    // case, so the prefix constant must not begin with a capital. The prefix itself is dropped
    // from the output.
    if (c == kAppTokenPrefix.front() && startsWithCaseInsensitive(text, i, kAppTokenPrefix)) {
      out.append(kRedacted);
      i = endOfTokenRun(text, i + kAppTokenPrefix.size());
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

namespace {

struct OutputRegistry {
  std::mutex mutex;
  std::vector<LogOutputCapture*> captures;
  QtMessageHandler previous = nullptr;
};

OutputRegistry& outputRegistry() {
  static OutputRegistry* r = new OutputRegistry;  // never destroyed: Qt may log during static destruction
  return *r;
}

// Not a full inverse of Logger::log: Notice comes back as Info and Fault as Error, because they
// share a Qt type on the way out.
LogLevel levelOfMessageType(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return LogLevel::Debug;
    case QtInfoMsg: return LogLevel::Info;
    case QtWarningMsg: return LogLevel::Warning;
    case QtCriticalMsg: return LogLevel::Error;
    case QtFatalMsg: return LogLevel::Fault;
  }
  return LogLevel::Info;
}

void redactingMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string redacted = redactSecrets(message.toStdString());
  QtMessageHandler previous = nullptr;
  {
    auto& r = outputRegistry();
    std::lock_guard lock(r.mutex);
    if (!r.captures.empty()) {
      const LogLine line{std::string(), context.category ? std::string(context.category) : std::string(),
                         levelOfMessageType(type), redacted};
      for (auto* capture : r.captures) capture->append(line);
      return;
    }
    // Copied under the lock and called after it is released, so slow output does not block threads
    // that add or remove captures.
    previous = r.previous;
  }
  if (previous) previous(type, context, QString::fromStdString(redacted));
}

}  // namespace

void installLogMessageHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& r = outputRegistry();
    // Locked across the installation: a message arriving on another thread at once waits until
    // `previous` is set.
    std::lock_guard lock(r.mutex);
    r.previous = qInstallMessageHandler(redactingMessageHandler);
  });
}

// Sees messages only once installLogMessageHandler() has run, and no Logger lines while a
// LogCapture exists, as those return before reaching Qt.
LogOutputCapture::LogOutputCapture() {
  auto& r = outputRegistry();
  std::lock_guard lock(r.mutex);
  r.captures.push_back(this);
}

LogOutputCapture::~LogOutputCapture() {
  auto& r = outputRegistry();
  std::lock_guard lock(r.mutex);
  r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
}


LogCapture::LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.push_back(this);
}

LogCapture::~LogCapture() {
  auto& r = registry();
  // Taking the registry lock waits out an append in progress; the base class with its lines is
  // destroyed only after this body.
  std::lock_guard lock(r.mutex);
  r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
}

// Returns a copy, so the caller can walk it while other threads append.
std::vector<LogLine> CapturedLines::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> CapturedLines::messages(std::string_view category) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (category.empty() || line.category == category) out.push_back(line.message);
  }
  return out;
}

void CapturedLines::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void CapturedLines::append(const LogLine& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

}  // namespace platform

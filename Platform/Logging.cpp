#include "Platform/Logging.h"

#include "Platform/BundleInfo.h"
#include "Platform/Text.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMessageLogger>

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

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<detail::LogCategoryHandle>> categories;
  std::vector<LogCapture*> captures;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: loggers may log during static destruction
  return *r;
}

const detail::LogCategoryHandle* categoryHandle(const std::string& subsystem, const std::string& category) {
  std::string name = subsystem + "." + category;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.categories[name];
  if (!slot) {
    slot = std::make_unique<detail::LogCategoryHandle>();
    slot->name = name;
    slot->category = std::make_unique<QLoggingCategory>(slot->name.c_str(), QtDebugMsg);
  }
  return slot.get();
}

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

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
  return "info";
}

Logger::Logger(std::string_view category) : Logger(kBundleIdentifier, category) {}

Logger::Logger(std::string_view subsystem, std::string_view category)
    : subsystem_(subsystem), category_(category), handle_(categoryHandle(subsystem_, category_)) {}

void Logger::log(LogLevel level, std::string_view message) const {
  std::string text = redactSecrets(message);
  auto& r = registry();
  {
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

std::string redactSecrets(std::string_view text) {
  constexpr std::string_view kBearer = "bearer";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // "Bearer" (any case) at a word start, one or more blanks, then the credential.
    if (text.size() - i > kBearer.size() && equalsAsciiCaseInsensitive(text.substr(i, kBearer.size()), kBearer) &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
      size_t j = i + kBearer.size();
      size_t blanks = j;
      while (blanks < text.size() && (text[blanks] == ' ' || text[blanks] == '\t')) ++blanks;
      if (blanks > j && blanks < text.size() && isTokenChar(static_cast<unsigned char>(text[blanks]))) {
        size_t end = blanks;
        while (end < text.size() && isTokenChar(static_cast<unsigned char>(text[end]))) ++end;
        out.append(text.substr(i, blanks - i));
        out.append(kRedacted);
        i = end;
        continue;
      }
    }
    if (text.compare(i, kAppTokenPrefix.size(), kAppTokenPrefix) == 0) {
      size_t end = i + kAppTokenPrefix.size();
      while (end < text.size() && isTokenChar(static_cast<unsigned char>(text[end]))) ++end;
      out.append(kRedacted);
      i = end;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

LogCapture::LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.push_back(this);
}

LogCapture::~LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::messages(std::string_view category) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (category.empty() || line.category == category) out.push_back(line.message);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void LogCapture::append(const LogLine& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

}  // namespace platform

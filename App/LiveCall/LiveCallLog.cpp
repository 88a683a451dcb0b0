/*
 * Stamps each step of a call and hands the line to an observed list, to the call's own file and,
 * when asked, to the remote sink. begin() opens a call: it resets the list, picks an unused file
 * name and queues the file's creation, and later log() calls queue their appends behind it. The
 * serial executor keeps that order, and the file helpers are static and get copies, so file work
 * reads no member of the log.
 */
#include "App/LiveCall/LiveCallLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "Platform/Paths.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {

QDateTime utc(platform::Instant instant) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(instant.unixSeconds() * 1000.0)),
                                        QTimeZone::utc());
}

// "HH:mm:ss.SSSZ" in UTC.
std::string timeOfDay(platform::Instant instant) {
  const auto ms = std::llround(instant.unixSeconds() * 1000.0);
  // The second modulo keeps a time before 1970 positive: -1 ms becomes 86,399,999, printed as
  // 23:59:59.999Z.
  const long long day = ((ms % 86'400'000) + 86'400'000) % 86'400'000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lldZ", day / 3'600'000, day / 60'000 % 60, day / 1000 % 60,
                day % 1000);
  return text;
}

}  // namespace

LiveCallLog::LiveCallLog(std::filesystem::path folder, RemoteSink remote, platform::Scheduler& clock)
    : folder_(std::move(folder)),
      remote_(std::move(remote)),
      clock_(clock),
      started_(clock_.nowWall()),
      io_(std::make_unique<platform::SerialExecutor>("dev.orvek.app.live-call-log")) {}

LiveCallLog::~LiveCallLog() {
  // Drains the queue first, so the last lines reach the file before the executor goes.
  waitForFileWork();
  io_.reset();
}

std::filesystem::path LiveCallLog::logsFolder() {
  const auto support = platform::Paths::applicationSupport();
  if (!support.empty() && platform::Paths::ensureDirectory(support)) return support / "live-calls";
  return platform::Paths::temporary() / "live-calls";
}

std::string LiveCallLog::safeFileComponent(const std::string& conversationID) {
  std::string out;
  out.reserve(conversationID.size());
  for (char c : conversationID) {
    // Compared as unsigned, so UTF-8 bytes from 0x80 up pass through instead of counting as
    // control characters. "a/b:c" becomes "a_b_c".
    const auto u = static_cast<unsigned char>(c);
    const bool unsafe = c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
    out += unsafe ? '_' : c;
  }
  if (!out.empty() && out.front() == '.') out.front() = '_';
  if (out.size() > 128) out.resize(128);
  return out;
}

void LiveCallLog::begin(const LiveCallTarget& target) {
  started_ = clock_.nowWall();
  lines.set({});
  remoteAttrs_ = {{"vm", target.vmName}, {"conversation_id", target.conversationID}};
  const std::string stem =
      utc(started_).toString("yyyyMMdd-HHmmss").toStdString() + "-" + safeFileComponent(target.conversationID);
  std::string name = stem + ".log";
  // Different ids can share one safe form, so the whole name is checked, not the id.
  for (int n = 2; usedNames_.contains(name); ++n) name = stem + "-" + std::to_string(n) + ".log";
  usedNames_.insert(name);
  const auto file = folder_ / name;
  fileURL.set(file);
  // Posted before the first log() call below, because appendToFile() does not create a missing
  // file.
  io_->post([folder = folder_, file] { prepareFile(folder, file); });
  log("call to " + target.vmName + "/" + target.conversationID + " (" + target.title + ")", true, false);
}

void LiveCallLog::log(const std::string& message, bool remote, bool warn) {
  const auto now = clock_.nowWall();
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, " +%.1fs ", now.timeIntervalSince(started_));
  const std::string line = timeOfDay(now) + elapsed + message;

  lines.mutate([&](std::vector<std::string>& all) {
    all.push_back(line);
    if (all.size() > maxLines) all.erase(all.begin(), all.begin() + static_cast<long>(all.size() - maxLines));
  });

  if (const auto& file = fileURL.get()) io_->post([line, file = *file] { appendToFile(line + "\n", file); });

  if (remote && remote_) {
    // What follows the first " | " stays in memory and in the file. With no separator, find()
    // gives npos and substr() takes the whole message.
    const auto cut = message.find(" | ");
    remote_(warn, "live-call: " + message.substr(0, cut), remoteAttrs_);
  }
}

void LiveCallLog::waitForFileWork() {
  if (!io_) return;
  std::promise<void> done;
  auto future = done.get_future();
  // Capturing the local promise by reference holds because wait() keeps this frame alive until the
  // task has run. Called from a task on io_ itself, this would block forever.
  io_->post([&done] { done.set_value(); });
  future.wait();
}

void LiveCallLog::prepareFile(const std::filesystem::path& folder, const std::filesystem::path& file) {
  (void)platform::Paths::ensureDirectory(folder);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  std::vector<std::filesystem::path> logs;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".log") logs.push_back(it->path());
  }
  // Names begin with the UTC stamp, so descending order puts the newest first. The file just
  // created counts among those kept: of 12 logs, indexes 10 and 11 are removed.
  std::sort(logs.begin(), logs.end(),
            [](const auto& a, const auto& b) { return a.filename().string() > b.filename().string(); });
  for (std::size_t i = keptFiles; i < logs.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(logs[i], ignored);
  }
}

void LiveCallLog::appendToFile(const std::string& line, const std::filesystem::path& file) {
  // Without O_CREAT, a file that was pruned or never made stays absent, and the line is skipped.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace orvek

#pragma once

// Selected log lines of the app, uploaded to the service in batches so that failures in the field reach its logs.
//
//   orvek::RemoteLog::error("sign-in failed", {{"kind", "auth-failure"}});   // any thread; returns at once
//   co_await services.networking.remoteLog->configure(baseURL, token);                 // on every change of the token
//
// Each level call writes the message to this app's log (debug level, category "RemoteLog", credentials redacted)
// and hands an entry to the shared log, an actor on a SerialExecutor of its own. The actor keeps at most 200
// entries (the newest; messages cut to 4000 characters, credentials redacted), and uploads them some seconds after
// an append with POST <baseURL>/api/ios/logs through Net:
//
// - Authenticated (a token is configured and the service has not asked otherwise): up to the oldest 100 entries
//   per request, with "Authorization: Bearer <token>".
// - Pre-authentication (no token, or the service answered 400 or 413 with "X-Orvek-IOS-Logs-Mode: preauth" to a
//   request that carried the current token): one entry per request, only the oldest whose attribute "kind" is
//   "auth-failure", "crash", "hang" or "hang-stack", no credential, the message cut to 3000 characters and only a
//   fixed set of attribute keys, each value cut to 32 characters. configure() returns to authenticated mode.
//
// Flushes: 2 s after an append, 1 s after an accepted batch while entries remain, at once after switching to
// pre-authentication, 30 s after a failure (the batch stays; no limit on retries). At most one flush is pending and
// one request in flight; a pending flush is never brought forward. Entries appended during an upload survive it.
// The buffer lives in memory only. No error reaches callers. Time goes through platform::Scheduler.

#include <QCoroTask>
#include <QtCore/QUuid>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Net/AppContext.h"
#include "Platform/Scheduler.h"

namespace platform {
class Executor;
}

namespace orvek {

namespace Net {
struct Services;
}

class RemoteLog : public std::enable_shared_from_this<RemoteLog> {
 public:
  using Attributes = std::map<std::string, std::string>;

  enum class Level { info, warn, error };

  struct Entry {
    QUuid id;  // identifies the entry for removal after an accepted upload; never sent
    std::string level;
    std::string msg;
    std::string time;  // "2026-12-17T04:07:39.123Z"
    std::optional<Attributes> attrs;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  enum class UploadOutcome { sent, switchedToPreauth, failed, nothingToSend, busy };

  static constexpr std::size_t maxBufferedEntries = 200;
  static constexpr std::size_t maxBatchEntries = 100;
  static constexpr std::size_t maxMessageCharacters = 4000;
  static constexpr std::size_t preauthMessageCharacters = 3000;
  static constexpr std::size_t preauthAttributeCharacters = 32;
  static constexpr double appendFlushDelaySeconds = 2;
  static constexpr double sentFlushDelaySeconds = 1;
  static constexpr double failedFlushDelaySeconds = 30;
  static constexpr std::string_view uploadPath = "/api/ios/logs";
  static constexpr std::string_view modeHeader = "X-Orvek-IOS-Logs-Mode";

  static const std::set<std::string, std::less<>>& preauthKinds();
  static const std::set<std::string, std::less<>>& preauthAttrKeys();

  // A log whose state lives on `executor`, which must outlive the log and any upload it has in flight.
  // `platform` gives the clock and timers (the app's services; default: the process's own); uploads go through the
  // HTTP path's services `net` (none: a set on `platform` that records nothing).
  static std::shared_ptr<RemoteLog> create(platform::Executor& executor, platform::AppContext platform = {},
                                           std::shared_ptr<const Net::Services> net = nullptr);
  ~RemoteLog();
  RemoteLog(const RemoteLog&) = delete;
  RemoteLog& operator=(const RemoteLog&) = delete;

  // The process's log, on an executor of its own; lives until the process ends. It stays process-wide because it is
  // the sink of the level calls below, which come from any thread (stream loops, socket readers, the crash
  // reporter's delivery) and from code that holds no services, until the process exits; the program entry hands
  // this same log to AppServices::remoteLog, through which everything else reaches it.
  static RemoteLog& shared();

  // Level calls on the shared log; callable from any thread, never wait.
  static void info(std::string message, std::optional<Attributes> attrs = std::nullopt);
  static void warn(std::string message, std::optional<Attributes> attrs = std::nullopt);
  static void error(std::string message, std::optional<Attributes> attrs = std::nullopt);

  // Logs locally and hands the entry to this log's actor; returns at once.
  void post(Level level, std::string message, std::optional<Attributes> attrs = std::nullopt);

  // The HTTP path's services of later uploads (the program entry hands the shared log the app's); returns at once.
  void useNetServices(std::shared_ptr<const Net::Services> net);

  // Stores the base URL (no trailing path) and token, leaves pre-authentication mode, and flushes at once when
  // entries wait (unless a flush is already pending).
  QCoro::Task<void> configure(std::optional<std::string> baseURL, std::optional<std::string> token);
  // Buffers an entry and schedules a flush in 2 s.
  QCoro::Task<void> append(Level level, std::string message, std::optional<Attributes> attrs);
  // One upload attempt.
  QCoro::Task<UploadOutcome> upload();

  // For diagnostics and tests: the buffered entries (oldest first), whether the service asked for
  // pre-authentication uploads, and the number of upload attempts that reached the network (from any thread).
  QCoro::Task<std::vector<Entry>> bufferedEntries();
  QCoro::Task<bool> isForcingPreauth();
  std::uint64_t finishedUploads() const { return finishedUploads_.load(); }

  // The upload body of a batch: {"entries": [{"level", "msg", "time", "attrs"?}, ...]}, trimmed as described above
  // in pre-authentication mode.
  static std::string encodeBody(const std::vector<Entry>& batch, bool preauth);
  // The time text of an entry for a wall-clock instant.
  static std::string formatTime(double unixSeconds);

 private:
  RemoteLog(platform::Executor& executor, platform::AppContext platform, std::shared_ptr<const Net::Services> net);

  // Everything below runs on executor_.
  void appendOnActor(Level level, std::string message, std::optional<Attributes> attrs);
  void configureOnActor(std::optional<std::string> baseURL, std::optional<std::string> token);
  void scheduleFlush(platform::Duration delay);
  QCoro::Task<void> flush();
  QCoro::Task<UploadOutcome> uploadOnActor();
  void removeSent(const std::vector<Entry>& batch);

  platform::Executor* executor_;
  platform::AppContext platform_;
  std::shared_ptr<const Net::Services> net_;
  std::optional<std::string> baseURL_;
  std::optional<std::string> token_;
  bool forcePreauth_ = false;
  std::vector<Entry> buffer_;
  bool flushPending_ = false;
  platform::TimerHandle flushTimer_;
  bool isFlushing_ = false;
  std::atomic<std::uint64_t> finishedUploads_{0};
};

}  // namespace orvek

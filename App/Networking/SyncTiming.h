#pragma once

// Timing lines of the two waits a user notices (a home-feed refresh and the opening of a conversation), and the
// stopwatches that write them.
//
// A timing line is a name followed by space-separated key=value fields and an optional suffix:
//
//   services.syncTiming->note("older", {{"conv", id}, {"rows", timingValue(rows)}});   // "older conv=c1 rows=40"
//
// Each line goes to the system log (category "timing"), into a ring of the newest 200 lines stamped with the UTC
// time of day (feedback reports quote the newest 60 through timingReport()), and, in in-house builds with a known
// commit, to the remote log through the sink the app installs.
//
// RefreshTimer and ChatOpenTimer keep their state on the main thread. Times are read from the scheduler's media
// clock; a millisecond field is the time since the record's start rounded to the nearest integer (halves away from
// zero). Values too large for 64 bits saturate instead of stopping the program.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Networking/RemoteInfoSink.h"
#include "DrevanKit/RequestTiming.h"
#include "Platform/Logging.h"
#include "Platform/Net/AppContext.h"
#include "Platform/TaskScope.h"

namespace orvek {

// A field value: the integer in decimal, "-" when absent.
std::string timingValue(std::optional<std::int64_t> value);
// A field value: the text, "-" when absent.
std::string timingValue(const std::optional<std::string>& value);

// Milliseconds between two media-clock readings in seconds, rounded half away from zero, saturated to 64 bits.
std::int64_t timingMilliseconds(double startSeconds, double nowSeconds);

class SyncTiming {
 public:
  using Field = std::pair<std::string, std::string>;
  // Receives the remote copy of a line.
  using RemoteSink = RemoteInfoSink;

  static constexpr std::size_t kRingCapacity = 200;
  static constexpr std::size_t kReportLines = 60;

  // forwardsToRemote: lines also go to the remote sink (in-house builds with a known commit). `platform` gives the
  // clocks (the app's services; default: the process's own).
  explicit SyncTiming(bool forwardsToRemote = false, platform::AppContext platform = {});
  SyncTiming(const SyncTiming&) = delete;
  SyncTiming& operator=(const SyncTiming&) = delete;

  // Builds the line (name, " key=value" per field, then the suffix as given), emits it, sends its remote copy when
  // lines are forwarded, and returns it.
  std::string note(std::string_view name, const std::vector<Field>& fields, std::string_view suffix = {});
  // Logs the line and appends it, time-stamped, to the ring.
  void emitLine(std::string_view line);
  // The newest 60 ring entries under a header line; empty when there are none. Callable from any thread.
  std::string timingReport() const;
  // Every ring entry, oldest first.
  std::vector<std::string> recentLines() const;

  // Where forwarded lines go: the app installs the remote log's info() here. Without a sink nothing is forwarded.
  void setRemoteSink(RemoteSink sink);

  // Runs fn on the main thread on the next pass of its event loop (after the frame being drawn now), through the
  // timing's scheduler.
  void onNextRunLoopTurn(std::function<void()> fn);

  // The clocks the lines and timers read.
  platform::Scheduler& scheduler() const { return platform_.scheduler(); }

 private:
  platform::AppContext platform_;
  platform::Logger log_;
  mutable std::mutex lock_;
  std::deque<std::string> ring_;
  const bool forwards_;
  RemoteSink sink_;  // guarded by lock_
};

// Times one refresh of the home feed at a time. Main thread only.
class RefreshTimer {
 public:
  struct Slowest {
    std::string vm;
    std::int64_t ms = 0;
    friend bool operator==(const Slowest&, const Slowest&) = default;
  };
  struct Stream {
    std::string vm;
    std::int64_t ms = 0;
    friend bool operator==(const Stream&, const Stream&) = default;
  };
  struct Chat {
    std::string id;
    std::int64_t ms = 0;
    std::int64_t fetched = 0;
    friend bool operator==(const Chat&, const Chat&) = default;
  };
  struct Refresh {
    std::string cause;
    double start = 0;
    std::optional<std::int64_t> cachedMs;
    std::optional<std::int64_t> vmsMs;
    std::optional<std::int64_t> listsMs;
    std::int64_t listVMs = 0;
    std::int64_t liveVMs = 0;
    std::optional<Slowest> slowest;
    std::vector<Stream> streams;
    std::optional<Chat> chat;
  };

  explicit RefreshTimer(SyncTiming& timing) : timing_(timing) {}
  RefreshTimer(const RefreshTimer&) = delete;
  RefreshTimer& operator=(const RefreshTimer&) = delete;

  // cause: "launch", "account", "foreground", "foreground-quick" or "wake".
  void begin(std::string cause);
  void noteCached();
  void noteVMs();
  // As noteVMs, for a VM list that was in at `mediaTime` (the scheduler's media time), noted later.
  void noteVMs(double mediaTime);
  void noteLists(const std::vector<DrevanKit::ListRefreshTiming>& records);
  void noteStream(const std::string& vm);
  void noteChat(const std::string& conversationID, std::int64_t fetched);
  void finish();

  const std::optional<Refresh>& current() const { return current_; }
  const std::optional<Refresh>& lastEnded() const { return lastEnded_; }

 private:
  static constexpr double kLateNoteWindowSeconds = 60;

  void mark(std::optional<std::int64_t> Refresh::*field, std::optional<double> at = std::nullopt);
  void log(const Refresh& record, std::string_view suffix);

  SyncTiming& timing_;
  std::optional<Refresh> current_;
  std::optional<Refresh> lastEnded_;
};

// Times the opening of one conversation at a time. Main thread only.
class ChatOpenTimer {
 public:
  struct ReadSplit {
    std::int64_t waitMs = 0;
    std::int64_t sqlMs = 0;
    std::int64_t decodeMs = 0;
    friend bool operator==(const ReadSplit&, const ReadSplit&) = default;
  };
  struct Open {
    std::string conversationID;
    std::string cause;
    double start = 0;
    std::optional<std::int64_t> readMs;
    std::optional<std::int64_t> rows;
    std::optional<ReadSplit> split;
    std::optional<std::int64_t> warmRows;
    std::optional<std::int64_t> warmMs;
    std::optional<std::int64_t> builtMs;
    std::optional<std::int64_t> buildMs;
    std::optional<std::int64_t> shownMs;
    std::optional<std::string> how;
    std::optional<std::int64_t> currentMs;
    std::optional<std::int64_t> fetched;
    std::optional<std::int64_t> netMs;
    bool failed = false;
  };

  explicit ChatOpenTimer(SyncTiming& timing) : timing_(timing) {}
  ChatOpenTimer(const ChatOpenTimer&) = delete;
  ChatOpenTimer& operator=(const ChatOpenTimer&) = delete;

  // A selection: keeps a current opening of the same conversation.
  void begin(const std::string& conversationID, std::string cause);
  // A navigation: always starts over.
  void start(const std::string& conversationID, std::string cause);
  void noteRead(const std::string& conversationID, std::int64_t rows, std::optional<ReadSplit> split = std::nullopt);
  void noteWarm(const std::string& conversationID, std::int64_t rows, std::int64_t durationMs);
  void noteBuilt(const std::string& conversationID, std::int64_t durationMs);
  void noteNetwork(const std::string& conversationID, std::int64_t fetched, std::int64_t networkMs, bool failed);
  // how: "kept" or "transcript". The shown time is taken on the next pass of the main event loop.
  void noteShown(const std::optional<std::string>& conversationID, const std::string& how);
  void finish(bool unfinished);

  const std::optional<Open>& current() const { return current_; }

 private:
  Open* currentFor(const std::string& conversationID);
  void makeCurrent(const std::string& conversationID, std::string cause);
  void markShown(const std::string& conversationID, const std::string& how);

  SyncTiming& timing_;
  std::optional<Open> current_;
  // Ends with the timer (declared last): a deferred shown mark that runs after the timer is gone does nothing.
  platform::TaskScope tasks_;
};

}  // namespace orvek

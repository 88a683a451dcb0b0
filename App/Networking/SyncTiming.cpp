/*
 * Gathers stopwatch readings into records and writes each as one line of text. RefreshTimer and
 * ChatOpenTimer hold at most one running record each, on the main thread; begin or start opens it,
 * the note calls fill it, and finish takes it out and writes it. Both timers write through
 * SyncTiming::note, which logs the line, puts it in the ring and hands a copy to the remote sink
 * if forwarding is on. A timer told to begin anew first writes the record it replaces, marked
 * "unfinished". The ring and the sink are shared between threads under lock_.
 */
#include "App/Networking/SyncTiming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/MainQueue.h"
#include "Platform/Numeric.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {


// "HH:MM:SS" of the wall clock in UTC.
std::string utcTimeOfDay(platform::Scheduler& scheduler) {
  const double unix = scheduler.nowWall().unixSeconds();
  // Floor, not truncation, so that an instant before 1970 falls in the second that contains it:
  // -0.5 becomes -1, not 0.
  const std::int64_t whole = platform::saturatingInt64(std::floor(unix));
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again: -1 gives 86399, printed as 23:59:59.
  const std::int64_t ofDay = ((whole % 86400) + 86400) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
                static_cast<int>(ofDay % 60));
  return text;
}

// Returns a copy without leading and trailing ASCII whitespace, independent of the locale; text
// made only of whitespace gives an empty string.
std::string trimmedWhitespace(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Decides which records get a "list" line and take part in the listed count and the slowest
// search; live records are counted separately in noteLists.
bool countsAsListed(DrevanKit::ListRefreshTiming::Outcome outcome) {
  return outcome == DrevanKit::ListRefreshTiming::Outcome::fetched ||
         outcome == DrevanKit::ListRefreshTiming::Outcome::joined;
}

}  // namespace

std::string timingValue(std::optional<std::int64_t> value) { return value ? std::to_string(*value) : "-"; }

std::string timingValue(const std::optional<std::string>& value) { return value ? *value : "-"; }

// From 1.0 s to 1.0625 s is 62.5 ms, which gives 63. The result is negative when the second
// reading is the earlier one.
std::int64_t timingMilliseconds(double startSeconds, double nowSeconds) {
  // std::round rounds halves away from zero.
  return platform::saturatingInt64(std::round((nowSeconds - startSeconds) * 1000.0));
}

// MARK: - SyncTiming

SyncTiming::SyncTiming(bool forwardsToRemote, platform::AppContext platform)
    : platform_(std::move(platform)), log_("timing"), forwards_(forwardsToRemote) {}

// The suffix is appended without a separator, so callers pass it with its own leading space: name
// "refresh", field cause=wake and suffix " late chat" give "refresh cause=wake late chat". Values
// are not escaped.
std::string SyncTiming::note(std::string_view name, const std::vector<Field>& fields, std::string_view suffix) {
  std::string line(name);
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += value;
  }
  line += suffix;
  // emitLine takes lock_ itself and the mutex is not recursive, so this call must stay outside the
  // locked block below.
  emitLine(line);

  // The sink is copied under the lock and called after its release, so a slow sink holds up no
  // other thread and a sink that itself writes a timing line does not deadlock.
  RemoteSink sink;
  {
    std::lock_guard lock(lock_);
    if (forwards_) sink = sink_;
  }
  if (sink) {
    std::map<std::string, std::string> attributes;
    for (const auto& [key, value] : fields) attributes.emplace(key, value);  // a repeated key keeps its first value
    // Assignment, unlike emplace above, replaces a field that is itself called "note".
    if (!suffix.empty()) attributes["note"] = trimmedWhitespace(suffix);
    // The remote message carries only the name, such as "[Timing] open"; the fields travel as
    // attributes.
    sink("[Timing] " + std::string(name), attributes);
  }
  return line;
}

void SyncTiming::emitLine(std::string_view line) {
  log_.notice(line);
  // The stamp is made before the lock is taken, so the lock covers only the ring update. Ring
  // order is the order in which threads get the lock.
  std::string entry = utcTimeOfDay(scheduler());
  entry += ' ';
  entry += line;
  std::lock_guard lock(lock_);
  ring_.push_back(std::move(entry));
  while (ring_.size() > kRingCapacity) ring_.pop_front();
}

// Copies the lines under the lock and joins them after releasing it, so writers wait only for the
// copy.
std::string SyncTiming::timingReport() const {
  std::vector<std::string> newest;
  {
    std::lock_guard lock(lock_);
    // The comparison keeps the unsigned subtraction from wrapping: 75 entries start at index 15,
    // 40 entries start at 0.
    const std::size_t from = ring_.size() > kReportLines ? ring_.size() - kReportLines : 0;
    newest.assign(ring_.begin() + static_cast<std::ptrdiff_t>(from), ring_.end());
  }
  if (newest.empty()) return {};
  std::string report = "Timings (ms from the tap or activation):\n";
  for (std::size_t i = 0; i < newest.size(); ++i) {
    if (i > 0) report += '\n';
    report += newest[i];
  }
  return report;
}

std::vector<std::string> SyncTiming::recentLines() const {
  std::lock_guard lock(lock_);
  return {ring_.begin(), ring_.end()};
}

// A note that has already copied the previous sink may still call it after this returns.
void SyncTiming::setRemoteSink(RemoteSink sink) {
  std::lock_guard lock(lock_);
  sink_ = std::move(sink);
}

void SyncTiming::onNextRunLoopTurn(std::function<void()> fn) {
  scheduler().post(platform::mainExecutor(), std::move(fn));
}

// MARK: - RefreshTimer

void RefreshTimer::begin(std::string cause) {
  platform::assertMainThread();
  // The replaced refresh is written with the fields it has; its "lists" is "-" because only finish
  // sets that time.
  if (current_) log(*current_, " unfinished");
  Refresh record;
  record.cause = std::move(cause);
  record.start = timing_.scheduler().mediaTime();
  current_ = std::move(record);
  // At most one of current_ and lastEnded_ holds a record: finish moves it from the first to the
  // second, and a new refresh drops it here.
  lastEnded_.reset();
}

// The member pointer selects the field to fill. The first reading wins; later ones, and those with
// no refresh running, are ignored.
void RefreshTimer::mark(std::optional<std::int64_t> Refresh::*field, std::optional<double> at) {
  platform::assertMainThread();
  if (!current_ || ((*current_).*field).has_value()) return;
  (*current_).*field = timingMilliseconds(current_->start, at ? *at : timing_.scheduler().mediaTime());
}

void RefreshTimer::noteCached() { mark(&Refresh::cachedMs); }

void RefreshTimer::noteVMs() { mark(&Refresh::vmsMs); }

// A list that arrived before begin gives a negative value: start 20.0 and mediaTime 19.5 give
// -500.
void RefreshTimer::noteVMs(double mediaTime) { mark(&Refresh::vmsMs, mediaTime); }

// Works in two passes: the first writes a "list" line per fetched or joined record, the second
// adds the batch to the running refresh.
void RefreshTimer::noteLists(const std::vector<DrevanKit::ListRefreshTiming>& records) {
  platform::assertMainThread();
  using Outcome = DrevanKit::ListRefreshTiming::Outcome;
  const std::string cause = current_ ? current_->cause : "-";
  for (const auto& record : records) {
    if (!countsAsListed(record.outcome)) continue;
    const auto& active = record.active;
    const auto& archived = record.archived;
    std::optional<std::string> error;
    // The line has room for one error, and that of the active list takes precedence over the
    // archived one.
    if (active && active->error) {
      error = active->error;
    } else if (archived && archived->error) {
      error = archived->error;
    }
    timing_.note("list", {
                             {"cause", cause},
                             {"vm", record.vmName},
                             {"outcome", std::string(DrevanKit::ListRefreshTiming::rawValue(record.outcome))},
                             {"wait", std::to_string(record.waitMs)},
                             {"total", std::to_string(record.totalMs)},
                             {"active", timingValue(active ? std::optional(active->ms) : std::nullopt)},
                             {"abytes", timingValue(active ? std::optional(active->bytes) : std::nullopt)},
                             {"astatus", timingValue(active ? active->status : std::nullopt)},
                             {"archived", timingValue(archived ? std::optional(archived->ms) : std::nullopt)},
                             {"rbytes", timingValue(archived ? std::optional(archived->bytes) : std::nullopt)},
                             {"rstatus", timingValue(archived ? archived->status : std::nullopt)},
                             {"err", timingValue(error)},
                         });
  }
  // Placed after the lines, so lists loaded outside a refresh are still logged, with cause "-".
  if (!current_) return;

  std::int64_t listed = 0;
  std::int64_t live = 0;
  const DrevanKit::ListRefreshTiming* slowest = nullptr;
  // For fetched 120 ms, joined 300 ms and live 900 ms this yields listed 2, live 1 and slowest
  // 300. On a tie the earlier record stays.
  for (const auto& record : records) {
    if (countsAsListed(record.outcome)) {
      ++listed;
      if (!slowest || record.totalMs > slowest->totalMs) slowest = &record;
    } else if (record.outcome == Outcome::live) {
      ++live;
    }
  }
  current_->listVMs = platform::saturatingAdd(current_->listVMs, listed);
  current_->liveVMs = platform::saturatingAdd(current_->liveVMs, live);
  // Several batches may arrive in one refresh, so the slowest is replaced only by a strictly
  // larger total; the first one needs a total of at least 0.
  if (slowest && ((!current_->slowest && slowest->totalMs >= 0) ||
                  (current_->slowest && current_->slowest->ms < slowest->totalMs))) {
    current_->slowest = Slowest{slowest->vmName, slowest->totalMs};
  }
}

void RefreshTimer::noteStream(const std::string& vm) {
  platform::assertMainThread();
  const double now = timing_.scheduler().mediaTime();
  if (current_) {
    const bool known = std::any_of(current_->streams.begin(), current_->streams.end(),
                                   [&](const Stream& s) { return s.vm == vm; });
    // Only the first note of each vm counts, so a reconnecting stream does not move its time.
    if (!known) current_->streams.push_back(Stream{vm, timingMilliseconds(current_->start, now)});
    return;
  }
  // The window runs from the start of the refresh, not its end: with start 100, a stream at 159 is
  // logged with at=59000, one at 160 is not.
  if (lastEnded_ && now - lastEnded_->start < kLateNoteWindowSeconds) {
    log(*lastEnded_, " late stream vm=" + vm + " at=" + std::to_string(timingMilliseconds(lastEnded_->start, now)));
    // Allows one late line per refresh, whether for a stream or a chat.
    lastEnded_.reset();
  }
}

void RefreshTimer::noteChat(const std::string& conversationID, std::int64_t fetched) {
  platform::assertMainThread();
  const double now = timing_.scheduler().mediaTime();
  if (current_) {
    if (!current_->chat) current_->chat = Chat{conversationID, timingMilliseconds(current_->start, now), fetched};
    return;
  }
  if (lastEnded_ && !lastEnded_->chat && now - lastEnded_->start < kLateNoteWindowSeconds) {
    // Stored before logging so that the repeated line has its chat fields filled; a late stream
    // appears only in the suffix.
    lastEnded_->chat = Chat{conversationID, timingMilliseconds(lastEnded_->start, now), fetched};
    log(*lastEnded_, " late chat");
    lastEnded_.reset();
  }
}

void RefreshTimer::finish() {
  platform::assertMainThread();
  if (!current_) return;
  Refresh record = std::move(*current_);
  // Moving from the optional's value leaves it engaged, so it must be reset explicitly.
  current_.reset();
  record.listsMs = timingMilliseconds(record.start, timing_.scheduler().mediaTime());
  log(record, "");
  lastEnded_ = std::move(record);
}

void RefreshTimer::log(const Refresh& record, std::string_view suffix) {
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
  // Streams at 300, 120 and 450 ms give first=120 and last=450; without streams both stay "-".
  for (const auto& stream : record.streams) {
    first = first ? std::min(*first, stream.ms) : stream.ms;
    last = last ? std::max(*last, stream.ms) : stream.ms;
  }
  const auto& chat = record.chat;
  const auto& slowest = record.slowest;
  timing_.note("refresh",
               {
                   {"cause", record.cause},
                   {"cached", timingValue(record.cachedMs)},
                   {"vms", timingValue(record.vmsMs)},
                   {"lists", timingValue(record.listsMs)},
                   {"listvms", std::to_string(record.listVMs)},
                   {"livevms", std::to_string(record.liveVMs)},
                   {"slowvm", timingValue(slowest ? std::optional(slowest->vm) : std::nullopt)},
                   {"slowms", timingValue(slowest ? std::optional(slowest->ms) : std::nullopt)},
                   {"streams", std::to_string(record.streams.size())},
                   {"first", timingValue(first)},
                   {"last", timingValue(last)},
                   {"chat", timingValue(chat ? std::optional(chat->ms) : std::nullopt)},
                   {"conv", timingValue(chat ? std::optional(chat->id) : std::nullopt)},
                   {"fetched", timingValue(chat ? std::optional(chat->fetched) : std::nullopt)},
               },
               suffix);
}

// MARK: - ChatOpenTimer

ChatOpenTimer::Open* ChatOpenTimer::currentFor(const std::string& conversationID) {
  platform::assertMainThread();
  // Notes for a conversation other than the current one get null and are dropped. The pointer
  // refers into current_ and is invalid once finish or makeCurrent has run.
  if (!current_ || current_->conversationID != conversationID) return nullptr;
  return &*current_;
}

// Overwrites current_ without logging it, so callers finish a running record first.
void ChatOpenTimer::makeCurrent(const std::string& conversationID, std::string cause) {
  Open record;
  record.conversationID = conversationID;
  record.cause = std::move(cause);
  record.start = timing_.scheduler().mediaTime();
  current_ = std::move(record);
}

void ChatOpenTimer::begin(const std::string& conversationID, std::string cause) {
  platform::assertMainThread();
  // Selecting the conversation already being timed keeps its original start and cause.
  if (current_ && current_->conversationID == conversationID) return;
  if (current_) finish(true);
  makeCurrent(conversationID, std::move(cause));
}

void ChatOpenTimer::start(const std::string& conversationID, std::string cause) {
  platform::assertMainThread();
  if (current_) finish(true);
  makeCurrent(conversationID, std::move(cause));
}

void ChatOpenTimer::noteRead(const std::string& conversationID, std::int64_t rows, std::optional<ReadSplit> split) {
  Open* open = currentFor(conversationID);
  if (!open || open->readMs) return;
  open->readMs = timingMilliseconds(open->start, timing_.scheduler().mediaTime());
  open->rows = rows;
  open->split = split;
}

// Adds up until the network result arrives: 40 rows in 12 ms, then 10 rows in 5 ms, give
// warmRows=50 and warm=17.
void ChatOpenTimer::noteWarm(const std::string& conversationID, std::int64_t rows, std::int64_t durationMs) {
  Open* open = currentFor(conversationID);
  if (!open || open->currentMs) return;
  open->warmRows = platform::saturatingAdd(open->warmRows.value_or(0), rows);
  open->warmMs = platform::saturatingAdd(open->warmMs.value_or(0), durationMs);
}

void ChatOpenTimer::noteBuilt(const std::string& conversationID, std::int64_t durationMs) {
  Open* open = currentFor(conversationID);
  if (!open || open->builtMs) return;
  // builtMs is the time since the opening began, while buildMs is the duration the caller
  // measured.
  open->builtMs = timingMilliseconds(open->start, timing_.scheduler().mediaTime());
  open->buildMs = durationMs;
}

void ChatOpenTimer::noteNetwork(const std::string& conversationID, std::int64_t fetched, std::int64_t networkMs,
                                bool failed) {
  if (Open* open = currentFor(conversationID); open && !open->currentMs) {
    open->currentMs = timingMilliseconds(open->start, timing_.scheduler().mediaTime());
    open->fetched = fetched;
    open->netMs = networkMs;
    open->failed = failed;
  }
  // An opening needs both the shown time and the network result; whichever comes second ends it,
  // so markShown makes the same test.
  if (current_ && current_->shownMs && current_->currentMs) finish(false);
}

void ChatOpenTimer::noteShown(const std::optional<std::string>& conversationID, const std::string& how) {
  if (!conversationID) return;
  Open* open = currentFor(*conversationID);
  if (!open || open->shownMs || open->how) return;
  // Set at once, so a second call before the deferred mark runs schedules nothing. A record
  // finished in between has "how" but "-" for "shown".
  open->how = how;
  timing_.onNextRunLoopTurn(tasks_.bind([this, id = *conversationID, how] { markShown(id, how); }));
}

void ChatOpenTimer::markShown(const std::string& conversationID, const std::string& how) {
  if (Open* open = currentFor(conversationID)) open->shownMs = timingMilliseconds(open->start, timing_.scheduler().mediaTime());
  // A "kept" opening does not wait for the network, so its "current", "fetched" and "net" are "-"
  // unless that result came first.
  if (how == "kept") {
    finish(false);
  } else if (current_ && current_->shownMs && current_->currentMs) {
    finish(false);
  }
}

void ChatOpenTimer::finish(bool unfinished) {
  platform::assertMainThread();
  if (!current_) return;
  Open record = std::move(*current_);
  current_.reset();
  const auto& split = record.split;
  std::string suffix;
  // A failed network result still ends the opening normally; both marks can occur together, as "
  // FAILED unfinished".
  if (record.failed) suffix += " FAILED";
  if (unfinished) suffix += " unfinished";
  // "read", "built", "shown" and "current" count from the start of the opening; "wait", "sql",
  // "decode", "warm", "main" and "net" are durations supplied by callers.
  timing_.note("open",
               {
                   {"conv", record.conversationID},
                   {"cause", record.cause},
                   {"rows", timingValue(record.rows)},
                   {"read", timingValue(record.readMs)},
                   {"wait", timingValue(split ? std::optional(split->waitMs) : std::nullopt)},
                   {"sql", timingValue(split ? std::optional(split->sqlMs) : std::nullopt)},
                   {"decode", timingValue(split ? std::optional(split->decodeMs) : std::nullopt)},
                   {"warm", timingValue(record.warmMs)},
                   {"warmRows", timingValue(record.warmRows)},
                   {"built", timingValue(record.builtMs)},
                   {"main", timingValue(record.buildMs)},
                   {"shown", timingValue(record.shownMs)},
                   {"how", timingValue(record.how)},
                   {"current", timingValue(record.currentMs)},
                   {"fetched", timingValue(record.fetched)},
                   {"net", timingValue(record.netMs)},
               },
               suffix);
}

}  // namespace orvek

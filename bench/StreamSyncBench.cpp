// The road of one message: an agent streams frames of ~4 KB messages over "/api/stream2", the client's stream loop
// decodes them, the coordinator applies them to a file-backed cache, and the change feed reports them.
//
// Two runs per configuration, each after a 50-frame warm-up that is not measured: a burst (every frame sent at once;
// gives frames per second, counted until the last frame is durable) and a paced one (one frame every 2 ms, 500 frames/s; gives the delay a single frame
// sees). The delay is measured from the moment the benchmark's thread writes the frame into the socket to the moment
// the StoreChange naming its message is published: the agent's side is a plain socket that thread writes itself
// (DirectStreamAgent), so no thread of the harness stands between the frame and the client, and what is measured is
// the client's whole road (the socket read, decoding, the hop to the coordinator, the write and its commit).
//
// The cache as the client ships it comes first: a file opened exactly as the store opens it (write-ahead log copied
// back by the pool's own thread, SQLite's default synchronous=FULL, so no frame counts as stored before a disk sync
// of the log that holds it returned; the log's frames reach the file system in writes of up to 127 KiB, each commit
// whole before SQLite publishes it, not as two small writes a page; the threads a frame crosses (the network thread
// that reads the socket, the stream loop, the coordinator) run with a short time slice, so on a busy machine each
// gets the processor soon after it is woken, the pool's own threads and the workers the coordinator hands its jobs
// to with the kernel's default one and as background work, so that the coordinator's wake-ups of them at each group
// do not take its processor from it; the coordinator
// writes queued frames while the stream loop goes on reading, so
// the frames that arrive during a group's write are written together in the next transaction, and a burst pays one
// sync per group of up to 1,024 frames, not per frame; a group's commit does not wait for its sync: the pool syncs the
// log on a thread of its own while the coordinator writes the next group; the group's changes are published as it
// commits (its rows are then in the log, seen by every reader), before the pool's own threads (that log sync, the
// log's copy, the upkeep) are woken for it, and a run's frames per second are counted until the
// last group's sync returned; those syncs are made outside SQLite, so the counts of the disk syncs
// SQLite asked for below leave them out; the messages' rows (their display columns; llmData is stored as
// received) are made on the stream's thread as each frame is queued, not by the writer; its messages' text is only recorded as waiting in that transaction: the
// text is indexed and the index's segments are merged while the writer is idle, so neither lands inside a frame's
// commit; the log's bulk is copied back in the background, and its last pages, whose copy holds the writer through
// the database's disk sync, only once the frames pause, or once the log has grown to sixteen times the pages that
// start a copy). After each run the cache's rows are counted, and a run whose
// cache does not hold every message sent (warm-up included) fails; then one search is timed, which reads the text
// still waiting as it is (it indexes nothing), and the same search again once the writer's upkeep has indexed it all;
// last, the client closes the cache and the file is opened anew, as the next program to use it would, for SQLite's
// integrity_check and the full-text index's own check (a run whose file fails either fails).
// Its paced and its burst runs each run with 2,000 and with 10,000 frames. Then the store's write alone: in groups (the writer's CPU time per
// frame, which a busy machine disturbs far less than the wall-clock figures) and one commit per frame, which shows
// how much of a frame's delay is the cache. Two comparison runs follow, neither of them what users get: the same
// file with synchronous=NORMAL set by hand (what the per-commit sync costs), and an in-memory cache (only decoding,
// the coordinator and the SQL work itself).
//
// Beside them, the disk's own sync alone (what every durable commit waits for) at the paced run's rate.
//
// The figures depend on the machine's load and its disk: every run reports the load average (1, 5 and 15 minutes)
// as it ended, and prints one line with its figures; compare runs made at a similar load, and read the shipped
// cache's delays beside the disk sync's own in the same run.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <boost/json.hpp>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DirectStreamAgent.h"
#include "StreamSyncDiskSyncs.h"
#include "TestSupport/LoopbackListener.h"

using namespace DrevanKit;
using orvek::bench::DirectStreamAgent;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kWords[] = {"deploy", "database", "migration", "index", "server", "request", "timeout", "cache",
                              "render", "widget", "branch", "commit", "review", "latency", "socket", "thread"};

// One stream frame carrying message `seq` of conversation c1, about 4 KB of model text.
std::string frameJSON(std::int64_t seq) {
  std::string text;
  for (std::size_t i = 0; text.size() < 4000; ++i) {
    text += kWords[(i * 7 + static_cast<std::size_t>(seq)) % 16];
    text += i % 12 == 11 ? ".\n" : " ";
  }
  boost::json::object llm{{"Role", 2}, {"EndOfTurn", true}};
  llm["Content"] = boost::json::array{boost::json::object{{"Type", 2}, {"Text", text}}};
  boost::json::object message{{"message_id", "m" + std::to_string(seq)},
                              {"conversation_id", "c1"},
                              {"sequence_id", seq},
                              {"type", "agent"},
                              {"llm_data", boost::json::serialize(llm)},
                              {"usage_data", R"({"input_tokens":1200,"output_tokens":340})"},
                              {"created_at", "2025-03-01T12:00:00Z"},
                              {"end_of_turn", true}};
  boost::json::object frame{{"conversation_id", "c1"}, {"max_sequence_id", seq}};
  frame["messages"] = boost::json::array{message};
  return boost::json::serialize(frame);
}

// The disk's own sync measured alongside a run: from a thread of its own, 4 KB written over space the file already
// has (as a commit into a log that started over writes) and synced (fdatasync) every 20 ms, in the cache's folder.
// A sync of the cache that stalls while the probe's own stalls too was held up by the disk, not by the cache.
class DiskProbe {
 public:
  explicit DiskProbe(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string zeros(kRegion, '\0');
    if (fd_ < 0 || ::pwrite(fd_, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size()) ||
        ::fsync(fd_) != 0) {
      std::fprintf(stderr, "the disk probe cannot write its file\n");
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~DiskProbe() { stop(); }
  std::vector<std::pair<Clock::time_point, double>> stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return syncs_;
  }

 private:
  void run() {
    const std::string page(4096, 'p');
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; !stopping_; ++i) {
      lock.unlock();
      const auto before = Clock::now();
      const auto offset = static_cast<off_t>((i * page.size()) % kRegion);
      if (::pwrite(fd_, page.data(), page.size(), offset) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd_) != 0) {
        return;
      }
      syncs_.emplace_back(before, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      lock.lock();
      wake_.wait_until(lock, before + std::chrono::milliseconds(20), [&] { return stopping_; });
    }
  }

  static constexpr std::size_t kRegion = 256 * 1024;
  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::pair<Clock::time_point, double>> syncs_;
};

struct RunResult {
  double seconds = 0;      // from the first frame sent until every frame is durable (0: the last sync failed)
  double seenSeconds = 0;  // until every frame's change was seen
  std::vector<double> delaysMs;
  std::vector<Clock::time_point> sentTimes;  // of each delay, in the same order
  std::vector<streamsyncbench::DiskSync> syncs;  // the disk syncs SQLite asked for during the run
  int logRestarts = 0;
  long long logBytes = 0;
  // The disk probe beside the paced run of the shipped cache (start of each sync, its time).
  std::vector<std::pair<Clock::time_point, double>> probe;
  double searchMs = -1;               // one search right after the run
  std::int64_t waitingAtSearch = -1;  // messages whose text still waited to be indexed then
  double indexedSearchMs = -1;        // the same search once the writer's upkeep has indexed every message
  // Messages sent (warm-up included) and the rows the cache holds for them once the run's changes were all seen.
  std::int64_t sent = 0;
  std::int64_t stored = -1;
  // Syncs of the log the cache made apart, outside SQLite, for groups of frames written without waiting for theirs.
  std::int64_t logSyncsApart = -1;
  // The file's own checks as the next program to open it finds it, once the client has closed it (empty: not a file
  // cache): SQLite's integrity_check, then the full-text index's.
  std::string integrity;
};

// Opens the closed cache file on a connection of its own, as the next program to use it does, and answers "ok" when
// both SQLite's integrity_check and the full-text index's own check pass, else what they said.
std::string checkIntegrity(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string failure = std::string("cannot open: ") + (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return failure;
  }
  std::string answer;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!answer.empty()) answer += "; ";
      answer += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
  } else {
    answer = sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  if (answer == "ok" &&
      sqlite3_exec(db, "INSERT INTO chat_text(chat_text) VALUES('integrity-check')", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    answer = std::string("full-text index: ") + sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return answer;
}

// The message rows the cache holds for conversation c1.
std::int64_t storedMessages(Store& store) {
  const auto n = store.read(
      [](SqliteConnection& db) { return db.fetchInt64("SELECT COUNT(*) FROM message WHERE conversationID = 'c1'"); });
  return n ? n->value_or(0) : -1;
}

// How the cache is kept (see the top of the file): as shipped, or one of the two comparison runs.
enum class CacheMode { shipped = 0, relaxedSync = 1, memory = 2 };

std::unique_ptr<DrevanClient> makeClient(CacheMode mode, const QTemporaryDir& dir, const std::string& baseURL) {
  if (mode == CacheMode::memory) {
    return std::make_unique<DrevanClient>(
        std::make_shared<Store>(),
        std::make_shared<DrevanAPI>(baseURL, DrevanAuth::anonymous(), platform::UrlSessionConfiguration::ephemeral()));
  }
  return std::make_unique<DrevanClient>(dir.filePath("bench.sqlite").toStdString(), 2, baseURL,
                                        DrevanAuth::anonymous());
}

RunResult runOnce(int frames, std::chrono::microseconds pacing, CacheMode mode) {
  QTemporaryDir dir;
  DirectStreamAgent agent;
  auto owned = makeClient(mode, dir, agent.baseURL());
  DrevanClient& client = *owned;

  if (mode == CacheMode::relaxedSync) {
    // Comparison only: with synchronous=NORMAL a commit no longer waits for a disk sync.
    client.store()->dbWriter().withWriter(
        [](SqliteConnection& db) { db.executeScript("PRAGMA synchronous = NORMAL"); });
  }
  orvek::bench::seedStreamedConversation(*client.store(), "vm1", agent.baseURL(), "c1", false);

  // A short warm-up (stream open, statements prepared, caches filled) is sent and awaited first and
  // is not part of the figures.
  constexpr int kWarmUp = 50;
  std::vector<std::string> payloads;
  for (int i = 1; i <= kWarmUp + frames; ++i) payloads.push_back(frameJSON(i));

  std::mutex mutex;
  std::condition_variable seenAll;
  std::unordered_map<std::string, Clock::time_point> sentAt;
  std::vector<double> delays;
  std::vector<Clock::time_point> sent;
  int warmUpSeen = 0;
  Clock::time_point lastSeen;
  auto changes = client.store()->changes();
  changes.setOnChange([&] {
    const auto now = Clock::now();
    for (const auto& change : changes.drain()) {
      if (change.kind != StoreChange::Kind::conversation) continue;
      std::lock_guard lock(mutex);
      for (const auto& id : change.messageIDs) {
        auto it = sentAt.find(id);
        if (it == sentAt.end()) {
          ++warmUpSeen;
          continue;
        }
        delays.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
        sent.push_back(it->second);
        lastSeen = now;
      }
    }
    std::lock_guard lock(mutex);
    if (static_cast<int>(delays.size()) >= frames || warmUpSeen >= kWarmUp) seenAll.notify_all();
  });

  client.runVMStream("vm1", agent.baseURL());
  if (!agent.waitForStream(std::chrono::seconds(60))) {
    RunResult failed;
    failed.sent = kWarmUp + frames;
    return failed;
  }
  for (int i = 1; i <= kWarmUp; ++i) agent.sendEvent(payloads[static_cast<std::size_t>(i - 1)]);
  {
    std::unique_lock lock(mutex);
    seenAll.wait_for(lock, std::chrono::seconds(60), [&] { return warmUpSeen >= kWarmUp; });
  }

  auto& diskSyncs = streamsyncbench::DiskSyncRecorder::shared();
  diskSyncs.clear();
  std::optional<DiskProbe> probe;
  if (mode == CacheMode::shipped && pacing.count() > 0) probe.emplace(dir.filePath("probe.bin").toStdString());
  std::int64_t logSyncsBefore = 0;
  std::uint64_t logTicketBefore = 0;
  if (auto* pool = dynamic_cast<SqlitePool*>(&client.store()->dbWriter())) {
    logSyncsBefore = pool->logSyncCount();
    logTicketBefore = pool->lastOwedLogSync();
  }
  const auto start = Clock::now();
  for (int i = 1; i <= frames; ++i) {
    const int seq = kWarmUp + i;
    {
      std::lock_guard lock(mutex);
      sentAt["m" + std::to_string(seq)] = Clock::now();
    }
    agent.sendEvent(payloads[static_cast<std::size_t>(seq - 1)]);
    if (pacing.count() > 0) std::this_thread::sleep_until(start + pacing * i);
  }
  RunResult result;
  Clock::time_point seenAt;
  {
    std::unique_lock lock(mutex);
    seenAll.wait_for(lock, std::chrono::seconds(120), [&] { return static_cast<int>(delays.size()) >= frames; });
    seenAt = lastSeen;
    result.delaysMs = delays;
    result.sentTimes = sent;
  }
  // A frame's change is published as its group commits; the group is durable once the log's disk sync for it
  // returned, which the run's figure of frames per second waits for (taken as this thread sees the sync return: no
  // earlier than it did).
  auto durableAt = seenAt;
  if (auto* pool = dynamic_cast<SqlitePool*>(&client.store()->dbWriter())) {
    const auto ticket = pool->lastOwedLogSync();
    if (ticket > logTicketBefore) {
      try {
        pool->syncLog(ticket);
        durableAt = std::max(seenAt, Clock::now());
      } catch (const SqliteError&) {
        durableAt = Clock::time_point{};
      }
    }
  }
  result.seconds = durableAt > start ? std::chrono::duration<double>(durableAt - start).count() : 0;
  result.seenSeconds = std::chrono::duration<double>(seenAt - start).count();
  if (probe) result.probe = probe->stop();
  result.sent = kWarmUp + frames;
  result.stored = storedMessages(*client.store());
  result.syncs = diskSyncs.syncs();
  if (auto* pool = dynamic_cast<SqlitePool*>(&client.store()->dbWriter())) {
    result.logSyncsApart = pool->logSyncCount() - logSyncsBefore;
  }
  result.logRestarts = diskSyncs.logRestarts();
  result.logBytes = diskSyncs.logBytes();
  if (auto waiting = client.store()->read(
          [](SqliteConnection& db) { return db.fetchInt64("SELECT COUNT(*) FROM chat_text_waiting"); })) {
    result.waitingAtSearch = waiting->value_or(0);
  }
  const auto searchStart = Clock::now();
  const auto hits = client.store()->searchMessageText("database migration", 10);
  result.searchMs = std::chrono::duration<double, std::milli>(Clock::now() - searchStart).count();
  if (hits.empty()) result.searchMs = -1;
  // The same search once nothing waits (what a search costs with every message in the index): the writer's idle
  // upkeep indexes the text meanwhile.
  const auto waitingNow = [&] {
    const auto n = client.store()->read(
        [](SqliteConnection& db) { return db.fetchInt64("SELECT COUNT(*) FROM chat_text_waiting"); });
    return n ? n->value_or(0) : -1;
  };
  const auto indexDeadline = Clock::now() + std::chrono::seconds(60);
  while (waitingNow() > 0 && Clock::now() < indexDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitingNow() == 0) {
    const auto indexedStart = Clock::now();
    const auto indexedHits = client.store()->searchMessageText("database migration", 10);
    result.indexedSearchMs = std::chrono::duration<double, std::milli>(Clock::now() - indexedStart).count();
    if (indexedHits.size() != hits.size()) result.indexedSearchMs = -1;
  }
  changes.finish();
  client.stopAllVMStreams();
  if (mode != CacheMode::memory) {
    owned.reset();  // closes the cache
    result.integrity = checkIntegrity(dir.filePath("bench.sqlite").toStdString());
  }
  return result;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(index, v.size() - 1)];
}

// The disk syncs SQLite made in one run: the log's (at each commit that waits for one, and as the log starts over;
// "grew" are those of a log longer than at its previous sync, which also commit the file system's journal) and the
// database file's (a checkpoint's), with how often the log started over. STREAM_SYNC_DETAIL=1 also lists the ten
// slowest frames with the syncs under way while each waited.
void reportDiskSyncs(benchmark::State& state, const RunResult& r) {
  if (r.syncs.empty()) return;
  using streamsyncbench::DiskSync;
  std::vector<double> log, logGrew, logSame, logBesideDatabase, database;
  const auto end = [](const DiskSync& s) {
    return s.start + std::chrono::microseconds(static_cast<std::int64_t>(s.ms * 1000));
  };
  for (const auto& s : r.syncs) {
    if (s.file == DiskSync::File::log) {
      log.push_back(s.ms);
      (s.grew ? logGrew : logSame).push_back(s.ms);
      const bool beside = std::any_of(r.syncs.begin(), r.syncs.end(), [&](const DiskSync& d) {
        return d.file == DiskSync::File::database && d.start < end(s) && end(d) > s.start;
      });
      if (beside) logBesideDatabase.push_back(s.ms);
    } else if (s.file == DiskSync::File::database) {
      database.push_back(s.ms);
    }
  }
  state.counters["log_sync_p99_ms"] = percentile(log, 0.99);
  state.counters["log_syncs_grown"] = static_cast<double>(logGrew.size());
  std::printf("  disk syncs: log %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu of a grown log, p99 %.2f ms; %zu of "
              "one that did not grow, p99 %.2f ms; %zu beside a database sync, p99 %.2f ms); database %zu, p99 %.2f ms, "
              "max %.2f ms; log started over %d times, %.1f MB written to it\n",
              log.size(), percentile(log, 0.5), percentile(log, 0.99),
              log.empty() ? 0.0 : *std::max_element(log.begin(), log.end()), logGrew.size(), percentile(logGrew, 0.99),
              logSame.size(), percentile(logSame, 0.99), logBesideDatabase.size(), percentile(logBesideDatabase, 0.99),
              database.size(), percentile(database, 0.99),
              database.empty() ? 0.0 : *std::max_element(database.begin(), database.end()), r.logRestarts,
              static_cast<double>(r.logBytes) / 1e6);
  if (!r.probe.empty()) {
    std::vector<double> probe;
    for (const auto& [at, ms] : r.probe) probe.push_back(ms);
    // The cache's slow syncs (10 ms or more) during which a sync of the probe was slow too (5 ms or more).
    int slow = 0;
    int slowWithProbe = 0;
    for (const auto& s : r.syncs) {
      if (s.file != DiskSync::File::log || s.ms < 10) continue;
      ++slow;
      const bool together = std::any_of(r.probe.begin(), r.probe.end(), [&](const auto& p) {
        const auto pEnd = p.first + std::chrono::microseconds(static_cast<std::int64_t>(p.second * 1000));
        return p.second >= 5 && p.first < end(s) && pEnd > s.start;
      });
      if (together) ++slowWithProbe;
    }
    state.counters["probe_sync_p99_ms"] = percentile(probe, 0.99);
    std::printf("  disk probe alongside (4 KB over written space, fdatasync, every 20 ms): %zu syncs, p50 %.2f ms, p99 "
                "%.2f ms, max %.2f ms; %d of the %d log syncs of 10 ms or more had a probe sync of 5 ms or more "
                "under way\n",
                probe.size(), percentile(probe, 0.5), percentile(probe, 0.99),
                *std::max_element(probe.begin(), probe.end()), slowWithProbe, slow);
  }
  if (std::getenv("STREAM_SYNC_DETAIL") != nullptr && r.sentTimes.size() == r.delaysMs.size()) {
    std::vector<std::size_t> order(r.delaysMs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return r.delaysMs[a] > r.delaysMs[b]; });
    // The writer is the thread that made most of the log's syncs; the others' are the checkpointer's ("copy").
    std::map<std::thread::id, int> byThread;
    for (const auto& s : r.syncs) {
      if (s.file == DiskSync::File::log) ++byThread[s.thread];
    }
    const auto writer = std::max_element(byThread.begin(), byThread.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                        })->first;
    const auto origin = r.sentTimes.empty() ? Clock::now() : *std::min_element(r.sentTimes.begin(), r.sentTimes.end());
    const auto at = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - origin).count(); };
    for (std::size_t k = 0; k < std::min<std::size_t>(10, order.size()); ++k) {
      const std::size_t i = order[k];
      const auto from = r.sentTimes[i];
      const auto to = from + std::chrono::microseconds(static_cast<std::int64_t>(r.delaysMs[i] * 1000));
      std::printf("    frame sent at %.1f ms waited %.2f ms; syncs meanwhile:", at(from), r.delaysMs[i]);
      for (const auto& s : r.syncs) {
        if (end(s) < from - std::chrono::milliseconds(10) || s.start > to) continue;
        std::printf(" %s%s%s %.1f+%.2f", s.thread == writer ? "" : "copy:",
                    s.file == DiskSync::File::log        ? "log"
                    : s.file == DiskSync::File::database ? "db"
                                                         : "other",
                    s.grew ? "(grew)" : "", at(s.start), s.ms);
      }
      for (const auto& [start, ms] : r.probe) {
        const auto pEnd = start + std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
        if (pEnd >= from && start <= to) std::printf(" probe %.1f+%.2f", at(start), ms);
      }
      std::printf("\n");
    }
  }
}

void report(benchmark::State& state, const RunResult& r, int frames, const char* run) {
  double load[3] = {-1, -1, -1};
  if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
  state.counters["load1"] = load[0];
  state.counters["load5"] = load[1];
  state.counters["load15"] = load[2];
  static const char* const caches[] = {"shipped cache", "synchronous=NORMAL", "memory", "plain file"};
  const auto mode = static_cast<std::size_t>(state.range(1));
  std::printf("%s, %s: %d frames, %.0f frames/s durable (changes seen at %.0f frames/s), p50 %.2f ms, p99 %.2f ms, "
              "max %.2f ms, load average %.2f %.2f %.2f\n",
              run, mode < 4 ? caches[mode] : "?", frames, r.seconds > 0 ? frames / r.seconds : 0.0,
              r.seenSeconds > 0 ? frames / r.seenSeconds : 0.0, percentile(r.delaysMs, 0.50),
              percentile(r.delaysMs, 0.99), r.delaysMs.empty() ? 0.0 : *std::max_element(r.delaysMs.begin(), r.delaysMs.end()),
              load[0], load[1], load[2]);
  std::fflush(stdout);
  state.counters["frames_per_s"] = r.seconds > 0 ? frames / r.seconds : 0;
  state.counters["seen_frames_per_s"] = r.seenSeconds > 0 ? frames / r.seenSeconds : 0;
  state.counters["p50_ms"] = percentile(r.delaysMs, 0.50);
  state.counters["p99_ms"] = percentile(r.delaysMs, 0.99);
  state.counters["p999_ms"] = percentile(r.delaysMs, 0.999);
  state.counters["max_ms"] = r.delaysMs.empty() ? 0 : *std::max_element(r.delaysMs.begin(), r.delaysMs.end());
  state.counters["over5ms"] = static_cast<double>(
      std::count_if(r.delaysMs.begin(), r.delaysMs.end(), [](double ms) { return ms >= 5.0; }));
  state.counters["seen"] = static_cast<double>(r.delaysMs.size());
  if (r.sent > 0) {
    // Every frame sent is stored: the count of rows is checked, not only the changes seen.
    state.counters["stored"] = static_cast<double>(r.stored);
    std::printf("  stored %lld of the %lld messages sent\n", static_cast<long long>(r.stored),
                static_cast<long long>(r.sent));
    std::fflush(stdout);
    if (r.stored != r.sent) state.SkipWithError("the cache does not hold every message sent");
  }
  if (r.logSyncsApart >= 0) {
    state.counters["log_syncs_apart"] = static_cast<double>(r.logSyncsApart);
    std::printf("  log synced apart %lld times (for groups of frames whose commits did not wait for their sync)\n",
                static_cast<long long>(r.logSyncsApart));
    std::fflush(stdout);
  }
  if (!r.integrity.empty()) {
    state.counters["integrity_ok"] = r.integrity == "ok" ? 1 : 0;
    std::printf("  integrity_check of the closed file: %s\n", r.integrity.c_str());
    std::fflush(stdout);
    if (r.integrity != "ok") state.SkipWithError("the closed cache fails its integrity check");
  }
  reportDiskSyncs(state, r);
  if (r.waitingAtSearch >= 0) {
    state.counters["search_ms"] = r.searchMs;
    state.counters["waiting_at_search"] = static_cast<double>(r.waitingAtSearch);
    state.counters["indexed_search_ms"] = r.indexedSearchMs;
    std::printf("  then one search: %.1f ms with %lld messages' text waiting to be indexed; the same search once "
                "every message is indexed: %.1f ms\n",
                r.searchMs, static_cast<long long>(r.waitingAtSearch), r.indexedSearchMs);
    std::fflush(stdout);
  }
}

// Arguments: frame count and cache mode (0 as shipped, 1 file with synchronous=NORMAL, 2 memory).
void BM_StreamSyncBurst(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  RunResult last;
  for (auto _ : state) last = runOnce(frames, std::chrono::microseconds(0), static_cast<CacheMode>(state.range(1)));
  report(state, last, frames, "burst");
}

void BM_StreamSyncPaced(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  RunResult last;
  for (auto _ : state) last = runOnce(frames, std::chrono::microseconds(2000), static_cast<CacheMode>(state.range(1)));
  report(state, last, frames, "paced at 500 frames/s");
}

// Where a frame's time goes: the store's write of each frame alone (no network, decoding or hops between
// threads), paced like the paced run, on a file opened as shipped (0) or with synchronous=NORMAL (1). over5ms
// counts the writes that took 5 ms or more: the copy of the write-ahead log back into the file and the trigram
// index's merge steps land on such writes when they run inside a commit.
void BM_StreamSyncStoreWrite(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  RunResult last;
  for (auto _ : state) {
    QTemporaryDir dir;
    Store store(dir.filePath("bench.sqlite").toStdString(), 2);
    if (static_cast<CacheMode>(state.range(1)) == CacheMode::relaxedSync) {
      store.dbWriter().withWriter([](SqliteConnection& db) { db.executeScript("PRAGMA synchronous = NORMAL"); });
    }
    DrevanWire::VM vm;
    vm.vmName = "vm1";
    vm.status = "running";
    DrevanWire::Conversation conversation;
    conversation.conversationID = "c1";
    conversation.userInitiated = true;
    store.seed({TestSeedVM{vm, std::nullopt, false, 0}}, {TestSeedConversation{conversation, "vm1", false, ""}}, {});
    std::vector<std::vector<DrevanWire::DrevanMessage>> messages;
    for (int i = 1; i <= frames; ++i) {
      messages.push_back(*DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(frameJSON(i)).messages);
    }
    last = RunResult{};
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
      const auto before = Clock::now();
      store.applyStreamFrame(std::nullopt, messages[static_cast<std::size_t>(i)], std::nullopt, "c1", "vm1");
      last.delaysMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      std::this_thread::sleep_until(start + std::chrono::microseconds(2000) * (i + 1));
    }
    last.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    last.sent = frames;
    last.stored = storedMessages(store);
  }
  report(state, last, frames, "store write alone, paced");
}

// The writer's own work in a burst: the frames of the 10,000-frame burst written in groups of 64 (the groups a
// busy stream gathers) on the thread that runs the benchmark, with no network, decoding or hops. Reports the
// writer's CPU time per frame (its own thread's clock), which a busy machine changes far less than the wall-clock
// figures above, so two builds can be compared at a high load average.
void BM_StreamSyncStoreGroups(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  constexpr int kGroup = 64;
  RunResult last;
  double cpuSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    auto store = std::make_unique<Store>(dir.filePath("bench.sqlite").toStdString(), 2);
    DrevanWire::VM vm;
    vm.vmName = "vm1";
    vm.status = "running";
    DrevanWire::Conversation conversation;
    conversation.conversationID = "c1";
    conversation.userInitiated = true;
    store->seed({TestSeedVM{vm, std::nullopt, false, 0}}, {TestSeedConversation{conversation, "vm1", false, ""}}, {});
    std::vector<std::vector<StreamFrameWrite>> groups;
    for (int i = 1; i <= frames; ++i) {
      if ((i - 1) % kGroup == 0) groups.emplace_back();
      StreamFrameWrite w;
      w.conversationID = "c1";
      w.vmName = "vm1";
      w.messages = *DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(frameJSON(i)).messages;
      // As the coordinator hands them over: rows made on the stream's thread, before the write.
      for (const auto& m : w.messages) w.rows.push_back(PreparedMessageRow::of(MessageRecord::fromMessage(m, "vm1")));
      groups.back().push_back(std::move(w));
    }
    state.ResumeTiming();
    last = RunResult{};
    timespec cpuStart{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    const auto start = Clock::now();
    for (const auto& group : groups) {
      const auto before = Clock::now();
      store->applyStreamFrames(group, std::nullopt);
      last.delaysMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    last.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timespec cpuEnd{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    cpuSeconds = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) + 1e-9 * static_cast<double>(cpuEnd.tv_nsec - cpuStart.tv_nsec);
    state.PauseTiming();
    last.sent = frames;
    last.stored = storedMessages(*store);
    store.reset();
    state.ResumeTiming();
  }
  state.counters["cpu_us_per_frame"] = 1e6 * cpuSeconds / frames;
  std::printf("store write alone, groups of %d: writer CPU %.0f us per frame\n", kGroup, 1e6 * cpuSeconds / frames);
  report(state, last, frames, "store write alone, groups (delays per group)");
}

// The disk's own floor: 4 KB written to a file and synced (fdatasync, what each commit of the shipped cache waits
// for), paced like the paced run, with nothing else in the way. Appended (second argument 0: the file grows at every
// sync, so each sync also commits the file system's journal, as a commit into a growing log does) or written over
// space already written (1: what a commit into a log that started over costs). A frame's delay in the shipped cache
// can be no better than this; on a shared machine its p99 alone can exceed the paced run's target.
void BM_StreamSyncDiskSyncAlone(benchmark::State& state) {
  const int syncs = static_cast<int>(state.range(0));
  const bool overwrite = state.range(2) != 0;
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kRegion = 1024 * kPage;
  RunResult last;
  for (auto _ : state) {
    QTemporaryDir dir;
    const auto path = dir.filePath("sync.bin").toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      return;
    }
    const std::string page(kPage, 'x');
    if (overwrite) {
      const std::string zeros(kRegion, '\0');
      if (::pwrite(fd, zeros.data(), zeros.size(), 0) != static_cast<ssize_t>(zeros.size()) || ::fsync(fd) != 0) {
        state.SkipWithError("cannot write the file");
        ::close(fd);
        return;
      }
    }
    last = RunResult{};
    const auto start = Clock::now();
    for (int i = 0; i < syncs; ++i) {
      const auto offset = static_cast<off_t>(overwrite ? (static_cast<std::size_t>(i) * kPage) % kRegion
                                                       : static_cast<std::size_t>(i) * kPage);
      const auto before = Clock::now();
      if (::pwrite(fd, page.data(), page.size(), offset) != static_cast<ssize_t>(page.size()) || ::fdatasync(fd) != 0) {
        state.SkipWithError("write or sync failed");
        ::close(fd);
        return;
      }
      last.delaysMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      std::this_thread::sleep_until(start + std::chrono::microseconds(2000) * (i + 1));
    }
    last.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
  }
  report(state, last, syncs,
         overwrite ? "disk sync alone (4 KB over written space, fdatasync), paced"
                   : "disk sync alone (4 KB appended, fdatasync), paced");
}

// The shipped cache first (paced, the disk's own sync, burst), then where its time goes, then the comparison runs.
BENCHMARK(BM_StreamSyncPaced)
    ->Name("BM_StreamSyncPaced/shipped")
    ->Args({2000, 0})
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Right after the paced run, at the same load: the disk's own sync.
BENCHMARK(BM_StreamSyncDiskSyncAlone)
    ->Args({2000, 3, 0})
    ->Args({2000, 3, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StreamSyncBurst)
    ->Name("BM_StreamSyncBurst/shipped")
    ->Args({2000, 0})
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StreamSyncStoreGroups)
    ->Name("BM_StreamSyncStoreGroups/shipped")
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StreamSyncStoreWrite)
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StreamSyncPaced)
    ->Name("BM_StreamSyncPaced/compare")
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StreamSyncBurst)
    ->Name("BM_StreamSyncBurst/compare")
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  streamsyncbench::DiskSyncRecorder::shared();  // before any cache opens
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

/*
 * Keeps records of heavy CPU use, heavy disk writing and main-thread stalls, and reads them back.
 * The monitor samples two /proc texts on the main thread through a self-renewing timer and
 * compares cumulative counters over windows counted in samples; the watchdog times probes of the
 * main queue from its own thread. Both end in writeUsageRecord, which can therefore run on two
 * threads at once and takes its file names from an atomic counter. Encoder and parser must agree
 * on keys and kind names, since a later run reads the records.
 */
#include "App/Diagnostics/UsageReports.h"

#include <QtCore/QSysInfo>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "App/Networking/ClientIdentity.h"
#include "Platform/ThreadName.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"

namespace orvek {

namespace {

const platform::Logger& usageLog() {
  static const platform::Logger log("usage");
  return log;
}

// These strings are part of the record format: parseUsageRecord compares against the same
// literals, so a name changed here must change there too.
const char* kindName(UsageReport::Kind kind) {
  switch (kind) {
    case UsageReport::Kind::hang: return "hang";
    case UsageReport::Kind::cpuException: return "cpu-exception";
    case UsageReport::Kind::diskWrite: return "disk-write";
  }
  return "hang";
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // Read to the end instead of by size, because /proc files report a size of 0. An empty file
  // gives an empty string, not none.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A finite, non-negative number of a record, else none.
std::optional<double> nonNegative(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->to_number<double>();
  if (!std::isfinite(number) || number < 0) return std::nullopt;
  return number;
}

std::optional<std::string> text(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// Keeps names distinct within a process: the first two records of process 4120 are
// usage-4120-0.json and usage-4120-1.json, whichever thread writes them.
std::atomic<std::uint64_t> recordCounter{0};

}  // namespace

// ---- Records --------------------------------------------------------------------------------------------------------

std::string encodeUsageRecord(const UsageReport& report, const DiagnosticMetaData& meta) {
  boost::json::object object{{"kind", kindName(report.kind)},
                             {"appVersion", meta.applicationVersion},
                             {"osVersion", meta.osVersion},
                             {"device", meta.deviceType}};
  // Only the numbers of the report's own kind are written, so parsing gives the other fields back
  // as 0.
  switch (report.kind) {
    case UsageReport::Kind::hang: object["hangSeconds"] = report.hangSeconds; break;
    case UsageReport::Kind::cpuException:
      object["cpuSeconds"] = report.cpuSeconds;
      object["sampledSeconds"] = report.sampledSeconds;
      break;
    case UsageReport::Kind::diskWrite: object["writtenBytes"] = report.writtenBytes; break;
  }
  return boost::json::serialize(object);
}

std::optional<std::pair<UsageReport, DiagnosticMetaData>> parseUsageRecord(std::string_view bytes) {
  const auto parsed = platform::tryParseJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = parsed->get_object();
  const auto kind = text(object, "kind");
  DiagnosticMetaData meta;
  const auto app = text(object, "appVersion");
  const auto os = text(object, "osVersion");
  const auto device = text(object, "device");
  if (!kind || !app || !os || !device) return std::nullopt;
  meta = {*app, *os, *device};
  UsageReport report;
  if (*kind == "hang") {
    const auto seconds = nonNegative(object, "hangSeconds");
    if (!seconds) return std::nullopt;
    report.kind = UsageReport::Kind::hang;
    report.hangSeconds = *seconds;
  } else if (*kind == "cpu-exception") {
    const auto cpu = nonNegative(object, "cpuSeconds");
    const auto sampled = nonNegative(object, "sampledSeconds");
    if (!cpu || !sampled) return std::nullopt;
    report.kind = UsageReport::Kind::cpuException;
    report.cpuSeconds = *cpu;
    report.sampledSeconds = *sampled;
  } else if (*kind == "disk-write") {
    const auto written = nonNegative(object, "writtenBytes");
    if (!written) return std::nullopt;
    report.kind = UsageReport::Kind::diskWrite;
    report.writtenBytes = *written;
  } else {
    return std::nullopt;
  }
  return std::make_pair(report, meta);
}

DiagnosticMetaData currentDiagnosticMetaData() {
  const QString arch = QSysInfo::currentCpuArchitecture();
  return {ClientIdentity::version(), ClientIdentity::osVersion(), arch.isEmpty() ? "unknown" : arch.toStdString()};
}

bool writeUsageRecord(const std::filesystem::path& recordDirectory, const UsageReport& report) {
  if (!platform::Paths::ensureDirectory(recordDirectory)) return false;
  const auto name = "usage-" + std::to_string(::getpid()) + "-" + std::to_string(recordCounter.fetch_add(1)) + ".json";
  const auto error = platform::Paths::writeFileAtomically(recordDirectory / name,
                                                          encodeUsageRecord(report, currentDiagnosticMetaData()), false);
  if (error) {
    usageLog().error(std::string("a ") + kindName(report.kind) + " report could not be kept: " + error.message());
    return false;
  }
  usageLog().notice(std::string(kindName(report.kind)) + " report kept for the next start");
  return true;
}

// ---- /proc readers --------------------------------------------------------------------------------------------------

std::optional<double> cpuSecondsOfStat(std::string_view statText, long ticksPerSecond) {
  // sysconf returns -1 on failure; the CPU check then yields nothing rather than dividing by it.
  if (ticksPerSecond <= 0) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses itself: the fields follow the last ")".
  const auto close = statText.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(statText.substr(close + 1))};
  std::string field;
  // After the name: state (3), ppid (4), ... utime (14), stime (15).
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  // index follows the 1-based numbering of the stat fields, of which pid and name are already
  // past. With utime 250, stime 50 and 100 ticks a second the result is 3.0 s.
  for (int index = 3; index <= 15; ++index) {
    if (!(fields >> field)) return std::nullopt;
    if (index < 14) continue;
    std::uint64_t value = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return std::nullopt;
      // The largest value let through is 1844674407370955160, so that ten times it plus a digit
      // still fits in 64 bits; a larger number is refused instead of wrapping.
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    (index == 14 ? utime : stime) = value;
  }
  return (static_cast<double>(utime) + static_cast<double>(stime)) / static_cast<double>(ticksPerSecond);
}

std::optional<std::uint64_t> writtenBytesOfIo(std::string_view ioText) {
  static constexpr std::string_view kKey = "write_bytes:";
  std::size_t at = 0;
  while (at < ioText.size()) {
    auto end = ioText.find('\n', at);
    if (end == std::string_view::npos) end = ioText.size();
    const auto line = ioText.substr(at, end - at);
    at = end + 1;
    // Matching from the start of the line keeps cancelled_write_bytes, another counter in the same
    // file, from being taken.
    if (!line.starts_with(kKey)) continue;
    auto digits = line.substr(kKey.size());
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  }
  return std::nullopt;
}

// ---- UsageMonitor ---------------------------------------------------------------------------------------------------

UsageMonitor::UsageMonitor(std::filesystem::path recordDirectory, Sources sources, platform::Duration interval,
                           Limits limits)
    : recordDirectory_(std::move(recordDirectory)),
      sources_(std::move(sources)),
      interval_(interval),
      limits_(limits),
      ticksPerSecond_(::sysconf(_SC_CLK_TCK)) {}

UsageMonitor::~UsageMonitor() = default;

void UsageMonitor::start() {
  platform::assertMainThread();
  sample();  // the windows start now
  scheduleNext();
}

void UsageMonitor::scheduleNext() {
  // The timer is renewed after the sample, so the time a sample takes adds to the spacing. The
  // callback holds a bare this, so it must not run once the monitor is gone.
  timer_ = platform::postToMainAfter(interval_, [this] {
    sample();
    scheduleNext();
  });
}

void UsageMonitor::sample() {
  // The interval is taken as configured, not measured: a direct call to sample() counts as a full
  // interval too.
  const double intervalSeconds = std::chrono::duration<double>(interval_).count();
  if (const auto stat = readSmallFile(sources_.stat)) {
    if (const auto cpu = cpuSecondsOfStat(*stat, ticksPerSecond_)) {
      cpu_.push_back(*cpu);
      while (static_cast<int>(cpu_.size()) > limits_.cpuWindowSamples + 1) cpu_.pop_front();
      // N intervals need N + 1 readings, as the counter is cumulative. With the defaults, readings
      // of 10, 60, 110 and 160 s give used = 150 against 0.8 * 180 = 144, which is a report.
      if (static_cast<int>(cpu_.size()) == limits_.cpuWindowSamples + 1) {
        const double used = cpu_.back() - cpu_.front();
        const double sampled = limits_.cpuWindowSamples * intervalSeconds;
        if (used >= limits_.cpuShare * sampled) {
          UsageReport report;
          report.kind = UsageReport::Kind::cpuException;
          report.cpuSeconds = used;
          report.sampledSeconds = sampled;
          writeUsageRecord(recordDirectory_, report);
          cpu_.erase(cpu_.begin(), cpu_.end() - 1);  // the next window starts at this sample
        }
      }
    }
  }
  if (const auto io = readSmallFile(sources_.io)) {
    if (const auto written = writtenBytesOfIo(*io)) {
      // The disk window is fixed, not sliding: it restarts at the first reading, after
      // diskWindowSamples comparisons, or when the counter is below its start, which would make
      // the unsigned subtraction below wrap.
      if (!diskStart_ || *written < *diskStart_ || diskSamples_ >= limits_.diskWindowSamples) {
        diskStart_ = *written;
        diskSamples_ = 0;
      } else {
        ++diskSamples_;
        const double since = static_cast<double>(*written - *diskStart_);
        if (since >= limits_.diskBytes) {
          UsageReport report;
          report.kind = UsageReport::Kind::diskWrite;
          report.writtenBytes = since;
          writeUsageRecord(recordDirectory_, report);
          diskStart_ = *written;
          diskSamples_ = 0;
        }
      }
    }
  }
}

// ---- HangWatchdog ---------------------------------------------------------------------------------------------------

struct HangWatchdog::Shared {
  // Guards stopping and answered. The watchdog, its thread and each queued probe own this object
  // jointly, so a probe that runs after the watchdog is gone still finds a live mutex.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::uint64_t answered = 0;  // the last probe the main thread ran
};

std::optional<UsageReport> HangWatchdog::judgeProbe(double seconds, double secondsSinceLastRecord) {
  // The negated comparison refuses NaN as well. 1.9 s gives none; 2.0 s gives a report if the last
  // record is at least 60 s old. A hang turned away is not kept for later.
  if (!(seconds >= kHangSeconds) || !std::isfinite(seconds)) return std::nullopt;
  if (secondsSinceLastRecord < kMinimumSecondsBetweenRecords) return std::nullopt;
  UsageReport report;
  report.kind = UsageReport::Kind::hang;
  report.hangSeconds = seconds;
  return report;
}

HangWatchdog::HangWatchdog(std::filesystem::path recordDirectory) : shared_(std::make_shared<Shared>()) {
  thread_ = std::thread([shared = shared_, dir = std::move(recordDirectory)] {
    platform::nameCurrentThread("usage-reports");
    using Clock = std::chrono::steady_clock;
    double sinceLast = kMinimumSecondsBetweenRecords;
    // An hour back, so the first hang is recorded however soon it comes.
    auto lastRecord = Clock::now() - std::chrono::hours(1);
    std::uint64_t probe = 0;
    std::unique_lock lock(shared->mutex);
    while (!shared->stopping) {
      const std::uint64_t sent = ++probe;
      const auto sentAt = Clock::now();
      // Released while posting, because the probe takes the same mutex on the main thread.
      lock.unlock();
      platform::postToMain([shared, sent] {
        {
          std::lock_guard answer(shared->mutex);
          shared->answered = sent;
        }
        shared->wake.notify_all();
      });
      lock.lock();
      // One probe is in flight at a time, so a stall of 7 s makes one record, not several. The
      // predicate also sees an answer that came before the wait. Waiting for stopping too lets a
      // destructor on the main thread join, since the probe cannot run while that thread blocks.
      shared->wake.wait(lock, [&] { return shared->stopping || shared->answered >= sent; });
      if (shared->stopping) break;
      const double seconds = std::chrono::duration<double>(Clock::now() - sentAt).count();
      sinceLast = std::chrono::duration<double>(Clock::now() - lastRecord).count();
      if (auto report = judgeProbe(seconds, sinceLast)) {
        // The file is written without the mutex, so the destructor can set stopping meanwhile; the
        // predicate of the wait below then sees it at once.
        lock.unlock();
        writeUsageRecord(dir, *report);
        lock.lock();
        lastRecord = Clock::now();
      }
      // A stall that begins between probes is timed from the next probe: one of 2.3 s that starts
      // 0.5 s before it counts as 1.8 s and is not recorded.
      shared->wake.wait_for(lock, std::chrono::duration<double>(kProbeSeconds), [&] { return shared->stopping; });
    }
  });
}

HangWatchdog::~HangWatchdog() {
  {
    // Set under the mutex, so the thread cannot check its predicate, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvek

#pragma once

// Reports of excessive resource use, the hang, CPU and disk-write reports of the crash reporter: a run records them
// as small files in the crash-record folder, and the next start hands them to the remote log with the crash records
// (CrashReporter::collectPendingReports).
//
//   orvek::UsageMonitor usage(orvek::CrashReporter::defaultRecordDirectory());   // main thread, once
//   usage.start();
//
// The monitor reads the process's CPU time from /proc/self/stat and the bytes it had written to disk from
// /proc/self/io once a minute. CPU time of 80 % of one core or more over three minutes is a CPU exception; 1 GB or
// more written within a day is a disk-write exception. After a report its window starts again from that sample.
// Hangs are reported by HangWatchdog (below) into the same folder.
//
// Record files are JSON objects "usage-<pid>-<n>.json": {"kind": "hang" | "cpu-exception" | "disk-write",
// "appVersion", "osVersion", "device", and "hangSeconds", or "cpuSeconds" and "sampledSeconds", or "writtenBytes"}.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "App/Diagnostics/DiagnosticMetaData.h"
#include "Platform/Clock.h"
#include "Platform/Scheduler.h"

namespace orvek {

struct UsageReport {
  enum class Kind { hang, cpuException, diskWrite };
  Kind kind = Kind::hang;
  double hangSeconds = 0;
  double cpuSeconds = 0;      // CPU time used within the window
  double sampledSeconds = 0;  // the window's length
  double writtenBytes = 0;
  friend bool operator==(const UsageReport&, const UsageReport&) = default;
};

// The record file's text, and its reader (nothing for anything but a whole record of a known kind).
std::string encodeUsageRecord(const UsageReport& report, const DiagnosticMetaData& meta);
std::optional<std::pair<UsageReport, DiagnosticMetaData>> parseUsageRecord(std::string_view text);
// Writes one record into the folder (created when missing); false when it cannot be written.
bool writeUsageRecord(const std::filesystem::path& recordDirectory, const UsageReport& report);
// The metadata of this build and machine, as crash records carry it.
DiagnosticMetaData currentDiagnosticMetaData();

// The user and system CPU time, in seconds, of a /proc/<pid>/stat text (fields 14 and 15, in clock ticks).
std::optional<double> cpuSecondsOfStat(std::string_view statText, long ticksPerSecond);
// The "write_bytes" of a /proc/<pid>/io text: the bytes the process caused to be written to storage.
std::optional<std::uint64_t> writtenBytesOfIo(std::string_view ioText);

// What counts as heavy use, in samples of the monitor's interval.
struct UsageLimits {
  int cpuWindowSamples = 3;      // three minutes of one-minute samples
  double cpuShare = 0.8;         // of one core
  int diskWindowSamples = 1440;  // a day of one-minute samples
  double diskBytes = 1e9;
};

// Where the process's CPU time and written bytes are read.
struct UsageSources {
  std::filesystem::path stat = "/proc/self/stat";
  std::filesystem::path io = "/proc/self/io";
};

class UsageMonitor {
 public:
  using Limits = UsageLimits;
  using Sources = UsageSources;

  explicit UsageMonitor(std::filesystem::path recordDirectory, Sources sources = Sources(),
                        platform::Duration interval = std::chrono::seconds(60), Limits limits = Limits());
  ~UsageMonitor();
  UsageMonitor(const UsageMonitor&) = delete;
  UsageMonitor& operator=(const UsageMonitor&) = delete;

  // Samples every interval through the scheduler until destroyed. Main thread.
  void start();
  // One sample now: reads both files and records what the windows show.
  void sample();

 private:
  void scheduleNext();

  std::filesystem::path recordDirectory_;
  Sources sources_;
  platform::Duration interval_;
  Limits limits_;
  long ticksPerSecond_;
  std::deque<double> cpu_;  // the window's samples, oldest first
  std::optional<std::uint64_t> diskStart_;
  int diskSamples_ = 0;
  platform::ScopedTimer timer_;
};

// Watches the main thread from a thread of its own: every half second it posts a probe to the main queue, and a
// probe that takes 2 s or more to run is a hang of that long, recorded once the main thread runs again (at most one
// record a minute). The watch ends when the watchdog is destroyed.
class HangWatchdog {
 public:
  static constexpr double kHangSeconds = 2.0;
  static constexpr double kProbeSeconds = 0.5;
  static constexpr double kMinimumSecondsBetweenRecords = 60.0;

  explicit HangWatchdog(std::filesystem::path recordDirectory);
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  // What a probe that took `seconds` to run records, given when the last record was made: a hang report, or none.
  // Pure; the watchdog's thread applies it.
  static std::optional<UsageReport> judgeProbe(double seconds, double secondsSinceLastRecord);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace orvek

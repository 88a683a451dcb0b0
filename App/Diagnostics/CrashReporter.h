#pragma once

// Turns diagnostic reports about earlier runs (crashes, hangs, CPU-usage exceptions, excessive disk writes) into one
// compact log line each, with a few attributes, and hands them to the remote log for upload.
//
// On Linux the reports come from crash records: CrashReporter::install() sets handlers for the fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and for std::terminate that write a record file with async-signal-safe
// calls only (CrashRecord.h); at the next start sendPendingReports() reads the records, removes them and sends one
// "[crash] ..." line per record through RemoteLog.
//
//   orvek::CrashReporter::start(*services.networking.remoteLog);   // once, early in main()
//
// Report text: a header line, the kind's own lines and the call-stack text, joined by line feeds and held to 3968
// characters (longer texts get their first 3968 and "…"). The call-stack text is read from the JSON form of a call
// stack tree ({"callStackPerThread": true, "callStacks": [{"threadAttributed": true, "callStackRootFrames":
// [{"binaryName", "offsetIntoBinaryTextSegment", "subFrames"}]}]}): the attributed thread first (3 head and 40 tail
// frames), then at most 8 other busy threads (2 head, 6 tail), idle threads reduced to a count, at most 3200
// characters in all. Credentials (bearer values, cookies, token query values, app tokens) are redacted from every
// message and attribute before it leaves the reporter.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Diagnostics/DiagnosticMetaData.h"

namespace orvek {

class RemoteLog;

// One frame of a flattened call stack.
struct StackFrame {
  std::string binary;                   // the binary image's name, or "<unknown>"
  std::optional<std::uint64_t> offset;  // offset into that binary, when known
  friend bool operator==(const StackFrame&, const StackFrame&) = default;
};

struct CrashDiagnostic {
  struct ExceptionReason {
    std::string exceptionName;
    std::string composedMessage;
  };

  DiagnosticMetaData metaData;
  std::optional<std::int64_t> exceptionType;
  std::optional<std::int64_t> exceptionCode;
  std::optional<std::int64_t> signal;
  std::optional<std::string> terminationReason;
  std::optional<std::string> virtualMemoryRegionInfo;
  std::optional<ExceptionReason> exceptionReason;
  std::string callStackTreeJson;
};

struct HangDiagnostic {
  DiagnosticMetaData metaData;
  double hangDurationSeconds = 0;
  std::string callStackTreeJson;
};

struct CpuExceptionDiagnostic {
  DiagnosticMetaData metaData;
  double totalCPUTimeSeconds = 0;
  double totalSampledTimeSeconds = 0;
  std::string callStackTreeJson;
};

struct DiskWriteExceptionDiagnostic {
  DiagnosticMetaData metaData;
  double totalWritesCausedBytes = 0;
  std::string callStackTreeJson;
};

struct DiagnosticPayload {
  std::vector<CrashDiagnostic> crashDiagnostics;
  std::vector<HangDiagnostic> hangDiagnostics;
  std::vector<CpuExceptionDiagnostic> cpuExceptionDiagnostics;
  std::vector<DiskWriteExceptionDiagnostic> diskWriteExceptionDiagnostics;
};

class CrashReporter {
 public:
  enum class Level { warn, error };

  // One log line for the remote log.
  struct Report {
    Level level = Level::error;
    std::string message;
    std::map<std::string, std::string> attrs;
    friend bool operator==(const Report&, const Report&) = default;
  };

  // Report text is cut above this many characters (then "…" is appended).
  static constexpr std::size_t maxReportCharacters = 3968;
  static constexpr std::size_t callStackBudget = 3200;
  static constexpr std::size_t rawCallStackCharacters = 1000;
  static constexpr std::size_t regionInfoCharacters = 200;
  static constexpr std::size_t exceptionReasonCharacters = 500;
  static constexpr std::size_t maxOtherThreads = 8;
  static constexpr std::size_t maxFlattenedFrames = 4000;

  // The reports of the payloads in delivery order: per payload its crashes, hangs, CPU and disk-write reports.
  // Messages and attribute values are already redacted.
  static std::vector<Report> reports(const std::vector<DiagnosticPayload>& payloads);
  // Hands every report to the log (error for crashes and hangs, warn for the others) without waiting.
  static void deliver(const std::vector<DiagnosticPayload>& payloads, RemoteLog& log);

  static std::string crashText(const CrashDiagnostic& crash);
  static std::string hangText(const HangDiagnostic& hang);
  static std::string cpuExceptionText(const CpuExceptionDiagnostic& cpu);
  static std::string diskWriteText(const DiskWriteExceptionDiagnostic& disk);
  // The call-stack text of a call-stack tree in its JSON form (see above).
  static std::string callStackText(std::string_view json);
  // Frames as lines "  #<i> <binary>[+<offset>]", the middle replaced by an omission line when at least 3 would go.
  static std::string renderFrames(const std::vector<StackFrame>& frames, std::size_t head, std::size_t tail);
  // Holds a report text to maxReportCharacters (see above).
  static std::string limitedText(std::string text);

  // --- Crash records (Linux) ---

  // The folder of crash records: "crash-records" in the application-support folder.
  static std::filesystem::path defaultRecordDirectory();
  // Installs the crash handlers; records go to `recordDirectory` (created when missing). False when the folder
  // cannot be made. Later calls only change the folder.
  static bool install(const std::filesystem::path& recordDirectory);
  // Reads and removes every record in the folder; unreadable or malformed records are removed and skipped.
  static DiagnosticPayload collectPendingReports(const std::filesystem::path& recordDirectory);
  // collectPendingReports + deliver.
  static void sendPendingReports(const std::filesystem::path& recordDirectory, RemoteLog& log);
  // sendPendingReports then install, on the default folder.
  static void start(RemoteLog& log);
};

}  // namespace orvek

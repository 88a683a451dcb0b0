/*
 * Records fatal signals and uncaught exceptions to a small file, and on a later start turns the
 * files left behind into log reports. start() first collects and posts old records, then installs
 * the handlers, which write through crashrecord into buffers filled in beforehand. Collected
 * crash, hang, CPU and disk-write records meet in one DiagnosticPayload; reports() renders each
 * entry as bounded text plus attributes, and deliver() posts them to the RemoteLog. The signal
 * handler, the terminate handler and waiting threads share one atomic state, so a process writes
 * at most one record.
 */
#include "App/Diagnostics/CrashReporter.h"

#include <QtCore/QString>
#include <QtCore/QSysInfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "App/Networking/ClientIdentity.h"
#include "App/Diagnostics/CrashRecord.h"
#include "App/Networking/DiagnosticsText.h"
#include "App/Networking/RemoteLog.h"
#include "App/Diagnostics/UsageReports.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

const platform::Logger& crashLog() {
  static const platform::Logger log("CrashReporter");
  return log;
}

constexpr std::string_view kEllipsis = "\u2026";

// Limits and budgets in these texts count graphemes, not bytes: the ellipsis costs one character
// although it takes three bytes in UTF-8.
std::size_t characters(std::string_view text) { return platform::graphemeCount(text); }

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// The format must take exactly one double, and it carries the unit as well: "hang-duration=%.3fs"
// with 2.5 gives "hang-duration=2.500s". Output beyond 127 characters is cut, not overrun.
std::string formatSeconds(const char* format, double a) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a);
  return buffer;
}

std::string headerLine(std::string_view kind, const DiagnosticMetaData& meta) {
  return "kind=" + std::string(kind) + " appVersion=" + meta.applicationVersion + " os=" + meta.osVersion +
         " device=" + meta.deviceType;
}

// The metadata is that of the run the diagnostic is about. For a stored record it was read from
// the file, so the version here may be older than the program that sends the report.
std::map<std::string, std::string> baseAttributes(std::string_view kind, const DiagnosticMetaData& meta) {
  return {{"kind", std::string(kind)},
          {"diag_app_version", meta.applicationVersion},
          {"diag_os_version", meta.osVersion},
          {"device", meta.deviceType}};
}

// ---- Call-stack tree ----

const std::set<std::string, std::less<>>& idleBinaries() {
  // Holds the names that flattenFrames and unresolved mappings give to unnamed frames too, so a
  // thread made up only of "<unknown>" frames counts as idle and is left out.
  static const std::set<std::string, std::less<>> names = {
      "libsystem_pthread.dylib", "libsystem_kernel.dylib", "libsystem_platform.dylib",
      "libdispatch.dylib",       "<unknown>",              "???"};
  return names;
}

// A list of objects, or nothing when the value is not a list or holds anything but objects.
const boost::json::array* objectList(const boost::json::value* value) {
  // An empty array passes and comes back non-null; callers test for that themselves. The pointer
  // refers into the parsed JSON, which has to outlive it.
  if (!value || !value->is_array()) return nullptr;
  const auto& array = value->get_array();
  for (const auto& element : array) {
    if (!element.is_object()) return nullptr;
  }
  return &array;
}

// Reads whichever number type the JSON parser chose: integers usually arrive as int64, as uint64
// when too large for that, and as double when written with a fraction or exponent. A missing,
// negative or non-numeric value gives no offset, and the frame is then shown by its binary name
// alone.
std::optional<std::uint64_t> frameOffset(const boost::json::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64()) {
    const std::int64_t v = value->get_int64();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (value->is_double()) {
    const double v = value->get_double();
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(v >= 0)) return std::nullopt;
    // The constant is 2^64, the first double past the range. Converting such a value to uint64 is
    // undefined behaviour, so it is clamped: 1e20 becomes the maximum, while 4096.7 simply
    // truncates to 4096.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// Turns the nested frames of one thread into a flat list. A root A with sub-frames B and C,
// followed by a root D, gives A, B, C, D. An explicit stack of cursors replaces recursion, so
// deeply nested input cannot exhaust the call stack, and maxFlattenedFrames bounds the result.
std::vector<StackFrame> flattenFrames(const boost::json::object& stack) {
  std::vector<StackFrame> frames;
  const boost::json::array* roots = objectList(stack.if_contains("callStackRootFrames"));
  if (!roots) return frames;
  // Depth first without recursion: a frame, then its sub-frames, then its next sibling.
  struct Cursor {
    const boost::json::array* list;
    std::size_t next;
  };
  std::vector<Cursor> pending{{roots, 0}};
  while (!pending.empty() && frames.size() < CrashReporter::maxFlattenedFrames) {
    Cursor& top = pending.back();
    if (top.next >= top.list->size()) {
      pending.pop_back();
      continue;
    }
    // The cursor moves on before any sub-list is pushed, so the walk resumes at the next sibling
    // afterwards. The push may reallocate `pending` and invalidate `top`, which is therefore not
    // used past this line; `frame` lives in the JSON and stays valid.
    const boost::json::object& frame = (*top.list)[top.next++].get_object();
    StackFrame out;
    const boost::json::value* name = frame.if_contains("binaryName");
    out.binary = name && name->is_string() ? std::string(name->get_string()) : std::string("<unknown>");
    out.offset = frameOffset(frame.if_contains("offsetIntoBinaryTextSegment"));
    frames.push_back(std::move(out));
    if (const boost::json::array* sub = objectList(frame.if_contains("subFrames")); sub && !sub->empty()) {
      pending.push_back({sub, 0});
    }
  }
  return frames;
}

// Fallback for a call stack that does not have the expected tree shape: the start of the raw text
// is still reported, unless it is blank or not valid UTF-8.
std::string rawCallStackText(std::string_view json) {
  if (!platform::isValidUtf8(json) || platform::trimmed(json).empty()) return "(no call stack)";
  return std::string(diagnostics::prefixCharacters(json, CrashReporter::rawCallStackCharacters));
}

// The report's level and the text kind of each list.
struct ReportKind {
  const char* kind;
  CrashReporter::Level level;
};

// Expects `text` to be redacted by the caller; only the attribute values are redacted here. A new
// report kind has to pass its text through the redaction step in reports() first.
CrashReporter::Report makeReport(const ReportKind& kind, const std::string& text,
                                 std::map<std::string, std::string> attrs) {
  CrashReporter::Report report;
  report.level = kind.level;
  report.message = "[" + std::string(kind.kind) + "] " + text;
  for (auto& [key, value] : attrs) value = platform::redactSecrets(value);
  report.attrs = std::move(attrs);
  return report;
}

// ---- Crash handlers ----

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Indexed by signal number. install() fills only the slots of kFatalSignals, which are also the
// only signals onFatalSignal is registered for.
struct sigaction gPreviousActions[NSIG];
// Moves only from 0 to 1 to 2 and never back. The compare-exchange from 0 picks the one thread
// that writes; a crash arriving later finds another value and leaves the record as it is.
std::atomic<int> gHandlerState{0};  // 0 idle, 1 writing, 2 written
constexpr std::size_t kMaxBacktrace = 128;
constexpr std::size_t kAltStackBytes = 64 * 1024;

// Waits (briefly) for another thread that is writing the record, so its record is whole before this one dies.
void waitForWriter() noexcept {
  // At most 200 pauses of 5 ms, about one second in all, so a writer that hangs cannot keep the
  // process alive for good. In state 0 or 2 it returns at once.
  for (int i = 0; i < 200 && gHandlerState.load() == 1; ++i) {
    timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// Hands the crash on, so that a handler installed earlier, or the default action with its core
// dump, still takes place after the record is written.
void resendToPrevious(int signal) noexcept {
  ::sigaction(signal, &gPreviousActions[signal], nullptr);
  // Blocked while this handler runs; delivered to the previous disposition once it returns.
  ::raise(signal);
}

// Runs in signal context, possibly on the alternate stack, so it keeps its data in locals and must
// not allocate, lock or log. Only the first crashing thread writes; a later one waits for that
// record. Both then pass the signal on.
void onFatalSignal(int signal, siginfo_t* info, void* context) {
  int expected = 0;
  if (gHandlerState.compare_exchange_strong(expected, 1)) {
    crashrecord::CrashFacts facts;
    facts.signal = signal;
    facts.code = info ? info->si_code : 0;
    // si_addr holds a fault address only for these four signals. For SIGABRT the same storage
    // describes the sender, so reading it as an address would record nonsense.
    if (info && (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE)) {
      facts.hasFaultAddress = true;
      facts.faultAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
    }
#if defined(__x86_64__)
    // The backtrace also contains this handler's own frames. The interrupted instruction taken
    // from the context lets crashRecordCallStackJson drop everything before it.
    if (context) {
      facts.hasPc = true;
      facts.pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    }
#elif defined(__aarch64__)
    if (context) {
      facts.hasPc = true;
      facts.pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
    }
#else
    (void)context;
#endif
    // 128 pointers take 1 KiB on a 64-bit machine, which fits well within the 64 KiB alternate
    // stack.
    void* frames[kMaxBacktrace];
    facts.frames = frames;
    facts.frameCount = ::backtrace(frames, static_cast<int>(kMaxBacktrace));
    crashrecord::writeRecordFile(facts);
    // Set whether or not the file could be opened: waiting threads need to know that the attempt
    // is over, not how it went.
    gHandlerState.store(2);
  } else {
    waitForWriter();
  }
  resendToPrevious(signal);
}

// Handles exceptions nobody caught and direct calls of std::terminate. It leaves facts.signal at
// 0, which marks the record as one without a signal. The abort at the end raises SIGABRT, and
// onFatalSignal then finds the state already taken; if another thread is still writing, that
// handler does the waiting.
void onTerminate() {
  int expected = 0;
  if (gHandlerState.compare_exchange_strong(expected, 1)) {
    // Not a signal handler: the exception may be inspected with ordinary calls.
    std::string name;
    // Declared outside the blocks below because CrashFacts only borrows their c_str() pointers;
    // both strings must live until writeRecordFile returns.
    std::string reason;
    bool hasException = false;
    if (std::exception_ptr current = std::current_exception()) {
      hasException = true;
      // Asks the C++ runtime for the thrown type, which also works for types not derived from
      // std::exception. Throwing std::runtime_error("boom") gives the name "std::runtime_error"
      // and the reason "boom"; throwing an int gives "int" and an empty reason.
      if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
        // If demangling fails, the mangled name is recorded, which can still be decoded by hand.
        name = status == 0 && demangled ? demangled.get() : type->name();
      }
      try {
        // An exception_ptr gives no access to the object it holds, so rethrowing and catching it
        // is the way to reach what(). The catch-all keeps the exception from leaving the terminate
        // handler.
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
        // Not a std::exception: the record names its type alone.
      }
    }
    crashrecord::CrashFacts facts;
    facts.terminationReason = hasException ? "terminate called after an uncaught exception"
                                           : "terminate called without an active exception";
    if (hasException) {
      facts.exceptionName = name.c_str();
      facts.exceptionReason = reason.c_str();
    }
    void* frames[kMaxBacktrace];
    facts.frames = frames;
    facts.frameCount = ::backtrace(frames, static_cast<int>(kMaxBacktrace));
    crashrecord::writeRecordFile(facts);
    gHandlerState.store(2);
  }
  // The abort that follows finds the record written and leaves it alone.
  std::abort();
}

std::string machineName() {
  const QString arch = QSysInfo::currentCpuArchitecture();
  return arch.isEmpty() ? std::string("unknown") : arch.toStdString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Texts

std::string CrashReporter::limitedText(std::string text) {
  // The ellipsis comes on top of the limit: a cut text has maxReportCharacters characters plus
  // one. Limiting such a text again gives the same result.
  if (characters(text) <= maxReportCharacters) return text;
  std::string out(diagnostics::prefixCharacters(text, maxReportCharacters));
  out += kEllipsis;
  return out;
}

std::string CrashReporter::renderFrames(const std::vector<StackFrame>& frames, std::size_t head, std::size_t tail) {
  auto frameLine = [&](std::size_t i) {
    std::string line = "  #" + std::to_string(i) + " " + frames[i].binary;
    if (frames[i].offset) line += "+" + std::to_string(*frames[i].offset);
    return line;
  };
  const std::size_t n = frames.size();
  std::vector<std::string> lines;
  // Frames are dropped only when at least three would go, since the note itself takes a line. With
  // head 3 and tail 40, 45 frames are printed in full; 46 become 3 lines, "3 frame(s) omitted" and
  // the last 40, which start at #6 because frames keep their original numbers.
  if (n < head + tail + 3) {
    for (std::size_t i = 0; i < n; ++i) lines.push_back(frameLine(i));
  } else {
    for (std::size_t i = 0; i < head; ++i) lines.push_back(frameLine(i));
    lines.push_back("  \u2026 " + std::to_string(n - head - tail) + " frame(s) omitted \u2026");
    for (std::size_t i = n - tail; i < n; ++i) lines.push_back(frameLine(i));
  }
  return joinLines(lines);
}

// Renders the call-stack JSON with the attributed thread first, then other threads that are not
// idle, then a note on what was left out. Blocks go in whole or not at all while callStackBudget
// lasts. JSON without the expected keys and types falls back to rawCallStackText.
std::string CrashReporter::callStackText(std::string_view json) {
  const std::optional<boost::json::value> parsed = platform::tryParseJson(json);
  const boost::json::object* tree = parsed && parsed->is_object() ? &parsed->get_object() : nullptr;
  const boost::json::value* perThread = tree ? tree->if_contains("callStackPerThread") : nullptr;
  const boost::json::array* stacks = tree ? objectList(tree->if_contains("callStacks")) : nullptr;
  if (!tree || tree->empty() || !perThread || !perThread->is_bool() || !stacks) return rawCallStackText(json);
  if (stacks->empty()) return "(no call stack)";

  // The first thread flagged as attributed wins; when none carries the flag, thread 0 takes its
  // place.
  std::size_t attributed = 0;
  for (std::size_t i = 0; i < stacks->size(); ++i) {
    const boost::json::value* flag = (*stacks)[i].get_object().if_contains("threadAttributed");
    if (flag && flag->is_bool() && flag->get_bool()) {
      attributed = i;
      break;
    }
  }

  std::vector<std::string> blocks;
  std::size_t budget = callStackBudget;
  auto tryAppend = [&](std::string block) {
    // The extra one pays for the newline that joinLines puts between blocks.
    const std::size_t cost = characters(block) + 1;
    if (cost > budget) return false;
    blocks.push_back(std::move(block));
    budget -= cost;
    return true;
  };

  const std::vector<StackFrame> attributedFrames = flattenFrames((*stacks)[attributed].get_object());
  if (!attributedFrames.empty()) {
    tryAppend("thread " + std::to_string(attributed) + " (attributed):\n" + renderFrames(attributedFrames, 3, 40));
  }

  std::size_t idle = 0;
  std::size_t omitted = 0;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < stacks->size(); ++i) {
    // Skipped before the idle test below, so the attributed thread is shown even if all its frames
    // lie in idle binaries.
    if (i == attributed) continue;
    const std::vector<StackFrame> frames = flattenFrames((*stacks)[i].get_object());
    if (frames.empty()) continue;
    const bool allIdle = std::all_of(frames.begin(), frames.end(),
                                     [](const StackFrame& f) { return idleBinaries().count(f.binary) > 0; });
    if (allIdle) {
      ++idle;
    } else if (shown == maxOtherThreads) {
      // Counts threads past maxOtherThreads; the last branch counts those too large for the
      // remaining budget. The loop carries on after such a failure, so a shorter thread further
      // down can still fit.
      ++omitted;
    } else if (tryAppend("thread " + std::to_string(i) + ":\n" + renderFrames(frames, 2, 6))) {
      ++shown;
    } else {
      ++omitted;
    }
  }

  if (idle > 0 || omitted > 0) {
    std::vector<std::string> parts;
    if (idle > 0) parts.push_back(std::to_string(idle) + " idle thread(s) omitted");
    if (omitted > 0) parts.push_back(std::to_string(omitted) + " other thread(s) omitted");
    std::string note = "(" + parts.front();
    if (parts.size() > 1) note += ", " + parts[1];
    note += ")";
    tryAppend(std::move(note));
  }

  if (blocks.empty()) return "(empty stack)";
  return joinLines(blocks);
}

// Details that are absent leave no trace in the line. A record with signal 11, code 1 and fault
// address 0x10 gives "code=1 signal=11 vm=fault address 0x10".
std::string CrashReporter::crashText(const CrashDiagnostic& crash) {
  std::vector<std::string> lines{headerLine("crash", crash.metaData)};
  std::vector<std::string> details;
  if (crash.exceptionType) details.push_back("exception=" + std::to_string(*crash.exceptionType));
  if (crash.exceptionCode) details.push_back("code=" + std::to_string(*crash.exceptionCode));
  if (crash.signal) details.push_back("signal=" + std::to_string(*crash.signal));
  if (crash.terminationReason) details.push_back("reason=" + *crash.terminationReason);
  if (crash.virtualMemoryRegionInfo) {
    std::string region = *crash.virtualMemoryRegionInfo;
    // Region text may span several lines; flattening it keeps all details on the one line.
    std::replace(region.begin(), region.end(), '\n', ' ');
    if (characters(region) > regionInfoCharacters) {
      region = std::string(diagnostics::prefixCharacters(region, regionInfoCharacters)) + std::string(kEllipsis);
    }
    details.push_back("vm=" + region);
  }
  if (!details.empty()) {
    std::string line = details.front();
    for (std::size_t i = 1; i < details.size(); ++i) line += " " + details[i];
    lines.push_back(std::move(line));
  }
  if (crash.exceptionReason) {
    lines.push_back("objc-exception=" + crash.exceptionReason->exceptionName + " " +
                    crash.exceptionReason->composedMessage);
  }
  lines.push_back(callStackText(crash.callStackTreeJson));
  return limitedText(joinLines(lines));
}

std::string CrashReporter::hangText(const HangDiagnostic& hang) {
  return limitedText(joinLines({headerLine("hang", hang.metaData),
                                formatSeconds("hang-duration=%.3fs", hang.hangDurationSeconds),
                                callStackText(hang.callStackTreeJson)}));
}

std::string CrashReporter::cpuExceptionText(const CpuExceptionDiagnostic& cpu) {
  char line[160];
  std::snprintf(line, sizeof line, "total-cpu=%.3fs sampled=%.3fs", cpu.totalCPUTimeSeconds,
                cpu.totalSampledTimeSeconds);
  return limitedText(
      joinLines({headerLine("cpu-exception", cpu.metaData), line, callStackText(cpu.callStackTreeJson)}));
}

std::string CrashReporter::diskWriteText(const DiskWriteExceptionDiagnostic& disk) {
  // Megabytes are decimal here: 3,500,000 bytes print as "total-writes=3.5MB".
  return limitedText(joinLines({headerLine("disk-write", disk.metaData),
                                formatSeconds("total-writes=%.1fMB", disk.totalWritesCausedBytes / 1e6),
                                callStackText(disk.callStackTreeJson)}));
}

// ---------------------------------------------------------------------------------------------------------------
// Reports

std::vector<CrashReporter::Report> CrashReporter::reports(const std::vector<DiagnosticPayload>& payloads) {
  static constexpr ReportKind kCrash{"crash", Level::error};
  static constexpr ReportKind kHang{"hang", Level::error};
  static constexpr ReportKind kCpu{"cpu-exception", Level::warn};
  static constexpr ReportKind kDisk{"disk-write", Level::warn};
  // The text is redacted before it is held to its limit, so the limit holds for what is sent.
  auto redacted = [](const std::string& text) { return limitedText(platform::redactSecrets(text)); };

  std::vector<Report> out;
  for (const auto& payload : payloads) {
    for (const auto& crash : payload.crashDiagnostics) {
      auto attrs = baseAttributes(kCrash.kind, crash.metaData);
      if (crash.exceptionType) attrs["exception_type"] = std::to_string(*crash.exceptionType);
      if (crash.exceptionCode) attrs["exception_code"] = std::to_string(*crash.exceptionCode);
      if (crash.signal) attrs["signal"] = std::to_string(*crash.signal);
      if (crash.terminationReason) attrs["termination_reason"] = *crash.terminationReason;
      if (crash.exceptionReason) {
        attrs["exception_name"] = crash.exceptionReason->exceptionName;
        // The message is redacted before it is shortened, because a cut through a secret could
        // leave a piece that redaction no longer recognises.
        attrs["exception_reason"] = std::string(
            diagnostics::prefixCharacters(platform::redactSecrets(crash.exceptionReason->composedMessage),
                                          exceptionReasonCharacters));
      }
      out.push_back(makeReport(kCrash, redacted(crashText(crash)), std::move(attrs)));
    }
    for (const auto& hang : payload.hangDiagnostics) {
      out.push_back(makeReport(kHang, redacted(hangText(hang)), baseAttributes(kHang.kind, hang.metaData)));
    }
    for (const auto& cpu : payload.cpuExceptionDiagnostics) {
      out.push_back(makeReport(kCpu, redacted(cpuExceptionText(cpu)), baseAttributes(kCpu.kind, cpu.metaData)));
    }
    for (const auto& disk : payload.diskWriteExceptionDiagnostics) {
      out.push_back(makeReport(kDisk, redacted(diskWriteText(disk)), baseAttributes(kDisk.kind, disk.metaData)));
    }
  }
  return out;
}

void CrashReporter::deliver(const std::vector<DiagnosticPayload>& payloads, RemoteLog& log) {
  for (auto& report : reports(payloads)) {
    log.post(report.level == Level::error ? RemoteLog::Level::error : RemoteLog::Level::warn,
             std::move(report.message), std::move(report.attrs));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Crash records

std::filesystem::path CrashReporter::defaultRecordDirectory() {
  return platform::Paths::applicationSupport() / "crash-records";
}

// Returns false only when the folder cannot be made. A repeated call still prepares the new record
// path but leaves the handlers as they are.
bool CrashReporter::install(const std::filesystem::path& recordDirectory) {
  if (!platform::Paths::ensureDirectory(recordDirectory)) {
    crashLog().error("crash records folder cannot be made; crash handlers not installed");
    return false;
  }
  // The process id keeps programs running at the same time from sharing a file. Prefix and
  // extension must match what collectPendingReports looks for, or the record is never picked up.
  const std::string path = (recordDirectory / ("crash-" + std::to_string(::getpid()) + ".record")).string();
  // Has to come before the handlers are set, since they can only read these buffers; looking up
  // versions or the machine name during a crash would allocate.
  crashrecord::prepare(path, ClientIdentity::version(), ClientIdentity::osVersion(), machineName());

  static std::atomic<bool> installed{false};
  // Registering twice would save onFatalSignal as its own previous action, and resendToPrevious
  // would then send the signal back to it instead of onward.
  if (installed.exchange(true)) return true;

  // backtrace() loads the unwinder on its first call; doing that now keeps allocation out of the handlers.
  void* warmUp[2];
  ::backtrace(warmUp, 2);

  // A stack of its own for the handler, so a stack overflow on this thread can still be recorded.
  static auto* alternateStack = new char[kAltStackBytes];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = kAltStackBytes;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = &onFatalSignal;
  // SA_SIGINFO supplies the fault details and the register context, and SA_ONSTACK selects the
  // stack set above. SA_NODEFER is left out on purpose of the design: resendToPrevious relies on
  // the signal staying blocked until the handler returns.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) ::sigaction(signal, &action, &gPreviousActions[signal]);
  std::set_terminate(&onTerminate);
  return true;
}

namespace {

// The files of one kind of record in the folder (name prefix and extension), oldest name first; none when the folder
// cannot be read.
std::vector<std::filesystem::path> recordFiles(const std::filesystem::path& recordDirectory, std::string_view prefix,
                                               std::string_view extension) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  // Uses the error_code forms, so a missing folder, normal on a first start, gives an empty list
  // instead of an exception.
  for (std::filesystem::directory_iterator it(recordDirectory, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (path.extension() == extension && path.filename().string().rfind(prefix, 0) == 0) files.push_back(path);
  }
  // Directory order is unspecified, so sorting makes it repeatable. Paths compare as text:
  // crash-1000.record comes before crash-999.record. Callers can delete files while looping
  // because the list is complete by then.
  std::sort(files.begin(), files.end());
  return files;
}

// The hang, CPU and disk-write records of earlier runs (UsageReports.h), oldest name first; each file is removed once
// read, and one that does not read as a record is removed and skipped.
void collectUsageRecords(const std::filesystem::path& recordDirectory, DiagnosticPayload& payload) {
  std::error_code error;
  for (const auto& path : recordFiles(recordDirectory, "usage-", ".json")) {
    std::optional<std::pair<UsageReport, DiagnosticMetaData>> record;
    // Only a record this program wrote is read: a link or another user's file in the folder is removed unread.
    if (const auto bytes = platform::readOwnFile(path, 64 * 1024)) record = parseUsageRecord(*bytes);
    std::filesystem::remove(path, error);
    if (!record) {
      crashLog().warning("unreadable usage record removed: " + path.filename().string());
      continue;
    }
    const auto& [report, meta] = *record;
    switch (report.kind) {
      case UsageReport::Kind::hang:
        // Usage records carry no call stack, so that field stays empty and the report text says
        // so.
        payload.hangDiagnostics.push_back(HangDiagnostic{meta, report.hangSeconds, {}});
        break;
      case UsageReport::Kind::cpuException:
        payload.cpuExceptionDiagnostics.push_back(
            CpuExceptionDiagnostic{meta, report.cpuSeconds, report.sampledSeconds, {}});
        break;
      case UsageReport::Kind::diskWrite:
        payload.diskWriteExceptionDiagnostics.push_back(DiskWriteExceptionDiagnostic{meta, report.writtenBytes, {}});
        break;
    }
  }
}

}  // namespace

// Reading consumes the records: the returned payload is the only copy left of every file that
// could be removed, so the caller has to deliver it.
DiagnosticPayload CrashReporter::collectPendingReports(const std::filesystem::path& recordDirectory) {
  DiagnosticPayload payload;
  std::error_code error;
  for (const auto& path : recordFiles(recordDirectory, "crash-", ".record")) {
    std::optional<CrashRecord> record;
    if (const auto bytes = platform::readOwnFile(path, kCrashRecordMaxBytes)) record = parseCrashRecord(*bytes);
    // Removed before anything is made of the contents, so a damaged record, or one that upsets a
    // later step, is not met again at each start.
    std::filesystem::remove(path, error);
    if (!record) {
      crashLog().warning("unreadable crash record removed: " + path.filename().string());
      continue;
    }
    // The record's `complete` flag is not consulted: a record that breaks off before its end line
    // is still reported with whatever was read.
    CrashDiagnostic crash;
    crash.metaData = {record->appVersion, record->osVersion, record->device};
    crash.signal = record->signal;
    // The code is the signal's si_code and means nothing without a signal.
    if (record->signal) crash.exceptionCode = record->code;
    crash.terminationReason = record->terminationReason;
    if (record->faultAddress) {
      // Large enough for any address: 16 characters of text, up to 16 hex digits and the
      // terminating NUL make 33.
      char text[40];
      std::snprintf(text, sizeof text, "fault address 0x%" PRIx64, *record->faultAddress);
      crash.virtualMemoryRegionInfo = text;
    }
    // One of the two is enough; the other is then reported as an empty string.
    if (record->exceptionName || record->exceptionReason) {
      crash.exceptionReason =
          CrashDiagnostic::ExceptionReason{record->exceptionName.value_or(""), record->exceptionReason.value_or("")};
    }
    crash.callStackTreeJson = crashRecordCallStackJson(*record);
    payload.crashDiagnostics.push_back(std::move(crash));
  }
  collectUsageRecords(recordDirectory, payload);
  return payload;
}

void CrashReporter::sendPendingReports(const std::filesystem::path& recordDirectory, RemoteLog& log) {
  DiagnosticPayload payload = collectPendingReports(recordDirectory);
  if (payload.crashDiagnostics.empty() && payload.hangDiagnostics.empty() && payload.cpuExceptionDiagnostics.empty() &&
      payload.diskWriteExceptionDiagnostics.empty()) {
    return;
  }
  deliver({std::move(payload)}, log);
}

void CrashReporter::start(RemoteLog& log) {
  const std::filesystem::path dir = defaultRecordDirectory();
  // Comes before install() because process ids are reused: a leftover file may have the very name
  // this run will write to, and it is collected before the new handlers can touch it.
  sendPendingReports(dir, log);
  install(dir);
}

}  // namespace orvek

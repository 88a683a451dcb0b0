#pragma once

// Crash records: what a crashing process writes about itself so that the next start can report it.
//
// Writing happens inside a signal handler or the std::terminate handler, so the writer uses async-signal-safe calls
// only (open, write, read, close, clock_gettime) and formats numbers itself; everything it needs besides the crash's
// own facts (the record path, version, OS and machine names) is prepared at installation in fixed buffers.
//
// A record is text, one "key=value" line each, with "\\" and "\n" escaped in values:
//
//   orvek-crash-record 1
//   time=1765940000                      wall-clock seconds since 1970
//   app_version=1.4.0
//   os_version=Debian GNU/Linux 12 (bookworm)
//   device=x86_64
//   signal=11                            absent after an uncaught exception
//   code=1                               the signal's si_code
//   fault_address=0x10                   SIGSEGV, SIGBUS, SIGILL and SIGFPE only
//   pc=0x55d0c0ffee10                    the interrupted instruction, when known
//   termination_reason=...               std::terminate only
//   exception_name=std::runtime_error    std::terminate with an active exception
//   exception_reason=boom
//   frame=0x55d0c0ffee10                 return addresses, innermost first
//   map=55d0c0fe0000-55d0c1000000 r-xp 00001000 08:01 1234 /usr/bin/orvek     executable mappings (/proc/self/maps)
//   end
//
// The reader (parseCrashRecord) takes outside bytes: it accepts only the header above, ignores unknown keys and
// bounds every list, and never trusts a number it cannot read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct CrashRecord {
  struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t fileOffset = 0;
    std::string path;
    friend bool operator==(const Mapping&, const Mapping&) = default;
  };

  std::optional<std::int64_t> time;
  std::string appVersion;
  std::string osVersion;
  std::string device;
  std::optional<std::int64_t> signal;
  std::optional<std::int64_t> code;
  std::optional<std::uint64_t> faultAddress;
  std::optional<std::uint64_t> pc;
  std::optional<std::string> terminationReason;
  std::optional<std::string> exceptionName;
  std::optional<std::string> exceptionReason;
  std::vector<std::uint64_t> frames;
  std::vector<Mapping> mappings;
  bool complete = false;  // the "end" line was read
};

// Limits of the reader.
inline constexpr std::size_t kCrashRecordMaxBytes = 1024 * 1024;
inline constexpr std::size_t kCrashRecordMaxFrames = 256;
inline constexpr std::size_t kCrashRecordMaxMappings = 4096;
inline constexpr std::size_t kCrashRecordMaxValueBytes = 8192;

// Parses a record; nothing when the bytes do not start with the record header or exceed kCrashRecordMaxBytes.
std::optional<CrashRecord> parseCrashRecord(std::string_view bytes);

// The call-stack tree JSON of the record's frames (one attributed thread), each frame named by the basename of the
// mapping that holds it and its offset into that file; frames outside every mapping are "<unknown>" without offset.
// Frames before the interrupted instruction (the handler's own) are left out when `pc` is among the frames.
std::string crashRecordCallStackJson(const CrashRecord& record);

namespace crashrecord {

// Prepares the fixed buffers the writer uses (record path and the facts of this run). Not async-signal-safe.
void prepare(const std::string& recordPath, std::string_view appVersion, std::string_view osVersion,
             std::string_view device);

// Facts of one crash for writeRecord.
struct CrashFacts {
  int signal = 0;  // 0: no signal (std::terminate)
  int code = 0;
  bool hasFaultAddress = false;
  std::uintptr_t faultAddress = 0;
  bool hasPc = false;
  std::uintptr_t pc = 0;
  const char* terminationReason = nullptr;  // NUL-terminated or null
  const char* exceptionName = nullptr;
  const char* exceptionReason = nullptr;
  void* const* frames = nullptr;
  int frameCount = 0;
};

// Writes a whole record to `fd` with async-signal-safe calls only, using the buffers of prepare().
void writeRecord(int fd, const CrashFacts& facts) noexcept;
// Opens the prepared record path (owner-only), writes the record and closes it. False when nothing was prepared
// or the file could not be opened.
bool writeRecordFile(const CrashFacts& facts) noexcept;

}  // namespace crashrecord

}  // namespace orvek

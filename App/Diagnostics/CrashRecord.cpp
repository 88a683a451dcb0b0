/*
 * Writes a crash record as "key=value" lines from inside a failing process, then reads such a
 * record and turns it into call-stack JSON. prepare() must run beforehand, as it fills the global
 * buffers that writeRecordFile() and writeRecord() use; their output goes through FdWriter without
 * allocating. parseCrashRecord() keeps what it can of a record that was cut short, and
 * crashRecordCallStackJson() uses the mappings to turn raw addresses into binary names and
 * offsets. Header, keys, escaping and limits are shared by both sides and must change together.
 */
#include "App/Diagnostics/CrashRecord.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "Platform/Json.h"
#include "Platform/Numeric.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The reader compares the whole first line with this, so changing it makes records already on disk
// unreadable.
constexpr std::string_view kHeader = "orvek-crash-record 1";

// ---------------------------------------------------------------------------------------------------------------
// Writer side: fixed buffers filled by prepare(), read by the async-signal-safe writer.

constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kFactBytes = 256;

// Static storage, so a crashing process needs no heap to reach these. They are zero until
// prepare() runs, which reads as empty strings.
char gRecordPath[kPathBytes];
char gAppVersion[kFactBytes];
char gOsVersion[kFactBytes];
char gDevice[kFactBytes];
// Guards the buffers above: writeRecordFile() refuses to run while this is false.
std::atomic<bool> gPrepared{false};

// Cuts text that does not fit and always ends it with a zero byte. With a capacity of 256, at most
// 255 bytes are kept. The capacity must be at least 1.
void copyFixed(char* out, std::size_t capacity, std::string_view text) {
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Buffers output and writes it to a file descriptor with write(2) only.
class FdWriter {
 public:
  // The descriptor is borrowed: the writer never closes it, so it must stay open until the
  // destructor has flushed.
  explicit FdWriter(int fd) noexcept : fd_(fd) {}
  ~FdWriter() { flush(); }
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  void put(char c) noexcept {
    // Flushing before the store keeps used_ within the buffer, whatever the length of the output.
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void put(const char* text, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) put(text[i]);
  }
  void put(std::string_view text) noexcept { put(text.data(), text.size()); }
  // A value with "\" and line feeds escaped, other control characters as blanks, at most the reader's limit.
  void putEscaped(const char* text) noexcept {
    if (!text) return;
    // Escaping can double a byte, so half of the reader's limit is taken and the escaped value
    // still fits. strnlen also bounds the scan if the terminator is far away.
    const std::size_t n = strnlen(text, kCrashRecordMaxValueBytes / 2);
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text[i];
      if (c == '\\') {
        put('\\');
        put('\\');
      } else if (c == '\n') {
        put('\\');
        // A raw line feed would end the line early and let the rest of the value be read as
        // another key.
        put('n');
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        put(' ');
      } else {
        put(c);
      }
    }
  }
  void putDecimal(std::int64_t value) noexcept {
    // A 64-bit magnitude has at most 20 decimal digits, so 24 are enough.
    char digits[24];
    int n = 0;
    // Work on the magnitude as unsigned, so the minimum value does not overflow.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The body runs at least once, so zero is written as "0". Digits come out lowest first and are
    // put in reverse.
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) put('-');
    while (n > 0) put(digits[--n]);
  }
  void putHex(std::uint64_t value) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Sixteen digits of four bits each hold any 64-bit value.
    char digits[16];
    int n = 0;
    do {
      digits[n++] = kDigits[value & 0xf];
      value >>= 4;
    } while (value != 0);
    put("0x", 2);
    while (n > 0) put(digits[--n]);
  }
  // The key is written as it is, so it must contain neither "=" nor a line feed.
  void line(std::string_view key, const char* escapedValue) noexcept {
    put(key);
    put('=');
    putEscaped(escapedValue);
    put('\n');
  }

  // write() may take only part of the buffer, so the loop goes on from what was accepted.
  void flush() noexcept {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
      // A signal interrupted the call before anything was written, so it is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // The buffer is emptied even after a failed write; the unwritten rest is dropped, so the
    // writer can neither overflow nor retry forever.
    used_ = 0;
  }

 private:
  int fd_;
  char buffer_[2048];
  std::size_t used_ = 0;
};

bool isExecutableMapsLine(const char* line, std::size_t n) noexcept {
  // "start-end perms ...": the third permission letter is "x" for code.
  const void* blank = std::memchr(line, ' ', n);
  if (!blank) return false;
  const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(blank) - line);
  // For "1000-3000 r-xp" the blank is at 9, so the letters r, - and x are at 10, 11 and 12, and at
  // + 3 is the x. A line that ends sooner is not code.
  return at + 3 < n && line[at + 3] == 'x';
}

// Copies the executable mappings of /proc/self/maps as "map=" lines.
void writeMappings(FdWriter& out) noexcept {
  // Without the mappings the record is still useful, so a failure here just leaves them out.
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[1024];
  char line[512];
  // Kept outside the read loop because a line may begin in one chunk and end in a later one.
  std::size_t lineLength = 0;
  std::size_t written = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (c != '\n') {
        // Longer lines keep their beginning; the path at their end is cut.
        if (lineLength < sizeof line) line[lineLength++] = c;
        continue;
      }
      // Only lines that are written count towards the limit, so data mappings do not use it up.
      if (written < kCrashRecordMaxMappings && isExecutableMapsLine(line, lineLength)) {
        out.put("map=", 4);
        for (std::size_t k = 0; k < lineLength; ++k) {
          const char ch = line[k];
          // The reader takes mapping values without unescaping them, so control characters and
          // backslashes become blanks here.
          out.put(static_cast<unsigned char>(ch) < 0x20 || ch == '\\' ? ' ' : ch);
        }
        out.put('\n');
        ++written;
      }
      lineLength = 0;
    }
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------------------------------------------
// Reader side.

std::string unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      if (value[i + 1] == 'n') {
        out.push_back('\n');
        ++i;
        continue;
      }
      if (value[i + 1] == '\\') {
        out.push_back('\\');
        ++i;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  // The repair comes last because the values may hold arbitrary bytes and may have been cut within
  // a character.
  return platform::repairedUtf8(out);
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The whole text must be a number: "12x", an empty value and one beyond 64 bits give nothing,
  // while "-5" is accepted.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parseHexDigits(std::string_view text) {
  // Sixteen digits are all that fit in 64 bits; longer text is refused, even with leading zeros.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parseHexAddress(std::string_view text) {
  // The prefix and at least one digit are required, which is the form putHex() writes.
  if (text.size() < 3 || text.substr(0, 2) != "0x") return std::nullopt;
  return parseHexDigits(text.substr(2));
}

// Takes the next blank-separated field off the front of rest. Runs of blanks count as one
// separator, and an empty result means nothing was left.
std::string_view nextField(std::string_view& rest) {
  std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  std::size_t end = rest.find(' ');
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

// "start-end perms offset dev inode [path]"
std::optional<CrashRecord::Mapping> parseMapping(std::string_view line) {
  std::string_view rest = line;
  const std::string_view range = nextField(rest);
  const std::string_view perms = nextField(rest);
  const std::string_view offset = nextField(rest);
  const std::string_view device = nextField(rest);
  const std::string_view inode = nextField(rest);
  // Fields are taken in order, so a missing one leaves the later ones empty; checking the inode
  // covers a line that ends early.
  if (inode.empty() || perms.size() != 4 || device.empty()) return std::nullopt;
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parseHexDigits(range.substr(0, dash));
  auto end = parseHexDigits(range.substr(dash + 1));
  auto fileOffset = parseHexDigits(offset);
  // An empty or reversed range is refused, so each mapping kept holds at least one address.
  if (!start || !end || !fileOffset || *end <= *start) return std::nullopt;
  // The path is all that remains, not one more field, so a path with blanks stays whole. Anonymous
  // mappings have none and keep an empty path.
  const std::size_t pathStart = rest.find_first_not_of(' ');
  std::string path = pathStart == std::string_view::npos ? std::string() : platform::repairedUtf8(rest.substr(pathStart));
  return CrashRecord::Mapping{*start, *end, *fileOffset, std::move(path)};
}

std::string baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Gives nothing only for oversized input or a wrong header. Any other damage costs just the lines
// concerned, and complete tells whether the end marker was reached.
std::optional<CrashRecord> parseCrashRecord(std::string_view bytes) {
  if (bytes.size() > kCrashRecordMaxBytes) return std::nullopt;
  const std::size_t firstEnd = bytes.find('\n');
  if (bytes.substr(0, firstEnd) != kHeader) return std::nullopt;
  CrashRecord record;
  std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : bytes.substr(firstEnd + 1);
  while (!rest.empty()) {
    const std::size_t lineEnd = rest.find('\n');
    const std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);
    // The writer puts this line last, so seeing it means the record was not cut short. Anything
    // after it is ignored.
    if (line == "end") {
      record.complete = true;
      break;
    }
    // The first "=" separates, so a value may contain more of them. Lines without one are skipped,
    // as are unknown keys further down.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    if (value.size() > kCrashRecordMaxValueBytes) value = value.substr(0, kCrashRecordMaxValueBytes);
    if (key == "frame") {
      if (record.frames.size() < kCrashRecordMaxFrames) {
        // A malformed address is dropped and does not count towards the limit.
        if (auto address = parseHexAddress(value)) record.frames.push_back(*address);
      }
    } else if (key == "map") {
      if (record.mappings.size() < kCrashRecordMaxMappings) {
        if (auto mapping = parseMapping(value)) record.mappings.push_back(std::move(*mapping));
      }
    } else if (key == "time") {
      // If a single-value key is repeated, the last line wins, even when its value cannot be
      // parsed and clears the field.
      record.time = parseDecimal(value);
    } else if (key == "app_version") {
      record.appVersion = unescape(value);
    } else if (key == "os_version") {
      record.osVersion = unescape(value);
    } else if (key == "device") {
      record.device = unescape(value);
    } else if (key == "signal") {
      record.signal = parseDecimal(value);
    } else if (key == "code") {
      record.code = parseDecimal(value);
    } else if (key == "fault_address") {
      record.faultAddress = parseHexAddress(value);
    } else if (key == "pc") {
      record.pc = parseHexAddress(value);
    } else if (key == "termination_reason") {
      record.terminationReason = unescape(value);
    } else if (key == "exception_name") {
      record.exceptionName = unescape(value);
    } else if (key == "exception_reason") {
      record.exceptionReason = unescape(value);
    }
  }
  return record;
}

std::string crashRecordCallStackJson(const CrashRecord& record) {
  std::vector<CrashRecord::Mapping> mappings = record.mappings;
  // The search below needs ascending starts; sorting a copy leaves the caller's record as it was.
  std::sort(mappings.begin(), mappings.end(), [](const auto& a, const auto& b) { return a.start < b.start; });

  auto first = record.frames.begin();
  if (record.pc) {
    // Frames ahead of the program counter are skipped, so the stack starts at the interrupted
    // code. If the counter is not among the frames, all of them are kept.
    auto at = std::find(record.frames.begin(), record.frames.end(), *record.pc);
    if (at != record.frames.end()) first = at;
  }

  boost::json::array frames;
  for (auto it = first; it != record.frames.end(); ++it) {
    const std::uint64_t address = *it;
    boost::json::object frame;
    // The last mapping that starts at or before the address; it holds the address when it ends after it.
    auto after = std::upper_bound(mappings.begin(), mappings.end(), address,
                                  [](std::uint64_t a, const CrashRecord::Mapping& m) { return a < m.start; });
    const CrashRecord::Mapping* holder = nullptr;
    // With a mapping from 0x1000 to 0x3000, address 0x2fff is inside but 0x3000 is not. The check
    // against begin() avoids stepping before the first mapping.
    if (after != mappings.begin() && address < std::prev(after)->end) holder = &*std::prev(after);
    if (holder && !holder->path.empty()) {
      frame["binaryName"] = baseName(holder->path);
      // The offset is relative to the file, not to the mapping: address 0x1234 in a mapping that
      // starts at 0x1000 with file offset 0x500 gives 0x734.
      frame["offsetIntoBinaryTextSegment"] =
          platform::saturatingAdd<std::uint64_t>(address - holder->start, holder->fileOffset);
    } else {
      // The frame stays in the list without an offset, so the depth and order of the stack are
      // preserved.
      frame["binaryName"] = "<unknown>";
    }
    frames.push_back(std::move(frame));
  }
  boost::json::object stack;
  stack["threadAttributed"] = true;
  stack["callStackRootFrames"] = std::move(frames);
  boost::json::array stacks;
  stacks.push_back(std::move(stack));
  boost::json::object tree;
  tree["callStackPerThread"] = true;
  tree["callStacks"] = std::move(stacks);
  return platform::writeJson(boost::json::value(std::move(tree)));
}

namespace crashrecord {

// Does the copying while the process is still healthy, so that nothing has to be gathered during a
// crash.
void prepare(const std::string& recordPath, std::string_view appVersion, std::string_view osVersion,
             std::string_view device) {
  gPrepared.store(false, std::memory_order_release);
  copyFixed(gRecordPath, sizeof gRecordPath, recordPath);
  copyFixed(gAppVersion, sizeof gAppVersion, appVersion);
  copyFixed(gOsVersion, sizeof gOsVersion, osVersion);
  copyFixed(gDevice, sizeof gDevice, device);
  // Pairs with the acquire load in writeRecordFile(): a writer that sees true also sees the filled
  // buffers.
  gPrepared.store(true, std::memory_order_release);
}

// Does not check gPrepared, so calling it directly before prepare() writes empty version and
// device values.
void writeRecord(int fd, const CrashFacts& facts) noexcept {
  FdWriter out(fd);
  out.put(kHeader);
  out.put('\n');
  timespec now{};
  // If the clock cannot be read the line is left out, and the reader leaves the time unset.
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0) {
    out.put("time=");
    out.putDecimal(now.tv_sec);
    out.put('\n');
  }
  out.line("app_version", gAppVersion);
  out.line("os_version", gOsVersion);
  out.line("device", gDevice);
  // Signal 0 means the crash did not come from a signal; the code means nothing without one, so
  // both are left out.
  if (facts.signal != 0) {
    out.put("signal=");
    out.putDecimal(facts.signal);
    out.put("\ncode=");
    out.putDecimal(facts.code);
    out.put('\n');
  }
  // A flag decides, not the value, because address 0 is a real result for a null pointer access.
  if (facts.hasFaultAddress) {
    out.put("fault_address=");
    out.putHex(facts.faultAddress);
    out.put('\n');
  }
  if (facts.hasPc) {
    out.put("pc=");
    out.putHex(facts.pc);
    out.put('\n');
  }
  if (facts.terminationReason) out.line("termination_reason", facts.terminationReason);
  if (facts.exceptionName) out.line("exception_name", facts.exceptionName);
  if (facts.exceptionReason) out.line("exception_reason", facts.exceptionReason);
  // Capped at the reader's limit, as further frames would be dropped on reading anyway.
  const int frameCount = std::min<int>(facts.frameCount, static_cast<int>(kCrashRecordMaxFrames));
  for (int i = 0; facts.frames && i < frameCount; ++i) {
    out.put("frame=");
    out.putHex(reinterpret_cast<std::uintptr_t>(facts.frames[i]));
    out.put('\n');
  }
  // Mappings follow the frames, so a record cut short among them still has its addresses.
  writeMappings(out);
  // Must stay the last output, since the reader takes it as proof of a whole record.
  out.put("end\n");
}

bool writeRecordFile(const CrashFacts& facts) noexcept {
  if (!gPrepared.load(std::memory_order_acquire)) return false;
  // An earlier record at this path is replaced, and a newly created file is accessible to its
  // owner only.
  const int fd = ::open(gRecordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The writer inside is destroyed on return and flushes then, so the descriptor may be closed
  // only afterwards.
  writeRecord(fd, facts);
  ::close(fd);
  // True means that the file could be opened; whether the record reached its end is seen from
  // complete on reading.
  return true;
}

}  // namespace crashrecord

}  // namespace orvek

/*
 * Turns each reported jump into a log entry, a remote report while the quota lasts, and a
 * rewritten JSON file. record() does the work on the caller's thread: it takes the stack, loads
 * the earlier events on first use, trims the list and encodes it whole. Only the finished bytes go
 * to the serial writer, so the writer never touches the recorder's own state. encode and decode
 * are a pair and must agree on every key, because the file written by one run is the starting list
 * of the next.
 */
#include "App/Transcript/TranscriptJumpLog.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdlib>
#include <future>
#include <sstream>

#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Failure.h"
#include "Platform/Cancellation.h"

namespace orvek {

namespace {

// Built on first use and then shared by every recorder.
const platform::Logger& jumpLog() {
  static const platform::Logger log("virtual-transcript");
  return log;
}

// Matched as substrings, so a name is also found inside a mangled symbol or a longer one.
constexpr std::string_view kDroppedFrames[] = {"TranscriptJumpLog", "boundsChanged",         "NSNotificationCenter",
                                               "CFXNotification",   "_CFXRegistrationPost",  "__CFNOTIFICATIONCENTER",
                                               "NSNotification"};

// Cuts towards zero instead of rounding: 1234.9 becomes "1234" and -0.5 becomes "0".
std::string whole(double value) { return std::to_string(static_cast<long long>(std::trunc(value))); }
const char* flag(bool value) { return value ? "true" : "false"; }

// Writes the bytes beside the file and renames them over it; the file is readable by its owner only.
void writeOwnerOnly(const std::filesystem::path& path, const std::string& bytes) {
  // Must come before the open, which can create the file but not its directory.
  platform::Paths::ensureDirectory(path.parent_path());
  const std::string temp = path.string() + ".tmp";
  // O_TRUNC empties a temp file left by an interrupted write, and O_NOFOLLOW makes the open fail
  // if a symbolic link has that name. The mode given here counts only for a newly created file,
  // which is why the permissions are set again on the open descriptor.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::size_t written = 0;
  // write() may take only part of the bytes: if 4096 of 10000 are accepted, the next round starts
  // at offset 4096. An error ends the loop with `written` short.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The rename is tried only after a complete write. After a short write or a failed rename the
  // temp file is removed and the previous log stays as it was.
  if (written != bytes.size() || std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

TranscriptJumpLog::TranscriptJumpLog(std::optional<std::filesystem::path> file, RemoteSink remote)
    : file_(std::move(file)), remote_(std::move(remote)) {}

// Writes still queued are finished before the members are destroyed.
TranscriptJumpLog::~TranscriptJumpLog() { waitForWrites(); }

void TranscriptJumpLog::waitForWrites() {
  // Nothing was ever written: there is no queue to wait for, and no thread to start and stop just for that.
  if (!writer_) return;
  // The queue runs one job at a time in order, so once this last job has run, all earlier writes
  // are done. Calling this from the writer's own queue would block forever. The job may refer to
  // the local promise because this function doesn't return before it is fulfilled.
  std::promise<void> done;
  auto future = done.get_future();
  writer_->dispatch([&done] { done.set_value(); });
  future.wait();
}

std::vector<std::string> TranscriptJumpLog::filterStack(const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  if (symbols.size() <= 1) return out;
  // Starts at 1 to leave out the capturing frame. The limit counts kept frames only, so dropped
  // ones don't use up any of the 12.
  for (std::size_t i = 1; i < symbols.size() && out.size() < kMaxFrames; ++i) {
    std::istringstream pieces(symbols[i]);
    std::string piece;
    std::string line;
    // Splitting at each space gives empty pieces for runs of spaces; skipping them turns "3   app
    // 0x1" into "3 app 0x1".
    while (std::getline(pieces, piece, ' ')) {
      if (piece.empty()) continue;
      if (!line.empty()) line += ' ';
      line += piece;
    }
    bool dropped = false;
    for (const auto text : kDroppedFrames) dropped = dropped || line.find(text) != std::string::npos;
    if (!dropped) out.push_back(std::move(line));
  }
  return out;
}

// Takes at most 64 raw frames, before filtering. If the symbols can't be produced, the result is
// an empty stack.
std::vector<std::string> TranscriptJumpLog::callStack() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::vector<std::string> symbols;
  if (char** names = ::backtrace_symbols(frames, count)) {
    symbols.assign(names, names + count);
    // The names and their array are one allocation, so a single free releases everything; the
    // strings were copied just before.
    std::free(names);
  }
  return filterStack(symbols);
}

std::string TranscriptJumpLog::message(const Event& e) {
  return "virtual transcript jump cause=" + e.cause + " conversation=" + e.conversation +
         " rows=" + std::to_string(e.rows) + " y=" + whole(e.fromY) + "->" + whole(e.toY) +
         " doc=" + whole(e.documentBefore) + "->" + whole(e.documentAfter) + " viewport=" + whole(e.viewport) +
         " liveScroll=" + flag(e.liveScroll) + " tailing=" + flag(e.tailing) + " restored=" + flag(e.restored);
}

// Numbers are stored uncut, unlike in message(). A key renamed or left out here makes decode
// reject the whole file.
std::string TranscriptJumpLog::encode(const std::vector<Event>& events) {
  boost::json::array out;
  for (const auto& e : events) {
    boost::json::array stack;
    for (const auto& frame : e.stack) stack.emplace_back(frame);
    out.emplace_back(boost::json::object{{"time", e.time.secondsSinceReference},
                                         {"cause", e.cause},
                                         {"conversation", e.conversation},
                                         {"rows", e.rows},
                                         {"fromY", e.fromY},
                                         {"toY", e.toY},
                                         {"documentBefore", e.documentBefore},
                                         {"documentAfter", e.documentAfter},
                                         {"viewport", e.viewport},
                                         {"liveScroll", e.liveScroll},
                                         {"tailing", e.tailing},
                                         {"restored", e.restored},
                                         {"stack", std::move(stack)}});
  }
  return boost::json::serialize(out);
}

// All or nothing: a missing key or a wrong type throws, and one bad event among 50 discards the
// whole list. Unknown extra keys are ignored.
std::optional<std::vector<TranscriptJumpLog::Event>> TranscriptJumpLog::decode(std::string_view text) {
  try {
    const boost::json::value root = platform::parseJson(text);
    const auto* array = root.if_array();
    if (!array) return std::nullopt;
    std::vector<Event> events;
    for (const auto& item : *array) {
      const auto& o = item.as_object();
      // to_number also accepts a number that was parsed as an integer, such as 120, where
      // as_double would throw.
      const auto number = [&](const char* key) { return o.at(key).to_number<double>(); };
      Event e;
      e.time = platform::Instant{number("time")};
      e.cause = std::string(o.at("cause").as_string());
      e.conversation = std::string(o.at("conversation").as_string());
      // A count with a fraction, such as 3.5, is refused here instead of being cut.
      e.rows = static_cast<long>(o.at("rows").to_number<std::int64_t>());
      e.fromY = number("fromY");
      e.toY = number("toY");
      e.documentBefore = number("documentBefore");
      e.documentAfter = number("documentAfter");
      e.viewport = number("viewport");
      e.liveScroll = o.at("liveScroll").as_bool();
      e.tailing = o.at("tailing").as_bool();
      e.restored = o.at("restored").as_bool();
      for (const auto& frame : o.at("stack").as_array()) e.stack.emplace_back(frame.as_string());
      events.push_back(std::move(e));
    }
    return events;
  } catch (...) {
    return std::nullopt;
  }
}

void TranscriptJumpLog::record(Event event) {
  // Replaces any stack the caller put into the event.
  event.stack = callStack();
  const std::string text = message(event);
  std::string frames;
  std::string joined;
  // The same frames are joined twice: one per line for the local log, and on a single line with "
  // | " for the remote sink.
  for (const auto& frame : event.stack) {
    if (!frames.empty()) frames += '\n';
    frames += frame;
    if (!joined.empty()) joined += " | ";
    joined += frame;
  }
  jumpLog().error(text + "\n" + frames);
  if (remoteReports_ < kMaxRemoteReports) {
    // Counted even when there is no sink. From the 21st jump on, only the local log and the event
    // list get the event.
    ++remoteReports_;
    if (remote_) remote_(text, joined);
  }
  // The file is read once, at the first jump. A missing or undecodable file gives an empty list,
  // which still counts as loaded, so it isn't read again.
  if (!events_) {
    std::vector<Event> loaded;
    if (file_) {
      // Only the log this program wrote: a link planted in its place is not read (the next write replaces it).
      if (const auto bytes = platform::readOwnFile(*file_)) {
        if (auto decoded = decode(*bytes)) loaded = std::move(*decoded);
      }
    }
    events_ = std::move(loaded);
  }
  // Makes room before adding: 50 events lose the oldest one, and a file that held 60 loses 11, so
  // the list is back at 50 after the push.
  if (events_->size() >= kMaxEvents) events_->erase(events_->begin(), events_->end() - (kMaxEvents - 1));
  events_->push_back(std::move(event));
  if (!file_) return;
  std::string bytes;
  try {
    // Encoded here rather than on the writer, so that a later jump can't change the list while it
    // is being turned into text.
    bytes = encode(*events_);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(jumpLog(), "encodeJumpLog");
    // Only this write is given up; the event stays in the list and is part of the next encoding.
    return;
  }
  if (!writer_) writer_ = std::make_unique<platform::SerialExecutor>("transcript-jumps");
  // Path and bytes are captured by value, so the job needs nothing from the recorder when it runs.
  writer_->dispatch([path = *file_, bytes = std::move(bytes)] { writeOwnerOnly(path, bytes); });
}

}  // namespace orvek

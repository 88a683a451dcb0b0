#pragma once

// The recorder of transcript jumps: moves of the visible area by more than a screen that nobody asked for. Each jump
// is written to the log with the call stack that led to it, the first 20 of a process go to the remote log, and the
// latest 50 are kept in a JSON file (owner-only) for developers. Record on the main thread; the file is written on
// the recorder's own queue, one write at a time in record order, so an older list never lands last.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"

namespace platform {
class SerialExecutor;
}

namespace orvek {

class TranscriptJumpLog {
 public:
  struct Event {
    platform::Instant time;
    std::string cause;
    std::string conversation;
    long rows = 0;
    double fromY = 0;
    double toY = 0;
    double documentBefore = 0;
    double documentAfter = 0;
    double viewport = 0;
    bool liveScroll = false;
    bool tailing = false;
    bool restored = false;
    std::vector<std::string> stack;
    friend bool operator==(const Event&, const Event&) = default;
  };

  static constexpr std::size_t kMaxEvents = 50;
  static constexpr int kMaxRemoteReports = 20;
  static constexpr std::size_t kMaxFrames = 12;
  static constexpr const char* kFileName = "virtual-transcript-jumps.json";

  // Sends one jump to the remote log: the message and the attribute "stack".
  using RemoteSink = std::function<void(const std::string& message, const std::string& stack)>;

  // `file`: where the events are kept (none: nowhere).
  TranscriptJumpLog(std::optional<std::filesystem::path> file, RemoteSink remote);
  ~TranscriptJumpLog();
  TranscriptJumpLog(const TranscriptJumpLog&) = delete;
  TranscriptJumpLog& operator=(const TranscriptJumpLog&) = delete;

  void record(Event event);
  // Waits until every queued file write has finished (tests, and the end of the process).
  void waitForWrites();

  const std::optional<std::vector<Event>>& events() const { return events_; }

  // The calling thread's stack, filtered.
  static std::vector<std::string> callStack();
  // Drops the capturing frame, collapses runs of spaces, drops the recorder's and the notification machinery's
  // frames, keeps at most 12.
  static std::vector<std::string> filterStack(const std::vector<std::string>& symbols);
  static std::string message(const Event& event);
  static std::string encode(const std::vector<Event>& events);
  // None unless the text is a JSON array of complete events.
  static std::optional<std::vector<Event>> decode(std::string_view text);

 private:
  std::optional<std::filesystem::path> file_;
  RemoteSink remote_;
  std::optional<std::vector<Event>> events_;
  int remoteReports_ = 0;
  // Made with the first write.
  std::unique_ptr<platform::SerialExecutor> writer_;
};

}  // namespace orvek

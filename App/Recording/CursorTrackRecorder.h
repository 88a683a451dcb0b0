#pragma once

// The pointer track of a screen recording: the pointer's position 15 times a second and the presses and releases of
// its buttons, on the recording's clock, written beside the media file as "<media name>.cursor.json".
//
//   CursorTrackRecorder cursor(x11PointerSource(display), geometry, startedAt, scheduler);
//   cursor.start();                                   // samples until stop() or cancel()
//   cursor.builder().pause(at);  cursor.builder().resume(at);  cursor.sample();
//   auto file = co_await cursor.finish(recording, mediaSeconds, stoppedAt);   // none when nothing came
//
// The buttons are read with each sample (an X11 session reports no other apps' clicks to us), so a click shorter
// than one sample can be missed and scrolling is not recorded. Main thread only.

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AppCore/ComposerRecordingStore.h"
#include "AppCore/CursorTrackBuilder.h"
#include "Platform/Instant.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
}

namespace orvek {

class RemoteLog;

// Where the pointer is: screen pixels from the top left, and the pressed buttons (bit n = button n, 1 = left).
struct PointerState {
  RecordingPoint point;
  std::uint32_t buttons = 0;
};

class CursorTrackRecorder;

class PointerSource {
 public:
  virtual ~PointerSource();
  virtual std::optional<PointerState> read() = 0;
};

// The X server's pointer (none when it does not answer).
std::unique_ptr<PointerSource> x11PointerSource(const std::string& display);

// Pointer tracks of an X11 session's screen recordings (whole screen); empty when the session is not X11.
std::function<std::unique_ptr<CursorTrackRecorder>(platform::Instant)> x11CursorTracker(platform::Scheduler& scheduler);

// "<media file name>.cursor.json" beside the media file.
std::filesystem::path cursorTrackURL(const std::filesystem::path& mediaFile);

class CursorTrackRecorder {
 public:
  static constexpr double sampleInterval = 1.0 / 15;

  CursorTrackRecorder(std::unique_ptr<PointerSource> pointer, std::optional<CaptureGeometry> geometry,
                      platform::Instant startedAt, platform::Scheduler& scheduler);
  ~CursorTrackRecorder();

  // Samples every 1/15 s from now on (one sample at once); a second start does nothing.
  void start();
  void stop();
  // Stops and writes nothing.
  void cancel();
  void sample();
  CursorTrackBuilder& builder() { return builder_; }

  // Where a track that cannot be written is reported; none: the process's shared log.
  RemoteLog* remoteLog = nullptr;

  // Writes the track of `recording` (clock corrected to the media's length when given); none when nothing was
  // recorded or the file could not be written.
  QCoro::Task<std::optional<std::filesystem::path>> finish(const ComposerRecording& recording,
                                                           std::optional<double> mediaDuration,
                                                           platform::Instant stoppedAt);

 private:
  std::unique_ptr<PointerSource> pointer_;
  std::optional<CaptureGeometry> geometry_;
  platform::Scheduler& scheduler_;
  CursorTrackBuilder builder_;
  std::uint32_t held_ = 0;
  bool running_ = false;
  bool cancelled_ = false;
  platform::TaskHandle<void> timer_;
  platform::TaskScope tasks_;
};

}  // namespace orvek

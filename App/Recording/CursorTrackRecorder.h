#pragma once

// The pointer track of a screen recording: the pointer's position 15 times a second and every press, release and
// scroll of its buttons anywhere on the desktop, on the recording's clock, written beside the media file as
// "<media name>.cursor.json".
//
//   CursorTrackRecorder cursor(x11PointerSource(display), geometry, startedAt, scheduler);
//   cursor.start();                                   // samples and takes events until stop() or cancel()
//   cursor.builder().pause(at);  cursor.builder().resume(at);  cursor.sample();
//   auto file = co_await cursor.finish(recording, mediaSeconds, stoppedAt);   // none when nothing came
//
// In an X11 session the presses, releases and wheel turns come as XInput2 raw events, which the server sends for
// every app's input; each sample also ends a press whose button is no longer held (a release nobody reported). A
// source without events (a server without XInput2) has its presses read from the held buttons of each sample,
// which can miss a click shorter than one sample. The app under each click is looked up off the main thread and the
// track waits for every lookup before it is written. Main thread only.

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppCore/ComposerRecordingStore.h"
#include "App/Recording/ScreenContent.h"
#include "AppCore/CursorTrackBuilder.h"
#include "Platform/Instant.h"
#include "Platform/TaskScope.h"

namespace platform {
class Scheduler;
}

namespace orvek {

class RemoteLog;

// Where the pointer is: screen pixels from the top left, and the pressed buttons (bit n + 1 = the track's button n:
// bit 1 left, bit 2 right, bit 3 middle).
struct PointerState {
  RecordingPoint point;
  std::uint32_t buttons = 0;
};

// One press, release or scroll, with the pointer where it happened. Buttons are numbered as in the track: 0 left,
// 1 right, 2 middle, 3 and up the others.
struct PointerEvent {
  enum class Kind { press, release, scroll };
  Kind kind = Kind::press;
  int button = 0;
  int clickCount = 1;
  double dx = 0, dy = 0;  // a scroll's distance in the track's direction: a wheel notch up is (0, −10)
  RecordingPoint point;
};

// Counts the clicks of a press: a press of the same button within half a second of the last and a few pixels of it
// goes on its count (a double click is 2). `time` is the event's in milliseconds (the X server's clock, which wraps).
class ClickCounter {
 public:
  static constexpr std::uint32_t interval = 500;
  static constexpr double distance = 4;
  int press(int button, std::uint32_t time, RecordingPoint point);

 private:
  int button_ = -1;
  std::uint32_t time_ = 0;
  RecordingPoint point_;
  int count_ = 0;
};

class CursorTrackRecorder;

class PointerSource {
 public:
  virtual ~PointerSource();
  virtual std::optional<PointerState> read() = 0;
  // True when the source reports presses, releases and scrolls as they happen (then the held buttons of a sample
  // only end presses nobody reported).
  virtual bool reportsEvents() const { return false; }
  // Events go to `handler` from now on, on the main thread; an empty handler stops them.
  virtual void setEventHandler(std::function<void(const PointerEvent&)> handler);
};

// The X server's pointer (none when it does not answer).
std::unique_ptr<PointerSource> x11PointerSource(const std::string& display);

// The app whose window is under a point of the screen (pixels from the top left), named by its window class; none
// over the desktop or a window without a class. Called off the main thread, one call at a time.
using AppUnderPoint = std::function<std::optional<std::string>(RecordingPoint)>;

// The X server's windows from the top of the stacking order down: the window manager's stacking list, or the root's
// children without one. Hidden windows, the desktop and overlays covering the whole screen are passed over.
AppUnderPoint x11AppUnderPoint(const std::string& display);

// Where the pointer of an X screen of that size lands in a recording of `area` of it (none: the whole screen); none
// when nothing of that size can be recorded.
std::optional<CaptureGeometry> x11CaptureGeometry(std::pair<double, double> screen, std::optional<ScreenArea> area);

// Pointer tracks of an X11 session's screen recordings (of the whole screen, or of the area recorded); empty when
// the session is not X11.
std::function<std::unique_ptr<CursorTrackRecorder>(platform::Instant, std::optional<ScreenArea>)> x11CursorTracker(
    platform::Scheduler& scheduler);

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
  // One press, release or scroll (the source's events come here).
  void handle(const PointerEvent& event);
  CursorTrackBuilder& builder() { return builder_; }

  // Where a track that cannot be written is reported; none: nothing leaves the machine.
  RemoteLog* remoteLog = nullptr;
  // Names the app under each click and at the end of each drag; none: events keep no app.
  AppUnderPoint appAt;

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
  void lookUpApp(RecordingPoint point, std::size_t event);

  platform::TaskHandle<void> timer_;
  std::vector<platform::TaskHandle<void>> lookups_;  // in the order they began
  platform::TaskScope tasks_;
};

}  // namespace orvek

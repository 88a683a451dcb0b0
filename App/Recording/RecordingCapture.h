#pragma once

// One recording's capture: the microphone (and, for a screen recording, the screen) through GStreamer into the
// sample sink and the recording's writer, on one capture queue and one clock (GStreamer's monotonic system clock,
// which is also the host clock that pauses are read from).
//
//   RecordingCapture capture({"pulsesrc"}, ScreenCaptureSource{"ximagesrc", "display-name=:0", 2560, 1440});
//   capture.onWaveform = [](std::vector<float> bars) { ... };      // on the capture queue
//   co_await capture.start(file);          // throws MicrophoneError when a source or the writer cannot start
//   capture.pause(hostClockNow());  capture.resume(hostClockNow());
//   co_await capture.stop();                // the file is finished (bounded), with nothing stamped after the call;
//                                           // recordedSeconds() holds its length
//
// Sources are element descriptions, so tests record from "audiotestsrc"/"videotestsrc" or an X server of their own.

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Recording/MicrophoneSource.h"
#include "App/Recording/RecordedVideoSize.h"
#include "App/Recording/ScreenCastPortal.h"
#include "App/Recording/ScreenContent.h"
#include "AppCore/RecordingWriter.h"

namespace platform {
class SerialExecutor;
}

namespace orvek {

class CaptureSink;

// The host clock in nanoseconds (CLOCK_MONOTONIC, the clock captured buffers are stamped on).
std::chrono::nanoseconds hostClockNow();

struct CaptureSourceElement {
  std::string element = "pulsesrc";
  std::string properties;  // extra "name=value" pairs, e.g. "device=…" or tests' "is-live=true"
};

struct ScreenCaptureSource {
  std::string element = "ximagesrc";
  std::string properties;
  double width = 0, height = 0;  // of what the source delivers
  int framesPerSecond = 15;
  std::string displayName;  // the X display of an "ximagesrc" source, set as its property
  // What of the X screen an "ximagesrc" source reads: that window alone ("xid"), or that area of the screen
  // ("startx", "starty", "endx", "endy"); neither: the whole screen.
  std::uint32_t window = 0;
  std::optional<ScreenArea> area;
  // The PipeWire connection and node of a "pipewiresrc" source (the desktop's screen sharing), set as its "fd" and
  // "path" properties.
  std::shared_ptr<const ScreenCastRemote> pipeWireRemote;
  std::string pipeWirePath;
  std::uint32_t pipeWireNode = 0;
  // Set when the stream carries the pointer as cursor metadata: the capture then reads the node itself
  // (PipeWireScreenStream, in place of the element) and hands the pointer here.
  std::shared_ptr<StreamCursorPointer> streamPointer;
};

// True in a Wayland session (its X server, if any, is only there for older apps and sees none of the others).
bool isWaylandSession();

// The X server's screen size in pixels; none without a server.
std::optional<std::pair<double, double>> x11ScreenSize(const std::string& display);

// Makes the chooser of one X11 screen recording.
using ScreenContentPickerFactory = std::function<std::unique_ptr<ScreenContentPicker>()>;

// Screen recordings of an X11 session through "ximagesrc", with the microphone: what `picker`'s chooser picks, or
// without a picker the whole screen. Empty (no screen recording) when the session is not X11 or no X server
// answers.
std::function<std::unique_ptr<MicrophoneSource>()> x11ScreenCapture(ScreenContentPickerFactory picker = {});

// Screen recordings of the session: in a Wayland session the desktop's chooser and stream (the screen sharing
// service on `bus`, read through "pipewiresrc"); otherwise the X11 screen (x11ScreenCapture). Empty when neither
// is there.
std::function<std::unique_ptr<MicrophoneSource>()> sessionScreenCapture(QDBusConnection bus,
                                                                        ScreenContentPickerFactory x11Picker = {});

// A recording made by the media module (MediaModule.h), as RecordingCapture's constructors make it: of `microphone`
// and, when given, `screen`; of what the desktop's chooser picks through `portal`; of what `picker` picks on
// `display`. Where the module cannot be loaded, a source whose start fails with a MicrophoneError saying why.
std::unique_ptr<MicrophoneSource> recordingCaptureOf(const CaptureSourceElement& microphone = {},
                                                     const ScreenCaptureSource* screen = nullptr);
std::unique_ptr<MicrophoneSource> recordingCaptureOf(std::unique_ptr<ScreenCastPortal> portal);
std::unique_ptr<MicrophoneSource> recordingCaptureOf(std::unique_ptr<ScreenContentPicker> picker,
                                                     const std::string& display);

class RecordingCapture final : public MicrophoneSource {
 public:
  static constexpr std::chrono::milliseconds defaultStopLimit{10'000};

  explicit RecordingCapture(CaptureSourceElement microphone = {}, std::optional<ScreenCaptureSource> screen = {},
                            std::chrono::milliseconds stopLimit = defaultStopLimit);
  // A screen recording of what the user picks in the desktop's chooser: choose() asks `portal`, start() reads the
  // picked stream with `screen` ("pipewiresrc"; tests put a test source in its place), and the portal's session
  // ends with the recording.
  explicit RecordingCapture(std::unique_ptr<ScreenCastPortal> portal, CaptureSourceElement microphone = {},
                            CaptureSourceElement screen = {"pipewiresrc", ""},
                            std::chrono::milliseconds stopLimit = defaultStopLimit);
  // A screen recording of an X server's display or window that the user picks in `picker`'s chooser: choose()
  // asks it, start() reads what was picked through "ximagesrc" on `display`.
  RecordingCapture(std::unique_ptr<ScreenContentPicker> picker, std::string display,
                   CaptureSourceElement microphone = {}, std::chrono::milliseconds stopLimit = defaultStopLimit);
  ~RecordingCapture() override;

  // What an X11 pick is read from: the window, or the display's area of the screen, at its size.
  static ScreenCaptureSource pickedContent(const ScreenContent& content, std::string display);

  // What a pick is read from: its connection and node, at its size (1920×1080 when the desktop gives none), and
  // its pointer when the stream carries it.
  static ScreenCaptureSource pickedScreen(const ScreenCastPick& pick, CaptureSourceElement element);

  QCoro::Task<bool> choose() override;
  void endChoosing() override;
  void setOnEndedBySystem(std::function<void()> onEnded) override;
  void setOnContent(std::function<void(std::optional<std::string>)> onContent) override;
  std::optional<ScreenArea> recordedArea() const override { return pickedArea_; }
  std::optional<StreamPointer> streamPointer() const override;
  // Throws MicrophoneError when a source or the writer cannot start, or a portal's chooser picked nothing.
  QCoro::Task<void> start(std::filesystem::path file) override;
  QCoro::Task<void> stop() override;
  // Stops the sources and the writer without finishing the file.
  QCoro::Task<void> cancel() override;
  void pause(std::chrono::nanoseconds hostTime) override;
  void resume(std::chrono::nanoseconds hostTime) override;
  void setWaveform(std::function<void(std::vector<float>)> onWaveform) override;
  void setOnPreview(std::function<void(ScreenPreview)> onPreview) override;
  std::optional<double> recordedSeconds() const override { return recorded_; }
  std::optional<std::map<std::string, std::string>> lastCounters() const override { return counters_; }

  // Progress read from any thread (tests wait on these).
  std::int64_t microphoneBuffers() const noexcept { return progress_->buffers.load(); }
  std::chrono::nanoseconds firstMicrophoneTime() const noexcept { return std::chrono::nanoseconds(progress_->first); }
  std::chrono::nanoseconds latestMicrophoneEnd() const noexcept { return std::chrono::nanoseconds(progress_->latest); }
  // Host time of the latest screen picture handed to the recording (zero before the first).
  std::chrono::nanoseconds latestScreenTime() const noexcept { return std::chrono::nanoseconds(progress_->latestScreen); }

 private:
  struct Progress {
    std::atomic<std::int64_t> buffers{0};
    std::atomic<std::int64_t> first{0};
    std::atomic<std::int64_t> latest{0};
    std::atomic<std::int64_t> latestScreen{0};
  };
  struct Source;
  struct Session;

  CaptureSourceElement microphone_;
  std::optional<ScreenCaptureSource> screen_;
  std::unique_ptr<ScreenCastPortal> portal_;
  CaptureSourceElement portalScreen_;
  std::unique_ptr<ScreenContentPicker> picker_;
  std::string pickerDisplay_;
  std::optional<std::string> label_;  // of what was picked
  std::optional<ScreenArea> pickedArea_;
  std::function<void(std::optional<std::string>)> onContent_;
  std::chrono::milliseconds stopLimit_;
  std::function<void(std::vector<float>)> onWaveform_;
  std::function<void(ScreenPreview)> onPreview_;
  std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
  std::shared_ptr<Session> session_;
  std::shared_ptr<Session> retired_;  // the stopped session, kept until the next start or the end
  std::optional<double> recorded_;
  std::optional<std::map<std::string, std::string>> counters_;
};

}  // namespace orvek


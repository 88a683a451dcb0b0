#pragma once

// Where the composer's voice recordings come from: a capture that writes AAC audio in an MPEG-4 file.
//
//   auto source = orvek::GStreamerMicrophoneSource::make();          // the default input through PulseAudio
//   co_await source->start("/…/recording.m4a");                     // throws MicrophoneError when it cannot start
//   ...
//   co_await source->stop();                                          // the file is complete when this returns
//
// The source element is a constructor argument, so tests record from "audiotestsrc" instead of a microphone. The
// capture runs on GStreamer's own threads; start and stop wait for it on a worker thread and resume the caller on
// its own executor.

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "App/Recording/MicrophoneError.h"
#include "App/Recording/ScreenContent.h"

namespace orvek {

class StreamCursorPointer;

// The pointer a screen capture reads from its own stream, in the pixels of a stream of `size`.
struct StreamPointer {
  std::shared_ptr<StreamCursorPointer> pointer;
  std::pair<double, double> size;
};

// A small still picture of what a screen capture records: 0xffRRGGBB pixels, row after row.
struct ScreenPreview {
  static constexpr int longestSide = 240;
  // Seconds between two previews at the least.
  static constexpr double interval = 0.5;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  friend bool operator==(const ScreenPreview&, const ScreenPreview&) = default;
};

// The preview of an NV12 picture (video-range Y′CbCr) of that size: each preview pixel the average of the picture's
// pixels under it, the longer side at most ScreenPreview::longestSide. None when the picture is empty or the bytes
// are fewer than its size needs.
std::optional<ScreenPreview> screenPreviewOf(std::span<const std::byte> nv12, int width, int height);

class MicrophoneSource {
 public:
  virtual ~MicrophoneSource();
  // Lets the user choose what to record before any file exists (a screen capture asks the desktop's chooser).
  // False when the user cancelled it; throws MicrophoneError when the chooser failed. The default chooses nothing.
  virtual QCoro::Task<bool> choose();
  // Dismisses a chooser still open: choose() then returns false. The default does nothing.
  virtual void endChoosing();
  // Called on the main thread when the system ends the capture by itself (the desktop stopped sharing the screen);
  // never for a stop or cancel asked for. Set before start. The default never calls it.
  virtual void setOnEndedBySystem(std::function<void()> onEnded);
  // Called on the main thread with the label of what a screen capture records (none when unknown) once it runs.
  // Set before start. The default never calls it.
  virtual void setOnContent(std::function<void(std::optional<std::string>)> onContent);
  // The part of the X screen a screen capture records (a picked display's area, or a picked window where it was when
  // picked); none for the whole screen or when unknown. The default is none.
  virtual std::optional<ScreenArea> recordedArea() const;
  // The pointer of a screen capture whose stream carries it (a Wayland recording's cursor metadata), once it was
  // chosen; none when the pointer is read from the windowing system. The default is none.
  virtual std::optional<StreamPointer> streamPointer() const;
  // Starts capturing into `file` (created or replaced). Throws MicrophoneError when the capture does not start.
  virtual QCoro::Task<void> start(std::filesystem::path file) = 0;
  // Ends the capture and finishes the file. Does nothing when it is not capturing.
  virtual QCoro::Task<void> stop() = 0;

  // Ends the capture without finishing the file (it is about to be deleted). The default stops it.
  virtual QCoro::Task<void> cancel();

  // Leaves out what is captured from `hostTime` (CLOCK_MONOTONIC) until the resume; a source without pauses
  // ignores them.
  virtual void pause(std::chrono::nanoseconds hostTime);
  virtual void resume(std::chrono::nanoseconds hostTime);
  // Level bars of the live input, called on the capture's own thread; set before start.
  virtual void setWaveform(std::function<void(std::vector<float>)> onWaveform);
  // Previews of what a screen capture records, at most one every ScreenPreview::interval, called on the capture's
  // own thread; set before start. The default never calls it.
  virtual void setOnPreview(std::function<void(ScreenPreview)> onPreview);
  // The finished file's length in seconds once stop() returned; none when the source does not know it.
  virtual std::optional<double> recordedSeconds() const;
  // What the capture counted ("mic_buffers", "frames", …) once stop() returned.
  virtual std::optional<std::map<std::string, std::string>> lastCounters() const;
};

class GStreamerMicrophoneSource final : public MicrophoneSource {
 public:
  // `sourceElement` is the factory name of the capture element ("pulsesrc" in the app); `sourceProperties` are
  // extra "name=value" properties for it (tests: "num-buffers=20").
  explicit GStreamerMicrophoneSource(std::string sourceElement = "pulsesrc", std::string sourceProperties = {});
  ~GStreamerMicrophoneSource() override;

  static std::unique_ptr<MicrophoneSource> make() { return std::make_unique<GStreamerMicrophoneSource>(); }

  QCoro::Task<void> start(std::filesystem::path file) override;
  QCoro::Task<void> stop() override;

 private:
  struct Pipeline;
  std::string sourceElement_;
  std::string sourceProperties_;
  std::shared_ptr<Pipeline> pipeline_;
};

}  // namespace orvek

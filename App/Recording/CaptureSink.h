#pragma once

// The one place every sample of a recording passes on its way to the writer: microphone buffers and screen frames
// (host-clock times: CLOCK_MONOTONIC nanoseconds, the clock GStreamer's system clock runs on). The sink cuts the
// recording's pauses out of the media timeline, starts both tracks of a screen recording together at the first
// sample of either (a first picture that comes after the first sound is shown from it; a microphone that starts
// after the first picture is preceded by silence from it), keeps a still
// screen alive by repeating its last frame at audio times (at least every 0.5 s, and at once after a resume), keeps
// the sound track of a screen recording going with silence while the microphone gives nothing (the writer
// interleaves its tracks, so a track left behind would hold the picture back), leaves out sound that overlaps
// the sound already written, computes the live waveform and counts what it saw.
//
//   auto sink = std::make_shared<CaptureSink>(output, /*hasVideo=*/true);
//   queue.dispatch([=] { sink->appendMicrophone(buffer); });   // everything on the writer's queue
//   queue.dispatch([=] { sink->pause(hostNow); });
//
// Used only on the recording's capture queue, except `onWaveform`, which is set before the first buffer arrives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppCore/PCMLevelMeter.h"
#include "AppCore/RecordingPauses.h"
#include "AppCore/RecordingWriter.h"

namespace orvek {

// Where the sink's samples go: the recording's writer in the app, a log in tests.
class CaptureOutput {
 public:
  virtual ~CaptureOutput();
  virtual void appendAudio(const RecordingAudioSample& sample) = 0;
  virtual void appendVideo(const RecordingVideoFrame& frame) = 0;
  // Samples the output failed to take.
  virtual std::int64_t dropped() const = 0;
};

// One microphone buffer as captured: 48 kHz mono float samples at a host-clock time.
struct CaptureAudioBuffer {
  RecordingPauses::Time presentation{};
  RecordingPauses::Time duration{};
  std::vector<float> samples;
};

// One complete screen frame: NV12 of the recording's video size at a host-clock time.
struct CaptureVideoFrame {
  RecordingPauses::Time presentation{};
  std::shared_ptr<const std::vector<std::byte>> nv12;
};

class CaptureSink {
 public:
  using Time = RecordingPauses::Time;
  static constexpr Time repeatInterval = std::chrono::milliseconds(500);
  static constexpr double waveformInterval = 1.0 / 30;
  static constexpr std::size_t waveformSamples = 256;
  // How far the sound of a screen recording may lag its picture before the lag is filled with silence.
  static constexpr Time microphoneLagLimit = std::chrono::milliseconds(1000);

  // `hasVideo`: a screen recording (the last frame is repeated along the audio). `now` gives seconds of a monotonic
  // clock for pacing the waveform (tests pass their own).
  CaptureSink(CaptureOutput& output, bool hasVideo, std::function<double()> now = {});

  // Called on the capture queue with the new bar heights; set before the capture starts.
  std::function<void(std::vector<float>)> onWaveform;

  void appendMicrophone(const CaptureAudioBuffer& buffer);
  void appendScreen(const CaptureVideoFrame& frame);
  void pause(Time at);
  void resume(Time at);
  // Ends the recording at the time: whatever is captured from then on is left out, as in a pause never resumed.
  void end(Time at);

  // "mic_buffers", "mic_format" ("none" before the first buffer), "frames", "repeated_frames", "dropped".
  std::map<std::string, std::string> counters() const;

  std::int64_t microphoneBuffers() const noexcept { return microphoneBuffers_; }
  std::int64_t frames() const noexcept { return frames_; }
  std::int64_t repeatedFrames() const noexcept { return repeatedFrames_; }
  // Host time of the first microphone buffer, once one arrived.
  std::optional<Time> firstMicrophoneTime() const noexcept { return firstMicrophoneTime_; }
  // Host time of the end of the latest microphone buffer.
  std::optional<Time> latestMicrophoneEnd() const noexcept { return latestMicrophoneEnd_; }

 private:
  // Writes a microphone sample already moved back by the pauses (media time), after the sound track's silence.
  void writeMicrophone(RecordingAudioSample sample);
  void repeatLastFrame(Time at);
  void publishWaveform(const CaptureAudioBuffer& buffer);
  // Writes silence on the sound track from its end up to `until` (media time).
  void fillSilence(Time until);

  CaptureOutput& output_;
  bool hasVideo_;
  std::function<double()> now_;
  PCMLevelMeter meter_;
  std::vector<float> bars_ = PCMLevelMeter::quietBars();
  double lastWaveformAt_ = 0;
  std::optional<CaptureVideoFrame> lastFrame_;
  std::optional<Time> lastFrameTime_;  // after retiming
  std::int64_t microphoneBuffers_ = 0;
  std::optional<std::string> microphoneFormat_;
  std::int64_t frames_ = 0;
  std::int64_t repeatedFrames_ = 0;
  RecordingPauses pauses_;
  bool frameStale_ = false;
  // Sound written since the picture was last renewed (a frame arrived or was repeated).
  Time audioSincePicture_{};
  std::optional<Time> lastMicrophoneAt_;  // media time of the latest microphone buffer written
  std::optional<Time> firstMicrophoneTime_;
  std::optional<Time> latestMicrophoneEnd_;
  std::optional<Time> timelineStart_;  // media time of the first sample written
  std::optional<Time> soundEnd_;       // media time the sound track reaches
  bool soundEndIsSilence_ = false;
};

}  // namespace orvek

#include "App/Recording/CaptureSink.h"

#include <span>

#include "Platform/Clock.h"

namespace orvek {

CaptureOutput::~CaptureOutput() = default;

namespace {

AudioBufferView floatMonoView(const std::vector<float>& samples) {
  AudioBufferView view;
  view.formatFlags = AudioBufferView::floatFlag;
  view.sampleRate = 48000;
  view.channelsPerFrame = 1;
  view.bitsPerChannel = 32;
  view.bytesPerFrame = 4;
  view.frames = samples.size();
  view.planes.push_back(std::as_bytes(std::span<const float>(samples)));
  return view;
}

}  // namespace

CaptureSink::CaptureSink(CaptureOutput& output, bool hasVideo, std::function<double()> now)
    : output_(output), hasVideo_(hasVideo), now_(now ? std::move(now) : [] { return platform::MediaClock::now(); }) {}

void CaptureSink::appendMicrophone(const CaptureAudioBuffer& buffer) {
  ++microphoneBuffers_;
  if (!microphoneFormat_) microphoneFormat_ = describeAudioFormat(floatMonoView(buffer.samples));
  if (!firstMicrophoneTime_) firstMicrophoneTime_ = buffer.presentation;
  latestMicrophoneEnd_ = buffer.presentation + std::max(buffer.duration, Time::zero());
  // A buffer that touches a pause is left out whole, before anything is copied.
  const auto offset = pauses_.offset(buffer.presentation, buffer.duration);
  if (!offset) return;
  RecordingAudioSample sample{buffer.presentation - *offset, buffer.duration, buffer.samples};
  output_.appendAudio(sample);
  if (hasVideo_) repeatLastFrame(sample.presentation);
  publishWaveform(buffer);
}

void CaptureSink::publishWaveform(const CaptureAudioBuffer& buffer) {
  const double now = now_();
  if (now - lastWaveformAt_ < waveformInterval) return;
  auto samples = meter_.samples(floatMonoView(buffer.samples), waveformSamples);
  if (!samples || samples->empty()) return;
  lastWaveformAt_ = now;
  bars_ = PCMLevelMeter::bars(*samples, bars_);
  if (onWaveform) onWaveform(bars_);
}

void CaptureSink::repeatLastFrame(Time at) {
  if (!lastFrame_ || !lastFrameTime_) return;
  if (!(frameStale_ || at - *lastFrameTime_ >= repeatInterval) || at <= *lastFrameTime_) return;
  frameStale_ = false;
  lastFrameTime_ = at;
  ++repeatedFrames_;
  output_.appendVideo(RecordingVideoFrame{at, Time::zero(), *lastFrame_->nv12});
}

void CaptureSink::appendScreen(const CaptureVideoFrame& frame) {
  if (!frame.nv12) return;
  ++frames_;
  lastFrame_ = frame;
  const auto offset = pauses_.offset(frame.presentation, Time::zero());
  if (!offset) return;
  const Time at = frame.presentation - *offset;
  lastFrameTime_ = at;
  frameStale_ = false;
  output_.appendVideo(RecordingVideoFrame{at, Time::zero(), *frame.nv12});
}

void CaptureSink::pause(Time at) { pauses_.pause(at); }

void CaptureSink::resume(Time at) {
  pauses_.resume(at);
  frameStale_ = true;
}

std::map<std::string, std::string> CaptureSink::counters() const {
  return {
      {"mic_buffers", std::to_string(microphoneBuffers_)},
      {"mic_format", microphoneFormat_.value_or("none")},
      {"frames", std::to_string(frames_)},
      {"repeated_frames", std::to_string(repeatedFrames_)},
      {"dropped", std::to_string(output_.dropped())},
  };
}

}  // namespace orvek

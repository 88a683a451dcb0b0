#include "App/Recording/CaptureSink.h"

#include <algorithm>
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

constexpr std::int64_t kSinkSampleRate = 48000;
constexpr std::int64_t kSilenceChunk = 4800;  // samples of one written silence buffer (0.1 s)

CaptureSink::Time sinkSamplesSpan(std::int64_t samples) {
  return CaptureSink::Time(samples * 1'000'000'000 / kSinkSampleRate);
}

std::int64_t sinkSamplesIn(CaptureSink::Time span, bool roundUp) {
  const std::int64_t scaled = span.count() * kSinkSampleRate;
  return roundUp ? (scaled + 999'999'999) / 1'000'000'000 : scaled / 1'000'000'000;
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
  writeMicrophone(RecordingAudioSample{buffer.presentation - *offset, buffer.duration, buffer.samples});
  publishWaveform(buffer);
}

void CaptureSink::writeMicrophone(RecordingAudioSample sample) {
  // Where the sound track goes on from, when not from the sample itself: after silence that stood in for the
  // microphone, or at the first picture of a screen recording whose microphone gave nothing yet. Sound up to there
  // is left out (a buffer that straddles it is cut there); sound after it is preceded by silence from there, so the
  // track starts with the picture and stays in order and on time.
  std::optional<Time> from;
  // Sound that starts before the sound written ends (by a sample or more) overlaps it: its head is left out.
  const bool overlaps = soundEnd_ && *soundEnd_ - sample.presentation >= sinkSamplesSpan(1);
  if (soundEnd_ && (soundEndIsSilence_ || overlaps)) {
    from = soundEnd_;
  } else if (hasVideo_ && !soundEnd_) {
    from = timelineStart_;
  }
  if (from) {
    if (sample.presentation > *from) {
      fillSilence(sample.presentation);
    } else {
      const auto skip = static_cast<std::size_t>(sinkSamplesIn(*from - sample.presentation, !overlaps));
      if (skip >= sample.samples.size()) return;
      sample.samples = sample.samples.subspan(skip);
      sample.presentation += sinkSamplesSpan(static_cast<std::int64_t>(skip));
      if (sample.duration > Time::zero()) sample.duration = sinkSamplesSpan(static_cast<std::int64_t>(sample.samples.size()));
    }
  }
  output_.appendAudio(sample);
  if (!timelineStart_) timelineStart_ = sample.presentation;
  const Time length = sample.duration > Time::zero() ? sample.duration
                                                     : sinkSamplesSpan(static_cast<std::int64_t>(sample.samples.size()));
  if (!soundEnd_ || sample.presentation + length > *soundEnd_) soundEnd_ = sample.presentation + length;
  soundEndIsSilence_ = false;
  if (hasVideo_) {
    // How much sound has passed since the picture was renewed, by the microphone's own times; a gap counts as at
    // most one repeat interval.
    if (lastMicrophoneAt_) {
      audioSincePicture_ += std::clamp(sample.presentation - *lastMicrophoneAt_, Time::zero(), repeatInterval);
    }
    lastMicrophoneAt_ = sample.presentation;
    repeatLastFrame(sample.presentation);
  }
}

void CaptureSink::fillSilence(Time until) {
  if (!timelineStart_) return;
  Time from = soundEnd_.value_or(*timelineStart_);
  std::int64_t samples = sinkSamplesIn(until - from, false);
  if (samples <= 0) return;
  static const std::vector<float> quiet(static_cast<std::size_t>(kSilenceChunk), 0.0f);
  while (samples > 0) {
    const std::int64_t count = std::min(samples, kSilenceChunk);
    const Time span = sinkSamplesSpan(count);
    output_.appendAudio(RecordingAudioSample{from, span,
                                             std::span<const float>(quiet.data(), static_cast<std::size_t>(count))});
    from += span;
    samples -= count;
  }
  soundEnd_ = from;
  soundEndIsSilence_ = true;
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
  // Still is told by what arrived, not only by comparing the two sources' clocks: after a stall the microphone's
  // times may run ahead of the screen's, and repeats at those times while pictures keep coming would interleave a
  // second picture timeline with the screen's.
  const bool still = audioSincePicture_ >= repeatInterval && at - *lastFrameTime_ >= repeatInterval;
  if (!(frameStale_ || still) || at <= *lastFrameTime_) return;
  frameStale_ = false;
  lastFrameTime_ = at;
  audioSincePicture_ = Time::zero();
  ++repeatedFrames_;
  output_.appendVideo(RecordingVideoFrame{at, Time::zero(), *lastFrame_->nv12});
}

void CaptureSink::appendScreen(const CaptureVideoFrame& frame) {
  if (!frame.nv12) return;
  ++frames_;
  lastFrame_ = frame;
  const auto offset = pauses_.offset(frame.presentation, Time::zero());
  if (!offset) return;
  Time at = frame.presentation - *offset;
  // The screen's pipeline starts after the microphone's and its pictures take longer to come: a first picture
  // after the first sound is shown from that sound on, so both tracks start together and nothing said is cut.
  if (!lastFrameTime_ && timelineStart_) at = *timelineStart_;
  audioSincePicture_ = Time::zero();
  // The movie's picture times only move forward: a frame at or before one already written (a repeat stamped at
  // the microphone's time ran ahead of it) is left out.
  if (lastFrameTime_ && at <= *lastFrameTime_) return;
  lastFrameTime_ = at;
  frameStale_ = false;
  output_.appendVideo(RecordingVideoFrame{at, Time::zero(), *frame.nv12});
  if (!timelineStart_) timelineStart_ = at;
  // A microphone slow to start, stalled or silent must not hold the picture back.
  if (at - soundEnd_.value_or(*timelineStart_) > microphoneLagLimit) fillSilence(at - microphoneLagLimit);
}

void CaptureSink::pause(Time at) { pauses_.pause(at); }

void CaptureSink::end(Time at) { pauses_.pause(at); }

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

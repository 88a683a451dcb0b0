#pragma once

// The audio engine of one voice session: microphone capture through echo cancellation, converted to the speech
// model's wire format (24 kHz, mono, signed 16-bit little-endian PCM), for one consumer; playback of the model's
// speech chunks in the same format; flush; a notification once everything queued so far has been played; and short
// synthesised tone cues.
//
//   auto audio = AudioIO::make(log, voiceAudioSessionExecutor());   // nullptr when the engine cannot be built
//   co_await audio->startOffMain();                                  // throws AudioIOError
//   audio->setOnMicAudio([](std::vector<std::uint8_t> chunk) { ... });   // called on the engine's own executor
//   audio->enqueuePlayback(bytes);
//   audio->playCue({660, 880}, 0.06, 0.12);
//   audio->notifyWhenPlaybackDrains([] { ... });                     // once, on the main thread
//   audio->stop();
//
// Every public call is made on the main thread and returns at once (startOffMain suspends its caller); the work runs
// in call order on the engine's serial executor "voice.audio.io". Starts and stops of every engine pass one after the
// other through the process-wide executor "voice.audio.session", so a new engine never starts while an older one is
// still stopping. Steps and failures go to the voice debug log under "audio", posted to the main thread.
//
// Each engine runs one GStreamer pipeline: source → webrtcdsp (echo cancellation, noise suppression, gain control)
// → 24 kHz mono S16LE for the consumer; and F32 playback → webrtcechoprobe (the canceller's far end) → sink. The
// source and sink are descriptions in gst-launch syntax, "pulsesrc"/"pulsesink" by default; tests and benchmarks
// give others.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/Voice/VoiceDebugLog.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

// An engine failure as a value: domain "AudioIO" with code 1 (no microphone) or 2 (no conversion to the wire
// format), or domain "ObjCExceptionCatcherErrorDomain" code 1 for an engine that would not start, whose user info
// carries "ExceptionName", "ExceptionReason" and, when there was one, "ExceptionUserInfo".
class AudioIOError : public std::runtime_error {
 public:
  AudioIOError(std::string domain, int code, const std::string& description,
               std::map<std::string, std::string> userInfo = {});
  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  const std::map<std::string, std::string>& userInfo() const { return userInfo_; }

  static constexpr const char* audioDomain = "AudioIO";
  static constexpr const char* engineDomain = "ObjCExceptionCatcherErrorDomain";

  // The engine-failure value: description "<name>: <reason>", with "NSException" and "(no reason)" for what is
  // missing; "ExceptionUserInfo" only when `userInfo` is given.
  static AudioIOError engineFailure(const std::string& name, const std::string& reason,
                                    const std::optional<std::string>& userInfo = std::nullopt);

 private:
  std::string domain_;
  int code_;
  std::map<std::string, std::string> userInfo_;
};

// The process-wide executor that serialises engine starts and stops.
platform::SerialExecutor& voiceAudioSessionExecutor();

// Wire-format bytes as float samples: one frame per two bytes, a trailing odd byte ignored.
std::vector<float> pcm16ToFloat(const std::uint8_t* bytes, std::size_t size);

// One cue as float samples at `rate`: each tone `toneDuration` seconds (at least one frame) with linear fades of
// 0.01 s (at most a third of the tone), the oscillator's phase carried in `phase` across tones and cues. Gives
// nothing when no frequency is above 0 or the duration or amplitude is not; the amplitude is capped at 1.
std::vector<float> synthesizeCue(const std::vector<double>& frequencies, double toneDuration, double amplitude,
                                 double rate, double& phase);

struct AudioIOElements {
  // gst-launch descriptions of the capture source and the playback sink.
  std::string source = "pulsesrc latency-time=42667";
  std::string sink = "pulsesink";
  // Whether the desktop offers any capture device; checked before each start. Absent: not checked.
  std::function<bool()> captureDeviceAvailable = defaultCaptureDeviceCheck();
  // The echo canceller; false runs capture without it (benchmarks).
  bool voiceProcessing = true;

  static std::function<bool()> defaultCaptureDeviceCheck();
};

// The engine's calls are virtual: the program reaches the GStreamer engine (in the media module, MediaModule.h)
// through them and links none of its code.
class AudioIO : public std::enable_shared_from_this<AudioIO> {
 public:
  static constexpr int wireRate = 24000;
  static constexpr std::uint32_t drainMarkerFrames = 64;
  static constexpr std::uint32_t captureBlockFrames = 2048;

  using Elements = AudioIOElements;

  struct Counters {
    std::uint64_t micFramesSent = 0;
    std::uint64_t playbackFramesScheduled = 0;
    bool running = false;
    bool voiceProcessing = false;
  };

  using MicConsumer = std::function<void(std::vector<std::uint8_t>)>;

  // Nothing starts and no device is opened. Absent when GStreamer lacks the elements the engine is built from.
  static std::shared_ptr<AudioIO> make(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor);
  static std::shared_ptr<AudioIO> make(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor,
                                       Elements elements);
  // What make() calls in the media module, which checks GStreamer's elements first.
  static std::shared_ptr<AudioIO> makeGStreamer(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor,
                                                Elements elements);
  virtual ~AudioIO();
  AudioIO(const AudioIO&) = delete;
  AudioIO& operator=(const AudioIO&) = delete;

  // Starts capture and playback; at once when already running. Throws AudioIOError.
  virtual QCoro::Task<void> startOffMain();
  // Stops capture and playback; nothing when not running. The engine stays alive until the stop has run.
  virtual void stop();
  // Replaces the microphone consumer; absent keeps capturing and counting but delivers nothing.
  virtual void setOnMicAudio(MicConsumer consumer);

  virtual void enqueuePlayback(std::vector<std::uint8_t> chunk);
  virtual void flushPlayback();
  // Calls `done` once on the main thread when everything scheduled before it has played, at once when nothing
  // can play, and also when a flush or a stop drops what it was waiting for. `due`, when given, is called on the main
  // thread once the wait is queued, with the seconds until everything before it is due to have been heard.
  virtual void notifyWhenPlaybackDrains(std::function<void()> done, std::function<void(double)> due = {});
  virtual void playCue(std::vector<double> frequencies, double toneDuration, double amplitude);

  // The counters as the engine's executor sees them after the work posted so far.
  virtual QCoro::Task<Counters> counters();

  struct Impl;

 private:
  AudioIO(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor, Elements elements);
  std::unique_ptr<Impl> impl_;
  platform::SerialExecutor& sessionExecutor_;
  std::unique_ptr<platform::SerialExecutor> audio_;
};

}  // namespace orvek

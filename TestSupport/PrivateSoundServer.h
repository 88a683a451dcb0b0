// A sound server of the test's own: a private PulseAudio daemon (or a private PipeWire, below) on a socket in a temporary folder, with a clocked
// null sink "speaker" (48 kHz mono) as the default sink, and a recorder of what that sink plays (its monitor).
// Nothing of the desktop's sound server is touched: elements reach this one by their "server" property.
//
//   testsupport::PrivatePulseAudio pulse;                 // pulse.ready() is false without the daemon
//   "pulsesink server=" + pulse.server()                   // a speaker playing into the null sink
//   auto recorder = pulse.record();                        // from now on, what the speaker plays
//   recorder->samples();                                   // mono float at 48 kHz
//   recorder->firstSoundUs();                              // when the first loud sample played
//   pulse.pause(); pulse.resume();                         // the daemon stopped (SIGSTOP) and let go on
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport/TempDir.h"

namespace testsupport {

// What one sink's monitor carried since the recorder started, 48 kHz mono.
class SoundRecorder {
 public:
  virtual ~SoundRecorder() = default;
  virtual std::vector<float> samples() const = 0;
  // How many samples it holds (without copying them: polled while the monitor fills it).
  virtual std::size_t sampleCount() const = 0;
  // The monotonic time (g_get_monotonic_time, microseconds) at which the first recorded sample played; 0 before.
  virtual std::int64_t firstSampleUs() const = 0;
  // When the first sample louder than `threshold` played, in monotonic microseconds; absent before it has.
  std::optional<std::int64_t> firstSoundUs(float threshold = 0.02f, std::size_t after = 0) const {
    const auto all = samples();
    for (std::size_t i = after; i < all.size(); ++i) {
      if (all[i] > threshold || all[i] < -threshold) return firstSampleUs() + static_cast<std::int64_t>(i) * 1000000 / 48000;
    }
    return std::nullopt;
  }
  double seconds() const { return static_cast<double>(sampleCount()) / 48000.0; }
};

class PrivatePulseAudio {
 public:
  static constexpr int rate = 48000;

  // `extraScript`: more lines for the daemon's start script (another sink, a source).
  explicit PrivatePulseAudio(const std::string& extraScript = "");
  ~PrivatePulseAudio();
  PrivatePulseAudio(const PrivatePulseAudio&) = delete;
  PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

  // Whether the daemon answers (false where pulseaudio is not installed).
  bool ready() const { return ready_; }
  // The server's address for a "server" property or PULSE_SERVER: "unix:<folder>/native".
  std::string server() const { return "unix:" + dir_.path() + "/native"; }
  pid_t pid() const { return pid_; }
  // Records what the sink `sink` plays (its monitor) until the recorder goes.
  std::unique_ptr<SoundRecorder> record(const std::string& sink = "speaker") const;
  void pause() const;
  void resume() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The same on a private PipeWire: the daemon, its session manager (WirePlumber) and its PulseAudio service, with a
// session bus of their own, in a runtime folder of the test's own, with a clocked null sink "speaker" (48 kHz mono) as the default sink. PulseAudio
// clients reach it through server() as above; pipewiresink through a connection of its own:
//
//   testsupport::PrivatePipeWire pipewire;                            // ready() is false without PipeWire
//   "pipewiresink target-object=speaker fd=" + std::to_string(pipewire.connect())
class PrivatePipeWire {
 public:
  PrivatePipeWire();
  ~PrivatePipeWire();
  PrivatePipeWire(const PrivatePipeWire&) = delete;
  PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

  // Whether the daemon, the session manager and the PulseAudio service all answer.
  bool ready() const { return ready_; }
  std::string server() const { return "unix:" + dir_.path() + "/pulse/native"; }
  std::unique_ptr<SoundRecorder> record(const std::string& sink = "speaker") const;

 private:
  TempDir dir_;
  std::vector<pid_t> pids_;
  bool ready_ = false;
};

}  // namespace testsupport

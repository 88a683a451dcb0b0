/*
 * Supplies the engine-independent side of voice audio: error values, the executor for session
 * starts and stops, sample conversion, cue synthesis and the factory for an engine. The conversion
 * and synthesis functions keep no state of their own; the oscillator phase belongs to the caller
 * and passes through by reference. Both make() overloads end in the media module, which builds the
 * engine, and a null result means there was no module to ask or it gave none.
 */
#include "App/Voice/AudioIO.h"


#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <type_traits>
#include <string_view>
#include <utility>

#include "AppCore/MediaModule.h"
#include "Platform/MainQueue.h"

namespace orvek {

// ---- Errors, executors and pure helpers ----

AudioIOError::AudioIOError(std::string domain, int code, const std::string& description,
                           std::map<std::string, std::string> userInfo)
    : std::runtime_error(description), domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

AudioIOError AudioIOError::engineFailure(const std::string& name, const std::string& reason,
                                         const std::optional<std::string>& userInfo) {
  const std::string n = name.empty() ? "NSException" : name;
  const std::string r = reason.empty() ? "(no reason)" : reason;
  std::map<std::string, std::string> info{{"ExceptionName", n}, {"ExceptionReason", r}};
  if (userInfo) info["ExceptionUserInfo"] = *userInfo;
  return AudioIOError(engineDomain, 1, n + ": " + r, std::move(info));
}

platform::SerialExecutor& voiceAudioSessionExecutor() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // destroyed at exit.
  static auto* executor = new platform::SerialExecutor("voice.audio.session");
  return *executor;
}

std::vector<float> pcm16ToFloat(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t frames = size / 2;
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The low byte comes first whatever the host's byte order. Bytes 00 80 form 0x8000, which is
    // -32768 as a signed sample and -1.0 after the division; the largest sample, 32767, stays just
    // below 1.
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                  static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
    out[i] = static_cast<float>(sample) / 32768.0f;
  }
  return out;
}

std::vector<float> synthesizeCue(const std::vector<double>& frequencies, double toneDuration, double amplitude,
                                 double rate, double& phase) {
  std::vector<double> tones;
  for (double f : frequencies) {
    if (f > 0) tones.push_back(f);
  }
  // The negated comparisons also turn away NaN. Every early return leaves `phase` untouched.
  if (tones.empty() || !(toneDuration > 0) || !(amplitude > 0) || !(rate > 0)) return {};
  amplitude = std::min(amplitude, 1.0);
  const double exact = toneDuration * rate;
  // Far beyond any cue; refused rather than allocating without bound.
  if (!std::isfinite(exact) || exact * static_cast<double>(tones.size()) > 60.0 * rate) return {};
  const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(exact));
  // A 0.06 s tone at 24000 Hz has 1440 frames, so the ramp is min(480, 240) = 240 frames.
  const std::size_t ramp = std::min(n / 3, static_cast<std::size_t>(rate * 0.01));
  constexpr double twoPi = 2 * std::numbers::pi;
  std::vector<float> out(n * tones.size());
  std::size_t k = 0;
  for (double f : tones) {
    const double step = twoPi * f / rate;
    for (std::size_t i = 0; i < n; ++i) {
      double envelope = 1;
      // Each tone starts and ends at zero, which avoids a click where tones meet. A tone under
      // three frames has no ramp, and skipping this avoids dividing by zero.
      if (ramp >= 1) {
        envelope = std::min({static_cast<double>(i) / static_cast<double>(ramp),
                             static_cast<double>(n - 1 - i) / static_cast<double>(ramp), 1.0});
      }
      out[k * n + i] = static_cast<float>(envelope * std::sin(phase) * amplitude);
      phase += step;
      if (phase > twoPi) phase -= twoPi;
    }
    ++k;
  }
  return out;
}

std::function<bool()> AudioIOElements::defaultCaptureDeviceCheck() {
  return [] {
    // Looked up on each check, not when the function is created; without a media module the answer
    // is false.
    const MediaModule* media = mediaModule();
    return media && media->captureDeviceAvailable();
  };
}

std::shared_ptr<AudioIO> AudioIO::make(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor) {
  return make(log, sessionExecutor, Elements{});
}

std::shared_ptr<AudioIO> AudioIO::make(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor,
                                       Elements elements) {
  std::string error;
  const MediaModule* media = mediaModule(&error);
  if (!media) {
    // VoiceDebugLog::log asserts the main thread, so the line is posted there. Only the log's
    // address is captured, so the log must outlive the posted task.
    platform::postToMain([target = &log, error] {
      target->log("audio", "no audio engine: " + error, VoiceDebugLog::Level::error);
    });
    return nullptr;
  }
  return media->makeAudioIO(log, sessionExecutor, std::move(elements));
}

}  // namespace orvek

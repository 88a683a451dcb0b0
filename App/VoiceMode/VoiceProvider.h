#pragma once

// What the voice screen drives: a provider holding one live session with a realtime speech model, the status it
// reports, and the kinds of provider (one: the realtime session of OpenAIRealtimeProvider).
//
//   provider->statusChanged = [&](const VoiceStatus& s) { ... };   // every callback on the main thread
//   co_await provider->start(context, audio);                       // returns once the configuration is queued
//   provider->stop();                                               // final

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "App/SignIn/AccountMenuContent.h"
#include "App/VoiceTools/VoiceContext.h"

namespace orvek {

class AudioIO;

// "openai": the provider's word, also the provider tag of its debug-log lines and recorded sessions.
std::string_view voiceProviderKindWord(VoiceProviderKind kind);

struct VoiceStatus {
  enum class Kind { idle, connecting, live, error };
  Kind kind = Kind::idle;
  std::string message;  // the error's text, shown as it stands; empty for the other kinds

  static VoiceStatus idle() { return {}; }
  static VoiceStatus connecting() { return {Kind::connecting, {}}; }
  static VoiceStatus live() { return {Kind::live, {}}; }
  static VoiceStatus error(std::string message) { return {Kind::error, std::move(message)}; }
  bool isError() const { return kind == Kind::error; }

  friend bool operator==(const VoiceStatus&, const VoiceStatus&) = default;
};

class VoiceProvider {
 public:
  virtual ~VoiceProvider() = default;

  std::function<void(const VoiceStatus&)> statusChanged;
  // The whole assistant transcript so far.
  std::function<void(const std::string&)> transcriptChanged;
  // A short hint under the status; none hides it.
  std::function<void(const std::optional<std::string>&)> hintChanged;

  // Main thread; `audio` is the already running engine (held weakly).
  virtual QCoro::Task<void> start(VoiceContext context, std::shared_ptr<AudioIO> audio) = 0;
  virtual void stop() = 0;
  // The engine the session streams from, while it exists.
  virtual std::shared_ptr<AudioIO> audio() const = 0;
};

}  // namespace orvek

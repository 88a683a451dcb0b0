#pragma once

// The audio decisions of a live call, apart from any audio device so they can be tested alone: which route the
// user's choice leads to (LiveAudioRouting), the ordered setup steps with their essential and tolerable failures,
// and the short texts of audio errors (LiveAudioSetup). On the desktop calls play through the default devices; the
// routes are kept as the logic the transports speak.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvek {

// One port of the current audio route.
struct LiveAudioPort {
  struct External {
    std::string type;
    std::string name;
    std::string uid;
    friend bool operator==(const External&, const External&) = default;
  };
  struct Receiver {
    friend bool operator==(const Receiver&, const Receiver&) = default;
  };
  struct Speaker {
    friend bool operator==(const Speaker&, const Speaker&) = default;
  };
  struct BuiltInMic {
    friend bool operator==(const BuiltInMic&, const BuiltInMic&) = default;
  };
  std::variant<External, Receiver, Speaker, BuiltInMic> value;
  friend bool operator==(const LiveAudioPort&, const LiveAudioPort&) = default;
};

// What the user picked for the call's audio.
struct LiveRouteChoice {
  struct Device {
    std::string uid;
    friend bool operator==(const Device&, const Device&) = default;
  };
  struct Automatic {
    friend bool operator==(const Automatic&, const Automatic&) = default;
  };
  struct Receiver {
    friend bool operator==(const Receiver&, const Receiver&) = default;
  };
  struct Speaker {
    friend bool operator==(const Speaker&, const Speaker&) = default;
  };
  std::variant<Device, Automatic, Receiver, Speaker> value;

  // "automatic", "receiver", "speaker" or "device:" + uid.
  std::string id() const;
  friend bool operator==(const LiveRouteChoice&, const LiveRouteChoice&) = default;
};

struct LiveRouteDecision {
  bool overrideSpeaker = false;
  std::optional<std::string> preferredInputUID;
  friend bool operator==(const LiveRouteDecision&, const LiveRouteDecision&) = default;
};

struct LiveAudioRouting {
  LiveAudioRouting() = delete;
  enum class ChangeReason { newDevice, deviceGone, other };
  static constexpr std::string_view builtInMicUID = "built-in-mic";

  static LiveRouteDecision decide(const LiveRouteChoice& choice, const std::vector<LiveAudioPort>& outputs,
                                  const std::vector<LiveAudioPort>& inputs);
  static LiveRouteChoice updatedChoice(ChangeReason reason, const LiveRouteChoice& current,
                                       const std::vector<LiveAudioPort>& available);
};

// An audio error with the domain and code the audio system reports (GStreamer's error quarks on this desktop).
class LiveAudioDomainError : public std::runtime_error {
 public:
  LiveAudioDomainError(std::string domain, std::int64_t code, const std::string& message)
      : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
  const std::string& domain() const noexcept { return domain_; }
  std::int64_t code() const noexcept { return code_; }

  // The domains whose failures read as "Couldn't set up call audio. Try again.".
  static bool isAudioDomain(std::string_view domain);

 private:
  std::string domain_;
  std::int64_t code_;
};

struct LiveAudioSetup {
  LiveAudioSetup() = delete;
  static constexpr std::string_view userMessage = "Couldn't set up call audio. Try again.";

  struct Step {
    std::string name;
    bool essential = false;
    std::function<void()> run;  // throws on failure
  };
  struct Failure {
    std::string step;
    std::string detail;
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  // Runs the steps in order; a failing step is logged, a tolerable one skipped, and the first essential failure
  // ends the run.
  static std::optional<Failure> run(const std::vector<Step>& steps, const std::function<void(const std::string&)>& log);
  // "OSStatus " + code for the OS-status domain, else domain + " " + code.
  static std::string describe(std::string_view domain, std::int64_t code);
  // The short form of any error: a domain error as above, anything else its user-facing text.
  static std::string describe(const std::exception_ptr& error);
};

}  // namespace orvek

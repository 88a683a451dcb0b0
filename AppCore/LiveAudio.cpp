/*
 * Decides the audio route of a call and runs its setup steps, holding no state between calls.
 * updatedChoice turns a port change into the choice to keep; decide maps a choice and the present
 * ports to a speaker override and a preferred input. The setup runner takes its failure texts from
 * the describe functions.
 */
#include "AppCore/LiveAudio.h"

#include <algorithm>

#include "Platform/ErrorText.h"

namespace orvek {

namespace {

bool hasExternalWithUID(const std::vector<LiveAudioPort>& ports, const std::string& uid) {
  return std::any_of(ports.begin(), ports.end(), [&](const LiveAudioPort& port) {
    const auto* external = std::get_if<LiveAudioPort::External>(&port.value);
    return external && external->uid == uid;
  });
}

bool hasExternal(const std::vector<LiveAudioPort>& ports) {
  return std::any_of(ports.begin(), ports.end(), [](const LiveAudioPort& port) {
    return std::holds_alternative<LiveAudioPort::External>(port.value);
  });
}

}  // namespace

// The prefix keeps a device whose uid is "speaker" apart from the speaker choice.
std::string LiveRouteChoice::id() const {
  if (const auto* device = std::get_if<Device>(&value)) return "device:" + device->uid;
  if (std::holds_alternative<Automatic>(value)) return "automatic";
  if (std::holds_alternative<Receiver>(value)) return "receiver";
  return "speaker";
}

LiveRouteDecision LiveAudioRouting::decide(const LiveRouteChoice& choice, const std::vector<LiveAudioPort>& outputs,
                                           const std::vector<LiveAudioPort>& inputs) {
  if (std::holds_alternative<LiveRouteChoice::Speaker>(choice.value)) return {true, std::nullopt};
  if (std::holds_alternative<LiveRouteChoice::Receiver>(choice.value)) {
    return {false, std::string(builtInMicUID)};
  }
  if (const auto* device = std::get_if<LiveRouteChoice::Device>(&choice.value)) {
    if (hasExternalWithUID(inputs, device->uid)) return {false, device->uid};
  }
  // Also reached by a chosen device that is not among the inputs. With only built-in ports the
  // speaker override is on; a single external port on either side turns it off.
  return {!(hasExternal(outputs) || hasExternal(inputs)), std::nullopt};
}

// A new device resets even an explicit speaker or receiver choice, while a lost one resets only a
// choice that named it.
LiveRouteChoice LiveAudioRouting::updatedChoice(ChangeReason reason, const LiveRouteChoice& current,
                                                const std::vector<LiveAudioPort>& available) {
  switch (reason) {
    case ChangeReason::newDevice:
      return LiveRouteChoice{LiveRouteChoice::Automatic{}};
    case ChangeReason::deviceGone:
      if (const auto* device = std::get_if<LiveRouteChoice::Device>(&current.value)) {
        if (!hasExternalWithUID(available, device->uid)) return LiveRouteChoice{LiveRouteChoice::Automatic{}};
      }
      return current;
    case ChangeReason::other:
      return current;
  }
  return current;
}

bool LiveAudioDomainError::isAudioDomain(std::string_view domain) {
  return domain == "gst-resource-error-quark" || domain == "gst-core-error-quark";
}

// nullopt means that no essential step failed, though tolerable failures may have been logged.
// Steps already run are not undone, and a step without a function counts as passed.
std::optional<LiveAudioSetup::Failure> LiveAudioSetup::run(const std::vector<Step>& steps,
                                                           const std::function<void(const std::string&)>& log) {
  for (const auto& step : steps) {
    try {
      if (step.run) step.run();
    } catch (...) {
      const std::string detail = describe(std::current_exception());
      if (log) {
        log("audio setup step " + step.name + " failed" + (step.essential ? "" : " (continuing)") + ": " + detail);
      }
      if (step.essential) return Failure{step.name, detail};
    }
  }
  return std::nullopt;
}

std::string LiveAudioSetup::describe(std::string_view domain, std::int64_t code) {
  if (domain == "NSOSStatusErrorDomain") return "OSStatus " + std::to_string(code);
  return std::string(domain) + " " + std::to_string(code);
}

// Rethrowing is how the stored exception's type is found, so error must not be null. A domain
// error is reduced to its domain and code, and its message is left out.
std::string LiveAudioSetup::describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const LiveAudioDomainError& domainError) {
    return describe(domainError.domain(), domainError.code());
  } catch (...) {
    return platform::errorText(error);
  }
}

}  // namespace orvek

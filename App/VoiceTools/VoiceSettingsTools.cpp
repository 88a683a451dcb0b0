// change_voice, change_speed, get_preferences, set_preferences, end_call and pull_recent_events: the tools that act
// on the voice assistant itself. The settings live in the user defaults (VoiceSettings); the running session hears
// of a change through its callbacks.

#include <charconv>
#include <cmath>

#include "App/Voice/VoiceSettings.h"
#include "App/VoiceTools/VoiceEventBus.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek::VoiceToolHandlers {

namespace {

// Counted from the moment change_voice posts the restart; the tool's answer is returned without
// waiting for it.
constexpr double kRestartDelaySeconds = 1.5;

std::string speedRange() {
  return speedText(VoiceSettings::minSpeed) + " and " + speedText(VoiceSettings::maxSpeed);
}

// A JSON number, or a text that is a decimal number as a whole (no spaces around it). Booleans are not numbers.
std::optional<double> speedArg(const Arguments& args) {
  const auto* value = args.if_contains("speed");
  if (!value) return std::nullopt;
  if (value->is_int64()) return static_cast<double>(value->as_int64());
  if (value->is_uint64()) return static_cast<double>(value->as_uint64());
  if (value->is_double()) return value->as_double();
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->as_string();
  // std::from_chars does not accept a leading plus, so it is removed by hand. The check for a
  // minus keeps "+-1" from being read as -1.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The number must use up the whole text, so "1.2x" and "1,2" are refused. "inf" and "nan" do
  // parse, and changeSpeed turns them away.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

// std::to_chars gives the shortest text that reads back as the same double, without regard to
// locale: 1.25 stays "1.25".
std::string speedText(double speed) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, speed);
  std::string text = error == std::errc() ? std::string(buffer, end) : std::to_string(speed);
  // Whole numbers get a decimal part, so 1 is shown as "1.0". The letters in the search set leave
  // exponents, "inf" and "nan" untouched.
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

std::string changeVoice(const Arguments& args, platform::UserDefaults& defaults,
                        const std::function<void()>& onRestartRequest, const VoiceToolLog& log) {
  std::string requested;
  if (const auto* v = args.if_contains("voice"); v && v->is_string()) requested = std::string(v->as_string());
  if (!VoiceSettings::isValidVoice(requested)) {
    std::string valid;
    for (const auto& id : VoiceSettings::allowedVoiceIDs()) valid += (valid.empty() ? "" : ", ") + id;
    return jsonText(errorJSON("unknown voice; valid: " + valid));
  }
  VoiceSettings settings(defaults);
  const std::string current = settings.voice();
  // Asking for the voice already in use returns before anything is stored, logged or restarted, so
  // the call is not interrupted for nothing.
  if (requested == current) {
    return jsonText(boost::json::object{{"ok", true}, {"no_change", true}, {"voice", requested}});
  }
  settings.setVoice(requested);
  log("tools", VoiceLogLevel::info, "change_voice " + current + " -> " + requested + "; restarting");
  if (!onRestartRequest) return jsonText(errorJSON("no restart handler wired up"));
  // The restart is queued rather than called, so this function can return its answer first.
  platform::postToMainAfter(platform::seconds(kRestartDelaySeconds), onRestartRequest);
  return jsonText(boost::json::object{{"ok", true}, {"restarting", true}, {"from", current}, {"to", requested}});
}

std::string changeSpeed(const Arguments& args, platform::UserDefaults& defaults,
                        const std::function<void(double)>& speedChanged, const VoiceToolLog& log) {
  const auto speed = speedArg(args);
  if (!speed) return jsonText(errorJSON("speed must be a number between " + speedRange()));
  // The finite check is needed because NaN compares false with both limits and would otherwise
  // pass. A value outside the range is refused, not pulled in; the limits themselves are allowed.
  if (!std::isfinite(*speed) || *speed < VoiceSettings::minSpeed || *speed > VoiceSettings::maxSpeed) {
    return jsonText(errorJSON("speed out of range; must be between " + speedRange()));
  }
  VoiceSettings settings(defaults);
  const double previous = settings.speed();
  defaults.set(VoiceSettings::speedKey, std::clamp(*speed, VoiceSettings::minSpeed, VoiceSettings::maxSpeed));
  // Reading the setting back means the log, the callback and the answer all report the value now
  // in effect, not the one asked for.
  const double current = settings.speed();
  log("tools", VoiceLogLevel::info, "change_speed " + speedText(previous) + " -> " + speedText(current));
  // Runs directly, before the answer is built, unlike the queued callbacks of changeVoice and
  // endCall. The callback is optional.
  if (speedChanged) speedChanged(current);
  return jsonText(boost::json::object{{"ok", true},
                                      {"previous", previous},
                                      {"current", current},
                                      {"note", "Takes effect on the next assistant turn."}});
}

std::string getPreferences(platform::UserDefaults& defaults) {
  const std::string text = VoiceSettings(defaults).userPreferences();
  return jsonText(boost::json::object{{"preferences", text}, {"empty", text.empty()}});
}

std::string setPreferences(const Arguments& args, platform::UserDefaults& defaults) {
  std::string text;
  if (const auto* v = args.if_contains("preferences"); v && v->is_string()) {
    text = std::string(platform::trimmed(std::string_view(v->as_string())));
  }
  // Counted after trimming and in graphemes, so outer spaces are free and an emoji made of several
  // code points counts as one. A text of exactly the limit is accepted.
  const std::size_t characters = platform::graphemeCount(text);
  if (characters > VoiceSettings::preferencesLimit) {
    return jsonText(errorJSON("preferences too long (" + std::to_string(characters) + " chars; max " +
                              std::to_string(VoiceSettings::preferencesLimit) + "). Ask the user to shorten."));
  }
  VoiceSettings settings(defaults);
  // Must be read before the new text is stored, or "previous" would repeat "current".
  const std::string previous = settings.userPreferences();
  settings.setUserPreferences(text);
  const std::string current = settings.userPreferences();
  return jsonText(boost::json::object{
      {"ok", true},
      {"previous", previous},
      {"current", current},
      {"note", "Preferences will take effect at the start of the next call (this call already loaded its system "
               "prompt)."}});
}

std::string endCall(const std::function<void()>& onEndCall) {
  if (!onEndCall) return jsonText(errorJSON("no end-call handler wired up"));
  // Queued on the main queue so that the answer is not held up by the handler that ends the call.
  platform::postToMain(onEndCall);
  return jsonText(boost::json::object{{"ok", true}, {"ending", true}});
}

// A null bus is allowed and gives an empty list with a count of 0.
std::string pullRecentEvents(VoiceEventBus* events) {
  boost::json::array list;
  if (events) {
    for (const auto& event : events->drain()) list.emplace_back(event.jsonObject());
  }
  // The count is taken before the list is moved into the answer; inside the initializer it would
  // be read from an array already moved from.
  const auto count = static_cast<std::int64_t>(list.size());
  return jsonText(boost::json::object{{"events", std::move(list)}, {"count", count}});
}

}  // namespace orvek::VoiceToolHandlers

#include "App/Voice/VoiceSettings.h"

#include <algorithm>
#include <cmath>

#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek {

VoiceSettings::VoiceSettings(platform::UserDefaults& defaults) : defaults_(defaults) {}

const std::array<VoiceCatalogueEntry, 10>& VoiceSettings::voices() {
  static const std::array<VoiceCatalogueEntry, 10> table{{
      {"cedar", "Grounded, calm, professional. Fuller and composed; restrained expressiveness. Good default for "
                "serious work."},
      {"marin", "Warm-neutral, conversational, polished. Modern friendly assistant feel."},
      {"alloy", "Neutral, balanced, low-drama. Don\u2019t-make-the-voice-the-product option."},
      {"ash", "Crisp, direct, matter-of-fact. Masculine-leaning. Good for technical / ops tools."},
      {"ballad", "Smooth, softer, lyrical. More expressive and narrative-friendly; slightly slower cadence."},
      {"coral", "Bright, warm, approachable. Feminine-leaning. Friendly and quick without being sparkly."},
      {"echo", "Deeper, resonant, authoritative. Masculine-leaning. Steady \u201Ctrusted narrator\u201D feel."},
      {"sage", "Calm, thoughtful, measured. Restrained and reflective; good for tutoring / advisory."},
      {"shimmer", "Light, bright, energetic, animated. Feminine-leaning. Fast and upbeat; can be a lot."},
      {"verse", "Lively, flexible, performative. Expressive conversational character."},
  }};
  return table;
}

const std::vector<std::string>& VoiceSettings::allowedVoiceIDs() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& entry : voices()) out.emplace_back(entry.id);
    return out;
  }();
  return ids;
}

bool VoiceSettings::isValidVoice(std::string_view id) {
  const auto& ids = allowedVoiceIDs();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const std::string& VoiceSettings::changeVoiceDescription() {
  static const std::string text = [] {
    std::string out = "Switch the TTS voice the agent speaks with. Valid ids and their feel:\n\n";
    bool first = true;
    for (const auto& entry : voices()) {
      if (!first) out += '\n';
      first = false;
      out += "\u2022 ";
      out += entry.id;
      out += ": ";
      out += entry.description;
    }
    out += "\n\nThis is a lot of data; don't read the whole thing verbatim to the user. Instead, use this to answer "
           "questions and provide guidance. \n";
    out += "Calling this action will disconnect and reconnect, losing conversational history. Before calling this, "
           "confirm with the user: \"Disconnect and reconnect with <new voice>?\" \n";
    out += "On success, you don't need to say anything more; the new session greets the user.";
    return out;
  }();
  return text;
}

std::string VoiceSettings::voice() const {
  const auto stored = defaults_.object(voiceKey);
  if (stored) {
    if (const auto* text = stored->get<std::string>(); text && isValidVoice(*text)) return *text;
  }
  return std::string(defaultVoice);
}

double VoiceSettings::speed() const {
  double value = 1.0;
  if (const auto stored = defaults_.object(speedKey)) {
    if (const auto* d = stored->get<double>()) {
      value = *d;
    } else if (const auto* i = stored->get<std::int64_t>()) {
      value = static_cast<double>(*i);
    }
  }
  if (std::isnan(value)) return 1.0;
  return std::clamp(value, minSpeed, maxSpeed);
}

std::string VoiceSettings::userPreferences() const {
  auto stored = defaults_.object(preferencesKey);
  if (!stored) stored = defaults_.object(olderPreferencesKey);
  if (!stored) return {};
  const auto* text = stored->get<std::string>();
  return text ? std::string(platform::trimmed(*text)) : std::string();
}

void VoiceSettings::setVoice(std::string_view id) {
  defaults_.set(voiceKey, std::string(isValidVoice(id) ? id : defaultVoice));
}

void VoiceSettings::setUserPreferences(std::string_view text) {
  const auto trimmed = platform::trimmed(text);
  if (trimmed.empty()) {
    defaults_.removeObject(preferencesKey);
  } else {
    std::size_t offset = 0;
    for (std::size_t n = 0; n < preferencesLimit && offset < trimmed.size(); ++n) {
      offset = platform::nextGraphemeBoundary(trimmed, offset);
    }
    defaults_.set(preferencesKey, std::string(trimmed.substr(0, offset)));
  }
  defaults_.removeObject(olderPreferencesKey);
}

StartVoiceModeIntent::StartVoiceModeIntent(platform::NotificationCenter& center) : center_(center) {}

void StartVoiceModeIntent::perform() {
  platform::assertMainThread();
  auto* center = &center_;
  const auto post = [center] { center->post(std::string(notificationName), nullptr, {}); };
  platform::postToMain(post);
  platform::postToMainAfter(platform::seconds(0.5), post);
  platform::postToMainAfter(platform::seconds(1.5), post);
}

}  // namespace orvek

#pragma once

// Voice mode's settings in the app's user defaults, the catalogue of the assistant's ten voices, and the start
// intent that asks the home feed to open voice mode.
//
//   VoiceSettings settings(services.defaults());
//   settings.voice();                        // "cedar" unless a catalogue voice is stored
//   settings.speed();                        // 0.25 … 1.5, 1.0 by default
//   settings.setUserPreferences("Call me Sam.");
//
//   StartVoiceModeIntent(center).perform();  // posts "startVoiceModeRequested" now, after 0.5 s and after 1.5 s

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace orvek {

struct VoiceCatalogueEntry {
  std::string_view id;
  std::string_view description;
};

class VoiceSettings {
 public:
  static constexpr std::string_view voiceKey = "voice.openai.voice";
  static constexpr std::string_view speedKey = "voice.openai.speed";
  static constexpr std::string_view preferencesKey = "voice.user.preferences";
  // The older name of the preferences, read only while the new key is absent.
  static constexpr std::string_view olderPreferencesKey = "voice.user.memory";
  static constexpr std::string_view defaultVoice = "cedar";
  static constexpr double minSpeed = 0.25;
  static constexpr double maxSpeed = 1.5;
  static constexpr std::size_t preferencesLimit = 1024;  // characters as the user sees them

  explicit VoiceSettings(platform::UserDefaults& defaults);

  // The ten voices in catalogue order.
  static const std::array<VoiceCatalogueEntry, 10>& voices();
  static const std::vector<std::string>& allowedVoiceIDs();
  // Exact, case-sensitive match with a catalogue id.
  static bool isValidVoice(std::string_view id);
  // The description of the assistant's "change_voice" tool.
  static const std::string& changeVoiceDescription();

  std::string voice() const;
  double speed() const;
  std::string userPreferences() const;
  // An id outside the catalogue stores "cedar".
  void setVoice(std::string_view id);
  // Stores the trimmed text cut to 1024 characters, or removes the key when nothing is left; always removes the
  // older key.
  void setUserPreferences(std::string_view text);

 private:
  platform::UserDefaults& defaults_;
};

// The "Start Voice Mode" action of the desktop's shortcuts. perform() runs on the main thread and returns at once.
class StartVoiceModeIntent {
 public:
  static constexpr std::string_view title = "Start Voice Mode";
  static constexpr std::string_view notificationName = "startVoiceModeRequested";

  explicit StartVoiceModeIntent(platform::NotificationCenter& center);

  // Posts the request now and again 0.5 s and 1.5 s later; the home feed starts voice mode at most once for them.
  void perform();

 private:
  platform::NotificationCenter& center_;
};

}  // namespace orvek

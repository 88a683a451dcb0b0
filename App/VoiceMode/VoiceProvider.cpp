/*
 * Maps a provider kind to its word, falling back to "openai".
 */
#include "App/VoiceMode/VoiceProvider.h"

namespace orvek {

std::string_view voiceProviderKindWord(VoiceProviderKind kind) {
  switch (kind) {
    case VoiceProviderKind::openai: return "openai";
  }
  return "openai";
}

}  // namespace orvek

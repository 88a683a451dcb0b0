#pragma once

// Voice mode as the UI tests run it: on audio elements that need no sound devices.
//
//   voiceui::useSilentAudio(*orvek::uitest::appServices().voice.voiceMode);

#include <memory>
#include <string>
#include <utility>

#include "App/Voice/AudioIO.h"
#include "App/VoiceMode/VoiceModeModel.h"

namespace voiceui {

// Voice mode's sessions take a live source of silence and `sink` (by default one that plays nothing), no capture
// device asked for and no voice processing.
inline void useSilentAudio(orvek::VoiceModeServices& voice, std::string sink = "fakesink sync=false") {
  voice.makeAudio = [voice = &voice, sink = std::move(sink)] {
    orvek::AudioIO::Elements e;
    e.source = "audiotestsrc is-live=true wave=silence";
    e.sink = sink;
    e.captureDeviceAvailable = nullptr;
    e.voiceProcessing = false;
    return orvek::AudioIO::make(voice->log, orvek::voiceAudioSessionExecutor(), std::move(e));
  };
}

}  // namespace voiceui

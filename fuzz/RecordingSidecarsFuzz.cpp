// Recording sidecars read back from disk: any bytes decode as a cursor track or a recording's information file, or
// throw a JSON error; whatever decodes encodes again (the track also corrects its clock and summarises) without failing.

#include "AppCore/ComposerRecordingStore.h"
#include "AppCore/CursorTrack.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  try {
    auto track = orvek::CursorTrack::decode(text);
    (void)track.chatSummary("p");
    track.applyClockCorrection(1.5, 1);
    try {
      (void)track.encodeJSON();
    } catch (const platform::JsonError&) {
    }
  } catch (const platform::JsonError&) {
  }
  try {
    auto info = orvek::ComposerRecordingStore::decodeInfo(text);
    (void)orvek::ComposerRecordingStore::encodeInfo(info);
  } catch (const platform::JsonError&) {
  }
  return 0;
}

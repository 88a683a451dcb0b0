#pragma once

// Everything the app does with GStreamer and PipeWire (the voice mode's audio engine, the live call's WebRTC stack,
// the composer's recordings of the microphone and the screen and their files, camera stills, movie thumbnails) lives
// in a module of its own, loaded when one of them is first used: a start that records, calls and plays nothing maps
// none of their libraries. This header names no GStreamer or PipeWire type; callers reach the module only through the
// functions it fills in, and each feature's own factory (AudioIO::make, GStreamerCameraSource::make, …) does that for
// its callers.
//
// The module is found from the program's own location alone (lib/orvek/ beside the program's folder: the build
// tree's bin/ and the installed bin/ both have it there), never from the environment or anything outside input
// names. A program that links the module's code itself (the test programs) uses that code instead.
//
//   std::string error;
//   if (const MediaModule* media = mediaModule(&error)) source = media->makeCameraSource();
//   else ...  // the feature says why it cannot run: `error`

#include <QtCore/QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QImage;

namespace platform {
class SerialExecutor;
}

namespace orvek {

class AudioIO;
struct AudioIOElements;
class CameraSource;
struct CaptureSourceElement;
class MicrophoneSource;
class ScreenCastPortal;
struct ScreenCaptureSource;
class ScreenContentPicker;
class VoiceDebugLog;
class WebRTCStack;

struct MediaModule {
  // Bumped whenever the functions below change, so a module of another build is refused instead of called.
  static constexpr int kVersion = 1;
  int version = kVersion;

  // Voice: the audio engine of one session (AudioIO::make) and whether the desktop offers a capture device.
  std::shared_ptr<AudioIO> (*makeAudioIO)(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor,
                                          AudioIOElements&& elements) = nullptr;
  bool (*captureDeviceAvailable)() = nullptr;
  // Live calls: the WebRTC stack on the default microphone and speaker.
  std::shared_ptr<WebRTCStack> (*makeWebRTCStack)() = nullptr;
  // Recordings (RecordingCapture's constructors): of the microphone and, when `screen` is given, a screen source; of
  // what the desktop's chooser picks through `portal`; of what an X11 chooser picks on `display`.
  std::unique_ptr<MicrophoneSource> (*makeCapture)(const CaptureSourceElement& microphone,
                                                   const ScreenCaptureSource* screen) = nullptr;
  std::unique_ptr<MicrophoneSource> (*makePortalCapture)(std::unique_ptr<ScreenCastPortal> portal) = nullptr;
  std::unique_ptr<MicrophoneSource> (*makePickerCapture)(std::unique_ptr<ScreenContentPicker> picker,
                                                         const std::string& display) = nullptr;
  // Camera stills: frames from the first video device.
  std::unique_ptr<CameraSource> (*makeCameraSource)() = nullptr;
  // The first frame of a movie file, at most `maxSize` pixels on its longer side (TellDrevan::movieThumbnail).
  std::optional<QImage> (*movieThumbnail)(const std::filesystem::path& file, int maxSize) = nullptr;
  // A recording's length and its copy into a finalised file (recordingMediaDuration, remuxRecordingMedia in
  // RecordingWriter.h); both throw std::runtime_error.
  double (*recordingMediaDuration)(const std::filesystem::path& file) = nullptr;
  void (*remuxRecordingMedia)(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::chrono::milliseconds limit) = nullptr;
};

// The module, loaded on the first call (any thread); null when it cannot be loaded, with the reason in `error`.
// Later calls give the same answer without trying again.
const MediaModule* mediaModule(std::string* error = nullptr);
// The module when it is loaded already, else null; never loads it.
const MediaModule* loadedMediaModule();
// Where the program looks for the module.
QString mediaModulePath();
// Loads the module file at `path` (what mediaModule does with mediaModulePath()); null, with the reason in `error`,
// when it is no module of this program. Not cached; the path is the caller's, never outside input.
const MediaModule* loadMediaModuleFrom(const QString& path, std::string* error);

}  // namespace orvek

// The module's one entry point, which fills in the functions above.
extern "C" const orvek::MediaModule* orvek_media_module();

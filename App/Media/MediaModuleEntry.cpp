// The media module's entry point: the functions the app reaches GStreamer and PipeWire through (MediaModule.h).

#include "App/Camera/CameraStill.h"
#include "App/LiveCall/GstWebRTCStack.h"
#include "App/Media/MediaParts.h"
#include "AppCore/MediaModule.h"
#include "App/Recording/RecordingCapture.h"
#include "App/Voice/AudioIO.h"

namespace orvek {

namespace {

// Takes the elements by rvalue reference and moves them on, so the caller gives them up with this
// call.
std::shared_ptr<AudioIO> makeAudioIO(VoiceDebugLog& log, platform::SerialExecutor& sessionExecutor,
                                     AudioIOElements&& elements) {
  return AudioIO::makeGStreamer(log, sessionExecutor, std::move(elements));
}

std::shared_ptr<WebRTCStack> makeWebRTCStack() { return std::make_shared<GstWebRTCStack>(GstWebRTCStack::Options{}); }

// A null screen leaves the optional empty. Otherwise the source is copied, so the capture does not
// hold on to the caller's pointer after this returns.
std::unique_ptr<MicrophoneSource> makeCapture(const CaptureSourceElement& microphone,
                                              const ScreenCaptureSource* screen) {
  std::optional<ScreenCaptureSource> source;
  if (screen) source = *screen;
  return std::make_unique<RecordingCapture>(microphone, std::move(source));
}

// The capture takes ownership of the portal, so the caller keeps no handle to it.
std::unique_ptr<MicrophoneSource> makePortalCapture(std::unique_ptr<ScreenCastPortal> portal) {
  return std::make_unique<RecordingCapture>(std::move(portal));
}

std::unique_ptr<MicrophoneSource> makePickerCapture(std::unique_ptr<ScreenContentPicker> picker,
                                                    const std::string& display) {
  return std::make_unique<RecordingCapture>(std::move(picker), display);
}

std::unique_ptr<CameraSource> makeCameraSource() { return std::make_unique<GStreamerCameraSource>(); }

}  // namespace

}  // namespace orvek

// C linkage gives the symbol an unmangled name that can be looked up as a string, and default
// visibility exports it even where the build hides symbols.
extern "C" __attribute__((visibility("default"))) const orvek::MediaModule* orvek_media_module() {
  // Filled once on the first call, and the language makes concurrent first calls wait for it.
  // Later calls return the same address, so callers may keep the pointer but must not free it.
  static const orvek::MediaModule module = [] {
    orvek::MediaModule m;
    m.makeAudioIO = orvek::makeAudioIO;
    m.captureDeviceAvailable = orvek::gstreamerCaptureDeviceAvailable;
    m.makeWebRTCStack = orvek::makeWebRTCStack;
    m.makeCapture = orvek::makeCapture;
    m.makePortalCapture = orvek::makePortalCapture;
    m.makePickerCapture = orvek::makePickerCapture;
    m.makeCameraSource = orvek::makeCameraSource;
    m.movieThumbnail = orvek::gstreamerMovieThumbnail;
    m.recordingMediaDuration = orvek::gstreamerMediaDuration;
    m.remuxRecordingMedia = orvek::gstreamerRemux;
    return m;
  }();
  return &module;
}

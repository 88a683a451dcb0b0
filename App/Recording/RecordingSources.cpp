/*
 * Decides where a recording's picture and sound come from and how large the picture is. The
 * session's environment chooses between the desktop's portal and the X11 screen; either way the
 * result is a factory, and each call of it makes a new source through one of the
 * recordingCaptureOf overloads. Those pass the work to the media module, or return a source that
 * fails on start when the module did not load, so the reason reaches the user of the source as an
 * ordinary start error.
 */
#include "App/Recording/RecordingCapture.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "AppCore/MediaModule.h"

namespace orvek {

namespace {

// Rounds down to a multiple: 1366 by 4 gives 1364, and 3 by 4 gives 0, which recordingVideoSize
// refuses.
int evenDown(double value, int multiple) {
  const int whole = static_cast<int>(std::floor(value));
  return whole - whole % multiple;
}

// Where the media module cannot be loaded: the recording says so when it is started.
class UnavailableCapture final : public MicrophoneSource {
 public:
  explicit UnavailableCapture(std::string error) : error_(std::move(error)) {}
  QCoro::Task<void> start(std::filesystem::path) override {
    // The co_return below makes this a coroutine, so the error reaches whoever awaits the task
    // instead of being thrown at the call.
    throw MicrophoneError("Recording is unavailable: " + error_);
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }

 private:
  std::string error_;
};

}  // namespace

std::unique_ptr<MicrophoneSource> recordingCaptureOf(const CaptureSourceElement& microphone,
                                                     const ScreenCaptureSource* screen) {
  std::string error;
  if (const MediaModule* media = mediaModule(&error)) return media->makeCapture(microphone, screen);
  return std::make_unique<UnavailableCapture>(std::move(error));
}

std::unique_ptr<MicrophoneSource> recordingCaptureOf(std::unique_ptr<ScreenCastPortal> portal) {
  std::string error;
  if (const MediaModule* media = mediaModule(&error)) return media->makePortalCapture(std::move(portal));
  return std::make_unique<UnavailableCapture>(std::move(error));
}

std::unique_ptr<MicrophoneSource> recordingCaptureOf(std::unique_ptr<ScreenContentPicker> picker,
                                                     const std::string& display) {
  std::string error;
  if (const MediaModule* media = mediaModule(&error)) return media->makePickerCapture(std::move(picker), display);
  return std::make_unique<UnavailableCapture>(std::move(error));
}

std::chrono::nanoseconds hostClockNow() {
  // The steady clock is CLOCK_MONOTONIC here, as is GStreamer's system clock.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

std::optional<RecordingVideoSize> recordingVideoSize(double width, double height) {
  // The negated comparisons refuse NaN as well as zero and negative sizes.
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  // Only ever shrinks: 2560×1440 gets 0.75 and becomes 1920×1080, while 1366×768 keeps 1.0 and
  // becomes 1364×768.
  const double scale = std::min(1.0, 1920.0 / std::max(width, height));
  const int w = evenDown(width * scale, 4);
  const int h = evenDown(height * scale, 2);
  // A long strip can shrink to nothing: 10000×4 scales to a height of 0.768, which rounds down to
  // 0.
  if (w < 4 || h < 2) return std::nullopt;
  return RecordingVideoSize{static_cast<double>(w), static_cast<double>(h)};
}

std::optional<std::pair<double, double>> x11ScreenSize(const std::string& display) {
  // xcb_connect returns an object even when it fails, so the error is asked for separately and the
  // disconnect below runs on both paths.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  std::optional<std::pair<double, double>> size;
  if (!xcb_connection_has_error(connection)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen) size = std::make_pair(double(screen->width_in_pixels), double(screen->height_in_pixels));
  }
  xcb_disconnect(connection);
  return size;
}

bool isWaylandSession() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (session && std::string(session) == "wayland") || (wayland && *wayland);
}

std::function<std::unique_ptr<MicrophoneSource>()> x11ScreenCapture(ScreenContentPickerFactory picker) {
  const char* display = std::getenv("DISPLAY");
  // The environment is read once, here. The server is asked for its size at each call of the
  // factory, which returns null when there is no answer.
  if (isWaylandSession() || !display || !*display) return {};
  return [display = std::string(display), picker]() -> std::unique_ptr<MicrophoneSource> {
    const auto size = x11ScreenSize(display);
    if (!size) return nullptr;
    if (picker) {
      // A picker that makes no chooser falls through to the whole screen.
      if (auto chooser = picker()) return recordingCaptureOf(std::move(chooser), display);
    }
    ScreenCaptureSource screen{"ximagesrc", "use-damage=false", size->first, size->second};
    screen.displayName = display;
    return recordingCaptureOf(CaptureSourceElement{}, &screen);
  };
}

std::function<std::unique_ptr<MicrophoneSource>()> sessionScreenCapture(QDBusConnection bus,
                                                                        ScreenContentPickerFactory x11Picker) {
  if (!isWaylandSession()) return x11ScreenCapture(std::move(x11Picker));
  return [bus]() -> std::unique_ptr<MicrophoneSource> {
    // The pointer comes as the stream's metadata where the desktop offers it, for the recording's pointer track.
    return recordingCaptureOf(desktopScreenCastPortal(bus, true));
  };
}

}  // namespace orvek

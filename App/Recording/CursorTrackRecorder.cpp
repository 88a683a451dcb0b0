#include "App/Recording/CursorTrackRecorder.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <system_error>

#include "App/Networking/RemoteLog.h"
#include "App/Recording/RecordingCapture.h"
#include "Platform/Cancellation.h"
#include "Platform/Paths.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

PointerSource::~PointerSource() = default;

namespace {

class X11PointerSource final : public PointerSource {
 public:
  explicit X11PointerSource(xcb_connection_t* connection) : connection_(connection) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~X11PointerSource() override { xcb_disconnect(connection_); }
  std::optional<PointerState> read() override {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    if (!reply) return std::nullopt;
    PointerState state;
    state.point = {static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
    // Core masks: Button1Mask is 1 << 8; buttons 1..3 become bits 1..3 (left, middle, right).
    const std::uint32_t mask = reply->mask;
    if (mask & XCB_BUTTON_MASK_1) state.buttons |= 1u << 1;
    if (mask & XCB_BUTTON_MASK_2) state.buttons |= 1u << 3;
    if (mask & XCB_BUTTON_MASK_3) state.buttons |= 1u << 2;
    free(reply);
    return state;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

// Track files are written here, off the main thread.
platform::SerialExecutor& cursorFilesExecutor() {
  static auto* executor = new platform::SerialExecutor("cursor-track");
  return *executor;
}

}  // namespace

std::unique_ptr<PointerSource> x11PointerSource(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<X11PointerSource>(connection);
}

std::function<std::unique_ptr<CursorTrackRecorder>(platform::Instant)> x11CursorTracker(platform::Scheduler& scheduler) {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("DISPLAY");
  if ((session && std::string(session) == "wayland") || !display || !*display) return {};
  return [&scheduler, display = std::string(display)](platform::Instant startedAt) -> std::unique_ptr<CursorTrackRecorder> {
    const auto screen = x11ScreenSize(display);
    const auto video = screen ? recordingVideoSize(screen->first, screen->second) : std::nullopt;
    std::optional<CaptureGeometry> geometry;
    if (screen && video) {
      geometry = CaptureGeometry({0, 0, screen->first, screen->second}, {0, 0, video->width, video->height},
                                 {video->width, video->height});
    }
    return std::make_unique<CursorTrackRecorder>(x11PointerSource(display), geometry, startedAt, scheduler);
  };
}

std::filesystem::path cursorTrackURL(const std::filesystem::path& mediaFile) {
  return mediaFile.parent_path() / (mediaFile.filename().string() + ".cursor.json");
}

CursorTrackRecorder::CursorTrackRecorder(std::unique_ptr<PointerSource> pointer, std::optional<CaptureGeometry> geometry,
                                         platform::Instant startedAt, platform::Scheduler& scheduler)
    : pointer_(std::move(pointer)), geometry_(geometry), scheduler_(scheduler), builder_(startedAt) {}

CursorTrackRecorder::~CursorTrackRecorder() { tasks_.end(); }

void CursorTrackRecorder::start() {
  if (running_ || cancelled_) return;
  running_ = true;
  sample();
  timer_ = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    while (running_) {
      co_await platform::sleep(platform::seconds(sampleInterval), token);
      if (running_) sample();
    }
  });
}

void CursorTrackRecorder::stop() {
  running_ = false;
  timer_.cancel();
}

void CursorTrackRecorder::cancel() {
  stop();
  cancelled_ = true;
}

void CursorTrackRecorder::sample() {
  if (!pointer_) return;
  const auto state = pointer_->read();
  if (!state) return;
  const platform::Instant now = scheduler_.nowWall();
  builder_.addPosition(geometry_, now, state->point);
  for (int button = 1; button < 32; ++button) {
    const std::uint32_t bit = 1u << button;
    const bool down = state->buttons & bit;
    const bool wasDown = held_ & bit;
    if (down && !wasDown) builder_.press(button - 1, 1, geometry_, now, state->point);
    if (!down && wasDown) builder_.release(button - 1, geometry_, now, state->point);
  }
  held_ = state->buttons;
}

QCoro::Task<std::optional<std::filesystem::path>> CursorTrackRecorder::finish(const ComposerRecording& recording,
                                                                            std::optional<double> mediaDuration,
                                                                            platform::Instant stoppedAt) {
  stop();
  if (cancelled_) co_return std::nullopt;
  auto track = builder_.makeTrack(recording.fileName(), geometry_ ? geometry_->videoSize : RecordingSize{});
  if (!track) co_return std::nullopt;
  if (mediaDuration) track->applyClockCorrection(*mediaDuration, builder_.clock().elapsed(stoppedAt));
  const auto file = cursorTrackURL(recording.file);
  auto write = [file, bytes = track->encodeJSON()]() -> std::error_code {
    return platform::Paths::writeFileAtomically(file, bytes, false);  // a reader never sees half a file
  };
  const std::error_code error = co_await platform::runOn(cursorFilesExecutor(), std::move(write));
  if (error) {
    (remoteLog ? *remoteLog : RemoteLog::shared())
        .post(RemoteLog::Level::warn, "[Recorder] couldn't save the recording's cursor track",
              RemoteLog::Attributes{{"error", error.message()}});
    co_return std::nullopt;
  }
  co_return file;
}

}  // namespace orvek

#include "App/Recording/CursorTrackRecorder.h"

#include <QtCore/QSocketNotifier>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cmath>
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
void PointerSource::setEventHandler(std::function<void(const PointerEvent&)>) {}

int ClickCounter::press(int button, std::uint32_t time, RecordingPoint point) {
  const bool near = std::abs(point.x - point_.x) <= distance && std::abs(point.y - point_.y) <= distance;
  // Unsigned difference: right across the server clock's wrap too.
  count_ = count_ > 0 && button == button_ && std::uint32_t(time - time_) <= interval && near ? count_ + 1 : 1;
  button_ = button;
  time_ = time;
  point_ = point;
  return count_;
}

namespace {

// The X server's pointer: its position and held buttons by query, and every app's presses, releases and wheel turns
// as XInput2 raw events (sent for all input, whoever has the pointer), read on the main thread as they arrive.
class X11PointerSource final : public PointerSource {
 public:
  explicit X11PointerSource(xcb_connection_t* connection) : connection_(connection) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection_, &xcb_input_id);
    if (input && input->present) {
      xcb_input_xi_query_version_reply_t* version =
          xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr);
      if (version && version->major_version >= 2) inputOpcode_ = input->major_opcode;
      free(version);
    }
  }
  ~X11PointerSource() override {
    notifier_.reset();
    xcb_disconnect(connection_);
  }

  std::optional<PointerState> read() override {
    auto state = query();
    deliverQueued();  // events that arrived while waiting for the answer
    return state;
  }

  bool reportsEvents() const override { return inputOpcode_ != 0; }

  void setEventHandler(std::function<void(const PointerEvent&)> handler) override {
    handler_ = std::move(handler);
    if (!inputOpcode_) return;
    const bool wanted = static_cast<bool>(handler_);
    if (wanted == static_cast<bool>(notifier_)) return;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                                                                    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE)
                                                    : 0u};
    xcb_input_xi_select_events(connection_, root_, 1, &mask.head);
    xcb_flush(connection_);
    if (wanted) {
      notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { deliver(); });
    } else {
      notifier_.reset();
    }
  }

 private:
  std::optional<PointerState> query() {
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

  void deliver() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) dispatch(event);
  }
  void deliverQueued() {
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) dispatch(event);
  }

  void dispatch(xcb_generic_event_t* event) {
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == inputOpcode_ && handler_ &&
        (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS || generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE)) {
      const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
      const bool press = generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
      const auto button = static_cast<std::uint32_t>(raw->detail);
      const std::uint32_t time = raw->time;
      free(event);
      // Raw events carry no position: the pointer's, now.
      const auto at = query();
      PointerEvent out;
      out.point = at ? at->point : RecordingPoint{};
      if (button >= 4 && button <= 7) {
        if (!press) return;  // a wheel notch is one press and its release
        out.kind = PointerEvent::Kind::scroll;
        // Line-based: ten points a notch, in the track's direction (up and left are negative).
        out.dx = button == 6 ? -10 : button == 7 ? 10 : 0;
        out.dy = button == 4 ? -10 : button == 5 ? 10 : 0;
      } else {
        out.kind = press ? PointerEvent::Kind::press : PointerEvent::Kind::release;
        out.button = trackButton(button);
        if (press) out.clickCount = clicks_.press(out.button, time, out.point);
      }
      auto handler = handler_;  // the call may replace it
      handler(out);
      return;
    }
    free(event);
  }

  // X buttons 1 left, 2 middle, 3 right, 8 and up the others; the track's 0 left, 1 right, 2 middle, 3 and up.
  static int trackButton(std::uint32_t x) {
    if (x == 1) return 0;
    if (x == 2) return 2;
    if (x == 3) return 1;
    return static_cast<int>(x) - 5;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  std::uint8_t inputOpcode_ = 0;
  std::function<void(const PointerEvent&)> handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
  ClickCounter clicks_;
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
  if (pointer_) pointer_->setEventHandler([this](const PointerEvent& event) { handle(event); });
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
  if (pointer_) pointer_->setEventHandler({});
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
  if (pointer_->reportsEvents()) {
    // A press whose button is no longer held lost its release (outside every window, under a grab): it ends here.
    // The held buttons tell of the first three only.
    for (const int button : builder_.pressedButtons()) {
      if (button >= 0 && button < 3 && !(state->buttons & (1u << (button + 1)))) {
        builder_.release(button, geometry_, now, state->point);
      }
    }
    return;
  }
  for (int button = 1; button < 32; ++button) {
    const std::uint32_t bit = 1u << button;
    const bool down = state->buttons & bit;
    const bool wasDown = held_ & bit;
    if (down && !wasDown) builder_.press(button - 1, 1, geometry_, now, state->point);
    if (!down && wasDown) builder_.release(button - 1, geometry_, now, state->point);
  }
  held_ = state->buttons;
}

void CursorTrackRecorder::handle(const PointerEvent& event) {
  if (!running_) return;
  const platform::Instant now = scheduler_.nowWall();
  switch (event.kind) {
    case PointerEvent::Kind::press:
      builder_.press(event.button, event.clickCount, geometry_, now, event.point);
      return;
    case PointerEvent::Kind::release:
      builder_.release(event.button, geometry_, now, event.point);
      return;
    case PointerEvent::Kind::scroll:
      builder_.scroll(geometry_, now, event.dx, event.dy, event.point);
      return;
  }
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

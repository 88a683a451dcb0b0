/*
 * Turns what the X server reports about the pointer into calls on a track builder, and at the end
 * writes the built track to disk. One X connection, on the main thread, gives positions and raw
 * button events; a second, used on the lookup executor, tells which app lies under a point.
 * start() hooks up the events and a timer, sample() and handle() feed the builder, and an event
 * made by a release begins a lookup that fills in its app later. finish() stops the input first,
 * then waits for the lookups, and only then encodes and writes.
 */
#include "App/Recording/CursorTrackRecorder.h"

#include <QtCore/QSocketNotifier>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "App/Networking/RemoteLog.h"
#include "App/Recording/RecordingCapture.h"
#include "Platform/Cancellation.h"
#include "Platform/Paths.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

PointerSource::~PointerSource() = default;
void PointerSource::setEventHandler(std::function<void(const PointerEvent&)>) {}

// The gap is measured from the last press, not the first, so a run can go on counting. Presses of
// one button on one spot at 1000, 1400 and 1901 ms give 1, 2 and 1: the last gap is 501, over the
// interval.
int ClickCounter::press(int button, std::uint32_t time, RecordingPoint point) {
  const bool near = std::abs(point.x - point_.x) <= distance && std::abs(point.y - point_.y) <= distance;
  // Unsigned difference: right across the server clock's wrap too.
  count_ = count_ > 0 && button == button_ && std::uint32_t(time - time_) <= interval && near ? count_ + 1 : 1;
  // Stored even when the count starts again, so this press is what the next one is compared with.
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
  // Takes over the connection, which the destructor closes. The opcode stays 0 unless the
  // extension is present and answers with version 2 or later; reportsEvents() and
  // setEventHandler() go by that. The extension data belongs to xcb and is not freed, unlike the
  // version reply.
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
  // The notifier goes first because it watches the socket that the disconnect closes.
  ~X11PointerSource() override {
    notifier_.reset();
    xcb_disconnect(connection_);
  }

  // Waiting for a reply can pull events off the socket into xcb's queue, where the notifier does
  // not see them. They are delivered here, so the handler may run inside this call, before the
  // caller has the state.
  std::optional<PointerState> read() override {
    auto state = query();
    deliverQueued();  // events that arrived while waiting for the answer
    return state;
  }

  bool reportsEvents() const override { return inputOpcode_ != 0; }

  // The handler is swapped before anything else, so replacing one handler with another needs no
  // request. The server is asked only when going from none to some or back, and the notifier's
  // existence records which of the two holds.
  void setEventHandler(std::function<void(const PointerEvent&)> handler) override {
    handler_ = std::move(handler);
    if (!inputOpcode_) return;
    const bool wanted = static_cast<bool>(handler_);
    if (wanted == static_cast<bool>(notifier_)) return;
    // The request wants the mask words directly behind their header, so both sit in one struct.
    // The header's 1 is the number of 32-bit words that follow; a word of 0 ends the selection.
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           wanted ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE)
                  : 0u};
    // Checked, and waited for: once this returns the server sends every press, including one made by another
    // client right after (requests of two connections are not ordered, so a flush alone could lose the first ones).
    if (xcb_generic_error_t* error =
            xcb_request_check(connection_, xcb_input_xi_select_events_checked(connection_, root_, 1, &mask.head))) {
      free(error);
    }
    if (wanted) {
      notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
      // The notifier is also the context object, so the connection to deliver() goes away with it.
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { deliver(); });
      deliverQueued();  // what the check above read from the socket wakes no notifier
    } else {
      notifier_.reset();
    }
  }

 private:
  // Blocks for one round trip, and gives none when the server sends no reply.
  std::optional<PointerState> query() {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    if (!reply) return std::nullopt;
    PointerState state;
    state.point = {static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
    // Core masks: Button1Mask is 1 << 8; buttons 1..3 become bits 1..3 (left, middle, right).
    const std::uint32_t mask = reply->mask;
    // X counts the middle button as 2 and the right as 3, the track the other way round, so the
    // two cross over here. A held middle button sets bit 3, which is the track's button 2. Wheel
    // and extra buttons are not carried over.
    if (mask & XCB_BUTTON_MASK_1) state.buttons |= 1u << 1;
    if (mask & XCB_BUTTON_MASK_2) state.buttons |= 1u << 3;
    if (mask & XCB_BUTTON_MASK_3) state.buttons |= 1u << 2;
    free(reply);
    return state;
  }

  // Reads the socket as well as the queue, where deliverQueued() takes only what xcb already
  // holds. Events queued by a query inside dispatch() are picked up by the same loop.
  void deliver() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) dispatch(event);
    // A server that went away leaves its socket readable for good: stop listening to it.
    if (xcb_connection_has_error(connection_) && notifier_) notifier_->setEnabled(false);
  }
  void deliverQueued() {
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) dispatch(event);
  }

  // Owns the event and frees it on both paths. The fields needed are copied out first, because a
  // button event is freed before the position query and the handler call.
  void dispatch(xcb_generic_event_t* event) {
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    // The 0x7f drops the top bit, which marks events sent by another client. Extension events
    // share one generic type, so the extension's opcode has to match before the event type means
    // anything.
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
      // Without an answer from the server the event is still passed on, with a default point.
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
        // Only presses are counted, after the button is translated and with the position just
        // queried. A release keeps the default count.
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
    // Buttons 4 to 7 have become scrolls before this is called. The extra buttons close the gap
    // they leave: 8 becomes 3 and 9 becomes 4.
    if (x == 1) return 0;
    if (x == 2) return 2;
    if (x == 3) return 1;
    return static_cast<int>(x) - 5;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  // 0 while XInput2 is not usable.
  std::uint8_t inputOpcode_ = 0;
  std::function<void(const PointerEvent&)> handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
  ClickCounter clicks_;
};

// Reads the stacking order of the X server's windows; used on one executor only.
class X11Windows {
 public:
  // Opens nothing yet: the first lookup connects, so the waiting happens on the lookup executor.
  explicit X11Windows(std::string display) : display_(std::move(display)) {}
  ~X11Windows() {
    if (connection_) xcb_disconnect(connection_);
  }

  // Walks the bottom-to-top list backwards, and the topmost window that contains the point settles
  // the answer. If that window has no class the result is none; the windows beneath it are not
  // tried.
  std::optional<std::string> appAt(RecordingPoint point) {
    if (!connect()) return std::nullopt;
    std::vector<xcb_window_t> windows = stacking();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      const auto hit = contains(*it, point);
      if (!hit) continue;
      return className(*it);
    }
    return std::nullopt;
  }

 private:
  // Keeps a working connection and replaces a broken one, so a later lookup can succeed after an
  // earlier one failed. xcb_connect returns an object even on failure, which still has to be
  // disconnected. Root, screen size and atoms are read again each time, as they belong to the
  // server just reached.
  bool connect() {
    if (connection_ && !xcb_connection_has_error(connection_)) return true;
    if (connection_) xcb_disconnect(connection_);
    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    screenWidth_ = screen->width_in_pixels;
    screenHeight_ = screen->height_in_pixels;
    stackingAtom_ = atom("_NET_CLIENT_LIST_STACKING");
    typeAtom_ = atom("_NET_WM_WINDOW_TYPE");
    desktopAtom_ = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    return true;
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    // A missing reply gives no atom, which windowProperty() takes as an empty property.
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
  }

  // Bottom to top.
  std::vector<xcb_window_t> stacking() {
    std::vector<xcb_window_t> windows = windowProperty(root_, stackingAtom_);
    // An empty list means the property is missing or holds nothing. The root's children come in
    // the same bottom-to-top order, so appAt() can walk either list.
    if (!windows.empty()) return windows;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree) return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    windows.assign(children, children + xcb_query_tree_children_length(tree));
    free(tree);
    return windows;
  }

  // Serves both window lists and atom lists, since both are 32-bit values. The length read is in
  // 4-byte units, so at most 4096 entries come back. A property of another format gives an empty
  // list.
  std::vector<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t property) {
    std::vector<xcb_window_t> out;
    if (property == XCB_ATOM_NONE) return out;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
      const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      // The length is in bytes: 12 bytes are 3 values.
      const int count = xcb_get_property_value_length(reply) / 4;
      out.assign(values, values + count);
    }
    free(reply);
    return out;
  }

  // True when the window is shown, covers the point and is not the desktop or a whole-screen overlay.
  bool contains(xcb_window_t window, RecordingPoint point) {
    // A window can vanish between the listing and these requests; a missing reply then counts as
    // not containing the point.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    if (!attributes) return false;
    const bool shown =
        attributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
    const bool overlay = attributes->override_redirect;
    free(attributes);
    if (!shown) return false;
    // The geometry's own x and y are relative to the parent window, so only its size is used. The
    // place on the screen comes from translating the window's (0, 0) to the root.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    bool inside = false;
    bool wholeScreen = false;
    if (geometry && at) {
      const double x = at->dst_x, y = at->dst_y, w = geometry->width, h = geometry->height;
      // The right and bottom edges are left out: a window at x 100 with width 50 covers 100 up to
      // but not including 150, so of two windows side by side only one has the shared edge.
      inside = point.x >= x && point.x < x + w && point.y >= y && point.y < y + h;
      wholeScreen = x == 0 && y == 0 && w == screenWidth_ && h == screenHeight_;
    }
    free(geometry);
    free(at);
    // Only windows that bypass the window manager are dropped for covering the screen; an ordinary
    // app in full screen still counts. The type is asked for last, which saves a round trip for
    // windows already ruled out.
    if (!inside || (overlay && wholeScreen)) return false;
    for (const xcb_atom_t type : windowProperty(window, typeAtom_)) {
      // The second test keeps a failed atom lookup from matching an empty entry.
      if (type == desktopAtom_ && type != XCB_ATOM_NONE) return false;
    }
    return true;
  }

  // WM_CLASS is "instance\0class\0": the class names the app.
  std::optional<std::string> className(xcb_window_t window) {
    // Reads up to 256 units of 4 bytes. With "editor\0Editor\0" the split falls after "editor" and
    // the result is "Editor". No separator, or nothing after it, gives none.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    std::optional<std::string> name;
    if (reply && reply->format == 8) {
      const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
      // Built with an explicit length, because a plain C string would end at the first zero byte
      // and lose the class.
      const std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      const std::size_t split = value.find('\0');
      if (split != std::string::npos) {
        std::string cls = value.substr(split + 1);
        if (const std::size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
        if (!cls.empty()) name = std::move(cls);
      }
    }
    free(reply);
    return name;
  }

  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  double screenWidth_ = 0, screenHeight_ = 0;
  xcb_atom_t stackingAtom_ = XCB_ATOM_NONE, typeAtom_ = XCB_ATOM_NONE, desktopAtom_ = XCB_ATOM_NONE;
};

// App lookups run here, off the main thread, one at a time.
platform::SerialExecutor& appLookupExecutor() {
  // Never deleted, so a lookup still running at exit does not find its executor destroyed. Running
  // one at a time is also what lets X11Windows go without a lock.
  static auto* executor = new platform::SerialExecutor("cursor-apps");
  return *executor;
}

// Track files are written here, off the main thread.
platform::SerialExecutor& cursorFilesExecutor() {
  // Separate from the lookups, so a slow disk does not hold them up.
  static auto* executor = new platform::SerialExecutor("cursor-track");
  return *executor;
}

}  // namespace

// The source returned owns the connection. A null result is accepted by the recorder, which then
// takes no samples.
std::unique_ptr<PointerSource> x11PointerSource(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<X11PointerSource>(connection);
}

AppUnderPoint x11AppUnderPoint(const std::string& display) {
  // Shared because a std::function must be copyable: copies of it use the same connection and
  // atoms.
  auto windows = std::make_shared<X11Windows>(display);
  return [windows](RecordingPoint point) { return windows->appAt(point); };
}

std::optional<CaptureGeometry> x11CaptureGeometry(std::pair<double, double> screen, std::optional<ScreenArea> area) {
  const RecordingRect recorded = area ? RecordingRect{double(area->x), double(area->y), double(area->width),
                                                      double(area->height)}
                                      : RecordingRect{0, 0, screen.first, screen.second};
  const auto video = recordingVideoSize(recorded.width, recorded.height);
  if (!video) return std::nullopt;
  return CaptureGeometry(recorded, {0, 0, video->width, video->height}, {video->width, video->height});
}

// The scheduler is captured by reference, so it must outlive the returned function and the
// recorders it makes.
std::function<std::unique_ptr<CursorTrackRecorder>(platform::Instant, std::optional<ScreenArea>)> x11CursorTracker(
    platform::Scheduler& scheduler) {
  const char* display = std::getenv("DISPLAY");
  if (isWaylandSession() || !display || !*display) return {};
  // One reader of the window list for every recording of the session.
  AppUnderPoint apps = x11AppUnderPoint(display);
  // The display name is copied, since the text getenv points to may change later.
  return [&scheduler, display = std::string(display),
          apps](platform::Instant startedAt, std::optional<ScreenArea> area) -> std::unique_ptr<CursorTrackRecorder> {
    // Asked for at each recording, so a screen resized between two recordings gets the right
    // geometry. Without a size the recorder is still made, with no geometry.
    const auto screen = x11ScreenSize(display);
    const std::optional<CaptureGeometry> geometry = screen ? x11CaptureGeometry(*screen, area) : std::nullopt;
    auto recorder = std::make_unique<CursorTrackRecorder>(x11PointerSource(display), geometry, startedAt, scheduler);
    recorder->appAt = apps;
    return recorder;
  };
}

// The media extension is kept: "a.mp4" gives "a.mp4.cursor.json", so it cannot collide with the
// track of "a.webm".
std::filesystem::path cursorTrackURL(const std::filesystem::path& mediaFile) {
  return mediaFile.parent_path() / (mediaFile.filename().string() + ".cursor.json");
}

CursorTrackRecorder::CursorTrackRecorder(std::unique_ptr<PointerSource> pointer, std::optional<CaptureGeometry> geometry,
                                         platform::Instant startedAt, platform::Scheduler& scheduler)
    : pointer_(std::move(pointer)), geometry_(geometry), scheduler_(scheduler), builder_(startedAt) {}

// Ends the tasks while the members they use still exist.
CursorTrackRecorder::~CursorTrackRecorder() { tasks_.end(); }

void CursorTrackRecorder::start() {
  if (running_ || cancelled_) return;
  // Set before the handler is installed, because installing it can deliver queued events at once
  // and handle() drops them when not running.
  running_ = true;
  if (pointer_) pointer_->setEventHandler([this](const PointerEvent& event) { handle(event); });
  sample();
  timer_ = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    while (running_) {
      co_await platform::sleep(platform::seconds(sampleInterval), token);
      // stop() may have come during the sleep, so the flag is looked at again.
      if (running_) sample();
    }
  });
}

// Can be called repeatedly, and cancel() and finish() both do. Lookups already begun go on, since
// finish() still wants their names.
void CursorTrackRecorder::stop() {
  running_ = false;
  timer_.cancel();
  if (pointer_) pointer_->setEventHandler({});
}

void CursorTrackRecorder::cancel() {
  stop();
  // The flag matters beyond the handles: once finish() has taken the lookups, the list here is
  // empty, and the flag is what keeps it from writing a track.
  cancelled_ = true;
  for (auto& lookup : lookups_) lookup.cancel();
  lookups_.clear();
}

// `event` is the index the builder gave, so the name reaches its own event however late it comes.
// The work holds copies of the function and the point, not the recorder, as it runs on another
// thread.
void CursorTrackRecorder::lookUpApp(RecordingPoint point, std::size_t event) {
  if (!appAt || cancelled_) return;
  lookups_.push_back(tasks_.start([this, point, event, find = appAt]() -> QCoro::Task<void> {
    auto work = [find, point] { return find(point); };
    const std::optional<std::string> name =
        co_await tasks_.guard(platform::runOn(appLookupExecutor(), std::move(work)));
    if (!cancelled_) builder_.setApp(name, static_cast<std::ptrdiff_t>(event));
  }));
}

// Reading may first deliver queued events to handle(), so those reach the builder before this
// position does.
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
      // Track button n is bit n + 1: for the right button, 1, the test is against 1 << 2. Buttons
      // from 3 up are skipped because their bits are not filled in by the X query, and a sample
      // would end them at once.
      if (button >= 0 && button < 3 && !(state->buttons & (1u << (button + 1)))) {
        if (const auto event = builder_.release(button, geometry_, now, state->point)) lookUpApp(state->point, *event);
      }
    }
    return;
  }
  // Here the loop counts bits, so the track's button is one less. If `held_` has bit 1 and the new
  // state only bit 2, the left button is released and then the right one pressed. The click count
  // is 1 for such presses.
  for (int button = 1; button < 32; ++button) {
    const std::uint32_t bit = 1u << button;
    const bool down = state->buttons & bit;
    const bool wasDown = held_ & bit;
    if (down && !wasDown) builder_.press(button - 1, 1, geometry_, now, state->point);
    if (!down && wasDown) {
      if (const auto event = builder_.release(button - 1, geometry_, now, state->point)) {
        lookUpApp(state->point, *event);
      }
    }
  }
  held_ = state->buttons;
}

void CursorTrackRecorder::handle(const PointerEvent& event) {
  if (!running_) return;
  // The time of handling is used, as the event carries none; the X server's own clock serves only
  // to count clicks.
  const platform::Instant now = scheduler_.nowWall();
  switch (event.kind) {
    case PointerEvent::Kind::press:
      builder_.press(event.button, event.clickCount, geometry_, now, event.point);
      return;
    case PointerEvent::Kind::release:
      if (const auto made = builder_.release(event.button, geometry_, now, event.point)) lookUpApp(event.point, *made);
      return;
    case PointerEvent::Kind::scroll:
      builder_.scroll(geometry_, now, event.dx, event.dy, event.point);
      return;
  }
}

// `recording` is a reference used after several waits, so the caller must keep it alive until the
// task is done.
QCoro::Task<std::optional<std::filesystem::path>> CursorTrackRecorder::finish(const ComposerRecording& recording,
                                                                            std::optional<double> mediaDuration,
                                                                            platform::Instant stoppedAt) {
  stop();
  // Every click and drag carries its app: the lookups are awaited in the order they began.
  auto lookups = std::move(lookups_);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  lookups_.clear();
  for (auto& lookup : lookups) {
    try {
      co_await lookup;
    } catch (...) {
      // A cancelled task goes on unwinding; another failure is logged and costs only that event's
      // app name.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(platform::Logger("recording"), "cursorTrackLookup");
    }
  }
  // cancel() can run during the waits above, so this is checked after them.
  if (cancelled_) co_return std::nullopt;
  auto track = builder_.makeTrack(recording.fileName(), geometry_ ? geometry_->videoSize : RecordingSize{});
  if (!track) co_return std::nullopt;
  // Elapsed time is taken to `stoppedAt`, not to now, so the wait for lookups does not count as
  // recording.
  if (mediaDuration) track->applyClockCorrection(*mediaDuration, builder_.clock().elapsed(stoppedAt));
  const auto file = cursorTrackURL(recording.file);
  // Encoded here, before the hop to the other executor: the work owns its path and bytes and does
  // not touch the track or the recorder.
  auto write = [file, bytes = track->encodeJSON()]() -> std::error_code {
    return platform::Paths::writeFileAtomically(file, bytes, false);  // a reader never sees half a file
  };
  const std::error_code error = co_await platform::runOn(cursorFilesExecutor(), std::move(write));
  // A failed write gives none, like an empty track; the log entry, if there is a log, tells them
  // apart.
  if (error) {
    if (remoteLog) {
      remoteLog->post(RemoteLog::Level::warn, "[Recorder] couldn't save the recording's cursor track",
                      RemoteLog::Attributes{{"error", error.message()}});
    }
    co_return std::nullopt;
  }
  co_return file;
}

}  // namespace orvek

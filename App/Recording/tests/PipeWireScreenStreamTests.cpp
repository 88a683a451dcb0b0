// The shared screen read straight from PipeWire: a private PipeWire daemon started by the test, a screen of the test's
// own on it (a driving video node that writes a picture and the pointer as cursor metadata, some buffers the pointer
// alone), linked to the reader as the desktop's session manager would; and buffers built here that do not read.

#include <gtest/gtest.h>

// The PipeWire and SPA headers build their parameters with C compound literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "App/Recording/PipeWireScreenStream.h"
#include "App/Recording/RecordingCapture.h"
#include "App/Recording/StreamCursor.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;

constexpr int kScreenWidth = 64, kScreenHeight = 48;
constexpr int kScreenStride = kScreenWidth * 4 + 32;  // rows padded, as a compositor's may be
constexpr std::uint32_t kCursorSide = 16;
constexpr std::uint32_t kCursorMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kCursorSide * kCursorSide * 4;
// The screen's pointer moves for this many buffers and then rests; every third buffer carries the pointer alone.
constexpr int kMoves = 30;
constexpr std::int32_t pointerX(int frame) { return 5 + std::min(frame, kMoves); }
constexpr std::int32_t pointerY(int frame) { return 7 + std::min(frame, kMoves); }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A PipeWire daemon of the test's own, with only what a screen stream needs, on a socket in a private folder.
class PrivatePipeWire {
 public:
  PrivatePipeWire() {
    const std::string config = dir_.path() + "/pipewire.conf";
    std::ofstream(config) << R"(context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false
  mem.allow-mlock = false }
context.spa-libs = { support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-link-factory }
  { name = libpipewire-module-access }
]
)";
    socket_ = dir_.path() + "/pipewire-0";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, also when it crashes
      ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
      ::setenv("PIPEWIRE_RUNTIME_DIR", dir_.path().c_str(), 1);
      ::execlp("pipewire", "pipewire", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The socket's file is there once it is bound, a moment before the daemon listens on it: ready is a connection
    // the daemon accepts.
    if (pid_ > 0) {
      ready_ = waitFor(
          [&] {
            const int probe = tryConnect();
            if (probe >= 0) ::close(probe);
            return probe >= 0;
          },
          std::chrono::seconds(10));
    }
  }
  ~PrivatePipeWire() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

  // A new connection to the daemon, as the desktop's screen sharing service hands one out.
  int connect() const {
    int fd = -1;
    waitFor([&] { return (fd = tryConnect()) >= 0; }, std::chrono::seconds(5));
    return fd;
  }

 private:
  int tryConnect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }

  testsupport::TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The screen: a driving video node of 64×48 BGRx pixels of one colour, the pointer as cursor metadata (a 16×16
// picture with the first buffer), and a linker that joins every screen reader that appears to it.
class TestScreen {
 public:
  explicit TestScreen(int fd) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("test-screen", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
    if (core_) open();
    pw_thread_loop_unlock(loop_);
  }
  ~TestScreen() {
    pw_thread_loop_lock(loop_);
    if (timer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
    if (stream_) pw_stream_destroy(stream_);
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    for (pw_proxy* link : links_) pw_proxy_destroy(link);
    if (core_) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  std::uint32_t node() const {
    pw_thread_loop_lock(loop_);
    const std::uint32_t id = stream_ ? pw_stream_get_node_id(stream_) : SPA_ID_INVALID;
    pw_thread_loop_unlock(loop_);
    return id;
  }
  int sent() const { return sent_.load(); }
  // What went wrong with the screen's connection or its stream, for a failure to show.
  std::string trouble() const {
    pw_thread_loop_lock(loop_);
    std::string said = !core_ ? "no connection to the daemon" : trouble_;
    pw_thread_loop_unlock(loop_);
    return said;
  }
  int linked() const { return linkedCount_.load(); }
  // The pointer's shape changes: its picture comes again with the next buffer, as a compositor sends it.
  void changePointer() {
    pw_thread_loop_lock(loop_);
    bitmapDue_ = true;
    pw_thread_loop_unlock(loop_);
  }

 private:
  void open() {
    stream_ = pw_stream_new(core_, "test-screen",
                            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", nullptr));
    static const pw_stream_events events = [] {
      pw_stream_events made{};
      made.version = PW_VERSION_STREAM_EVENTS;
      made.state_changed = &TestScreen::onStateChanged;
      made.param_changed = &TestScreen::onParamChanged;
      made.process = &TestScreen::onProcess;
      return made;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &events, this);
    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_video_info_raw raw{};
    raw.format = SPA_VIDEO_FORMAT_BGRx;
    raw.size = SPA_RECTANGLE(kScreenWidth, kScreenHeight);
    raw.framerate = SPA_FRACTION(0, 1);
    const spa_pod* params[] = {spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &raw)};
    pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);

    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
      pw_registry_events made{};
      made.version = PW_VERSION_REGISTRY_EVENTS;
      made.global = &TestScreen::onGlobal;
      return made;
    }();
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);

    // Thirty buffers a second.
    timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &TestScreen::onTimer, this);
    timespec value{0, 33'000'000}, interval{0, 33'000'000};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, &interval, false);
  }

  static void onTimer(void* data, std::uint64_t) {
    auto* self = static_cast<TestScreen*>(data);
    pw_stream_trigger_process(self->stream_);
  }

  // Links the input port of each reader of the screen (a node of the "Screen" role) to the screen, once it is there.
  static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
    auto* self = static_cast<TestScreen*>(data);
    if (!props) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* role = spa_dict_lookup(props, PW_KEY_MEDIA_ROLE);
      if (role && std::strcmp(role, "Screen") == 0) self->readers_.push_back(id);
      return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) != 0) return;
    const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    if (!node || !direction || std::strcmp(direction, "in") != 0) return;
    const auto reader = static_cast<std::uint32_t>(std::strtoul(node, nullptr, 10));
    if (std::find(self->readers_.begin(), self->readers_.end(), reader) == self->readers_.end()) return;
    pw_properties* link = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
    pw_properties_setf(link, PW_KEY_LINK_OUTPUT_NODE, "%u", pw_stream_get_node_id(self->stream_));
    pw_properties_setf(link, PW_KEY_LINK_INPUT_NODE, "%u", reader);
    pw_properties_setf(link, PW_KEY_LINK_INPUT_PORT, "%u", id);
    self->links_.push_back(static_cast<pw_proxy*>(
        pw_core_create_object(self->core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &link->dict, 0)));
    pw_properties_free(link);
    ++self->linkedCount_;
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<TestScreen*>(data);
    if (state == PW_STREAM_STATE_ERROR) self->trouble_ = error ? error : "the stream failed";
    // As a compositor does: pictures only while the stream runs, and the pointer's picture with the first buffer
    // each time it starts and whenever the pointer changes. (This screen drives its own stream: its first buffers,
    // sent before the reader is running, may never reach it.)
    self->streaming_ = state == PW_STREAM_STATE_STREAMING;
    if (self->streaming_) self->bitmapDue_ = true;
  }

  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<TestScreen*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(kScreenStride * kScreenHeight), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kScreenStride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize)));
    pw_stream_update_params(self->stream_, params, 3);
  }

  static void onProcess(void* data) {
    auto* self = static_cast<TestScreen*>(data);
    if (!self->streaming_) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (!buffer) return;
    spa_buffer* spa = buffer->buffer;
    const int frame = self->sent_.load();
    if (auto* cursor = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(spa, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
      cursor->id = 1;
      cursor->flags = 0;
      cursor->position = SPA_POINT(pointerX(frame), pointerY(frame));
      cursor->hotspot = SPA_POINT(2, 3);
      cursor->bitmap_offset = 0;
      if (self->bitmapDue_) {
        self->bitmapDue_ = false;
        cursor->bitmap_offset = sizeof(spa_meta_cursor);
        auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
        bitmap->format = SPA_VIDEO_FORMAT_BGRA;
        bitmap->size = SPA_RECTANGLE(kCursorSide, kCursorSide);
        bitmap->stride = kCursorSide * 4;
        bitmap->offset = sizeof(spa_meta_bitmap);
        std::memset(SPA_PTROFF(bitmap, bitmap->offset, void), 0xff, kCursorSide * kCursorSide * 4);
      }
    }
    spa_data& plane = spa->datas[0];
    if (frame % 3 == 2) {
      plane.chunk->size = 0;  // the pointer alone
    } else if (plane.data) {
      // Green in BGRx, with a white first pixel of each row and the rows' padding dark.
      auto* bytes = static_cast<std::uint8_t*>(plane.data);
      std::memset(bytes, 0, kScreenStride * kScreenHeight);
      for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
          std::uint8_t* pixel = bytes + y * kScreenStride + x * 4;
          pixel[0] = x == 0 ? 255 : 0;
          pixel[1] = 200;
          pixel[2] = x == 0 ? 255 : 0;
          pixel[3] = 255;
        }
      }
      plane.chunk->offset = 0;
      plane.chunk->size = kScreenStride * kScreenHeight;
      plane.chunk->stride = kScreenStride;
    }
    ++self->sent_;
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_source* timer_ = nullptr;
  spa_hook streamListener_{}, registryListener_{};
  std::vector<pw_proxy*> links_;
  std::vector<std::uint32_t> readers_;
  std::string trouble_;
  std::atomic<int> sent_{0};
  // Both on the loop's thread only.
  bool streaming_ = false;
  bool bitmapDue_ = true;
  std::atomic<int> linkedCount_{0};
};

struct SeenFrames {
  std::mutex lock;
  int count = 0;
  int withCursor = 0;
  int sinceCursor = 0;  // pictures from the first with the pointer's picture on
  int cursorWidth = 0, cursorHotspotY = 0;
  PipeWireFrame last;
  std::vector<std::byte> pixels;
};

TEST(PipeWireScreenStream, ReadsThePicturesAndThePointerOfAPrivateDaemonsScreen) {
  PrivatePipeWire daemon;
  if (!daemon.ready()) GTEST_SKIP() << "no PipeWire daemon could be started";
  TestScreen screen(daemon.connect());
  ASSERT_TRUE(waitFor([&] { return screen.node() != SPA_ID_INVALID; })) << screen.trouble();

  auto pointer = std::make_shared<StreamCursorPointer>();
  SeenFrames seen;
  auto stream = PipeWireScreenStream::open(daemon.connect(), screen.node(), pointer, [&](const PipeWireFrame& frame) {
    std::lock_guard hold(seen.lock);
    ++seen.count;
    if (frame.cursor || seen.sinceCursor > 0) ++seen.sinceCursor;
    if (frame.cursor) {
      ++seen.withCursor;
      seen.cursorWidth = frame.cursor->width;
      seen.cursorHotspotY = frame.cursor->hotspotY;
    }
    seen.last = frame;
    seen.last.cursor = nullptr;
    seen.pixels.assign(frame.pixels.begin(), frame.pixels.end());
  });
  ASSERT_TRUE(waitFor([&] { return screen.linked() == 1; }));
  // Once pictures come, the pointer changes: its picture comes (again) and stays with every later picture.
  ASSERT_TRUE(waitFor([&] { return stream->frames() > 0; }));
  screen.changePointer();
  // The pointer reaches where it rests, also through the buffers that carry it alone.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard hold(seen.lock);
    return screen.sent() > kMoves + 6 && seen.sinceCursor > 10;
  }));
  ASSERT_TRUE(waitFor([&] {
    const auto at = pointer->position();
    return at && at->x == pointerX(kMoves) && at->y == pointerY(kMoves);
  }));
  stream.reset();
  EXPECT_EQ(stream, nullptr);

  std::lock_guard hold(seen.lock);
  EXPECT_GT(seen.count, 0);
  // A third of the buffers have no picture.
  EXPECT_LE(seen.count, screen.sent() * 2 / 3 + 1);
  EXPECT_EQ(seen.last.width, kScreenWidth);
  EXPECT_EQ(seen.last.height, kScreenHeight);
  EXPECT_EQ(seen.last.stride, kScreenStride);
  EXPECT_EQ(seen.last.format, "BGRx");
  // Every picture from the one that brought the pointer's picture on comes with it, sent once.
  EXPECT_EQ(seen.withCursor, seen.sinceCursor);
  EXPECT_EQ(seen.cursorWidth, int(kCursorSide));
  EXPECT_EQ(seen.cursorHotspotY, 3);
  ASSERT_EQ(seen.pixels.size(), std::size_t(kScreenStride * (kScreenHeight - 1) + kScreenWidth * 4));
  const auto pixel = [&](int x, int y) { return std::to_integer<int>(seen.pixels[y * kScreenStride + x * 4 + 2]); };
  EXPECT_EQ(pixel(0, kScreenHeight - 1), 255);
  EXPECT_EQ(pixel(kScreenWidth - 1, kScreenHeight - 1), 0);
  EXPECT_EQ(std::to_integer<int>(seen.pixels[(kScreenHeight - 1) * kScreenStride + 1]), 200);
}

// The RGB pixels of the last picture of a recorded file; empty when it has none.
std::vector<std::uint8_t> lastRecordedPicture(const std::filesystem::path& file, int& width, int& height) {
  std::vector<std::uint8_t> pixels;
  GstElement* pipeline = gst_parse_launch(
      "filesrc name=src ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=RGB"
      " ! appsink name=out sync=false",
      nullptr);
  if (!pipeline) return pixels;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", file.c_str(), nullptr);
  gst_object_unref(src);
  auto* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  while (GstSample* sample = gst_app_sink_try_pull_sample(out, 10 * GST_SECOND)) {
    GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(caps, "width", &width);
    gst_structure_get_int(caps, "height", &height);
    GstMapInfo map;
    if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
      pixels.assign(map.data, map.data + map.size);
      gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return pixels;
}

// A scripted chooser that picks the test's screen on the private daemon, its pointer sent as metadata.
class PickingPortal final : public ScreenCastPortal {
 public:
  PickingPortal(int fd, std::uint32_t node) : fd_(fd), node_(node) {}
  QCoro::Task<std::optional<ScreenCastPick>> choose() override {
    co_return ScreenCastPick{std::make_shared<ScreenCastRemote>(fd_), {node_, std::make_pair(kScreenWidth, kScreenHeight), 1},
                             true};
  }
  void endChoosing() override {}
  void close() override {}

 private:
  int fd_;
  std::uint32_t node_;
};

TEST(PipeWireScreenStream, ARecordingOfAScreenWhosePointerComesAsMetadataRecordsItsPicturesAndKeepsItsPointer) {
  PrivatePipeWire daemon;
  if (!daemon.ready()) GTEST_SKIP() << "no PipeWire daemon could be started";
  TestScreen screen(daemon.connect());
  ASSERT_TRUE(waitFor([&] { return screen.node() != SPA_ID_INVALID; })) << screen.trouble();
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / "rec.mp4";

  RecordingCapture capture(std::make_unique<PickingPortal>(daemon.connect(), screen.node()),
                           {"audiotestsrc", "is-live=true samplesperbuffer=480"});
  EXPECT_FALSE(capture.streamPointer());
  ASSERT_TRUE(testsupport::runTask(vs, capture.choose()));
  const auto pointer = capture.streamPointer();
  ASSERT_TRUE(pointer);
  ASSERT_TRUE(pointer->pointer);
  EXPECT_EQ(pointer->size, std::make_pair(double(kScreenWidth), double(kScreenHeight)));
  testsupport::runTask(vs, capture.start(file));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return capture.microphoneBuffers() > 0; }, 20'000));
  const auto soundSeen = hostClockNow();
  // Once the stream is read, the pointer changes: its picture comes (again).
  ASSERT_TRUE(testsupport::pumpUntil([&] { return pointer->pointer->position().has_value(); }, 20'000));
  screen.changePointer();
  // Until the recording was handed a picture taken after the stream brought the pointer to rest (every such
  // picture shows it there), so the movie's last picture shows it however far the capture lags behind the stream
  // on a busy machine.
  std::optional<std::chrono::nanoseconds> restSeen;
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    const auto at = pointer->pointer->position();
    if (!restSeen && at && at->x == pointerX(kMoves) && at->y == pointerY(kMoves)) restSeen = hostClockNow();
    return restSeen && capture.latestScreenTime() > *restSeen && capture.microphoneBuffers() > 200;
  }, 20'000));
  testsupport::runTask(vs, capture.stop());

  const auto counters = capture.lastCounters();
  ASSERT_TRUE(counters);
  // Over two seconds of fifteen pictures a second from the start on: the pictures flow from the first. The movie
  // holds all the sound the microphone gave (the wait above, not a clock, decides how long that is), but for what
  // came before a first picture that reached the recorder ahead of the first sound (at most what passed until the
  // test saw that sound) and the buffer (10 ms) taken across the stop.
  EXPECT_GT(std::stoi(counters->at("frames")), 20);
  const double sound = std::chrono::duration<double>(capture.latestMicrophoneEnd() - capture.firstMicrophoneTime()).count();
  EXPECT_GE(sound, 2.0);
  EXPECT_GE(*capture.recordedSeconds(),
            sound - std::chrono::duration<double>(soundSeen - capture.firstMicrophoneTime()).count() - 0.01 - 1e-6);
  EXPECT_NEAR(recordingMediaDuration(file), *capture.recordedSeconds(), 0.2);
  // The screen's green, with the pointer's white picture drawn in where the pointer rests (less its hotspot).
  int width = 0, height = 0;
  const auto pixels = lastRecordedPicture(file, width, height);
  ASSERT_EQ(width, kScreenWidth);
  ASSERT_EQ(height, kScreenHeight);
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  ASSERT_GE(pixels.size(), stride * height);
  const auto rgb = [&](int x, int y) {
    const std::uint8_t* p = pixels.data() + y * stride + x * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const auto near = [](std::vector<int> seen, std::vector<int> wanted) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(seen[i] - wanted[i]) > 40) return false;
    }
    return true;
  };
  EXPECT_TRUE(near(rgb(16, 16), {0, 200, 0}));
  EXPECT_TRUE(near(rgb(pointerX(kMoves) - 2 + 8, pointerY(kMoves) - 3 + 6), {255, 255, 255}));
}

// Buffers built here, as another process could send them: the pointer is taken from each, the picture only from one
// that reads.
TEST(PipeWireScreenStream, HandsOnOnlyAPictureInsideItsMemoryAndThePointerOfEveryBuffer) {
  struct Case {
    const char* what;
    std::uint32_t offset, size;
    std::int32_t stride;
    std::uint32_t maxsize;
    bool corrupted;
    bool hasData;
    bool delivered;
  };
  constexpr std::uint32_t row = 8 * 4;
  const Case cases[] = {
      {"packed rows", 0, row * 4, row, row * 4, false, true, true},
      {"padded rows after an offset", 16, 40 * 4, 40, 16 + 40 * 3 + row, false, true, true},
      {"no stride: packed", 0, row * 4, 0, row * 4, false, true, true},
      {"one byte short", 0, row * 4, row, row * 4 - 1, false, true, false},
      {"offset past the memory", 4096, row * 4, row, row * 4, false, true, false},
      {"rows shorter than the width", 0, row * 4, row - 4, row * 4, false, true, false},
      {"marked corrupted", 0, row * 4, row, row * 4, true, true, false},
      {"no picture this time", 0, 0, row, row * 4, false, true, false},
      {"memory not mapped", 0, row * 4, row, row * 4, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> memory(std::max<std::size_t>(c.maxsize, 1), 0x11);
    spa_chunk chunk{c.offset, c.size, c.stride, static_cast<std::int32_t>(c.corrupted ? SPA_CHUNK_FLAG_CORRUPTED : 0)};
    spa_data plane{};
    plane.type = SPA_DATA_MemPtr;
    plane.maxsize = c.maxsize;
    plane.data = c.hasData ? memory.data() : nullptr;
    plane.chunk = &chunk;
    spa_meta_cursor cursor{7, 0, SPA_POINT(30, -4), SPA_POINT(0, 0), 0};
    spa_meta meta{SPA_META_Cursor, sizeof cursor, &cursor};
    spa_buffer buffer{1, 1, &meta, &plane};
    auto pointer = std::make_shared<StreamCursorPointer>();
    int frames = 0;
    PipeWireFrame seen;
    const bool delivered = PipeWireScreenStream::deliver(buffer, 8, 4, "BGRx", pointer.get(), [&](const PipeWireFrame& f) {
      ++frames;
      seen = f;
    });
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(frames, c.delivered ? 1 : 0);
    if (c.delivered) {
      EXPECT_EQ(seen.pixels.data(), reinterpret_cast<const std::byte*>(memory.data()) + c.offset);
      EXPECT_GE(std::size_t(seen.stride), std::size_t(row));
      EXPECT_LE(std::size_t(c.offset) + seen.pixels.size(), std::size_t(c.maxsize));
    }
    const auto at = pointer->position();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, 30);
    EXPECT_EQ(at->y, -4);
  }
}

// The pointer's picture as the stream sends it, drawn over a picture that has none: at the pointer less its hotspot,
// blended by its alpha, clipped to the picture, and not at all once the stream says it is invisible.
TEST(PipeWireScreenStream, ThePointersPictureIsDrawnAtItsHotspotBlendedAndClipped) {
  // A 2 × 2 RGBA pointer: opaque red, half-transparent blue, transparent, opaque white; hotspot (1, 1).
  const std::uint8_t bitmap[] = {255, 0, 0, 255, 0, 0, 255, 128, 9, 9, 9, 0, 255, 255, 255, 255};
  std::vector<std::byte> region(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + sizeof bitmap);
  auto* cursor = reinterpret_cast<spa_meta_cursor*>(region.data());
  *cursor = spa_meta_cursor{1, 0, spa_point{3, 1}, spa_point{1, 1}, sizeof(spa_meta_cursor)};
  auto* header = reinterpret_cast<spa_meta_bitmap*>(region.data() + sizeof(spa_meta_cursor));
  *header = spa_meta_bitmap{SPA_VIDEO_FORMAT_RGBA, spa_rectangle{2, 2}, 8, sizeof(spa_meta_bitmap)};
  std::memcpy(region.data() + sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap), bitmap, sizeof bitmap);

  ScreenCursorImage image;
  image.take(region);
  ASSERT_TRUE(image.visible);
  // A 4 × 2 BGRx picture, all grey (100).
  const auto draw = [&](const ScreenCursorImage& with) {
    std::vector<std::byte> picture(4 * 2 * 4, std::byte(100));
    drawScreenCursor(picture, 4, 2, "BGRx", with);
    return picture;
  };
  const auto bgr = [](const std::vector<std::byte>& picture, int x, int y) {
    const auto* p = picture.data() + (y * 4 + x) * 4;
    return std::vector<int>{std::to_integer<int>(p[2]), std::to_integer<int>(p[1]), std::to_integer<int>(p[0])};
  };
  auto drawn = draw(image);
  // Top left at (3 − 1, 1 − 1) = (2, 0).
  EXPECT_EQ(bgr(drawn, 2, 0), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(bgr(drawn, 3, 0), (std::vector<int>{50, 50, 178}));  // half blue over grey
  EXPECT_EQ(bgr(drawn, 2, 1), (std::vector<int>{100, 100, 100}));  // transparent
  EXPECT_EQ(bgr(drawn, 3, 1), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(bgr(drawn, 1, 0), (std::vector<int>{100, 100, 100}));

  // Moved past the right and bottom edges: only what is inside is drawn. A region without a new picture moves it.
  spa_meta_cursor moved{1, 0, spa_point{4, 2}, spa_point{0, 0}, 0};
  image.take(std::span(reinterpret_cast<const std::byte*>(&moved), sizeof moved));
  drawn = draw(image);
  EXPECT_EQ(bgr(drawn, 3, 1), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(bgr(drawn, 2, 1), (std::vector<int>{100, 100, 100}));

  // A pointer far outside draws nothing; an invisible one (a bitmap without pixels) neither.
  spa_meta_cursor away{1, 0, spa_point{-50, 900}, spa_point{0, 0}, 0};
  image.take(std::span(reinterpret_cast<const std::byte*>(&away), sizeof away));
  EXPECT_EQ(draw(image), std::vector<std::byte>(32, std::byte(100)));
  cursor->position = spa_point{3, 1};
  header->offset = 0;
  image.take(region);
  EXPECT_FALSE(image.visible);
  EXPECT_EQ(draw(image), std::vector<std::byte>(32, std::byte(100)));
}

}  // namespace

#pragma GCC diagnostic pop

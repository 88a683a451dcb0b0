/*
 * Captures camera video through a GStreamer pipeline and hands out frames as QImage. Starting,
 * waiting for a frame and tearing down run as work on the camera executor, while frames arrive on
 * a GStreamer streaming thread. The two sides meet in one shared state object, where a mutex
 * guards the newest image, a frame counter and the running flag. Work items hold their own
 * reference to that state, so it can outlive the source object. A frame can be awaited only after
 * a successful start; otherwise the wait fails with captureFailed.
 */
#include "App/Camera/CameraStill.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "App/Media/MediaParts.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

void initCameraGStreamerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

constexpr GstClockTime kCameraStateWait = 5 * GST_SECOND;
constexpr auto kFrameWait = std::chrono::seconds(5);

// Returns an empty string when the device has no properties or the key is missing or not a string.
// The text belongs to the structure, so it is copied before the structure is freed.
std::string deviceProperty(GstDevice* device, const char* key) {
  GstStructure* properties = gst_device_get_properties(device);
  if (!properties) return {};
  std::string value;
  if (const gchar* text = gst_structure_get_string(properties, key)) value = text;
  gst_structure_free(properties);
  return value;
}

}  // namespace
std::vector<CameraDevice> videoCaptureDevices() {
  initCameraGStreamerOnce();
  std::vector<CameraDevice> devices;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* found = gst_device_monitor_get_devices(monitor);
  for (GList* item = found; item; item = item->next) {
    auto* device = GST_DEVICE(item->data);
    std::string path = deviceProperty(device, "api.v4l2.path");
    // The second key is a fallback; a device that offers neither path is left out of the list,
    // since it could not be opened by path.
    if (path.empty()) path = deviceProperty(device, "device.path");
    if (path.empty()) continue;
    gchar* name = gst_device_get_display_name(device);
    devices.push_back({name ? name : path, path});
    g_free(name);
  }
  g_list_free_full(found, gst_object_unref);
  gst_object_unref(monitor);
  return devices;
}

struct GStreamerCameraSource::Shared {
  mutable std::mutex lock;
  std::condition_variable frameArrived;
  QImage latest;
  std::uint64_t count = 0;
  bool running = false;
  GstElement* pipeline = nullptr;  // touched only on the camera executor

  // The sink's callback holds a raw pointer to this object, so the pipeline must be stopped before
  // the members are destroyed.
  ~Shared() { teardown(); }

  void teardown() {
    if (!pipeline) return;
    // Going to NULL waits for the streaming threads to finish. Do not call this with the lock
    // held: onSample may be waiting for that lock, and both would hang.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }

  // Runs on a GStreamer streaming thread for every frame the sink receives.
  static GstFlowReturn onSample(GstElement* sink, gpointer data) {
    auto* shared = static_cast<Shared*>(data);
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    if (!sample) return GST_FLOW_OK;
    int width = 0;
    int height = 0;
    if (GstCaps* caps = gst_sample_get_caps(sample); caps && gst_caps_get_size(caps) > 0) {
      const GstStructure* structure = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(structure, "width", &width);
      gst_structure_get_int(structure, "height", &height);
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && width > 0 && height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const qsizetype stride = qsizetype(width) * 4;
      // RGBx takes four bytes per pixel: 640x480 gives a stride of 2560 and needs at least 1228800
      // bytes. A smaller buffer is skipped without stopping the stream.
      if (map.size >= gsize(stride) * gsize(height)) {
        QImage frame(map.data, width, height, stride, QImage::Format_RGBX8888);
        // The first QImage only wraps the mapped memory, so a deep copy is needed before the
        // unmap. It is made outside the lock to keep readers from waiting on it.
        QImage copy = frame.copy();
        {
          std::lock_guard guard(shared->lock);
          shared->latest = std::move(copy);
          ++shared->count;
        }
        shared->frameArrived.notify_all();
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
};

GStreamerCameraSource::GStreamerCameraSource(std::string sourceElement)
    : sourceElement_(std::move(sourceElement)), shared_(std::make_shared<Shared>()) {}

GStreamerCameraSource::~GStreamerCameraSource() {
  // The pipeline stops on the executor, after any wait still running there.
  cameraExecutor().dispatch([shared = std::move(shared_)]() mutable { shared.reset(); });
}

QCoro::Task<void> GStreamerCameraSource::start() {
  auto work = [shared = shared_, element = sourceElement_]() -> std::optional<CameraError> {
    initCameraGStreamerOnce();
    // Starting again while a pipeline exists succeeds and changes nothing.
    if (shared->pipeline) return std::nullopt;
    std::string device;
    if (element == "v4l2src") {
      const auto devices = videoCaptureDevices();
      // Only v4l2src needs a listed device, and the first one found is used; other elements start
      // without this check.
      if (devices.empty()) return CameraError::noCamera;
      device = devices.front().path;
    }
    // The device path never enters the description: it is set on the source as a property.
    const std::string description = element +
                                    " name=src ! videoconvert ! video/x-raw,format=RGBx ! "
                                    "appsink name=sink max-buffers=1 drop=true sync=false emit-signals=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
      g_clear_error(&error);
      // The parser can report an error and still return a partly built pipeline, which must be
      // released too.
      if (pipeline) gst_object_unref(pipeline);
      return CameraError::couldNotStart;
    }
    if (!device.empty()) {
      GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
      g_object_set(source, "device", device.c_str(), nullptr);
      gst_object_unref(source);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_signal_connect(sink, "new-sample", G_CALLBACK(&Shared::onSample), shared.get());
    gst_object_unref(sink);
    shared->pipeline = pipeline;
    // Only an outright failure counts. If the state change is still pending after five seconds,
    // the start is treated as successful.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline, nullptr, nullptr, kCameraStateWait) == GST_STATE_CHANGE_FAILURE) {
      shared->teardown();
      return CameraError::couldNotStart;
    }
    std::lock_guard guard(shared->lock);
    shared->running = true;
    return std::nullopt;
  };
  const std::optional<CameraError> failure = co_await platform::runOn(cameraExecutor(), std::move(work));
  if (failure) throw CameraStillError(*failure);
}

QCoro::Task<QImage> GStreamerCameraSource::nextFrame() {
  auto work = [shared = shared_]() -> QImage {
    std::unique_lock guard(shared->lock);
    if (!shared->running) return {};
    // Waits for a frame newer than this call: with count at 7, it wakes once count reaches 8, so
    // an older stored image is never returned as new.
    const std::uint64_t seen = shared->count;
    if (!shared->frameArrived.wait_for(guard, kFrameWait, [&] { return shared->count > seen || !shared->running; }))
      return {};
    return shared->running ? shared->latest : QImage();
  };
  QImage frame = co_await platform::runOn(cameraExecutor(), std::move(work));
  if (frame.isNull()) throw CameraStillError(CameraError::captureFailed);
  co_return frame;
}

QCoro::Task<void> GStreamerCameraSource::stop() {
  {
    // The flag is cleared here rather than on the executor, so a nextFrame wait occupying it ends
    // at once instead of delaying the teardown for up to five seconds.
    std::lock_guard guard(shared_->lock);
    shared_->running = false;
  }
  shared_->frameArrived.notify_all();
  auto work = [shared = shared_] {
    shared->teardown();
    return true;
  };
  co_await platform::runOn(cameraExecutor(), std::move(work));
}

QImage GStreamerCameraSource::latestFrame() const {
  std::lock_guard guard(shared_->lock);
  // Null until the first frame arrives; stopping does not clear it, so the last image stays
  // available.
  return shared_->latest;
}

std::uint64_t GStreamerCameraSource::frameCount() const {
  std::lock_guard guard(shared_->lock);
  return shared_->count;
}

}  // namespace orvek

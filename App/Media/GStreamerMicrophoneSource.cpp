/*
 * Records sound into an AAC MP4 file through a GStreamer pipeline. start() first finishes any
 * recording in progress, then builds and starts a new pipeline on the capture executor, and
 * pipeline_ receives it only once that work has succeeded. stop() takes the pipeline out again,
 * sends the end of the stream through it and waits for the file to be completed. A pipeline that
 * can't be built or started is reported as a MicrophoneError.
 */
#include "App/Recording/MicrophoneSource.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "App/Media/RecordingGStreamer.h"
#include "AppCore/RecordingWriter.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

// Blocking GStreamer waits (state changes, the end of the stream) run here, never on the main thread.
platform::SerialExecutor& captureExecutor() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static auto* executor = new platform::SerialExecutor("microphone");
  return *executor;
}

constexpr GstClockTime kWaitLimit = 5 * GST_SECOND;

}  // namespace

void initRecordingGStreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Takes at most one error off the bus without waiting; the text is empty when none is queued.
std::string pendingRecordingBusError(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  std::string text;
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    if (error) text = error->message;
    g_clear_error(&error);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return text;
}

// Owns the element: GStreamer wants it in the NULL state before its last reference goes, on the
// throwing paths of start() too.
struct GStreamerMicrophoneSource::Pipeline {
  GstElement* element = nullptr;
  ~Pipeline() {
    if (!element) return;
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
  }
};

GStreamerMicrophoneSource::GStreamerMicrophoneSource(std::string sourceElement, std::string sourceProperties)
    : sourceElement_(std::move(sourceElement)), sourceProperties_(std::move(sourceProperties)) {}

GStreamerMicrophoneSource::~GStreamerMicrophoneSource() = default;

QCoro::Task<void> GStreamerMicrophoneSource::start(std::filesystem::path file) {
  co_await stop();
  // The work captures copies, so it never reads this object's members from the executor's thread.
  auto work = [element = sourceElement_, properties = sourceProperties_, file]() -> std::shared_ptr<Pipeline> {
    initRecordingGStreamer();
    // The file name never enters the description: it is set on the sink as a property.
    const std::string description = element + (properties.empty() ? "" : " " + properties) +
                                    " ! audioconvert ! audioresample ! avenc_aac ! mp4mux ! filesink name=sink";
    GError* error = nullptr;
    auto pipeline = std::make_shared<Pipeline>();
    // A parse error can come with a partly built pipeline; the holder already owns it, so the
    // throw below releases it.
    pipeline->element = gst_parse_launch(description.c_str(), &error);
    if (error) {
      const std::string text = error->message;
      g_clear_error(&error);
      throw MicrophoneError("The microphone isn’t available: " + text);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline->element), "sink");
    // This has to come before the state change, because filesink opens its file as it starts.
    makeOwnerOnlyRecordingFile(file);  // the sink keeps the mode of the file it empties
    g_object_set(sink, "location", file.c_str(), nullptr);
    gst_object_unref(sink);
    if (gst_element_set_state(pipeline->element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline->element, nullptr, nullptr, kWaitLimit) == GST_STATE_CHANGE_FAILURE) {
      const std::string reason = pendingRecordingBusError(pipeline->element);
      throw MicrophoneError("Couldn’t start the microphone" + (reason.empty() ? std::string(".") : ": " + reason));
    }
    return pipeline;
  };
  std::shared_ptr<Pipeline> started = co_await platform::runOn(captureExecutor(), std::move(work));
  pipeline_ = std::move(started);
}

QCoro::Task<void> GStreamerMicrophoneSource::stop() {
  // Emptying the member first makes a repeated stop() return at once.
  auto pipeline = std::move(pipeline_);
  if (!pipeline) co_return;
  auto work = [pipeline] {
    // The end of the stream lets the muxer write the file's index; without it the file does not play.
    gst_element_send_event(pipeline->element, gst_event_new_eos());
    // The wait ends at the end of the stream, at an error or after five seconds, so a stuck
    // pipeline can't block the executor forever.
    GstBus* bus = gst_element_get_bus(pipeline->element);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, kWaitLimit, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline->element, GST_STATE_NULL);
    return true;
  };
  co_await platform::runOn(captureExecutor(), std::move(work));
}

}  // namespace orvek

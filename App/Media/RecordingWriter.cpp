/*
 * Encodes sound and pictures into an MPEG-4 file with a GStreamer pipeline, and offers two helpers
 * that read a file's length and copy its streams into a new container. The constructor builds and
 * starts the pipeline, the append calls push raw data into its sources, and finish ends both
 * streams and waits for the file to be completed. The state lives in one shared Pipeline without a
 * lock, so appends must run on the writer's queue, while finish, cancel and the destructor send
 * their work there. Whichever of those three runs first marks it done, and later appends are
 * ignored.
 */
#include "AppCore/RecordingWriter.h"
#include "App/Media/MediaParts.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <mutex>

#include "Platform/Failure.h"
#include "Platform/SerialExecutor.h"

namespace orvek {


namespace {

// The constructor, the length reader and the copier can each be the first to need GStreamer, in
// whatever order or on whatever thread; call_once makes the others wait until gst_init has
// returned.
void initGStreamerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Doesn't wait: an empty text means no error is on the bus now. The message is taken off, so an
// error is reported once and the caller must remember it. Other messages ahead of it are discarded
// too, an end of stream among them, so this has to run before the end of stream is asked for.
std::string takeBusError(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  std::string text;
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    text = error ? error->message : "unknown error";
    g_clear_error(&error);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return text;
}

// Waits for the end of the stream or an error, at most `limit`. True at the end of the stream.
bool waitForEndOfStream(GstElement* pipeline, std::chrono::milliseconds limit, std::string& errorText) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, static_cast<GstClockTime>(limit.count()) * GST_MSECOND,
      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  // A null message means the limit ran out with neither an end nor an error.
  if (!message) {
    errorText = "timed out";
    return false;
  }
  bool ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (!ended) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    errorText = error ? error->message : "unknown error";
    g_clear_error(&error);
  }
  gst_message_unref(message);
  return ended;
}

// Only cannotWrite uses the word; the other kinds have fixed texts.
std::string wordText(RecordingWriterError::Kind kind, const std::string& word) {
  switch (kind) {
    case RecordingWriterError::Kind::cannotWrite:
      return "The recording's " + word + " couldn't be written.";
    case RecordingWriterError::Kind::empty:
      return "Nothing was recorded.";
    case RecordingWriterError::Kind::finished:
      return "The recording was already finished.";
  }
  return {};
}

// One second of the audio source's format: 48000 mono samples of 4 bytes each, 192000 bytes.
constexpr guint64 kAudioSecondBytes = 48000 * 4;

}  // namespace

RecordingWriterError::RecordingWriterError(Kind kind, std::string word)
    : std::runtime_error(wordText(kind, word)), kind_(kind) {}

// Held by shared_ptr, so work still queued can use it after the writer is gone.
struct RecordingWriter::Pipeline {
  GstElement* element = nullptr;
  GstAppSrc* audio = nullptr;
  GstAppSrc* video = nullptr;
  std::size_t frameBytes = 0;
  // Capture time of the first sample, from either source; it becomes zero in the file for both,
  // which keeps sound and picture in step.
  std::optional<GstClockTime> start;
  // Latest end of a pushed sample, on the capture clock like start, not relative to it.
  GstClockTime end = 0;
  bool done = false;
  bool failed = false;
  std::string failure;
  // Counts samples refused for a full queue, a failed push or a wrong frame size. Those left out
  // for their time are not counted.
  std::int64_t dropped = 0;

  // Also runs when the constructor throws halfway, hence the null checks. The pipeline goes to
  // NULL first, which stops its threads before the references to its sources are given up.
  ~Pipeline() {
    if (element) gst_element_set_state(element, GST_STATE_NULL);
    if (audio) gst_object_unref(audio);
    if (video) gst_object_unref(video);
    if (element) gst_object_unref(element);
  }

  // A failure is permanent: takeBusError yields the message once, so it is kept here for finish to
  // report.
  bool writing() {
    if (failed) return false;
    std::string error = takeBusError(element);
    if (!error.empty()) {
      failed = true;
      failure = error;
    }
    return !failed;
  }

  void append(GstAppSrc* src, RecordingPauses::Time presentation, RecordingPauses::Time duration,
              std::span<const std::byte> bytes) {
    if (done || !writing()) return;
    if (presentation.count() < 0) return;  // not a valid time on the capture clock
    const auto time = static_cast<GstClockTime>(presentation.count());
    if (!start) start = time;
    // Times in the file are unsigned offsets from start. With a start at 5.00 s, a frame at 5.04 s
    // gets 0.04 s, while one at 4.98 s would wrap round to a huge time and is left out.
    if (time < *start) return;
    const guint64 limit = gst_app_src_get_max_bytes(src);
    // When the encoder falls behind, the new sample is dropped rather than letting memory grow or
    // blocking the capture queue.
    if (gst_app_src_get_current_level_bytes(src) + bytes.size() > limit) {
      ++dropped;
      return;
    }
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(buffer) = time - *start;
    // Without a positive duration the buffer carries none, and the sample counts as ending where
    // it begins.
    const GstClockTime d = duration.count() > 0 ? static_cast<GstClockTime>(duration.count()) : 0;
    if (d > 0) GST_BUFFER_DURATION(buffer) = d;
    if (gst_app_src_push_buffer(src, buffer) != GST_FLOW_OK) {  // takes the buffer
      ++dropped;
      return;
    }
    // Sound and picture arrive interleaved, so end only moves forward: after sound ending at 7.02
    // s, a frame ending at 7.00 s leaves it at 7.02 s.
    if (time + d >= end) end = time + d;
  }
};

RecordingWriter::RecordingWriter(std::filesystem::path file, RecordingFileType type,
                                 std::optional<RecordingVideoSize> videoSize, platform::SerialExecutor& queue,
                                 std::chrono::milliseconds finishLimit, int queueSeconds)
    : file_(std::move(file)), queue_(queue), finishLimit_(finishLimit), pipeline_(std::make_shared<Pipeline>()) {
  initGStreamerOnce();
  (void)type;  // both types are MPEG-4 files; the extension tells them apart
  std::string description =
      "appsrc name=audio format=time caps=audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved"
      " ! audioconvert ! avenc_aac bitrate=64000 ! queue ! mux. ";
  std::optional<std::pair<int, int>> size;
  if (videoSize) {
    int width = static_cast<int>(videoSize->width);
    int height = static_cast<int>(videoSize->height);
    if (width < 2 || height < 2) throw RecordingWriterError(RecordingWriterError::Kind::cannotWrite, "video");
    size = std::make_pair(width, height);
    description += "appsrc name=video format=time caps=video/x-raw,format=NV12,width=" + std::to_string(width) +
                   ",height=" + std::to_string(height) +
                   ",framerate=15/1 ! x264enc bitrate=1200 key-int-max=30 bframes=0 tune=zerolatency"
                   " speed-preset=veryfast ! video/x-h264,profile=high ! queue ! mux. ";
  }
  // Fragments of 2000 ms are written as the recording goes, so a file cut short can still be read
  // up to its last whole fragment; a normal end of stream turns it into an ordinary MP4.
  description +=
      "mp4mux name=mux fragment-duration=2000 fragment-mode=first-moov-then-finalise ! filesink name=sink";
  GError* error = nullptr;
  pipeline_->element = gst_parse_launch(description.c_str(), &error);
  if (error || !pipeline_->element) {
    g_clear_error(&error);
    throw RecordingWriterError(RecordingWriterError::Kind::cannotWrite, "file");
  }
  pipeline_->audio = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(pipeline_->element), "audio"));
  if (!pipeline_->audio) throw RecordingWriterError(RecordingWriterError::Kind::cannotWrite, "audio");
  gst_app_src_set_max_bytes(pipeline_->audio, kAudioSecondBytes * static_cast<guint64>(queueSeconds));
  if (size) {
    pipeline_->video = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(pipeline_->element), "video"));
    if (!pipeline_->video) throw RecordingWriterError(RecordingWriterError::Kind::cannotWrite, "video");
    // NV12 has a full-size brightness plane and a half-size colour plane: 1280 × 720 × 3 / 2 is
    // 1382400 bytes. The queue holds 15 such frames for each of queueSeconds, matching the 15
    // frames a second in the caps.
    pipeline_->frameBytes = static_cast<std::size_t>(size->first) * static_cast<std::size_t>(size->second) * 3 / 2;
    gst_app_src_set_max_bytes(pipeline_->video, pipeline_->frameBytes * 15 * static_cast<std::size_t>(queueSeconds));
  }
  // The file name is a property of the sink, never part of the description.
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_->element), "sink");
  makeOwnerOnlyRecordingFile(file_);
  // Must come before the state change below, as filesink opens its file on leaving NULL.
  g_object_set(sink, "location", file_.c_str(), nullptr);
  gst_object_unref(sink);
  // Catches only a failure known at once; a later one arrives on the bus, where writing() finds
  // it.
  if (gst_element_set_state(pipeline_->element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    throw RecordingWriterError(RecordingWriterError::Kind::cannotWrite, "file");
  }
}

RecordingWriter::~RecordingWriter() {
  // A writer dropped without a finish stops writing; work still queued holds its own reference.
  queue_.dispatch([pipeline = pipeline_] {
    if (!pipeline->done) {
      pipeline->done = true;
      gst_element_set_state(pipeline->element, GST_STATE_NULL);
    }
  });
}

void RecordingWriter::appendAudio(const RecordingAudioSample& sample) {
  if (!platform::softAssert(queue_.isCurrent(), "RecordingWriter::appendAudio off the writer's queue")) return;
  pipeline_->append(pipeline_->audio, sample.presentation, sample.duration, std::as_bytes(sample.samples));
}

void RecordingWriter::appendVideo(const RecordingVideoFrame& frame) {
  if (!platform::softAssert(queue_.isCurrent(), "RecordingWriter::appendVideo off the writer's queue")) return;
  if (!pipeline_->video) return;
  if (frame.nv12.size() != pipeline_->frameBytes) {
    ++pipeline_->dropped;  // a frame of another size cannot be encoded
    return;
  }
  pipeline_->append(pipeline_->video, frame.presentation, frame.duration, frame.nv12);
}

std::int64_t RecordingWriter::dropped() const noexcept { return pipeline_->dropped; }
// True when each source has room for a whole further second. With queueSeconds of 2, sound is
// ready while at most 192000 bytes wait; a missing video source counts as ready.
bool RecordingWriter::isReadyForMoreMedia() const noexcept {
  auto ready = [](GstAppSrc* src, guint64 second) {
    return !src || gst_app_src_get_current_level_bytes(src) + second <= gst_app_src_get_max_bytes(src);
  };
  return ready(pipeline_->audio, kAudioSecondBytes) && ready(pipeline_->video, pipeline_->frameBytes * 15);
}

bool RecordingWriter::hasVideo() const noexcept { return pipeline_->video != nullptr; }

// Gives the recorded length in seconds, from the first sample's start to the latest end. The wait
// blocks the writer's queue for up to the finish limit, and a second call, or one after cancel,
// throws the finished error.
QCoro::Task<double> RecordingWriter::finish() {
  auto work = [pipeline = pipeline_, limit = finishLimit_]() -> double {
    if (pipeline->done) throw RecordingWriterError(RecordingWriterError::Kind::finished);
    pipeline->done = true;
    if (!pipeline->start || !pipeline->writing()) {
      gst_element_set_state(pipeline->element, GST_STATE_NULL);
      // Checked before the empty case, so a pipeline that broke reports its own reason.
      if (pipeline->failed) throw std::runtime_error("The recording couldn't be written: " + pipeline->failure);
      throw RecordingWriterError(RecordingWriterError::Kind::empty);
    }
    // The muxer completes the file only when all its inputs have ended; leaving one open would
    // make the wait below run into its limit.
    gst_app_src_end_of_stream(pipeline->audio);
    if (pipeline->video) gst_app_src_end_of_stream(pipeline->video);
    const double seconds = static_cast<double>(pipeline->end - *pipeline->start) / GST_SECOND;
    std::string error;
    const bool ended = waitForEndOfStream(pipeline->element, limit, error);
    // Bounded: after the limit the pipeline is torn down rather than left to hang the stop or the quit.
    gst_element_set_state(pipeline->element, GST_STATE_NULL);
    if (!ended) throw RecordingWriterError(RecordingWriterError::Kind::cannotWrite, "file");
    return seconds;
  };
  co_return co_await queue_.run(std::move(work));
}

// Returns before the work has run. No end of stream is sent, so the muxer doesn't finalise the
// file, and the file isn't removed here.
void RecordingWriter::cancel() {
  queue_.dispatch([pipeline = pipeline_] {
    if (pipeline->done) return;
    pipeline->done = true;
    gst_element_set_state(pipeline->element, GST_STATE_NULL);
  });
}

double gstreamerMediaDuration(const std::filesystem::path& file) {
  initGStreamerOnce();
  GError* error = nullptr;
  GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
  if (!discoverer) {
    g_clear_error(&error);
    throw std::runtime_error("The recording's length couldn't be read.");
  }
  gchar* uri = gst_filename_to_uri(file.c_str(), &error);
  // Discovery runs only when the URI was made, so error holds the reason of whichever step failed
  // first.
  GstDiscovererInfo* info = uri ? gst_discoverer_discover_uri(discoverer, uri, &error) : nullptr;
  g_free(uri);
  std::string reason = error ? error->message : "";
  g_clear_error(&error);
  // NaN stands for a length not read, whether discovery failed or the file states no duration; a
  // real length of zero is still returned.
  double seconds = std::nan("");
  if (info) {
    if (gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
      GstClockTime duration = gst_discoverer_info_get_duration(info);
      if (GST_CLOCK_TIME_IS_VALID(duration)) seconds = static_cast<double>(duration) / GST_SECOND;
    }
    gst_discoverer_info_unref(info);
  }
  g_object_unref(discoverer);
  if (std::isnan(seconds)) {
    throw std::runtime_error("The recording's length couldn't be read" + (reason.empty() ? "." : ": " + reason));
  }
  return seconds;
}

namespace {

// Links each stream the demuxer finds to the muxer through a queue of its own.
void linkDemuxedStream(GstElement* demux, GstPad* pad, gpointer data) {
  auto* pipeline = static_cast<GstElement*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A new pad may have no caps settled yet; what it could carry is then enough to tell its kind.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const char* kind = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  const char* padTemplate = g_str_has_prefix(kind, "video/") ? "video_%u" : g_str_has_prefix(kind, "audio/") ? "audio_%u" : nullptr;
  gst_caps_unref(caps);
  // Streams that are neither video nor audio stay unlinked and so are not copied.
  if (!padTemplate) return;
  GstElement* mux = gst_bin_get_by_name(GST_BIN(pipeline), "mux");
  // The queue gives each stream its own thread, so the muxer waiting on one stream doesn't stop
  // the demuxer from delivering the other.
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  gst_bin_add(GST_BIN(pipeline), queue);
  GstPad* queueIn = gst_element_get_static_pad(queue, "sink");
  GstPad* queueOut = gst_element_get_static_pad(queue, "src");
  GstPad* muxIn = gst_element_request_pad_simple(mux, padTemplate);
  if (muxIn) {
    gst_pad_link(queueOut, muxIn);
    gst_object_unref(muxIn);
  }
  gst_pad_link(pad, queueIn);
  // The pipeline is already running when the pad appears; a queue left in its initial state would
  // refuse the data.
  gst_element_sync_state_with_parent(queue);
  gst_object_unref(queueIn);
  gst_object_unref(queueOut);
  gst_object_unref(mux);
  (void)demux;
}

}  // namespace

// Copies the encoded streams without encoding them again; only the container is rebuilt. Blocks
// the caller until the end, an error or the limit.
void gstreamerRemux(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::chrono::milliseconds limit) {
  initGStreamerOnce();
  GError* error = nullptr;
  // The demuxer and muxer are left unlinked here, because the demuxer's pads exist only once it
  // has read the file's header.
  GstElement* pipeline =
      gst_parse_launch("filesrc name=src ! qtdemux name=demux mp4mux name=mux ! filesink name=sink", &error);
  if (error || !pipeline) {
    g_clear_error(&error);
    if (pipeline) gst_object_unref(pipeline);
    throw std::runtime_error("The recording couldn't be copied.");
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", from.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  makeOwnerOnlyRecordingFile(to);
  g_object_set(sink, "location", to.c_str(), nullptr);
  gst_object_unref(sink);
  GstElement* demux = gst_bin_get_by_name(GST_BIN(pipeline), "demux");
  // Connected before playing starts, so no pad can appear unnoticed.
  g_signal_connect(demux, "pad-added", G_CALLBACK(linkDemuxedStream), pipeline);
  gst_object_unref(demux);
  std::string reason;
  bool ended = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE &&
               waitForEndOfStream(pipeline, limit, reason);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  // The reason is empty when the pipeline failed to start, since the wait was then skipped.
  if (!ended) throw std::runtime_error("The recording couldn't be copied" + (reason.empty() ? "." : ": " + reason));
}

}  // namespace orvek

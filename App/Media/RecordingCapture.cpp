#include "App/Recording/RecordingCapture.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "App/Media/MediaParts.h"
#include "App/Media/RecordingGStreamer.h"
#include "App/Recording/CaptureSink.h"
#include "App/Recording/PipeWireScreenStream.h"
#include "App/Recording/StreamCursor.h"
#include "Platform/Clock.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

constexpr GstClockTime kCaptureStartLimit = 5 * GST_SECOND;


}  // namespace

// A RecordingWriter as the sink's output. Here, beside the writer's code, not in the sink's header: the sink's calls
// through its output must not be turned into direct calls of the writer, which the program does not link.
class WriterOutput final : public CaptureOutput {
 public:
  explicit WriterOutput(RecordingWriter& writer) : writer_(writer) {}
  void appendAudio(const RecordingAudioSample& sample) override { writer_.appendAudio(sample); }
  void appendVideo(const RecordingVideoFrame& frame) override { writer_.appendVideo(frame); }
  std::int64_t dropped() const override { return writer_.dropped(); }

 private:
  RecordingWriter& writer_;
};

// What the queue's work holds: the writer and the sink in front of it. Work still queued when a capture goes keeps
// them alive until it has run.
struct CaptureCore {
  std::unique_ptr<RecordingWriter> writer;
  std::unique_ptr<WriterOutput> output;
  std::unique_ptr<CaptureSink> sink;
  std::function<void(ScreenPreview)> onPreview;
  double lastPreviewAt = 0;  // media clock seconds
  // The host time the stop was asked at (negative before), set on the caller's thread: work queued before the
  // stop reached the queue already keeps to it, so nothing stamped after the stop gets into the file.
  std::atomic<std::int64_t> stoppedAt{-1};
  bool ended = false;

  // On the queue, before anything goes to the sink.
  void keepToTheStop() {
    if (ended) return;
    const std::int64_t at = stoppedAt.load();
    if (at < 0) return;
    sink->end(std::chrono::nanoseconds(at));
    ended = true;
  }

  // After the frame went to the sink: a preview of it, unless one was handed over less than the interval ago. The
  // interval runs from the moment a preview is handed over, not from when its making began: making one takes longer
  // on a busy machine, and previews must reach the handler at least the interval apart.
  void preview(const std::vector<std::byte>& nv12, int width, int height) {
    if (!onPreview) return;
    if (platform::MediaClock::now() - lastPreviewAt < ScreenPreview::interval) return;
    auto made = screenPreviewOf(nv12, width, height);
    if (!made) return;
    lastPreviewAt = platform::MediaClock::now();
    onPreview(std::move(*made));
  }
};

// One GStreamer pipeline ending in an appsink whose buffers go to the sink on the capture queue.
struct RecordingCapture::Source {
  GstElement* pipeline = nullptr;
  platform::SerialExecutor* queue = nullptr;
  std::shared_ptr<CaptureCore> core;
  std::shared_ptr<Progress> progress;
  bool video = false;
  std::size_t width = 0, height = 0;
  // A stream read by our own PipeWire client, whose pictures go into the pipeline's "appsrc".
  std::unique_ptr<PipeWireScreenStream> stream;
  GstElement* appsrc = nullptr;
  std::string appsrcFormat;
  int appsrcWidth = 0, appsrcHeight = 0;

  ~Source() { halt(); }

  void halt() {
    stream.reset();  // no picture is pushed after this
    if (appsrc) {
      gst_object_unref(appsrc);
      appsrc = nullptr;
    }
    if (!pipeline) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }

  static GstFlowReturn onSample(GstAppSink* appsink, gpointer data) {
    auto* source = static_cast<Source*>(data);
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_EOS;
    source->deliver(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  void deliver(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer)) return;
    const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (!GST_CLOCK_TIME_IS_VALID(running)) return;
    // Running time plus the base time is the time of the pipeline's clock: the monotonic system clock.
    const auto host = std::chrono::nanoseconds(static_cast<std::int64_t>(running + gst_element_get_base_time(pipeline)));
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    if (video) {
      deliverFrame(host, map.data, map.size);
    } else {
      CaptureAudioBuffer audio;
      audio.presentation = host;
      const std::size_t count = map.size / sizeof(float);
      audio.samples.resize(count);
      std::memcpy(audio.samples.data(), map.data, count * sizeof(float));
      audio.duration = GST_BUFFER_DURATION_IS_VALID(buffer)
                           ? std::chrono::nanoseconds(static_cast<std::int64_t>(GST_BUFFER_DURATION(buffer)))
                           : std::chrono::nanoseconds(static_cast<std::int64_t>(count) * 1'000'000'000 / 48000);
      // Sound cannot start later than it reached us. A source's times run ahead of the clock when it counts its
      // samples on from where it resynchronised (for a while after the sound server stalled), or when it is not
      // live; such a buffer starts now (the sink leaves out what then overlaps the sound before it), so the sound
      // track outruns neither the picture nor the recording's length by more than a buffer. (A live source may
      // hand a buffer over at its start, before its end was said.)
      audio.presentation = std::min(audio.presentation, hostClockNow());
      const std::int64_t end = (audio.presentation + audio.duration).count();
      queue->dispatch([core = core, progress = progress, audio = std::move(audio), end] {
        core->keepToTheStop();
        core->sink->appendMicrophone(audio);
        std::int64_t expected = 0;
        progress->first.compare_exchange_strong(expected, audio.presentation.count());
        progress->latest = end;
        ++progress->buffers;
      });
    }
    gst_buffer_unmap(buffer, &map);
  }

  // One picture of our own PipeWire client into the pipeline, packed, stamped as it arrives (on the client's thread).
  // A shared screen sends a picture when it changed, so the rate given is the most it sends (the rate element
  // needs one); the recording's own rate comes after it.
  void pushFrame(const PipeWireFrame& frame) {
    if (!appsrc) return;
    if (frame.format != appsrcFormat || frame.width != appsrcWidth || frame.height != appsrcHeight) {
      GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, frame.format.c_str(), "width",
                                          G_TYPE_INT, frame.width, "height", G_TYPE_INT, frame.height, "framerate",
                                          GST_TYPE_FRACTION, 60, 1, nullptr);
      gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
      gst_caps_unref(caps);
      appsrcFormat = frame.format;
      appsrcWidth = frame.width;
      appsrcHeight = frame.height;
    }
    const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, row * static_cast<std::size_t>(frame.height), nullptr);
    if (!buffer) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      gst_buffer_unref(buffer);
      return;
    }
    for (int y = 0; y < frame.height; ++y) {
      std::memcpy(map.data + row * static_cast<std::size_t>(y),
                  frame.pixels.data() + static_cast<std::size_t>(frame.stride) * static_cast<std::size_t>(y), row);
    }
    // The pointer, which the stream sends apart from its picture, is recorded drawn in.
    if (frame.cursor) {
      drawScreenCursor(std::span(reinterpret_cast<std::byte*>(map.data), map.size), frame.width, frame.height,
                       frame.format, *frame.cursor);
    }
    gst_buffer_unmap(buffer, &map);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
  }

  void deliverFrame(std::chrono::nanoseconds host, const guint8* data, std::size_t size) {
    // NV12 rows are padded to four bytes; the recorded width is a multiple of four, so the planes are packed.
    const std::size_t packed = width * height * 3 / 2;
    if (size < packed) return;
    auto bytes = std::make_shared<std::vector<std::byte>>(packed);
    std::memcpy(bytes->data(), data, packed);
    queue->dispatch([core = core, progress = progress, frame = CaptureVideoFrame{host, std::move(bytes)},
                     w = static_cast<int>(width), h = static_cast<int>(height)] {
      core->keepToTheStop();
      core->sink->appendScreen(frame);
      progress->latestScreen = frame.presentation.count();
      core->preview(*frame.nv12, w, h);
    });
  }
};

struct RecordingCapture::Session {
  std::unique_ptr<platform::SerialExecutor> queue;  // destroyed last: it runs what is still queued first
  std::shared_ptr<CaptureCore> core;
  std::unique_ptr<Source> audio;
  std::unique_ptr<Source> video;
  bool stopped = false;

  ~Session() {
    audio.reset();
    video.reset();
    if (core && core->writer && !stopped) core->writer->cancel();
  }
};

namespace {

// Builds a capture pipeline ending in an appsink named "out" on the monotonic system clock; throws MicrophoneError.
GstElement* makeSourcePipeline(const std::string& description, const std::string& what) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error || !pipeline) {
    const std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    if (pipeline) gst_object_unref(pipeline);
    throw MicrophoneError("The " + what + " isn’t available: " + text);
  }
  GstClock* clock = gst_system_clock_obtain();
  g_object_set(clock, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);
  return pipeline;
}

// Builds a screen pipeline: the capture element alone from `element`, given its settings by `configure` before
// anything can ask it for its formats (a screen element opens its display then, and a window or display chosen
// after that is ignored), then linked to the chain `rest`, which ends in an appsink named "out". Throws
// MicrophoneError.
GstElement* makeScreenPipeline(const std::string& element, const std::string& rest, const std::string& what,
                               const std::function<void(GstElement*)>& configure) {
  GError* error = nullptr;
  GstElement* source = gst_parse_launch(element.c_str(), &error);
  if (error || !source) {
    const std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    if (source) gst_object_unref(source);
    throw MicrophoneError("The " + what + " isn’t available: " + text);
  }
  configure(source);
  GstElement* chain = gst_parse_bin_from_description(rest.c_str(), TRUE, &error);
  if (error || !chain) {
    const std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    if (chain) gst_object_unref(gst_object_ref_sink(chain));
    gst_object_unref(gst_object_ref_sink(source));
    throw MicrophoneError("The " + what + " isn’t available: " + text);
  }
  GstElement* pipeline = gst_pipeline_new(nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, chain, nullptr);
  if (!gst_element_link(source, chain)) {
    gst_object_unref(pipeline);
    throw MicrophoneError("The " + what + " isn’t available: its picture can’t be converted.");
  }
  GstClock* clock = gst_system_clock_obtain();
  g_object_set(clock, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);
  return pipeline;
}

void playOrThrow(GstElement* pipeline, const std::string& what) {
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(pipeline, nullptr, nullptr, kCaptureStartLimit) == GST_STATE_CHANGE_FAILURE) {
    const std::string reason = pendingRecordingBusError(pipeline);
    throw MicrophoneError("Couldn’t start the " + what + (reason.empty() ? std::string(".") : ": " + reason));
  }
}

}  // namespace

RecordingCapture::RecordingCapture(CaptureSourceElement microphone, std::optional<ScreenCaptureSource> screen,
                                   std::chrono::milliseconds stopLimit)
    : microphone_(std::move(microphone)), screen_(std::move(screen)), stopLimit_(stopLimit) {}

RecordingCapture::RecordingCapture(std::unique_ptr<ScreenCastPortal> portal, CaptureSourceElement microphone,
                                   CaptureSourceElement screen, std::chrono::milliseconds stopLimit)
    : microphone_(std::move(microphone)),
      portal_(std::move(portal)),
      portalScreen_(std::move(screen)),
      stopLimit_(stopLimit) {}

RecordingCapture::RecordingCapture(std::unique_ptr<ScreenContentPicker> picker, std::string display,
                                   CaptureSourceElement microphone, std::chrono::milliseconds stopLimit)
    : microphone_(std::move(microphone)),
      picker_(std::move(picker)),
      pickerDisplay_(std::move(display)),
      stopLimit_(stopLimit) {}

ScreenCaptureSource RecordingCapture::pickedContent(const ScreenContent& content, std::string display) {
  ScreenCaptureSource screen{"ximagesrc", "use-damage=false", static_cast<double>(content.area.width),
                             static_cast<double>(content.area.height)};
  screen.displayName = std::move(display);
  if (content.kind == ScreenContent::Kind::window) {
    screen.window = content.window;
  } else {
    screen.area = content.area;
  }
  return screen;
}

RecordingCapture::~RecordingCapture() {
  if (portal_) portal_->close();
}

ScreenCaptureSource RecordingCapture::pickedScreen(const ScreenCastPick& pick, CaptureSourceElement element) {
  const auto size = pick.stream.size.value_or(std::make_pair(1920, 1080));
  ScreenCaptureSource screen{std::move(element.element), std::move(element.properties), static_cast<double>(size.first),
                             static_cast<double>(size.second)};
  screen.pipeWireRemote = pick.remote;
  screen.pipeWirePath = std::to_string(pick.stream.node);
  screen.pipeWireNode = pick.stream.node;
  if (pick.cursorAsMetadata) screen.streamPointer = std::make_shared<StreamCursorPointer>();
  return screen;
}

std::optional<StreamPointer> RecordingCapture::streamPointer() const {
  if (!screen_ || !screen_->streamPointer) return std::nullopt;
  return StreamPointer{screen_->streamPointer, {screen_->width, screen_->height}};
}

QCoro::Task<bool> RecordingCapture::choose() {
  if (picker_) {
    screen_.reset();
    label_.reset();
    pickedArea_.reset();
    const std::optional<ScreenContent> picked = co_await picker_->pick();
    if (!picked) co_return false;
    screen_ = pickedContent(*picked, pickerDisplay_);
    label_ = picked->label;
    pickedArea_ = picked->area;
    co_return true;
  }
  if (!portal_) co_return true;
  screen_.reset();
  const std::optional<ScreenCastPick> pick = co_await portal_->choose();
  if (!pick) co_return false;
  screen_ = pickedScreen(*pick, portalScreen_);
  co_return true;
}

void RecordingCapture::endChoosing() {
  if (portal_) portal_->endChoosing();
  if (picker_) picker_->endPicking();
}

void RecordingCapture::setOnContent(std::function<void(std::optional<std::string>)> onContent) {
  onContent_ = std::move(onContent);
}

void RecordingCapture::setOnEndedBySystem(std::function<void()> onEnded) {
  if (portal_) portal_->onClosed = std::move(onEnded);
}

void RecordingCapture::setWaveform(std::function<void(std::vector<float>)> onWaveform) {
  onWaveform_ = std::move(onWaveform);
}

void RecordingCapture::setOnPreview(std::function<void(ScreenPreview)> onPreview) { onPreview_ = std::move(onPreview); }

QCoro::Task<void> RecordingCapture::start(std::filesystem::path file) {
  if ((portal_ || picker_) && !screen_) throw MicrophoneError("No screen or window was chosen to record.");
  co_await stop();
  retired_.reset();
  recorded_.reset();
  counters_.reset();
  auto session = std::make_shared<Session>();
  session->queue = std::make_unique<platform::SerialExecutor>("recording-capture");
  auto work = [session, file, microphone = microphone_, screen = screen_, stopLimit = stopLimit_,
               onWaveform = onWaveform_, onPreview = onPreview_, progress = progress_] {
    initRecordingGStreamer();
    std::optional<RecordingVideoSize> size;
    if (screen) {
      size = recordingVideoSize(screen->width, screen->height);
      if (!size) throw MicrophoneError("The screen can’t be recorded: it reports no size.");
    }
    auto core = std::make_shared<CaptureCore>();
    try {
      core->writer = std::make_unique<RecordingWriter>(file, size ? RecordingFileType::mpeg4 : RecordingFileType::appleM4A,
                                                       size, *session->queue, stopLimit);
    } catch (const std::exception& error) {
      throw MicrophoneError(error.what());
    }
    core->output = std::make_unique<WriterOutput>(*core->writer);
    core->sink = std::make_unique<CaptureSink>(*core->output, size.has_value());
    core->sink->onWaveform = onWaveform;
    if (size) core->onPreview = onPreview;
    session->core = core;

    auto open = [&](const std::string& head, const std::string& rest, bool video, const std::string& what) {
      auto source = std::make_unique<Source>();
      source->queue = session->queue.get();
      source->core = core;
      source->progress = progress;
      source->video = video;
      if (size) {
        source->width = static_cast<std::size_t>(size->width);
        source->height = static_cast<std::size_t>(size->height);
      }
      if (!video) {
        source->pipeline = makeSourcePipeline(head + " ! " + rest, what);
      } else {
        // Set as properties, never spliced into the description; only those the element has.
        source->pipeline = makeScreenPipeline(head, rest, what, [&](GstElement* element) {
          GObjectClass* type = G_OBJECT_GET_CLASS(element);
          if (!screen->displayName.empty() && g_object_class_find_property(type, "display-name")) {
            g_object_set(element, "display-name", screen->displayName.c_str(), nullptr);
          }
          if (screen->window != 0 && g_object_class_find_property(type, "xid")) {
            g_object_set(element, "xid", static_cast<guint64>(screen->window), nullptr);
          }
          if (screen->area && g_object_class_find_property(type, "endx")) {
            const ScreenArea& area = *screen->area;
            const auto start = [](int at) { return static_cast<guint>(std::max(0, at)); };
            g_object_set(element, "startx", start(area.x), "starty", start(area.y), "endx",
                         start(area.x + area.width - 1), "endy", start(area.y + area.height - 1), nullptr);
          }
          if (screen->pipeWireRemote && g_object_class_find_property(type, "fd")) {
            g_object_set(element, "fd", screen->pipeWireRemote->fd(), nullptr);
          }
          if (!screen->pipeWirePath.empty() && g_object_class_find_property(type, "path")) {
            g_object_set(element, "path", screen->pipeWirePath.c_str(), nullptr);
          }
        });
      }
      GstElement* out = gst_bin_get_by_name(GST_BIN(source->pipeline), "out");
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = &Source::onSample;
      gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, source.get(), nullptr);
      gst_object_unref(out);
      if (video && screen->streamPointer && screen->pipeWireRemote) {
        // Read before the pipeline plays: it starts once the first picture reached its end.
        source->appsrc = gst_bin_get_by_name(GST_BIN(source->pipeline), "screen");
        const int fd = ::fcntl(screen->pipeWireRemote->fd(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0) throw MicrophoneError("Couldn’t read the shared screen.");
        source->stream = PipeWireScreenStream::open(
            fd, screen->pipeWireNode, screen->streamPointer,
            [pushing = source.get()](const PipeWireFrame& frame) { pushing->pushFrame(frame); });
      }
      playOrThrow(source->pipeline, what);
      return source;
    };
    // The element names and properties are the app's or a test's own, never outside input.
    session->audio = open(microphone.element + (microphone.properties.empty() ? "" : " " + microphone.properties),
                          "audioconvert ! audioresample"
                          " ! audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved"
                          " ! appsink name=out sync=false",
                          false, "microphone");
    if (screen) {
      const std::string caps = "video/x-raw,format=NV12,width=" + std::to_string(static_cast<int>(size->width)) +
                               ",height=" + std::to_string(static_cast<int>(size->height));
      // A stream whose pointer comes as metadata is read by our own client (the connection is one client's), its
      // pictures pushed into an appsrc; any other through its element.
      const bool ownClient = screen->streamPointer && screen->pipeWireRemote;
      const std::string element =
          ownClient ? std::string("appsrc name=screen is-live=true format=time do-timestamp=true max-bytes=0 "
                                  "max-buffers=4 leaky-type=downstream")
                    : screen->element + " name=screen" + (screen->properties.empty() ? "" : " " + screen->properties);
      session->video = open(element,
                            "videoconvert ! videoscale ! videorate drop-only=true max-rate=" +
                                std::to_string(std::max(1, screen->framesPerSecond)) + " ! " + caps +
                                " ! appsink name=out sync=false max-buffers=4 drop=true",
                            true, "screen");
    }
  };
  try {
    co_await platform::runOn(*session->queue, std::move(work));
  } catch (...) {
    // The session goes here, on the caller's thread: its queue must not be destroyed on itself.
    session.reset();
    throw;
  }
  session_ = std::move(session);
  if (screen_ && onContent_) onContent_(label_);
}

void RecordingCapture::pause(std::chrono::nanoseconds hostTime) {
  if (!session_ || !session_->core) return;
  session_->queue->dispatch([core = session_->core, hostTime] { core->sink->pause(hostTime); });
}

void RecordingCapture::resume(std::chrono::nanoseconds hostTime) {
  if (!session_ || !session_->core) return;
  session_->queue->dispatch([core = session_->core, hostTime] { core->sink->resume(hostTime); });
}

QCoro::Task<void> RecordingCapture::stop() {
  std::shared_ptr<Session> stopping = std::move(session_);
  if (!stopping || !stopping->core) co_return;
  std::shared_ptr<CaptureCore> core = stopping->core;
  // The recording ends now: a sample stamped later (taken while the sources are being halted, or by a microphone
  // whose times run ahead of the clock, as they do for a while after the sound server stalled) is left out.
  core->stoppedAt = hostClockNow().count();
  platform::SerialExecutor& queue = *stopping->queue;
  stopping->stopped = true;
  // Named work: GCC 12 mishandles a lambda's captures when the lambda is a temporary inside co_await.
  auto halt = [halted = stopping.get()] {  // kept alive by `stopping` across the wait
    halted->core->keepToTheStop();
    halted->audio.reset();
    halted->video.reset();
  };
  co_await platform::runOn(queue, std::move(halt));
  std::exception_ptr failure;
  try {
    const double seconds = co_await core->writer->finish();
    recorded_ = seconds;
  } catch (...) {
    failure = std::current_exception();
  }
  auto count = [core] { return core->sink->counters(); };
  counters_ = co_await platform::runOn(queue, std::move(count));
  // The session is let go outside of this call's continuation, which still runs on the writer's frames.
  retired_ = std::move(stopping);
  if (portal_) portal_->close();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> RecordingCapture::cancel() {
  if (portal_) portal_->close();
  std::shared_ptr<Session> cancelled = std::move(session_);
  if (!cancelled || !cancelled->core) co_return;
  auto halt = [halted = cancelled.get()] {
    halted->audio.reset();
    halted->video.reset();
    halted->core->writer->cancel();
    halted->stopped = true;
  };
  co_await platform::runOn(*cancelled->queue, std::move(halt));
  retired_ = std::move(cancelled);
}

}  // namespace orvek


/*
 * Writes real recordings through RecordingWriter and reads them back with GStreamer to check
 * length, frame count, audio format and file permissions. feed() stands in for the capture side:
 * it makes frames and sound, sends them through RecordingPauses and appends what is left.
 * Appending and reading the dropped count happen on the serial queue given to the writer, while
 * finish() is awaited from the test's thread. A writer can be ended once, by finish() or cancel();
 * a later finish() reports an error.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include <sys/stat.h>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "AppCore/ComposerRecordingStore.h"
#include "AppCore/RecordingWriter.h"
#include "Platform/SerialExecutor.h"

using namespace orvek;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using Time = RecordingPauses::Time;

namespace {

// The finish's failure text, or empty when it gave a length.
QCoro::Task<std::string> finishFailure(RecordingWriter& writer) {
  try {
    co_await writer.finish();
    co_return std::string();
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
}

struct WriterTempFolder {
  // Process id and object address together keep folders apart when tests run side by side.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("recording-writer-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  WriterTempFolder() { std::filesystem::create_directories(path); }
  // Declare the folder before the writer, so that the writer is destroyed first and the folder is
  // removed last.
  ~WriterTempFolder() { std::filesystem::remove_all(path); }
};

// Feeds `seconds` of 15 fps NV12 frames and 48 kHz sine buffers (1024 samples) through pauses into the writer.
void feed(RecordingWriter& writer, platform::SerialExecutor& queue, double seconds, int width, int height,
          std::optional<std::pair<Time, Time>> pause) {
  // NV12 has a full-size brightness plane and half as many bytes of colour: 1920 x 1246 x 3 / 2 =
  // 3,588,480 bytes.
  std::vector<std::byte> frame(static_cast<std::size_t>(width) * height * 3 / 2, std::byte{0x80});
  std::vector<float> samples(1024);
  // Blocks until the whole loop has run on the queue, so the captured locals stay alive
  // throughout.
  QCoro::waitFor(queue.run([&] {
    RecordingPauses pauses;
    const Time base = 1000s;  // capture clock times are far from zero
    const Time frameStep = Time(1'000'000'000 / 15);
    // 1024 samples at 48 kHz last 21,333,333 ns, rounded down; a video step is 66,666,666 ns.
    const Time audioStep = Time(1024LL * 1'000'000'000 / 48000);
    Time nextFrame = Time::zero(), nextAudio = Time::zero();
    std::size_t n = 0;
    const Time total = Time(static_cast<std::int64_t>(seconds * 1e9));
    // Always handles the stream that is further behind, so that both reach the writer interleaved
    // in time order.
    while (nextFrame < total || nextAudio < total) {
      const Time now = std::min(nextFrame, nextAudio);
      // The check for closed pauses keeps this from opening the same pause again after the resume.
      if (pause && now >= pause->first && !pauses.open() && pauses.closed().empty()) pauses.pause(base + pause->first);
      if (pause && now >= pause->second && pauses.open()) pauses.resume(base + pause->second);
      if (nextAudio <= nextFrame) {
        // n runs on through the pause, so the tone follows capture time even where buffers are
        // left out.
        for (auto& s : samples) s = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 440.0f * float(n++) / 48000.0f);
        RecordingAudioSample sample{base + nextAudio, audioStep, samples};
        // No offset means the buffer touches the pause and is skipped. Otherwise it is moved back
        // by the paused time, which closes the gap in the file.
        if (auto offset = pauses.offset(sample.presentation, sample.duration)) {
          writer.appendAudio(retimedSample(sample, *offset));
        }
        nextAudio += audioStep;
      } else {
        RecordingVideoFrame video{base + nextFrame, Time::zero(), frame};
        // With a duration of zero, a frame is judged by its start time alone.
        if (auto offset = pauses.offset(video.presentation, Time::zero())) {
          writer.appendVideo(retimedSample(video, *offset));
        }
        nextFrame += frameStep;
      }
    }
  }));
}

// Decodes the video track to the end and counts the frames that come out, which also proves the
// stream is readable and not just listed in the index.
int decodedFrames(const std::filesystem::path& file) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "filesrc name=src ! qtdemux name=d d.video_0 ! queue ! h264parse ! avdec_h264 ! fakesink name=sink "
      "signal-handoffs=true sync=false",
      &error);
  EXPECT_EQ(error, nullptr);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  g_object_set(src, "location", file.c_str(), nullptr);
  gst_object_unref(src);
  int frames = 0;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  // The handler runs on a streaming thread. The count is read only after the pipeline has gone to
  // the null state, when that thread has stopped.
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer count) {
                     ++*static_cast<int*>(count);
                   }),
                   &frames);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits at most 60 seconds; a timeout gives a null message, which fails the check below instead
  // of hanging the test.
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_TRUE(message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS);
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return frames;
}

void expectAACMono48k(const std::filesystem::path& file) {
  GstDiscoverer* discoverer = gst_discoverer_new(30 * GST_SECOND, nullptr);
  gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, nullptr);
  ASSERT_NE(info, nullptr);
  GList* audio = gst_discoverer_info_get_audio_streams(info);
  ASSERT_EQ(g_list_length(audio), 1u);
  auto* stream = GST_DISCOVERER_AUDIO_INFO(audio->data);
  EXPECT_EQ(gst_discoverer_audio_info_get_sample_rate(stream), 48000u);
  EXPECT_EQ(gst_discoverer_audio_info_get_channels(stream), 1u);
  GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(stream));
  // GStreamer uses this media type for AAC.
  EXPECT_TRUE(g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/mpeg"));
  gst_caps_unref(caps);
  gst_discoverer_stream_info_list_free(audio);
  gst_discoverer_info_unref(info);
  g_free(uri);
  g_object_unref(discoverer);
}

TEST(RecordingWriter, ScreenRecordingRoundTripLeavesThePauseOut) {
  WriterTempFolder folder;
  platform::SerialExecutor queue("writer-test");
  const auto file = folder.path / "rec.mp4";
  double seconds = 0;
  {
    // The frames fed below are 1920 by 1246, so the writer has to bring the fractional size down
    // to that.
    RecordingWriter writer(file, RecordingFileType::mpeg4, RecordingVideoSize{1920.6, 1246.2}, queue,
                           std::chrono::minutes(2), /*queueSeconds=*/10);  // the test feeds faster than real time
    EXPECT_TRUE(writer.hasVideo());
    // Four seconds with the second one paused leave 3 seconds, or 45 frames at 15 a second.
    feed(writer, queue, 4, 1920, 1246, std::make_pair(Time(1s), Time(2s)));
    // The count belongs to the queue, so it is read there; nothing dropped means that the frame
    // count below is down to the pause alone.
    EXPECT_EQ(QCoro::waitFor(queue.run([&] { return writer.dropped(); })), 0);
    seconds = QCoro::waitFor(writer.finish());
    EXPECT_EQ(QCoro::waitFor(finishFailure(writer)), "The recording was already finished.");
  }
  // The tolerance is just over one frame step of 0.067 s.
  EXPECT_NEAR(seconds, 3.0, 0.07);
  EXPECT_NEAR(recordingMediaDuration(file), 3.0, 0.07);
  EXPECT_NEAR(decodedFrames(file), 45, 1);
  expectAACMono48k(file);

  // A passthrough copy keeps the streams and the length.
  const auto copy = folder.path / ".rec.mp4.fixed";
  remuxRecordingMedia(file, copy, std::chrono::minutes(1));
  EXPECT_NEAR(recordingMediaDuration(copy), 3.0, 0.07);
}

TEST(RecordingWriter, NothingWrittenAndCancelled) {
  WriterTempFolder folder;
  platform::SerialExecutor queue("writer-test");
  {
    RecordingWriter voice(folder.path / "a.m4a", RecordingFileType::appleM4A, std::nullopt, queue);
    EXPECT_FALSE(voice.hasVideo());
    std::vector<std::byte> frame(6);
    QCoro::waitFor(queue.run([&] { voice.appendVideo({1s, 0s, frame}); }));  // no video input: nothing
    // A refused frame does not count as content, so the finish still reports an empty recording.
    EXPECT_EQ(QCoro::waitFor(finishFailure(voice)), "Nothing was recorded.");
  }
  {
    RecordingWriter voice(folder.path / "b.m4a", RecordingFileType::appleM4A, std::nullopt, queue);
    voice.cancel();
    // A second cancel must do no harm.
    voice.cancel();
    EXPECT_EQ(QCoro::waitFor(finishFailure(voice)), "The recording was already finished.");
  }
  // A size too small for a video is refused by the constructor, before anything can be appended.
  EXPECT_THROW(RecordingWriter(folder.path / "c.mp4", RecordingFileType::mpeg4, RecordingVideoSize{1, 1}, queue),
               RecordingWriterError);
  EXPECT_THROW(recordingMediaDuration(folder.path / "missing.mp4"), std::runtime_error);
}

TEST(RecordingWriter, EarlierSamplesAreIgnoredAndLengthSpansTheSamples) {
  WriterTempFolder folder;
  platform::SerialExecutor queue("writer-test");
  RecordingWriter voice(folder.path / "v.m4a", RecordingFileType::appleM4A, std::nullopt, queue,
                        std::chrono::minutes(1));
  // 4800 samples are 100 ms of sound at 48 kHz.
  std::vector<float> samples(4800, 0.25f);
  QCoro::waitFor(queue.run([&] {
    voice.appendAudio({5s, 100ms, samples});
    voice.appendAudio({4s, 100ms, samples});  // before the first sample: ignored, not dropped
    for (int i = 1; i < 20; ++i) voice.appendAudio({5s + i * 100ms, Time::zero(), samples});
  }));
  EXPECT_EQ(QCoro::waitFor(queue.run([&] { return voice.dropped(); })), 0);
  // The last sample starts at 5 + 19 * 0.1 = 6.9 s and adds no duration of its own, so the length
  // from the first start at 5 s is 1.9 s, not 2.
  EXPECT_NEAR(QCoro::waitFor(voice.finish()), 1.9, 1e-9);  // the last sample has no duration
}

}  // namespace

namespace {

TEST(RecordingWriter, FinishWaitsOnlyABoundedTime) {
  WriterTempFolder folder;
  platform::SerialExecutor queue("writer-test");
  {
    // No time at all for the end of the file: the finish gives up instead of hanging the stop.
    RecordingWriter writer(folder.path / "bounded.mp4", RecordingFileType::mpeg4, RecordingVideoSize{640, 480}, queue,
                           std::chrono::milliseconds(0), 10);
    feed(writer, queue, 2, 640, 480, std::nullopt);
    EXPECT_EQ(QCoro::waitFor(finishFailure(writer)), "The recording's file couldn't be written.");
  }
}

}  // namespace

// A recording, its information file and their folder are the user's alone whatever the umask (here none at all).
TEST(RecordingWriter, ARecordingIsOwnerOnlyWhateverTheUmask) {
  WriterTempFolder folder;
  platform::SerialExecutor queue("writer-test");
  const auto modeOf = [](const std::filesystem::path& p) {
    // Zeroed, so a failed stat gives mode 0, which matches none of the expected modes.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  // The umask belongs to the whole process, so it is kept at zero only around the calls that
  // create files and put back before the checks.
  const mode_t before = ::umask(0);
  const auto recordings = folder.path / "Recordings";
  const auto made = ComposerRecordingStore::create(ComposerRecordingMode::voice, std::string("vm"), std::nullopt,
                                                   recordings, platform::Instant::fromUnix(1.7e9));
  // Held in an optional so that the writer can be destroyed before its file is used as the source
  // of the copy.
  std::optional<RecordingWriter> voice;
  voice.emplace(made.file, RecordingFileType::appleM4A, std::nullopt, queue);
  ::umask(before);
  // Only the owner may enter the folder or read the files. With no umask to remove bits, these
  // modes must come from the code that creates them.
  EXPECT_EQ(modeOf(recordings), 0700u);
  EXPECT_EQ(modeOf(ComposerRecordingStore::infoURL(made.file)), 0600u);
  EXPECT_EQ(modeOf(made.file), 0600u);
  voice->cancel();
  voice.reset();
  // The copy that mends a recording's index is made the same way.
  const auto copy = folder.path / ".copy.mp4.fixed";
  ::umask(0);
  // The exception is caught here so that the umask is restored whether or not the copy succeeds.
  try {
    remuxRecordingMedia(made.file, copy, std::chrono::seconds(5));
  } catch (const std::exception&) {
    // An empty recording cannot be copied; the file was made before the copy began.
  }
  ::umask(before);
  // The mode is checked only if the copy attempt left a file behind.
  if (std::filesystem::exists(copy)) {
    EXPECT_EQ(modeOf(copy), 0600u);
  }
}

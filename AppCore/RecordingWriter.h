#pragma once

// Writes the live audio and video samples of a composer recording into one media file: H.264 and AAC in a
// fragmented MPEG-4 movie for a screen recording, AAC alone for a voice recording (GStreamer inside).
//
//   platform::SerialExecutor queue("recording");
//   RecordingWriter writer(file, RecordingFileType::mpeg4, RecordingVideoSize{1920, 1080}, queue);
//   queue.dispatch([&] { writer.appendVideo(frame); });   // appends only on the writer's queue
//   double seconds = co_await writer.finish();           // or writer.cancel()
//
// A sample that an input cannot take at once (its queue is full) is dropped and counted, never waited for.

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "AppCore/RecordingPauses.h"

namespace platform {
class SerialExecutor;
}

namespace orvek {

enum class RecordingFileType { mpeg4, appleM4A };

struct RecordingVideoSize {
  double width = 0, height = 0;
};

// One microphone buffer: 48 kHz mono 32-bit float samples at a time of the capture clock.
struct RecordingAudioSample {
  RecordingPauses::Time presentation{};
  RecordingPauses::Time duration{};  // zero or less: unknown
  std::span<const float> samples;
};

// One video frame: NV12 (a luma plane, then interleaved chroma) of the writer's size.
struct RecordingVideoFrame {
  RecordingPauses::Time presentation{};
  RecordingPauses::Time duration{};
  std::span<const std::byte> nv12;
};

// The sample moved back by the offset of the recording's pauses (nothing else changes).
template <class Sample>
Sample retimedSample(Sample sample, RecordingPauses::Time offset) {
  sample.presentation -= offset;
  return sample;
}

class RecordingWriterError : public std::runtime_error {
 public:
  enum class Kind { cannotWrite, empty, finished };
  RecordingWriterError(Kind kind, std::string what = {});
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class RecordingWriter {
 public:
  // Longest wait for the file's end to be written before the writer gives up and fails the finish.
  static constexpr std::chrono::milliseconds defaultFinishLimit{10'000};

  // Seconds of media each input holds before it is not ready and drops what comes.
  static constexpr int defaultQueueSeconds = 2;

  // Throws RecordingWriterError (cannotWrite) when the pipeline cannot be made or started.
  RecordingWriter(std::filesystem::path file, RecordingFileType type, std::optional<RecordingVideoSize> videoSize,
                  platform::SerialExecutor& queue, std::chrono::milliseconds finishLimit = defaultFinishLimit,
                  int queueSeconds = defaultQueueSeconds);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // On the writer's queue only.
  void appendAudio(const RecordingAudioSample& sample);
  void appendVideo(const RecordingVideoFrame& frame);

  // Ends the file and gives the recorded length in seconds. Fails with empty when nothing was written, finished
  // after a finish or cancel, cannotWrite "file" when the file could not be completed in time.
  QCoro::Task<double> finish();
  // Stops writing for good; returns at once.
  void cancel();

  const std::filesystem::path& file() const noexcept { return file_; }
  platform::SerialExecutor& queue() const noexcept { return queue_; }
  // Read on the queue.
  std::int64_t dropped() const noexcept;
  // Whether every input can take another second of media now (a capture paced by the clock never waits for it;
  // an offline producer can).
  bool isReadyForMoreMedia() const noexcept;
  bool hasVideo() const noexcept;

 private:
  struct Pipeline;

  std::filesystem::path file_;
  platform::SerialExecutor& queue_;
  std::chrono::milliseconds finishLimit_;
  std::shared_ptr<Pipeline> pipeline_;
};

// Empties `file` (making it when missing) as a file of mode 0600, whatever the umask, so a media sink that then opens
// it for writing keeps it the user's alone. Links are not followed; a failure is left to the sink.
void makeOwnerOnlyRecordingFile(const std::filesystem::path& file);
// The media file's duration in seconds (GstDiscoverer); throws std::runtime_error when it cannot be read.
double recordingMediaDuration(const std::filesystem::path& file);
// Copies every stream of an MPEG-4 file into a new, finalised MPEG-4 file without re-encoding; throws
// std::runtime_error on failure. Waits at most `limit`.
void remuxRecordingMedia(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::chrono::milliseconds limit = RecordingWriter::defaultFinishLimit);

}  // namespace orvek

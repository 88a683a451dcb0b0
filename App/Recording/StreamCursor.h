#pragma once

// The pointer of a Wayland screen recording: when the desktop's screen sharing service is asked for the "metadata"
// cursor mode, the pointer is not drawn into the picture; each buffer of the PipeWire stream carries it as cursor
// metadata instead (the cursor's position in the stream's pixels and, when its picture changed, that picture). This
// reads that metadata, which comes from another process and is checked in full, and turns it into the pointer of a
// recording's pointer track.
//
//   auto pointer = std::make_shared<StreamCursorPointer>();
//   pointer->take(metadataBytes);                 // from the stream's thread, for each buffer that carries some
//   CursorTrackRecorder track(pointer->source(), x11CaptureGeometry(streamSize, std::nullopt), startedAt, scheduler);
//
// The metadata's layout, in the host's byte order: a header of seven 32-bit fields (id, flags, position x and y,
// hotspot x and y, the offset of the bitmap from the header's start; id 0 means no cursor data, offset 0 no new
// bitmap), and at that offset a bitmap header of five (format, width, height, stride, the offset of the pixels from
// the bitmap header's start; format 0 means no new bitmap, a pixel offset of 0 an invisible cursor).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "App/Recording/CursorTrackRecorder.h"
#include "App/Recording/MicrophoneSource.h"

namespace orvek {

struct StreamCursorBitmap {
  static constexpr std::uint32_t maxSide = 1024;
  std::uint32_t format = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t stride = 0;
  // Four bytes a pixel, rows `stride` apart; empty for an invisible cursor.
  std::span<const std::byte> pixels;
};

struct StreamCursor {
  static constexpr std::size_t headerSize = 28;
  static constexpr std::size_t bitmapHeaderSize = 20;
  std::uint32_t id = 0;
  std::int32_t x = 0, y = 0;              // where the pointer is, in the stream's pixels
  std::int32_t hotspotX = 0, hotspotY = 0;  // of the bitmap
  // A new picture of the cursor; none when it did not change.
  std::optional<StreamCursorBitmap> bitmap;
};

// The cursor of one buffer's metadata region. None when the region holds no cursor data (id 0) or does not read: too
// short for its header, a bitmap header or its pixels not wholly inside the region, a bitmap wider or higher than
// StreamCursorBitmap::maxSide or with rows shorter than its width.
std::optional<StreamCursor> parseStreamCursor(std::span<const std::byte> region);

// The pointer as the stream's metadata last gave it, for a pointer track. take() may be called from any thread.
class StreamCursorPointer : public std::enable_shared_from_this<StreamCursorPointer> {
 public:
  // Reads one buffer's metadata; a region without cursor data or that does not read changes nothing. True when it
  // gave a position.
  bool take(std::span<const std::byte> region);
  // The latest position; none before the first.
  std::optional<RecordingPoint> position() const;
  // A pointer source for a CursorTrackRecorder reading this pointer (no buttons: the metadata has none).
  std::unique_ptr<PointerSource> source();

 private:
  mutable std::mutex lock_;
  std::optional<RecordingPoint> position_;
};

// The pointer track of a capture whose stream carries the pointer: positions in the stream's pixels land in the
// recording of the whole stream.
std::unique_ptr<CursorTrackRecorder> streamCursorTracker(const StreamPointer& stream, platform::Instant startedAt,
                                                         platform::Scheduler& scheduler);

}  // namespace orvek

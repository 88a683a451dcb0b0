/*
 * Reads the cursor metadata of a stream's buffers and keeps the latest position for a pointer
 * track. The parser checks each offset and size against the region before it reads there.
 * StreamCursorPointer stores the parsed position under a lock, and the source it hands out reads
 * it back under the same lock, so the writing and the reading side may be different threads.
 */
#include "App/Recording/StreamCursor.h"

#include <cstring>
#include <limits>

namespace orvek {

namespace {

// Copies the bytes because a field may lie at an unaligned address. The caller must have checked
// that four bytes are there from `at`.
std::uint32_t streamCursorWord(std::span<const std::byte> region, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, region.data() + at, sizeof value);
  return value;
}

std::int32_t streamCursorSigned(std::span<const std::byte> region, std::size_t at) {
  std::int32_t value = 0;
  std::memcpy(&value, region.data() + at, sizeof value);
  return value;
}

// Shares ownership of the pointer, so a track can go on reading after the stream's side has let go
// of it.
class StreamCursorSource final : public PointerSource {
 public:
  explicit StreamCursorSource(std::shared_ptr<const StreamCursorPointer> pointer) : pointer_(std::move(pointer)) {}
  std::optional<PointerState> read() override {
    const auto at = pointer_->position();
    if (!at) return std::nullopt;
    return PointerState{*at, 0};
  }

 private:
  std::shared_ptr<const StreamCursorPointer> pointer_;
};

}  // namespace

std::optional<StreamCursor> parseStreamCursor(std::span<const std::byte> region) {
  if (region.size() < StreamCursor::headerSize) return std::nullopt;
  StreamCursor cursor;
  cursor.id = streamCursorWord(region, 0);
  if (cursor.id == 0) return std::nullopt;
  cursor.x = streamCursorSigned(region, 8);
  cursor.y = streamCursorSigned(region, 12);
  cursor.hotspotX = streamCursorSigned(region, 16);
  cursor.hotspotY = streamCursorSigned(region, 20);
  const std::size_t bitmapAt = streamCursorWord(region, 24);
  if (bitmapAt == 0) return cursor;
  // The offset is compared with the size first, so the subtraction can't wrap. A 48-byte region
  // with its bitmap at 28 just passes: 48 - 28 leaves the 20 bytes of the header.
  if (bitmapAt < StreamCursor::headerSize || bitmapAt > region.size() ||
      region.size() - bitmapAt < StreamCursor::bitmapHeaderSize) {
    return std::nullopt;
  }
  const auto bitmapRegion = region.subspan(bitmapAt);
  StreamCursorBitmap bitmap;
  bitmap.format = streamCursorWord(bitmapRegion, 0);
  if (bitmap.format == 0) return cursor;
  bitmap.width = streamCursorWord(bitmapRegion, 4);
  bitmap.height = streamCursorWord(bitmapRegion, 8);
  bitmap.stride = streamCursorWord(bitmapRegion, 12);
  const std::size_t pixelsAt = streamCursorWord(bitmapRegion, 16);
  // Bounding the sides here also keeps the 32-bit width * 4 below from overflowing; it is at most
  // 4096.
  if (bitmap.width > StreamCursorBitmap::maxSide || bitmap.height > StreamCursorBitmap::maxSide) return std::nullopt;
  if (pixelsAt != 0) {
    // A height of 0 would make height - 1 wrap around in the byte count below.
    if (bitmap.width == 0 || bitmap.height == 0) return std::nullopt;
    // The stride is read as a signed number by the stream's side; rows are never shorter than the width.
    if (bitmap.stride > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        bitmap.stride < bitmap.width * 4) {
      return std::nullopt;
    }
    // The last row needs no padding after it: width 2, height 3 and stride 12 take 12 * 2 + 8 = 32
    // bytes, not 36.
    const std::size_t bytes = static_cast<std::size_t>(bitmap.stride) * (bitmap.height - 1) + bitmap.width * 4;
    if (pixelsAt < StreamCursor::bitmapHeaderSize || pixelsAt > bitmapRegion.size() ||
        bitmapRegion.size() - pixelsAt < bytes) {
      return std::nullopt;
    }
    // A view into the caller's region, not a copy, so it is valid only as long as those bytes are.
    bitmap.pixels = bitmapRegion.subspan(pixelsAt, bytes);
  }
  cursor.bitmap = bitmap;
  return cursor;
}

// Parsing happens before the lock is taken, so a reader waits only for the assignment. A region
// with a malformed bitmap is refused whole, its position included.
bool StreamCursorPointer::take(std::span<const std::byte> region) {
  const auto cursor = parseStreamCursor(region);
  if (!cursor) return false;
  std::lock_guard hold(lock_);
  position_ = RecordingPoint{static_cast<double>(cursor->x), static_cast<double>(cursor->y)};
  return true;
}

std::optional<RecordingPoint> StreamCursorPointer::position() const {
  std::lock_guard hold(lock_);
  return position_;
}

// shared_from_this needs the object to be held by a shared_ptr already; on one that isn't, it
// throws std::bad_weak_ptr.
std::unique_ptr<PointerSource> StreamCursorPointer::source() {
  return std::make_unique<StreamCursorSource>(shared_from_this());
}

std::unique_ptr<CursorTrackRecorder> streamCursorTracker(const StreamPointer& stream, platform::Instant startedAt,
                                                         platform::Scheduler& scheduler) {
  // Null tells the caller that this stream carries no pointer and so gets no track from here.
  if (!stream.pointer) return nullptr;
  return std::make_unique<CursorTrackRecorder>(stream.pointer->source(), x11CaptureGeometry(stream.size, std::nullopt),
                                               startedAt, scheduler);
}

}  // namespace orvek

// The cursor metadata of a Wayland screen recording's stream, read without a desktop: the header and its bitmap
// checked field by field, and the positions it gives followed by a pointer track on the virtual clock.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/Recording/ComposerRecorder.h"
#include "App/Recording/StreamCursor.h"
#include "AppCore/CursorTrack.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace orvek;

// Cursor metadata as the stream writes it: the header, then (when `bitmap`) a bitmap header at `bitmapAt` and
// `pixelBytes` bytes of pixels after it.
struct CursorBytes {
  // The defaults describe a plain cursor: a non-zero id, since id 0 means that the region holds no
  // cursor, and no bitmap.
  std::uint32_t id = 1, flags = 0;
  std::int32_t x = 0, y = 0, hotspotX = 0, hotspotY = 0;
  // Counted from the start of the region. It is written to the header even when `bitmap` is false,
  // so a case can give an offset with nothing behind it.
  std::uint32_t bitmapAt = 0;
  bool bitmap = false;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0, pixelsAt = 0;
  std::size_t pixelBytes = 0;

  std::vector<std::byte> bytes() const {
    std::vector<std::byte> out(StreamCursor::headerSize);
    // Grows the region whenever a field ends past its present size, so the bitmap header needs no
    // separate allocation. The `sizeof value` of each argument decides how many bytes are written,
    // so the members' exact integer types matter.
    auto put = [&out](std::size_t at, auto value) {
      if (out.size() < at + sizeof value) out.resize(at + sizeof value);
      std::memcpy(out.data() + at, &value, sizeof value);
    };
    put(0, id);
    put(4, flags);
    put(8, x);
    put(12, y);
    put(16, hotspotX);
    put(20, hotspotY);
    put(24, bitmapAt);
    if (bitmap) {
      put(bitmapAt + 0, format);
      put(bitmapAt + 4, width);
      put(bitmapAt + 8, height);
      put(bitmapAt + 12, stride);
      put(bitmapAt + 16, pixelsAt);
      // `pixelsAt` counts from the bitmap header, not from the region's start. When it is 0 the
      // region ends right after the bitmap header, whatever `pixelBytes` says.
      if (pixelsAt) out.resize(bitmapAt + pixelsAt + pixelBytes, std::byte(0x7f));
    }
    return out;
  }
};

CursorBytes at(std::int32_t x, std::int32_t y) {
  CursorBytes c;
  c.x = x;
  c.y = y;
  return c;
}

// Stride and pixel bytes are given apart from width and height so that a case can make them
// disagree. The bitmap header follows the cursor header directly, and the pixels follow the bitmap
// header.
CursorBytes withBitmap(std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::size_t pixelBytes) {
  CursorBytes c = at(640, 360);
  c.hotspotX = 3;
  c.hotspotY = 4;
  c.bitmapAt = StreamCursor::headerSize;
  c.bitmap = true;
  c.format = 7;
  c.width = width;
  c.height = height;
  c.stride = stride;
  c.pixelsAt = StreamCursor::bitmapHeaderSize;
  c.pixelBytes = pixelBytes;
  return c;
}

TEST(StreamCursor, ReadsThePositionAndABitmapWhollyInsideTheRegion) {
  const auto plain = parseStreamCursor(at(-12, 4000).bytes());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->x, -12);
  EXPECT_EQ(plain->y, 4000);
  EXPECT_FALSE(plain->bitmap);

  // 32 pixels of 4 bytes make a stride of 128, and 24 such rows make 3072 bytes. The region is
  // kept in a variable because the parsed pixels point into it.
  const auto drawn = withBitmap(32, 24, 32 * 4, 32 * 4 * 24).bytes();
  const auto cursor = parseStreamCursor(drawn);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->x, 640);
  EXPECT_EQ(cursor->hotspotX, 3);
  EXPECT_EQ(cursor->hotspotY, 4);
  ASSERT_TRUE(cursor->bitmap);
  EXPECT_EQ(cursor->bitmap->format, 7u);
  EXPECT_EQ(cursor->bitmap->width, 32u);
  EXPECT_EQ(cursor->bitmap->height, 24u);
  EXPECT_EQ(cursor->bitmap->pixels.size(), 32u * 4 * 24);
  // The same address, not just equal bytes: the parser gives a view into the region, so the region
  // must outlive the result.
  EXPECT_EQ(cursor->bitmap->pixels.data(), drawn.data() + StreamCursor::headerSize + StreamCursor::bitmapHeaderSize);

  // An invisible cursor has a bitmap without pixels; format 0 is no new bitmap.
  CursorBytes invisible = withBitmap(32, 24, 128, 0);
  invisible.pixelsAt = 0;
  const auto hidden = parseStreamCursor(invisible.bytes());
  ASSERT_TRUE(hidden && hidden->bitmap);
  EXPECT_TRUE(hidden->bitmap->pixels.empty());
  CursorBytes unchanged = withBitmap(32, 24, 128, 128 * 24);
  unchanged.format = 0;
  // The position still reads when the format is 0; just the bitmap is left out of the result.
  const auto same = parseStreamCursor(unchanged.bytes());
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->bitmap);
  // The last row needs only its pixels, not a whole stride.
  EXPECT_TRUE(parseStreamCursor(withBitmap(2, 2, 64, 64 + 8).bytes()));
}

TEST(StreamCursor, RegionsThatHoldNoCursorOrDoNotReadGiveNone) {
  // One malformed region, and the name a failed expectation prints for it.
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
  };
  CursorBytes noData = at(1, 1);
  noData.id = 0;
  CursorBytes bitmapInHeader = withBitmap(2, 2, 8, 16);
  bitmapInHeader.bitmapAt = 8;
  // No bitmap is written, so the region ends with the cursor header and offset 4096 points beyond
  // it.
  CursorBytes bitmapPastEnd = at(1, 1);
  bitmapPastEnd.bitmapAt = 4096;
  auto bitmapHeaderCut = withBitmap(2, 2, 8, 16).bytes();
  // Leaves 12 bytes of the bitmap header: format, width and height are there, stride and pixel
  // offset are gone.
  bitmapHeaderCut.resize(StreamCursor::headerSize + 12);
  CursorBytes pixelsInHeader = withBitmap(2, 2, 8, 16);
  pixelsInHeader.pixelsAt = 8;
  CursorBytes hugeOffset = withBitmap(2, 2, 8, 0);
  hugeOffset.bitmapAt = 0xffffffffu;
  // Just the header carries the offset. With `bitmap` set, bytes() would try to write a bitmap
  // header at that place.
  hugeOffset.bitmap = false;
  CursorBytes hugePixels = withBitmap(2, 2, 8, 16);
  hugePixels.pixelsAt = 0xfffffff0u;
  hugePixels.pixelBytes = 0;
  // The huge pixel offset is patched into a finished region. bytes() would add it to `bitmapAt` in
  // 32 bits, where the sum wraps round to a small number, and would size the region by that.
  std::vector<std::byte> hugePixelsBytes = withBitmap(2, 2, 8, 16).bytes();
  std::memcpy(hugePixelsBytes.data() + StreamCursor::headerSize + 16, &hugePixels.pixelsAt, 4);
  // Some cases sit right at a limit. A 16 × 16 bitmap with stride 64 needs 15 × 64 + 64 = 1024
  // bytes and gets 1023; a stride of 60 is below 16 × 4 = 64. The height 0x40000000 times a stride
  // of 4 is 2^32, which becomes 0 in 32-bit arithmetic, so a size check done in 32 bits would let
  // it pass.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"a header cut short", std::vector<std::byte>(StreamCursor::headerSize - 1)},
      {"no cursor data", noData.bytes()},
      {"a bitmap inside the header", bitmapInHeader.bytes()},
      {"a bitmap past the end", bitmapPastEnd.bytes()},
      {"a bitmap offset near the top of the range", hugeOffset.bytes()},
      {"a bitmap header cut short", bitmapHeaderCut},
      {"pixels inside the bitmap header", pixelsInHeader.bytes()},
      {"pixels past the end", hugePixelsBytes},
      {"pixels cut short", withBitmap(16, 16, 64, 64 * 16 - 1).bytes()},
      {"rows shorter than the width", withBitmap(16, 16, 60, 64 * 16).bytes()},
      {"a stride that reads negative", withBitmap(16, 16, 0x80000000u, 64).bytes()},
      {"a bitmap too wide", withBitmap(StreamCursorBitmap::maxSide + 1, 1, (StreamCursorBitmap::maxSide + 1) * 4, 0).bytes()},
      {"a bitmap too high", withBitmap(1, 0x40000000u, 4, 64).bytes()},
      {"pixels of an empty bitmap", withBitmap(0, 16, 64, 64).bytes()},
  };
  for (const auto& c : cases) EXPECT_FALSE(parseStreamCursor(c.bytes)) << c.name;
}

// The positions of the stream's metadata become the recording's pointer track, in video pixels; metadata that
// does not read leaves the pointer where it was.
TEST(StreamCursor, ThePositionsItGivesBecomeThePointerTrack) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto pointer = std::make_shared<StreamCursorPointer>();
  EXPECT_FALSE(pointer->position());
  // A 2560 × 1440 stream is recorded at 1920 × 1080.
  const auto geometry = x11CaptureGeometry({2560, 1440}, std::nullopt);
  ASSERT_TRUE(geometry);
  CursorTrackRecorder track(pointer->source(), geometry, vs.nowWall(), vs);
  track.start();  // nothing yet: no sample
  // Metadata comes on the stream's thread.
  std::thread([&] { EXPECT_TRUE(pointer->take(at(1280, 720).bytes())); }).join();
  // Time moves only here, so the sample of the first position is taken during this step. The
  // thread was joined before it, so the position is already in place.
  vs.advance(0.1);
  CursorBytes noData = at(0, 0);
  noData.id = 0;
  // Both refused regions come while (1280, 720) is current. If either changed the position, a
  // further entry would show up in the track below.
  EXPECT_FALSE(pointer->take(noData.bytes()));
  EXPECT_FALSE(pointer->take(std::vector<std::byte>(3)));
  vs.advance(0.2);
  EXPECT_TRUE(pointer->take(withBitmap(8, 8, 32, 32 * 8).bytes()));  // at (640, 360)
  vs.advance(0.2);
  track.stop();
  const auto& positions = track.builder().positions();
  // Half a second passes but two entries remain: a pointer that stays put adds no new ones.
  ASSERT_EQ(positions.size(), 2u);
  // The scale is 1920 / 2560 = 0.75, so (1280, 720) becomes (960, 540) and (640, 360) becomes
  // (480, 270).
  EXPECT_EQ(positions[0].x, 960);
  EXPECT_EQ(positions[0].y, 540);
  EXPECT_EQ(positions[1].x, 480);
  EXPECT_EQ(positions[1].y, 270);
  EXPECT_GT(positions[1].t, positions[0].t);
}

// A screen capture whose stream carries the pointer, of a 2560 × 1440 stream.
class StreamPointerCapture final : public MicrophoneSource {
 public:
  explicit StreamPointerCapture(std::shared_ptr<StreamCursorPointer> pointer) : pointer_(std::move(pointer)) {}
  // The optional is filled even when `pointer_` is null, as it is for the voice capture in the
  // test below.
  std::optional<StreamPointer> streamPointer() const override { return StreamPointer{pointer_, {2560, 1440}}; }
  QCoro::Task<void> start(std::filesystem::path file) override {
    // Leaves a real file at the path, so that the recorder has something to keep when it stops.
    std::ofstream(file) << "movie";
    co_return;
  }
  QCoro::Task<void> stop() override { co_return; }

 private:
  // Shared with the test, which goes on feeding positions while the recording runs.
  std::shared_ptr<StreamCursorPointer> pointer_;
};

TEST(StreamCursor, AScreenRecordingWhoseStreamCarriesThePointerGetsItsTrackWithoutTheWindowingSystems) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  auto pointer = std::make_shared<StreamCursorPointer>();
  // Taken before the recording starts, so the track's first entry is already this place, scaled to
  // (960, 540).
  ASSERT_TRUE(pointer->take(at(1280, 720).bytes()));
  // No tracker of the windowing system's pointer, as in a Wayland session.
  ComposerRecorder recorder(std::filesystem::path(dir.path()) / "Recordings",
                            [] { return std::make_unique<StreamPointerCapture>(nullptr); }, vs,
                            [pointer] { return std::make_unique<StreamPointerCapture>(pointer); });
  int owner = 0;
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
  vs.advance(0.5);
  // Two pixels from the right edge: 2558 × 0.75 = 1918.5, which the track holds as 1918.
  ASSERT_TRUE(pointer->take(at(2560 - 2, 0).bytes()));
  vs.advance(0.5);
  testsupport::runTask(vs, recorder.stopRecording());
  ASSERT_TRUE(recorder.recording.peek());
  // The track is a file of its own, whose path is derived from that of the recorded movie.
  std::ifstream file(cursorTrackURL(recorder.recording.peek()->file));
  ASSERT_TRUE(file);
  const CursorTrack track = CursorTrack::decode(std::string(std::istreambuf_iterator<char>(file), {}));
  ASSERT_GE(track.positions.size(), 2u);
  EXPECT_EQ(track.positions.front().x, 960);
  EXPECT_EQ(track.positions.front().y, 540);
  EXPECT_EQ(track.positions.back().x, 1918);
  EXPECT_EQ(track.positions.back().y, 0);
  testsupport::runTask(vs, recorder.discardCurrent());

  // A voice recording has none.
  testsupport::runTask(vs, recorder.startRecording(ComposerRecordingMode::voice, &owner, std::nullopt, "vm1", "c1"));
  vs.advance(0.5);
  testsupport::runTask(vs, recorder.stopRecording());
  ASSERT_TRUE(recorder.recording.peek());
  EXPECT_FALSE(std::filesystem::exists(cursorTrackURL(recorder.recording.peek()->file)));
}

}  // namespace

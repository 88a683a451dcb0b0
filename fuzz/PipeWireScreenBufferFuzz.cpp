// Where a shared screen's buffer says its picture lies: any chunk (offset, size, stride) and picture size over any
// memory, and what reads lies wholly inside the memory, its rows at least the width apart, every row readable. The
// same bytes as cursor metadata: the pointer's picture they give is drawn over a picture of that size without
// writing outside it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "App/Recording/PipeWireScreenStream.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::uint32_t screenBufferWord(orvekfuzz::Reader& in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | in.byte();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader in(data, size);
  const std::uint32_t offset = screenBufferWord(in);
  const std::uint32_t chunkSize = screenBufferWord(in);
  const auto stride = static_cast<std::int32_t>(screenBufferWord(in));
  // Small pictures, so that memory of their size is often enough.
  const int width = static_cast<int>(screenBufferWord(in) % 70) - 2;
  const int height = static_cast<int>(screenBufferWord(in) % 70) - 2;
  const auto rest = in.rest();
  // The memory: a copy of its own, so that a read past it is a read past this allocation.
  const std::vector<std::byte> memory(reinterpret_cast<const std::byte*>(rest.data()),
                                      reinterpret_cast<const std::byte*>(rest.data()) + rest.size());
  orvek::ScreenCursorImage image;
  image.take(memory);
  orvekfuzz::check(!image.visible || image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4,
                   "a pointer picture of another size than it says");
  if (width > 0 && height > 0) {
    std::vector<std::byte> packed(static_cast<std::size_t>(width) * height * 4);
    orvek::drawScreenCursor(packed, width, height, "BGRx", image);
  }
  const auto picture = orvek::pipeWirePicture(memory, offset, chunkSize, stride, width, height);
  if (!picture) return 0;
  orvekfuzz::check(chunkSize > 0 && width > 0 && height > 0, "a picture of nothing");
  orvekfuzz::check(picture->stride >= width * 4, "rows shorter than the width");
  const std::byte* first = picture->pixels.data();
  orvekfuzz::check(first >= memory.data() && first + picture->pixels.size() <= memory.data() + memory.size(),
                   "pixels outside the memory");
  orvekfuzz::check(first == memory.data() + offset, "pixels elsewhere than the chunk's offset");
  unsigned sum = 0;
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width * 4; ++x) {
      sum += static_cast<unsigned>(picture->pixels[static_cast<std::size_t>(row) * picture->stride + x]);
    }
  }
  (void)sum;
  return 0;
}

// Cursor metadata of a screen sharing stream: any bytes read without reading outside them, and what reads is in
// range: a bitmap's pixels lie wholly inside the input, its sides within the limit and its rows at least its width.
// The pointer that takes the bytes moves exactly when they read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "App/Recording/StreamCursor.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of its own, so that a read past the input is a read past this allocation.
  const std::vector<std::byte> region(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + size);
  const std::span<const std::byte> bytes(region);
  const auto cursor = orvek::parseStreamCursor(bytes);
  if (cursor) {
    orvekfuzz::check(bytes.size() >= orvek::StreamCursor::headerSize, "a cursor from a region shorter than its header");
    orvekfuzz::check(cursor->id != 0, "a cursor without cursor data");
    if (cursor->bitmap && !cursor->bitmap->pixels.empty()) {
      const auto& bitmap = *cursor->bitmap;
      const auto* first = bitmap.pixels.data();
      orvekfuzz::check(first >= bytes.data() && first + bitmap.pixels.size() <= bytes.data() + bytes.size(),
                       "pixels outside the region");
      orvekfuzz::check(bitmap.width >= 1 && bitmap.height >= 1, "pixels of an empty bitmap");
      orvekfuzz::check(bitmap.width <= orvek::StreamCursorBitmap::maxSide &&
                           bitmap.height <= orvek::StreamCursorBitmap::maxSide,
                       "a bitmap past the side limit");
      orvekfuzz::check(bitmap.stride >= bitmap.width * 4, "rows shorter than the width");
      orvekfuzz::check(bitmap.pixels.size() ==
                           static_cast<std::size_t>(bitmap.stride) * (bitmap.height - 1) + bitmap.width * 4,
                       "pixels of another size than the bitmap's");
      // Every pixel of every row can be read.
      unsigned sum = 0;
      for (std::uint32_t row = 0; row < bitmap.height; ++row) {
        for (std::uint32_t x = 0; x < bitmap.width * 4; ++x) {
          sum += static_cast<unsigned>(bitmap.pixels[static_cast<std::size_t>(row) * bitmap.stride + x]);
        }
      }
      (void)sum;
    }
  }
  auto pointer = std::make_shared<orvek::StreamCursorPointer>();
  orvekfuzz::check(pointer->take(bytes) == cursor.has_value(), "the pointer took other bytes than the parser reads");
  orvekfuzz::check(pointer->position().has_value() == cursor.has_value(), "the pointer moved without a cursor");
  if (cursor) {
    orvekfuzz::check(pointer->position()->x == cursor->x && pointer->position()->y == cursor->y,
                     "the pointer is not where the cursor is");
  }
  return 0;
}

/*
 * Reads facts out of encoded image bytes without decoding pixels, and hands out the shared
 * executor for image work. recordedResolution picks a parser by the leading signature: the PNG one
 * walks chunks, the JPEG one walks marker segments and passes EXIF payloads to a TIFF directory
 * reader. looksLikeHeif compares the brands in a leading ftyp box. They all read through Bytes,
 * whose integer reads are unchecked, so a range must be proved with has before it is read.
 */
#include "App/Networking/ImageData.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

// Bounds-checked big- and little-endian reads over the byte buffer.
class Bytes {
 public:
  explicit Bytes(const QByteArray& data) : data_(data) {}

  std::size_t size() const { return static_cast<std::size_t>(data_.size()); }
  // Subtracting from the size avoids wrap-around with huge offsets: for 10 bytes, offset 8 and
  // count 4 test 4 <= 2 and fail.
  bool has(std::size_t offset, std::size_t count) const { return offset <= size() && count <= size() - offset; }
  std::uint8_t u8(std::size_t at) const { return static_cast<std::uint8_t>(data_[static_cast<qsizetype>(at)]); }
  std::uint32_t u16be(std::size_t at) const { return (std::uint32_t{u8(at)} << 8) | u8(at + 1); }
  std::uint32_t u32be(std::size_t at) const { return (u16be(at) << 16) | u16be(at + 2); }
  std::uint32_t u16(std::size_t at, bool bigEndian) const {
    return bigEndian ? u16be(at) : (std::uint32_t{u8(at + 1)} << 8) | u8(at);
  }
  std::uint32_t u32(std::size_t at, bool bigEndian) const {
    return bigEndian ? u32be(at) : (u16(at + 2, false) << 16) | u16(at, false);
  }
  bool matches(std::size_t at, std::string_view text) const {
    if (!has(at, text.size())) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (u8(at + i) != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
  }

 private:
  // Held by reference, so the buffer must outlive the reader.
  const QByteArray& data_;
};

constexpr double kInchesPerMetre = 39.37007874015748;
constexpr double kCentimetresPerInch = 2.54;

std::optional<RecordedResolution> pngResolution(const Bytes& b) {
  std::size_t at = 8;  // after the signature
  while (b.has(at, 8)) {
    const std::uint32_t length = b.u32be(at);
    const std::size_t body = at + 8;
    if (b.matches(at + 4, "IDAT") || b.matches(at + 4, "IEND")) return std::nullopt;  // pHYs comes before the data
    if (b.matches(at + 4, "pHYs")) {
      if (length < 9 || !b.has(body, 9)) return std::nullopt;
      if (b.u8(body + 8) != 1) return std::nullopt;  // unit 0: an aspect ratio only
      // Pixels per metre become dots per inch: 2835 / 39.37 gives about 72.
      return RecordedResolution{b.u32be(body) / kInchesPerMetre, b.u32be(body + 4) / kInchesPerMetre};
    }
    // Proving that the data and its CRC fit keeps the next chunk's offset within the buffer.
    if (!b.has(body, std::size_t{length} + 4)) return std::nullopt;
    at = body + length + 4;  // data and CRC
  }
  return std::nullopt;
}

// Offsets inside the EXIF block count from the TIFF header, not from the file's start. Both the
// segment's end and the buffer's end bound each read.
std::optional<RecordedResolution> exifResolution(const Bytes& b, std::size_t tiff, std::size_t end) {
  if (!b.has(tiff, 8) || tiff + 8 > end) return std::nullopt;
  bool bigEndian;
  if (b.matches(tiff, "MM")) {
    bigEndian = true;
  } else if (b.matches(tiff, "II")) {
    bigEndian = false;
  } else {
    return std::nullopt;
  }
  const auto inside = [&](std::size_t offset, std::size_t count) {
    // The check on entry guarantees that end lies past tiff, so these subtractions cannot wrap.
    return offset <= end - tiff && count <= end - tiff - offset && b.has(tiff + offset, count);
  };
  const std::size_t ifd = b.u32(tiff + 4, bigEndian);
  if (!inside(ifd, 2)) return std::nullopt;
  const std::size_t entries = b.u16(tiff + ifd, bigEndian);
  std::optional<double> x;
  std::optional<double> y;
  std::uint32_t unit = 2;  // inches unless the file says otherwise
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    if (!inside(entry, 12)) return std::nullopt;
    const std::uint32_t tag = b.u16(tiff + entry, bigEndian);
    const std::uint32_t type = b.u16(tiff + entry + 2, bigEndian);
    if ((tag == 0x011A || tag == 0x011B) && type == 5) {  // X/YResolution, RATIONAL
      // A RATIONAL takes 8 bytes and cannot fit the entry's 4-byte value field, so the field holds
      // an offset to it. A SHORT such as the unit sits in the field itself.
      const std::size_t value = b.u32(tiff + entry + 8, bigEndian);
      if (!inside(value, 8)) continue;
      const std::uint32_t denominator = b.u32(tiff + value + 4, bigEndian);
      if (denominator == 0) continue;
      const double resolution = static_cast<double>(b.u32(tiff + value, bigEndian)) / denominator;
      (tag == 0x011A ? x : y) = resolution;
    } else if (tag == 0x0128 && type == 3) {  // ResolutionUnit, SHORT
      unit = b.u16(tiff + entry + 8, bigEndian);
    }
  }
  if (!x || !y || (unit != 2 && unit != 3)) return std::nullopt;
  // Dots per centimetre scale up to dots per inch: 118 becomes about 299.7.
  const double scale = unit == 3 ? kCentimetresPerInch : 1.0;
  return RecordedResolution{*x * scale, *y * scale};
}

// A JFIF density with a real unit returns at once and so wins over EXIF, even an EXIF block seen
// earlier. JFIF unit 0 falls through, which lets EXIF supply the answer.
std::optional<RecordedResolution> jpegResolution(const Bytes& b) {
  std::optional<RecordedResolution> exif;
  std::size_t at = 2;  // after SOI
  while (b.has(at, 4)) {
    if (b.u8(at) != 0xFF) return std::nullopt;
    const std::uint8_t marker = b.u8(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // start of scan / end of image: no more headers
    const std::size_t length = b.u16be(at + 2);
    // The length counts its own two bytes, so anything below 2 is malformed.
    if (length < 2 || !b.has(at + 2, length)) break;
    const std::size_t body = at + 4;
    const std::size_t end = at + 2 + length;
    // The explicit length keeps the trailing NUL in the comparison; the 12 bytes cover identifier,
    // version, unit and both densities.
    if (marker == 0xE0 && b.matches(body, std::string_view("JFIF\0", 5)) && body + 12 <= end) {
      const std::uint8_t units = b.u8(body + 7);
      const double x = b.u16be(body + 8);
      const double y = b.u16be(body + 10);
      if (units == 1) return RecordedResolution{x, y};
      if (units == 2) return RecordedResolution{x * kCentimetresPerInch, y * kCentimetresPerInch};
    } else if (marker == 0xE1 && !exif && b.matches(body, std::string_view("Exif\0\0", 6))) {
      exif = exifResolution(b, body + 6, end);
    }
    at = end;
  }
  return exif;
}

}  // namespace

std::optional<RecordedResolution> recordedResolution(const QByteArray& bytes) {
  const Bytes b(bytes);
  if (b.matches(0, "\x89PNG\r\n\x1a\n")) return pngResolution(b);
  if (b.has(0, 3) && b.u8(0) == 0xFF && b.u8(1) == 0xD8 && b.u8(2) == 0xFF) return jpegResolution(b);
  return std::nullopt;
}

bool looksLikeHeif(const QByteArray& bytes) {
  const Bytes b(bytes);
  if (!b.matches(4, "ftyp") || !b.has(8, 4)) return false;
  static constexpr std::array<std::string_view, 10> brands = {"heic", "heix", "hevc", "hevx", "heim",
                                                               "heis", "hevm", "hevs", "mif1", "msf1"};
  for (auto brand : brands) {
    if (b.matches(8, brand)) return true;
  }
  // A HEIF file may name another major brand and list a HEIF brand among the compatible ones.
  const std::size_t boxSize = b.u32be(0);
  // Compatible brands start at 16, after the size, type, major brand and minor version. A 24-byte
  // box has two, at 16 and 20.
  for (std::size_t at = 16; at + 4 <= boxSize && b.has(at, 4); at += 4) {
    for (auto brand : brands) {
      if (b.matches(at, brand)) return true;
    }
  }
  return false;
}

platform::SerialExecutor& imageWorkExecutor() {
  // Initialisation of a local static is thread-safe, so concurrent first calls get the same
  // executor.
  static auto* executor = new platform::SerialExecutor("images");  // never destroyed: decodes may run at exit
  return *executor;
}

}  // namespace orvek

// Encoded images made in memory for the image tests, and byte surgery on their headers.
#pragma once

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace orvek::imagefixtures {

// Random opaque pixels (compress badly, so file sizes follow the pixel count), the same for the same size.
inline QImage noise(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  std::mt19937 random(static_cast<std::uint32_t>(width * 7919 + height));
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = 0xFF000000u | (random() & 0xFFFFFFu);
  }
  return image;
}

inline QByteArray encoded(const QImage& image, const char* format) {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, format);
  if (!writer.write(image)) return {};
  return out.data();
}

inline QByteArray formatOf(const QByteArray& bytes) {
  QBuffer in;
  in.setData(bytes);
  in.open(QIODevice::ReadOnly);
  return QImageReader::imageFormat(&in);
}

inline QImage withDpi(QImage image, double dpi) {
  const int perMetre = static_cast<int>(std::lround(dpi / 0.0254));
  image.setDotsPerMeterX(perMetre);
  image.setDotsPerMeterY(perMetre);
  return image;
}

inline void putU16(QByteArray& bytes, int at, int value) {
  bytes[at] = static_cast<char>((value >> 8) & 0xFF);
  bytes[at + 1] = static_cast<char>(value & 0xFF);
}

inline void appendU16(QByteArray& bytes, std::uint32_t value) {
  bytes.append(static_cast<char>((value >> 8) & 0xFF));
  bytes.append(static_cast<char>(value & 0xFF));
}

inline void appendU32(QByteArray& bytes, std::uint32_t value) {
  appendU16(bytes, value >> 16);
  appendU16(bytes, value & 0xFFFF);
}

// Rewrites the JFIF header that Qt's JPEG writer puts right after SOI: density units (0 aspect, 1 inch, 2 cm), x, y.
inline QByteArray withJfifDensity(QByteArray jpeg, int units, int x, int y) {
  if (jpeg.mid(6, 5) != QByteArray("JFIF\0", 5)) return {};
  jpeg[13] = static_cast<char>(units);
  putU16(jpeg, 14, x);
  putU16(jpeg, 16, y);
  return jpeg;
}

struct ExifFields {
  std::optional<int> orientation;
  std::optional<int> resolution;  // dots per inch, both axes
};

// Inserts a big-endian EXIF segment after the JFIF header (or after SOI when there is none).
inline QByteArray withExif(QByteArray jpeg, ExifFields fields) {
  QByteArray tiff("MM\0*", 4);
  appendU32(tiff, 8);
  const int entries = (fields.orientation ? 1 : 0) + (fields.resolution ? 3 : 0);
  const std::uint32_t dataAt = 8 + 2 + entries * 12 + 4;
  appendU16(tiff, entries);
  // tag, type (3 SHORT, 5 RATIONAL), count 1, value or offset; a SHORT sits in the first two value bytes.
  const auto entry = [&tiff](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
    appendU16(tiff, tag);
    appendU16(tiff, type);
    appendU32(tiff, 1);
    appendU32(tiff, type == 3 ? value << 16 : value);
  };
  if (fields.orientation) entry(0x0112, 3, static_cast<std::uint32_t>(*fields.orientation));
  if (fields.resolution) {
    entry(0x011A, 5, dataAt);
    entry(0x011B, 5, dataAt + 8);
    entry(0x0128, 3, 2);  // inches
  }
  appendU32(tiff, 0);  // no next IFD
  if (fields.resolution) {
    for (int axis = 0; axis < 2; ++axis) {
      appendU32(tiff, static_cast<std::uint32_t>(*fields.resolution * 10));
      appendU32(tiff, 10);
    }
  }
  QByteArray segment("\xFF\xE1", 2);
  appendU16(segment, static_cast<std::uint32_t>(2 + 6 + tiff.size()));
  segment.append(QByteArray("Exif\0\0", 6));
  segment.append(tiff);
  int at = 2;
  if (jpeg.mid(6, 5) == QByteArray("JFIF\0", 5)) {
    at = 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
  }
  jpeg.insert(at, segment);
  return jpeg;
}

// The PNG without the chunks of one type.
inline QByteArray withoutPngChunk(const QByteArray& png, const char* type) {
  QByteArray out = png.left(8);
  int at = 8;
  while (at + 12 <= png.size()) {
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
    const int length = static_cast<int>((byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3));
    if (png.mid(at + 4, 4) != QByteArray(type)) out.append(png.mid(at, length + 12));
    at += length + 12;
  }
  return out;
}

// The start of a HEIF file: an "ftyp" box with a major brand and an optional compatible brand, then an empty box.
inline QByteArray heifHeader(const char* majorBrand, const char* compatibleBrand = nullptr) {
  QByteArray box;
  const std::uint32_t size = 16 + (compatibleBrand ? 4 : 0);
  appendU32(box, size);
  box.append("ftyp");
  box.append(majorBrand);
  appendU32(box, 0);
  if (compatibleBrand) box.append(compatibleBrand);
  appendU32(box, 8);
  box.append("meta");
  return box;
}

}  // namespace orvek::imagefixtures

#pragma once

// Facts read straight from encoded image bytes that Qt's image readers do not report, and the thread that image
// work runs on.
//
// All readers here take bytes from outside (a server, the clipboard, a dropped file): they check every length
// against the buffer and give up quietly on anything malformed.

#include <QtCore/QByteArray>

#include <optional>

namespace platform {
class SerialExecutor;
}

namespace orvek {

// The resolution an image file records, in dots per inch per axis.
struct RecordedResolution {
  double horizontal = 0;
  double vertical = 0;
  friend bool operator==(const RecordedResolution&, const RecordedResolution&) = default;
};

// The resolution recorded in a PNG ("pHYs" in metres) or a JPEG (JFIF density in inches or centimetres, else the
// EXIF X/Y resolution); nothing for other formats, for a file that records none or only an aspect ratio, and for
// malformed bytes. Values may be 0 when the file says so; callers treat values <= 0 as unrecorded.
std::optional<RecordedResolution> recordedResolution(const QByteArray& bytes);

// True when the bytes start like a HEIF/HEIC file (an ISO base media "ftyp" box with a HEIF brand).
bool looksLikeHeif(const QByteArray& bytes);

// The serial thread on which images are decoded and encoded, off the main thread. Lives for the process.
platform::SerialExecutor& imageWorkExecutor();

}  // namespace orvek

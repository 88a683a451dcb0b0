#pragma once

// What the media module's entry point (MediaModuleEntry.cpp) takes from the module's other files.

#include <QtGui/QImage>

#include <chrono>
#include <filesystem>
#include <optional>

namespace orvek {

// Whether GStreamer's device monitor finds an audio capture device.
bool gstreamerCaptureDeviceAvailable();

// The first frame of a movie file through GStreamer's playbin (TellDrevan::movieThumbnail).
std::optional<QImage> gstreamerMovieThumbnail(const std::filesystem::path& file, int maxSize);

// recordingMediaDuration and remuxRecordingMedia (AppCore/RecordingWriter.h) through GStreamer.
double gstreamerMediaDuration(const std::filesystem::path& file);
void gstreamerRemux(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::chrono::milliseconds limit);

}  // namespace orvek

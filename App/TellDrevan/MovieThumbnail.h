#pragma once

#include <filesystem>
#include <optional>

#include <QtGui/QImage>

namespace orvek::TellDrevan {

// The first frame of a movie file, at most `maxSize` pixels on its longer side; nothing when it cannot be decoded
// within a few seconds.
std::optional<QImage> movieThumbnail(const std::filesystem::path& file, int maxSize);

}  // namespace orvek::TellDrevan

#include "App/TellDrevan/MovieThumbnail.h"

#include "AppCore/MediaModule.h"

namespace orvek::TellDrevan {

std::optional<QImage> movieThumbnail(const std::filesystem::path& file, int maxSize) {
  // Without the media module a movie is attached without its picture, as one that cannot be decoded is.
  const MediaModule* media = mediaModule();
  if (!media) return std::nullopt;
  return media->movieThumbnail(file, maxSize);
}

}  // namespace orvek::TellDrevan

#include "AppCore/RecordingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "AppCore/MediaModule.h"

namespace orvek {

// Recordings are the user's alone: the file is made owner-only before the sink opens it (the sink empties an existing
// file and keeps its mode), whatever the umask. Failing here is left to the sink, which then says it cannot write.
void makeOwnerOnlyRecordingFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

// The media work itself is GStreamer's, in the media module.
double recordingMediaDuration(const std::filesystem::path& file) {
  std::string error;
  const MediaModule* media = mediaModule(&error);
  if (!media) throw std::runtime_error("The recording's length couldn't be read: " + error);
  return media->recordingMediaDuration(file);
}

void remuxRecordingMedia(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::chrono::milliseconds limit) {
  std::string error;
  const MediaModule* media = mediaModule(&error);
  if (!media) throw std::runtime_error("The recording couldn't be copied: " + error);
  media->remuxRecordingMedia(from, to, limit);
}

}  // namespace orvek

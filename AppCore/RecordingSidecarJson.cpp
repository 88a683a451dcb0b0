/*
 * Forwards sidecar reads to platform::readOwnFile, whose header stays out of
 * RecordingSidecarJson.h.
 */
#include "AppCore/RecordingSidecarJson.h"

#include "Platform/OwnFile.h"

namespace orvek {

std::optional<std::string> readSidecarFile(const std::filesystem::path& file) { return platform::readOwnFile(file); }

}  // namespace orvek

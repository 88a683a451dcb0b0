#pragma once

// A finished profile as a speedscope file: one sampled profile per thread, frames shared, pretty-printed JSON with
// sorted keys.

#include <filesystem>
#include <string>

#include "KorrinKit/KorrinProfile.h"

namespace KorrinKit::SpeedscopeExport {

inline constexpr std::string_view schemaURL = "https://www.speedscope.app/file-format-schema.json";

std::string data(const KorrinProfile& profile);
// "yyyyMMdd-HHmmss" in the local time zone.
std::string stamp(platform::Instant instant);
// "korrin-<stamp>.speedscope.json".
std::string fileName(const KorrinProfile& profile);
// Writes the file into `folder` (the app's private temporary folder by default) and returns its path; throws
// std::runtime_error when it cannot be written, leaving no new file behind.
std::filesystem::path writeTemporaryFile(const KorrinProfile& profile, std::filesystem::path folder = {});

}  // namespace KorrinKit::SpeedscopeExport

#pragma once

// Reading the JSON sidecars of a recording: dates in ISO 8601 internet form, whole files read at once. Pulls in
// Platform/Json.h: include it from .cpp files only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "AppCore/RecordingSidecarFormat.h"
#include "Platform/Json.h"

namespace orvek {

// Decodes T with the sidecars' date form; throws platform::JsonError.
template <class T>
T decodeSidecar(std::string_view bytes) {
  platform::JsonDecodeOptions options;
  options.dateRule = [](const platform::JsonValue& value) {
    auto date = parseInternetDate(value.stringView());
    if (!date) value.failDataCorrupted("Expected a date in ISO 8601 form.");
    return *date;
  };
  return platform::decodeJson<T>(bytes, options);
}

// The whole content of a sidecar this program wrote; none when it is missing, unreadable or not this user's own
// regular file (a link planted in its place: platform::OwnFile).
std::optional<std::string> readSidecarFile(const std::filesystem::path& file);

// Decodes the sidecar file as T; none when it cannot be read or decoded.
template <class T>
std::optional<T> loadSidecar(const std::filesystem::path& file) {
  auto bytes = readSidecarFile(file);
  if (!bytes) return std::nullopt;
  try {
    return decodeSidecar<T>(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvek

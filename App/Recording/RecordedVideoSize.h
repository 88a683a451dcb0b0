#pragma once

#include <optional>

#include "AppCore/RecordingWriter.h"

namespace orvek {

// The recorded picture's size for a source of that size: the long side at most 1920, both sides even (the width a
// multiple of 4, so rows are packed); none for a source smaller than 4×2.
std::optional<RecordingVideoSize> recordingVideoSize(double width, double height);

}  // namespace orvek

#pragma once

#include <string>

#include "Platform/Instant.h"

namespace orvek {

// The short age text of list rows: "now", 5m, 3h, 2d, 1w, 4mo, 1y. Fixed unit lengths, no calendar, no locale.
namespace RelativeTime {

std::string shortText(platform::Instant date, platform::Instant reference);

}  // namespace RelativeTime
}  // namespace orvek

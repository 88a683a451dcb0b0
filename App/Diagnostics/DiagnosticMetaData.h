#pragma once

// The build and machine a diagnostic report comes from, as crash records and usage records carry it.

#include <string>

namespace orvek {

struct DiagnosticMetaData {
  std::string applicationVersion;
  std::string osVersion;
  std::string deviceType;
};

}  // namespace orvek

#pragma once

// WebEngine writes a deleted profile's last files on its own threads: a test's stores folder is removed once it is
// done (tried again while the event loop turns, until nothing is left), so the test's temporary folder goes with it.

#include <filesystem>
#include <system_error>

#include "TestSupport/Pump.h"

namespace vmwebtest {

inline void removeStoresFolder(const std::filesystem::path& folder) {
  testsupport::pumpUntil([&] {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return !error && !std::filesystem::exists(folder);
  }, 30000);
}

}  // namespace vmwebtest

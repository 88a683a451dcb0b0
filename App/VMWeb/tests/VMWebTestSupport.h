#pragma once

// WebEngine writes a deleted profile's last files on its own threads: a test's stores folder is removed once it is
// done (a few short rounds of the event loop at most), so the test's temporary folder goes with the test.

#include <filesystem>
#include <system_error>

#include "TestSupport/Pump.h"

namespace vmwebtest {

inline void removeStoresFolder(const std::filesystem::path& folder) {
  for (int round = 0; round < 20; ++round) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (!error && !std::filesystem::exists(folder)) return;
    testsupport::pumpUntil([] { return false; }, 100);
  }
}

}  // namespace vmwebtest

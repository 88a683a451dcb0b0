#pragma once

// The store behind the stall inspector window: main-thread stalls recorded in earlier runs, kept in the JSON file
// "stall-inspector.json" in the application-support folder so that they survive restarts.
//
//   orvek::StallInspector store(StallInspector::defaultFilePath(), writer);   // writer: a background executor
//   store.recent.get();          // entries in file order (observable)
//   store.totalRecorded.get();   // how many were loaded; 0 after a clear
//   store.clear();               // empties the list and rewrites the file with "[]" shortly after
//
// The file is read once, when the store is made; one that is missing, unreadable or malformed in any way reads as
// an empty list (never a partial one). A write is scheduled on the main thread, encodes a copy of the list taken
// when it was scheduled, and runs on a background executor as an atomic replace; a failed write leaves the previous
// file in place. Several clears before the pending write starts cause one write. Main thread only.

#include <QtCore/QUuid>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class Executor;
}

namespace orvek {

class StallInspector {
 public:
  struct Entry {
    QUuid id;
    platform::Instant detectedAt;
    double durationSeconds = 0;
    std::vector<std::string> frames;
    std::vector<std::string> sources;
    std::string buildLabel;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr std::string_view fileName = "stall-inspector.json";

  // Loads `file`; writes go to `writeExecutor`, which must outlive the store and its pending write.
  StallInspector(std::filesystem::path file, platform::Executor& writeExecutor);
  StallInspector(const StallInspector&) = delete;
  StallInspector& operator=(const StallInspector&) = delete;

  // "stall-inspector.json" in the application-support folder (created when missing), or in the temporary folder
  // when that one cannot be had. Worked out once per process.
  static const std::filesystem::path& defaultFilePath();

  platform::Observed<std::vector<Entry>> recent;
  platform::Observed<std::int64_t> totalRecorded{0};
  platform::Observed<bool> flushScheduled{false};

  // Empties the list, sets totalRecorded to 0 and schedules a write of the file.
  void clear();

  const std::filesystem::path& file() const { return file_; }

  // The file format: a compact JSON array of entry objects. decodeFile fails (nothing) unless every entry is whole.
  static std::string encodeFile(const std::vector<Entry>& entries);
  static std::optional<std::vector<Entry>> decodeFile(std::string_view bytes);

 private:
  void scheduleWrite();

  std::filesystem::path file_;
  platform::Executor* writeExecutor_;
  // Ends with the store (declared last), so a write posted to the main queue does nothing once the store is gone.
  platform::TaskScope tasks_;
};

}  // namespace orvek

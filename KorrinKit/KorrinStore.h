#pragma once

// The profiler's saved runs: one folder ("KorrinProfiles" in the app's data folder), a manifest of at most 20 runs
// newest first, and one JSON file per run holding its profile. Checkpoints and the finished run are saved under the
// same run id, so the file on disk is always the run's latest state. Failures are absorbed: lists come back empty
// or shorter. Thread-safe: one lock serialises every manifest read and write.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "KorrinKit/KorrinProfile.h"

namespace platform {
class SerialExecutor;
class UserDefaults;
}  // namespace platform

namespace KorrinKit {

namespace KorrinSettings {
inline constexpr std::string_view autoStartOnLaunchKey = "korrin.autoStartOnLaunch";
bool autoStartOnLaunch(const platform::UserDefaults& defaults);
void setAutoStartOnLaunch(bool on, platform::UserDefaults& defaults);
}  // namespace KorrinSettings

struct KorrinSavedRun {
  std::string id;
  platform::Instant startedAt;
  double duration = 0;
  std::int64_t sampleCount = 0;
  std::string buildLabel;
  bool complete = false;
  bool recovered = false;

  bool operator==(const KorrinSavedRun&) const = default;
};

class KorrinStore {
 public:
  // The default folder: <app data>/KorrinProfiles.
  static std::filesystem::path defaultDirectory();

  explicit KorrinStore(std::optional<std::filesystem::path> directory = std::nullopt);
  ~KorrinStore();
  KorrinStore(const KorrinStore&) = delete;
  KorrinStore& operator=(const KorrinStore&) = delete;

  const std::filesystem::path& directory() const { return dir_; }
  std::filesystem::path manifestPath() const { return dir_ / "manifest.json"; }
  std::filesystem::path runPath(const std::string& id) const { return dir_ / (id + ".korrin.json"); }

  std::vector<KorrinSavedRun> list();
  KorrinSavedRun save(const KorrinProfile& profile, const std::string& id, bool complete, bool recovered);
  // save() on the store's own background executor; the caller resumes where it awaited.
  QCoro::Task<KorrinSavedRun> saveInBackground(KorrinProfile profile, std::string id, bool complete, bool recovered);
  std::optional<KorrinProfile> load(const std::string& id) const;
  void deleteRun(const std::string& id);
  void clearAll();
  std::vector<KorrinSavedRun> markIncompleteAsRecovered();

  std::int64_t maxRuns = 20;
  std::optional<bool> lastSaveRanOnMainThread() const;

 private:
  std::vector<KorrinSavedRun> readManifest();  // lock held
  void writeManifest(std::vector<KorrinSavedRun> runs);  // lock held
  std::vector<KorrinSavedRun> rebuildFromRunFiles();  // lock held
  void prune(std::vector<KorrinSavedRun>& runs);  // lock held

  std::filesystem::path dir_;
  mutable std::mutex lock_;
  std::optional<bool> lastSaveRanOnMainThread_;
  std::unique_ptr<platform::SerialExecutor> saves_;
};

// The manifest's JSON text and back (nothing when any entry lacks a key or has one of the wrong kind).
std::string encodeManifest(const std::vector<KorrinSavedRun>& runs);
std::optional<std::vector<KorrinSavedRun>> decodeManifest(std::string_view text);
// Newest first by startedAt; ties keep their order.
void sortNewestFirst(std::vector<KorrinSavedRun>& runs);
// Writes `bytes` to `path` through a new file beside it and a rename, so readers see the old or the new file whole.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace KorrinKit

#pragma once

// The profiler screen's state over the app's one profiler: the result view and thread chosen, the speedscope export
// of the shown run (encoded off the main thread; a result that arrives after the shown run changed is dropped, so an
// export always belongs to its run), the auto-start switch, and the texts of the faces. Widget-free, main thread.
//
//   KorrinScreenModel screen(services.profiler, services.defaults(), buildLabel);
//   screen.resultsShown(profiler->profile.get());   // the finished face came on screen: prepare the export
//   screen.exportData.get();                        // the bytes once ready

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KorrinKit/KorrinProfiler.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

enum class KorrinViewMode { flameGraph, timeOrder, allThreads };

class KorrinScreenModel {
 public:
  // Runs `encode` off the main thread and hands its bytes (or its failure text) to `done` on the main thread.
  using Encoded = std::function<void(std::optional<std::string> bytes, std::optional<std::string> error)>;
  using EncodeRunner = std::function<void(std::function<std::string()> encode, Encoded done)>;

  // Sets the profiler's build label. `exportFolder`: where the export file is written (the app's temporary folder
  // by default); `runner`: a pool thread by default.
  KorrinScreenModel(std::shared_ptr<KorrinKit::KorrinProfiler> profiler, platform::UserDefaults& defaults,
                    std::string buildLabel, std::filesystem::path exportFolder = {}, EncodeRunner runner = {});
  ~KorrinScreenModel();

  KorrinKit::KorrinProfiler& profiler() const { return *profiler_; }

  platform::Observed<std::optional<std::uint64_t>> selectedThread;
  platform::Observed<KorrinViewMode> viewMode{KorrinViewMode::flameGraph};
  platform::Observed<std::shared_ptr<const std::string>> exportData;
  platform::Observed<std::optional<std::filesystem::path>> exportURL;
  platform::Observed<std::optional<std::string>> exportError;
  platform::Observed<bool> autoStartOnLaunch{false};

  static std::string rawValue(KorrinViewMode mode);
  static std::optional<KorrinViewMode> viewModeFromRawValue(const std::string& raw);
  static const std::vector<KorrinViewMode>& allViewModes();

  // The switch: writes the setting at once.
  void setAutoStartOnLaunch(bool on);

  // Idle face.
  std::string explanation() const;
  std::string startTitle() const;
  struct Countdown {
    double progress;
    std::int64_t secondsLeft;
  };
  static Countdown countdown(double elapsed, double total);
  static std::string liveCountText(std::int64_t count);
  // "Mar 4, 09:05:07" in the local time zone.
  static std::string runStartText(const KorrinKit::KorrinSavedRun& run);
  // "2987 samples · 30.0s · 1a2b3c4".
  static std::string runDetailText(const KorrinKit::KorrinSavedRun& run);
  enum class RunBadge { none, recovered, live };
  static RunBadge runBadge(const KorrinKit::KorrinSavedRun& run);

  // Finished face.
  static std::optional<std::uint64_t> shownThread(const KorrinKit::KorrinProfile& profile,
                                                  const std::optional<std::uint64_t>& selected);
  std::optional<std::uint64_t> shownThread(const KorrinKit::KorrinProfile& profile) const {
    return shownThread(profile, selectedThread.get());
  }
  static std::string headerSamplesText(const KorrinKit::KorrinProfile& profile);
  static std::string headerThreadsText(const KorrinKit::KorrinProfile& profile);
  // The graph's identity: "flame-<thread>", "time-<thread>" or "flame-all".
  std::string graphIdentity(const KorrinKit::KorrinProfile& profile) const;

  // The finished face shows `profile` (each time it comes on screen, and whenever the shown run changes): prepares
  // its export unless it is the run prepared last while the face stayed up.
  void resultsShown(const std::shared_ptr<const KorrinKit::KorrinProfile>& profile);
  // The face left the screen: the next showing prepares again.
  void resultsHidden() { preparedFor_.reset(); }
  // Writes the export to a file the user chose; a failure becomes the alert's text.
  void saveExport(const std::filesystem::path& path);
  void dismissExportError() { exportError.set(std::nullopt); }

 private:
  void prepareExport(std::shared_ptr<const KorrinKit::KorrinProfile> profile);

  std::shared_ptr<KorrinKit::KorrinProfiler> profiler_;
  platform::UserDefaults& defaults_;
  std::filesystem::path exportFolder_;
  EncodeRunner runner_;
  std::shared_ptr<const KorrinKit::KorrinProfile> preparedFor_;
  std::uint64_t exportGeneration_ = 0;
  platform::TaskScope tasks_;  // last, so it ends first: an export finishing after the screen went is dropped
};

}  // namespace orvek

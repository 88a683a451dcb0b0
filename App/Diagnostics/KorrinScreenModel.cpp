/*
 * Turns the profiler's settings and its runs into the texts, badges and choices of a screen, and
 * prepares a run's export. resultsShown starts one export per newly shown run; prepareExport has
 * runner_ encode it and takes the result in a bound callback, which writes the file and publishes
 * exportData and exportURL. saveExport then writes those same bytes to a chosen path. A generation
 * counter ties each result to the latest request.
 */
#include "App/Diagnostics/KorrinScreenModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QThreadPool>
#include <QtCore/QTimeZone>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "KorrinKit/KorrinStore.h"
#include "KorrinKit/SpeedscopeExport.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

namespace orvek {

using KorrinKit::KorrinProfile;
using KorrinKit::KorrinSavedRun;

namespace {

// The default runner encodes on a pool thread and hands the result to `done` through the main
// queue. Exactly one of bytes and error is set.
KorrinScreenModel::EncodeRunner poolRunner() {
  return [](std::function<std::string()> encode, KorrinScreenModel::Encoded done) {
    QThreadPool::globalInstance()->start([encode = std::move(encode), done = std::move(done)]() mutable {
      std::optional<std::string> bytes;
      std::optional<std::string> error;
      // An exception leaving a pool task would end the program, so it is turned into an error text
      // here.
      try {
        bytes = encode();
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "unknown error";
      }
      platform::postToMain([done = std::move(done), bytes = std::move(bytes), error = std::move(error)]() mutable {
        done(std::move(bytes), std::move(error));
      });
    });
  };
}

// The format must take exactly one double. "%.1fs" with 9.96 gives "10.0s"; output beyond 63
// characters is cut.
std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

// An empty export folder means the temporary one, and an empty runner the pool. The profiler must
// not be null, and since it is shared, its other holders see the build label set here too.
// `defaults` is kept by reference and must outlive the model.
KorrinScreenModel::KorrinScreenModel(std::shared_ptr<KorrinKit::KorrinProfiler> profiler,
                                     platform::UserDefaults& defaults, std::string buildLabel,
                                     std::filesystem::path exportFolder, EncodeRunner runner)
    : profiler_(std::move(profiler)),
      defaults_(defaults),
      exportFolder_(exportFolder.empty() ? platform::Paths::temporary() : std::move(exportFolder)),
      runner_(runner ? std::move(runner) : poolRunner()) {
  profiler_->buildLabel = std::move(buildLabel);
  autoStartOnLaunch.set(KorrinKit::KorrinSettings::autoStartOnLaunch(defaults_));
}

KorrinScreenModel::~KorrinScreenModel() = default;

// viewModeFromRawValue compares against these strings, so changing one makes the old text
// unreadable to it.
std::string KorrinScreenModel::rawValue(KorrinViewMode mode) {
  switch (mode) {
    case KorrinViewMode::flameGraph: return "Flame";
    case KorrinViewMode::timeOrder: return "Time";
    case KorrinViewMode::allThreads: return "All Threads";
  }
  return "Flame";
}

// The match is exact, including case: "Time" gives timeOrder and "time" gives nothing.
std::optional<KorrinViewMode> KorrinScreenModel::viewModeFromRawValue(const std::string& raw) {
  for (KorrinViewMode mode : allViewModes()) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

// viewModeFromRawValue searches this list, so a mode left out of it cannot be read back.
const std::vector<KorrinViewMode>& KorrinScreenModel::allViewModes() {
  static const std::vector<KorrinViewMode> modes{KorrinViewMode::flameGraph, KorrinViewMode::timeOrder,
                                                 KorrinViewMode::allThreads};
  return modes;
}

// Sets both the observed value and the stored setting; the constructor reads the stored one back.
void KorrinScreenModel::setAutoStartOnLaunch(bool on) {
  autoStartOnLaunch.set(on);
  KorrinKit::KorrinSettings::setAutoStartOnLaunch(on, defaults_);
}

std::string KorrinScreenModel::explanation() const {
  // The casts drop fractions, so a duration of 15.9 reads as 15.
  return "Samples every thread " + std::to_string(static_cast<long long>(profiler_->sampleRateHz)) +
         " times a second for " + std::to_string(static_cast<long long>(profiler_->defaultDuration)) +
         " seconds, then renders a flame graph. Everything stays on this device.";
}

std::string KorrinScreenModel::startTitle() const {
  return "Start " + std::to_string(static_cast<long long>(profiler_->defaultDuration)) + "s Profile";
}

// Remaining time is rounded up, so the count reaches 0 only when the time is over: 3.2 of 10
// seconds gives a progress of 0.32 and 7 left. A total of 0 gives progress 0 instead of a division
// by zero, and the remaining time never goes below 0.
KorrinScreenModel::Countdown KorrinScreenModel::countdown(double elapsed, double total) {
  const double progress = total > 0 ? elapsed / total : 0;
  const double remaining = std::max(0.0, total - elapsed);
  return {progress, static_cast<std::int64_t>(std::ceil(remaining))};
}

std::string KorrinScreenModel::liveCountText(std::int64_t count) {
  return std::to_string(count) + " samples captured";
}

std::string KorrinScreenModel::runStartText(const KorrinSavedRun& run) {
  // Seconds become whole milliseconds by rounding, not truncation, and are shown in the system's
  // time zone.
  const auto date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(run.startedAt.unixSeconds() * 1000)),
                                                   QTimeZone::systemTimeZone());
  return QLocale().toString(date, QStringLiteral("MMM d, HH:mm:ss")).toStdString();
}

std::string KorrinScreenModel::runDetailText(const KorrinSavedRun& run) {
  std::string text = std::to_string(run.sampleCount) + " samples \u00b7 " + formatted("%.1fs", run.duration);
  if (!run.buildLabel.empty()) text += " \u00b7 " + run.buildLabel;
  return text;
}

// The order matters: a recovered run keeps that badge even when it is also complete, and only a
// run that is neither counts as live.
KorrinScreenModel::RunBadge KorrinScreenModel::runBadge(const KorrinSavedRun& run) {
  if (run.recovered) return RunBadge::recovered;
  if (run.complete) return RunBadge::none;
  return RunBadge::live;
}

// An explicit selection wins and is returned as given; then comes the profile's main thread, then
// the first listed one. The result is empty only when all three are missing.
std::optional<std::uint64_t> KorrinScreenModel::shownThread(const KorrinProfile& profile,
                                                             const std::optional<std::uint64_t>& selected) {
  if (selected) return selected;
  if (profile.mainThreadID) return profile.mainThreadID;
  const auto threads = profile.threadIDs();
  if (!threads.empty()) return threads.front();
  return std::nullopt;
}

std::string KorrinScreenModel::headerSamplesText(const KorrinProfile& profile) {
  return std::to_string(profile.samples.size()) + " samples \u00b7 " + formatted("%.1fs", profile.duration);
}

std::string KorrinScreenModel::headerThreadsText(const KorrinProfile& profile) {
  return std::to_string(profile.threadIDs().size()) + " threads \u00b7 " +
         std::to_string(static_cast<long long>(profile.sampleRateHz)) + " Hz";
}

// The string differs whenever another graph is to be shown: thread 7 gives "flame-7" or "time-7"
// by mode, and no thread gives "flame-none". With all threads shown the thread plays no part.
std::string KorrinScreenModel::graphIdentity(const KorrinProfile& profile) const {
  if (viewMode.get() == KorrinViewMode::allThreads) return "flame-all";
  const auto thread = shownThread(profile);
  const std::string id = thread ? std::to_string(*thread) : std::string("none");
  return (viewMode.get() == KorrinViewMode::timeOrder ? "time-" : "flame-") + id;
}

void KorrinScreenModel::resultsShown(const std::shared_ptr<const KorrinProfile>& profile) {
  if (!profile) return;
  // The start time identifies a run, so showing the same one again does not encode it a second
  // time.
  if (preparedFor_ && preparedFor_->startedAt == profile->startedAt) return;
  preparedFor_ = profile;
  prepareExport(profile);
}

void KorrinScreenModel::prepareExport(std::shared_ptr<const KorrinProfile> profile) {
  // Raised before the work starts, so that earlier requests become stale at once: if run A took 1
  // and run B then takes 2, A's late result finds 1 != 2 and is dropped.
  const std::uint64_t generation = ++exportGeneration_;
  // Cleared right away, so the previous run's export is not offered while the new one is being
  // encoded.
  exportData.set(nullptr);
  exportURL.set(std::nullopt);
  // The encoder captures only the shared profile, not `this`, so it can run on another thread and
  // keeps the profile alive until it is done.
  runner_([profile] { return KorrinKit::SpeedscopeExport::data(*profile); },
          tasks_.bind([this, generation, profile](std::optional<std::string> bytes, std::optional<std::string> error) {
            // A result for a run that is no longer the shown one (or for a screen that is gone) is dropped.
            if (generation != exportGeneration_) return;
            if (error || !bytes) {
              exportError.set(error.value_or("unknown error"));
              return;
            }
            const std::filesystem::path file = exportFolder_ / KorrinKit::SpeedscopeExport::fileName(*profile);
            std::error_code ignored;
            std::filesystem::create_directories(exportFolder_, ignored);
            KorrinKit::writeFileAtomically(file, *bytes);  // a failed write goes unreported, as the share still can
            // The bytes are moved only after the file has been written from them.
            exportData.set(std::make_shared<const std::string>(std::move(*bytes)));
            exportURL.set(file);
          }));
}

void KorrinScreenModel::saveExport(const std::filesystem::path& path) {
  // Before an export is ready there is nothing to save, and the call does nothing. The local
  // shared pointer keeps the bytes alive through the write.
  const auto data = exportData.peek();
  if (!data) return;
  if (!KorrinKit::writeFileAtomically(path, *data)) {
    // The message names just the last part of the path.
    exportError.set("The file \u201c" + path.filename().string() + "\u201d could not be saved.");
  }
}

}  // namespace orvek

/*
 * Keeps saved runs in one folder, with a profile file for each run and a manifest that lists them
 * newest first. Each change takes lock_, reads the manifest from disk, edits the list and writes
 * it back whole. The helpers that read, rebuild, prune and write the manifest take no lock
 * themselves, so their callers must hold it. Saves from the profiler go through one serial
 * executor, which keeps them in the order they were handed over. A manifest that does not decode
 * is replaced by a list rebuilt from the run files.
 */
#include "KorrinKit/KorrinStore.h"
#include "Platform/Json.h"

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "Platform/MainQueue.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"

namespace KorrinKit {

namespace json = boost::json;
namespace fs = std::filesystem;

bool KorrinSettings::autoStartOnLaunch(const platform::UserDefaults& defaults) {
  return defaults.boolForKey(autoStartOnLaunchKey);
}

void KorrinSettings::setAutoStartOnLaunch(bool on, platform::UserDefaults& defaults) {
  defaults.set(autoStartOnLaunchKey, on);
}

namespace {


// Run ids name files in the store's folder: one plain file name, nothing that leads elsewhere.
void removeRunFile(const KorrinStore& store, const std::string& id) {
  if (!platform::Paths::isPlainFileName(id)) return;
  // The error is ignored: a file that is already gone or cannot be removed must not keep the
  // caller from updating the manifest.
  std::error_code ec;
  fs::remove(store.runPath(id), ec);
}

}  // namespace

bool writeFileAtomically(const fs::path& path, std::string_view bytes) {
  return !platform::Paths::writeFileAtomically(path, bytes, true);
}

// The sort is stable because manifest dates hold whole seconds, so two runs can tie; tied runs
// keep the order they had.
void sortNewestFirst(std::vector<KorrinSavedRun>& runs) {
  std::stable_sort(runs.begin(), runs.end(),
                   [](const KorrinSavedRun& a, const KorrinSavedRun& b) { return a.startedAt > b.startedAt; });
}

// decodeManifest requires all seven keys with these kinds. Making a new key required there would
// turn every manifest already on disk into an unreadable one.
std::string encodeManifest(const std::vector<KorrinSavedRun>& runs) {
  json::array out;
  for (const auto& run : runs) {
    out.push_back(json::object{{"id", run.id},
                               {"startedAt", isoDateText(run.startedAt)},
                               {"duration", run.duration},
                               {"sampleCount", run.sampleCount},
                               {"buildLabel", run.buildLabel},
                               {"complete", run.complete},
                               {"recovered", run.recovered}});
  }
  return json::serialize(out);
}

// All or nothing: one bad entry refuses the whole text. Were it skipped instead, the next write
// would drop that run from the list for good. An empty array is valid and gives an empty list,
// which is not the same as nullopt.
std::optional<std::vector<KorrinSavedRun>> decodeManifest(std::string_view text) {
  boost::system::error_code ec;
  json::value root = platform::parseJson(text, ec);
  if (ec || !root.is_array()) return std::nullopt;
  std::vector<KorrinSavedRun> runs;
  for (const json::value& entry : root.get_array()) {
    const json::object* object = entry.if_object();
    if (!object) return std::nullopt;
    auto get = [&](std::string_view key) { return object->if_contains(key); };
    const json::value *id = get("id"), *started = get("startedAt"), *duration = get("duration"),
                      *count = get("sampleCount"), *label = get("buildLabel"), *complete = get("complete"),
                      *recovered = get("recovered");
    // Each pointer is tested for null before its kind is checked, and the unchecked get_ calls
    // below depend on both tests.
    if (!id || !id->is_string() || !started || !started->is_string() || !duration || !duration->is_number() ||
        !count || !(count->is_int64() || count->is_uint64()) || !label || !label->is_string() || !complete ||
        !complete->is_bool() || !recovered || !recovered->is_bool()) {
      return std::nullopt;
    }
    auto date = parseIsoDate(started->get_string());
    if (!date) return std::nullopt;
    // A count above INT64_MAX, such as 9223372036854775808, does not fit the signed field and
    // would turn negative in the cast below.
    if (count->is_uint64() && count->get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    runs.push_back({std::string(id->get_string()), *date, duration->to_number<double>(),
                    count->is_int64() ? count->get_int64() : static_cast<std::int64_t>(count->get_uint64()),
                    std::string(label->get_string()), complete->get_bool(), recovered->get_bool()});
  }
  return runs;
}

fs::path KorrinStore::defaultDirectory() { return platform::Paths::applicationSupport() / "KorrinProfiles"; }

KorrinStore::KorrinStore(std::optional<fs::path> directory)
    : dir_(directory ? *directory : defaultDirectory()),
      saves_(std::make_unique<platform::SerialExecutor>("korrin.saves")) {
  platform::Paths::ensureDirectory(dir_);
}

KorrinStore::~KorrinStore() = default;

std::optional<bool> KorrinStore::lastSaveRanOnMainThread() const {
  // Saves write this field on the background executor, so the read takes the same lock.
  std::lock_guard lock(lock_);
  return lastSaveRanOnMainThread_;
}

// Call with lock_ held, as this can also rename and write files. When no text can be had from the
// manifest the list is empty; the rebuild is for text that is there but does not decode.
std::vector<KorrinSavedRun> KorrinStore::readManifest() {
  auto text = platform::readOwnFile(manifestPath());
  if (!text) return {};
  auto runs = decodeManifest(*text);
  if (!runs) {
    // A manifest that cannot be read is kept aside and the list is made again from the run files, so the next
    // write does not drop every run it listed.
    std::error_code ec;
    // The new name ends in .json but not in .korrin.json, so the scan of run files below passes
    // over it.
    fs::rename(manifestPath(), dir_ / ("manifest.unreadable-" + std::to_string(::time(nullptr)) + ".json"), ec);
    auto rebuilt = rebuildFromRunFiles();
    writeManifest(rebuilt);
    return rebuilt;
  }
  sortNewestFirst(*runs);
  return *runs;
}

std::vector<KorrinSavedRun> KorrinStore::rebuildFromRunFiles() {
  std::vector<KorrinSavedRun> runs;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    const std::string name = entry.path().filename().string();
    constexpr std::string_view suffix = ".korrin.json";
    // A name must be longer than the 12-character suffix, or no id would be left: "a1.korrin.json"
    // gives "a1", while ".korrin.json" is passed over.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (!entry.is_regular_file(ec)) continue;
    const std::string id = name.substr(0, name.size() - suffix.size());
    auto profile = load(id);
    // A file that does not decode is not listed, but it stays in the folder.
    if (!profile) continue;
    // Whether the run had finished is not in its file: it is listed as recovered.
    runs.push_back({id, profile->startedAt, profile->duration, static_cast<std::int64_t>(profile->samples.size()),
                    profile->buildLabel, true, true});
  }
  // Directory order is unspecified. Sorting by id first lets the stable sort by date settle ties
  // the same way each time, so prune picks the same runs.
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  sortNewestFirst(runs);
  prune(runs);
  return runs;
}

// Takes its own copy of the list, so the sorting does not disturb the caller's.
void KorrinStore::writeManifest(std::vector<KorrinSavedRun> runs) {
  sortNewestFirst(runs);
  writeFileAtomically(manifestPath(), encodeManifest(runs));
}

void KorrinStore::prune(std::vector<KorrinSavedRun>& runs) {
  if (static_cast<std::int64_t>(runs.size()) <= maxRuns) return;
  // Sorted first so that the runs cut from the end are the oldest. With maxRuns 3 and five runs,
  // indexes 3 and 4 lose their files and entries.
  sortNewestFirst(runs);
  // A negative maxRuns counts as 0; cast directly, it would become a huge size.
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(maxRuns, 0));
  for (std::size_t i = keep; i < runs.size(); ++i) removeRunFile(*this, runs[i].id);
  runs.resize(keep);
}

std::vector<KorrinSavedRun> KorrinStore::list() {
  // Even listing needs the lock, since reading an undecodable manifest rewrites it.
  std::lock_guard lock(lock_);
  return readManifest();
}

KorrinSavedRun KorrinStore::save(const KorrinProfile& profile, const std::string& id, bool complete, bool recovered) {
  std::lock_guard lock(lock_);
  lastSaveRanOnMainThread_ = platform::isMainThread();
  // The manifest keeps whole seconds; the entry is compared with the ones read back from it.
  const auto started = platform::Instant::fromUnix(std::floor(profile.startedAt.unixSeconds()));
  KorrinSavedRun entry{id,       started, profile.duration, static_cast<std::int64_t>(profile.samples.size()),
                       profile.buildLabel, complete, recovered};
  // The run file is written before the manifest, so the list does not name a run whose file is
  // still to come.
  if (platform::Paths::isPlainFileName(id)) writeFileAtomically(runPath(id), encodeProfile(profile));
  auto runs = readManifest();
  // Drops the entry of an earlier checkpoint, so a run saved many times is listed once. It also
  // removes the entry a rebuild would have just made from the file written above.
  std::erase_if(runs, [&](const KorrinSavedRun& run) { return run.id == id; });
  runs.push_back(entry);
  prune(runs);
  writeManifest(std::move(runs));
  return entry;
}

// Takes the profile and id by value because the job runs later on another thread. A checkpoint
// handed over before the finished save runs before it, so the finished one is what remains.
QCoro::Task<KorrinSavedRun> KorrinStore::saveInBackground(KorrinProfile profile, std::string id, bool complete,
                                                          bool recovered) {
  auto run = saves_->run([this, profile = std::move(profile), id = std::move(id), complete, recovered] {
    return save(profile, id, complete, recovered);
  });
  co_return co_await std::move(run);
}

// Takes no lock; rebuildFromRunFiles calls it while lock_ is already held.
std::optional<KorrinProfile> KorrinStore::load(const std::string& id) const {
  if (!platform::Paths::isPlainFileName(id)) return std::nullopt;
  auto text = platform::readOwnFile(runPath(id));
  if (!text) return std::nullopt;
  return decodeProfile(*text);
}

void KorrinStore::deleteRun(const std::string& id) {
  std::lock_guard lock(lock_);
  // The file goes first: if the manifest then has to be rebuilt, the scan no longer finds this
  // run.
  removeRunFile(*this, id);
  auto runs = readManifest();
  std::erase_if(runs, [&](const KorrinSavedRun& run) { return run.id == id; });
  writeManifest(std::move(runs));
}

void KorrinStore::clearAll() {
  std::lock_guard lock(lock_);
  for (const auto& run : readManifest()) removeRunFile(*this, run.id);
  // Writes an empty list, which decodes as no runs and so does not set off a rebuild.
  writeFileAtomically(manifestPath(), "[]");
}

std::vector<KorrinSavedRun> KorrinStore::markIncompleteAsRecovered() {
  std::lock_guard lock(lock_);
  auto runs = readManifest();
  std::vector<KorrinSavedRun> marked;
  for (auto& run : runs) {
    // Setting both flags takes the run out of this condition, so a second call marks nothing and
    // leaves the manifest unwritten.
    if (!run.complete && !run.recovered) {
      run.complete = true;
      run.recovered = true;
      marked.push_back(run);
    }
  }
  if (!marked.empty()) writeManifest(std::move(runs));
  return marked;
}

}  // namespace KorrinKit

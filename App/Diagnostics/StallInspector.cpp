/*
 * Keeps a list of recorded stalls in memory and mirrors it to a JSON file. The constructor reads
 * the file through loadFile and decodeFile into the observable fields; clear empties those fields
 * and calls scheduleWrite. From there a copy of the list goes through the main queue to runWrite,
 * which hands it to the executor, where writeFile encodes it and replaces the file. flushScheduled
 * is up from the request until the posted step runs, and requests made in between join that step.
 */
#include "App/Diagnostics/StallInspector.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <utility>

#include "App/Networking/DiagnosticsText.h"
#include "Platform/Failure.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

const platform::Logger& stallLog() {
  static const platform::Logger log("StallInspector");
  return log;
}

// A file larger than this is not a stall list this app wrote; it reads as malformed.
constexpr std::int64_t kMaxFileBytes = 16 * 1024 * 1024;

StallInspector::Entry decodeEntry(const platform::JsonValue& json) {
  // The two fail calls must leave by exception, because the lines after them dereference the value
  // unchecked. decodeFile catches the exception and gives up the whole list.
  const platform::JsonObject object = json.object();
  StallInspector::Entry entry;
  auto idValue = object.member("id");
  if (!idValue) object.failKeyNotFound("id");
  auto id = diagnostics::parseUuid(idValue->stringView());
  if (!id) idValue->failDataCorrupted("Attempted to decode UUID from invalid UUID string.");
  entry.id = *id;
  entry.detectedAt = platform::Instant::fromReference(object.required<double>("detectedAt"));
  entry.durationSeconds = object.required<double>("durationSeconds");
  entry.frames = object.required<std::vector<std::string>>("frames");
  entry.sources = object.required<std::vector<std::string>>("sources");
  entry.buildLabel = object.required<std::string>("buildLabel");
  return entry;
}

boost::json::value encodeEntry(const StallInspector::Entry& entry) {
  // The member names must match the ones decodeEntry asks for, or a file written here would read
  // back as malformed. The time is stored as seconds since the reference, the form that
  // fromReference takes.
  return platform::JsonObjectBuilder()
      .set("id", diagnostics::uuidText(entry.id))
      .set("detectedAt", entry.detectedAt.secondsSinceReference)
      .set("durationSeconds", entry.durationSeconds)
      .set("frames", entry.frames)
      .set("sources", entry.sources)
      .set("buildLabel", entry.buildLabel)
      .build();
}

std::vector<StallInspector::Entry> loadFile(const std::filesystem::path& path) {
  // Only the file this program wrote: a link or another user's file in its place is not read.
  platform::OwnFile file(path);
  if (file.refused()) stallLog().warning("stall file " + file.problemText() + ", ignored");
  if (!file) return {};
  // A file of exactly 16,777,216 bytes is still read; one byte more and it is ignored before
  // readAll is called.
  if (file.size() > static_cast<std::uint64_t>(kMaxFileBytes)) {
    stallLog().warning("stall file too large, ignored");
    return {};
  }
  const auto bytes = file.readAll(static_cast<std::size_t>(kMaxFileBytes));
  if (!bytes) return {};
  auto entries = StallInspector::decodeFile(*bytes);
  if (!entries) {
    stallLog().warning("stall file is malformed, read as empty");
    return {};
  }
  return std::move(*entries);
}

// Encodes and atomically replaces the file; errors leave the previous file in place.
void writeFile(const std::filesystem::path& path, const std::vector<StallInspector::Entry>& entries) {
  // This runs on the executor, away from any caller that could handle a failure, so a returned
  // error and an exception both end as a log entry.
  try {
    const std::string bytes = StallInspector::encodeFile(entries);
    // A new file renamed into place: a link planted under the name is replaced, never written through.
    if (const auto error = platform::Paths::writeFileAtomically(path, bytes, false)) {
      stallLog().warning("stall file could not be written: " + error.message());
    }
  } catch (...) {
    platform::logCaughtFailure(stallLog(), "stall file write");
  }
}

QCoro::Task<void> runWrite(platform::Executor& executor, std::filesystem::path path,
                           std::vector<StallInspector::Entry> entries) {
  // A named function object: a capturing lambda built inside the co_await expression is destroyed twice by GCC 12.
  auto write = [path = std::move(path), entries = std::move(entries)] { writeFile(path, entries); };
  // The closure owns its path and entries, so the work on the executor reads nothing of the store,
  // which may be gone by then.
  co_await platform::runOn(executor, std::move(write));
}

}  // namespace

StallInspector::StallInspector(std::filesystem::path file, platform::Executor& writeExecutor)
    : file_(std::move(file)), writeExecutor_(&writeExecutor) {
  auto loaded = loadFile(file_);
  // Counted before the move below, after which loaded can no longer be relied on to hold its
  // entries.
  const auto count = static_cast<std::int64_t>(loaded.size());
  recent.set(std::move(loaded));
  totalRecorded.set(count);
}

const std::filesystem::path& StallInspector::defaultFilePath() {
  static const std::filesystem::path path = [] {
    std::filesystem::path dir = platform::Paths::applicationSupport();
    // The fallback is settled on the first call and kept; a folder that becomes available later in
    // the same run is not tried again.
    if (!platform::Paths::ensureDirectory(dir)) dir = platform::Paths::temporary();
    return dir / std::string(fileName);
  }();
  return path;
}

void StallInspector::clear() {
  platform::assertMainThread();
  recent.set({});
  totalRecorded.set(0);
  scheduleWrite();
}

void StallInspector::scheduleWrite() {
  // A step is already posted, so this request joins it: three clears in a row before the main
  // queue gets its turn post one step and write once.
  if (flushScheduled.peek()) return;
  flushScheduled.set(true);
  // The copy is taken now, not when the write runs.
  platform::postToMain(tasks_.bind([this, copy = recent.peek()]() mutable {
    // Lowered before the write starts, so a clear made while the executor is still busy schedules
    // a further write instead of being dropped.
    flushScheduled.set(false);
    runWrite(*writeExecutor_, file_, std::move(copy));
  }));
}

std::string StallInspector::encodeFile(const std::vector<Entry>& entries) {
  boost::json::array array;
  array.reserve(entries.size());
  for (const auto& entry : entries) array.push_back(encodeEntry(entry));
  return platform::writeJson(boost::json::value(std::move(array)));
}

std::optional<std::vector<StallInspector::Entry>> StallInspector::decodeFile(std::string_view bytes) {
  // An exception from the parser or from a single entry discards everything read so far: nine good
  // entries and a broken tenth give nullopt, not nine entries.
  try {
    const boost::json::value root = platform::parseJson(bytes);
    platform::JsonDecodeOptions options;
    platform::JsonValue value(root, platform::JsonPathStep{}, &options);
    const platform::JsonArray array = value.array();
    std::vector<Entry> entries;
    entries.reserve(array.size());
    array.forEach([&](const platform::JsonValue& element) { entries.push_back(decodeEntry(element)); });
    return entries;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvek

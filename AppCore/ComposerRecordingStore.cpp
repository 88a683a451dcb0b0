/*
 * Keeps recordings as plain files, with the folder itself as the only index. create reserves a
 * free name by writing the information file and leaves the media file to its caller; withDuration
 * later measures the media, rewrites it and saves the length. list and adoptRecordings start from
 * the media files instead, taking the mode from the extension where no information can be read.
 * Information is written through save, which replaces the whole file atomically.
 */
#include "AppCore/ComposerRecordingStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "AppCore/RecordingSidecarFormat.h"
#include "AppCore/RecordingWriter.h"
#include "Platform/Json.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"

namespace orvek {

using platform::Instant;
namespace fs = std::filesystem;

// These words are stored in the information files and read back by composerRecordingMode, so
// changing one makes existing files undecodable.
std::string_view rawValue(ComposerRecordingMode mode) {
  return mode == ComposerRecordingMode::screen ? "screen" : "voice";
}

std::optional<ComposerRecordingMode> composerRecordingMode(std::string_view raw) {
  if (raw == "voice") return ComposerRecordingMode::voice;
  if (raw == "screen") return ComposerRecordingMode::screen;
  return std::nullopt;
}

// modeOfExtension is the reverse of this mapping and has to change with it, or new recordings drop
// out of list.
std::string_view mediaExtension(ComposerRecordingMode mode) {
  return mode == ComposerRecordingMode::screen ? "mp4" : "m4a";
}

std::string_view mimeType(ComposerRecordingMode mode) {
  return mode == ComposerRecordingMode::screen ? "video/mp4" : "audio/mp4";
}

namespace {

// The date in exactly the information file's form: whole seconds, "Z".
std::optional<Instant> parseWholeSecondDate(std::string_view text) {
  // Twenty characters is the length of 2024-01-02T03:04:05Z, so fractional seconds are refused
  // before parsing.
  if (text.size() != 20) return std::nullopt;
  return parseInternetDate(text);
}

std::optional<ComposerRecordingMode> modeOfExtension(const fs::path& file) {
  // The comparison is case-sensitive, and only the last extension counts: rec.m4a.json yields
  // .json and is therefore not taken for media.
  const std::string ext = file.extension().string();
  if (ext == ".m4a") return ComposerRecordingMode::voice;
  if (ext == ".mp4") return ComposerRecordingMode::screen;
  return std::nullopt;
}

std::optional<Instant> creationDate(const fs::path& file) {
  struct statx info{};
  // A file system may not record birth times; the call then succeeds without setting the mask bit,
  // so both are checked. A link is dated itself, not its target.
  if (statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME)) {
    return std::nullopt;
  }
  return Instant::fromUnix(static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9);
}

// The platform's distant past, 0001-01-01T00:00:00Z.
constexpr Instant kDistantPast{-63114076800.0};

std::string stamp(Instant date) {
  // floor moves times before 1970 to the earlier second, where a plain cast would round toward
  // zero: -0.5 becomes -1, not 0.
  std::time_t t = static_cast<std::time_t>(std::floor(date.unixSeconds()));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &tm);
  return buffer;
}

struct Entry {
  fs::path path;
  bool regularOfThisUser = false;
};

// Entries of a folder that are not hidden; none when it cannot be read.
std::optional<std::vector<Entry>> visibleEntries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<Entry> out;
  // The error-code form of increment keeps a failed read from throwing; entries gathered up to
  // that point are still returned.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path path = it->path();
    if (path.filename().string().starts_with(".")) continue;
    struct stat info{};
    // lstat describes a link itself, so a link to a regular file does not count as one.
    bool regular = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
    out.push_back({path, regular});
  }
  return out;
}

// Takes the group's and others' bits off a plain file of this user (a recording an earlier run left open to them);
// links and other users' files are left alone.
void closeRecordingFileToOthers(const fs::path& file) {
  const platform::OwnFile own(file);
  // Changing the mode through the open descriptor affects the very file that was checked, even if
  // its name is replaced meanwhile. The mask keeps the owner's bits: 0644 becomes 0600.
  if (own && (own.mode() & 077)) (void)::fchmod(own.descriptor(), own.mode() & 0700);
}

// The recordings folder and its missing parents, owner-only from the start whatever the umask; the folder itself is
// closed to others when an earlier run left it open.
void makeOwnerOnlyFolder(const fs::path& folder) {
  if (!platform::Paths::ensureDirectory(folder)) {
    // EIO stands in when errno is zero, so the exception never carries a success code.
    throw std::system_error(std::error_code(errno ? errno : EIO, std::generic_category()),
                            "Couldn't create " + folder.string());
  }
  struct stat info{};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
      (info.st_mode & 077)) {
    (void)::chmod(folder.c_str(), 0700);
  }
}

}  // namespace

namespace ComposerRecordingStore {

void writeAtomically(const fs::path& target, const std::string& bytes) {
  if (auto error = platform::Paths::writeFileAtomically(target, bytes, false)) {
    throw std::system_error(error, "Couldn't write " + target.string());
  }
}


fs::path directory() { return platform::Paths::applicationSupport() / "Recordings"; }

fs::path infoURL(const fs::path& mediaFile) {
  fs::path out = mediaFile;
  // The suffix is appended, not swapped for the extension, so rec-x.m4a and rec-x.mp4 keep
  // separate information files.
  out += ".json";
  return out;
}

std::string encodeInfo(const ComposerRecordingInfo& info) {
  platform::JsonObjectBuilder b;
  b.set("mode", rawValue(info.mode)).set("startedAt", internetDateText(info.startedAt));
  b.set("vmName", info.vmName).set("conversationID", info.conversationID).set("duration", info.duration);
  // Sorted keys keep the member order fixed, whatever order the calls above use.
  return platform::writeJson(std::move(b).build(), {.sortedKeys = true, .withoutEscapingSlashes = true});
}

// Mode and start date are required and fail the whole decode when missing or malformed; the other
// three members may be absent.
ComposerRecordingInfo decodeInfo(std::string_view json) {
  auto value = platform::parseJson(json);
  const platform::JsonDecodeOptions options;
  platform::JsonValue root(value, {}, &options);
  auto object = root.object();
  ComposerRecordingInfo info;
  auto modeValue = object.member("mode");
  if (!modeValue) object.failKeyNotFound("mode");
  auto mode = composerRecordingMode(modeValue->stringView());
  if (!mode) modeValue->failDataCorrupted("Unknown recording mode.");
  info.mode = *mode;
  auto started = object.member("startedAt");
  if (!started) object.failKeyNotFound("startedAt");
  auto date = parseWholeSecondDate(started->stringView());
  if (!date) started->failDataCorrupted("Expected a date in ISO 8601 form.");
  info.startedAt = *date;
  info.vmName = object.optional<std::string>("vmName");
  info.conversationID = object.optional<std::string>("conversationID");
  info.duration = object.optional<double>("duration");
  return info;
}

void save(const ComposerRecording& recording) { writeAtomically(infoURL(recording.file), encodeInfo(recording.info)); }

ComposerRecording create(ComposerRecordingMode mode, std::optional<std::string> vmName,
                         std::optional<std::string> conversationID, const fs::path& folder, Instant startedAt) {
  // Recordings are the user's alone, whatever the umask.
  makeOwnerOnlyFolder(folder);
  const std::string base = "rec-" + stamp(startedAt);
  const std::string ext = std::string(mediaExtension(mode));
  fs::path candidate = folder / (base + "." + ext);
  std::error_code error;
  // The first clash gets -2, the next -3. Checking the link's own status makes a dangling link
  // count as taken too.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, error)); ++n) {
    candidate = folder / (base + "-" + std::to_string(n) + "." + ext);
  }
  ComposerRecording recording{candidate, {mode, startedAt, std::move(vmName), std::move(conversationID), std::nullopt},
                              std::nullopt};
  // If this throws, the caller gets no recording, so a returned one has its information file on
  // disk.
  save(recording);
  return recording;
}

std::vector<ComposerRecording> list(const fs::path& folder) {
  std::vector<ComposerRecording> out;
  auto entries = visibleEntries(folder);
  if (!entries) return out;
  try {
    // Failing to tighten the folder does not stop the listing; the entries were already read.
    makeOwnerOnlyFolder(folder);
  } catch (const std::exception&) {
  }
  for (const auto& entry : *entries) {
    auto mode = modeOfExtension(entry.path);
    // Only plain files of this user are recordings this program made: a link, a folder or someone else's file under
    // a recording's name is not listed, so it is never played, measured or sent.
    if (!mode || !entry.regularOfThisUser) continue;
    // A recording (and its sidecars) that an earlier run left readable by others is closed to them.
    closeRecordingFileToOthers(entry.path);
    for (const char* suffix : {".json", ".browser.json", ".cursor.json"}) {
      fs::path companion = entry.path;
      companion += suffix;
      closeRecordingFileToOthers(companion);
    }
    std::optional<ComposerRecordingInfo> info;
    if (const auto bytes = platform::readOwnFile(infoURL(entry.path))) {
      try {
        info = decodeInfo(*bytes);
      } catch (const std::exception&) {
      }
    }
    if (!info) {
      // Unreadable information does not hide a recording: the extension gives the mode and the
      // birth time the start. With no birth time, the distant past sorts it last.
      info = ComposerRecordingInfo{*mode, creationDate(entry.path).value_or(kDistantPast), std::nullopt, std::nullopt,
                                   std::nullopt};
    }
    out.push_back({entry.path, *info, std::nullopt});
  }
  // Dates in the information files have whole seconds, so ties are possible; the stable sort
  // leaves those in folder order.
  std::stable_sort(out.begin(), out.end(), [](const ComposerRecording& a, const ComposerRecording& b) {
    return a.info.startedAt > b.info.startedAt;
  });
  return out;
}

void adoptRecordings(const fs::path& olderFolder, const fs::path& folder) {
  auto entries = visibleEntries(olderFolder);
  if (!entries) return;
  std::error_code error;
  try {
    makeOwnerOnlyFolder(folder);
  } catch (const std::exception&) {
    return;
  }
  for (const auto& entry : *entries) {
    auto mode = modeOfExtension(entry.path);
    // Only plain files of this user: a link or someone else's file in a shared temporary folder is left alone.
    if (!mode || !entry.regularOfThisUser) continue;
    const fs::path target = folder / entry.path.filename();
    // A file already in the new folder wins, and the older one stays where it was.
    if (fs::exists(fs::symlink_status(target, error))) continue;
    // Read before the rename, because the old path no longer exists afterwards.
    const Instant started = creationDate(entry.path).value_or(Instant::fromUnix(static_cast<double>(std::time(nullptr))));
    // A rename cannot cross file systems; the file then stays in the older folder and the loop
    // moves on.
    fs::rename(entry.path, target, error);
    if (error) continue;
    closeRecordingFileToOthers(target);
    ComposerRecording recording{target, {*mode, started, std::nullopt, std::nullopt, std::nullopt}, std::nullopt};
    try {
      // A failed measurement leaves the duration empty, so withDuration can still measure the
      // recording later.
      double seconds = recordingMediaDuration(target);
      if (std::isfinite(seconds) && seconds > 0) recording.info.duration = seconds;
    } catch (const std::exception&) {
    }
    try {
      // If saving fails the media has still moved, and list can describe it from the file alone.
      save(recording);
    } catch (const std::exception&) {
    }
  }
}

void remove(const ComposerRecording& recording) {
  std::error_code error;
  fs::remove(recording.file, error);
  for (const char* suffix : {".json", ".browser.json", ".cursor.json"}) {
    fs::path companion = recording.file;
    companion += suffix;
    fs::remove(companion, error);
  }
}

ComposerRecording withDuration(ComposerRecording recording) {
  // A known duration skips the remux as well as the measuring.
  if (recording.info.duration) return recording;
  const double seconds = recordingMediaDuration(recording.file);
  if (!std::isfinite(seconds) || !(seconds > 0)) throw ComposerRecordingStoreError();
  // The working file sits in the same folder so the rename stays on one file system, and its
  // leading dot hides it from list.
  const fs::path fixed = recording.file.parent_path() / ("." + recording.file.filename().string() + ".fixed");
  std::error_code error;
  // Clears a working file left behind by an interrupted run.
  fs::remove(fixed, error);
  remuxRecordingMedia(recording.file, fixed);
  // The original is replaced only after the remux has returned, so a remux that throws leaves it
  // in place.
  fs::rename(fixed, recording.file);  // throws
  // Saved last, since a stored duration makes later calls return early and would otherwise skip an
  // unfinished rewrite.
  recording.info.duration = seconds;
  save(recording);
  return recording;
}

}  // namespace ComposerRecordingStore

std::string joinRecordingMessage(const std::string& text, const std::vector<std::optional<std::string>>& parts) {
  std::string out;
  auto add = [&out](const std::string& line) {
    // Skipping empty lines before adding the separator avoids stray gaps: empty text with parts a,
    // none and b gives a and b, one blank line apart.
    if (line.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += line;
  };
  add(text);
  for (const auto& part : parts) {
    if (part) add(*part);
  }
  return out;
}

}  // namespace orvek

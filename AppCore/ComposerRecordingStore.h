#pragma once

// Composer recordings on disk: the recordings folder, new recordings' names ("rec-<UTC stamp>.m4a"/".mp4"), the
// information file beside each media file ("<media name>.json"), listing, adopting recordings from an older folder,
// deleting a recording with its companion files, and measuring a recording before it is sent.
//
// The store keeps no state; every operation works on the named files. adoptRecordings and withDuration read media
// through GStreamer and block: call them off the main thread.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"

namespace orvek {

enum class ComposerRecordingMode { voice, screen };

std::string_view rawValue(ComposerRecordingMode mode);
std::optional<ComposerRecordingMode> composerRecordingMode(std::string_view raw);
std::string_view mediaExtension(ComposerRecordingMode mode);
std::string_view mimeType(ComposerRecordingMode mode);

struct ComposerRecordingInfo {
  ComposerRecordingMode mode = ComposerRecordingMode::voice;
  platform::Instant startedAt;
  std::optional<std::string> vmName;
  std::optional<std::string> conversationID;
  std::optional<double> duration;  // seconds; none until measured
  friend bool operator==(const ComposerRecordingInfo&, const ComposerRecordingInfo&) = default;
};

struct ComposerRecording {
  std::filesystem::path file;
  ComposerRecordingInfo info;
  std::optional<std::string> uploadedPath;  // set once the media is on the agent; never stored here
  friend bool operator==(const ComposerRecording&, const ComposerRecording&) = default;

  std::string fileName() const { return file.filename().string(); }
  ComposerRecordingMode mode() const { return info.mode; }
  double durationSeconds() const { return info.duration.value_or(0); }
  bool hasDuration() const { return info.duration.has_value(); }
};

class ComposerRecordingStoreError : public std::runtime_error {
 public:
  ComposerRecordingStoreError() : std::runtime_error("The recording stopped before any of it was saved.") {}
};

namespace ComposerRecordingStore {

// "Recordings" in the app's data folder; not created here.
std::filesystem::path directory();

// Makes the recording's name in the folder (created when missing) and writes its information file.
// Throws std::filesystem::filesystem_error or std::runtime_error.
ComposerRecording create(ComposerRecordingMode mode, std::optional<std::string> vmName,
                         std::optional<std::string> conversationID, const std::filesystem::path& folder,
                         platform::Instant startedAt);
// Writes the information file atomically. Throws on failure.
void save(const ComposerRecording& recording);
std::filesystem::path infoURL(const std::filesystem::path& mediaFile);
// Writes the bytes to a private temporary file beside the target, then renames it over the target. Throws
// std::system_error.
void writeAtomically(const std::filesystem::path& target, const std::string& bytes);
std::string encodeInfo(const ComposerRecordingInfo& info);
// Throws platform::JsonError.
ComposerRecordingInfo decodeInfo(std::string_view json);

// The recordings in the folder, newest first; an unreadable folder gives none. Only regular files of this user are
// recordings: a link or another user's file under a recording's name is left out, and an information file that is
// not this user's own is not read (platform::OwnFile).
std::vector<ComposerRecording> list(const std::filesystem::path& folder);
// Moves the media files of an older folder into the folder and writes their information files. Only regular
// files of this user are taken; never fails.
void adoptRecordings(const std::filesystem::path& olderFolder, const std::filesystem::path& folder);
// Removes the media file and its three companion files; never fails.
void remove(const ComposerRecording& recording);
// The recording with a known duration: measured and re-muxed into a finished file when none is known.
// Throws ComposerRecordingStoreError for a recording with no length, or the error that stopped it.
ComposerRecording withDuration(ComposerRecording recording);

}  // namespace ComposerRecordingStore

// The text of a recording's chat message: the given text, then each present, non-empty part, one blank line apart.
std::string joinRecordingMessage(const std::string& text, const std::vector<std::optional<std::string>>& parts);

}  // namespace orvek
